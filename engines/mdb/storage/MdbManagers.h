// The managers a table data object delegates its structure to: the field manager (column definitions
// and autoincrement filling), the index manager (index definitions, the open indexes and key
// maintenance), the abstract index every index class implements, and the sequence manager that feeds
// autoincrement columns. The record manager base is in MdbRecordManager.h, the constraint manager in
// MdbConstraints.h.
//
// Field manager stream: the field list (Int32 count and the field definitions). Index manager stream:
// the index list (Int32 count of the stored definitions and the definitions), then the block of the
// table's page manager.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "engines/mdb/runtime/MdbTypes.h"
#include "engines/mdb/storage/MdbMetaDefs.h"

class TStream;
class TMdbCursor;
class TMdbTableData;
class TMdbDatabaseData;
class TMdbBaseSession;
class TMdbRecordBitmap;
class TMdbScanSearchCondition;
class TMdbBaseIndexManager;
class TMdbBTreeIndex;
class TMdbIndexPlace;

class TMdbBaseSequenceManager : public TObject {
  VELLUM_CLASS(TMdbBaseSequenceManager)
 public:
  explicit TMdbBaseSequenceManager(TMdbDatabaseData* aDatabaseData) : FDatabaseData(aDatabaseData) {}

  TMdbSequenceDef* GetSequenceDef(std::int32_t SequenceID) const;  // 30013
  // Draws the next value and records it as the session's last value (30010 for an unknown id).
  Int64 GetNextVal(TMdbBaseSession* Session, std::int32_t SequenceID);
  // GetNextVal for an autoincrement column of type Type: the counter overflows at the end of the type.
  Int64 GetNextAutoIncVal(TMdbBaseSession* Session, std::int32_t SequenceID, TMdbBaseFieldType Type);
  // An explicit value was stored: the sequence moves up to it (down for negative increments) and the
  // session's last value becomes Value (12296 for an unknown id).
  void GetNextVal(TMdbBaseSession* Session, std::int32_t SequenceID, Int64 Value);
  // The session's last value; 30011 for an unknown id, 30012 when the session drew none.
  Int64 GetLastVal(TMdbBaseSession* Session, std::int32_t SequenceID) const;
  String GenerateSequenceName(bool isAutoinc, const String& ColumnName, const String& TableName) const;
  // The name GenerateSequenceName starts from (it adds digits when this one is taken).
  static String SequenceNameBase(bool isAutoinc, const String& ColumnName, const String& TableName);
  // A rebuilt table takes the name of the one it replaces: each autoincrement sequence named after the
  // old table name is named after the new one. A session's last value is kept by sequence name, so each
  // session goes on seeing the last value it drew from the table of that name.
  void RenameTableSequences(const TMdbFieldDefs& Fields, const String& OldTableName, const String& NewTableName);

  TMdbSequenceDefs& SequenceDefs() { return FSequenceDefs; }
  TMdbDatabaseData* DatabaseData() const { return FDatabaseData; }

 private:
  TMdbSequenceDefs FSequenceDefs;
  TMdbDatabaseData* FDatabaseData;
};

class TMdbBaseFieldManager : public TObject {
  VELLUM_CLASS(TMdbBaseFieldManager)
 public:
  TMdbBaseFieldManager(TMdbTableData* aTableData, TMdbBaseSequenceManager* aSequenceManager)
      : FTableData(aTableData), FSequenceManager(aSequenceManager) {}
  virtual void LoadFromStream(TStream* Stream);
  virtual void SaveToStream(TStream* Stream);
  // Fills every autoincrement column: a NULL one from its sequence, a present one tells its sequence.
  // KeepValues (a cursor that keeps the values it carries, TMdbCursor::KeepsAutoIncValues): nothing is
  // drawn, and a present value only moves its sequence (TMdbSequenceDef::Follow).
  void ApplyAutoIncValuesToRecordBuffer(TMdbBaseSession* Session, Byte* RecordBuffer, bool KeepValues = false);

  TMdbFieldDefs& FieldDefs() { return FFieldDefs; }
  TMdbTableData* TableData() const { return FTableData; }
  TMdbBaseSequenceManager* SequenceManager() const { return FSequenceManager; }
  double EngineVersion = 9.0;

  // The default of a BLOB column as the block a new row's value copies: the block header and the
  // stored form, as a stream written with the default's bytes leaves them. Made once the definitions
  // are settled (TMdbTableData::PrepareBLOBDefaults); they go with the definitions they were made from.
  struct TBLOBDefault {
    std::int32_t FieldNo = -1;
    std::vector<Byte> Block;
  };
  std::vector<TBLOBDefault> BLOBDefaults;

 private:
  TMdbFieldDefs FFieldDefs;
  TMdbTableData* FTableData;
  TMdbBaseSequenceManager* FSequenceManager;
};

// An index of a table. Each index object holds its own copy of its definition. Slots the index class
// does not provide raise 30339.
class TMdbIndex : public TObject {
  VELLUM_CLASS(TMdbIndex)
 public:
  // 11881 for a nil manager, 11882 for a manager without table data.
  explicit TMdbIndex(TMdbBaseIndexManager* aIndexManager);
  TMdbIndex(const TMdbIndex&) = delete;
  TMdbIndex& operator=(const TMdbIndex&) = delete;

  // This index as a B-tree (its one-descent probes), nil for an index of another kind.
  virtual TMdbBTreeIndex* BTree() { return nullptr; }
  virtual void ClearIndexCache(std::int32_t SessionID);
  virtual void CreateIndex(TMdbCursor* Cursor, TMdbIndexDef* aIndexDef);
  virtual void CreateIndex(std::int32_t SessionID, std::int32_t PageNo, TMdbIndexDef* aIndexDef);
  virtual void DropIndex(std::int32_t SessionID, bool EmptyIndex);
  // Gives an empty index the keys of every record of its table at once (a table filled first and
  // indexed afterwards); the index then reads as if each key had been inserted on its own.
  virtual void BuildKeys(std::int32_t SessionID);
  virtual void OpenIndex(const TMdbIndexDef* aIndexDef);
  // One step in the index's order. Place (may be nil) is where the stepping cursor stood after its
  // last step, and takes where this one lands (TMdbIndexPlace, MdbBTreeIndex.h).
  virtual void GetRecordBuffer(std::int32_t SessionID, TMdbNavigationInfo& NavigationInfo,
                               TMdbIndexPlace* Place = nullptr);
  virtual void* CreateIndexPosition();
  virtual void FreeIndexPosition(void*& IndexPosition);
  virtual bool GetIndexPosition(std::int32_t SessionID, const TMdbRecordID& RecordID, const Byte* RecordBuffer,
                                void* IndexPosition);
  virtual std::int32_t CompareRecordPositionsInIndex(const void* RecordPosition1, const void* RecordPosition2);
  virtual Int64 GetRecNoByRecordID(std::int32_t SessionID, const TMdbRecordID& RecordID, const Byte* RecordBuffer,
                                   TMdbRecordBitmap* Bitmap);
  virtual TMdbRecordID GetRecordIDByRecNo(std::int32_t SessionID, Int64 RecNo, TMdbRecordBitmap* Bitmap);
  virtual void* CreateSearchInfo();
  virtual void FreeSearchInfo(void* SearchInfo);
  virtual bool FindRecord(std::int32_t SessionID, bool Restart, bool GoForward,
                          TMdbScanSearchCondition* StartScanCondition, TMdbScanSearchCondition* EndScanCondition,
                          Byte* RecordBuffer, TMdbRecordID& RecordID, void* SearchInfo);
  virtual std::int32_t CompareRecordBuffersByIndex(const Byte* Buffer1, const Byte* Buffer2,
                                                   std::int32_t IndexFieldCount);
  virtual std::int32_t CompareConditions(const TMdbScanSearchCondition* Condition1,
                                         const TMdbScanSearchCondition* Condition2);
  virtual Int64 GetApproxRangeRecordCount(std::int32_t SessionID, Int64 TableRecordCount,
                                          const TMdbScanSearchCondition* RangeCondition1,
                                          const TMdbScanSearchCondition* RangeCondition2);
  virtual bool CanInsertRecord(std::int32_t SessionID, const Byte* RecordBuffer);
  virtual bool CanUpdateRecord(std::int32_t SessionID, const Byte* OldRecordBuffer, const Byte* NewRecordBuffer);
  virtual void InsertRecord(TMdbCursor* Cursor);
  virtual void DeleteRecord(TMdbCursor* Cursor);
  virtual void UpdateRecord(TMdbCursor* Cursor);
  // Removes the keys of Count records in one go: record k's stored bytes at Records + k * RecordSize,
  // its id Ids[k]. All or none: when one key cannot go, the ones that went are put back and the
  // failure raised. False, with nothing done, for an index that removes keys only record by record.
  virtual bool DeleteRecords(std::int32_t SessionID, const Byte* Records, std::size_t RecordSize,
                             const TMdbRecordID* Ids, std::size_t Count);

  TMdbIndexDef& IndexDef() { return FIndexDef; }
  TMdbBaseIndexManager* IndexManager() const { return LIndexManager; }
  TMdbTableData* TableData() const { return LTableData; }

 protected:
  [[noreturn]] void NotOverridden(const char16_t* Method) const;
  TMdbIndexDef FIndexDef;
  TMdbBaseIndexManager* LIndexManager;
  TMdbTableData* LTableData;
};

// Makes the index object of a definition (every index class of the engine is the B-tree index, which
// registers itself here when the engine starts).
using TMdbIndexFactory = std::function<std::unique_ptr<TMdbIndex>(TMdbBaseIndexManager* IndexManager)>;
void SetMdbIndexFactory(TMdbIndexFactory Factory);

class TMdbBaseIndexManager : public TObject {
  VELLUM_CLASS(TMdbBaseIndexManager)
 public:
  explicit TMdbBaseIndexManager(TMdbTableData* aTableData);
  ~TMdbBaseIndexManager() override;

  virtual void LoadFromStream(TStream* Stream);
  virtual void SaveToStream(TStream* Stream);
  virtual void CreateIndexDefs(const TMdbIndexDefs& aIndexDefs);

  std::int32_t FindIndex(const TMdbWideStringList* FieldNames, const TMdbWideStringList* AscDescList,
                         const TMdbWideStringList* CaseSensitivityList) const {
    return FIndexDefs.FindIndex(FieldNames, AscDescList, CaseSensitivityList);
  }
  TMdbIndex* FindOpenIndex(std::int32_t IndexID) const;
  TMdbIndex* OpenIndex(std::int32_t IndexID);  // 20018 for an unknown id
  void CloseIndex(std::int32_t IndexID);
  // Gives IndexDef a new object id, adds a copy and builds the index; returns the id.
  std::int32_t CreateIndex(TMdbCursor* Cursor, TMdbIndexDef* IndexDef);
  void DropIndex(std::int32_t SessionID, std::int32_t IndexID);
  void DropAllIndexes(std::int32_t SessionID);
  void EmptyIndex(std::int32_t SessionID, std::int32_t IndexID);
  void EmptyAllIndexes(std::int32_t SessionID);
  // BuildKeys of every index; the indexes must be empty.
  void BuildAllIndexes(std::int32_t SessionID);
  void ClearIndexCache(std::int32_t SessionID);
  // The root page of each index, in the definitions' order (-1: an index that has none yet).
  std::vector<std::int32_t> RootPages() const;
  // Gives the indexes the roots RootPages read, the definitions and the open indexes alike: cancelling
  // the page changes made since takes back a root an empty index added on the way.
  void RestoreRootPages(const std::vector<std::int32_t>& Roots) noexcept;
  void GetRecordBuffer(std::int32_t SessionID, TMdbNavigationInfo& NavigationInfo, TMdbIndexPlace* Place = nullptr);
  void InsertRecord(TMdbCursor* Cursor);
  void UpdateRecord(TMdbCursor* Cursor);
  void DeleteRecord(TMdbCursor* Cursor);
  // IndexFieldCount 0: all columns (11497 for an unknown id).
  std::int32_t CompareRecordBuffersByIndex(std::int32_t IndexID, const Byte* Buffer1, const Byte* Buffer2,
                                           std::int32_t IndexFieldCount);

  TMdbIndexDefs& IndexDefs() { return FIndexDefs; }
  // Moves to a value no manager of the process has had whenever the definitions change (an index
  // created or dropped, the list loaded or replaced; not a root moving): what was judged from the
  // definitions, and any address of one, holds while the stamp stands.
  std::uint64_t IndexDefsStamp() const { return FIndexDefsStamp.load(std::memory_order_acquire); }
  // A copy of the definitions as they stand, for a cursor of any session: the writer of the table
  // moves a root (TakeRoot) and CREATE or DROP INDEX add or remove a definition under the same lock.
  void CopyIndexDefs(TMdbIndexDefs& To) const;
  // D (one of IndexDefs) takes the root I's key changes moved it to.
  void TakeRoot(TMdbIndexDef& D, TMdbIndex& I);
  TMdbTableData* TableData() const { return LTableData; }
  std::int32_t OpenIndexCount() const;

 protected:
  virtual std::unique_ptr<TMdbIndex> NewIndex();

 private:
  TMdbTableData* LTableData;
  mutable std::mutex FIndexDefsLock;
  TMdbIndexDefs FIndexDefs;  // guarded by FIndexDefsLock
  std::atomic<std::uint64_t> FIndexDefsStamp;
  void IndexDefsChanged();
  // The indexes opened so far, shared by every session of the table: one opens an index while another
  // looks one up or clears its cache, so the list is only touched under its lock. An index stays
  // where it is until it is closed (under the table's exclusive hold).
  mutable std::mutex FOpenIndexLock;
  std::vector<std::unique_ptr<TMdbIndex>> FOpenIndexList;
  // Changes, under FOpenIndexLock, before an index leaves the list, to a value no manager of the
  // process has had: a thread's remembered FindOpenIndex answer holds while the value it was found at
  // stands, and can never be taken for another manager's.
  std::atomic<std::uint64_t> FOpenIndexEpoch;
};
