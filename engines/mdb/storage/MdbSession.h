// The engine session: one client's connection to one database. It carries the database's name and
// kind, the session id that locks and page copies are keyed by, the per-session values (the last value
// drawn from or stored into each sequence, the SQL session variables), and it is the factory of
// cursors. TMdbBaseSession is abstract: a slot without a base body raises 30339 naming the operation;
// the local session gives them over the database data.
//
// Contract:
// - Named values are matched by exact, case-sensitive text and live as long as the session: the last
//   value of a sequence is private to the session that drew it.
// - SessionID is -1 until the database gives the session an id on connect.
// - Destruction disconnects (GetConnected/SetConnected of the descendant, reached through Disconnect),
//   wipes the crypto password and frees the named values and session variables.
//
// TMdbSQLProcessor is the abstract holder of one SQL statement with its parameters; the query
// processing derives the real processor from it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engines/mdb/runtime/MdbSQLParams.h"
#include "engines/mdb/runtime/MdbTypes.h"
#include "platform/classes/Classes.h"

class TStream;
class TStrings;
class TMdbCursor;
class TMdbViewDef;
class TMdbVariant;
class TMdbWideStringList;
// Defined by the query module, which stands above storage; storage only passes them through.
class TMdbLexer;
struct TToken;
class TMdbStoredFunction;
class TMdbExpressions;

// The handle of a component session; the engine never looks inside.
class TMdbSessionComponentManager : public TObject {
  VELLUM_CLASS(TMdbSessionComponentManager)
};

class TMdbSessionNamedObject : public TObject {
  VELLUM_CLASS(TMdbSessionNamedObject)
 public:
  explicit TMdbSessionNamedObject(const String& aName) : Name(aName) {}
  String Name;
};

class TMdbSessionNamedObjectSequenceValue : public TMdbSessionNamedObject {
  VELLUM_CLASS(TMdbSessionNamedObjectSequenceValue)
 public:
  TMdbSessionNamedObjectSequenceValue(const String& ValueName, Int64 aValue)
      : TMdbSessionNamedObject(ValueName), Value(aValue) {}
  Int64 Value;
};

struct TMdbOptions {
  std::uint32_t MaxSessionCount = 0;
  std::uint32_t PageSize = 0;
  std::uint16_t ExtentPageCount = 0;
  std::uint32_t RandomSearchRetryCount = 0;
};

// Parameters of an encrypted database; the memory engine keeps none and never fills them.
struct TMdbCryptoInfo {
  Byte CryptoAlgorithm = 0;
  String Password;
};

class TMdbBaseSession;
class TMdbPlanReads;
class TMdbLockTurns;

// What SetDatabaseParams hands to the statements of the query processing.
struct TMdbSQLDatabaseParams {
  TMdbBaseSession* Session = nullptr;
  bool ParamsSet = false;
  AnsiString DatabaseName;
  AnsiString SessionName;
  bool InMemory = false;
  bool RequestLive = false;
  TObject* Params = nullptr;  // a platform parameter list, or nil
  bool CaseInsensitive = false;
};

class TMdbBaseSession : public TObject {
  VELLUM_CLASS(TMdbBaseSession)
 public:
  TMdbBaseSession();
  ~TMdbBaseSession() override;
  TMdbBaseSession(const TMdbBaseSession&) = delete;
  TMdbBaseSession& operator=(const TMdbBaseSession&) = delete;

  // ---- virtual operations, in slot order ----------------------------------------------------------
  virtual bool GetConnected();
  virtual void SetConnected(bool Value);
  virtual void SetCaseInsensitive(bool Value) { CaseInsensitive = Value; }
  // Base: 10888 "Error - operation is not supported".
  virtual void CreateDatabase();
  virtual void FlushFileBuffers();
  virtual double GetFormatVersion();
  virtual std::int32_t GetTotalPageCount();
  virtual std::int32_t GetFreePageCount();
  virtual bool IsDatabaseEncrypted();
  virtual bool IsDatabaseEncryptedByPassword();
  virtual bool IsCryptoParamsValid();
  virtual bool GetDatabaseExists();
  virtual void GetTablesList(TMdbWideStringList* List);
  virtual TMdbTableInfoArray GetTablesInfo(bool SortByTableName);
  virtual TMdbTableState GetTableState(const String& TableName);
  virtual bool TableExists(const String& TableName);
  virtual String ExportDatabaseToSQL(bool ExportStructure, bool AddDropTableCommand, bool ExportIndexes,
                                     bool AddDropIndexCommand, bool ExportData, bool ExportBLOBFields,
                                     bool UseBracketsForNames, bool ExportForeignKeys, bool ExportStoredFunctions,
                                     bool ExportViews);
  virtual void LoadDatabaseFromStream(TStream* Stream);
  virtual void SaveDatabaseToStream(TStream* Stream, TMdbCompressionAlgorithm CompressionAlgorithm,
                                    Byte CompressionMode, std::int32_t BlockSize);
  virtual void MakeExeDatabase(const String& ExeFileName, const String& ExeDatabaseFileName);
  virtual void RemoveDatabaseFromExe();
  virtual bool IsMdbTableDatabaseFile();
  virtual bool GetInTransaction();
  virtual void StartTransaction();
  virtual void Commit(bool FlushFileBuffers);
  virtual void Rollback();
  virtual void ReceiveData(void*, std::int32_t) {}
  virtual void OnDisconnect() {}
  virtual void RemoveAllLocks() {}
  virtual void ClearCache() {}
  virtual String GetTableComment(const String&) { return String(); }
  virtual void SetTableComment(const String&, const String&) {}
  virtual void DoOnError(std::int32_t, std::int32_t, const AnsiString&) {}
  virtual void CreateStoredFunction(const String& SQLScript);
  virtual void CreateStoredFunction(TMdbStoredFunction* StoredFunction, const String& SQLScript);
  virtual void ParseStoredFunction(TMdbLexer* Lexer, TToken* Token, TMdbStoredFunction*& StoredFunction, String& SQLScript);
  virtual void DropStoredFunction(const String& FunctionName);
  virtual void AlterStoredFunction(const String& FunctionName, const String& NewSQLScript);
  virtual void AlterStoredFunctionRename(const String& FunctionName, const String& NewFunctionName);
  virtual bool ExecuteStoredFunction(const String& FunctionName, TMdbVariant* ResultValue, TMdbSQLParams* Params);
  virtual String FindStoredFunction(const String& FunctionName);
  virtual TMdbStoredFunction* GetStoredFunctionByName(const String& FunctionName);
  virtual TMdbStoredFunction* ParseStoredFunctionParams(TMdbLexer* Lexer, TMdbStoredFunction* ParentFunction, TToken* Token,
                                             TMdbExpressions*& Params);
  virtual void GetStoredFunctions(TStrings* FunctionNames, TStrings* FunctionSQLScripts, bool SortNamesByAlphabet);
  virtual void GetStoredFunctions(TMdbWideStringList* FunctionNames, TMdbWideStringList* FunctionSQLScripts,
                                  bool SortNamesByAlphabet);
  virtual void ExportStoredFunctionsToSQL(String& SQL);
  virtual void CreateView(const String& ViewName, const String& SelectStatement, TMdbWideStringList* Columns,
                          bool bWithCheckOption, const String& Comment);
  virtual void DropView(const String& ViewName, bool bCascade);
  // A copy of the view's definition, or nil.
  virtual std::unique_ptr<TMdbViewDef> FindView(const String& ViewName);
  // A new, closed cursor on TableName (with bOpenView and a view of that name: a cursor already open
  // on the view's query).
  virtual std::unique_ptr<TMdbCursor> CreateCursor(const String& TableName, bool bOpenView);
  // Keeps a table name, and the table of that name, to this session until the matching
  // ReleaseTableName (TMdbDatabaseData::HoldTableName): another session's new table, view or rename of
  // that name is refused meanwhile, and its use of the table waits for the release (bounded by the
  // lock wait, then refused); a Private one's table is not there for other sessions at all. A table
  // rebuilt under its own name holds it from the first step to the last. The base session shares its
  // names and tables with no other.
  virtual void HoldTableName(const String&, bool /*Private*/ = false) {}
  // Several names held as one (TMdbDatabaseData::HoldTableNames), with WithKeyPartners also the tables
  // their foreign keys reach (the first name the table changed, the others its partners, held only
  // while their tables stand): the names held, each given back with ReleaseTableName.
  virtual std::vector<String> HoldTableNames(const std::vector<String>& /*Names*/, bool /*WithKeyPartners*/) { return {}; }
  virtual void ReleaseTableName(const String&) noexcept {}

  // ---- named values --------------------------------------------------------------------------------
  // The first named object whose name equals ObjectName exactly; nil when none.
  TMdbSessionNamedObject* GetNamedObject(std::u16string_view ObjectName) const;
  // Sets the named value, appending it when the session has none of that name.
  void SetSequenceValue(const String& Name, Int64 Value);
  std::int32_t NamedObjectCount() const { return static_cast<std::int32_t>(FSessionNamedObjectList.size()); }
  void SetDatabaseParams(TMdbSQLDatabaseParams& DBParams);

  // ---- properties ----------------------------------------------------------------------------------
  bool Connected() { return GetConnected(); }
  // The component session's handle; the engine stores it for the components and never reads it.
  TMdbSessionComponentManager* SessionComponentManager() const { return FSessionHandle; }
  void SetSessionComponentManager(TMdbSessionComponentManager* Value) { FSessionHandle = Value; }
  const std::vector<std::unique_ptr<TMdbSessionNamedObject>>& SessionNamedObjectList() const {
    return FSessionNamedObjectList;
  }
  TMdbOptions& Options() { return FOptions; }
  TMdbLockParams& LockParams() { return FLockParams; }
  TMdbCryptoInfo& CryptoParams() { return FCryptoParams; }
  // nil on the base session; the local session creates an empty list.
  TMdbSQLParams* SessionVariables() const { return FSessionVariables.get(); }
  // The session's turns with other sessions at the table locks (TMdbLockTurns): its own, whichever
  // thread it shares with other sessions.
  TMdbLockTurns* LockTurns() const { return FLockTurns.get(); }

  // ---- state ---------------------------------------------------------------------------------------
  // The session's own: no lock of its own guards it, the one thread at a time that uses the session
  // (the component session's LockSession) reads and writes it.
  TMdbSessionComponentManager* FSessionHandle = nullptr;
  AnsiString FDatabaseName;
  AnsiString FSessionName;
  AnsiString FDatabaseFileName;
  String FDatabaseFileNameUnicode;
  std::int32_t SessionID = -1;
  bool ReadOnly = false;
  bool Exclusive = false;
  bool Temporary = false;
  bool InMemory = false;
  TMdbOptions FOptions;
  TMdbLockParams FLockParams;
  TMdbCryptoInfo FCryptoParams;
  std::unique_ptr<TMdbSQLParams> FSessionVariables;
  bool CaseInsensitive = false;
  // The tables of the plan the session's thread is making, where the statements run for it (views and
  // derived tables whose rows are a copy) note theirs (TMdbPlanReadsScope); nil otherwise. Of the
  // session's one thread.
  TMdbPlanReads* PlanReads = nullptr;
  // Set while a view is made (CreateView) or opened for its definitions only (TMdbPlanOnlyScope): the
  // statements the session's thread runs then, the view's own and those of the views and derived tables
  // it reads, are planned and give the columns of their results without a row. A view is made and
  // described from what its SELECT reads and gives, never from its rows: no row is read and no routine
  // called, so neither changes anything or hangs on the values the rows hold. Of the session's one
  // thread.
  bool PlanOnly = false;
  // Above zero while the session's thread makes a plan (TMdbPlanLooks). Its reads then, of a table its
  // transaction has not joined, only look at the table, each for its one operation, as a read outside
  // a transaction does; the tables they look at are listed in LookedTables meanwhile, once a read, so
  // that each is given back as it was taken. A plan reads its tables in the order the statement names
  // them; joined then, they would stay the transaction's in that order, before the statement takes
  // them in the one order of tables (its run, its plan's reads under TMdbPlanReads): two statements
  // naming the same tables the other way round would each hold a table the other waits for. Of the
  // session's one thread.
  std::int32_t PlanLooks = 0;
  std::vector<const void*> LookedTables;

 protected:
  [[noreturn]] void NotOverridden(const char16_t* Method) const;
  // What the destructor of a descendant calls before its own state goes: SetConnected(False), with
  // anything it raises swallowed.
  void DisconnectQuietly() noexcept;

  std::vector<std::unique_ptr<TMdbSessionNamedObject>> FSessionNamedObjectList;

 private:
  // Shared with the sessions that yield to this one, which may outlive it.
  std::shared_ptr<TMdbLockTurns> FLockTurns;
};

// While it lasts (and On), the statements Session runs are planned only (TMdbBaseSession::PlanOnly): a
// view opened meanwhile gives its columns and no row. Scopes nest.
class TMdbPlanOnlyScope {
 public:
  explicit TMdbPlanOnlyScope(TMdbBaseSession& Session, bool On = true)
      : FSession(Session), FWas(Session.PlanOnly) {
    Session.PlanOnly = FWas || On;
  }
  ~TMdbPlanOnlyScope() { FSession.PlanOnly = FWas; }
  TMdbPlanOnlyScope(const TMdbPlanOnlyScope&) = delete;
  TMdbPlanOnlyScope& operator=(const TMdbPlanOnlyScope&) = delete;

 private:
  TMdbBaseSession& FSession;
  const bool FWas;
};

// The session's turns (TMdbBaseSession::LockTurns), nil without a session.
inline TMdbLockTurns* LockTurnsOf(const TMdbBaseSession* Session) {
  return Session != nullptr ? Session->LockTurns() : nullptr;
}

// One SQL statement with its parameters and, after OpenQuery, its result cursor.
class TMdbSQLProcessor : public TObject {
  VELLUM_CLASS(TMdbSQLProcessor)
 public:
  TMdbSQLProcessor() : FSQLParams(std::make_unique<TMdbSQLParams>()) {}
  explicit TMdbSQLProcessor(TObject* Query) : TMdbSQLProcessor() { FMdbQuery = Query; }
  TMdbSQLProcessor(const TMdbSQLProcessor&) = delete;
  TMdbSQLProcessor& operator=(const TMdbSQLProcessor&) = delete;

  // The base part, which every descendant calls first: notices changed parameter values (calling
  // UpdateParams once per change after the first run) and zeroes RowsAffected. The base returns nil.
  virtual TMdbCursor* OpenQuery(TMdbWideStringList* TableNames);
  virtual void UpdateParams() { FParamsChanged = true; }
  // The caller is done with the cursor the last OpenQuery handed back: statements kept for the next
  // run give back what they held for it, so that nothing of theirs stays open between two runs.
  virtual void CloseResult() {}

  void PrepareStatement(const String& SQLText) { FSQLText = SQLText; }
  // OpenQuery for the statements' effect: their result is not read.
  void ExecuteQuery() {
    OpenQuery(nullptr);
    CloseResult();
  }

  // ---- properties ----------------------------------------------------------------------------------
  TObject* MdbQuery() const { return FMdbQuery; }
  const String& SQLText() const { return FSQLText; }
  TMdbSQLParams* SQLParams() const { return FSQLParams.get(); }
  TMdbCursor* Cursor() const { return FCursor; }
  Int64 RowsAffected() const { return FRowsAffected; }
  // The fingerprint of the parameter values at the last OpenQuery (TMdbSQLParams::GetHashValue of
  // them; ERangeError past 256 values).
  std::uint32_t ParamsHash() const;
  // True after an OpenQuery that found the parameter values changed since the run before.
  bool ParamsChanged() const { return FParamsChanged; }

  TObject* FMdbQuery = nullptr;
  bool FReadOnly = false;
  bool FRequestLive = false;
  bool FInMemory = false;
  Int64 FRowsAffected = 0;
  String FSQLText;
  std::unique_ptr<TMdbSQLParams> FSQLParams;
  TMdbCursor* FCursor = nullptr;
  // The number of the result table whose cursor the last OpenQuery handed back, unique in the process
  // (0: none, or not known): a run that hands back a cursor of the same number refilled that table,
  // its columns unchanged, and whoever read their definitions may keep them without comparing.
  std::uint64_t FResultTableNo = 0;
  // No run of the whole script has completed yet (whether the script is parsed again is the
  // processor's own state: a processor may drop what it parsed at any run).
  bool FNeverOpened = true;
  mutable std::uint32_t FParamsHash = 0;
  mutable bool FParamsHashKnown = true;
  // Each value's type, NULL flag, length and bytes at the last OpenQuery, and this run's (memory
  // kept from run to run): a run compares them byte for byte.
  std::vector<Byte> FParamsSnapshot, FParamsNow;
  bool FParamsChanged = false;
  bool FCaseInsensitive = false;
};
