#include "engines/virttable/VirtTable.h"

#include <algorithm>

#include "engines/virttable/VtTypes.h"
#include "engines/virttable/VtXml.h"
#include "platform/classes/Files.h"
#include "platform/rtl/Exceptions.h"

namespace {

// Raises the counter for the life of the guard.
struct TNesting {
  explicit TNesting(int& Counter) : FCounter(Counter) { ++FCounter; }
  ~TNesting() { --FCounter; }
  int& FCounter;
};

// Count bytes over as many reads as the stream needs (a stream may hand out less than it holds);
// the stream read error when it ends first.
void ReadFully(TStream& Stream, Byte* Buffer, std::size_t Count) {
  while (Count > 0) {
    const Int64 got = Stream.Read(Buffer, static_cast<Int64>(Count));
    if (got <= 0) throw EReadError(msg::SReadError, TFailureKind::fkCutShort);
    Buffer += got;
    Count -= static_cast<std::size_t>(got);
  }
}

// What an untyped definition becomes, and the text length of a GUID in braces.
constexpr int kUnknownTypeTextSize = 20;
constexpr int kGuidSize = 38;

bool KeepsPrecision(TFieldType t) {
  switch (t) {
    case ftSmallint: case ftInteger: case ftWord: case ftFloat: case ftCurrency: case ftDate: case ftTime:
    case ftDateTime: case ftLargeint: case ftTimeStamp: case ftTimeStampOffset: case ftLongWord: case ftShortint: case ftByte:
    case ftExtended: case ftSingle:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool TVirtTable::SameDefinitions(const std::vector<vt::TStreamFieldDef>& Defs) const {
  if (static_cast<std::size_t>(FieldDefs().Count()) != Defs.size()) return false;
  for (std::size_t i = 0; i < Defs.size(); ++i) {
    const TFieldDef* own = FieldDefs()[static_cast<int>(i)];
    const vt::TStreamFieldDef& d = Defs[i];
    if (own->Name() != d.Name || own->DataType() != d.DataType || own->Size() != d.Size ||
        (KeepsPrecision(d.DataType) && own->Precision() != d.Precision))
      return false;
  }
  return true;
}

std::vector<vt::TStreamPersistentField> TVirtTable::PersistentFieldsToSave() const {
  std::vector<vt::TStreamPersistentField> persistent;
  if (!DefaultFields())
    for (TField* f : Fields())
      if (f->FieldKind() != fkLookup)
        persistent.push_back({f->FieldName(), static_cast<Word>(f->FieldKind()), static_cast<Word>(f->DataType()),
                              static_cast<Word>(f->Size())});
  return persistent;
}

void TVirtTableData::InternalInitFields() {
  if (!FDefs) return;
  for (const auto& def : *FDefs)
    vt::AddFieldDescForFieldDef(*this, def->Name(), def->DataType(), def->Size(), (def->Attributes() & faFixed) != 0,
                                def->Required(), def->Precision());
}

TVirtTable::TVirtTable(TComponent* AOwner) : TMemDataSet(AOwner) {
  BindRecordSet(std::make_unique<TVirtTableData>(&FieldDefs()));
}

TVirtTable::~TVirtTable() {
  try {
    Close();
  } catch (...) {
    HandleCurrentException(this);
  }
}

void TVirtTable::SetOptions(TVirtTableOptions Value) {
  FOptions = Value;
  Data()->SetEmptyStrToNull = HasOption(voSetEmptyStrToNull);
}

void TVirtTable::FireProgress(int Percent) {
  if (OnProgress) OnProgress(this, Percent);
}

vt::TProgressFunc TVirtTable::ProgressFunc() {
  // Without a callback the per-row report costs one test.
  if (!OnProgress) return nullptr;
  return [this](int Percent) { FireProgress(Percent); };
}

void TVirtTable::CursorClose() {
  TNesting guard(FAvoidReload);
  TMemDataSet::CursorClose();
  if (HasOption(voPersistentData)) Data()->SetToBegin();
  else Data()->Close();
}

void TVirtTable::Clear() {
  if (State() == dsEdit || State() == dsInsert) Cancel();
  if (Data()->Active()) Data()->EmptyData();
  if (Active()) Resync(0);
}

void TVirtTable::DeleteFields() {
  Clear();
  TNesting guard(FAvoidReload);
  const bool was = FAvoidRefreshData;
  FAvoidRefreshData = true;
  Close();
  FieldDefs().Clear();
  Fields().Clear();
  FAvoidRefreshData = was;
}

void TVirtTable::DefinitionsChanged(TObject* Sender) {
  TMemDataSet::DefinitionsChanged(Sender);
  if (FAvoidRefreshData) return;
  // A definition without a type (one added unnamed and untyped among them) is a short text, and a GUID
  // always takes its 38 characters; the changes made here report back to this function, which they
  // must not reach.
  bool needsFix = false;
  for (const auto& d : FieldDefs())
    needsFix |= d->DataType() == ftUnknown || (d->DataType() == ftGuid && d->Size() != kGuidSize);
  if (needsFix) {
    FAvoidRefreshData = true;
    for (const auto& d : FieldDefs()) {
      if (d->DataType() == ftUnknown) {
        d->SetDataType(ftString);
        d->SetSize(kUnknownTypeTextSize);
      } else if (d->DataType() == ftGuid) {
        d->SetSize(kGuidSize);
      }
    }
    FAvoidRefreshData = false;
  }
  if (FAvoidReload > 0) return;
  RestructureKeepingData();
}

void TVirtTable::RestructureKeepingData() {
  TNesting guard(FAvoidReload);
  const bool wasActive = Active();
  if (!Data()->Active() || Data()->RecordCount() == 0) {
    Close();
    Data()->Close();
    if (wasActive) Open();
    return;
  }
  // Write the rows by the descriptors they were stored with, then read them back into the new
  // structure: values follow their field names, converted when a type changed.
  TMemoryStream stream;
  vt::WriteVirtTableStream(stream, StreamDefsOfDescriptors(), *Data(), nullptr);
  Close();
  Data()->Close();
  LoadInto(stream, false);
  if (wasActive && !Active()) Open();
}

std::vector<vt::TStreamFieldDef> TVirtTable::StreamDefsOfDefinitions() const {
  std::vector<vt::TStreamFieldDef> defs;
  for (const auto& d : FieldDefs()) defs.push_back({d->Name(), d->DataType(), d->Size(), d->Precision()});
  return defs;
}

std::vector<vt::TStreamFieldDef> TVirtTable::StreamDefsOfDescriptors() const {
  std::vector<vt::TStreamFieldDef> defs;
  for (const auto& d : Data()->Fields()) {
    const TFieldType type = vt::TFieldTypeMap::GetFieldType(d->DataType());
    int size = 0;
    int precision = d->Length;
    switch (type) {
      case ftString: case ftWideString: case ftGuid: case ftBytes: case ftVarBytes: size = d->Length; precision = 0; break;
      case ftBCD: case ftFMTBcd: size = d->Scale; break;
      default: break;
    }
    defs.push_back({d->Name, type, size, precision});
  }
  return defs;
}

void TVirtTable::SaveDefs(TStream& Stream, const std::vector<vt::TStreamFieldDef>& Defs,
                          const std::vector<vt::TStreamPersistentField>& Persistent, bool AllRows) {
  TNesting guard(FAvoidReload);
  if (!Active()) {
    if (!Data()->Active()) {
      // A table never opened (or closed without voPersistentData) has no rows; its definitions are
      // written all the same.
      vt::TMemData empty;
      vt::WriteVirtTableStream(Stream, Defs, empty, nullptr, Persistent);
      return;
    }
    // Closed with its rows kept. Which of them a filter, a master or the shown update kinds let
    // through only an open table can tell: it is opened for the save and closed again.
    if (!AllRows && Data()->RecordCount() > 0 && (Filtered() || IsLocalMasterDetail() || CachedUpdates())) {
      DisableControls();
      try {
        Open();
        SaveDefs(Stream, Defs, Persistent, AllRows);
      } catch (...) {
        Close();
        EnableControls();
        throw;
      }
      Close();
      EnableControls();
      return;
    }
  } else {
    CheckBrowseMode();
  }
  // Rows deleted under cached updates are never written; a filter or master hides rows unless all
  // are asked for.
  vt::TItemFilter include;
  const bool shownOnly = !AllRows && Active() && RowsMayBeHidden();
  if (Data()->DeletedCount() > 0 || shownOnly)
    include = [this, shownOnly](const vt::TItemHeader* Item) {
      return Item->Status != vt::isDeleted && (!shownOnly || RowShown(Item));
    };
  vt::WriteVirtTableStream(Stream, Defs, *Data(), ProgressFunc(), Persistent, include);
}

void TVirtTable::SaveToStream(TStream* Stream, bool StoreFields, bool StoreAllData) {
  if (!Stream) DatabaseError(u"Stream is not assigned", this);
  std::vector<vt::TStreamPersistentField> persistent;
  if (StoreFields) persistent = PersistentFieldsToSave();
  SaveDefs(*Stream, StreamDefsOfDefinitions(), persistent, StoreAllData);
}

void TVirtTable::SaveToFile(const String& FileName, bool StoreFields, bool StoreAllData) {
  SaveFileReplacing(FileName, [&](TStream& File) { SaveToStream(&File, StoreFields, StoreAllData); });
}

void TVirtTable::LoadFromFile(const String& FileName, bool LoadFields, bool DecodeHTMLEntities) {
  TFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(&file, LoadFields, DecodeHTMLEntities);
}

void TVirtTable::LoadFromStream(TStream* Stream, bool LoadFields, bool DecodeHTMLEntities) {
  if (!Stream) DatabaseError(u"Stream is not assigned", this);
  TNesting guard(FAvoidReload);
  {
    // The format is told by five bytes, taken after a byte-order mark when one leads: a shorter
    // stream is refused here with the stream read error, whatever its first bytes look like.
    std::vector<Byte> head(vt::kMinStreamSize);
    Stream->SetPosition(0);
    ReadFully(*Stream, head.data(), head.size());
    if (head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) {
      head.resize(3 + vt::kMinStreamSize);
      ReadFully(*Stream, head.data() + vt::kMinStreamSize, 3);
    }
    if (vt::IsXmlStream(head)) {
      LoadXml(*Stream, LoadFields, DecodeHTMLEntities);
      return;
    }
  }
  LoadInto(*Stream, LoadFields);
}

void TVirtTable::LoadXml(TStream& Stream, bool LoadFields, bool DecodeHTMLEntities) {
  // The whole document goes into a table of its own first (schema, then rows); only a good document
  // reaches this table, through the binary format's all-or-nothing load.
  vt::XmlTextReader reader(Stream, DecodeHTMLEntities);
  TFieldDefs defs(nullptr);
  std::vector<String> nameMap;
  vt::ReadXmlSchema(reader, defs, nameMap, this);
  if (defs.Count() == 0) throw Exception(u"Invalid XML document");  // no rowset schema
  TVirtTable staging(nullptr);
  staging.FieldDefs().Assign(LoadFields ? &defs : &FieldDefs());
  staging.Open();
  vt::ReadXmlRows(reader, staging, nameMap);
  TMemoryStream binary;
  staging.SaveToStream(&binary, false, true);
  binary.SetPosition(0);
  LoadInto(binary, LoadFields);
  if (!LoadFields) return;
  // The binary format keeps no attributes: the schema's come back here.
  for (const auto& d : defs)
    if (TFieldDef* own = FieldDefs().FindDef(d->Name())) {
      own->SetAttributes(d->Attributes());
      if (TField* f = FindField(d->Name())) f->SetRequired((d->Attributes() & faRequired) != 0);
    }
}

void TVirtTable::LoadInto(TStream& Stream, bool LoadFields) {
  TNesting guard(FAvoidReload);
  // Everything is read into a staging record set (with its own definitions when LoadFields) first.
  struct TStaging {
    std::unique_ptr<TFieldDefs> Defs = std::make_unique<TFieldDefs>(nullptr);
    std::unique_ptr<TVirtTableData> Data;
  };
  auto newStaging = [&] {
    TStaging s;
    s.Data = std::make_unique<TVirtTableData>(LoadFields ? s.Defs.get() : &FieldDefs());
    s.Data->SetEmptyStrToNull = HasOption(voSetEmptyStrToNull);
    s.Data->SharePool(Data()->Objects().Pool());
    return s;
  };
  // Lender: an emptied record set whose tables the staging set takes.
  auto read = [&](TStaging& Into, vt::TMemData* Lender, bool CheckOnly) {
    return vt::ReadVirtTableStream(
        Stream,
        [&](const vt::TStreamContents& c) -> vt::TMemData& {
          if (LoadFields)
            for (const auto& d : c.Defs) {
              TFieldDef* def = Into.Defs->Add(d.Name, d.DataType, d.Size, false);
              if (KeepsPrecision(d.DataType)) def->SetPrecision(d.Precision);
            }
          Into.Data->Open();
          if (Lender) Into.Data->TakeSpareRoom(*Lender);
          return *Into.Data;
        },
        CheckOnly ? vt::TProgressFunc() : ProgressFunc(), CheckOnly);
  };

  // Asked to load in place, the stream is checked whole first (built record by record in one item),
  // and the rows it replaces give their memory to the staging set before it is built: a bad stream
  // still leaves everything as it was. Only when the stream keeps the table's definitions, so the new
  // rows cannot fail to open where the old ones did. A failure while the rows are built again (memory
  // running out, a file changed between the passes) would leave the table empty, so it is never
  // chosen on the caller's behalf: a load beside the rows never loses them.
  TStaging staging = newStaging();
  vt::TStreamContents contents;
  bool inPlace = false;
  if (Active() && Data()->RecordCount() > 0 && LoadPlacement == TLoadPlacement::InPlace) {
    TStaging check = newStaging();
    contents = read(check, nullptr, true);
    // In place, the rows are emptied before the stream's fields are made and opened, where the table
    // may still refuse them (a name twice, a type that is not its definition's): only the fields the
    // table already opened with are taken there.
    const auto sameField = [](const vt::TStreamPersistentField& a, const vt::TStreamPersistentField& b) {
      return a.Name == b.Name && a.Kind == b.Kind && a.DataType == b.DataType && a.Size == b.Size;
    };
    inPlace = !LoadFields || (SameDefinitions(contents.Defs) &&
                              std::ranges::equal(contents.Persistent, PersistentFieldsToSave(), sameField));
  }
  if (!inPlace) contents = read(staging, Data(), false);

  // The whole stream was good: swap it in. Should the new structure fail to open (definitions the
  // framework refuses), the old definitions and rows come back.
  struct TSavedDef {
    String Name;
    TFieldType Type;
    int Size;
    int Precision;
    TFieldAttributes Attributes;
  };
  std::vector<TSavedDef> oldDefs;
  for (const auto& d : FieldDefs()) oldDefs.push_back({d->Name(), d->DataType(), d->Size(), d->Precision(), d->Attributes()});
  const bool wasActive = Active();
  if (State() == dsEdit || State() == dsInsert) Cancel();
  const int recNo = wasActive && !IsEmpty() ? RecNo() : 0;
  const bool was = FAvoidRefreshData;
  FAvoidRefreshData = true;
  Close();
  std::unique_ptr<vt::TMemData> old = ReleaseRecordSet();
  // The table's persistent fields are set aside, not destroyed, until the new structure is open, and
  // the stream's are remembered as they are added: a refused load puts back the one and takes away the
  // other.
  std::vector<TField*> setAside, added;
  try {
    if (inPlace) {
      old->EmptyData();
      contents = read(staging, old.get(), false);
    }
    if (LoadFields) {
      if (!DefaultFields()) {
        setAside.assign(Fields().begin(), Fields().end());
        for (TField* f : setAside) f->SetDataSet(nullptr);
      }
      FieldDefs().Clear();
      for (const auto& d : *staging.Defs) {
        TFieldDef* def = FieldDefs().Add(d->Name(), d->DataType(), d->Size(), false);
        def->SetPrecision(d->Precision());
      }
      // The stream's persistent fields become this table's (lookup fields carry no row data and are
      // left out).
      for (const vt::TStreamPersistentField& p : contents.Persistent) {
        if (p.Kind == fkLookup || p.DataType >= kFieldTypeCount) continue;
        // A stored kind that no field class stands for (ftUnknown among them) is left out like an
        // unknown one.
        const TFieldClass fieldClass = ChooseFieldClass(static_cast<TFieldType>(p.DataType));
        if (!fieldClass) continue;
        // Held until the table takes it: a name the table refuses must not leave the field behind.
        std::unique_ptr<TField> f(fieldClass.Create(Owner()));
        f->SetFieldName(p.Name);
        f->SetFieldKind(static_cast<TFieldKind>(p.Kind));
        if (p.DataType == ftString) f->SetSize(p.Size);
        f->SetDataSet(this);
        added.push_back(f.release());
      }
    }
    staging.Data->SetDefs(&FieldDefs());
    BindRecordSet(std::move(staging.Data));
    SetOptions(FOptions);
    if (wasActive || (contents.RecordCount > 0 && !HasOption(voPersistentData))) Open();
  } catch (...) {
    try {
      Close();
    } catch (...) {
    }
    if (LoadFields) {
      for (TField* f : added) delete f;
      for (TField* f : setAside) f->SetDataSet(this);
      FieldDefs().Clear();
      for (const TSavedDef& d : oldDefs) {
        TFieldDef* def = FieldDefs().Add(d.Name, d.Type, d.Size, false);
        def->SetPrecision(d.Precision);
        def->SetAttributes(d.Attributes);
      }
    }
    BindRecordSet(std::move(old));
    FAvoidRefreshData = was;
    if (wasActive) {
      Open();
      if (recNo > 0) SetRecNo(recNo);
    }
    throw;
  }
  for (TField* f : setAside) delete f;
  FAvoidRefreshData = was;
}
