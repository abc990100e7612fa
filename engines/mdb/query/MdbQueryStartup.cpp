// engines/mdb/query, the SQL side of the Mdb database: the expression parser with its node classes
// and built-in functions, the expression services the storage layer calls for filters, Locate, index
// scans and foreign-key checks, and the SQL processor with its statements and operators. It calls
// engines/mdb/components, storage and runtime below it (the lexer is the runtime's).
//
// This file: the module's start-up, which installs the expression factory storage calls and the SQL
// processor.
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
