// The engine cursor: one session's handle on one open table (or view). It fixes the state every
// cursor carries, the record-buffer layout with field access and position bookkeeping, and the table
// of virtual operations that the local cursor implements over the table data. An operation the
// concrete cursor does not provide raises 30339 naming the operation and the class.
//
// Record buffer of a cursor with n columns (E = last column's MemoryOffset + MemoryDataSize):
//   0 .. ceil(n/8)-1     null bitmap, bit i mod 8 of byte i div 8 set = column i is NULL
//   FieldValuesOffset..  the column values at their memory offsets
//   E .. E+6             bookmark: Int32 PageNo, UInt16 PageItemNo, one flag byte (3 while inserting)
//   E+7 ..               calculated fields of the owning dataset
// RecordSize = E + 7. A key buffer is E + 6 bytes: a record image and, at KeyOffset = E, the owner's
// key state {Byte modified, Byte key-exclusive, Int32 key field count}.
//
// The cursor's owner (a dataset component, or nil) is reached through TMdbCursorOwner: calculated
// fields, filters and index definitions live there.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbNameArray.h"
#include "engines/mdb/runtime/MdbTypes.h"
#include "engines/mdb/storage/MdbMetaDefs.h"
#include "platform/rtl/Variant.h"

class TStream;
class TMdbStream;
class TMdbCursor;
class TMdbBaseSession;
class TMdbRecordBitmap;
class TMdbIndexPlace;
class TMdbTableData;
class TMdbAdvancedTableData;
class TMdbWideStringList;
class TMdbVariant;

inline constexpr std::int32_t kMdbBookmarkSize = 7;
inline constexpr std::int32_t kMdbKeyStateSize = 6;
inline constexpr Byte kMdbBookmarkInsertFlag = 3;

// What a cursor needs of the dataset component that owns it.
class TMdbCursorOwner {
 public:
  virtual ~TMdbCursorOwner() = default;
  // Clears the calculated-field area of Buffer and computes the calculated fields into it.
  virtual void ClearAndGetCalcFields(Byte* Buffer) = 0;
  // Re-applies the owner's filter to its engine cursor (ActivateFilters or DeactivateFilters, then the
  // record-filter hook); 10269 without an engine cursor.
  virtual void ActivateFilters() = 0;
  // Rebuilds the owner's index definitions from Cursor's.
  virtual void UpdateIndexDefinitions(TMdbCursor* Cursor) = 0;
  // The record-filter callback: the owner's answer for the record in Buffer (True without a handler).
  virtual bool FilterRecord(const Byte* Buffer) = 0;
  // The owner's engine cursor, or nil.
  virtual TMdbCursor* EngineCursor() const = 0;
};

using TMdbFilterRecordEvent = std::function<bool(const Byte* Buffer)>;

// What kind of record change the engine refused; EMdbRecordRefused::ErrorCode. Each refusal that has no
// cause of its own (a temporary table keeps no edits) carries its one text.
inline constexpr std::int32_t kMdbInsertRefused = -1;
inline constexpr std::int32_t kMdbUpdateRefused = -2;
inline constexpr std::int32_t kMdbDeleteRefused = -3;
inline constexpr std::int32_t kMdbConstraintRefused = -8;
// An edit of a record another session deleted since the cursor read it.
inline constexpr TMdbError kMdbRecordDeletedRefused{-7, u"Record deleted by another process"};
inline constexpr TMdbError kMdbTemporaryEditRefused{-9, u"Cannot update record in temporary mode"};
inline constexpr TMdbError kMdbTemporaryDeleteRefused{-10, u"Cannot delete record in temporary mode"};
inline constexpr TMdbError kMdbTemporaryCancelRefused{-11, u"Cannot cancel record in temporary mode"};

// A post, edit, cancel or delete the engine refused. ErrorCode says which refusal (kMdb...Refused);
// NativeError is the native code of the exception that caused it, or ErrorCode when nothing raised (the
// table data answered False, or a temporary table refused). Message is the cursor's text as it stands
// (the cause's message names the cause's code): for an insert the adding-record line, then a line
// break and the cause's message.
class EMdbRecordRefused : public EMdbException {
 public:
  EMdbRecordRefused(std::int32_t Refusal, int NativeErrorCode, const String& Message)
      : EMdbException(NativeErrorCode, Message, TWholeMessage{}), ErrorCode(Refusal) {}
  explicit EMdbRecordRefused(const TMdbError& Refusal)
      : EMdbException(Refusal.Code, String(Refusal.Text), TWholeMessage{}), ErrorCode(Refusal.Code) {}
  std::int32_t ErrorCode;
};

// A table or record lock the session could not take within the lock's wait. Its code and text name
// the lock, its mode, the table and the session; layers above pass it on as it is, so that whoever
// asked learns which lock stood in the way.
class EMdbLockRefused : public EMdbException {
 public:
  using EMdbException::EMdbException;
};

// What a client chooses when it opens a cursor; everything else a cursor holds is the engine's. The
// defaults open a table of an in-memory database, shared and writable. IndexName takes effect once
// the table is open (it names one of the table's indexes).
struct TMdbCursorParams {
  String TableName{};
  String IndexName{};
  bool InMemory = true;
  bool Temporary = false;
  bool Exclusive = false;
  bool ReadOnly = false;
  bool CaseInsensitive = false;
  std::int32_t MemoryTableAllocBy = 1000;
};

// Where the parts of a cursor's record and key buffers stand (the drawing at the top of this file),
// set as the cursor opens its table.
struct TMdbRecordLayout {
  std::int32_t FieldValuesOffset = 0;
  std::int32_t BookmarkOffset = 0;          // E
  std::int32_t CalculatedFieldsOffset = 0;  // E + 7
  std::int32_t RecordSize = 0;              // E + 7
  std::int32_t RecordBufferSize = 0;        // RecordSize and the owner's calculated fields
  std::int32_t KeyOffset = 0;               // E: the owner's key state in a key buffer
  std::int32_t KeyBufferSize = 0;           // E + 6
};

// One record (or key) buffer, a block of the engine's memory manager, freed when its owner goes. The
// cursor makes them (AllocateRecordBuffer); the pointers the cursor reads and fills
// (CurrentRecordBuffer, EditRecordBuffer) only borrow one, from the dataset that owns its row
// buffers or from the cursor itself (UseOwnRecordBuffer).
class TMdbRecordBuffer {
 public:
  TMdbRecordBuffer() = default;
  // A zero-filled block of Size bytes.
  explicit TMdbRecordBuffer(std::int32_t Size);
  // Takes over a block a TMdbRecordBuffer made and released.
  [[nodiscard]] static TMdbRecordBuffer Adopt(Byte* Released) noexcept {
    TMdbRecordBuffer B;
    B.FData = Released;
    return B;
  }
  ~TMdbRecordBuffer() { reset(); }
  TMdbRecordBuffer(TMdbRecordBuffer&& Other) noexcept : FData(Other.release()) {}
  TMdbRecordBuffer& operator=(TMdbRecordBuffer&& Other) noexcept {
    if (this != &Other) {
      reset();
      FData = Other.release();
    }
    return *this;
  }
  TMdbRecordBuffer(const TMdbRecordBuffer&) = delete;
  TMdbRecordBuffer& operator=(const TMdbRecordBuffer&) = delete;

  Byte* get() const noexcept { return FData; }
  explicit operator bool() const noexcept { return FData != nullptr; }
  // Frees the block now (nothing when there is none).
  void reset() noexcept;
  [[nodiscard]] Byte* release() noexcept {
    Byte* p = FData;
    FData = nullptr;
    return p;
  }

 private:
  Byte* FData = nullptr;
};

// A cursor's range on its current index (ApplyRange): the key buffers of its two ends, borrowed from the
// client (nil: that end is open), how many leading key fields each end compares, and whether the end's
// own key is left out.
struct TMdbKeyRange {
  Byte* StartBuffer = nullptr;
  Byte* EndBuffer = nullptr;
  std::int32_t StartKeyFieldCount = 0;
  std::int32_t EndKeyFieldCount = 0;
  bool StartExclusive = false;
  bool EndExclusive = false;
};

// Where a cursor stands: on record Id, or before the first record (First) or past the last (Last).
// A value in place: saving one allocates nothing, as the per-row paths need.
struct TMdbCursorPosition {
  TMdbRecordID Id;
  bool First = false;
  bool Last = false;
};

class TMdbCursor : public TObject {
  VELLUM_CLASS(TMdbCursor)
 public:
  TMdbCursor();
  ~TMdbCursor() override;
  TMdbCursor(const TMdbCursor&) = delete;
  TMdbCursor& operator=(const TMdbCursor&) = delete;

  // ---- virtual operations, in slot order ----------------------------------------------------------
  virtual void SetCaseInsensitive(bool Value) { FCaseInsensitive = Value; }
  virtual void CreateTable(TMdbFieldDefs* FieldDefs, TMdbIndexDefs* IndexDefs, TMdbConstraintDefs* ConstraintDefs);
  virtual void DeleteTable(bool Cascade);
  virtual void EmptyTable();
  // Takes now the memory the table needs to hold Rows rows whose BLOB values are about BlobBytes long,
  // and to be loaded again beside them: a hint, so that the first fill does not pay for it page by page.
  // Base: nothing (a store with no such memory).
  virtual void PrepareForRows(Int64 Rows, Int64 BlobBytes);
  virtual void RenameTable(const String& NewTableName);
  // Base: renames the column in FieldDefs; 30345 when absent, 30346 when the new name is taken.
  virtual void RenameField(const String& FieldName, const String& NewFieldName);
  virtual bool RepairTable(AnsiString& Log, TMdbBaseSession* NewSession, TMdbConstraintDefs* ConstraintDefs);
  virtual void AddForeignKey(TMdbConstraintDefForeignKey* ConstraintDef);
  virtual void DeleteConstraint(const String& Name, bool Cascade, bool FKPartialDelete);
  virtual void LoadTableFromStream(TStream* Stream);
  virtual void SaveTableToStream(TStream* Stream, TMdbCompressionAlgorithm CompressionAlgorithm, Byte CompressionMode,
                                 std::int32_t BlockSize, bool SkipCheckIsTableOpened, bool DoNotCloseTable);
  virtual String ExportTableToSQL(bool ExportStructure, bool AddDropTableCommand, bool ExportIndexes,
                                  bool AddDropIndexCommand, bool ExportData, bool ExportBLOBFields,
                                  bool UseBracketsForNames, bool ExportForeignKeys);
  virtual void InternalInitFieldDefs();
  virtual void OpenTableByFieldDefs(TMdbFieldDefs* FieldDefs, TMdbIndexDefs* IndexDefs,
                                    TMdbConstraintDefs* ConstraintDefs);
  virtual void UpdateTableDefinitions() {}
  virtual void CloseTable();
  // Base: every column NULL; then, for an insert into a table that is not temporary, the defaults
  // (those of BLOB columns are the local cursor's to place: they take blocks of the table's).
  virtual void InternalInitRecord(Byte* RecordBuffer, bool InsertMode);
  virtual TMdbIndexDefs* GetIndexDefs() { return &FIndexDefs; }
  virtual void AddIndex(TMdbIndexDef* IndexDef);
  virtual void DeleteIndex(const String& Name);
  virtual void DeleteAllIndexes();
  virtual String FindIndex(TMdbWideStringList* FieldNamesList, TMdbWideStringList* AscDescList,
                           TMdbWideStringList* CaseSensitivityList);
  virtual bool IsTemporaryTable();
  virtual bool IsMemoryTable();
  virtual bool IsRecordExists();
  virtual Int64 GetRecordCount();
  virtual TMdbGetRecordResult GetRecordBuffer(TMdbGetRecordMode GetRecordMode);
  // A navigation step answers grrError when evaluating the cursor's filter (or reading the record) raised;
  // the step keeps what it caught so that a caller walking the rows raises it instead of taking the error
  // for the end of the rows. Does nothing when the last step caught nothing.
  void RaiseNavigationError();
  // One step for a caller walking the rows: True on a record, False at an end; an error the step caught
  // is raised.
  bool StepRecord(TMdbGetRecordMode GetRecordMode);
  virtual void SetRecNo(Int64 Value);
  virtual Int64 GetRecNo();
  virtual void InternalRefresh();
  virtual void InternalInsert() {}
  // Edit, cancel, post and delete raise EMdbRecordRefused when the engine refuses the change; the
  // change then leaves the table as it was.
  virtual void InternalEdit();
  virtual void InternalCancel(bool ToInsert);
  // Gives back the BLOB blocks RecordBuffer holds as a row being inserted or edited (written through
  // it, or a default it took: TMdbTableData::ClearTemporaryBLOBValues), leaving the stored record's.
  // What every way a row goes without its post or cancel takes first: ClearFields laying it out again,
  // a writer's row begun again or refused. Base: nothing (no table blocks behind the cursor).
  virtual void ClearTemporaryBLOBValues(Byte* RecordBuffer) { (void)RecordBuffer; }
  virtual void InternalPost(bool ToInsert);
  virtual void InternalDelete();
  virtual void DeleteVisibleRecords();
  // RowValues, when given, refills the variants Values points to from each row before it changes (the
  // row as it was, in its record buffer): values computed per row take the same one step as constants.
  virtual void UpdateVisibleRecords(TMdbWideStringList* FieldNames, const std::vector<TMdbVariant*>& Values,
                                    bool SkipFKCheck, const TMdbRowValues& RowValues = {});
  virtual void DisableRecordBitmap();
  // Base: shows the named columns of the table, each under its alias where one is given (10321 when the
  // lists differ in length, 10322 when they are empty, 10323 for a name the table lacks; the columns
  // shown stay as they were).
  virtual void ApplyProjection(TMdbWideStringList* FieldNamesList, TMdbWideStringList* AliasList);
  virtual void ActivateFilters(const String& FilterText, bool CaseInsensitive, bool PartialKey);
  virtual void DeactivateFilters();
  virtual bool Locate(const String& KeyFields, const Variant& KeyValues, bool CaseInsensitive, bool PartialKey);
  virtual bool FindKey(TMdbSearchCondition SearchCondition);
  virtual void ResetRange();
  virtual void ApplyRange(Byte* StartBuffer, Byte* EndBuffer, std::int32_t StartKeyFieldCount,
                          std::int32_t EndKeyFieldCount, bool StartExclusive, bool EndExclusive);
  // The cursor owns the conditions it is handed (nil: none) and frees the ones they replace.
  virtual void SetSQLFilter(std::unique_ptr<TMdbBaseExpression> FilterExpr);
  virtual TMdbStream* InternalCreateBlobStream(bool ToInsert, std::int32_t FieldNo, TMdbBLOBOpenMode OpenMode);
  virtual void InternalCloseBLOB(std::int32_t FieldNo);
  // As the two above with TableFieldNo counting in FieldDefs: a column the cursor does not show (one a
  // derived table's or a view's filter reads) is reached too. Here: through the visible field showing it.
  virtual TMdbStream* InternalCreateBlobStreamAt(bool ToInsert, std::int32_t TableFieldNo, TMdbBLOBOpenMode OpenMode);
  virtual void InternalCloseBLOBAt(std::int32_t TableFieldNo);
  // What a BLOB stream on visible field FieldNo opened for bomWrite, written Count bytes at Data and
  // closed does to the current record buffer, done without a stream; false (nothing done) where only
  // the stream's path can (a compressing column, a stream open on the field): the caller takes it.
  virtual bool WriteBLOBValue(std::int32_t FieldNo, const void* Data, Int64 Count);
  virtual void ClearBLOBStreams(bool WriteOnly);
  virtual Int64 LastAutoincValue(std::int32_t FieldNo);
  virtual void SetLastAutoincValue(Int64 Value, std::int32_t FieldNo);
  // Where the counter of autoincrement column FieldNo (of FieldDefs) stands for every session: its
  // sequence's LastValue (TMdbSequenceDef).
  virtual Int64 AutoincCounter(std::int32_t FieldNo);
  virtual TMdbTableState GetTableState();
  virtual void LockTable(bool bWriteMode);
  virtual void UnlockTable(bool bWriteMode);
  // The table data this cursor shares with other sessions' cursors, whose thread hold a run over
  // several tables takes (TMdbTableThreadHolds); nil for a cursor of no such table.
  virtual TMdbAdvancedTableData* SharedTableData() const { return nullptr; }

  // ---- kept open between a client's uses -------------------------------------------------------------
  // A client that keeps the cursor open for its next use (a prepared statement between its runs) parks
  // it and leaves it alone until Unpark. Meanwhile any session that needs the table to itself (an
  // exclusive open, a structure or index change, a delete, empty, rename, load or save) closes a parked
  // cursor instead of meeting it in use. Park is False when the cursor cannot give way so (a view's
  // cursor, one on a temporary table): the client then closes it itself after its use. Unpark ends the
  // parking; False when the cursor was closed meanwhile: the client closes its side and opens again.
  // Closing or freeing the cursor ends its parking too.
  virtual bool Park() { return false; }
  bool Unpark();
  // Closes the cursors parked on Table; True when there were any.
  static bool YieldParked(const TMdbTableData* Table);

  // ---- what the client sets -----------------------------------------------------------------------
  // The open flags of Params (FTableName, FInMemory, FTemporary, FExclusive, FReadOnly,
  // FCaseInsensitive, FMemoryTableAllocBy) and, through SetIndexName, its index.
  void SetOpenParams(const TMdbCursorParams& Params);
  TMdbCursorParams OpenParams() const;

  // ---- fields and values ---------------------------------------------------------------------------
  void SetIndexName(const String& Value);
  // FieldNo counts in VisibleFieldDefs (10005 at or past their count): False for NULL.
  bool GetFieldData(std::int32_t FieldNo, void* Buffer, const Byte* RecordBuffer) const;
  // Buffer nil sets NULL (10006 for a bad FieldNo).
  void SetFieldData(std::int32_t FieldNo, const void* Buffer, Byte* RecordBuffer) const;
  // DirectAccess: FieldNo counts in FieldDefs (10317), else in VisibleFieldDefs (10737).
  void GetFieldValue(TMdbVariant* Value, std::int32_t FieldNo, bool DirectAccess, bool CopyFlag);
  // aFieldNo counts in VisibleFieldDefs, as the stream routines do.
  void GetBLOBValue(TMdbVariant* V, std::int32_t aFieldNo);
  // Codes 10318 / 10738 for a bad number, 11589 / 11591 for a present value into a BLOB column. The
  // value is written by StoreRecordValue (MdbFieldDefs.h): one a database table's column cannot hold
  // is refused and the record is left as it was, where a temporary table (a query's result) keeps
  // what fits of the text. RecordBuffer nil: CurrentRecordBuffer.
  void SetFieldValue(TMdbVariant* Value, std::int32_t FieldNo, bool DirectAccess, Byte* RecordBuffer = nullptr);
  // A search key's value for direct field FieldNo of KeyBuffer, stored as SetFieldValue stores it
  // except that text longer than the column is cut to it: a key bounds a range of the index, it is no
  // value the table keeps. The value is still cast to the column's type (an integer it cannot hold
  // fails the cast). A cut key stands for another text than the value: ask IsLongerThanKeyField first.
  void SetKeyFieldValue(TMdbVariant* Value, std::int32_t FieldNo, Byte* KeyBuffer);
  // Whether Value is text of direct field FieldNo's width (8-bit or wide) with more characters than
  // the column holds, which a key would keep only cut: no value of the column equals it, and in the
  // index's order the cut text stands in the wrong place for it (below it, and under a collation not
  // even next to it), so a search by it belongs to a comparison of the whole text. False for every
  // other value and column, and for a bad FieldNo.
  bool IsLongerThanKeyField(const TMdbVariant& Value, std::int32_t FieldNo) const;

  // ---- buffers and positions -----------------------------------------------------------------------
  // A zero-filled record buffer of RecordBufferSize bytes; the first call also makes TempRecordBuffer.
  [[nodiscard]] TMdbRecordBuffer AllocateRecordBuffer();
  void FreeRecordBuffer(TMdbRecordBuffer& Buffer) noexcept { Buffer.reset(); }
  // Points CurrentRecordBuffer (EditRecordBuffer) at a record buffer the cursor owns, for a client
  // with no dataset to lend its row buffers. Call it once the table is open (the buffer takes the
  // table's layout); a later call clears the buffer (a new one when the layout grew), and the cursor
  // frees it when it goes.
  Byte* UseOwnRecordBuffer();
  Byte* UseOwnEditRecordBuffer();
  [[nodiscard]] TMdbRecordBuffer AllocateKeyRecordBuffer();
  void InternalInitKeyBuffer(Byte* RecordBuffer);
  // An 8-byte block {Byte First, Byte Last, Int32 PageNo, UInt16 PageItemNo}, for callers that keep a
  // position as a pointer; the engine's own code keeps a TMdbCursorPosition (or a TMdbSavedPosition).
  void* SavePosition() const;
  void RestorePosition(const void* Pos);
  void FreePosition(void*& Pos) const;
  void GetCalcFieldsAndBookMarkData(bool bInsert);
  bool IsIndexApplied() const { return FIndexID != -1; }
  // The SQL conditions the cursor's rows meet (SetSQLFilter), or nil.
  TMdbBaseExpression* SQLFilter() const { return FSQLFilterExpression.get(); }
  // Takes the SQL conditions out of the cursor: its rows are read without them until they are set
  // again (or given back by TMdbSQLFilterAside).
  [[nodiscard]] std::unique_ptr<TMdbBaseExpression> TakeSQLFilter();
  // Gives back conditions taken out (TakeSQLFilter) as they were, bound to this cursor already;
  // conditions in their place meanwhile are freed.
  void GiveBackSQLFilter(std::unique_ptr<TMdbBaseExpression> FilterExpr);
  // Views: this cursor reads through one more view, whose conditions are its SQL filter now.
  void AddViewFilterFromSQLFilter();
  const std::vector<std::unique_ptr<TMdbBaseExpression>>& ViewFilters() const { return FViewFilters; }
  bool IsFilterApplied() const {
    return FFilterExpression || FilterRecord || FSQLFilterExpression || !FViewFilters.empty();
  }
  const TMdbKeyRange& Range() const { return FRange; }
  bool IsRangeApplied() const { return FRange.StartBuffer || FRange.EndBuffer; }
  bool IsViewRestricted() const { return IsFilterApplied() || IsRangeApplied(); }
  void UpdateIndexDefinitions();
  // Sets the record layout from FieldDefs (with a bookmark and CalcFieldsSize extra bytes).
  void SetRecordLayout(std::int32_t CalcFieldsSize = 0);
  const TMdbRecordLayout& Layout() const { return FLayout; }
  // The owner's calculated fields of Size bytes go after the bookmark of each record buffer.
  void ReserveCalculatedFields(std::int32_t Size) { FLayout.RecordBufferSize += Size; }
  // How many leading fields of the current index a key search compares.
  std::int32_t KeyFieldCount() const { return FKeyFieldCount; }
  void SetKeyFieldCount(std::int32_t Count) { FKeyFieldCount = Count; }

  bool IsOpen() const { return FIsOpen; }
  // The cursor's copy of its table's index definitions as it holds it (GetIndexDefs refreshes it).
  const TMdbIndexDefs& IndexDefs() const { return FIndexDefs; }
  // How many BLOB streams opened through the cursor are still open.
  std::size_t OpenBLOBStreamCount() const { return FBLOBStreams.size(); }

  // The record the cursor reads into and posts from, and the record as it stood before an edit: buffers
  // the cursor borrows from the dataset that owns its row buffers, or its own (UseOwnRecordBuffer).
  Byte* CurrentRecordBuffer() const { return FCurrentRecordBuffer; }
  void SetCurrentRecordBuffer(Byte* Buffer) { FCurrentRecordBuffer = Buffer; }
  Byte* EditRecordBuffer() const { return FEditRecordBuffer; }
  void SetEditRecordBuffer(Byte* Buffer) { FEditRecordBuffer = Buffer; }

  // ---- position -----------------------------------------------------------------------------------
  // The record the cursor stands on, unless it stands before the first record (FirstPosition) or past
  // the last (LastPosition): the next step then starts from that end.
  const TMdbRecordID& CurrentRecordID() const { return FCurrentRecordID; }
  bool FirstPosition() const { return FFirstPosition; }
  bool LastPosition() const { return FLastPosition; }
  void InternalFirst() { SetPosition(FCurrentRecordID, true, false); }
  void InternalLast() { SetPosition(FCurrentRecordID, false, true); }
  // Stands on record Id, as it is stored now.
  void GoToRecord(const TMdbRecordID& Id) {
    SetPosition(Id, false, false);
    ForgetIndexPlace();
  }
  // Stands on the record RecordBuffer holds (its bookmark names it) as the client shows it, a row it
  // read through this cursor: a step in index order from it finds its place by that row's values,
  // also when another session removed the record or changed its key since.
  void GoToShownRecord(const Byte* RecordBuffer);
  // The record a bookmark (a record buffer's, at BookmarkOffset) names: the cursor stands on it.
  void GoToBookmark(const Byte* Bookmark) { GoToRecord(RecordIDOfBookmark(Bookmark)); }
  static TMdbRecordID RecordIDOfBookmark(const Byte* Bookmark) {
    TMdbRecordID Id;
    std::memcpy(&Id.PageNo, Bookmark, sizeof Id.PageNo);
    std::memcpy(&Id.PageItemNo, Bookmark + sizeof Id.PageNo, sizeof Id.PageItemNo);
    return Id;
  }
  // Names Id the current record and leaves the marks of the ends as they are: a step from an end
  // still starts there.
  void SetCurrentRecordID(const TMdbRecordID& Id) { FCurrentRecordID = Id; }
  void SetPosition(const TMdbRecordID& Id, bool First, bool Last) {
    FCurrentRecordID = Id;
    FFirstPosition = First;
    FLastPosition = Last;
  }
  TMdbCursorPosition Position() const { return {FCurrentRecordID, FFirstPosition, FLastPosition}; }
  void SetPosition(const TMdbCursorPosition& P) { SetPosition(P.Id, P.First, P.Last); }
  // Where the cursor's last step in its index's order left it (TMdbIndexPlace, MdbBTreeIndex.h), made
  // with the first such step: the entry's key and record id, by which the next step finds its place
  // again once other sessions changed the table. A move by record id (GoToRecord) forgets it, and so
  // does a change of the cursor's own record through it: the next step then goes by the record as
  // it is stored.
  TMdbIndexPlace* IndexPlace();
  void ForgetIndexPlace() noexcept;
  // Whether a step from record Id knows where it stands without reading it: the cursor walks no
  // index, its place is on that record (TMdbIndexPlace::Knows), or its range or filter lists it.
  bool KnowsIndexPlaceOf(const TMdbRecordID& Id) const;

  // ---- session, index and search state --------------------------------------------------------------
  // The session the cursor works for, set as the session makes it.
  TMdbBaseSession* Session() const { return FSession; }
  void SetSession(TMdbBaseSession* Session) { FSession = Session; }
  // The table's comment: what creating the table stores, what opening it reads back.
  const String& Comment() const { return FComment; }
  void SetComment(const String& Value) { FComment = Value; }
  // The object id of the index the cursor reads in (SetIndexName), -1 for physical order.
  std::int32_t IndexID() const { return FIndexID; }
  // The key FindKey looks for: a key buffer the owner lends (nil: none).
  Byte* KeyBuffer() const { return FKeyBuffer; }
  void SetKeyBuffer(Byte* Key) { FKeyBuffer = Key; }
  // The owner's filter as the concrete cursor compiled it (ActivateFilters), or nil.
  TMdbBaseExpression* FilterExpression() const { return FFilterExpression.get(); }
  // The records a restricted cursor shows, once the table data has listed them (nil before).
  TMdbRecordBitmap* RecordBitmap() const { return FRecordBitmap.get(); }
  // ---- the rows a statement began with --------------------------------------------------------------
  // A statement that calls stored functions works through the rows its tables held when it began: a
  // function may add rows to a table the statement reads, or remove some. TakeStartRows notes every
  // row the cursor walks now, in its order and without its SQL filter (no condition runs while they
  // are taken). From then on the cursor's searches, and so its record bitmap, pass over every other
  // row (IsRowInLimit), and NextStartRow walks the noted rows themselves, from RewindStartRows on. A
  // noted row a function removed since is passed over too: by NextStartRow, by IsStartRowGone for a
  // caller that walks them by id, and in the record bitmap by HideRemovedStartRows, before a change
  // walks it. ForgetStartRows lifts it all.
  void TakeStartRows();
  void ForgetStartRows();
  bool HasStartRows() const { return FRowLimited; }
  void RewindStartRows() { FStartRowNext = 0; }
  // Stands on the next start row still in the table; false past the last.
  bool NextStartRow();
  bool IsRowInLimit(const TMdbRecordID& Id) const;
  // Whether record Id is no longer in the table (the cursor is left standing on it).
  bool IsStartRowGone(const TMdbRecordID& Id);
  void HideRemovedStartRows();

  // ---- owner and views -----------------------------------------------------------------------------
  // The dataset component that owns the cursor (nil: none), and its record-filter callback (nil: none).
  void SetOwner(TMdbCursorOwner* Owner) { Dataset = Owner; }
  TMdbCursorOwner* Owner() const { return Dataset; }
  void SetFilterRecord(TMdbFilterRecordEvent Event) { FilterRecord = std::move(Event); }
  const TMdbFilterRecordEvent& FilterRecordEvent() const { return FilterRecord; }
  // A cursor the session opened on a view's query: the view's name, its column names (none when the
  // view names none), its SELECT text and whether posts must stay inside it.
  void SetView(const String& Name, std::vector<String> Columns, const String& Select, bool WithCheckOption);
  bool IsView() const { return FIsView; }
  bool IsViewWithCheckOption() const { return FIsViewWithCheckOption; }
  const String& ViewName() const { return FViewName; }
  // The column names joined by commas, and one by one (a name may hold a comma).
  const String& ViewColumns() const { return FViewColumns; }
  const std::vector<String>& ViewColumnNames() const { return FViewColumnNames; }
  const String& ViewSelect() const { return FViewSelect; }
  // A row the last navigation step could not read is skipped instead of raised (RaiseNavigationError).
  void ForgetNavigationError() noexcept { FNavigationError = nullptr; }

  // ---- modes a client sets around an operation -------------------------------------------------------
  // A cursor creating or loading its table: a temporary table does not free itself while its only
  // cursor is the one creating it.
  void SetCreatingTable(bool On) { FCreateTableStarted = On; }
  bool CreatingTable() const { return FCreateTableStarted; }
  // A rename that swaps a rebuilt table in under the name views read (the restructure): the views are
  // meant to read the new table, so they do not refuse it.
  void SetKeepViews(bool On) { FKeepViews = On; }
  bool KeepsViews() const { return FKeepViews; }
  // CreateTable makes a new table only: where a table of that name stands, or another session makes
  // one meanwhile, it is refused (12623) and changes nothing, instead of replacing that table.
  void SetCreateNewOnly(bool On) { FCreateNewOnly = On; }
  bool CreatesNewOnly() const { return FCreateNewOnly; }
  // Posted records keep the autoincrement values they carry (a copy of rows) instead of taking new ones;
  // each counter follows the values kept (TMdbSequenceDef::Follow).
  void SetKeepAutoIncValues(bool On) { FDirectSetAutoInc = On; }
  bool KeepsAutoIncValues() const { return FDirectSetAutoInc; }
  // A designer's cursor: opening an in-memory table whose stored definitions differ rebuilds it.
  void SetDesignMode(bool On) { FIsDesignMode = On; }
  bool DesignMode() const { return FIsDesignMode; }
  // An index scan hands its rows over in the order the bitmap holds them, not sorted by the index.
  void SetRandomOrder(bool On) { FRandomOrder = On; }
  bool RandomOrder() const { return FRandomOrder; }
  // The owner closes and opens again on this cursor to take a projection (ApplyProjection): the
  // visible fields survive the close. Projected: the cursor shows a projection of its table's fields.
  void SetReopeningForProjection(bool On) { FSettingProjection = On; }
  bool ReopeningForProjection() const { return FSettingProjection; }
  void MarkProjected() { FIsProjectionSet = true; }
  bool IsProjected() const { return FIsProjectionSet; }
  // A user holds this cursor's table lock across a whole run (TMdbTableLockScope): each row then takes
  // only the thread hold, not the table lock again. A write hold covers a run of inserts as well.
  bool TableLockHeld() const { return FHeldLock != THeldLock::None; }
  bool TableWriteLockHeld() const { return FHeldLock == THeldLock::Write; }

  // ---- definitions ---------------------------------------------------------------------------------
  // The table's columns as the cursor lays them out in its record buffers.
  const TMdbFieldDefs& FieldDefs() const { return FFieldDefs; }
  // Moves on, to a value no cursor of the process had before, whenever the columns are taken anew or
  // dropped: what was planned on FieldDefs holds while the stamp stays.
  std::uint64_t FieldDefsStamp() const { return FFieldDefsStamp; }
  // The columns the cursor shows: its table's, or a projection of them (ApplyProjection) whose
  // FFieldNoReference names the table column each one reads.
  const TMdbFieldDefs& VisibleFieldDefs() const { return FVisibleFieldDefs; }
  // The cursor's copy of its table's constraints, those other tables' foreign keys leave on it too.
  const TMdbConstraintDefs& ConstraintDefs() const { return FConstraintDefs; }
  // Takes the columns of the table the cursor opens and lays its record buffers out for them (an
  // integer overflow when they do not fit); the cursor shows every column unless it reopens for a
  // projection.
  void TakeTableFieldDefs(const TMdbFieldDefs& Defs);
  // Takes the constraints of the table the cursor opens (nil: none).
  void TakeTableConstraintDefs(const TMdbConstraintDefs* Defs);
  // Shows visible column FieldNo under Name (a view's column list names its query's columns); a number
  // past the visible columns names nothing.
  void SetVisibleFieldName(std::int32_t FieldNo, const String& Name);

  // ---- open parameters: a client sets them before the cursor opens (SetOpenParams) -----------------
  std::int32_t FMemoryTableAllocBy = 1000;
  String FTableName;
  String FIndexName;
  bool FReadOnly = false;
  bool FExclusive = false;
  bool FInMemory = false;
  bool FTemporary = false;
  bool FCaseInsensitive = false;

 protected:
  // The table data works on the cursor's scratch record and opens its own cursors on other tables.
  friend class TMdbTableData;
  [[noreturn]] void NotOverridden(const char16_t* Method) const;
  // State no client sets or reads: the scratch record the table data keeps the current record in
  // while it reads another, the mode the engine sets on the cursors it opens on other tables, and
  // fields the cursor carries for its subclasses.
  TMdbRecordBuffer FTempRecordBuffer;
  bool FSkipTableExistsCheck = false;
  // On the cursor a foreign-key action's update changes its child rows through: the columns it sets.
  // The rows' other keys are left as they were, and are not looked up again.
  const TMdbWideStringList* FForeignKeyActionColumns = nullptr;
  bool FPhysicalOrder = false;
  TObject* FCurrentRecordPositionInIndex = nullptr;
  bool FIsClientCursor = false;
  TMdbCompression FBLOBCompression;
  TMdbRecordBuffer FOwnRecordBuffer;
  std::int32_t FOwnRecordBufferSize = 0;
  TMdbRecordBuffer FOwnEditRecordBuffer;
  // Set by the table data when a constraint refused the record being posted (kMdbConstraintRefused),
  // cleared as each post starts.
  std::int32_t FRefusal = 0;
  bool FIsOpen = false;
  TMdbIndexDefs FIndexDefs;
  TMdbConstraintDefs FConstraintDefs;
  TMdbFieldDefs FFieldDefs;
  std::uint64_t FFieldDefsStamp = 0;
  // FFieldDefs emptied, its stamp moved on.
  void DropFieldDefs();
  TMdbFieldDefs FVisibleFieldDefs;
  // The BLOB streams opened through this cursor and not yet closed.
  std::vector<std::unique_ptr<TMdbStream>> FBLOBStreams;
  bool FIsView = false;
  bool FIsViewWithCheckOption = false;
  String FViewName;
  String FViewColumns;
  std::vector<String> FViewColumnNames;
  String FViewSelect;
  std::exception_ptr FNavigationError;  // what the last navigation step caught, until raised
  TMdbFilterRecordEvent FilterRecord;
  TMdbCursorOwner* Dataset = nullptr;
  TMdbRecordLayout FLayout;
  std::unique_ptr<TMdbBaseExpression> FSQLFilterExpression;
  // TakeStartRows: the rows in the order they were taken, and sorted by page, then item, where that
  // order is another one (IsRowInLimit searches the sorted ids); the next one NextStartRow takes.
  bool FRowLimited = false;
  std::vector<TMdbRecordID> FStartRows;
  std::vector<TMdbRecordID> FStartRowsSorted;
  std::size_t FStartRowNext = 0;
  // The conditions of the views this cursor reads through (a view over a view adds its own), each
  // applied whatever filter the cursor's users set or take away: no row outside the view is seen.
  std::vector<std::unique_ptr<TMdbBaseExpression>> FViewFilters;
  std::int32_t FKeyFieldCount = 0;
  Byte* FCurrentRecordBuffer = nullptr;
  Byte* FEditRecordBuffer = nullptr;
  TMdbBaseSession* FSession = nullptr;
  String FComment;
  std::int32_t FIndexID = -1;
  Byte* FKeyBuffer = nullptr;
  std::unique_ptr<TMdbBaseExpression> FFilterExpression;
  std::unique_ptr<TMdbRecordBitmap> FRecordBitmap;  // made by the table data
  TMdbRecordID FCurrentRecordID;
  std::unique_ptr<TMdbIndexPlace> FIndexPlace;
  bool FFirstPosition = false;
  bool FLastPosition = false;
  TMdbKeyRange FRange;  // set and cleared by the concrete cursor's ApplyRange and ResetRange
  bool FCreateTableStarted = false;
  bool FKeepViews = false;
  bool FCreateNewOnly = false;
  bool FDirectSetAutoInc = false;
  bool FIsDesignMode = false;
  bool FRandomOrder = false;
  bool FSettingProjection = false;
  bool FIsProjectionSet = false;
  // Registers the cursor as parked on Table, for YieldParked.
  void ParkOn(const TMdbTableData* Table);
  // Ends a parking the owner ends by closing the cursor; a cursor that gave way stays marked so, for
  // the owner's Unpark.
  void LeaveParking() noexcept;

 private:
  // SetFieldValue, with the refusal of values the column cannot hold when Refuse.
  void StoreFieldValue(TMdbVariant* Value, std::int32_t FieldNo, bool DirectAccess, Byte* RecordBuffer, bool Refuse);
  friend class TMdbTableLockScope;
  enum class THeldLock : Byte { None, Read, Write };
  THeldLock FHeldLock = THeldLock::None;
  // Listed: in the parked list but in its owner's use between two parkings, so that a kept statement
  // parks and unparks its cursor on the same table with one compare-and-swap each, without the lock.
  enum class TParking : Byte { None, Listed, Parked, Yielded };
  // Into and out of the list, and to Yielded, under the parking lock (MdbCursor.cpp): another
  // session's thread may close a parked cursor. Between Listed and Parked the owner's thread moves it
  // alone, by compare-and-swap against a yield. FParkedOn is written under the lock only.
  std::atomic<TParking> FParking = TParking::None;
  const TMdbTableData* FParkedOn = nullptr;
  const TMdbFieldDef& VisibleToTableField(std::int32_t FieldNo, int Code, std::int32_t& TableFieldNo) const;
  // The visible field that shows table field TableFieldNo (10317: none does).
  std::int32_t VisibleFieldShowing(std::int32_t TableFieldNo) const;
  // The whole value of BLOB column F, TableFieldNo in FieldDefs, of the current record.
  void ReadBLOBValue(TMdbVariant* V, const TMdbFieldDef& F, std::int32_t TableFieldNo);
};

// The whole value stream S holds, of a BLOB column of base type Type, into V: NULL when it is empty,
// else its bytes followed by the terminator a value read from a table carries.
void ReadWholeBLOBValue(TMdbStream& S, TMdbBaseFieldType Type, TMdbVariant& V);

// A user's hold of a cursor's table lock across a run of rows: a scan (read) or a run of inserts
// (write), so that each row takes only the thread hold. The scope takes the lock through the cursor
// (what LockTable raises goes on) and marks the cursor; releasing it puts the mark back as it was
// before it gives the lock back, so that no row counts on a lock already gone. An empty scope
// (default, or moved from) holds nothing. The cursor must outlive the scope, or the scope be
// released first.
class TMdbTableLockScope {
 public:
  TMdbTableLockScope() = default;
  TMdbTableLockScope(TMdbCursor& Cursor, bool Write) { Take(Cursor, Write); }
  ~TMdbTableLockScope() { Release(); }
  TMdbTableLockScope(TMdbTableLockScope&& Other) noexcept;
  TMdbTableLockScope& operator=(TMdbTableLockScope&& Other) noexcept;
  TMdbTableLockScope(const TMdbTableLockScope&) = delete;
  TMdbTableLockScope& operator=(const TMdbTableLockScope&) = delete;

  explicit operator bool() const noexcept { return FCursor != nullptr; }
  // An empty scope takes Cursor's lock, as the constructor does; it stays empty when that raises.
  void Take(TMdbCursor& Cursor, bool Write);
  // Gives the lock back now (nothing when empty); a failure to unlock is not reported.
  void Release() noexcept {
    if (FCursor != nullptr) ReleaseHeld();
  }

 private:
  void ReleaseHeld() noexcept;

  TMdbCursor* FCursor = nullptr;
  bool FWrite = false;
  TMdbCursor::THeldLock FBefore = TMdbCursor::THeldLock::None;
};

// Lends Buffer to a cursor as its current record buffer (or, Edit, its edit buffer: the record a key
// change starts from) while it lives, and gives the cursor back the one it had as it ends, also when
// what ran meanwhile raised.
class TMdbRecordBufferLoan {
 public:
  enum class TRole { Current, Edit };
  TMdbRecordBufferLoan(TMdbCursor& Cursor, Byte* Buffer, TRole Role = TRole::Current)
      : FCursor(Cursor), FRole(Role), FOwn(Role == TRole::Edit ? Cursor.EditRecordBuffer() : Cursor.CurrentRecordBuffer()) {
    Set(Buffer);
  }
  ~TMdbRecordBufferLoan() { Set(FOwn); }
  TMdbRecordBufferLoan(const TMdbRecordBufferLoan&) = delete;
  TMdbRecordBufferLoan& operator=(const TMdbRecordBufferLoan&) = delete;

 private:
  void Set(Byte* Buffer) {
    if (FRole == TRole::Edit) FCursor.SetEditRecordBuffer(Buffer);
    else FCursor.SetCurrentRecordBuffer(Buffer);
  }
  TMdbCursor& FCursor;
  TRole FRole;
  Byte* FOwn;
};

// The cursor shows its old record as the current one, and its current one as the old, for as long as
// the scope lives.
class TMdbSwappedRecordBuffers {
 public:
  explicit TMdbSwappedRecordBuffers(TMdbCursor& Cursor) : FCursor(Cursor) { Swap(); }
  ~TMdbSwappedRecordBuffers() { Swap(); }
  TMdbSwappedRecordBuffers(const TMdbSwappedRecordBuffers&) = delete;
  TMdbSwappedRecordBuffers& operator=(const TMdbSwappedRecordBuffers&) = delete;

 private:
  void Swap() {
    Byte* Current = FCursor.CurrentRecordBuffer();
    FCursor.SetCurrentRecordBuffer(FCursor.EditRecordBuffer());
    FCursor.SetEditRecordBuffer(Current);
  }
  TMdbCursor& FCursor;
};

// Saves a cursor's position as it begins and puts the cursor back there as it ends, also when what ran
// meanwhile raised. The cursor must outlive the scope.
class TMdbSavedPosition {
 public:
  explicit TMdbSavedPosition(TMdbCursor& Cursor) : FCursor(Cursor), FPosition(Cursor.Position()) {}
  ~TMdbSavedPosition() { FCursor.SetPosition(FPosition); }
  TMdbSavedPosition(const TMdbSavedPosition&) = delete;
  TMdbSavedPosition& operator=(const TMdbSavedPosition&) = delete;

  const TMdbCursorPosition& Position() const { return FPosition; }

 private:
  TMdbCursor& FCursor;
  TMdbCursorPosition FPosition;
};

// Sets a cursor's SQL conditions aside while it lives (the cursor's rows are read without them) and
// gives them back as it ends, also when what ran meanwhile raised.
class TMdbSQLFilterAside {
 public:
  explicit TMdbSQLFilterAside(TMdbCursor& Cursor) : FCursor(Cursor), FFilter(Cursor.TakeSQLFilter()) {}
  ~TMdbSQLFilterAside() { FCursor.GiveBackSQLFilter(std::move(FFilter)); }
  TMdbSQLFilterAside(const TMdbSQLFilterAside&) = delete;
  TMdbSQLFilterAside& operator=(const TMdbSQLFilterAside&) = delete;

 private:
  TMdbCursor& FCursor;
  std::unique_ptr<TMdbBaseExpression> FFilter;
};
