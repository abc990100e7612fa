// The local session: the engine's connection of one client to one database data object, found in the
// process-wide registry or (for a memory database) created and registered there. Almost every
// operation forwards to the bound database data, adding the session; the session's own logic is the
// registry lookup, the connection, the view definitions and the cursor factory.
//
// Contract:
// - Three states: unbound; bound (a database data object is attached for a query such as TableExists,
//   but the session is not registered with it and has no id); connected (registered, id given by the
//   database: the thread's id for a memory database). GetConnected is True only when connected, and
//   SetConnected(True) on a bound session connects it.
// - An operation that needs a bound database raises its own native code with "Nil pointer occured"
//   when unbound.
// - Only memory databases are created on demand. A session of a database that is neither in memory
//   nor temporary finds none: connecting it raises 30901, and the page, format and encryption queries
//   answer with the engine's fixed values without binding.
// - The registry lock serialises lookup-or-create, connect and disconnect, CreateDatabase,
//   StartTransaction and the temporarily bound queries.
// - Destruction disconnects a connected session, so that its database never lists a freed session.
#pragma once

#include <functional>
#include <memory>
#include <typeinfo>

#include "engines/mdb/storage/MdbSession.h"
#include "engines/mdb/storage/MdbTransaction.h"

class TMdbDatabaseData;
class TMdbLocalCursor;
class TMdbInstalledSQLProcessor;

class TMdbLocalSession : public TMdbBaseSession {
  VELLUM_CLASS(TMdbLocalSession)
 public:
  TMdbLocalSession();
  ~TMdbLocalSession() override;

  bool GetConnected() override;
  void SetConnected(bool Value) override;
  void CreateDatabase() override;
  void FlushFileBuffers() override;
  double GetFormatVersion() override;
  std::int32_t GetTotalPageCount() override;
  std::int32_t GetFreePageCount() override;
  bool IsDatabaseEncrypted() override;
  bool IsDatabaseEncryptedByPassword() override;
  bool IsCryptoParamsValid() override;
  bool GetDatabaseExists() override;
  void GetTablesList(TMdbWideStringList* List) override;
  TMdbTableInfoArray GetTablesInfo(bool SortByTableName) override;
  TMdbTableState GetTableState(const String& TableName) override;
  bool TableExists(const String& TableName) override;
  // Every table (and view, when asked) as an SQL script, then the foreign keys and stored functions.
  String ExportDatabaseToSQL(bool ExportStructure, bool AddDropTableCommand, bool ExportIndexes, bool AddDropIndexCommand,
                             bool ExportData, bool ExportBLOBFields, bool UseBracketsForNames, bool ExportForeignKeys,
                             bool ExportStoredFunctions, bool ExportViews) override;
  void LoadDatabaseFromStream(TStream* Stream) override;
  void SaveDatabaseToStream(TStream* Stream, TMdbCompressionAlgorithm CompressionAlgorithm, Byte CompressionMode,
                            std::int32_t BlockSize) override;
  void MakeExeDatabase(const String& ExeFileName, const String& ExeDatabaseFileName) override;
  void RemoveDatabaseFromExe() override;
  bool IsMdbTableDatabaseFile() override;
  bool GetInTransaction() override { return FTransaction != nullptr; }
  void StartTransaction() override;
  void Commit(bool FlushFileBuffers) override;
  void Rollback() override;
  void RemoveAllLocks() override;
  void ClearCache() override;
  String GetTableComment(const String& TableName) override;
  void SetTableComment(const String& TableName, const String& Comment) override;
  void CreateStoredFunction(const String& SQLScript) override;
  void CreateStoredFunction(TMdbStoredFunction* StoredFunction, const String& SQLScript) override;
  void ParseStoredFunction(TMdbLexer* Lexer, TToken* Token, TMdbStoredFunction*& StoredFunction, String& SQLScript) override;
  void DropStoredFunction(const String& FunctionName) override;
  void AlterStoredFunction(const String& FunctionName, const String& NewSQLScript) override;
  void AlterStoredFunctionRename(const String& FunctionName, const String& NewFunctionName) override;
  bool ExecuteStoredFunction(const String& FunctionName, TMdbVariant* ResultValue, TMdbSQLParams* Params) override;
  String FindStoredFunction(const String& FunctionName) override;
  TMdbStoredFunction* GetStoredFunctionByName(const String& FunctionName) override;
  TMdbStoredFunction* ParseStoredFunctionParams(TMdbLexer* Lexer, TMdbStoredFunction* ParentFunction, TToken* Token,
                                     TMdbExpressions*& Params) override;
  void GetStoredFunctions(TStrings* FunctionNames, TStrings* FunctionSQLScripts, bool SortNamesByAlphabet) override;
  void GetStoredFunctions(TMdbWideStringList* FunctionNames, TMdbWideStringList* FunctionSQLScripts,
                          bool SortNamesByAlphabet) override;
  void ExportStoredFunctionsToSQL(String& SQL) override;
  void CreateView(const String& ViewName, const String& SelectStatement, TMdbWideStringList* Columns,
                  bool bWithCheckOption, const String& Comment) override;
  void DropView(const String& ViewName, bool bCascade) override;
  std::unique_ptr<TMdbViewDef> FindView(const String& ViewName) override;
  std::unique_ptr<TMdbCursor> CreateCursor(const String& TableName, bool bOpenView) override;
  void HoldTableName(const String& Name, bool Private = false) override;
  std::vector<String> HoldTableNames(const std::vector<String>& Names, bool WithKeyPartners) override;
  void ReleaseTableName(const String& Name) noexcept override;
  // A new, closed local cursor on TableName: CreateCursor without a view, for the engine's own
  // operations and tests that reach the table data behind the cursor.
  std::unique_ptr<TMdbLocalCursor> CreateLocalCursor(const String& TableName);
  // A new, closed cursor named Name that tells View's definition (IsView, its name, column names, SELECT
  // text, check option and comment) and nothing else: for what needs a view's text, never its rows
  // nor its columns, so its query is not even planned.
  std::unique_ptr<TMdbCursor> CreateViewDefinitionCursor(const String& Name, const TMdbViewDef& View);

  // A processor for SQLStatement with the session's database parameters; the caller owns it. An
  // empty statement raises the platform's range error.
  std::unique_ptr<TMdbInstalledSQLProcessor> InternalCreateSQLProcessor(const String& SQLStatement);

  // The bound database data, or nil.
  TMdbDatabaseData* DatabaseData() const { return FDatabaseData; }

  // The session's own, as its base's state (MdbSession.h): only the thread using the session touches it.
  TMdbDatabaseData* FDatabaseData = nullptr;
  std::unique_ptr<TMdbTransaction> FTransaction;  // the open transaction, nil when none
  TMdbTransaction* Transaction() const { return FTransaction.get(); }
  // The foreign-key notes of the whole change under way in this session (its outermost one owns
  // them), nil when none is.
  TMdbForeignKeyNotes* FChangeNotes = nullptr;

 private:
  TMdbDatabaseData* InternalFindDatabaseData();
  TMdbDatabaseData* InternalCreateDatabaseData();
  TMdbDatabaseData* InternalFindOrCreateDatabaseData();
  // Binds without connecting when unbound; the result may be nil for a database the engine cannot hold.
  TMdbDatabaseData* BindForQuery();
  // Runs Ask on the bound database data, or on one found or created for the call and freed again when
  // the session is not connected; Default answers when there is none.
  template <class R>
  R AskTemporarilyBound(const std::function<R(TMdbDatabaseData*)>& Ask, R Default);
  [[noreturn]] void RaiseNotBound(int Code) const;

  bool FRegistered = false;  // listed by the database data, with an id
};

// Session as a local session, nil when it is none or nil. Asked on the paths that run per statement or
// per posted record: the exact class is tested first, sparing the cast's search.
inline const TMdbLocalSession* AsLocalSession(const TMdbBaseSession* Session) {
  if (Session == nullptr) return nullptr;
  if (typeid(*Session) == typeid(TMdbLocalSession)) return static_cast<const TMdbLocalSession*>(Session);
  return dynamic_cast<const TMdbLocalSession*>(Session);
}
