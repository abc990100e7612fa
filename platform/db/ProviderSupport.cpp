/*
 * Default statement and command runners: both raise a database error instead of returning.
 */
#include "platform/db/ProviderSupport.h"

int TProviderSupport::PSRunStatement(const String&, const TParams*, std::unique_ptr<TDataSet>*) {
  DatabaseError(msg::SNoStatements);
}

void TProviderSupport::PSRunCommand() { DatabaseError(msg::SNoStatements); }
