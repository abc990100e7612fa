// The dataset component: a platform TDataSet over one engine cursor, the base of the table component
// (and of the query component the query module adds). It holds its database component open through
// database flags, reads the field and index definitions from the cursor, lays its record buffers out
// as the cursor does, and turns the framework's navigation, editing, filters and BLOB streams into
// cursor calls. It is the cursor's owner (TMdbCursorOwner): the cursor calls back for calculated fields,
// filters and index definitions. It answers a data provider's slots as an SQL engine.
//
// Record buffer (the cursor fixes the layout; D = end of the last field's value):
//   offset  size                 content
//   0       D                    null bitmap (bit set = NULL), then each field at its memory offset
//   D       6                    bookmark: TMdbRecordID {Int32 PageNo, UInt16 PageItemNo}
//   D+6     1                    bookmark flag: 0 current, 1 BOF, 2 EOF, 3 inserted
//   D+7     CalcFieldsSize()     calculated fields, the framework's layout
// RecordSize = D + 7 (kMdbBookmarkSize past D); a key buffer is D + 6 bytes.
//
// Contract:
// - Database flags (0..15): the first flag set opens the database through the session list and the
//   named session (11245 when it cannot), the last one cleared gives it back; one open dataset costs one
//   database reference whatever number of flags it holds. Flags in use: 0 cursor open, 1 query
//   prepared, 2 query ExecSQL, 3 whole-table operation, 5 index definitions, 10 provider.
// - Every "no cursor" or nil-buffer guard raises EMdbException "Nil pointer occured" with its own code.
// - Field values cross in the framework's native forms (platform/db/FieldTypes.h): ftDate and ftTime
//   are the engine's own forms, ftDateTime (double milliseconds) is split into the engine's
//   {Int32 day, Int32 ms}, ftTimeStamp (TSQLTimeStamp) is converted to and from it; NULL dates stay
//   NULL.
// - The per-row path (Append/Insert, field writes, Post) allocates nothing and reads each field's
//   engine description from a table made once when the cursor opens.
#pragma once

#include <functional>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "engines/mdb/components/MdbDefinitions.h"
#include "engines/mdb/runtime/MdbStreams.h"
#include "engines/mdb/storage/MdbCursor.h"
#include "engines/mdb/storage/MdbFieldDefs.h"
#include "engines/mdb/storage/MdbLocalBLOBStream.h"
#include "engines/mdb/storage/MdbRecordNulls.h"
#include "engines/mdb/storage/MdbRowWriter.h"
#include "platform/db/DataSet.h"

// An edit, post or delete the engine refused: the platform's dataset error (the dataset's error
// events see it as any other), with the native code of the engine's cause kept beside the dataset's
// text, so that a client (the SQL processor among them) can raise it with that code.
class EMdbDataSetError : public EDatabaseError {
 public:
  EMdbDataSetError(const String& Message, int NativeErrorCode) : EDatabaseError(Message), NativeError(NativeErrorCode) {}
  int NativeError;
};

// Raises a refused record operation as the dataset does: Message, with the native code of the
// engine's Cause when it has one (EMdbDataSetError), else the platform's dataset error.
[[noreturn]] void RaiseRecordOperationError(const String& Message, const Exception& Cause);
// The one step that posts a record a cursor holds, for every path that posts one (the dataset's Post,
// INSERT's own row path, the bulk copy between datasets): the cursor's InternalPost, and a failure
// raised as RaiseRecordOperationError raises it: a refusal by the table (EMdbRecordRefused) with its
// own text, anything else after "Error inserting record: " or "Error updating record: ". Whatever the
// failed post leaves pending is the caller's to cancel.
// A record added whole (CursorAddRecord, AddRecord) reports otherwise: an insert the table turned
// down names the table alone, and what is no refusal goes on as it is.
enum class TPostReport : Byte { Post, AddRecord };
void PostCursorRecord(TMdbCursor& Cursor, bool Inserting, TPostReport Report = TPostReport::Post);

class TMdbDatabase;
class TMdbSession;
class TMdbBaseSession;

inline constexpr int kMdbKeyBufferCount = 6;
// The database flag a data provider's transaction and statements hold.
inline constexpr int kMdbProviderFlag = 10;

class TMdbDataSet : public TDataSet, public TMdbCursorOwner {
  VELLUM_CLASS(TMdbDataSet)
 public:
  explicit TMdbDataSet(TComponent* AOwner);
  ~TMdbDataSet() override;

  using TDataSet::GetFieldData;
  using TDataSet::WriteFieldData;

  // ---- properties ----------------------------------------------------------------------------------
  AnsiString CurrentVersion() const;
  const AnsiString& DatabaseName() const { return FDatabaseName; }
  void SetDatabaseName(const AnsiString& Value);
  const AnsiString& SessionName() const { return FSessionName; }
  void SetSessionName(const AnsiString& Value);
  bool InMemory() const { return FInMemory; }
  void SetInMemory(bool Value);
  bool Temporary() const { return FTemporary; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value) { FReadOnly = Value; }
  bool StoreDefs() const { return FStoreDefs; }
  void SetStoreDefs(bool Value) { FStoreDefs = Value; }
  bool CaseInsensitive() const { return FCaseInsensitive; }
  void SetCaseInsensitive(bool Value);
  bool IsTable() const { return FIsTable; }
  TMdbCursor* Handle() const { return FHandle; }
  TMdbDatabase* Database() const { return FDatabase; }
  TMdbSession* DBSession() const;
  TMdbDataSet* LogComponent() const { return FLogComponent; }
  void SetLogComponent(TMdbDataSet* Value) { FLogComponent = Value; }
  bool ValuesChangedByEventHandler() const { return FValuesChangedByEventHandler; }
  TMdbAdvFieldDefs& AdvFieldDefs() { return FAdvFieldDefs; }
  TMdbIndexDefs& AdvIndexDefs() { return FAdvIndexDefs; }
  TMdbForeignKeyDefs& ForeignKeyDefs() { return FForeignKeyDefs; }
  // The working copies a restructure builds the new table from; opening the table fills them with its
  // current structure.
  TMdbAdvFieldDefs& RestructureFieldDefs() { return FRestructureFieldDefs; }
  TIndexDefs& RestructureIndexDefs() { return *FRestructureIndexDefs; }
  TMdbForeignKeyDefs& RestructureForeignKeyDefs() { return FRestructureForeignKeyDefs; }
  TMdbFieldDefs& EngineFieldDefs() { return FMdbFieldDefs; }
  TMdbConstraintDefs& EngineConstraintDefs() { return FMdbConstraintDefs; }
  std::int32_t KeySize() const { return FKeySize; }
  std::int32_t IndexFieldCount() const { return FIndexFieldCount; }
  TMdbBaseSession* GetBaseSession() const;

  // ---- database flags ------------------------------------------------------------------------------
  virtual void SetDatabaseFlag(int Flag, bool Value);
  bool DatabaseFlag(int Flag) const { return (FDBFlags & (1u << Flag)) != 0; }
  TMdbDatabase* OpenDatabase();
  void CloseDatabase(TMdbDatabase* Database);
  // What the database component calls when it closes its datasets.
  virtual void CloseForDatabase() { Close(); }
  // The database went while this dataset still held it: every flag is dropped without giving it back.
  void DetachDatabase(TMdbDatabase* Database);

  // ---- definitions ---------------------------------------------------------------------------------
  void GetTableDefinitions(TMdbCursor* Cursor);
  void UpdateIndexDefinitions(TMdbCursor* Cursor) override;
  static void IndexDefsAssign(const TIndexDefs& Source, TIndexDefs& Dest);
  void ClearDefinitions();
  void ResetHandle();
  // Shows only FieldNamesList's fields, in that order, each under the alias at its position (an empty
  // alias keeps the name). The same cursor stays: the dataset closes and opens again on it, so its
  // position, range and filter are the cursor's as before. 10320 without a cursor; the cursor's own
  // errors (lists of different lengths, an empty list, an unknown name) leave the dataset as it was.
  void ApplyProjection(TMdbWideStringList* FieldNamesList, TMdbWideStringList* AliasList);
  bool IsProjectionSet() const { return FIsProjectionSet; }

  // ---- values, events and whole-record operations ---------------------------------------------------
  // FieldNo counts from 0 in the visible fields. The dataset's own GetFieldValue by field stays callable.
  using TDataSet::GetFieldValue;
  void GetFieldValue(TMdbVariant* Value, std::int32_t FieldNo);
  void SetFieldValue(TMdbVariant* Value, std::int32_t FieldNo);
  // Writes Value into Field, a field of this dataset in an edit state, as every write path of the
  // engine writes a value into a column: converted by the column's one conversion (CastForColumn),
  // refused as the column refuses it, then handed to the field's own setter of the column's type,
  // which keeps it as it is. A BLOB column takes TBlobColumnBytes; a field of no column of the
  // cursor takes the value's Variant. Value may be cast in place.
  void StoreFieldValue(TField* Field, TMdbVariant& Value);
  TMdbRecordID GetCurrentRecordID() const;
  // Both change every visible row in one storage step and return how many rows that was.
  int DeleteVisibleRecords();
  // RowValues computes the values from each row before it changes (TMdbCursor::UpdateVisibleRecords).
  int UpdateVisibleRecords(TMdbWideStringList* FieldNames, const std::vector<TMdbVariant*>& Values,
                           const TMdbRowValues& RowValues = {});
  void LockTable(bool WriteMode);
  void UnlockTable(bool WriteMode);
  // The value of the data field Field in the record buffer Rec (one of this dataset's layout) in the
  // framework's native form, as GetFieldData answers it for the active record; False for NULL.
  // (Inline: every field read of the dataset ends here.)
  bool ReadRecordFieldData(TField* Field, const Byte* Rec, TValueBuffer Buffer) {
    const TFieldInfo* I = FieldInfo(Field);
    if (I == nullptr) return false;
    // Whether the value is NULL (no buffer) is its null bit: a column resolved at open stays the
    // cursor's while it is open, and every form answers NULL by that bit.
    if (Buffer.empty() && I->TableFieldNo >= 0) return !IsRecordFieldNull(Rec, I->TableFieldNo);
    const std::int32_t No = Field->FieldNo() - 1;
    if (I->Form == TFieldForm::Plain && Buffer.size() >= static_cast<std::size_t>(I->MemoryDataSize))
      return ReadField(*I, No, Buffer.data(), Rec);
    return ReadFieldForm(*I, No, Rec, Buffer);
  }
  // Stores a native-form value of the data field Field (empty: NULL) into Rec as WriteFieldData does
  // for the active record, without the field's OnValidate and change notification: the caller has
  // made sure nobody listens. False when Field is no column of the cursor.
  bool StoreRecordFieldData(TField* Field, Byte* Rec, TConstValueBuffer Buffer);
  // The engine's form of a moment (a TDateTime handed as a value of type From) for the date field
  // Field, a value of Kind (bftDate, bftTime, bftDateTime): where it goes into a row of a database
  // table's column, CalendarMoment's, which refuses (30051, naming From and the column's kind) a moment
  // the column cannot hold; into a key or a query's own result any moment of a number, a day past
  // every Int32 day number held as the last one on its side. Every TDateTime a date field hands the
  // engine, by whichever setter, passes here first.
  TMdbDateTime FieldMoment(const TField* Field, TDateTime Moment, TMdbBaseFieldType Kind,
                           TMdbBaseFieldType From);
  // The moment Value as the date-time column of Field keeps it (FieldMoment), as a TDateTime again:
  // rounded to the millisecond, refused where its day is. For a field whose own form cannot carry
  // every day (a time stamp's), before it is handed on.
  TDateTime KeptMoment(const TField* Field, TDateTime Value, TMdbBaseFieldType From = bftDateTime);
  // Lays a new row out in Rec (one of this dataset's layout) as Insert does: the defaults, no
  // calculated values, the bookmark of a row not stored yet.
  void InitNewRow(Byte* Rec) { PrepareNewRecord(Rec); }

  // ---- direct access -------------------------------------------------------------------------------
  // Statements and copies may read or write rows through the cursor directly, past this dataset's
  // states, fields and events, only where nobody could tell the difference. These are the one place
  // that says where: an event or a field property that must see a row on its way is listed here, and
  // every direct path (INSERT's row path, the bulk UPDATE and DELETE, the bulk copy) heeds it.
  enum class TDirectAccess : Byte { Read, Insert, Update, Delete };
  // No data source shows the dataset and no handler of the dataset or of its database's record events
  // would hear that access (reads: scrolling and calculated fields). Insert also asks for a table's
  // own records behind the dataset (no view, temporary table, filter or range), in browse state and
  // modifiable.
  bool AllowsDirect(TDirectAccess Access) const;
  // Field's value may be stored into the record without the field: a data field of the cursor, not
  // read-only, with no OnValidate or OnChange.
  static bool FieldAllowsDirect(const TField* Field);
  // The fields whose NOT NULL a direct insert checks itself (as CheckRequiredFields would); false when
  // one of them is no column of the cursor.
  bool RequiredFieldsForDirect(std::vector<TField*>& Fields) const;
  // Field's column in the cursor's own field definitions, -1 for none.
  std::int32_t TableColumnOf(const TField* Field) const;
  // How Field stores values that its column holds just as the column casts them (TMdbRowWriter::
  // SetAsField); None where the field converts what it is given in another way (a float or date-time
  // form of its own, wide text, BLOBs, a range a Double or 64-bit field checks).
  TMdbRowWriter::TFieldRule DirectFieldRule(const TField* Field) const;

  // ---- TMdbCursorOwner -----------------------------------------------------------------------------
  void ClearAndGetCalcFields(Byte* Buffer) override;
  void ActivateFilters() override;
  bool FilterRecord(const Byte* Buffer) override { return InternalFilterRecord(Buffer); }
  TMdbCursor* EngineCursor() const override { return FHandle; }

  // ---- filters, search, BLOBs ----------------------------------------------------------------------
  void DeactivateFilters();
  void SetFilterText(const String& Value) override;
  void SetFilterOptions(TFilterOptions Value) override;
  void SetFiltered(bool Value) override;
  void SetOnFilterRecord(const TFilterRecordEvent& Value) override;
  void SetSQLFilter(std::unique_ptr<TMdbBaseExpression> FilterExpr);
  bool FindRecord(bool Restart, bool GoForward) override;
  bool Locate(const String& KeyFields, const Variant& KeyValues, TLocateOptions Options) override;
  Variant Lookup(const String& KeyFields, const Variant& KeyValues, const String& ResultFields) override;
  std::unique_ptr<TStream> CreateBlobStream(TField* Field, TBlobStreamMode Mode) override;
  // A plain column's value is copied once into its place; any other goes through the write stream of
  // CreateBlobStream, on the stack.
  void WriteBlobData(TField* Field, const void* Data, std::size_t Count) override;
  void CloseBlob(TField* Field) override;
  // Sets the cursor on the active record buffer and, where there is one, its record; the cursor.
  TMdbCursor* CursorOnActiveRecord();
  // What a written BLOB value tells: the field is modified and changed.
  void NoteBlobWritten(TField* Field);

  // ---- framework slots that are public in the framework --------------------------------------------
  bool GetFieldData(TField* Field, TValueBuffer Buffer) override;
  void WriteFieldData(TField* Field, TConstValueBuffer Buffer) override;
  bool GetCurrentRecord(TRecordBuffer Buffer) override;
  bool BookmarkValid(const TBookmark& Bookmark) override;
  int CompareBookmarks(const TBookmark& Bookmark1, const TBookmark& Bookmark2) override;
  bool IsFieldInIndex(TField* Field) const override;
  void SetActive(bool Value) override;

  // ---- provider support ----------------------------------------------------------------------------
  // A provider's statements run through a query of their own on this dataset's database; flag 10 holds
  // the database for the provider's transaction and for each statement.
  int PSRunStatement(const String& ASQL, const TParams* AParams, std::unique_ptr<TDataSet>* ResultSet) override;
  String PSGetIdentifierQuote() const override { return u" @ "; }
  bool PSIsSQLEngine() const override { return true; }
  bool PSSupportsSQL() const override { return true; }
  void PSBeginTransaction() override { SetDatabaseFlag(kMdbProviderFlag, true); }
  void PSFinishTransaction(bool Commit) override;
  // OnUpdateRecord decides; without it the provider applies the change itself.
  bool PSApplyRecordUpdate(TUpdateKind UpdateKind, TDataSet* Delta) override;
  TUpdateRecordEvent OnUpdateRecord;

  // The record the framework's fields read and write now (dsSetKey: the key buffer being edited;
  // dsFilter: the record OnFilterRecord or Locate looks at); nil without a cursor.
  Byte* GetActiveRecordBuffer() const { return FHandle != nullptr ? StateBuffer() : nullptr; }

 protected:
  // ---- own virtual operations ----------------------------------------------------------------------
  // The engine cursor an open takes; DefinitionsOnly when it is taken for the definitions alone
  // (StartCursor's InfoQuery), which reads no row.
  virtual std::unique_ptr<TMdbCursor> OpenEngineCursor(bool /*DefinitionsOnly*/) { return nullptr; }
  virtual void FreeEngineCursor();
  virtual void ApplyMasterLink() {}

  // ---- framework slots -----------------------------------------------------------------------------
  void StartCursor(bool InfoQuery) override;
  void StopCursor() override;
  void CursorOpen() override;
  void CursorClose() override;
  bool CursorIsOpen() const override { return FHandle != nullptr; }
  void CursorReadFieldDefs() override;
  // Fields whose converting setters go through the engine's conversion (MdbFields.h).
  TFieldClass ChooseFieldClass(TFieldType Type) const override;
  // A date, time or date-time field's TDateTime becomes its native form, and the native form a
  // TDateTime again, by the engine's one conversion pair (DateTimeToMdbDateTime, MdbDateTimeToDateTime),
  // as SQL converts the same TDateTime: a moment that rounds to the end of its day is the next day's
  // start before 1899-12-30 as after it.
  void ConvertFieldData(TField* Field, TConstValueBuffer Source, TValueBuffer Dest, bool ToNative) override;
  TFetchResult FetchRecord(TRecordBuffer Buffer, TFetchMode Mode, bool DoCheck) override;
  void CursorFirst() override;
  void CursorLast() override;
  void CursorPost() override;
  void CursorAddRecord(TRecordBuffer Buffer, bool Append) override;
  void CursorDelete() override;
  void CursorInsert() override;
  void CursorEdit() override;
  void CursorCancel() override;
  void CursorRefresh() override;
  void CursorGotoBookmark(TConstValueBuffer Bookmark) override;
  void CursorSetToRecord(TRecordBuffer Buffer) override;
  // All fields NULL, then the defaults. The active row re-initialised while inserting or editing
  // (ClearFields) gives back its own BLOB blocks first; while a key is set, the key's fields are cleared.
  void CursorInitRecord(TRecordBuffer Buffer) override;
  // FillNewRecord, then the OnNewRecord handler. When either raises, the new row is cancelled before
  // the error goes on: the framework drops it unposted.
  void DoOnNewRecord() final;
  // What a descendant writes into every new row before its OnNewRecord handler runs. Base: nothing.
  virtual void FillNewRecord() {}
  TRecordBuffer AllocateRecordBuffer() override;
  void ReleaseRecordBuffer(TRecordBuffer& Buffer) override;
  bool KeepRecordBuffers() override;
  bool ReviveRecordBuffers(std::span<TRecordBuffer> Buffers) override;
  void ReadBookmarkData(TRecordBuffer Buffer, TValueBuffer Data) override;
  void WriteBookmarkData(TRecordBuffer Buffer, TConstValueBuffer Data) override;
  TBookmarkFlag ReadBookmarkFlag(TRecordBuffer Buffer) override;
  void WriteBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) override;
  void PrepareNewRecord(TRecordBuffer Buffer) override;
  int GetRecordSize() const override;
  int GetRecordCount() const override;
  int GetRecNo() const override;
  void SetRecNoValue(int Value) override;
  bool GetCanModify() const override { return !FReadOnly; }
  void ResetCalculatedFields(TRecordBuffer Buffer) override;
  // dsSetKey reads and writes the key buffer; dsFilter the row a search probes, when there is one.
  // Final and inline: every field read and write asks for it.
  TRecordBuffer StateBuffer() const final {
    if (State() == dsSetKey) return FKeyBuffer;
    if (State() == dsFilter && FFilterBuffer != nullptr) return FFilterBuffer;
    return TDataSet::StateBuffer();
  }

  // ---- helpers for the table component -------------------------------------------------------------
  bool InternalFilterRecord(const Byte* Buffer);
  // Whether the dataset would show the record its cursor stands on, as the record stands now: it is
  // there, and the range and filters take it. Read by the one read every way to a record ends in
  // (TMdbCursor::GetRecordBuffer(grmCurrent)); what that read raises (a refused lock) is raised.
  bool CursorShowsItsRecord();
  void SwitchIndex(const String& IndexName);
  bool ResetRangeKeys();
  void BuildIndexFieldMap();
  // The cursor's index of that name, its definitions brought up to date first; 10325 when it has none.
  const TMdbIndexDef* CursorIndexDef(const String& Name);
  void InitKeyBuffer(Byte* Buffer);
  bool LocateRecord(const String& KeyFields, const Variant& KeyValues, TLocateOptions Options);
  // Body's result, Body run in a temporary state the caller set (Saved: the state before it); after
  // it, also on failure, the filter buffer is dropped and Saved is back.
  template <class F>
  auto InTemporaryState(TDataSetState Saved, F&& Body);
  bool FormIsCreating() const;
  static String FieldDefsSignature(const TFieldDefs& FieldDefs);
  // Whether the definitions read from the last cursor describe Cursor's fields as they stand.
  bool DefinitionsDescribe(TMdbCursor* Cursor) const;

  // ---- state ---------------------------------------------------------------------------------------
  TMdbCursor* FHandle = nullptr;             // FOwnedHandle, or the lent FExternalHandle
  std::unique_ptr<TMdbCursor> FOwnedHandle;
  TMdbCursor* FExternalHandle = nullptr;  // lent; never freed here
  AnsiString FSessionName;
  Byte* FFilterBuffer = nullptr;
  std::int32_t FIndexFieldCount = 0;
  std::vector<std::uint16_t> FIndexFieldMap;
  std::int32_t FKeySize = 0;
  std::uint16_t FDBFlags = 0;
  TMdbDatabase* FDatabase = nullptr;
  AnsiString FDatabaseName = "MEMORY";
  bool FInMemory = true;
  bool FTemporary = false;
  bool FReadOnly = false;
  bool FStoreDefs = false;
  TMdbRecordBuffer FEditRecordBuffer;
  TMdbConstraintDefs FMdbConstraintDefs;
  bool FInsertOrEditComplete = false;
  bool FIsTable = false;
  bool FIsProjectionSet = false;
  TMdbDataSet* FLogComponent = nullptr;
  std::vector<std::unique_ptr<TMdbVariant>> FOldFieldValues, FNewFieldValues;
  bool FValuesChangedByEventHandler = false;
  bool FRepair = false;
  bool FCaseInsensitive = false;
  TMdbFieldDefs FMdbFieldDefs;
  TMdbIndexDefs FAdvIndexDefs;
  TMdbAdvFieldDefs FAdvFieldDefs;
  TMdbForeignKeyDefs FForeignKeyDefs;
  std::unique_ptr<TIndexDefs> FRestructureIndexDefs;
  TMdbAdvFieldDefs FRestructureFieldDefs;
  TMdbForeignKeyDefs FRestructureForeignKeyDefs;
  std::array<TMdbRecordBuffer, kMdbKeyBufferCount> FKeyBuffers;
  std::int32_t FKeyBuffersSize = 0;  // the bytes of each of FKeyBuffers, while they are allocated
  Byte* FKeyBuffer = nullptr;
  // Every key buffer still holds the empty key the open wrote. Cleared as one is handed out to be
  // written (FKeyBuffer set) or freed; a range copies key buffers into each other, so it keeps them empty.
  bool FKeyBuffersBlank = false;
  bool FDeleteRecordFlag = false;
  // FieldDefs as they were when AdvFieldDefs last agreed with them (empty: never).
  String FFieldDefsSignature;
  // Set by a dataset whose cursors come one after another from one source of the same shape (a kept
  // statement run again): closing keeps the definitions read, and an open whose cursor shows the same
  // fields takes them as they are instead of reading and converting every definition again.
  bool FReuseDefinitions = false;
  // Set with FReuseDefinitions when the source vouches that the cursor is the very one the kept
  // definitions were read from, its columns unchanged since: they are taken without comparing each.
  bool FCursorShapeKept = false;

 private:
  // Closing with FReuseDefinitions set parks the automatic fields instead of freeing them: out of the
  // field list (a closed dataset shows none), still this dataset's. An open that takes the kept
  // definitions puts them back in their order instead of making the same fields again (every open of
  // a kept statement would otherwise make and free one field per column); any other open frees them.
  void ParkFields();
  bool UnparkFields();
  // The parked fields are this dataset's: freed with it, or when an open does not take them back.
  struct TParkedFields {
    std::vector<TField*> List;
    void Free() noexcept {
      for (TField* F : List) delete F;
      List.clear();
    }
    ~TParkedFields() { Free(); }
  };
  TParkedFields FParkedFields;
  bool FDefinitionsKept = false;  // this open's CursorReadFieldDefs took the kept definitions
  void ChangeFilterSetting(bool Changed, const std::function<void()>& Set);
  // The visible rows' count, then Change over them (Delete- and UpdateVisibleRecords).
  int ChangeVisibleRecords(const std::function<void()>& Change);
  // How one data field of the cursor reaches the framework, worked out once at open.
  // VarBytes: the framework's form is a 16-bit length and the bytes, the column's its Size bytes
  // alone, the rest cleared (a value's length is where its trailing zero bytes start).
  // Counter: a narrow counter's column (AUTOINC SHORTINT, SMALLINT, BYTE, WORD) shown by the framework's
  // 32-bit autoincrement field, whose form is the value widened as the column holds it, signed or not.
  enum class TFieldForm : Byte { Plain, Single, Extended, DateTime, TimeStamp, Blob, VarBytes, Counter };
  struct TFieldInfo {
    TFieldForm Form = TFieldForm::Plain;
    std::int32_t MemoryDataSize = 0;
    // The cursor's table column that shows the field; -1 when the cursor's lists do not hold it, so
    // that reads and writes go through the cursor and raise its error there.
    std::int32_t TableFieldNo = -1;
    // A database table's date, time or date-time column: its type, whose calendar every value written
    // passes (CheckCalendarData); bftUnknown for any other column and for a query's own result.
    TMdbBaseFieldType Calendar = bftUnknown;
    // A Counter's storage type.
    TMdbBaseFieldType Counter = bftUnknown;
  };
  // Whether a value written through I now goes into a row (not into a key to search by, which keeps
  // any value and finds no row) of a column that refuses a day or time no calendar holds.
  bool ChecksCalendar(const TFieldInfo& I) const { return I.Calendar != bftUnknown && State() != dsSetKey; }
  void BuildFieldInfos();
  void AttachSharedDatabase();
  const TFieldInfo* FieldInfo(const TField* Field) const {
    const int No = Field->FieldNo();
    if (No <= 0 || static_cast<std::size_t>(No) > FFieldInfos.size()) return nullptr;
    return &FFieldInfos[static_cast<std::size_t>(No - 1)];
  }
  // Field No (the cursor's visible number) of Rec through its resolved table column.
  bool ReadField(const TFieldInfo& I, std::int32_t No, void* Buffer, const Byte* Rec) const {
    if (I.TableFieldNo < 0) return FHandle->GetFieldData(No, Buffer, Rec);
    return ReadRecordField(I.TableFieldNo, FHandle->FieldDefs(), Buffer, Rec);
  }
  // ReadRecordFieldData past the null test and the plain value that fits: a BLOB, a plain value
  // wider than Buffer, the forms the framework holds in another type.
  bool ReadFieldForm(const TFieldInfo& I, std::int32_t No, const Byte* Rec, TValueBuffer Buffer);
  void WriteField(const TFieldInfo& I, std::int32_t No, const void* Buffer, Byte* Rec) const;
  void CaptureValues(std::vector<std::unique_ptr<TMdbVariant>>& Values);
  void ClearValues(std::vector<std::unique_ptr<TMdbVariant>>& Values);
  std::vector<TMdbVariant*> ValuePointers(const std::vector<std::unique_ptr<TMdbVariant>>& Values) const;
  String EventTableName() const;
  void FreeKeyBuffers();
  void FreeEditBuffer();

  std::vector<TFieldInfo> FFieldInfos;
  std::vector<Byte> FFieldScratch;  // a value wider than the caller's buffer is read here first
  // The bytes of each row buffer a kept statement's close left to its next open (KeepRecordBuffers).
  std::int32_t FKeptRecordBufferSize = 0;
};

// A stream over the engine BLOB stream of one field of the dataset's current record. Written bytes
// become part of the record on Post; destroying the stream ends it on the field.
class TMdbBlobStream : public TMdbStream, public TMdbBLOBStreamWrapper {
  VELLUM_CLASS(TMdbBlobStream)
 public:
  TMdbBlobStream(TField* Field, TBlobStreamMode Mode);
  // On a field of DataSet (nil: a dataset of another kind, refused).
  TMdbBlobStream(TMdbDataSet* DataSet, TField* Field, TBlobStreamMode Mode);
  ~TMdbBlobStream() override;

  Int64 Read(void* Buffer, Int64 Count) override;
  Int64 Write(const void* Buffer, Int64 Count) override;
  Int64 Seek(Int64 Offset, TSeekOrigin Origin) override;
  Int64 Size() override;
  void SetSize(Int64 NewSize) override;
  void Truncate() { SetSize(Position()); }
  // The cursor let the engine stream go (the record was posted or cancelled, or the dataset closed):
  // from now on every access raises 10108.
  void EngineStreamReleased() noexcept override;

 private:
  TMdbStream& Engine() const;
  // What closing the engine stream tells the field: it was written.
  void NoteWritten(bool WasModified) noexcept;

  TMdbStream* FBlobStream = nullptr;
  TField* FField = nullptr;
  TMdbDataSet* FDataSet = nullptr;
  bool FWideMemo = false;
};
