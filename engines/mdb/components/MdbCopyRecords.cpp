#include "engines/mdb/components/MdbCopyRecords.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "engines/mdb/components/MdbComponentsConst.h"
#include "engines/mdb/components/MdbDataSet.h"
#include "engines/mdb/components/MdbDatabase.h"
#include "engines/mdb/components/MdbFields.h"
#include "engines/mdb/runtime/MdbContainers.h"
#include "engines/mdb/storage/MdbFieldDefs.h"
#include "engines/mdb/storage/MdbLocalCursor.h"
#include "engines/mdb/storage/MdbManagers.h"
#include "engines/mdb/storage/MdbTableData.h"
#include "engines/mdb/storage/MdbRecordManager.h"
#include "platform/db/DataSet.h"
#include "platform/db/Fields.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Variant.h"
#include "platform/sys/CodePage.h"

namespace {

constexpr std::u16string_view kOperationAborted = u"Operation aborted";
constexpr std::u16string_view kCannotRetrieveFirst = u"Cannot retrieve first record";
constexpr std::u16string_view kFieldCopyFailed =
    u"Error copying table. Record #%d, field '%s' was copied with Null value due to error: %s\r\n";
constexpr std::u16string_view kRecordNotImported = u"Error copying table. Record #%d was not imported due to error: %s\r\n";
constexpr std::u16string_view kCannotRetrieveNext =
    u"Cannot retieve record #%d, operation aborted. %d records were successfully copied\r\n";
constexpr std::u16string_view kLineBreak = u"\r\n";

// One mapped column: where a source column's value goes.
// How a destination field takes its value, decided once per copy instead of once per row and field.
// Raw: both fields hold the same fixed-size native form, so the bytes go across without a variant.
// Text and Bytes: the destination holds at most Size characters or bytes and would cut a longer value,
// so the value is measured before it is stored.
enum class TFieldCopyKind : Byte { Raw, LargeInt, Value, Text, Bytes, TowardZero };

struct TMdbFieldCopyRecord {
  TField* src = nullptr;
  TField* Dest = nullptr;
  TFieldCopyKind Kind = TFieldCopyKind::Value;
  // The destination's field definition position (by-name maps) or field position.
  std::int32_t Index = 0;
};

bool IsAutoincType(TMdbAdvancedFieldType Type) { return Type >= aftAutoInc && Type <= aftAutoIncCardinal; }

class TRecordCopier;

// The bulk path: rows go from the source's cursor straight into the destination's cursor, through one
// record buffer on each side, under one table lock on each side taken for the whole copy. It stands in
// for the dataset path only where nothing could tell the two apart: both sides are Mdb datasets on two
// different tables, no event, data source or master link listens on either, no database record event
// is assigned, and every mapped column crosses as it is (TFieldCopyKind::Raw between data fields).
// Each row still gets the destination's defaults, the framework's NOT NULL check (CheckRequiredFields,
// its text), the engine's constraints and keys, and the dataset path's texts for every failure; a row
// that fails is cancelled as the dataset path cancels it. Inside a transaction the inserts are the
// transaction's, as the dataset path's are.
class TBulkAppend {
 public:
  // Nil when the copy must go through the datasets, or when a lock cannot be had (the dataset path
  // then meets the refusal row by row, as it always did).
  static std::unique_ptr<TBulkAppend> Make(TDataSet* Source, TDataSet* Dest, const std::vector<TMdbFieldCopyRecord>& Map);
  ~TBulkAppend() { Release(); }
  TBulkAppend(const TBulkAppend&) = delete;
  TBulkAppend& operator=(const TBulkAppend&) = delete;

  // Reads the source's first row; raises what the read raised.
  void Start();
  bool HasRow() const { return FHasRow; }
  // Reads the next row; raises what the read raised.
  void Next() {
    FSourceCursor->SetCurrentRecordBuffer(FSourceRow.get());
    FHasRow = FProduce != nullptr ? FProduce->Next(FSourceRow.get()) : FSourceCursor->StepRecord(grmNext);
  }
  // The rows come from Produce instead of the source's table. A column Produce takes from a cursor's
  // record as it is, and which crosses into the destination slot to slot, is read from that record:
  // the row Produce builds would hold the same bytes, copied once more.
  void TakeRowsFrom(const TMdbRowProducer* Produce);
  bool Produced() const { return FProduce != nullptr; }
  // Inserts the current source row; a failure goes to Copier's log.
  void CopyRow(TRecordCopier& Copier);
  // Gives locks and buffers back; the destination dataset then shows its cursor's row again, as after
  // the dataset path's last Post.
  void Finish();

 private:
  TBulkAppend(TMdbDataSet* Source, TMdbDataSet* Dest) : FSource(Source), FDest(Dest), FSourceCursor(Source->Handle()),
                                                        FDestCursor(Dest->Handle()) {}
  bool Lock();
  void Release() noexcept;
  // The text CheckRequiredFields raises for the new row, empty when every required field has a value.
  String MissingRequired(const Byte* Row);
  // Stores the new row; empty when stored, else the dataset path's text for the failure.
  String Post();

  TMdbDataSet* FSource;
  TMdbDataSet* FDest;
  TMdbCursor* FSourceCursor;
  TMdbCursor* FDestCursor;
  TMdbRecordBuffer FSourceRow;
  TMdbRecordBuffer FDestRow;
  std::optional<TMdbRecordBufferLoan> FSourceLoan;
  std::optional<TMdbRecordBufferLoan> FDestLoan;
  TMdbTableLockScope FSourceLock;
  TMdbTableLockScope FDestLock;
  const TMdbRowProducer* FProduce = nullptr;
  bool FHasRow = false;
  bool FRowPending = false;
  bool FInserted = false;
  std::vector<TField*> FRequired;
  std::vector<Byte> FScratch;
  // For each entry of the map, the two columns' numbers in their tables' field definitions where the
  // value crosses as the record holds it; -1 where it goes through the datasets' field data.
  struct TSlotCopy {
    std::int32_t From = -1, To = -1;
    const TMdbFieldDef* FromDef = nullptr;
    const TMdbFieldDef* ToDef = nullptr;
    // Where From is a column of another cursor's current record rather than of the source row.
    const TMdbCursor* Origin = nullptr;
    // ChecksCopiedCalendar of the destination column (a database table's: the bulk path takes no
    // temporary one).
    bool Calendar = false;
  };
  std::vector<TSlotCopy> FSlots;
};

// Runs the copy's state: the log, the progress reporter and the autoincrement carrying of one call.
class TRecordCopier {
 public:
  TRecordCopier(TDataSet* Source, TDataSet* Dest, bool ProgressFromSource, TMdbTableOperation Operation, String& Log,
                TMdbCopyRefusal* StopAt)
      : FSource(Source),
        FDest(Dest),
        FReporter(dynamic_cast<TMdbTable*>(ProgressFromSource ? Source : Dest)),
        FOperation(Operation),
        FLog(Log),
        FStopAt(StopAt) {}

  void Run(bool MapByName, TMdbWideStringList* FieldNames);
  // Run over the rows Produce makes; false (nothing done) when the bulk path cannot take them.
  bool RunProduced(TMdbWideStringList* FieldNames, const TMdbRowProducer& Produce);

  // What the bulk path shares with the dataset path: the texts of the log and the trackers.
  void LogFieldFailure(const TMdbFieldCopyRecord& Entry, const Exception& E);
  void LogRowFailure(const String& Message);
  // True once a copy that stops at its first refusal met it: the row at hand is to be cancelled and
  // the copy ended.
  bool Stopped() const { return FStopAt != nullptr && FStopAt->Record != 0; }
  const std::vector<TMdbFieldCopyRecord>& Map() const { return FMap; }

 private:
  // True when the handler asked to abort.
  bool Report(double Percent);
  void BuildMap(bool MapByName, TMdbWideStringList* FieldNames);
  // Rows is the dataset path (nil) or the bulk path.
  void CopyRows(class TBulkAppend* Rows);
  void CopyRowThroughDataSet();
  void CopyField(const TMdbFieldCopyRecord& Entry);
  void StartCarrying();
  // Switches carrying off and sets the counters a rebuild keeps or starts anew; Unwinding swallows
  // failures (an exception is already on its way out).
  void FinishCarrying(bool Unwinding);
  // Where a rebuild's source counter of the destination's autoincrement column Index stands, when that
  // column is the same counter in the source table (tbopRestructure only).
  std::optional<Int64> SourceCounter(std::int32_t Index, const TMdbAdvFieldDef& Def) const;

  TDataSet* FSource;
  TDataSet* FDest;
  TMdbTable* FReporter;
  TMdbTableOperation FOperation;
  String& FLog;
  TMdbCopyRefusal* FStopAt;
  TMdbDataSet* FCarryDest = nullptr;
  std::vector<TMdbFieldCopyRecord> FMap;
  // Holds one raw value on its way across; as large as the largest raw field.
  std::vector<Byte> FScratch;
  // Holds one engine value on its way across.
  TMdbVariant FValue;
  Int64 FCounter = 1;
};

// The range an integer, Cardinal or 64-bit field takes; false for any other field.
bool IntegerFieldRange(const TField& Field, Int64& Low, Int64& High) {
  if (const auto* I = dynamic_cast<const TIntegerField*>(&Field)) {
    I->ValueRange(Low, High);
    return true;
  }
  if (dynamic_cast<const TLongWordField*>(&Field) != nullptr) {
    Low = 0;
    High = UINT32_MAX;
    return true;
  }
  if (const auto* L = dynamic_cast<const TLargeintField*>(&Field)) {
    Low = INT64_MIN;
    High = INT64_MAX;
    if (L->MinValue() != 0 || L->MaxValue() != 0) {
      Low = L->MinValue();
      High = L->MaxValue();
    }
    return true;
  }
  return false;
}

// Whether two fields show columns of one storage type. The platform's autoincrement field shows a
// counter of any width up to 32 bits, signed or not, in the same four bytes: those bytes are one
// value in both only between two counters of one kind.
bool SameCounterKind(const TField* Src, const TField* Dest) {
  const auto* From = dynamic_cast<const TMdbDataSet*>(Src->DataSet());
  const auto* To = dynamic_cast<const TMdbDataSet*>(Dest->DataSet());
  const std::int32_t FromNo = From != nullptr && From->Handle() != nullptr ? From->TableColumnOf(Src) : -1;
  const std::int32_t ToNo = To != nullptr && To->Handle() != nullptr ? To->TableColumnOf(Dest) : -1;
  return FromNo >= 0 && ToNo >= 0 &&
         From->Handle()->FieldDefs().GetDef(FromNo)->FBaseFieldType == To->Handle()->FieldDefs().GetDef(ToNo)->FBaseFieldType;
}

TFieldCopyKind CopyKindOf(const TField* Src, TField* Dest) {
  Int64 Low = 0, High = 0;
  const bool SameForm = Src->DataType() == Dest->DataType() && Src->DataSize() == Dest->DataSize() && Dest->DataSize() > 0 &&
                        (Dest->DataType() != ftAutoInc || SameCounterKind(Src, Dest));
  switch (Dest->DataType()) {
    case ftSmallint: case ftInteger: case ftWord: case ftBoolean: case ftFloat: case ftLargeint: case ftDate:
    case ftTime: case ftDateTime: case ftString: case ftWideString: case ftFixedChar: case ftFixedWideChar:
    case ftAutoInc:
      if (SameForm) return TFieldCopyKind::Raw;
      break;
    default:
      break;
  }
  // An engine dataset's field converts its Variant as every write path of the engine does.
  if (IsMdbConvertingField(Dest)) return TFieldCopyKind::Value;
  if (IntegerFieldRange(*Dest, Low, High) &&
      (dynamic_cast<const TFloatField*>(Src) != nullptr || dynamic_cast<const TBCDField*>(Src) != nullptr))
    return TFieldCopyKind::TowardZero;
  if (dynamic_cast<TLargeintField*>(Dest) != nullptr) return TFieldCopyKind::LargeInt;
  if (dynamic_cast<TBytesField*>(Dest) != nullptr) return TFieldCopyKind::Bytes;
  if (dynamic_cast<TStringField*>(Dest) != nullptr) return TFieldCopyKind::Text;
  return TFieldCopyKind::Value;
}

// Stores Value in a sized field (text or bytes) as the field's own SetAsString would, unless the field
// would cut it: a wide text field holds Size UTF-16 units, a narrow one Size bytes of the system code
// page, a bytes field Size bytes given one per character.
void StoreWhole(TField& Dest, const String& Value, TFieldCopyKind Kind) {
  const bool Wide = dynamic_cast<const TWideStringField*>(&Dest) != nullptr;
  const std::size_t Length = Kind == TFieldCopyKind::Text && !Wide ? sys::AnsiLength(Value) : Value.size();
  CheckTextFits(Dest.DisplayName(), Length, Dest.Size(), Wide);
  Dest.SetAsString(Value);
}

// Stores the number Value in integer field Dest toward zero, as a record's own writer takes a number
// into an integer column (IntegerForColumn), or refuses it outside the field's range.
void StoreTowardZero(TField& Dest, double Value) {
  Int64 Low = 0, High = 0;
  if (IntegerFieldRange(Dest, Low, High)) Dest.SetAsLargeInt(IntegerForColumn(Dest.DisplayName(), Value, Low, High));
}

bool TRecordCopier::Report(double Percent) {
  if (FReporter == nullptr || !FReporter->OnProgress) return false;
  bool Abort = false;
  FReporter->OnProgress(FReporter, Percent, FOperation, Abort);
  return Abort;
}

void TRecordCopier::StartCarrying() {
  if (FOperation != tbopImport && FOperation != tbopRestructure && FOperation != tbopRepair) return;
  auto* Dest = dynamic_cast<TMdbDataSet*>(FDest);
  if (Dest == nullptr || Dest->Handle() == nullptr) return;
  FCarryDest = Dest;
  // Each counter follows the values the rows carry as it follows an INSERT's own (TMdbSequenceDef).
  Dest->Handle()->SetKeepAutoIncValues(true);
}

void TRecordCopier::FinishCarrying(bool Unwinding) {
  if (FCarryDest == nullptr) return;
  TMdbCursor* Cursor = FCarryDest->Handle();
  if (Cursor == nullptr) return;
  Cursor->SetKeepAutoIncValues(false);
  TMdbAdvFieldDefs& Defs = FCarryDest->AdvFieldDefs();
  try {
    for (std::int32_t i = 0; i < Defs.Count(); ++i) {
      const TMdbAdvFieldDef* Def = Defs.GetDef(i);
      if (!IsAutoincType(Def->DataType)) continue;
      // A rebuild keeps the counter where the table had it, whatever its rows hold; a counter made anew
      // keeps what its rows' values made of it.
      if (const std::optional<Int64> Kept = SourceCounter(i, *Def)) Cursor->SetLastAutoincValue(*Kept, i);
    }
  } catch (...) {
    if (!Unwinding) throw;
  }
}

std::optional<Int64> TRecordCopier::SourceCounter(std::int32_t Index, const TMdbAdvFieldDef& Def) const {
  if (FOperation != tbopRestructure) return std::nullopt;
  auto* Source = dynamic_cast<TMdbDataSet*>(FSource);
  TMdbCursor* Cursor = Source != nullptr ? Source->Handle() : nullptr;
  if (Cursor == nullptr) return std::nullopt;
  for (const TMdbFieldCopyRecord& Entry : FMap) {
    if (Entry.Index != Index) continue;
    const std::int32_t Column = Source->TableColumnOf(Entry.src);
    if (Column < 0) return std::nullopt;
    const TMdbFieldDef* From = Cursor->FieldDefs().GetDef(Column);
    // The same counter, of any width: one that counts the other way (or a column that was none)
    // starts from the values it holds.
    if (!From->IsAutoInc() || (From->FAutoincIncrement > 0) != (Def.AutoincIncrement > 0)) return std::nullopt;
    return Cursor->AutoincCounter(Column);
  }
  return std::nullopt;
}

void TRecordCopier::BuildMap(bool MapByName, TMdbWideStringList* FieldNames) {
  TFields& SourceFields = FSource->Fields();
  TFields& DestFields = FDest->Fields();
  TFieldDefs& DestDefs = FDest->FieldDefs();
  const std::int32_t NameCount = FieldNames != nullptr ? FieldNames->Count() : 0;
  FMap.reserve(static_cast<std::size_t>(DestFields.Count()));
  for (int i = 0; i < SourceFields.Count(); ++i) {
    TField* Src = SourceFields[i];
    if (MapByName) {
      const int D = DestDefs.IndexOf(Src->FieldName());
      if (D < 0 || D >= DestDefs.Count() || DestDefs.Items(D) == nullptr) continue;
      TField* Target = FDest->FindField(Src->FieldName());
      if (Target == nullptr) continue;
      FMap.push_back({Src, Target, CopyKindOf(Src, Target), D});
    } else {
      int D = i;
      if (NameCount > 0 && i < NameCount) D = DestDefs.IndexOf(FieldNames->Strings(i));
      if (D < 0 || D >= DestFields.Count()) continue;
      TField* Target = DestFields[D];
      FMap.push_back({Src, Target, CopyKindOf(Src, Target), Target->Index()});
    }
  }
  for (const TMdbFieldCopyRecord& Entry : FMap)
    if (Entry.Kind == TFieldCopyKind::Raw && static_cast<std::size_t>(Entry.Dest->DataSize()) > FScratch.size())
      FScratch.resize(static_cast<std::size_t>(Entry.Dest->DataSize()));
}

void TRecordCopier::CopyField(const TMdbFieldCopyRecord& Entry) {
  if (Entry.src->IsNull()) {
    Entry.Dest->Clear();
    return;
  }
  try {
    switch (Entry.Kind) {
      case TFieldCopyKind::Raw: {
        const TValueBuffer Bytes(FScratch.data(), static_cast<std::size_t>(Entry.Dest->DataSize()));
        if (Entry.src->GetData(Bytes)) Entry.Dest->SetData(Bytes);
        else Entry.Dest->Clear();
        break;
      }
      case TFieldCopyKind::LargeInt: Entry.Dest->SetAsLargeInt(Entry.src->AsLargeInt()); break;
      case TFieldCopyKind::TowardZero: StoreTowardZero(*Entry.Dest, Entry.src->AsFloat()); break;
      case TFieldCopyKind::Value: {
        // Between two engine datasets the value crosses as the engine's own, so that a column is
        // converted as every other write path converts it: a Variant would lose its kind on the way (a
        // TIME and a DATETIME are both dates there, an integer into a DATE a platform day count).
        auto* From = dynamic_cast<TMdbDataSet*>(FSource);
        auto* To = dynamic_cast<TMdbDataSet*>(FDest);
        if (From != nullptr && To != nullptr && Entry.src->FieldKind() == fkData && Entry.src->FieldNo() > 0 &&
            IsMdbConvertingField(Entry.Dest) && To->TableColumnOf(Entry.Dest) >= 0) {
          From->GetFieldValue(&FValue, Entry.src->FieldNo() - 1);
          To->StoreFieldValue(Entry.Dest, FValue);
        } else {
          Entry.Dest->AssignValue(*Entry.src);
        }
        break;
      }
      case TFieldCopyKind::Text: {
        // The text the field's own variant assignment would store.
        const Variant V = Entry.src->AsVariant();
        if (VarIsClear(V) || VarIsNull(V)) Entry.Dest->Clear();
        else StoreWhole(*Entry.Dest, VarToStr(V), Entry.Kind);
        break;
      }
      case TFieldCopyKind::Bytes: StoreWhole(*Entry.Dest, Entry.src->AsString(), Entry.Kind); break;
    }
  } catch (const Exception& E) {
    LogFieldFailure(Entry, E);
  }
}

void TRecordCopier::LogFieldFailure(const TMdbFieldCopyRecord& Entry, const Exception& E) {
  // A copy that stops here cancels the row: none of its values goes in, as NULL or otherwise.
  if (FStopAt != nullptr) {
    FStopAt->Column = Entry.Dest->FieldName();
    return LogRowFailure(E.Message());
  }
  FLog += Format(kFieldCopyFailed, {FCounter, Entry.src->FieldName(), E.Message()});
}

void TRecordCopier::LogRowFailure(const String& Message) {
  if (FStopAt != nullptr) {
    FStopAt->Record = FCounter;
    FStopAt->Reason = Message;
  }
  FLog += Format(kRecordNotImported, {FCounter, Message});
}

void TRecordCopier::CopyRowThroughDataSet() {
  FDest->Insert();
  for (const TMdbFieldCopyRecord& Entry : FMap) {
    CopyField(Entry);
    if (Stopped()) break;
  }
  if (Stopped()) {
    try {
      FDest->Cancel();
    } catch (const Exception&) {
    }
    return;
  }
  try {
    FDest->Post();
  } catch (const Exception& E) {
    LogRowFailure(E.Message());
    // The failed row stays pending after a failed Post; the next Insert would post it again and raise
    // outside the log.
    try {
      FDest->Cancel();
    } catch (const Exception&) {
    }
  }
}

void TRecordCopier::CopyRows(TBulkAppend* Rows) {
  const double Total = FSource->RecordCount();
  std::int32_t LastPercent = 0;
  while (Rows != nullptr ? Rows->HasRow() : !FSource->Eof()) {
    if (Rows != nullptr)
      Rows->CopyRow(*this);
    else
      CopyRowThroughDataSet();
    if (Stopped()) break;
    ++FCounter;
    try {
      if (Rows != nullptr)
        Rows->Next();
      else
        FSource->Next();
    } catch (const Exception&) {
      // A row that could not be made is the maker's failure, not a row the copy skips.
      if (Rows != nullptr && Rows->Produced()) throw;
      FLog += kLineBreak;
      FLog += Format(kCannotRetrieveNext, {FCounter, FCounter - 1});
      break;
    }
    // A source that counts no rows (or fewer than it delivers) has no meaningful percentage beyond 100.
    if (Total <= 0) continue;
    const double Percent = std::min(100.0, static_cast<double>(FCounter - 1) * 100.0 / Total);
    const auto Rounded = static_cast<std::int32_t>(std::lround(Percent));
    if (Rounded > LastPercent) {
      if (Report(Percent)) {
        FLog += kLineBreak;
        FLog += kOperationAborted;
        break;
      }
      LastPercent = Rounded;
    }
  }
}

// ---- the bulk path -------------------------------------------------------------------------------------

// A column whose dataset form is the record's own (no float or date conversion on the way) and whose
// two slots are alike goes across slot to slot: the same bytes the field data path would store.
bool NativeForm(TMdbAdvancedFieldType T) {
  return T != aftSingle && T != aftExtended && T != aftDateTime && T != aftTimeStamp;
}

std::unique_ptr<TBulkAppend> TBulkAppend::Make(TDataSet* Source, TDataSet* Dest,
                                               const std::vector<TMdbFieldCopyRecord>& Map) {
  auto* S = dynamic_cast<TMdbDataSet*>(Source);
  auto* D = dynamic_cast<TMdbDataSet*>(Dest);
  if (S == nullptr || D == nullptr || !S->Active() || !D->Active()) return nullptr;
  auto* SC = dynamic_cast<TMdbLocalCursor*>(S->Handle());
  auto* DC = dynamic_cast<TMdbLocalCursor*>(D->Handle());
  // One table on both sides would read its own new rows.
  if (SC == nullptr || DC == nullptr || SC->TableData() == nullptr || SC->TableData() == DC->TableData()) return nullptr;
  if (S->State() != dsBrowse) return nullptr;
  // Whatever handles the datasets' events would miss its calls; a master link fills new rows. Data
  // sources showing the source see where it stands at the end (it returns to its row), not each row on
  // the way.
  if (!S->AllowsDirect(TMdbDataSet::TDirectAccess::Read) || !D->AllowsDirect(TMdbDataSet::TDirectAccess::Insert))
    return nullptr;
  std::size_t Scratch = sizeof(Int64);
  for (const TMdbFieldCopyRecord& Entry : Map) {
    const TField* From = Entry.src;
    const TField* To = Entry.Dest;
    if (Entry.Kind != TFieldCopyKind::Raw || From->FieldKind() != fkData || From->FieldNo() <= 0 ||
        !TMdbDataSet::FieldAllowsDirect(To))
      return nullptr;
    Scratch = std::max(Scratch, static_cast<std::size_t>(To->DataSize()));
  }
  std::unique_ptr<TBulkAppend> Bulk(new TBulkAppend(S, D));
  if (!D->RequiredFieldsForDirect(Bulk->FRequired)) return nullptr;
  Bulk->FScratch.resize(Scratch);
  for (const TMdbFieldCopyRecord& Entry : Map) {
    TSlotCopy Slot{S->TableColumnOf(Entry.src), D->TableColumnOf(Entry.Dest)};
    const TMdbFieldDef* From = Slot.From >= 0 ? SC->FieldDefs().GetDef(Slot.From) : nullptr;
    const TMdbFieldDef* To = Slot.To >= 0 ? DC->FieldDefs().GetDef(Slot.To) : nullptr;
    if (From == nullptr || To == nullptr || !CanCopyRecordField(*From, *To) || !NativeForm(From->FAdvancedFieldType) ||
        Entry.Dest->DataSize() < To->FMemoryDataSize) {
      Slot = TSlotCopy{};
    } else {
      Slot.FromDef = From;
      Slot.ToDef = To;
      Slot.Calendar = ChecksCopiedCalendar(*To, true);
    }
    Bulk->FSlots.push_back(Slot);
  }
  if (!Bulk->Lock()) return nullptr;
  return Bulk;
}

void TBulkAppend::TakeRowsFrom(const TMdbRowProducer* Produce) {
  FProduce = Produce;
  if (!Produce->Origin || !Produce->Take) return;
  for (TSlotCopy& Slot : FSlots) {
    if (Slot.From < 0) continue;
    std::int32_t FromNo = -1;
    const TMdbCursor* Origin = Produce->Origin(Slot.From, FromNo);
    if (Origin == nullptr || FromNo < 0 || FromNo >= Origin->FieldDefs().Count()) continue;
    const TMdbFieldDef& From = *Origin->FieldDefs().GetDef(FromNo);
    if (!CanCopyRecordField(From, *Slot.ToDef) || !NativeForm(From.FAdvancedFieldType)) continue;
    Produce->Take(Slot.From);
    Slot.Origin = Origin;
    Slot.From = FromNo;
    Slot.FromDef = &From;
  }
}

bool TBulkAppend::Lock() {
  try {
    // A scan whose user already holds the source's lock reads under that one.
    if (!FSourceCursor->TableLockHeld()) FSourceLock = TMdbTableLockScope(*FSourceCursor, false);
    FDestLock = TMdbTableLockScope(*FDestCursor, true);
    FSourceRow = FSourceCursor->AllocateRecordBuffer();
    FDestRow = FDestCursor->AllocateRecordBuffer();
  } catch (const Exception&) {
    Release();
    return false;
  }
  // Both cursors read and write these rows instead of the datasets' buffers, which keep what they show.
  FSourceLoan.emplace(*FSourceCursor, FSourceRow.get());
  FDestLoan.emplace(*FDestCursor, FDestRow.get());
  return true;
}

void TBulkAppend::Release() noexcept {
  if (FRowPending) {
    FRowPending = false;
    try {
      FDestCursor->InternalCancel(true);
    } catch (...) {
    }
  }
  FDestLoan.reset();
  FSourceLoan.reset();
  FDestLock.Release();
  FSourceLock.Release();
  FSourceRow.reset();
  FDestRow.reset();
}

void TBulkAppend::Start() {
  if (FProduce != nullptr) return Next();
  FSourceCursor->InternalFirst();
  FHasRow = FSourceCursor->StepRecord(grmNext);
}

String TBulkAppend::MissingRequired(const Byte* Row) {
  for (TField* F : FRequired)
    if (!FDest->ReadRecordFieldData(F, Row, TValueBuffer{})) return Format(msg::SFieldRequired, {F->DisplayName()});
  return String();
}

String TBulkAppend::Post() {
  // Pointed again for each row: a progress handler may have worked the datasets in between.
  FDestCursor->SetCurrentRecordBuffer(FDestRow.get());
  try {
    PostCursorRecord(*FDestCursor, true);
  } catch (const Exception& E) {
    return E.Message();
  }
  return String();
}

void TBulkAppend::CopyRow(TRecordCopier& Copier) {
  Byte* Row = FDestRow.get();
  FDest->InitNewRow(Row);
  FDestCursor->InternalInsert();
  FRowPending = true;
  const Byte* SourceRow = FSourceRow.get();
  const std::vector<TMdbFieldCopyRecord>& Map = Copier.Map();
  for (std::size_t e = 0; e < Map.size(); ++e) {
    const TMdbFieldCopyRecord& Entry = Map[e];
    try {
      if (const TSlotCopy& Slot = FSlots[e]; Slot.From >= 0) {
        const Byte* From = Slot.Origin != nullptr ? Slot.Origin->CurrentRecordBuffer() : SourceRow;
        CopyRecordField(*Slot.FromDef, Slot.From, From, *Slot.ToDef, Slot.To, Row, Slot.Calendar);
        continue;
      }
      const TValueBuffer Value(FScratch.data(), static_cast<std::size_t>(Entry.Dest->DataSize()));
      if (!FSource->ReadRecordFieldData(Entry.src, SourceRow, Value)) {
        FDest->StoreRecordFieldData(Entry.Dest, Row, TConstValueBuffer{});
        continue;
      }
      FDest->StoreRecordFieldData(Entry.Dest, Row, Value);
    } catch (const Exception& E) {
      Copier.LogFieldFailure(Entry, E);
    }
    if (Copier.Stopped()) break;
  }
  FInserted = true;
  // A copy that stopped at a value cancels the row unposted.
  if (!Copier.Stopped()) {
    String Failure = MissingRequired(Row);
    if (Failure.empty()) Failure = Post();
    if (Failure.empty()) {
      FRowPending = false;
      return;
    }
    Copier.LogRowFailure(Failure);
  }
  FRowPending = false;
  try {
    FDestCursor->InternalCancel(true);
  } catch (const Exception&) {
  }
}

void TBulkAppend::Finish() {
  Release();
  if (FInserted) FDest->Resync(0);
}

bool TRecordCopier::RunProduced(TMdbWideStringList* FieldNames, const TMdbRowProducer& Produce) {
  FLog.clear();
  if (FStopAt != nullptr) *FStopAt = TMdbCopyRefusal{};
  FSource->CheckBrowseMode();
  BuildMap(false, FieldNames);
  std::unique_ptr<TBulkAppend> Bulk = TBulkAppend::Make(FSource, FDest, FMap);
  if (!Bulk) return false;
  if (Report(0)) {
    FLog = String(kOperationAborted);
    return true;
  }
  Bulk->TakeRowsFrom(&Produce);
  StartCarrying();
  try {
    Bulk->Start();
    CopyRows(Bulk.get());
    Bulk->Finish();
  } catch (...) {
    // The bulk path's destructor gives back the locks and buffers and cancels a half-built row.
    FinishCarrying(true);
    throw;
  }
  FinishCarrying(false);
  Report(100);
  return true;
}

void TRecordCopier::Run(bool MapByName, TMdbWideStringList* FieldNames) {
  FLog.clear();
  if (FStopAt != nullptr) *FStopAt = TMdbCopyRefusal{};
  FSource->CheckBrowseMode();
  if (Report(0)) {
    FLog = String(kOperationAborted);
    return;
  }
  TBookmark Bookmark = FSource->GetBookmark();
  StartCarrying();
  try {
    bool AtFirst = true;
    try {
      FSource->First();
    } catch (const Exception&) {
      FLog += kCannotRetrieveFirst;
      AtFirst = false;
    }
    if (AtFirst) {
      BuildMap(MapByName, FieldNames);
      std::unique_ptr<TBulkAppend> Bulk = TBulkAppend::Make(FSource, FDest, FMap);
      if (Bulk) {
        bool Started = true;
        try {
          Bulk->Start();
        } catch (const Exception&) {
          FLog += kCannotRetrieveFirst;
          Started = false;
        }
        if (Started) CopyRows(Bulk.get());
        Bulk->Finish();
      } else {
        CopyRows(nullptr);
      }
    }
  } catch (...) {
    // Only exceptions outside the platform's class get here; a half-built row must not stay pending.
    if (FDest->State() == dsInsert) {
      try {
        FDest->Cancel();
      } catch (...) {
      }
    }
    FinishCarrying(true);
    throw;
  }
  FinishCarrying(false);
  try {
    if (!Bookmark.empty()) FSource->GotoBookmark(Bookmark);
  } catch (const Exception&) {
  }
  FSource->FreeBookmark(Bookmark);
  Report(100);
}

}  // namespace

void CopyTableRecords(TDataSet* Source, TDataSet* Dest, bool ProgressFromSource, TMdbTableOperation Operation,
                      bool MapByName, TMdbWideStringList* FieldNames, String& Log, TMdbCopyRefusal* StopAt) {
  TRecordCopier(Source, Dest, ProgressFromSource, Operation, Log, StopAt).Run(MapByName, FieldNames);
}

bool CopyProducedRecords(TDataSet* Source, TDataSet* Dest, TMdbTableOperation Operation,
                         TMdbWideStringList* FieldNames, const TMdbRowProducer& Produce, String& Log,
                         TMdbCopyRefusal* StopAt) {
  return TRecordCopier(Source, Dest, true, Operation, Log, StopAt).RunProduced(FieldNames, Produce);
}
