/*
 * Converts table definitions between three forms: the platform's TFieldDefs and TIndexDefs, the
 * advanced definitions (TMdbAdvFieldDefs, TMdbForeignKeyDefs), and the engine's field, index and
 * constraint definitions. Going to the engine, Required and Min/Max values become NOT NULL and
 * CHECK constraints, indexes become constraints through ConstraintFromIndexDef, and foreign keys
 * become FK action constraints. Coming back, those constraints are folded into the field
 * definitions again. Column lists travel as text, split on ';' or ',' by SplitFieldList and joined
 * with ';' by JoinNames.
 */
#include "engines/mdb/components/MdbComponentsConst.h"
#include "engines/mdb/components/MdbDefinitions.h"

#include "engines/mdb/runtime/MdbConst.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbTypeTable.h"
#include "engines/mdb/runtime/MdbUtils.h"
#include "platform/rtl/SysUtils.h"

// A value without a counterpart maps to none in either direction, so a round trip keeps only ZLIB,
// BZIP and PPM.
TMdbCompressionAlgorithm MapCompressionAlgorithm(TCompressionAlgorithm Value) {
  switch (Value) {
    case caZLIB: return acaZLIB;
    case caBZIP: return acaBZIP;
    case caPPM: return acaPPM;
    default: return acaNone;
  }
}

TCompressionAlgorithm UnmapCompressionAlgorithm(TMdbCompressionAlgorithm Value) {
  switch (Value) {
    case acaZLIB: return caZLIB;
    case acaBZIP: return caBZIP;
    case acaPPM: return caPPM;
    default: return caNone;
  }
}

// ---- advanced field definitions ------------------------------------------------------------------------

TMdbAdvFieldDef::TMdbAdvFieldDef()
    : FDefaultValue(std::make_unique<TMdbVariant>()),
      FMinValue(std::make_unique<TMdbVariant>()),
      FMaxValue(std::make_unique<TMdbVariant>()) {}

void TMdbAdvFieldDef::Assign(const TMdbAdvFieldDef& Source) {
  if (&Source == this) return;
  Name = Source.Name;
  DataType = Source.DataType;
  Required = Source.Required;
  Size = Source.Size;
  // The value variants are filled in place rather than replaced, so the objects DefaultValue,
  // MinValue and MaxValue reach stay the same.
  FDefaultValue->Assign(Source.FDefaultValue.get(), true, true);
  FMinValue->Assign(Source.FMinValue.get(), true, true);
  FMaxValue->Assign(Source.FMaxValue.get(), true, true);
  BlobCompressionAlgorithm = Source.BlobCompressionAlgorithm;
  BlobCompressionMode = Source.BlobCompressionMode;
  BlobBlockSize = Source.BlobBlockSize;
  AutoincIncrement = Source.AutoincIncrement;
  AutoincInitialValue = Source.AutoincInitialValue;
  AutoincMinValue = Source.AutoincMinValue;
  AutoincMaxValue = Source.AutoincMaxValue;
  AutoincCycled = Source.AutoincCycled;
  AutoincRestart = Source.AutoincRestart;
}

// The new definition is empty and owned by the list; the returned pointer lives until that entry
// is deleted or the list is cleared.
TMdbAdvFieldDef* TMdbAdvFieldDefs::AddFieldDef() {
  FDefsList.push_back(std::make_unique<TMdbAdvFieldDef>());
  return FDefsList.back().get();
}

TMdbAdvFieldDef* TMdbAdvFieldDefs::Add(const String& Name, TMdbAdvancedFieldType DataType, std::int32_t Size,
                                       bool Required) {
  TMdbAdvFieldDef* D = AddFieldDef();
  D->Name = Name;
  D->DataType = DataType;
  D->Size = Size;
  D->Required = Required;
  return D;
}

void TMdbAdvFieldDefs::DeleteFieldDef(const String& FieldName) {
  const std::int32_t i = IndexOf(FieldName);
  // An unknown name raises rather than doing nothing.
  if (i < 0) throw EMdbException(EMdbFieldNotFound30349, {FieldName});
  FDefsList.erase(FDefsList.begin() + i);
}

std::int32_t TMdbAdvFieldDefs::IndexOf(std::u16string_view Name) const {
  // The hash rules out almost every name before the text is compared.
  const String U = UpperCaseWide(Name);
  // A hash match is confirmed on the uppercased text, so names that differ only in case match,
  // e.g. 'price' finds 'Price'; the first matching definition wins.
  const std::uint32_t H = NameCRC32Wide(U, false);
  for (std::size_t i = 0; i < FDefsList.size(); ++i) {
    if (NameCRC32Wide(FDefsList[i]->Name, true) != H) continue;
    if (UpperCaseWide(FDefsList[i]->Name) == U) return static_cast<std::int32_t>(i);
  }
  return -1;
}

TMdbAdvFieldDef* TMdbAdvFieldDefs::Find(std::u16string_view Name) const {
  const std::int32_t i = IndexOf(Name);
  // Returns nil for an unknown name instead of raising.
  return i < 0 ? nullptr : FDefsList[static_cast<std::size_t>(i)].get();
}

bool TMdbAdvFieldDefs::IsVarcharExists() const {
  // Only the String and WideString types count; other char types do not.
  for (const auto& D : FDefsList)
    if (D->DataType == aftString || D->DataType == aftWideString) return true;
  return false;
}

void TMdbAdvFieldDefs::Assign(const TMdbAdvFieldDefs& Source) {
  if (&Source == this) return;
  // Each source definition is copied into a new one, so the two lists share no definitions
  // afterwards.
  Clear();
  for (const auto& D : Source.FDefsList) AddFieldDef()->Assign(*D);
}

// ---- foreign key definitions ---------------------------------------------------------------------------

void TMdbForeignKeyDef::Assign(const TMdbForeignKeyDef& Source) {
  // Columns is copied as the same separated text, not split.
  Name = Source.Name;
  DeleteAction = Source.DeleteAction;
  UpdateAction = Source.UpdateAction;
  MatchType = Source.MatchType;
  ReferencedTableName = Source.ReferencedTableName;
  Columns = Source.Columns;
}

TMdbForeignKeyDef* TMdbForeignKeyDefs::GetDef(std::int32_t Index) const {
  // An index out of range gives nil rather than raising; Find relies on this to turn IndexOf's -1
  // into nil.
  if (Index < 0 || Index >= Count()) return nullptr;
  return FDefsList[static_cast<std::size_t>(Index)].get();
}

TMdbForeignKeyDef* TMdbForeignKeyDefs::AddForeignKeyDef() {
  FDefsList.push_back(std::make_unique<TMdbForeignKeyDef>());
  return FDefsList.back().get();
}

std::int32_t TMdbForeignKeyDefs::IndexOf(std::u16string_view Name) const {
  // Foreign keys are matched by comparing AnsiUpperCase text, without a hash.
  const String U = AnsiUpperCase(Name);
  for (std::size_t i = 0; i < FDefsList.size(); ++i)
    if (AnsiUpperCase(FDefsList[i]->Name) == U) return static_cast<std::int32_t>(i);
  return -1;
}

TMdbForeignKeyDef* TMdbForeignKeyDefs::Find(std::u16string_view Name) const { return GetDef(IndexOf(Name)); }

void TMdbForeignKeyDefs::Assign(const TMdbForeignKeyDefs& Source) {
  if (&Source == this) return;
  Clear();
  for (const auto& D : Source.FDefsList) AddForeignKeyDef()->Assign(*D);
}

// ---- field lists ---------------------------------------------------------------------------------------

void SplitFieldList(std::vector<String>& List, std::u16string_view Text) {
  // Splits on ';' or ',' and trims each part. An empty text gives an empty list, and empty parts
  // are kept, except that one trailing separator adds nothing: 'A; B,,C;' gives A, B, '', C.
  List.clear();
  std::size_t Pos = 0;
  while (Pos < Text.size()) {
    std::size_t End = Pos;
    while (End < Text.size() && Text[End] != u';' && Text[End] != u',') ++End;
    List.push_back(Trim(Text.substr(Pos, End - Pos)));
    Pos = End + 1;
  }
}

bool FieldDefsContainName(const TFieldDefs& FieldDefs, std::u16string_view Name) {
  // Compares uppercased names, so the match ignores case.
  const String U = UpperCaseWide(Name);
  for (int i = 0; i < FieldDefs.Count(); ++i)
    if (UpperCaseWide(FieldDefs.Items(i)->Name()) == U) return true;
  return false;
}

void RenameReferencedTable(const String& OldName, const String& NewName, TMdbForeignKeyDefs& ForeignKeyDefs) {
  // Every foreign key whose target equals the old name, in any case, is pointed at the new name;
  // the others are left alone.
  const String U = UpperCaseWide(OldName);
  for (std::int32_t i = 0; i < ForeignKeyDefs.Count(); ++i) {
    TMdbForeignKeyDef* D = ForeignKeyDefs.GetDef(i);
    if (UpperCaseWide(D->ReferencedTableName) == U) D->ReferencedTableName = NewName;
  }
}

namespace {

// Joins with ';', which SplitFieldList reads back; e.g. A and B give 'A;B', and an empty list
// gives an empty text.
String JoinNames(const std::vector<String>& Names) {
  String Out;
  for (std::size_t i = 0; i < Names.size(); ++i) {
    if (i > 0) Out += u';';
    Out += Names[i];
  }
  return Out;
}

// Exact, case-sensitive comparison, unlike the field lookups.
bool ContainsExactly(const std::vector<String>& List, const String& Name) {
  for (const String& S : List)
    if (S == Name) return true;
  return false;
}

}  // namespace

// ---- platform <-> advanced ------------------------------------------------------------------------------

void AdvFieldDefsFromFieldDefs(const TFieldDefs& FieldDefs, TMdbAdvFieldDefs& AdvFieldDefs) {
  AdvFieldDefs.Clear();
  for (int i = 0; i < FieldDefs.Count(); ++i) {
    const TFieldDef* F = FieldDefs.Items(i);
    TMdbAdvFieldDef* D = AdvFieldDefs.AddFieldDef();
    D->Name = F->Name();
    D->DataType = FieldTypeToAdvancedFieldType(F->DataType());
    // A platform GUID field becomes a fixed char field of size 38, whatever type and size the
    // mapping gave.
    if (F->DataType() == ftGuid) {
      D->Size = 38;
      D->DataType = aftChar;
    } else {
      D->Size = F->Size();
    }
    // Only the name, type, size and Required are set; the default, ranges, autoinc and blob
    // settings stay as AddFieldDef made them.
    D->Required = F->Required();
  }
}

void FieldDefsFromAdvFieldDefs(const TMdbAdvFieldDefs& AdvFieldDefs, TFieldDefs& FieldDefs) {
  // Only the name, mapped type, size and Required reach TFieldDefs; the other advanced settings
  // have no place there.
  FieldDefs.Clear();
  for (std::int32_t i = 0; i < AdvFieldDefs.Count(); ++i) {
    const TMdbAdvFieldDef* D = AdvFieldDefs.GetDef(i);
    FieldDefs.Add(D->Name, AdvancedFieldTypeToFieldType(D->DataType), D->Size, D->Required);
  }
}

// ---- platform / advanced -> engine -----------------------------------------------------------------------

void EngineFieldDefsFromFieldDefs(const TFieldDefs& FieldDefs, TMdbFieldDefs& EngineFieldDefs) {
  // Only names and types go to the engine here; Required becomes no constraint in this function.
  EngineFieldDefs.Clear();
  for (int i = 0; i < FieldDefs.Count(); ++i) {
    const TFieldDef* F = FieldDefs.Items(i);
    TMdbFieldDef* E = EngineFieldDefs.AddCreated();
    E->SetName(F->Name());
    if (F->DataType() == ftGuid) E->SetFieldDefDataType(aftChar, 38);
    else E->SetFieldDefDataType(FieldTypeToAdvancedFieldType(F->DataType()), F->Size());
  }
}

void EngineDefsFromAdvFieldDefs(const TMdbAdvFieldDefs& AdvFieldDefs, TMdbFieldDefs& EngineFieldDefs,
                                const TMdbIndexDefs& IndexDefs, TMdbConstraintDefs& ConstraintDefs, bool Temporary) {
  EngineFieldDefs.Clear();
  ConstraintDefs.Clear();
  for (std::int32_t i = 0; i < AdvFieldDefs.Count(); ++i) {
    const TMdbAdvFieldDef* D = AdvFieldDefs.GetDef(i);
    TMdbFieldDef* E = EngineFieldDefs.AddCreated();
    E->SetName(D->Name);
    E->SetFieldDefDataType(D->DataType, D->Size);
    // A char or varchar field with no size (0 or less) gets size 20 and its data sizes are
    // recomputed, e.g. a string field added with Size 0 is stored with size 20.
    if (E->FFieldSize <= 0 && (E->FBaseFieldType == bftChar || E->FBaseFieldType == bftWideChar ||
                               E->FBaseFieldType == bftVarchar || E->FBaseFieldType == bftWideVarchar)) {
      E->FFieldSize = 20;
      E->CalcDataSizes();
    }
    // The autoinc settings, the default value and the blob settings are copied one by one; the
    // cycled flag becomes 0 or 1.
    E->FAutoincIncrement = D->AutoincIncrement;
    E->FAutoincInitialValue = D->AutoincInitialValue;
    E->FAutoincMinValue = D->AutoincMinValue;
    E->FAutoincMaxValue = D->AutoincMaxValue;
    E->FAutoincCycled = D->AutoincCycled ? 1 : 0;
    // A default variant is made when the engine definition has none, so the assignment has a
    // target.
    if (!E->FDefaultValue) E->FDefaultValue = std::make_unique<TMdbVariant>();
    E->FDefaultValue->Assign(D->DefaultValue(), true, true);
    E->FBLOBCompressionAlgorithm = MapCompressionAlgorithm(D->BlobCompressionAlgorithm);
    E->FBLOBCompressionMode = D->BlobCompressionMode;
    E->FBLOBBlockSize = D->BlobBlockSize;
    // Temporary tables get no constraints: no NOT NULL, no CHECK, and none from the indexes below.
    if (Temporary) continue;
    if (D->Required) ConstraintDefs.AddNotNull()->ColumnName = D->Name;
    // A CHECK is added when either bound is set; the other is copied as null, e.g. MinValue 0 with
    // no MaxValue gives a check with only a lower bound.
    if (!D->MinValue()->IsNull() || !D->MaxValue()->IsNull()) {
      TMdbConstraintDefCheck* C = ConstraintDefs.AddCheck();
      C->ColumnName = D->Name;
      C->MinValue->Assign(D->MinValue(), true, true);
      C->MaxValue->Assign(D->MaxValue(), true, true);
    }
  }
  if (Temporary) return;
  for (std::int32_t i = 0; i < IndexDefs.Count(); ++i) ConstraintFromIndexDef(IndexDefs.GetIndexDef(i), &ConstraintDefs);
}

void ConstraintFromForeignKeyDef(const TMdbForeignKeyDef& Def, TMdbConstraintDefForeignKeyAction& Constraint) {
  Constraint.SetName(Def.Name);
  Constraint.ReferencedTableName = Def.ReferencedTableName;
  Constraint.SetObjectID(-1);
  // The three enums are cast by underlying value.
  Constraint.MatchType = static_cast<TMdbConstraintForeignKeyMatchType>(Def.MatchType);
  Constraint.DeleteAction = static_cast<TMdbConstraintForeignKeyAction>(Def.DeleteAction);
  Constraint.UpdateAction = static_cast<TMdbConstraintForeignKeyAction>(Def.UpdateAction);
  std::vector<String> Names;
  SplitFieldList(Names, Def.Columns);
  // A key with no columns is refused, naming the key and its target table.
  if (Names.empty())
    throw EMdbException(EMdbForeignKeyWithoutColumns,
                        {Def.Name, Def.ReferencedTableName});
  Constraint.Columns.clear();
  for (const String& N : Names) Constraint.Columns.push_back({N, -1});
}

void ConstraintsFromForeignKeyDefs(const TMdbForeignKeyDefs& ForeignKeyDefs, TMdbConstraintDefs& ConstraintDefs) {
  // Appends to ConstraintDefs without clearing it, so the field and index constraints built before
  // are kept.
  for (std::int32_t i = 0; i < ForeignKeyDefs.Count(); ++i)
    ConstraintFromForeignKeyDef(*ForeignKeyDefs.GetDef(i), *ConstraintDefs.AddFK());
}

// ---- engine -> advanced / platform -----------------------------------------------------------------------

void AdvFieldDefsFromEngineDefs(const TMdbFieldDefs& VisibleFieldDefs, const TMdbFieldDefs& AllFieldDefs,
                                const TMdbConstraintDefs& ConstraintDefs, TMdbAdvFieldDefs& AdvFieldDefs) {
  // The advanced definitions are built in the order of the visible fields, so index i names the
  // same field in both lists; VisibleOf relies on that.
  AdvFieldDefs.Clear();
  for (std::int32_t i = 0; i < VisibleFieldDefs.Count(); ++i) {
    const TMdbFieldDef* E = VisibleFieldDefs.GetDef(i);
    TMdbAdvFieldDef* D = AdvFieldDefs.AddFieldDef();
    D->Name = E->Name();
    D->DataType = E->FAdvancedFieldType;
    D->Size = E->FFieldSize;
    D->AutoincIncrement = E->FAutoincIncrement;
    D->AutoincInitialValue = E->FAutoincInitialValue;
    D->AutoincMinValue = E->FAutoincMinValue;
    D->AutoincMaxValue = E->FAutoincMaxValue;
    D->AutoincCycled = E->FAutoincCycled != 0;
    D->BlobCompressionAlgorithm = UnmapCompressionAlgorithm(E->FBLOBCompressionAlgorithm);
    D->BlobCompressionMode = E->FBLOBCompressionMode;
    D->BlobBlockSize = E->FBLOBBlockSize;
    if (E->FDefaultValue) D->DefaultValue()->Assign(E->FDefaultValue.get(), true, true);
  }
  // The advanced definition of the visible field that shows table column P; nil when none does.
  auto VisibleOf = [&](std::int32_t P) -> TMdbAdvFieldDef* {
    for (std::int32_t i = 0; i < VisibleFieldDefs.Count(); ++i)
      if (VisibleFieldDefs.GetDef(i)->FFieldNoReference == P) return AdvFieldDefs.GetDef(i);
    return nullptr;
  };
  // Constraint column ids are resolved against all fields, hidden ones included: a constraint on a
  // column that no visible field shows is dropped, but an id that names no field at all raises.
  for (std::int32_t c = 0; c < ConstraintDefs.Count(); ++c) {
    const TMdbConstraintDef* C = ConstraintDefs.GetDef(c);
    switch (C->ConstraintType()) {
      case ctNotNull: {
        const auto* N = static_cast<const TMdbConstraintDefNotNull*>(C);
        const std::int32_t P = AllFieldDefs.GetDefNumberByObjectId(N->ColumnObjectID);
        if (P == -1) throw EMdbException(EMdbFieldNoNotFound30032, {N->ColumnObjectID});
        if (TMdbAdvFieldDef* D = VisibleOf(P)) D->Required = true;
        break;
      }
      case ctCheck: {
        const auto* K = static_cast<const TMdbConstraintDefCheck*>(C);
        const std::int32_t P = AllFieldDefs.GetDefNumberByObjectId(K->ColumnObjectID);
        if (P == -1) throw EMdbException(EMdbFieldNoNotFound30031, {K->ColumnObjectID});
        if (TMdbAdvFieldDef* D = VisibleOf(P)) {
          D->MinValue()->Assign(K->MinValue.get(), true, true);
          D->MaxValue()->Assign(K->MaxValue.get(), true, true);
        }
        break;
      }
      // Key and unique constraints have no place in the advanced field definitions and are
      // skipped; any other unlisted type raises.
      case ctPK:
      case ctFK:
      case ctUnique:
      case ctFKAction: break;
      default: throw EMdbException(EMdbNotImplementedYet30039);
    }
  }
}

void FieldDefsFromEngineDefs(const TMdbFieldDefs& VisibleFieldDefs, const TMdbConstraintDefs& ConstraintDefs,
                             TFieldDefs& FieldDefs) {
  // Fields go in as not required, and each NOT NULL constraint then marks its field.
  FieldDefs.Clear();
  for (std::int32_t i = 0; i < VisibleFieldDefs.Count(); ++i) {
    const TMdbFieldDef* E = VisibleFieldDefs.GetDef(i);
    FieldDefs.Add(E->Name(), AdvancedFieldTypeToFieldType(E->FAdvancedFieldType), E->FFieldSize, false);
  }
  for (std::int32_t c = 0; c < ConstraintDefs.Count(); ++c) {
    const TMdbConstraintDef* C = ConstraintDefs.GetDef(c);
    if (C->ConstraintType() != ctNotNull) continue;
    const auto* N = static_cast<const TMdbConstraintDefNotNull*>(C);
    // Here ids are resolved against the visible fields only, and an id not found is skipped rather
    // than raised.
    const std::int32_t P = VisibleFieldDefs.GetDefNumberByObjectId(N->ColumnObjectID);
    if (P < 0) continue;
    if (TFieldDef* F = FieldDefs.FindDef(VisibleFieldDefs.GetDef(P)->Name())) F->SetRequired(true);
  }
}

void ForeignKeyDefsFromConstraints(const TMdbConstraintDefs& ConstraintDefs, TMdbForeignKeyDefs& ForeignKeyDefs,
                                   bool ClearFirst) {
  // With ClearFirst false, the keys already in the list stay and the new ones are appended after
  // them.
  if (ClearFirst) ForeignKeyDefs.Clear();
  for (std::int32_t c = 0; c < ConstraintDefs.Count(); ++c) {
    const TMdbConstraintDef* C = ConstraintDefs.GetDef(c);
    // Only ctFK constraints are read; ctFKAction ones are passed over.
    if (C->ConstraintType() != ctFK) continue;
    const auto* K = static_cast<const TMdbConstraintDefForeignKeyAction*>(C);
    TMdbForeignKeyDef* D = ForeignKeyDefs.AddForeignKeyDef();
    D->Name = K->Name();
    D->ReferencedTableName = K->ReferencedTableName;
    D->MatchType = static_cast<TMdbForeignKeyMatchType>(K->MatchType);
    D->DeleteAction = static_cast<TMdbForeignKeyAction>(K->DeleteAction);
    D->UpdateAction = static_cast<TMdbForeignKeyAction>(K->UpdateAction);
    std::vector<String> Names;
    for (const TMdbConstraintColumn& Col : K->Columns) Names.push_back(Col.ColumnName);
    D->Columns = JoinNames(Names);
  }
}

// ---- indexes -------------------------------------------------------------------------------------------

void BuildEngineIndexDef(TMdbIndexDef& IndexDef, const String& Name, const String& Fields, TIndexOptions Options,
                         const String& DescFields, const String& CaseInsFields, const TFieldDefs& FieldDefs,
                         const TMdbAdvFieldDefs& AdvFieldDefs) {
  // An empty name or field list raises with an empty argument before the definition is touched.
  if (Name.empty()) throw EMdbException(EMdbInvalidIndexName20048, {String()});
  if (Fields.empty()) throw EMdbException(EMdbCannotFindIndexField20049, {String()});
  IndexDef.SetName(Name);
  // Every index is a B-tree; only the unique and primary options carry over as flags.
  IndexDef.FIndexType = itBTree;
  IndexDef.FUnique = (Options & ixUnique) != 0;
  IndexDef.FPrimary = (Options & ixPrimary) != 0;
  std::vector<String> FieldList, DescList, CaseInsList;
  SplitFieldList(FieldList, Fields);
  SplitFieldList(DescList, DescFields);
  SplitFieldList(CaseInsList, CaseInsFields);
  IndexDef.SetColumnCount(static_cast<std::int32_t>(FieldList.size()));
  // ixDescending or ixCaseInsensitive applies to every column only when the matching list is
  // empty; a list, when given, decides per column, e.g. ixDescending with DescFields 'B' and
  // Fields 'A;B' makes only B descending.
  const bool AllDesc = (Options & ixDescending) != 0 && DescList.empty();
  const bool AllCaseIns = (Options & ixCaseInsensitive) != 0 && CaseInsList.empty();
  for (std::size_t i = 0; i < FieldList.size(); ++i) {
    const String& N = FieldList[i];
    // Each field must exist in either definition list; the first unknown one raises, naming it,
    // after the earlier columns have been filled in.
    if (FieldDefs.FindDef(N) == nullptr && AdvFieldDefs.Find(N) == nullptr)
      throw EMdbException(EMdbCannotFindIndexField20050, {N});
    TMdbIndexColumn& Col = IndexDef.GetIndexColumn(static_cast<std::int32_t>(i));
    Col.FieldName = N;
    Col.NameCRC = NameCRC32Wide(N, true);
    // The lists are matched exactly, so 'b' in DescFields does not mark field 'B'.
    Col.Descending = ContainsExactly(DescList, N) || AllDesc;
    Col.CaseInsensitive = ContainsExactly(CaseInsList, N) || AllCaseIns;
  }
}

void EngineIndexDefFromIndexDef(const TIndexDef& Source, TMdbIndexDef& IndexDef, const TFieldDefs& FieldDefs,
                                const TMdbAdvFieldDefs& AdvFieldDefs) {
  BuildEngineIndexDef(IndexDef, Source.Name(), Source.Fields(), Source.Options(), Source.DescFields(),
                      Source.CaseInsFields(), FieldDefs, AdvFieldDefs);
}

void EngineIndexDefsFromIndexDefs(const TIndexDefs& Source, TMdbIndexDefs& IndexDefs, const TFieldDefs& FieldDefs,
                                  const TMdbAdvFieldDefs& AdvFieldDefs) {
  // The list is cleared and rebuilt in the source's order; a definition that fails leaves the ones
  // before it in place.
  IndexDefs.Clear();
  for (int i = 0; i < Source.Count(); ++i)
    EngineIndexDefFromIndexDef(*Source.Items(i), *IndexDefs.AddCreated(), FieldDefs, AdvFieldDefs);
}

// Per-column flags are gathered back into DescFields and CaseInsFields, so an index built with
// ixDescending and no list comes back with every field in DescFields and without ixDescending in
// its options.
void IndexDefsFromEngineIndexDefs(const TMdbIndexDefs& Source, TIndexDefs& IndexDefs) {
  IndexDefs.Clear();
  for (std::int32_t i = 0; i < Source.Count(); ++i) {
    const TMdbIndexDef* E = Source.GetIndexDef(i);
    std::vector<String> Fields, Desc, CaseIns;
    for (std::int32_t c = 0; c < E->ColumnCount(); ++c) {
      const TMdbIndexColumn& Col = E->GetIndexColumn(c);
      Fields.push_back(Col.FieldName);
      if (Col.Descending) Desc.push_back(Col.FieldName);
      if (Col.CaseInsensitive) CaseIns.push_back(Col.FieldName);
    }
    TIndexOptions Options = 0;
    if (E->FUnique) Options |= ixUnique;
    if (E->FPrimary) Options |= ixPrimary;
    TIndexDef* D = IndexDefs.Add(E->Name(), JoinNames(Fields), Options);
    D->SetDescFields(JoinNames(Desc));
    D->SetCaseInsFields(JoinNames(CaseIns));
  }
}
