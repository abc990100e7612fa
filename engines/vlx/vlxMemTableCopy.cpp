// Moving data between the table and other datasets or files: CopyRecords (any two datasets of the
// platform), loading from and saving to another dataset, updating another dataset by key, creating the
// table with another dataset's structure, copying field properties, persistence across activations,
// and the table as text (CommaText) or as one byte-array value (AllData).
#include <algorithm>

#include "engines/vlx/vlxStreamFormat.h"
#include "platform/classes/Files.h"
#include "platform/rtl/SysUtils.h"
#include "platform/sys/CodePage.h"

namespace {
constexpr char16_t SAppendAndStructure[] = u"Cannot both append and copy structure.";
constexpr char16_t SPersistentBackupName[] = u"The backup file name equals the file name: %s";
constexpr char16_t SCommaTextChar[] = u"CommaText holds a character that is not a byte: %d";

// These two predicates only steer the UTF-8 branch of CopyFieldValue; ftMemo counts as neither, so
// it never takes that branch.
bool IsWideText(TFieldType T) { return T == ftWideString || T == ftFixedWideChar || T == ftWideMemo; }
bool IsNarrowText(TFieldType T) { return T == ftString || T == ftFixedChar; }

// Mapping text: "Dest=Source;Dest2=Source2".
String MappedSourceName(const String& Mapping, const String& DestName) {
  // Splits the mapping at each ';' and returns the right side of the first pair whose left side
  // matches DestName, ignoring case. A pair with no '=' is skipped, and an unmatched name maps to
  // itself. Example: with "Id=Code;Name=Title", "name" gives "Title" and "Price" gives "Price".
  std::size_t pos = 0;
  while (pos < Mapping.size()) {
    std::size_t end = Mapping.find(u';', pos);
    if (end == String::npos) end = Mapping.size();
    const std::u16string_view pair(Mapping.data() + pos, end - pos);
    pos = end + 1;
    const std::size_t eq = pair.find(u'=');
    if (eq == std::u16string_view::npos) continue;
    if (SameText(String(pair.substr(0, eq)), DestName)) return String(pair.substr(eq + 1));
  }
  return DestName;
}

// Source field index per destination field: -2 lookup, -1 not copied.
std::vector<int> SourceIndexes(TDataSet* Source, TDataSet* Destination, const String& Mapping, bool AutoIncRule) {
  // With AutoIncRule, an open destination that already holds rows keeps generating its own
  // auto-increment values, so its autoinc field is left unmapped; a closed or empty destination
  // takes the source's values. CopyRecords asks for this rule and UpdateToDataSet does not.
  const bool destHasRecords = AutoIncRule && Destination->Active() && !Destination->IsEmpty();
  std::vector<int> map(static_cast<std::size_t>(Destination->Fields().Count()), -1);
  for (int i = 0; i < Destination->Fields().Count(); ++i) {
    TField* d = Destination->Fields()[i];
    int& m = map[static_cast<std::size_t>(i)];
    if (d->FieldKind() == fkLookup) {
      m = -2;
      continue;
    }
    // Aggregates, unsupported types and fields whose mapped source name is not found keep -1;
    // callers here skip any negative entry.
    if (d->FieldKind() == fkAggregate || !TvlxCommon::IsSupportedType(d->DataType())) continue;
    if (d->DataType() == ftAutoInc && destHasRecords) continue;
    TField* s = Source->FindField(MappedSourceName(Mapping, d->FieldName()));
    if (s != nullptr) m = s->Index();
  }
  return map;
}

// The checks run in order and the first that applies wins. So a null always clears the
// destination, and a Largeint source always goes through text, even where the UTF-8 or date rule
// would also match.
void CopyFieldValue(TField* S, TField* D, bool WideStringAsUTF8) {
  if (S->IsNull()) {
    D->Clear();
    return;
  }
  const TFieldType st = S->DataType(), dt = D->DataType();
  if (st == ftLargeint) {
    D->SetAsString(S->AsString());
    return;
  }
  // This applies only with WideStringAsUTF8 and a wide type on either side. Narrow bytes are
  // decoded as UTF-8 into UTF-16, UTF-16 is encoded as UTF-8 bytes for a narrow field, and wide to
  // wide goes through the Variant.
  if (WideStringAsUTF8 && (IsWideText(st) || IsWideText(dt))) {
    if (IsNarrowText(st) && IsWideText(dt)) D->SetAsWideString(sys::AnsiToUtf16(S->AsAnsiString(), sys::CP_UTF8));
    else if (IsWideText(st) && IsNarrowText(dt)) D->SetAsAnsiString(sys::Utf16ToAnsi(S->AsWideString(), sys::CP_UTF8));
    else D->SetAsVariant(S->AsVariant());
    return;
  }
  // A blob or clob whose text cannot be read leaves the destination null instead of failing the
  // copy.
  if (st == ftOraBlob || st == ftOraClob) {
    try {
      D->SetAsString(S->AsString());
    } catch (const Exception&) {
      D->Clear();
    }
    return;
  }
  // A number copied into a date, time or date-time field is stored through AsFloat as that
  // date-time value itself, not parsed as text.
  if ((dt == ftDate || dt == ftTime || dt == ftDateTime) &&
      (st == ftSmallint || st == ftInteger || st == ftWord || st == ftFloat || st == ftCurrency)) {
    D->SetAsDateTime(S->AsFloat());
    return;
  }
  // Fields of the same class exchange the Variant as it is; fields of different classes go through
  // text, so the destination's string conversion decides the result.
  if (S->ClassName() == D->ClassName()) D->SetAsVariant(S->AsVariant());
  else D->SetAsString(S->AsString());
}

// Disables a dataset's controls for a scope unless they already are.
class TControlsOff {
 public:
  // FWas holds the state found at entry, and only a guard that did the disabling enables controls
  // again, so an outer DisableControls stays in force when this scope ends.
  explicit TControlsOff(TDataSet* D) : FD(D), FWas(D->ControlsDisabled()) {
    if (!FWas) FD->DisableControls();
  }
  ~TControlsOff() {
    if (!FWas) FD->EnableControls();
  }
  TControlsOff(const TControlsOff&) = delete;
  TControlsOff& operator=(const TControlsOff&) = delete;

 private:
  TDataSet* FD;
  bool FWas;
};
}  // namespace

// Appends records from the source's current row up to its end, so callers position the source
// first, and returns how many rows were posted. The save, load and field events fire only when
// this table is the source or the destination. A positive Count caps posted rows, not visited
// ones.
int TvlxCustomMemTable::CopyRecords(TDataSet* Source, TDataSet* Destination, int Count, bool IgnoreErrors,
                                    const String& Mapping, bool WideStringAsUTF8) {
  if (Source == nullptr || Destination == nullptr || Source == Destination) return 0;
  const std::vector<int> map = SourceIndexes(Source, Destination, Mapping, true);
  Progress(0, mtpcCopy);
  int total = 0;
  // RecordCount is read only when a progress handler exists; otherwise total stays 0, a single 50
  // is reported, and per-row reports are skipped.
  if (OnProgress) total = Source->RecordCount();
  if (total < 1) Progress(50, mtpcCopy);
  FLoadedCompletely = true;
  int posted = 0, visited = 0;
  while (!Source->Eof()) {
    ++visited;
    // Every 100th visited row reports visited*100/total, computed in 64 bits so large tables
    // cannot overflow int; with total 400, row 200 reports 50.
    if (total > 0 && visited % 100 == 0) Progress(static_cast<int>(static_cast<Int64>(visited) * 100 / total), mtpcCopy);
    bool accept = true;
    if (Source == this && OnSaveRecord) OnSaveRecord(*this, accept);
    if (!accept) {
      Source->Next();
      continue;
    }
    Destination->Append();
    try {
      for (int i = 0; i < static_cast<int>(map.size()); ++i) {
        const int si = map[static_cast<std::size_t>(i)];
        if (si < 0) continue;
        TField* d = Destination->Fields()[i];
        TField* s = Source->Fields()[si];
        try {
          if (Source == this && OnSaveField) OnSaveField(*this, i, s);
          CopyFieldValue(s, d, WideStringAsUTF8);
          if (Destination == this && OnLoadField) OnLoadField(*this, i, d);
        } catch (const Exception&) {
          // With IgnoreErrors, a failing field keeps what the new record had and copying goes on,
          // so the row may still be posted with fewer values.
          if (!IgnoreErrors) throw;
        }
      }
      // Any row reaching this point has accept still true, but OnLoadRecord can veto the finished
      // row.
      if (Destination == this && OnLoadRecord) OnLoadRecord(*this, accept);
      if (!accept) {
        Destination->Cancel();
      } else {
        try {
          Destination->Post();
          ++posted;
        } catch (const Exception&) {
          // Without IgnoreErrors, a failed Post ends the copy through the outer handler; with it,
          // the row is cancelled and not counted.
          if (!IgnoreErrors) throw;
          Destination->Cancel();
        }
      }
    } catch (...) {
      // The half-made destination record goes; what was posted before stays.
      if (Destination->State() == dsInsert) Destination->Cancel();
      throw;
    }
    Source->Next();
    // The limit is tested after Next, so Eof tells whether rows remained. With Count 10, a 10-row
    // source ends at Eof and counts as complete; a 12-row source does not.
    if (Count > 0 && posted >= Count) {
      FLoadedCompletely = Source->Eof();
      break;
    }
  }
  Progress(100, mtpcCopy);
  return posted;
}

// Fills this table from another dataset, starting at the source's first row. For the load, this
// table's filter and master link are off, its indexes are off unless mtcpoDontDisableIndexes is
// given, and read-only fields can be written. restore puts this back and returns the source to its
// bookmarked row, closing it if it was closed.
void TvlxCustomMemTable::LoadFromDataSet(TDataSet* Source, TvlxMemTableCopyTableOptions CopyOptions,
                                         const String& Mapping) {
  if (Source == nullptr || Source == this) return;
  // The refusal comes before any state changes, so this error needs no restoring.
  if ((CopyOptions & mtcpoAppend) && (CopyOptions & (mtcpoStructure | mtcpoProperties)))
    throw EMemTableError(String(SAppendAndStructure));
  FState = mtstLoad;
  if (OnLoad) OnLoad(*this, mtstDataSet, nullptr);
  // With structure, the table is closed because CreateTableAs replaces its field definitions.
  // Without it, a non-append load on an open table is emptied first, and an append keeps every
  // existing row.
  if (CopyOptions & mtcpoStructure) Close();
  else if (!(CopyOptions & mtcpoAppend) && Active()) EmptyTable();
  const bool sourceWasActive = Source->Active();
  const bool wasFiltered = Filtered();
  TDataSource* master = MasterSource();
  const bool enableIndexes = FEnableIndexes;
  TBookmark mark;
  // Runs on success and on failure. Indexes are marked dirty and rebuilt only when the table is
  // open, since rows may have been appended while they were disabled. A bookmark that can no
  // longer be reached is ignored.
  auto restore = [&]() {
    FEnableIndexes = enableIndexes;
    if (Active()) {
      FCommon->MarkIndexesDirty();
      UpdateIndexes();
    }
    if (!mark.empty()) {
      try {
        Source->GotoBookmark(mark);
      } catch (const Exception&) {
      }
    }
    FIgnoreReadOnly = false;
    if (!sourceWasActive) Source->Close();
    SetFiltered(wasFiltered);
    if (master != nullptr) SetMasterSource(master);
    FState = mtstBrowse;
  };
  try {
    // The guards live only in this block, so controls are enabled again before restore runs, on
    // both paths.
    TControlsOff sourceOff(Source), selfOff(this);
    if (!(CopyOptions & mtcpoDontDisableIndexes)) FEnableIndexes = false;
    FIgnoreReadOnly = true;
    if (!Source->Active()) Source->Open();
    // A source without a usable bookmark leaves mark empty, and restore then leaves the source
    // where the copy ended.
    try {
      mark = Source->GetBookmark();
    } catch (const Exception&) {
      mark.clear();
    }
    SetFiltered(false);
    if (master != nullptr) SetMasterSource(nullptr);
    // An error while the source returns to browse mode is swallowed, and the load goes on.
    try {
      Source->CheckBrowseMode();
    } catch (const Exception&) {
    }
    if (CopyOptions & mtcpoStructure) CreateTableAs(Source, CopyOptions);
    if (!Active()) Open();
    // When the structure is copied, CreateTableAs has already copied properties under the same
    // option, and this call copies them again over the opened fields.
    if (!(CopyOptions & mtcpoAppend) && (CopyOptions & mtcpoProperties)) CopyFieldsProperties(Source, this);
    CheckBrowseMode();
    // CopyRecords starts at the current row, so the source is moved to its first row.
    if (!Source->Bof()) Source->First();
    FLoadCount = CopyRecords(Source, this, FLoadLimit, (CopyOptions & mtcpoIgnoreErrors) != 0, Mapping,
                             (CopyOptions & mtcpoWideStringUTF8) != 0);
    First();
  } catch (...) {
    restore();
    throw;
  }
  restore();
  // restore changes the filter and master link, which can move the cursor, so the table goes to
  // its first row again.
  if (Active()) First();
}

// This start is shared by SaveToDataSet and UpdateToDataSet. The destination is opened if it was
// closed, both sides leave any edit state, and this table is opened and moved to its first row,
// where the copy reads from.
void TvlxCustomMemTable::StartCopyTo(TDataSet* Destination, bool DestinationWasActive) {
  if (!DestinationWasActive) Destination->Open();
  Destination->CheckBrowseMode();
  if (!Active()) Open();
  CheckBrowseMode();
  First();
}

// Appends this table's rows to another dataset through CopyRecords, capped by FSaveLimit; only the
// error and UTF-8 options are read. On either path, the destination ends on its first row and is
// closed again if it was closed on entry.
void TvlxCustomMemTable::SaveToDataSet(TDataSet* Destination, TvlxMemTableCopyTableOptions CopyOptions,
                                       const String& Mapping) {
  if (Destination == nullptr || Destination == this) return;
  FState = mtstSave;
  if (OnSave) OnSave(*this, mtstDataSet, nullptr);
  const bool destWasActive = Destination->Active();
  try {
    TControlsOff destOff(Destination), selfOff(this);
    StartCopyTo(Destination, destWasActive);
    FSaveCount = CopyRecords(this, Destination, FSaveLimit, (CopyOptions & mtcpoIgnoreErrors) != 0, Mapping,
                             (CopyOptions & mtcpoWideStringUTF8) != 0);
    // CopyRecords records in FLoadedCompletely whether the source ran out, whichever direction it
    // copies, so the save's completeness is read from there.
    FSavedCompletely = FLoadedCompletely;
  } catch (...) {
    if (Destination->Active()) Destination->First();
    if (!destWasActive) Destination->Close();
    FState = mtstBrowse;
    throw;
  }
  Destination->First();
  if (!destWasActive) Destination->Close();
  FState = mtstBrowse;
}

// Merges this table into another dataset by key. Each accepted row is looked up through Locate on
// KeyFields: a found row is edited only with mtufEdit, a missing one is appended only with
// mtufAppend, and otherwise it is left alone. Values are written through their text form, not
// CopyFieldValue, and no limit applies.
void TvlxCustomMemTable::UpdateToDataSet(TDataSet* Destination, const String& KeyFields,
                                         TvlxMemTableUpdateFlags Flags, const String& Mapping) {
  if (Active()) CheckBrowseMode();
  if (Destination == nullptr || Destination == this) return;
  if (OnSave) OnSave(*this, mtstDataSet, nullptr);
  const bool destWasActive = Destination->Active();
  auto finish = [&]() {
    Progress(100, mtpcUpdate);
    FState = mtstBrowse;
    if (Destination->Active()) Destination->First();
    if (!destWasActive) Destination->Close();
  };
  try {
    TControlsOff destOff(Destination), selfOff(this);
    StartCopyTo(Destination, destWasActive);
    Progress(0, mtpcUpdate);
    FState = mtstUpdate;
    TvlxFieldList keys;
    // Key values come from this table's fields named in KeyFields and are located under the same
    // names in the destination. Mapping is not applied to keys, so both sides need those names.
    keys.Build(this, KeyFields);
    const std::vector<int> map = SourceIndexes(this, Destination, Mapping, false);
    First();
    const int total = RecordCount();
    if (total < 1) Progress(50, mtpcCopy);
    int visited = 0;
    std::vector<Variant> values(static_cast<std::size_t>(keys.Count()));
    while (!Eof()) {
      ++visited;
      if (total > 0 && visited % 100 == 0) Progress(static_cast<int>(static_cast<Int64>(visited) * 100 / total), mtpcCopy);
      bool accept = true;
      if (OnSaveRecord) OnSaveRecord(*this, accept);
      if (!accept) {
        Next();
        continue;
      }
      for (int k = 0; k < keys.Count(); ++k)
        values[static_cast<std::size_t>(k)] = keys.Fields[static_cast<std::size_t>(k)]->AsVariant();
      // One key field gives a plain value and several give a Variant array in KeyFields order; for
      // "Id;Code" that is [Id, Code].
      const Variant key = keys.Count() == 1 ? values[0] : VarArrayOf(values);
      bool write = false;
      if (Destination->Locate(KeyFields, key, 0)) {
        if (Flags & mtufEdit) {
          Destination->Edit();
          write = true;
        }
      } else if (Flags & mtufAppend) {
        Destination->Append();
        write = true;
      }
      if (write) {
        try {
          for (int i = 0; i < static_cast<int>(map.size()); ++i) {
            const int si = map[static_cast<std::size_t>(i)];
            TField* d = Destination->Fields()[i];
            // OnSaveField gets this table's field at the destination's position i, for each
            // position below this table's field count, whether or not it is mapped.
            if (OnSaveField && i < Fields().Count()) OnSaveField(*this, i, Fields()[i]);
            if (si >= 0) {
              TField* s = Fields()[si];
              if (s->IsNull()) d->Clear();
              else d->SetAsString(s->AsString());
            }
          }
          if (OnLoadRecord && Destination == this) OnLoadRecord(*this, accept);
          if (accept) Destination->Post();
          else Destination->Cancel();
        } catch (...) {
          // A failing row is cancelled whether it was being edited or inserted; rows posted before
          // it stay.
          if (Destination->State() == dsInsert || Destination->State() == dsEdit) Destination->Cancel();
          throw;
        }
      }
      Next();
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

// Rebuilds this table's fields from a source dataset. Copied definitions are dropped when their
// type is unsupported, when they are internal calculated, or, with mtcpoOnlyActiveFields, when the
// source has no field object for them. Persistent fields, lookup and calculated copies, properties
// and the auto-increment reset follow in that order.
void TvlxCustomMemTable::CreateTableAs(TDataSet* Source, TvlxMemTableCopyTableOptions CopyOptions) {
  CloseAttachedTables();
  // Attached tables are closed even when no source is given, which then leaves the structure
  // untouched.
  if (Source == nullptr) return;
  if (!Source->Active()) Source->FieldDefs().Update();
  FieldDefs().Clear();
  DestroyFields();
  const TFieldDefs& sd = Source->FieldDefs();
  for (int i = 0; i < sd.Count(); ++i) {
    const TFieldDef* s = sd[i];
    TFieldDef* d = FieldDefs().Add(s->Name(), s->DataType(), s->Size(), s->Required());
    d->SetPrecision(s->Precision());
    d->SetAttributes(s->Attributes());
    d->SetInternalCalcField(s->InternalCalcField());
  }
  // The loop runs backwards so Delete(i) only shifts entries already checked: deleting index 2 of
  // five moves 3 and 4 down, and both were visited.
  for (int i = FieldDefs().Count() - 1; i >= 0; --i) {
    TFieldDef* d = FieldDefs()[i];
    if (!TvlxCommon::IsSupportedType(d->DataType()) ||
        ((CopyOptions & mtcpoOnlyActiveFields) && Source->FindField(d->Name()) == nullptr) || d->InternalCalcField()) {
      FieldDefs().Delete(i);
      continue;
    }
    if ((CopyOptions & mtcpoStringAsWideString) && (d->DataType() == ftString || d->DataType() == ftFixedChar))
      d->SetDataType(ftWideString);
  }
  // Fields made here are kept: a table with some fields of its own makes no default fields at open, so
  // the data fields are made too whenever the source keeps its own or calculated ones are added.
  if (!Source->DefaultFields() || (CopyOptions & (mtcpoLookup | mtcpoCalculated)))
    for (int i = 0; i < FieldDefs().Count(); ++i) FieldDefs()[i]->CreateField(this);
  // Lookup and calculated fields are copied from the source's field objects, as plain data fields
  // when the AsData option is given; mtcpoFieldIndex gives each the position it had in the source.
  for (TField* f : Source->Fields()) {
    TField* made = nullptr;
    if (f->FieldKind() == fkLookup && (CopyOptions & mtcpoLookup))
      made = CreateFieldAs(f, (CopyOptions & mtcpoLookupAsData) != 0);
    else if (f->FieldKind() == fkCalculated && (CopyOptions & mtcpoCalculated))
      made = CreateFieldAs(f, (CopyOptions & mtcpoCalculatedAsData) != 0);
    if (made != nullptr && (CopyOptions & mtcpoFieldIndex)) made->SetIndex(f->Index());
  }
  if (CopyOptions & mtcpoProperties) CopyFieldsProperties(Source, this);
  ResetAutoInc();
}

// Returns a new field modelled on Field, or nullptr for a missing field, an unsupported type or a
// type with no field class. The field is owned by the table's owner when there is one, else by the
// table.
TField* TvlxCustomMemTable::CreateFieldAs(TField* Field, bool AForceAsData) {
  if (Field == nullptr || !TvlxCommon::IsSupportedType(Field->DataType())) return nullptr;
  const TFieldClass cls = ChooseFieldClass(Field->DataType());
  if (!cls) return nullptr;
  TField* f = cls.Create(Owner() != nullptr ? Owner() : this);
  try {
    f->SetSize(Field->Size());
    f->SetFieldName(Field->FieldName());
    if (AForceAsData) {
      f->SetFieldKind(fkData);
    } else {
      f->SetFieldKind(Field->FieldKind());
      f->SetKeyFields(Field->KeyFields());
      f->SetLookupDataSet(Field->LookupDataSet());
      f->SetLookupResultField(Field->LookupResultField());
      f->SetLookupKeyFields(Field->LookupKeyFields());
    }
    if (auto* b = dynamic_cast<TBCDField*>(f))
      if (auto* sb = dynamic_cast<TBCDField*>(Field)) b->SetPrecision(sb->Precision());
    // The field joins the table only after it is fully set; any failure up to and including this
    // step deletes it.
    f->SetDataSet(this);
  } catch (...) {
    delete f;
    throw;
  }
  return f;
}

// Copies display and validation properties between two distinct fields. Each type-specific group
// is copied only when both fields belong to that class. OnSetupFieldProperties runs last, so its
// handler can override every copied value.
void TvlxCustomMemTable::CopyFieldProperties(TField* Source, TField* Destination) {
  if (Source == nullptr || Destination == nullptr || Source == Destination) return;
  Destination->SetDisplayWidth(Source->DisplayWidth());
  Destination->SetDisplayLabel(Source->DisplayLabel());
  Destination->SetRequired(Source->Required());
  Destination->SetReadOnly(Source->ReadOnly());
  Destination->SetVisible(Source->Visible());
  Destination->SetDefaultExpression(Source->DefaultExpression());
  Destination->SetAlignment(Source->Alignment());
  Destination->SetProviderFlags(Source->ProviderFlags());
  // Lookup settings change only while the destination has no dataset or its dataset is closed.
  if (Destination->DataSet() == nullptr || !Destination->DataSet()->Active()) {
    Destination->SetLookupCache(Source->LookupCache());
    Destination->SetLookupDataSet(Source->LookupDataSet());
    Destination->SetLookupKeyFields(Source->LookupKeyFields());
    Destination->SetLookupResultField(Source->LookupResultField());
    Destination->SetKeyFields(Source->KeyFields());
  }
  if (auto* s = dynamic_cast<TNumericField*>(Source))
    if (auto* d = dynamic_cast<TNumericField*>(Destination)) {
      d->SetDisplayFormat(s->DisplayFormat());
      d->SetEditFormat(s->EditFormat());
    }
  if (auto* s = dynamic_cast<TIntegerField*>(Source))
    if (auto* d = dynamic_cast<TIntegerField*>(Destination)) {
      d->SetMaxValue(s->MaxValue());
      d->SetMinValue(s->MinValue());
    }
  if (auto* s = dynamic_cast<TDateTimeField*>(Source))
    if (auto* d = dynamic_cast<TDateTimeField*>(Destination)) d->SetDisplayFormat(s->DisplayFormat());
  if (auto* s = dynamic_cast<TBooleanField*>(Source))
    if (auto* d = dynamic_cast<TBooleanField*>(Destination)) d->SetDisplayValues(s->DisplayValues());
  if (dynamic_cast<TStringField*>(Source) != nullptr && dynamic_cast<TStringField*>(Destination) != nullptr)
    Destination->SetTransliterate(Source->Transliterate());
  if (auto* s = dynamic_cast<TFloatField*>(Source))
    if (auto* d = dynamic_cast<TFloatField*>(Destination)) {
      d->SetMaxValue(s->MaxValue());
      d->SetMinValue(s->MinValue());
      d->SetPrecision(s->Precision());
      d->SetCurrency(s->IsCurrency());
    }
  if (dynamic_cast<TBlobField*>(Source) != nullptr && dynamic_cast<TBlobField*>(Destination) != nullptr)
    Destination->SetTransliterate(Source->Transliterate());
  if (OnSetupFieldProperties) OnSetupFieldProperties(*this, Destination);
}

// Pairs fields by name: each field of Destination looks up its namesake in Source, and the
// properties go to this table's field at that position; each caller here passes this as
// Destination.
void TvlxCustomMemTable::CopyFieldsProperties(TDataSet* Source, TDataSet* Destination) {
  if (Source == nullptr || Destination == nullptr) return;
  for (int i = 0; i < Destination->Fields().Count() && i < Fields().Count(); ++i) {
    TField* s = Source->FindField(Destination->Fields()[i]->FieldName());
    if (s != nullptr) CopyFieldProperties(s, Fields()[i]);
  }
}

// ---- persistence ------------------------------------------------------------------------------------------

void TvlxCustomMemTable::SetActive(bool Value) {
  // Closing saves first, while the rows are still readable, and opening loads afterwards.
  // FPersistentLoading keeps an open during the load from starting a second load.
  if (!Value && Active() && FPersistent) SavePersistent();
  TDataSet::SetActive(Value);
  if (Value && Active() && FPersistent && !FPersistentLoading) {
    FPersistentLoading = true;
    try {
      LoadPersistent();
    } catch (...) {
      FPersistentLoading = false;
      throw;
    }
    FPersistentLoading = false;
  }
}

void TvlxCustomMemTable::SavePersistent() {
  // Nothing is written while the table is closed, for a non-persistent table or one without a file
  // or format, or when a save already happened since the last load.
  if (!Active() || FPersistentSaved || !FPersistent || FPersistentFile.empty() || FPersistentFormat == nullptr) return;
  // ChangeFileExt swaps the extension: "data.vlx" with ".bak" gives "data.bak", but with ".vlx" it
  // gives the file's own name, which is refused.
  const String backup = ChangeFileExt(FPersistentFile, FPersistentBackupExt);
  // A backup under the file's own name would delete the file it is meant to keep.
  if (FPersistentBackup && backup == FPersistentFile)
    throw EMemTableError(Format(SPersistentBackupName, {FPersistentFile}));
  try {
    // The backup is a whole copy taken before the file is replaced: whatever fails after it, the old
    // rows are in one of the two. The persistent file always holds the whole table, whatever the format
    // does with a file it is given.
    if (FPersistentBackup && FileExists(FPersistentFile)) {
      SaveFileReplacing(backup, [&](TStream& Copy) {
        // Other writers are shut out while the old file is read, and CopyFrom with count 0 copies
        // the whole stream.
        TFileStream old(FPersistentFile, static_cast<Word>(fmOpenRead | fmShareDenyWrite));
        Copy.CopyFrom(&old, 0);
      });
    }
    WriteFileViaFormat(FPersistentFile, FPersistentFormat, false);
  } catch (const EFileStreamError& E) {
    // File stream errors reach the caller as the table's own error type with the same message;
    // other exceptions pass unchanged.
    throw EMemTableError(E.Message());
  }
  // This is set only after a full write, so a failed save is tried again at the next attempt.
  FPersistentSaved = true;
}

void TvlxCustomMemTable::LoadPersistent() {
  if (FPersistent && !FPersistentFile.empty() && FPersistentFormat != nullptr && FileExists(FPersistentFile)) {
    // FPersistent is off during the load, so a save requested meanwhile returns at once; it is set
    // again on both paths.
    FPersistent = false;
    try {
      LoadFromFileViaFormat(FPersistentFile, FPersistentFormat);
    } catch (...) {
      FPersistent = true;
      FPersistentSaved = false;
      throw;
    }
    FPersistent = true;
    First();
  }
  // After any call, whether or not a file was loaded, the state counts as unsaved, so the next
  // close writes the file.
  FPersistentSaved = false;
}

// ---- the table as text and as a value ---------------------------------------------------------------------

String TvlxCustomMemTable::CommaText() {
  // Each byte of the saved stream becomes the UTF-16 unit with the same value (0..255).
  // SetCommaText does the reverse, so any byte content survives the round trip.
  TMemoryStream stream;
  SaveToStreamViaFormat(&stream, FCommaTextFormat);
  String text(static_cast<std::size_t>(stream.Size()), u'\0');
  const auto* bytes = static_cast<const Byte*>(stream.Memory());
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char16_t>(bytes[i]);
  return text;
}

void TvlxCustomMemTable::SetCommaText(const String& Value) {
  TMemoryStream stream;
  std::vector<Byte> bytes(Value.size());
  for (std::size_t i = 0; i < Value.size(); ++i) {
    // Units above 0xFF are refused before anything is loaded: U+00E9 passes as byte 0xE9, and
    // U+20AC is rejected with code 8364.
    if (Value[i] > 0xFF) throw EMemTableError(Format(SCommaTextChar, {static_cast<int>(Value[i])}));
    bytes[i] = static_cast<Byte>(Value[i]);
  }
  stream.Write(bytes.data(), static_cast<Int64>(bytes.size()));
  stream.SetPosition(0);
  ReplaceFromStreamViaFormat(&stream, FCommaTextFormat);
}

Variant TvlxCustomMemTable::AllData() {
  // A closed table gives an empty Variant, not an empty byte array.
  if (!Active()) return Variant();
  TMemoryStream stream;
  SaveToStreamViaFormat(&stream, FAllDataFormat);
  return VarFromBytes(stream.Memory(), static_cast<std::size_t>(stream.Size()));
}

void TvlxCustomMemTable::SetAllData(const Variant& Value) {
  // Null, empty or non-array values are ignored silently; any byte array replaces the table's
  // content through FAllDataFormat.
  if (VarIsNull(Value) || VarIsEmpty(Value) || !VarIsArray(Value)) return;
  const std::vector<Byte> bytes = VarToBytes(Value);
  TMemoryStream stream;
  stream.Write(bytes.data(), static_cast<Int64>(bytes.size()));
  stream.SetPosition(0);
  ReplaceFromStreamViaFormat(&stream, FAllDataFormat);
}
