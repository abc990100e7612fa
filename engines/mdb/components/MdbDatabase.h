// The database component: what datasets reach one engine database through. While connected it owns
// one engine session (a TMdbLocalSession), registers itself with a session component, counts the
// datasets holding it open (the reference count, under a lock of its own), lists and tests tables,
// saves and loads all tables as one stream, creates and deletes databases, and forwards the row events
// of its datasets.
//
// Contract:
// - Open connects on the first call and counts one reference per call; the session's CloseDatabase
//   gives one back and closes the database at 0 when KeepConnection is False. Close disconnects
//   whatever the count and closes every dataset that still holds the database (each once; a dataset
//   that still holds the database afterwards, through a whole-table operation in progress, is
//   detached from it).
// - A component made by the session's OpenDatabaseByName has KeepConnection False: it disconnects when
//   its last dataset lets go, while the engine's in-memory database and its tables live on.
// - The table queries (GetTablesList, GetTablesInfo, TableExists) connect for the call when needed and
//   leave the connection as they found it, also when they fail.
//
// All-tables stream, written by SaveTablesToStream and read by LoadAllTablesFromStream at the stream's
// position (no signature, version or per-table length; each table stream consumes its own bytes):
//   offset  size  field
//   0       4     table count N, Int32 little-endian (kAllTablesCountSize)
//   4       ...   N table streams back to back, each as the engine cursor's SaveTableToStream writes it
// A negative count, or one the bytes left cannot hold, is refused before anything changes. The table
// streams load as one change, by the rule the engine session's database stream loads its tables by
// (TMdbTablesLoad, MdbTablesLoad.h): every table is read before any changes; a replaced table goes as
// a drop with cascade takes it (its views, its keys' other halves); a load that fails at any step
// changes nothing, and other sessions see the database before it or after it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "engines/mdb/components/MdbDefinitions.h"
#include "engines/mdb/components/MdbNameKey.h"
#include "engines/mdb/runtime/MdbTypes.h"
#include "platform/classes/Classes.h"

class TStream;
class TMdbSession;
class TMdbDataSet;
class TMdbBaseSession;
class TMdbWideStringList;

inline constexpr std::int32_t kAllTablesCountSize = 4;
// What a count that cannot be read, or that the bytes left cannot hold, raises (TMdbTablesLoad::ReadTableCount).
inline constexpr std::int32_t kAllTablesCountCode = 11343;

using TMdbBeforeInsertRecord = std::function<void(TMdbDataSet* Sender, const String& TableName,
                                                  const std::vector<TMdbVariant*>& FieldValues, bool& Abort)>;
using TMdbBeforeUpdateRecord =
    std::function<void(TMdbDataSet* Sender, const String& TableName, const std::vector<TMdbVariant*>& OldFieldValues,
                       const std::vector<TMdbVariant*>& NewFieldValues, bool& Abort)>;
using TMdbBeforeDeleteRecord = TMdbBeforeInsertRecord;
using TMdbAfterInsertRecord =
    std::function<void(TMdbDataSet* Sender, const String& TableName, const std::vector<TMdbVariant*>& FieldValues)>;
using TMdbAfterUpdateRecord =
    std::function<void(TMdbDataSet* Sender, const String& TableName, const std::vector<TMdbVariant*>& OldFieldValues,
                       const std::vector<TMdbVariant*>& NewFieldValues)>;
using TMdbAfterDeleteRecord = TMdbAfterInsertRecord;
class TMdbQuery;
// Fired around every statement a query component runs (Open and ExecSQL); Abort stops the run.
using TMdbBeforeExecuteSQL = std::function<void(TMdbQuery* Sender, bool& Abort)>;
using TMdbAfterExecuteSQL = std::function<void(TMdbQuery* Sender)>;

// The engine version text every dataset component shows as CurrentVersion: "9.00 ".
AnsiString BuildVersionString();

class TMdbDatabase : public TComponent {
  VELLUM_CLASS(TMdbDatabase)
 public:
  explicit TMdbDatabase(TComponent* AOwner);
  ~TMdbDatabase() override;

  void Open();
  void Close();
  bool Connected() const { return FHandle != nullptr; }
  void SetConnected(bool Value);
  void Loaded() override;

  void CreateDatabase();
  void DeleteDatabase();
  void CloseDataSets();
  void AddDataset(TMdbDataSet* DataSet);
  void RemoveDataset(TMdbDataSet* DataSet);
  std::int32_t DataSetCount() const { return static_cast<std::int32_t>(FDataSets.size()); }
  TMdbDataSet* DataSets(std::int32_t Index) const { return FDataSets.at(static_cast<std::size_t>(Index)); }
  void ValidateName(const AnsiString& Name);

  void GetTablesList(TMdbWideStringList* List);
  TMdbTableInfoArray GetTablesInfo(bool SortByTableName);
  bool TableExists(const String& TableName);
  void SetTableComment(const String& TableName, const String& Comment);
  bool Exists();

  // The database's tables, in the engine's order; its views have no table stream and are left out.
  void SaveAllTablesToStream(TStream* Stream, TCompressionAlgorithm CompressionAlgorithm, Byte CompressionMode,
                             std::int32_t BlockSize);
  void SaveTablesToStream(TMdbWideStringList* TableList, TStream* Stream, TCompressionAlgorithm CompressionAlgorithm,
                          Byte CompressionMode, std::int32_t BlockSize);
  void LoadAllTablesFromStream(TStream* Stream);

  // ---- properties ----------------------------------------------------------------------------------
  const AnsiString& DatabaseName() const { return FDatabaseName; }
  // The name's key, which the session's look-ups compare under the session lock.
  const TMdbNameKey& DatabaseNameKey() const { return FDatabaseNameKey; }
  void SetDatabaseName(const AnsiString& Value);
  bool InMemory() const { return FInMemory; }
  void SetInMemory(bool Value);
  bool Temporary() const { return FTemporary; }
  void SetTemporary(bool Value) { FTemporary = Value; }
  bool KeepConnection() const { return FKeepConnection; }
  void SetKeepConnection(bool Value);
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value) { FReadOnly = Value; }
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool Value) { FExclusive = Value; }
  bool CaseInsensitive() const { return FCaseInsensitive; }
  void SetCaseInsensitive(bool Value);
  bool SkipDatabaseNameCheck() const { return FSkipDatabaseNameCheck; }
  void SetSkipDatabaseNameCheck(bool Value) { FSkipDatabaseNameCheck = Value; }
  bool HandleShared() const { return FHandleShared; }
  TMdbBaseSession* Handle() const { return FHandle; }
  // Hands in an engine session of this database's session; the component does not own it.
  void SetHandle(TMdbBaseSession* Value);
  TMdbSession* Session() const { return FSession; }
  const AnsiString& SessionName() const { return FSessionName; }
  void SetSessionName(const AnsiString& Value) { FSessionName = Value; }
  // Makes the session named SessionName this database's session (Start: starting it; 20002 for an
  // unknown name).
  void BindSession(bool Start);
  std::int32_t RefCount();

  // ---- row events, fired by the datasets ----------------------------------------------------------
  void DoBeforeInsertRecord(TMdbDataSet* DataSet, const String& TableName, const std::vector<TMdbVariant*>& Values,
                            bool& Abort);
  void DoBeforeUpdateRecord(TMdbDataSet* DataSet, const String& TableName, const std::vector<TMdbVariant*>& OldValues,
                            const std::vector<TMdbVariant*>& NewValues, bool& Abort);
  void DoBeforeDeleteRecord(TMdbDataSet* DataSet, const String& TableName, const std::vector<TMdbVariant*>& Values,
                            bool& Abort);
  void DoAfterInsertRecord(TMdbDataSet* DataSet, const String& TableName, const std::vector<TMdbVariant*>& Values);
  void DoAfterUpdateRecord(TMdbDataSet* DataSet, const String& TableName, const std::vector<TMdbVariant*>& OldValues,
                           const std::vector<TMdbVariant*>& NewValues);
  void DoAfterDeleteRecord(TMdbDataSet* DataSet, const String& TableName, const std::vector<TMdbVariant*>& Values);
  void DoBeforeExecuteSQL(TMdbQuery* Query, bool& Abort);
  void DoAfterExecuteSQL(TMdbQuery* Query);

  TMdbBeforeInsertRecord BeforeInsertRecord;
  TMdbBeforeUpdateRecord BeforeUpdateRecord;
  TMdbBeforeDeleteRecord BeforeDeleteRecord;
  TMdbAfterInsertRecord AfterInsertRecord;
  TMdbAfterUpdateRecord AfterUpdateRecord;
  TMdbAfterDeleteRecord AfterDeleteRecord;
  TMdbBeforeExecuteSQL BeforeExecuteSQL;
  TMdbAfterExecuteSQL AfterExecuteSQL;

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  friend class TMdbSession;
  friend class TMdbSessionList;
  void CheckDatabaseName();
  void CheckInactive();
  void CheckClosed();
  std::unique_ptr<TMdbBaseSession> CreateDatabaseHandle();
  void FreeDatabaseHandle() noexcept;
  // FHandle, cleared; the caller frees it or not.
  TMdbBaseSession* TakeHandle() noexcept;
  // Runs Body connected, restoring the connection state afterwards (also on failure).
  template <class F>
  decltype(auto) WithConnection(F&& Body);
  // WithConnection's second half: Body runs on the connection made already, which goes again after it
  // (also on failure) unless the database was connected before (Was).
  template <class F>
  decltype(auto) RunThenRestoreConnection(bool Was, F&& Body);

  std::vector<TMdbDataSet*> FDataSets;  // borrowed: the datasets holding this database
  bool FKeepConnection = true;
  bool FTemporary = false;
  bool FStreamedConnected = false;
  bool FAcquiredHandle = false;
  bool FHandleShared = false;
  bool FReadOnly = false;
  std::int32_t FRefCount = 0;
  TMdbBaseSession* FHandle = nullptr;  // owned unless FAcquiredHandle
  TMdbSession* FSession = nullptr;
  AnsiString FSessionName;
  AnsiString FDatabaseName = "MEMORY";
  TMdbNameKey FDatabaseNameKey{FDatabaseName};  // changes with FDatabaseName
  bool FInMemory = true;
  AnsiString FDatabaseFileName;
  String FDatabaseFileNameUnicode;
  bool FExclusive = false;
  bool FLocalDatabase = true;
  bool FSkipDatabaseNameCheck = false;
  std::mutex FThreadSyncRefCount;
  bool FCaseInsensitive = false;
};
