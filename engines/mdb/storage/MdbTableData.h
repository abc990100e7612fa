// The table data object: the one object per table that every cursor of every session shares. It
// holds the table's name, state counters and five managers (field, constraint, index, record,
// sequence), the cursors that have it open, the building blocks from which a table is created or
// loaded, record access with BLOB fields and record numbers, and the page access of its indexes.
// Every cursor passes itself to each operation, so that the table data reads and writes that
// cursor's buffers, position and record bitmap. Slots a descendant must provide raise 30339 here.
//
// BLOB fields: a record holds a 32-bit handle into the table's BLOB block table (TMdbBlobHandleTable)
// in the first 4 bytes of the field, zeros in the next 2, and the state word at offset 6: 0x0F0F for
// a block written by the current edit and owned by that buffer, 0xF0F0 for the stored value's block.
// A block is {Int32 NumBlocks, Int64 UncompressedSize, the compressed BLOB stream's bytes}.
//
// Autoincrement sequence block of the table stream: Int32 N (10205 / 10218), then N sequence
// definitions, one per autoincrement field in field order.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "engines/mdb/runtime/MdbCriticalSection.h"
#include "engines/mdb/runtime/MdbTypes.h"
#include "engines/mdb/storage/MdbMetaDefs.h"
#include "engines/mdb/storage/MdbRecordManager.h"
#include "platform/classes/Classes.h"

class TStream;
class TMdbStream;
class TMdbCursor;
class TMdbBaseSession;
class TMdbDatabaseData;
class TMdbPage;
class TMdbPageManager;
class TMdbTableCache;
class TMdbRecordBufferCache;
class TMdbFindRecordCache;
class TMdbRecordBitmap;
class TMdbIndexPlace;
class TMdbBaseFieldManager;
class TMdbBaseIndexManager;
class TMdbBaseSequenceManager;
class TMdbBaseConstraintManager;
class TMdbBaseExpression;
class TMdbVariant;
class TMdbWideStringList;
class TMdbLocalBLOBStream;
class TMdbLocalCursor;
class TMdbForeignKeyNotes;
struct TMdbForeignKeyNotesDeleter;

class TMdbTableData;
class TMdbAdvancedTableData;
struct TMdbCursorPosition;

// The table data's own lock (LockTableData) for a scope: the write hold when Write, else a read hold.
class TMdbTableDataLock {
 public:
  TMdbTableDataLock(TMdbTableData& Table, bool Write);
  ~TMdbTableDataLock();
  TMdbTableDataLock(const TMdbTableDataLock&) = delete;
  TMdbTableDataLock& operator=(const TMdbTableDataLock&) = delete;

 private:
  TMdbTableData& FTable;
};

// A session's read lock on a table (LockTable(false): its S lock outside a transaction, with the thread
// hold) for a scope: writers of other sessions wait until it ends. Code is raised when it is refused.
// ToSave: a save's (LockTableToSave), which outside a transaction also waits for another session's
// transaction that writes the table to end.
class TMdbTableReadLock {
 public:
  TMdbTableReadLock(TMdbTableData& Table, TMdbBaseSession* Session, const TMdbError& Code, bool ToSave = false);
  ~TMdbTableReadLock();
  TMdbTableReadLock(const TMdbTableReadLock&) = delete;
  TMdbTableReadLock& operator=(const TMdbTableReadLock&) = delete;

 private:
  TMdbTableData& FTable;
  TMdbBaseSession* FSession;
  bool FToSave;
};

class TMdbTableData : public TObject {
  VELLUM_CLASS(TMdbTableData)
 public:
  explicit TMdbTableData(TMdbDatabaseData* aDatabaseData = nullptr);
  ~TMdbTableData() override;
  TMdbTableData(const TMdbTableData&) = delete;
  TMdbTableData& operator=(const TMdbTableData&) = delete;

  // ---- virtual operations --------------------------------------------------------------------------
  // This object as the table data other sessions share (nil for a table of one session's own).
  virtual TMdbAdvancedTableData* AdvancedTableData() { return nullptr; }
  virtual TMdbPageManager* GetPageManager();
  virtual std::int32_t GetTableID() { return -1; }
  virtual TMdbTableState GetTableState();
  // Its data state alone, without the state lock: an index reads it on every step of a walk.
  std::uint32_t TableStateNo() const { return FTableStateNo.load(std::memory_order_acquire); }
  virtual void TableStateChanged() {}
  virtual TMdbLastTableOperation GetLastTableOperation() {
    return static_cast<TMdbLastTableOperation>(FTableState.LastTableOperation);
  }
  // Data changes: TableState + 1, 4,294,967,295 wraps to 0. Structure changes: TableMetaDataState + 1,
  // 255 wraps to 0. Both stamp the date and the operation.
  virtual void ChangeTableState(TMdbLastTableOperation Operation);
  virtual void ChangeTableMetaDataState(TMdbLastTableOperation Operation);
  virtual void CreateRecordManager();
  virtual void CreateIndexManager(TMdbIndexDefs& IndexDefs);
  virtual void InitCursorRecordLayout(TMdbCursor* Cursor);
  virtual void LockTableData(bool Write);
  virtual void UnlockTableData();
  virtual void BeforeApplyChanges(std::int32_t) {}
  virtual void FreeIfNoSessionsConnected() {}
  virtual bool LockTable(bool, TMdbBaseSession*, std::int32_t&, bool) { return true; }
  // A save's read lock (TMdbTableReadLock) and its release: by default the read lock itself.
  virtual bool LockTableToSave(TMdbBaseSession* Session, std::int32_t& ErrorCode) {
    return LockTable(false, Session, ErrorCode, false);
  }
  virtual void UnlockTableToSave(TMdbBaseSession* Session) { UnlockTable(false, Session, false); }
  virtual void UnlockTable(bool, TMdbBaseSession*, bool) {}
  virtual void CreateTable(TMdbCursor* Cursor, TMdbFieldDefs& FieldDefs, TMdbIndexDefs& IndexDefs,
                           TMdbConstraintDefs& ConstraintDefs);
  virtual void DeleteTable(TMdbBaseSession* Session, bool Cascade, bool DesignMode);
  // The other tables the halves of this table's foreign keys stand in, each once (a key of the table on
  // itself names none): what a delete with Cascade changes besides the table.
  std::vector<String> KeyPartnerTables() const;
  // The halves of this table's foreign keys that stand in other tables, by table and constraint name
  // (a key of the table on itself names none), in the order of its constraints.
  struct TKeyHalf {
    String Table;
    String Constraint;
  };
  std::vector<TKeyHalf> KeyPartnerHalves() const;
  // A half of another table's key, taken out of this table's constraints as the other table goes (a
  // load replaces it) and put back where it stood should that fail: Def is nil when the table holds no
  // constraint of that name. The caller has the table to its session (a claim).
  struct TTakenConstraint {
    std::int32_t Index = -1;
    std::unique_ptr<TMdbConstraintDef> Def;
  };
  TTakenConstraint TakeOutConstraint(const String& Name);
  void PutBackConstraint(TTakenConstraint& Taken) noexcept;
  virtual void EmptyTable(TMdbCursor* Cursor, bool SkipFKCheck);
  // See TMdbCursor::PrepareForRows. Base: nothing.
  virtual void PrepareForRows(Int64 /*Rows*/, Int64 /*BlobBytes*/) {}
  virtual void RenameTable(TMdbCursor* Cursor, const String& NewTableName);
  virtual void AddForeignKey(TMdbCursor* Cursor, TMdbConstraintDefForeignKey* ConstraintDef);
  virtual void DeleteConstraint(TMdbCursor* Cursor, const String& Name, bool Cascade, bool FKPartialDelete);
  virtual void RenameReferenceTableName(TMdbCursor* Cursor, const String& OldName, const String& NewName);
  // 10152 while a cursor has the table open.
  virtual void LoadTableFromStream(TMdbCursor* Cursor, TStream* Stream);
  // 10153 while a cursor has the table open, unless SkipCheckIsTableOpened.
  virtual void SaveTableToStream(TStream* Stream, TMdbCompressionAlgorithm CompressionAlgorithm, Byte CompressionMode,
                                 std::int32_t BlockSize, bool SkipCheckIsTableOpened);
  virtual void OpenTable(TMdbCursor* Cursor);
  virtual void CloseTable(TMdbCursor* Cursor);
  virtual void RenameField(TMdbCursor* Cursor, const String& FieldName, const String& NewFieldName);
  virtual void AddIndex(TMdbIndexDef* IndexDef, TMdbCursor* Cursor);
  virtual void DeleteIndex(std::int32_t IndexID, TMdbCursor* Cursor);
  virtual void EmptyIndex(std::int32_t IndexID, std::int32_t SessionID);
  virtual void DeleteAllIndexes(TMdbCursor* Cursor);
  virtual void EmptyAllIndexes(std::int32_t SessionID);
  virtual TMdbConstraintDefForeignKeyAction* AddForeignKeyAction(TMdbCursor* Cursor,
                                                                 TMdbConstraintDefForeignKey* ConstraintDef,
                                                                 const String& ReferencedTableName,
                                                                 std::int32_t ReferencedTableObjectID);
  virtual Int64 RecordIDToInt64(const TMdbRecordID& RecordID);
  virtual TMdbRecordID Int64ToRecordID(Int64 Value);
  virtual bool FindRecord(TMdbCursor* Cursor, TMdbBaseExpression* SearchExpression, TMdbScanSearchCondition* KeyCondition,
                          bool Restart, bool GoForward, TMdbRecordID& ResultRecordID, TMdbRecordBitmap* RecordBitmap,
                          bool InternalCall, bool StopAtFirstFoundRecord);
  virtual bool IsRecordExists(TMdbCursor* Cursor);
  virtual std::int32_t CompareRecordID(const TMdbRecordID& RecordID1, const TMdbRecordID& RecordID2);
  virtual TMdbGetRecordResult GetRecordBuffer(TMdbCursor* Cursor, TMdbGetRecordMode GetRecordMode);
  virtual TMdbStream* InternalCreateBlobStream(TMdbCursor* Cursor, bool ToInsert, std::int32_t FieldNo,
                                               TMdbBLOBOpenMode OpenMode);
  // Sets Stream (fresh or recycled) on field FieldNo of the cursor's current record: empty for bomWrite
  // or a NULL value, else the stored value.
  virtual void OpenBlobStream(TMdbCursor* Cursor, std::int32_t FieldNo, TMdbBLOBOpenMode OpenMode,
                              TMdbLocalBLOBStream& Stream);
  virtual void WriteBLOBFieldToRecordBuffer(TMdbCursor* Cursor, std::int32_t FieldNo, TMdbLocalBLOBStream* BLOBStream);
  // The whole value of BLOB field FieldNo as Record holds it (the cursor's current record or one in its
  // place) into V: NULL, or the bytes with the terminator a value read from a table carries.
  void ReadBLOBValue(TMdbCursor* Cursor, const Byte* Record, std::int32_t FieldNo, TMdbVariant& V);
  // Makes Count bytes at Data the whole new value of BLOB field FieldNo of the cursor's current record
  // (no bytes: NULL), stored exactly as a stream opened for bomWrite stores them when it closes, but
  // copied once, straight into place. False, with nothing done, where only a stream can store the
  // value: a compressing column, values kept outside the table's blocks.
  virtual bool WriteBLOBValueToRecordBuffer(TMdbCursor* Cursor, std::int32_t FieldNo, const void* Data, Int64 Count);
  // Gives each BLOB column with a default its value in Record, a record just initialised for an insert
  // (every column NULL): a copy of the default's stored block, which Record owns as it owns a value
  // written through it (a post keeps it, a cancel frees it).
  void PlaceBLOBDefaults(Byte* Record);
  virtual void ClearBLOBFieldInRecordBuffer(Byte* RecordBuffer, std::int32_t FieldNo);
  // KeptKeys: the object ids of indexes whose keys an update leaves as they are (KeptIndexes), whose
  // uniqueness needs no search.
  virtual void CheckConstraints(TMdbCursor* Cursor, std::int32_t SessionID, const Byte* NewRecordBuffer,
                                const Byte* OldRecordBuffer, bool ToInsert, const TMdbRecordID& CurrentRecordID,
                                bool SkipFKCheck, std::span<const std::int32_t> KeptKeys = {});
  virtual bool InsertRecord(TMdbCursor*& Cursor);
  virtual bool DeleteRecord(TMdbCursor* Cursor);
  virtual bool UpdateRecord(TMdbCursor* Cursor);
  virtual void EditRecord(TMdbCursor*) {}
  virtual void CancelRecord(TMdbCursor* Cursor, bool ToInsert);
  virtual void DeleteVisibleRecords(TMdbCursor* Cursor);
  virtual void UpdateVisibleRecords(TMdbCursor* Cursor, TMdbWideStringList* FieldNames,
                                    const std::vector<TMdbVariant*>& Values, bool SkipFKCheck,
                                    const TMdbRowValues& RowValues = {});
  virtual Int64 GetRecordCount(TMdbCursor* Cursor, bool InternalCall);
  virtual void SetRecNo(TMdbCursor* Cursor, Int64 RecNo);
  virtual Int64 GetRecNo(TMdbCursor* Cursor);
  virtual void InternalSetRecNo(TMdbCursor* Cursor, Int64 RecNo);
  virtual Int64 InternalGetRecNo(TMdbCursor* Cursor);
  virtual Int64 LastAutoincValue(std::int32_t, TMdbBaseSession*) { return 0; }
  virtual void SetLastAutoincValue(Int64, std::int32_t, TMdbCursor*) {}
  virtual Int64 AutoincCounter(std::int32_t, TMdbBaseSession*) { return 0; }
  virtual void ApplyChanges(std::uint32_t State1, TMdbDBStateType StateType2, std::uint32_t State2);

  // The number of live records (0 without a record manager).
  virtual Int64 InternalGetRecordCount();

  // ---- building blocks -----------------------------------------------------------------------------
  void SetTableName(const String& Name);
  void AssignNewObjectIDs(TMdbFieldDefs& Defs);
  void AssignNewObjectIDs(TMdbIndexDefs& Defs);
  void AssignNewObjectIDs(TMdbConstraintDefs& Defs);
  // 10421 for a BLOB field with block size 0. A table that takes defaults holds each in its column's
  // type: one of another type is converted as a write of it into the column converts it (and refused
  // with that write's reason).
  void CreateFieldManager(TMdbFieldDefs& FieldDefs);
  // Makes Fields' BLOBDefaults from its definitions: each default's bytes as a write of the value into
  // the column takes them (TBlobColumnBytes, refusing what such a write refuses), stored as the
  // column's stream stores them. A table that takes no defaults (a temporary one) needs none.
  static void PrepareBLOBDefaults(TMdbBaseFieldManager& Fields);
  void CreateConstraintManager(TMdbConstraintDefs& ConstraintDefs);
  void CreateSequenceManager();
  void CreateAutoincSequences();
  void SaveAutoincSequencesToStream(TStream* Stream);
  void LoadAutoincSequencesFromStream(TStream* Stream);
  // 10131 for a table without fields.
  std::int32_t CalcRecordSize() const;
  void LockCursorList(bool Write);
  void UnlockCursorList();
  // Gives an open cursor of this table to another session under the cursor list's lock: another
  // session's close reads every listed cursor's session to know whether its own still has one open.
  void SetCursorSession(TMdbCursor* Cursor, TMdbBaseSession* Session);
  void SetTableFailureFlag(bool Value) { FApplyingChanges.store(Value, std::memory_order_release); }

  // ---- record access -------------------------------------------------------------------------------
  // One navigation step (10015 without a record manager, 10380 without an index manager, 10016 for a
  // nil buffer). Place: where the stepping cursor stands in its index (TMdbCursor::IndexPlace), nil for
  // a step that keeps none.
  void InternalGetRecordBuffer(std::int32_t SessionID, TMdbNavigationInfo& NavigationInfo,
                               TMdbIndexPlace* Place = nullptr);
  // 11375 for nil. A shared table takes its table lock once for the search and the read.
  virtual bool Locate(TMdbCursor* Cursor, TMdbBaseExpression* SearchExpression);
  bool FindKey(TMdbCursor* Cursor, TMdbSearchCondition SearchCondition);
  void ClearBLOBFieldsInRecordBuffer(Byte* RecordBuffer);
  bool IsBLOBModified(const Byte* RecordBuffer, const TMdbFieldDef& FieldDef) const;
  void SetBLOBModified(bool Modified, Byte* RecordBuffer, const TMdbFieldDef& FieldDef);
  // Frees the blocks a record buffer holds as a row being inserted or edited (the modified ones: values
  // written through it, defaults it took) and makes those columns NULL; the stored record's blocks,
  // which an edited row still names, stay. The one step by which a row goes without its post gives
  // them back: no record names them, so nothing else ever would. The cursor's form works on its
  // current record buffer.
  void ClearTemporaryBLOBValues(TMdbCursor* Cursor);
  void ClearTemporaryBLOBValues(Byte* RecordBuffer);
  void SetBLOBValuesModified(bool Modified, TMdbCursor* Cursor);
  void ShowRecord(TMdbCursor* Cursor);
  void UpdateRecordBitmapAfterInsert(TMdbCursor* Cursor, const TMdbCursorPosition& Before);
  void UpdateRecordBitmapAfterUpdate(TMdbCursor* Cursor);
  // False on an empty table; else the negation of the index's CanInsertRecord (insert) or
  // CanUpdateRecord (update).
  bool IsUniqueConstraintFailed(std::int32_t SessionID, std::int32_t IndexID, const Byte* NewRecordBuffer,
                                const Byte* OldRecordBuffer, bool ToInsert, const TMdbRecordID& CurrentRecordID);
  // The foreign-key lookup (the search over the referenced table) belongs to the index layer.
  virtual bool IsForeignKeyConstraintFailed(TMdbCursor* Cursor, TMdbConstraintDefForeignKey* ConstraintDef);
  // The foreign-key actions a parent record's change or deletion sets off.
  virtual void ExecuteForeignKeyActions(TMdbCursor* Cursor, bool ToUpdate);
  // Keeps in the record bitmap of an action's child cursor only the rows that are still there and
  // still reference the parent's key (pass its filter): an action queued behind others meets its rows
  // as they left them. False when none is left.
  bool KeepChildrenStillReferencing(TMdbCursor* ChildCursor);
  // Restrict and NO ACTION keys judged by the rows a whole change leaves, not by the order it meets
  // them in. While the session's outermost whole change keeps notes (TMdbWholeChange), a parent row
  // the change deletes, or whose primary key it changes, only notes its old key there; RunKeyChecksAtEnd
  // then raises 11455 (delete) or 11454 (update) for the first noted key that no row of its table
  // holds any more and that a row of a child table, under one of those keys, still references.
  // Without notes a single row's change looks for its children before it changes. The run checks the
  // keys of everything the change did, its cascades and its stored functions' statements included.
  static void RunKeyChecksAtEnd(TMdbForeignKeyNotes& Notes);
  static std::unique_ptr<TMdbForeignKeyNotes, TMdbForeignKeyNotesDeleter> NewForeignKeyNotes();
  // Is the record in the cursor's current buffer one the cursor may see (range, filters, callback)?
  virtual bool IsRecordVisible(TMdbCursor* Cursor);
  // Does it satisfy the conditions of the views the cursor reads through (WITH CHECK OPTION)?
  static bool IsRecordInView(TMdbCursor* Cursor);
  // Is it within the cursor's range (True without one)?
  bool IsRecordInRange(TMdbCursor* Cursor);
  // Fills the cursor's record bitmap with the records its filters and range let through.
  void BuildRecordBitmap(TMdbCursor* Cursor);
  // Whether the cursor's rows are those of its record bitmap. A cursor a filter or range restricts
  // has it built first when a change of either let it go: a walk of the whole table would reach the
  // rows the restriction leaves out.
  bool ReadsThroughRecordBitmap(TMdbCursor* Cursor);
  // One step of a cursor reading through its record bitmap (N as GetRecordBuffer prepared it).
  void StepShownRecords(TMdbCursor* Cursor, TMdbNavigationInfo& N);
  void StepBesideShownRecords(TMdbCursor* Cursor, TMdbNavigationInfo& N);
  // Reads record N.RecordID as it stands now into N.RecordBuffer (the cursor's current record): grrOK
  // only when the cursor shows it as it stands, its range, filters and row limit taking it; grrError
  // when it is gone or they no longer take it. Every way a restricted cursor comes to a record
  // otherwise than by a step of its set (a bookmark, a search, a refresh, a record number) ends in
  // this read, and each step checks the record it comes to by it. Vouched: the set, made at the
  // records' present state, lists the record, so they take it without a look.
  void ReadShownRecord(TMdbCursor* Cursor, TMdbNavigationInfo& N, bool Vouched);

  // ---- foreign keys (MdbForeignKeys.cpp) -----------------------------------------------------------
  // A foreign key lives twice: a ctFK constraint in the child and a ctFKAction in the parent (the
  // referenced table), each naming the other. The referenced key is always the parent's primary key.
  // The lookups go through the query processing's expression (PrepareForeignKeyCheck,
  // PrepareForeignKeyActionFilter).
  // Every key is checked before any action half is added: a refused key adds none to any parent.
  void LinkForeignKeys(TMdbCursor* Cursor);
  // A table just read from a stream carries both halves of every key it had when it was saved; the
  // tables around it may have changed since. Each half whose partner stands in the other table (the
  // partner naming this one) is kept; this table's own key without one is linked again, as a new
  // table's would be, when its parent holds the key of every row; every other half goes, except the
  // table's own key whose parent is not there (it goes on refusing every key but NULL). Both sides of
  // every key then agree. Keys of the table on itself are kept as they came.
  void SettleLoadedForeignKeys(TMdbCursor* Cursor);
  // Takes the action halves this table's keys added to their parents out again (a new table that
  // does not take its place after all); failures are swallowed, the keys forget their partners.
  void UnlinkForeignKeys(TMdbBaseSession* Session) noexcept;
  // 11442 no primary key, 11443 column counts differ, 11444 / 11445 a missing field, 11446 types.
  void CheckForeignKeyDefinition(TMdbConstraintDefForeignKeyAction* ConstraintDef, TMdbCursor* ReferencedCursor,
                                 bool SameTable);
  // 11586 at the first record whose key the referenced table does not hold.
  void CheckExistingRecordsForForeignKey(TMdbCursor* Cursor, TMdbCursor* ReferencedCursor,
                                         TMdbConstraintDefForeignKey* ConstraintDef);
  // Does the key of Cursor's current record need no lookup (NULL by the match type)? Mixed: NULL and
  // non-NULL columns under the full match type.
  bool IsForeignKeyNull(TMdbCursor* Cursor, TMdbConstraintDefForeignKeyAction* ConstraintDef, bool& Mixed);
  bool IsPrimaryKeyUpdated(TMdbCursor* Cursor);
  void RenameTableInReferencingTables(TMdbCursor* Cursor, const String& OldName, const String& NewName);
  // A read-only local cursor on the table ConstraintDef names, open and on its first position, with a
  // current record buffer of its own; CloseReferencedTableCursor undoes that (the caller frees it).
  std::unique_ptr<TMdbLocalCursor> OpenReferencedTableCursor(TMdbCursor* SourceCursor,
                                                             TMdbConstraintDefForeignKeyAction* ConstraintDef,
                                                             bool Exclusive, bool SkipTableExistsCheck);
  // The same on the table named TableName.
  static std::unique_ptr<TMdbLocalCursor> OpenTableReadCursor(TMdbCursor* SourceCursor, const String& TableName,
                                                              bool Exclusive, bool SkipTableExistsCheck);
  static std::unique_ptr<TMdbLocalCursor> OpenTableReadCursorForSession(TMdbBaseSession* Session,
                                                                        const String& TableName, bool InMemory,
                                                                        bool Exclusive, bool SkipTableExistsCheck,
                                                                        bool DesignMode = false);
  std::unique_ptr<TMdbLocalCursor> OpenReferencedTableCursorForSession(TMdbBaseSession* Session,
                                                                       TMdbConstraintDefForeignKeyAction* ConstraintDef,
                                                                       bool InMemory, bool Exclusive,
                                                                       bool SkipTableExistsCheck);
  static void CloseReferencedTableCursor(TMdbLocalCursor* Cursor);
  // Closes and frees Cursor on a way out where nothing may raise (cleanup after another error).
  static void CloseAndFreeReferencedTableCursor(std::unique_ptr<TMdbLocalCursor>& Cursor) noexcept;
  // Names beginning (upper-cased) with "MdbFKTNP_" are temporary: the prefix goes (11585 for the prefix
  // alone).
  static String RemoveFKTemporaryNamePrefix(const String& Name);
  static void RemoveFKTemporaryNamePrefixes(TMdbConstraintDefForeignKeyAction* ConstraintDef);
  // The name of the index over exactly these columns; empty when none (11384 for an id without one).
  String FindIndex(TMdbCursor* Cursor, TMdbWideStringList* FieldNamesList, TMdbWideStringList* AscDescList,
                   TMdbWideStringList* CaseSensitivityList);

  // ---- create-table checks -------------------------------------------------------------------------
  // Names are compared upper-cased, by their CRC (two names with one CRC are one name).
  // 11429 no fields, 11432 an unnamed field, 11430 a duplicate field name.
  void CheckFieldDefs(const TMdbFieldDefs& FieldDefs) const;
  // 11433 an unnamed index, 11434 an index without columns, 11428 a duplicate index name, a key that
  // cannot be laid out over FieldDefs (CheckIndexKeyLayout: 20043, 20040, 20020), and once every index
  // passed, 11427 for more than one primary index.
  void CheckIndexDefs(const TMdbIndexDefs& IndexDefs, const TMdbFieldDefs& FieldDefs) const;
  // 11431 a duplicate constraint name; unnamed constraints get their names later. 30044 for a CHECK
  // bound on a column of a byte string (BLOB, GRAPHIC, BYTES, VARBYTES), which meets no value: every
  // row it would check would be refused, and none without it.
  void CheckConstraintDefs(const TMdbConstraintDefs& ConstraintDefs, const TMdbFieldDefs& FieldDefs) const;

  // ---- page access of the indexes ------------------------------------------------------------------
  TMdbPage* AddPage(std::int32_t SessionID, TMdbDBStateType StateType, std::uint32_t State, bool DoNotUse);
  void RemovePage(std::int32_t SessionID, std::int32_t PageNo, TMdbDBStateType StateType, std::uint32_t State);
  TMdbPage* GetPage(std::int32_t SessionID, std::int32_t PageNo, TMdbDBStateType StateType, std::uint32_t State,
                    bool ReadPage, bool UpdatePage, bool MakeCopy);
  void PutPage(TMdbPage* Page);
  // The cache GetPage reads through, for a run of reads (TMdbCache::TReadRun); 11868 without one.
  TMdbTableCache& PageCache();
  void UpdatePage(std::int32_t SessionID, TMdbPage* Page, TMdbDBStateType StateType, std::uint32_t State, bool MakeCopy);
  void CancelChanges();
  // CancelChanges on the way out of a failure: a failure of its own is passed over, as the first one is
  // the one to report.
  void CancelChangesAfterFailure() noexcept;
  // Everything ApplyChanges could refuse, raised before anything is written (TMdbCache).
  void PrepareApplyChanges();

  // ---- properties ----------------------------------------------------------------------------------
  const String& TableName() const { return FTableName; }
  std::uint32_t TableNameCRC() const { return FTableNameCRC; }
  TMdbDatabaseData* DatabaseData() const { return FDatabaseData; }
  TMdbBaseFieldManager* FieldManager() const { return FFieldManager.get(); }
  TMdbBaseRecordManager* RecordManager() const { return FRecordManager.get(); }
  TMdbBaseConstraintManager* ConstraintManager() const { return FConstraintManager.get(); }
  TMdbBaseIndexManager* IndexManager() const { return FIndexManager.get(); }
  TMdbBaseSequenceManager* SequenceManager() const { return FSequenceManager.get(); }
  const std::vector<TMdbCursor*>& CursorList() const { return FCursorList; }
  // Whether any cursor has the table open, read under the cursor list's lock (other sessions open and
  // close cursors meanwhile).
  bool HasCursors();
  // Whether cursors have the table open once the parked ones (TMdbCursor::Park) gave way: what an
  // operation that needs the table to itself asks.
  bool InUse();
  // A closed cursor may keep this object (it created the table, or saved it without closing): it
  // registers here, and is made to forget the object when the object goes, so that another cursor
  // may delete or replace the table without leaving it a dangling pointer.
  void AddHoldingCursor(TMdbLocalCursor* Cursor);
  void RemoveHoldingCursor(TMdbLocalCursor* Cursor) noexcept;
  std::int32_t HoldingCursorCount();
  // Has Cursor the table open (read under the cursor list's lock)?
  bool IsOpenIn(const TMdbCursor* Cursor);
  TMdbRecordBufferCache* RecordBufferCache() const { return FRecordBufferCache.get(); }
  TMdbFindRecordCache* FindRecordCache() const { return FFindRecordCache.get(); }
  // The table's page cache: its change set holds the index pages a writer has not committed yet.
  TMdbTableCache* Cache() const { return FCache.get(); }
  TMdbBlobHandleTable& Blobs() { return FBlobs; }
  // The database's pools the table's record arrays and BLOB blocks come from (its own without a
  // database).
  TMdbTablePages* TablePages() const { return FPages.get(); }
  TMdbFieldDefs& FieldDefs() const;
  bool BLOBFieldsPresent() const { return FBLOBFieldsPresent; }

  // What another session reads of a table it does not hold (GetTablesInfo, GetTableState): the state,
  // the comment and the creation date change under FStateSync and are read under it.
  struct TDescription {
    String Comment;
    double CreationDate = 0;
    TMdbTableState State;
  };
  TDescription Description() const;
  void SetComment(const String& Comment);

  String FComment;  // written under FStateSync
  double FCreationDate = 0;  // written under FStateSync
  TMdbCompression FBLOBCompression;
  bool FActive = false;
  bool FInMemory = true;
  bool FTemporary = false;
  // Read by every session's lock protocol while a closing cursor's thread recomputes it.
  std::atomic<bool> FExclusive{false};

 protected:
  [[noreturn]] void NotOverridden(const char16_t* Method) const;
  void SetLastTableOperation(TMdbLastTableOperation Operation);
  // Comment, creation date and (when given) state at once, as a created or loaded table has them.
  void SetDescription(const String& Comment, double CreationDate, const TMdbTableState* State = nullptr);
  // Marks the post Cursor is running as refused by a constraint: what it raises then says so.
  static void MarkConstraintRefusal(TMdbCursor* Cursor);
  // OpenBlobStream's start, the same wherever the values are kept: D gets the field's block layout, and
  // Stream opens empty (true) for bomWrite, no current record or a NULL value; else the caller reads
  // the stored value (false).
  bool OpenEmptyBlobStream(TMdbCursor* Cursor, std::int32_t FieldNo, TMdbBLOBOpenMode OpenMode,
                           TMdbLocalBLOBStream& Stream, TMdbBLOBDescriptor& D);
  // The three steps every write of a BLOB value into a record of the table's blocks takes: the value
  // becomes NULL; or a block is carved for StoredSize stored bytes with its header written (the caller
  // puts the bytes behind kBlobBlockHeaderBytes, or frees Handle), then placed into the record.
  void SetBLOBFieldNullInRecordBuffer(Byte* Record, std::int32_t FieldNo, const TMdbFieldDef& F);
  Byte* CarveBLOBBlock(Int64 StoredSize, Int64 NumBlocks, Int64 UncompressedSize, std::uint32_t& Handle);
  void PlaceBLOBBlock(Byte* Record, std::int32_t FieldNo, const TMdbFieldDef& F, std::uint32_t Handle);
  // A record the set-oriented delete and update are about to delete or change (Old: its bytes before).
  virtual void SetRecordChanging(TMdbCursor*, bool, const Byte*) {}
  // Which actions a run carries out: the restrictions alone can be checked before a change, so that a
  // refused delete or update changes nothing.
  enum class TForeignKeyActions : Byte { All, RestrictOnly, AllButRestrict };
  void RunForeignKeyActions(TMdbCursor* Cursor, bool ToUpdate, TForeignKeyActions Which);
  // Notes the old key of Cursor's record (its edit buffer on update) for the checks at the end.
  void NoteKeyGone(TMdbForeignKeyNotes& Notes, TMdbCursor* Cursor, bool ToUpdate);
  // The checks at the end for this table's noted keys (Records: RecordSize bytes each), Parent a
  // cursor on it.
  void CheckKeysGone(TMdbLocalCursor* Parent, bool ToUpdate, const std::vector<Byte>& Records, std::size_t RecordSize);
  // Does a record of Child reference one of the keys in Gone (records of this table) under ActionDef?
  bool ReferencesAnyKey(TMdbLocalCursor* Child, TMdbLocalCursor* Parent, TMdbConstraintDefForeignKeyAction* ActionDef,
                        TMdbIndexDef* Primary, std::vector<const Byte*>& Gone);
  // The cascade, set-null and set-default updates of the child records an action constraint selects.
  bool PrepareForeignKeyActionCursor(TMdbCursor* ChildCursor, TMdbCursor* ParentCursor,
                                     TMdbConstraintDefForeignKeyAction* ActionDef, bool ToUpdate);
  // The columns the cascade, set-null and set-default updates set in the child records, and their
  // values, taken from the parent record in ParentCursor.
  void ForeignKeyUpdateValues(TMdbCursor* ChildCursor, TMdbCursor* ParentCursor,
                              TMdbConstraintDefForeignKeyAction* ActionDef, TMdbConstraintForeignKeyAction Action,
                              TMdbWideStringList& Names, std::vector<std::unique_ptr<TMdbVariant>>& Values);
  // Is a change set off by foreign-key actions under way in Session (the rows it deletes may include
  // rows a delete is still to come to)?
  static bool ForeignKeyActionsRunning(TMdbBaseSession* Session);
  // Is the key one the change of Cursor's record may have set? Every key is, except on the cursor a
  // foreign-key action changes its child rows through: there only a key over a column the action sets.
  bool ActionSetsKey(const TMdbCursor* Cursor, TMdbConstraintDefForeignKeyAction* ConstraintDef);
  // Reads the record with Cursor's current id into Buffer; False when it cannot be read.
  bool ReadCurrentRecord(TMdbCursor* Cursor, Byte* Buffer);
  std::int32_t SessionIDOf(const TMdbCursor* Cursor) const;
  // Key upkeep over every index, undoing the indexes already changed when one fails.
  void InsertKeys(TMdbCursor* Cursor);
  void DeleteKeys(TMdbCursor* Cursor);
  // Kept: the object ids of indexes whose keys the change leaves as they are (KeptIndexes), passed by.
  void UpdateKeys(TMdbCursor* Cursor, std::span<const std::int32_t> Kept = {});
  // The object ids of the indexes none of whose columns is one of Cursor's visible fields Columns: a
  // change of those fields alone leaves every key of theirs as it is, and every unique key unique.
  std::vector<std::int32_t> KeptIndexes(const TMdbCursor* Cursor, const std::vector<std::int32_t>& Columns) const;
  bool HasIndexes() const;
  // Puts a record that was deleted back into its slot (a set delete undone); raises where the record
  // store cannot.
  virtual void RestoreDeletedRecord(const TMdbRecordID& RecordID, const Byte* RecordBuffer);
  class TSetChangeUndo;
  void FillVisibleNavigation(TMdbCursor* Cursor, bool Visible, TMdbNavigationInfo& N);
  void FetchVisibleRecord(TMdbCursor* Cursor, bool Visible, Int64 RecNo, TMdbNavigationInfo& N, int Code);

  // The seven managers that hold a table's content, taken out while a stream loads into the table and
  // given back when the load fails. Open indexes and the cache hold pages of the page manager, so they
  // always go before it.
  struct TContentManagers {
    TContentManagers();
    ~TContentManagers();
    TContentManagers(const TContentManagers&) = delete;
    TContentManagers& operator=(const TContentManagers&) = delete;
    // Takes the table's managers; TablePages is the descendant's page manager.
    void TakeFrom(TMdbTableData& Table, std::unique_ptr<TMdbPageManager>& TablePages) noexcept;
    // Frees what the table holds now and gives it these back. BeforePagesGo sees the table's page
    // manager once its indexes and cache went, before it goes itself.
    void RestoreTo(TMdbTableData& Table, std::unique_ptr<TMdbPageManager>& TablePages,
                   void (*BeforePagesGo)(TMdbPageManager*) = nullptr) noexcept;
    void Free() noexcept;

    std::unique_ptr<TMdbBaseSequenceManager> Sequences;
    std::unique_ptr<TMdbBaseFieldManager> Fields;
    std::unique_ptr<TMdbBaseConstraintManager> Constraints;
    std::unique_ptr<TMdbBaseIndexManager> Indexes;
    std::unique_ptr<TMdbBaseRecordManager> Records;
    std::unique_ptr<TMdbTableCache> Cache;
    std::unique_ptr<TMdbPageManager> Pages;
  };

  // First: every manager and block below gives its pages back here when it goes.
  std::shared_ptr<TMdbTablePages> FPages;
  std::unique_ptr<TMdbReadWriteThreadSync> FThreadSync;
  TMdbDatabaseData* FDatabaseData;
  std::unique_ptr<TMdbTableCache> FCache;
  // Filled by every read: of a table sessions share, used only under the thread hold (see
  // MdbAdvancedTableData.h).
  std::unique_ptr<TMdbRecordBufferCache> FRecordBufferCache;
  std::unique_ptr<TMdbFindRecordCache> FFindRecordCache;
  String FTableName;
  std::uint32_t FTableNameCRC = 0;
  std::unique_ptr<TMdbBaseFieldManager> FFieldManager;
  std::unique_ptr<TMdbBaseConstraintManager> FConstraintManager;
  std::unique_ptr<TMdbBaseIndexManager> FIndexManager;
  std::unique_ptr<TMdbBaseRecordManager> FRecordManager;
  std::unique_ptr<TMdbBaseSequenceManager> FSequenceManager;
  std::vector<TMdbCursor*> FCursorList;  // guarded by FCursorListThreadSync (LockCursorList)
  std::unique_ptr<TMdbReadWriteThreadSync> FCursorListThreadSync;
  bool FBLOBFieldsPresent = false;
  TMdbTableState FTableState;  // written under FStateSync, read by other sessions under it
  mutable std::mutex FStateSync;
  // FTableState.TableState as its writers leave it (under FStateSync), for TableStateNo.
  std::atomic<std::uint32_t> FTableStateNo{0};
  // Bit 0 of TableFailureFlags (a change being applied) lives here, not in FTableState: it is set and
  // cleared around every written row by the session that holds the table for writing, which needs no
  // state lock for it. Readers of the state fold it in; FTableState keeps the other bits.
  std::atomic<bool> FApplyingChanges{false};
  TMdbBlobHandleTable FBlobs;

 private:
  std::mutex FHoldingCursorsLock;
  std::vector<TMdbLocalCursor*> FHoldingCursors;  // guarded by FHoldingCursorsLock
};
