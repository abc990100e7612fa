#include "engines/mdb/components/MdbCopyRecords.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engines/mdb/components/MdbDataSet.h"
#include "engines/mdb/runtime/MdbContainers.h"
#include "platform/db/DataSet.h"
#include "platform/db/Fields.h"
#include "platform/rtl/Format.h"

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
enum class TFieldCopyKind : Byte { Raw, LargeInt, AsString, Value };

struct TMdbFieldCopyRecord {
  TField* src = nullptr;
  TField* Dest = nullptr;
  TFieldCopyKind Kind = TFieldCopyKind::Value;
  // The destination position the autoincrement trackers use.
  std::int32_t Index = 0;
  // Set only while autoincrement values are carried.
  TMdbAdvFieldDef* AdvFldDef = nullptr;
};

bool IsAutoincType(TMdbAdvancedFieldType Type) { return Type >= aftAutoInc && Type <= aftAutoIncCardinal; }

// The largest (positive increment) or smallest (negative increment) value each autoincrement column of
// the destination received. Each column starts on its own first value: a shared "first" flag would
// compare a column's first value with another column's zero.
class TAutoincTrackers {
 public:
  explicit TAutoincTrackers(std::size_t Count) : FValues(Count, 0), FSeen(Count, false) {}

  void Record(std::int32_t Index, Int64 Value, bool Ascending) {
    if (Index < 0 || static_cast<std::size_t>(Index) >= FValues.size()) return;
    const auto i = static_cast<std::size_t>(Index);
    if (!FSeen[i])
      FValues[i] = Value;
    else
      FValues[i] = Ascending ? std::max(FValues[i], Value) : std::min(FValues[i], Value);
    FSeen[i] = true;
  }
  bool Seen(std::int32_t Index) const {
    return Index >= 0 && static_cast<std::size_t>(Index) < FSeen.size() && FSeen[static_cast<std::size_t>(Index)];
  }
  Int64 Value(std::int32_t Index) const { return FValues[static_cast<std::size_t>(Index)]; }

 private:
  std::vector<Int64> FValues;
  std::vector<bool> FSeen;
};

// Runs the copy's state: the log, the progress reporter and the autoincrement carrying of one call.
class TRecordCopier {
 public:
  TRecordCopier(TDataSet* Source, TDataSet* Dest, bool ProgressFromSource, TMdbTableOperation Operation, String& Log)
      : FSource(Source),
        FDest(Dest),
        FReporter(dynamic_cast<TMdbTable*>(ProgressFromSource ? Source : Dest)),
        FOperation(Operation),
        FLog(Log) {}

  void Run(bool MapByName, TMdbWideStringList* FieldNames);

 private:
  // True when the handler asked to abort.
  bool Report(double Percent);
  void BuildMap(bool MapByName, TMdbWideStringList* FieldNames);
  void CopyRows();
  void CopyField(const TMdbFieldCopyRecord& Entry);
  void StartCarrying();
  // Switches carrying off and moves the sequences; Unwinding swallows failures (an exception is already
  // on its way out).
  void FinishCarrying(bool Unwinding);

  TDataSet* FSource;
  TDataSet* FDest;
  TMdbTable* FReporter;
  TMdbTableOperation FOperation;
  String& FLog;
  TMdbDataSet* FCarryDest = nullptr;
  std::vector<TMdbFieldCopyRecord> FMap;
  // Holds one raw value on its way across; as large as the largest raw field.
  std::vector<Byte> FScratch;
  std::unique_ptr<TAutoincTrackers> FTrackers;
  Int64 FCounter = 1;
};

TFieldCopyKind CopyKindOf(const TField* Src, TField* Dest) {
  const bool SameForm = Src->DataType() == Dest->DataType() && Src->DataSize() == Dest->DataSize() && Dest->DataSize() > 0;
  switch (Dest->DataType()) {
    case ftSmallint: case ftInteger: case ftWord: case ftBoolean: case ftFloat: case ftLargeint: case ftDate:
    case ftTime: case ftDateTime: case ftString: case ftWideString: case ftFixedChar: case ftFixedWideChar:
      if (SameForm) return TFieldCopyKind::Raw;
      break;
    default:
      break;
  }
  if (dynamic_cast<TLargeintField*>(Dest) != nullptr) return TFieldCopyKind::LargeInt;
  if (dynamic_cast<TBytesField*>(Dest) != nullptr) return TFieldCopyKind::AsString;
  return TFieldCopyKind::Value;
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
  const auto Count = static_cast<std::size_t>(
      std::max({Dest->Fields().Count(), Dest->FieldDefs().Count(), Dest->AdvFieldDefs().Count()}));
  FTrackers = std::make_unique<TAutoincTrackers>(Count);
  Dest->Handle()->FDirectSetAutoInc = true;
}

void TRecordCopier::FinishCarrying(bool Unwinding) {
  if (FCarryDest == nullptr) return;
  TMdbCursor* Cursor = FCarryDest->Handle();
  if (Cursor == nullptr) return;
  Cursor->FDirectSetAutoInc = false;
  TMdbAdvFieldDefs& Defs = FCarryDest->AdvFieldDefs();
  try {
    for (std::int32_t i = 0; i < Defs.Count(); ++i) {
      const TMdbAdvFieldDef* Def = Defs.GetDef(i);
      // A column that received no value keeps its sequence: its tracker holds nothing to follow.
      if (!IsAutoincType(Def->DataType) || !FTrackers->Seen(i)) continue;
      Cursor->SetLastAutoincValue(FTrackers->Value(i), i);
    }
  } catch (...) {
    if (!Unwinding) throw;
  }
}

void TRecordCopier::BuildMap(bool MapByName, TMdbWideStringList* FieldNames) {
  TFields& SourceFields = FSource->Fields();
  TFields& DestFields = FDest->Fields();
  TFieldDefs& DestDefs = FDest->FieldDefs();
  TMdbAdvFieldDefs* AdvDefs = FCarryDest != nullptr ? &FCarryDest->AdvFieldDefs() : nullptr;
  auto AdvDefAt = [&](std::int32_t D) -> TMdbAdvFieldDef* {
    return AdvDefs != nullptr && D >= 0 && D < AdvDefs->Count() ? AdvDefs->GetDef(D) : nullptr;
  };
  const std::int32_t NameCount = FieldNames != nullptr ? FieldNames->Count() : 0;
  FMap.reserve(static_cast<std::size_t>(DestFields.Count()));
  for (int i = 0; i < SourceFields.Count(); ++i) {
    TField* Src = SourceFields[i];
    if (MapByName) {
      const int D = DestDefs.IndexOf(Src->FieldName());
      if (D < 0 || D >= DestDefs.Count() || DestDefs.Items(D) == nullptr) continue;
      TField* Target = FDest->FindField(Src->FieldName());
      if (Target == nullptr) continue;
      FMap.push_back({Src, Target, CopyKindOf(Src, Target), D, AdvDefAt(D)});
    } else {
      int D = i;
      if (NameCount > 0 && i < NameCount) D = DestDefs.IndexOf(FieldNames->Strings(i));
      if (D < 0 || D >= DestFields.Count()) continue;
      TField* Target = DestFields[D];
      FMap.push_back({Src, Target, CopyKindOf(Src, Target), Target->Index(), AdvDefAt(D)});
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
      case TFieldCopyKind::AsString: Entry.Dest->SetAsString(Entry.src->AsString()); break;
      case TFieldCopyKind::Value: Entry.Dest->AssignValue(*Entry.src); break;
    }
    if (FTrackers && Entry.AdvFldDef != nullptr && IsAutoincType(Entry.AdvFldDef->DataType)) {
      const Int64 V = Entry.Kind == TFieldCopyKind::LargeInt ? Entry.Dest->AsLargeInt() : Int64{Entry.Dest->AsInteger()};
      FTrackers->Record(Entry.Index, V, Entry.AdvFldDef->AutoincIncrement >= 0);
    }
  } catch (const Exception& E) {
    FLog += Format(kFieldCopyFailed, {FCounter, Entry.src->FieldName(), E.Message()});
  }
}

void TRecordCopier::CopyRows() {
  const double Total = FSource->RecordCount();
  std::int32_t LastPercent = 0;
  while (!FSource->Eof()) {
    FDest->Insert();
    for (const TMdbFieldCopyRecord& Entry : FMap) CopyField(Entry);
    try {
      FDest->Post();
    } catch (const Exception& E) {
      FLog += Format(kRecordNotImported, {FCounter, E.Message()});
      // The failed row stays pending after a failed Post; the next Insert would post it again and raise
      // outside the log.
      try {
        FDest->Cancel();
      } catch (const Exception&) {
      }
    }
    ++FCounter;
    try {
      FSource->Next();
    } catch (const Exception&) {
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

void TRecordCopier::Run(bool MapByName, TMdbWideStringList* FieldNames) {
  FLog.clear();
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
      CopyRows();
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
                      bool MapByName, TMdbWideStringList* FieldNames, String& Log) {
  TRecordCopier(Source, Dest, ProgressFromSource, Operation, Log).Run(MapByName, FieldNames);
}
