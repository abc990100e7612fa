// The module's start-up: installs the expression factory storage calls and the SQL processor.
#include "engines/mdb/query/MdbExpression.h"

#include <atomic>

#include "engines/mdb/query/MdbSQLProcessor.h"
#include "platform/rtl/Init.h"

namespace {
std::atomic<int> GQueryStarted{0};
}

void MdbQueryStartup() {
  if (GQueryStarted++ > 0) return;
  SetMdbExpressionFactory([](TMdbBaseSession* Session, TMdbSQLParams* Params) -> std::unique_ptr<::TMdbExpression> {
    return std::make_unique<mdbsql::TMdbExpression>(Session, Params);
  });
  MdbInstallSQLProcessor();
}

void MdbQueryShutdown() {
  if (--GQueryStarted > 0) return;
  MdbRemoveSQLProcessor();
  SetMdbExpressionFactory(nullptr);
}

void RegisterMdbQueryUnit(TUnitList& Units) { Units.Add({"MdbQuery", &MdbQueryStartup, &MdbQueryShutdown}); }
