/*
 * Runs one save or load of a memory table through a stream in three phases. Prepare puts the table
 * into a save or load state and records in FWas each setting it changes. Run writes or reads
 * definitions and then records. Finish puts the recorded settings back, carrying on past a failing
 * step and rethrowing the first failure. A compress or decompress handler routes the data through
 * an owned memory stream between FOrigStream and the work stream, and SaveFields and LoadFields,
 * built from the sf option masks, select the fields involved.
 */
#include "engines/vlx/vlxStreamFormat.h"

TvlxCustomStreamFormat::TvlxCustomStreamFormat(TComponent* AOwner) : TComponent(AOwner) {}
TvlxCustomStreamFormat::~TvlxCustomStreamFormat() = default;

// Copies every option mask from another format; handlers and stream state stay as they are, and
// any other source goes to TComponent::Assign.
void TvlxCustomStreamFormat::Assign(const TPersistent* Source) {
  if (const auto* s = dynamic_cast<const TvlxCustomStreamFormat*>(Source)) {
    sfData = s->sfData;
    sfCalculated = s->sfCalculated;
    sfLookup = s->sfLookup;
    sfNonVisible = s->sfNonVisible;
    sfBlobs = s->sfBlobs;
    sfDef = s->sfDef;
    sfIndexDef = s->sfIndexDef;
    sfFiltered = s->sfFiltered;
    sfIgnoreRange = s->sfIgnoreRange;
    sfIgnoreMasterDetail = s->sfIgnoreMasterDetail;
    sfDeltas = s->sfDeltas;
    sfDontFilterDeltas = s->sfDontFilterDeltas;
    sfAppend = s->sfAppend;
    sfFieldKind = s->sfFieldKind;
    sfFromStart = s->sfFromStart;
    return;
  }
  TComponent::Assign(Source);
}

void TvlxCustomStreamFormat::Save(TvlxCustomMemTable* Table, TStream* Stream) {
  FOrigStream = Stream;
  FWorkStream = nullptr;
  FWas = {};
  // FWas starts empty, and Prepare sets each flag right after its step, so FinishSave undoes only
  // what was done even when PrepareSave stops halfway. An error during that clean-up goes to
  // HandleCurrentException, and the original error is rethrown.
  try {
    PrepareSave(Table);
    RunSave(Table);
  } catch (...) {
    try {
      FinishSave(Table);
    } catch (...) {
      HandleCurrentException(Table);
    }
    FOrigStream = FWorkStream = nullptr;
    throw;
  }
  FinishSave(Table);
  FOrigStream = FWorkStream = nullptr;
}

void TvlxCustomStreamFormat::Load(TvlxCustomMemTable* Table, TStream* Stream) {
  FOrigStream = Stream;
  FWorkStream = nullptr;
  FWas = {};
  try {
    PrepareLoad(Table);
    RunLoad(Table);
  } catch (...) {
    try {
      // A failed load first discards what it read, then restores the table with Succeeded false.
      DiscardLoad(Table);
      FinishLoad(Table, false);
    } catch (...) {
      HandleCurrentException(Table);
    }
    FOrigStream = FWorkStream = nullptr;
    throw;
  }
  FinishLoad(Table, true);
  FOrigStream = FWorkStream = nullptr;
}

void TvlxCustomStreamFormat::LoadReplacing(TvlxCustomMemTable* Table, TStream* Stream) {
  FReplaceRecords = true;
  try {
    Load(Table, Stream);
  } catch (...) {
    FReplaceRecords = false;
    throw;
  }
  FReplaceRecords = false;
}

// ---- save ------------------------------------------------------------------------------------------------

void TvlxCustomStreamFormat::ChooseSaveFields(TvlxCustomMemTable* Table) {
  const int n = Table->FieldCount();
  SaveFields.assign(static_cast<std::size_t>(n), -1);
  for (int i = 0; i < n; ++i) {
    TField* f = Table->Fields()[i];
    int& e = SaveFields[static_cast<std::size_t>(i)];
    // A blob is dropped at once when blobs are not saved. When they are, it is marked before the
    // kind check, which only adds marks except for aggregates, so it stays marked even if its
    // kind's flag is off.
    if (f->IsBlob()) {
      if (!(sfBlobs & sfSaveBlobs)) continue;
      e = i;
    }
    switch (f->FieldKind()) {
      case fkData: case fkInternalCalc: if (sfData & sfSaveData) e = i; break;
      case fkCalculated: if (sfCalculated & sfSaveCalculated) e = i; break;
      case fkLookup: if (sfLookup & sfSaveLookup) e = i; break;
      case fkAggregate: e = -1; break;
    }
    // Visibility is checked last and overrides every earlier mark.
    if (!f->Visible() && !(sfNonVisible & sfSaveNonVisible)) e = -1;
  }
}

void TvlxCustomStreamFormat::PrepareSave(TvlxCustomMemTable* Table) {
  Table->DisableControls();
  FWas.ControlsDisabled = true;
  Table->Common()->Lock();
  FWas.Locked = true;
  FWas.State = Table->TableState();
  Table->SetTableState(mtstSave);
  FWas.StateSet = true;
  Table->Progress(0, mtpcSave);
  FWas.Filtered = Table->Filtered();
  // With sfSaveFiltered, a filtered table is unfiltered for the save, and FinishSave puts the
  // filter back.
  if (FWas.Filtered && (sfFiltered & sfSaveFiltered)) {
    Table->SetFiltered(false);
    FWas.FilterSwitched = true;
  }
  // A table reading through its detail index moves to that index's base and drops its master link
  // when master-detail is to be ignored; an active range index is left for its base the same way.
  if (Table->DetailIndex() != nullptr && Table->CurIndex() == Table->DetailIndex() &&
      (sfIgnoreMasterDetail & sfSaveIgnoreMasterDetail)) {
    FWas.DetailIndex = Table->DetailIndex();
    FWas.MasterLinkUsed = Table->MasterLinkUsed();
    Table->SwitchToIndex(FWas.DetailIndex->Base());
    Table->SetMasterLinkUsed(false);
  }
  if (Table->RangeActive() && Table->RangeIndex() != nullptr && (sfIgnoreRange & sfSaveIgnoreRange)) {
    FWas.RangeIndex = Table->RangeIndex();
    Table->SwitchToIndex(FWas.RangeIndex->Base());
  }
  // With a compress handler, records go to an owned memory stream and reach the caller's stream
  // only in FinishSave.
  if (OnCompress) {
    FOwnedWorkStream = std::make_unique<TMemoryStream>();
    FWorkStream = FOwnedWorkStream.get();
  } else {
    FWorkStream = FOrigStream;
  }
  // sfSaveAppend writes after the existing content, sfSaveInsert writes at the current position,
  // and otherwise the stream is emptied and written from its start.
  if (sfAppend & sfSaveAppend) {
    FWorkStream->Seek(0, TSeekOrigin::soEnd);
  } else if (!(sfAppend & sfSaveInsert)) {
    // An empty stream is left as it is: truncating a file, even an empty one, makes the file system
    // write its whole new content out when the file is closed.
    if (FWorkStream->Size() != 0) FWorkStream->SetSize(0);
    FWorkStream->SetPosition(0);
  }
  ChooseSaveFields(Table);
  Table->UpdateIsFiltered();
}

void TvlxCustomStreamFormat::RunSave(TvlxCustomMemTable* Table) {
  if (OnBeforeSave) OnBeforeSave(this);
  WriteDefinitions(Table);
  WriteRecords(Table);
  if (OnAfterSave) OnAfterSave(this);
}

// Each restore goes through step, which keeps the first exception and carries on, so a failed
// compression still re-enables controls. Compression runs first, from the start of the work
// stream, and the kept exception is rethrown only after FWas and the owned stream are cleared.
void TvlxCustomStreamFormat::FinishSave(TvlxCustomMemTable* Table) {
  std::exception_ptr failure;
  auto step = [&](auto&& f) {
    try {
      f();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  };
  if (OnCompress && FOwnedWorkStream) step([&] {
      FOwnedWorkStream->SetPosition(0);
      OnCompress(*Table, FOwnedWorkStream.get(), FOrigStream);
    });
  if (FWas.DetailIndex != nullptr) step([&] {
      Table->SwitchToIndex(FWas.DetailIndex);
      Table->SetMasterLinkUsed(FWas.MasterLinkUsed);
    });
  if (FWas.RangeIndex != nullptr) step([&] { Table->SwitchToIndex(FWas.RangeIndex); });
  if (FWas.FilterSwitched) step([&] { Table->SetFiltered(FWas.Filtered); });
  if (FWas.StateSet) Table->SetTableState(FWas.State);
  step([&] { Table->Progress(100, mtpcSave); });
  if (FWas.Locked) Table->Common()->Unlock();
  step([&] { Table->UpdateIsFiltered(); });
  if (FWas.ControlsDisabled) step([&] { Table->EnableControls(); });
  FOwnedWorkStream.reset();
  FWas = {};
  if (failure) std::rethrow_exception(failure);
}

// ---- load ------------------------------------------------------------------------------------------------

void TvlxCustomStreamFormat::CollectFieldNames(TvlxCustomMemTable* Table, std::vector<String>& Names, bool) {
  Names.clear();
  // Lists the display names of the table's fields in order; the flag is not read here.
  for (TField* f : Table->Fields()) Names.push_back(f->DisplayName());
}

bool TvlxCustomStreamFormat::LoadAllowed(TFieldKind Kind, TFieldType Type, bool Visible) const {
  // Mirrors the save rules: the flag for the field's kind, the blob flag and the visibility flag
  // must all allow loading, and aggregates never load.
  switch (Kind) {
    case fkCalculated: if (!(sfCalculated & sfLoadCalculated)) return false; break;
    case fkLookup: if (!(sfLookup & sfLoadLookup)) return false; break;
    case fkData: case fkInternalCalc: if (!(sfData & sfLoadData)) return false; break;
    case fkAggregate: return false;
  }
  if (IsBlobFieldType(Type) && !(sfBlobs & sfLoadBlobs)) return false;
  if (!Visible && !(sfNonVisible & sfLoadNonVisible)) return false;
  return true;
}

// Position i in the names is the i-th value in the stream, and LoadFields[i] is the table field it
// fills, or -1 for none. MapLoadField chooses the field, and a chosen field excluded by its kind,
// type or visibility goes back to -1.
void TvlxCustomStreamFormat::ChooseLoadFields(TvlxCustomMemTable* Table, bool AfterDefinitions) {
  std::vector<String> names;
  CollectFieldNames(Table, names, AfterDefinitions);
  const int n = static_cast<int>(names.size());
  LoadFields.assign(static_cast<std::size_t>(n), -1);
  LoadFieldWidths.assign(static_cast<std::size_t>(n), -1);
  for (int i = 0; i < n; ++i) {
    int& j = LoadFields[static_cast<std::size_t>(i)];
    MapLoadField(Table, names[static_cast<std::size_t>(i)], AfterDefinitions, j, i, n);
    if (j < 0 || j >= Table->FieldCount()) continue;
    TField* f = Table->Fields()[j];
    if (!LoadAllowed(f->FieldKind(), f->DataType(), f->Visible())) j = -1;
  }
}

// Maps nothing, so every LoadFields entry stays -1 here.
void TvlxCustomStreamFormat::MapLoadField(TvlxCustomMemTable*, const String&, bool, int&, int, int) {}

void TvlxCustomStreamFormat::PrepareLoad(TvlxCustomMemTable* Table) {
  Table->DisableControls();
  FWas.ControlsDisabled = true;
  Table->Common()->Lock();
  FWas.Locked = true;
  FWas.State = Table->TableState();
  Table->SetTableState(mtstLoad);
  FWas.StateSet = true;
  FWas.Persistent = Table->Persistent();
  FWas.EnableIndexes = Table->EnableIndexes();
  FWas.IgnoreReadOnly = Table->IgnoreReadOnly();
  FWas.IgnoreAutoIncPopulation = Table->IgnoreAutoIncPopulation();
  FWas.FlagsSet = true;
  // For the load, persistence and index upkeep are off, read-only fields can be written, and
  // auto-increment population is ignored; FinishLoad restores all four from FWas.
  Table->SetPersistent(false);
  Table->SetEnableIndexes(false);
  Table->SetIgnoreReadOnly(true);
  Table->SetIgnoreAutoIncPopulation(true);
  FBookmark.clear();
  // The current row is remembered only for an open, non-empty table with AutoReposition.
  if (Table->Active() && !Table->IsEmpty() && Table->AutoReposition()) FBookmark = Table->GetBookmark();
  Table->Progress(0, mtpcLoad);
  if (OnDeCompress) {
    FOwnedWorkStream = std::make_unique<TMemoryStream>();
    FWorkStream = FOwnedWorkStream.get();
    // The caller's stream is rewound when sfLoadFromStart asks, decoded into the owned stream, and
    // that stream is rewound for reading.
    if (sfFromStart & sfLoadFromStart) FOrigStream->SetPosition(0);
    OnDeCompress(*Table, FOrigStream, FWorkStream);
    FWorkStream->SetPosition(0);
  } else {
    FWorkStream = FOrigStream;
    if (sfFromStart & sfLoadFromStart) FWorkStream->SetPosition(0);
  }
  // Fields are chosen once here and again in RunLoad after the definitions are read.
  ChooseLoadFields(Table, false);
}

void TvlxCustomStreamFormat::RunLoad(TvlxCustomMemTable* Table) {
  if (OnBeforeLoad) OnBeforeLoad(this);
  ReadDefinitions(Table);
  ChooseLoadFields(Table, true);
  // An empty LoadFields, as for a table with no fields, stops the load before any record is read.
  if (LoadFields.empty()) throw EMemTableError(String(u"Couldnt determine field count for load."));
  ReadRecords(Table);
  CommitLoad(Table);
  if (OnAfterLoad) OnAfterLoad(this);
}

// Runs every restore through step, as FinishSave does. On success, widths above 0 go to valid
// loaded fields, indexes are rebuilt after the flags return, and position and refresh follow after
// unlocking; a failed load skips all four.
void TvlxCustomStreamFormat::FinishLoad(TvlxCustomMemTable* Table, bool Succeeded) {
  std::exception_ptr failure;
  auto step = [&](auto&& f) {
    try {
      f();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  };
  if (Succeeded)
    for (std::size_t i = 0; i < LoadFieldWidths.size() && i < LoadFields.size(); ++i) {
      const int j = LoadFields[i];
      if (LoadFieldWidths[i] > 0 && j >= 0 && j < Table->FieldCount())
        Table->Fields()[j]->SetDisplayWidth(LoadFieldWidths[i]);
    }
  if (FWas.FlagsSet) {
    Table->SetPersistent(FWas.Persistent);
    Table->SetEnableIndexes(FWas.EnableIndexes);
    Table->SetIgnoreReadOnly(FWas.IgnoreReadOnly);
    Table->SetIgnoreAutoIncPopulation(FWas.IgnoreAutoIncPopulation);
  }
  if (Succeeded) step([&] {
      Table->Common()->MarkIndexesDirty();
      Table->Common()->RebuildIndexes();
    });
  if (FWas.Locked) Table->Common()->Unlock();
  // A failed load changed nothing: the table keeps its position.
  if (Succeeded && Table->Active()) step([&] { RestorePositionAfterLoad(Table); });
  if (FWas.ControlsDisabled) step([&] { Table->EnableControls(); });
  step([&] { Table->Progress(100, mtpcLoad); });
  if (FWas.StateSet) Table->SetTableState(FWas.State);
  if (Succeeded && Table->Active()) step([&] { RefreshAfterLoad(Table); });
  FOwnedWorkStream.reset();
  FBookmark.clear();
  FWas = {};
  if (failure) std::rethrow_exception(failure);
}

void TvlxCustomStreamFormat::RestorePositionAfterLoad(TvlxCustomMemTable* Table) {
  // The remembered row is used only while AutoReposition is on and the bookmark is still valid;
  // otherwise the table goes to its first row.
  if (Table->AutoReposition() && !FBookmark.empty() && Table->BookmarkValid(FBookmark)) {
    Table->GotoBookmark(FBookmark);
    return;
  }
  Table->First();
}

// Does nothing in this base class.
void TvlxCustomStreamFormat::RefreshAfterLoad(TvlxCustomMemTable* Table) { (void)Table; }
