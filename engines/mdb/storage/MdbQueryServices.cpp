/*
 * Keeps the factories that the query processing installs, and hands the storage layer an
 * expression, an SQL processor or a stored-function manager made by them. While no expression or
 * processor factory is set, asking for either raises 30900 with the name of what was asked for.
 * With no stored-function factory set, a database gets the unparsed manager. Setting that factory
 * also renews the manager of every registered database.
 */
#include "engines/mdb/storage/MdbQueryServices.h"

#include <mutex>

#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbStreams.h"
#include "engines/mdb/storage/MdbStorageConst.h"

namespace {


// Set once at start-up by the query processing, before any session exists.
TMdbExpressionFactory GExpressionFactory;
TMdbSQLProcessorFactory GSQLProcessorFactory;
TMdbStoredFunctionManagerFactory GStoredFunctionManagerFactory;

}  // namespace

void RaiseMdbQueryNotAvailable(const String& What) { throw EMdbException(kMdbQueryNotAvailableCode, SMdbNotAvailable, {What}); }

void SetMdbExpressionFactory(TMdbExpressionFactory Factory) { GExpressionFactory = std::move(Factory); }

std::unique_ptr<TMdbExpression> MdbCreateExpression(TMdbBaseSession* Session, TMdbSQLParams* Params) {
  if (!GExpressionFactory) RaiseMdbQueryNotAvailable(u"Expression");
  return GExpressionFactory(Session, Params);
}

void SetMdbSQLProcessorFactory(TMdbSQLProcessorFactory Factory) { GSQLProcessorFactory = std::move(Factory); }

std::unique_ptr<TMdbInstalledSQLProcessor> MdbCreateLocalSQLProcessor(TObject* Query, bool CaseIns) {
  if (!GSQLProcessorFactory) RaiseMdbQueryNotAvailable(u"SQL processor");
  return GSQLProcessorFactory(Query, CaseIns);
}

void SetMdbStoredFunctionManagerFactory(TMdbStoredFunctionManagerFactory Factory) {
  GStoredFunctionManagerFactory = std::move(Factory);
  // A null registry means no database exists yet, so no manager needs to be renewed.
  TMdbDatabaseDataRegistry* Registry = DatabaseDataRegistry();
  if (Registry == nullptr) return;
  // The loop runs under the registry's mutex so that the count and entries cannot change while it
  // walks them. Databases that are already open switch to managers from the new factory.
  std::lock_guard G(Registry->Mutex());
  for (std::int32_t i = 0; i < Registry->Count(); ++i) Registry->Get(i)->RenewStoredFunctionsManager();
}

std::unique_ptr<TMdbStoredFunctionsManager> MdbCreateStoredFunctionManager(TMdbDatabaseData* DatabaseData) {
  // An empty factory, including one reset to nil, falls back to the manager that keeps functions
  // unparsed.
  if (!GStoredFunctionManagerFactory) return std::make_unique<TMdbUnparsedStoredFunctionManager>(DatabaseData);
  return GStoredFunctionManagerFactory(DatabaseData);
}
