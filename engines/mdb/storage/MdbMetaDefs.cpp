/*
 * Reads and writes the definitions of indexes, constraints and views to streams, and copies them
 * between objects. Each definition writes the common head through TMdbMetaObjectDef first and then
 * its own fields, each value tagged with a numeric code that the stream helpers carry, and its
 * load reads them back in the same order. A list load checks its count against the bytes left
 * before it allocates, reads every item into a fresh list, and swaps that list in only at the end,
 * so a load that throws leaves the list as it was. Constraint lists keep two flags for the
 * presence of foreign keys and foreign key actions, recomputed whenever items leave or return.
 * Views keep CRCs of the upper-cased names they read, which ReadersOf follows from view to view to
 * find every dependent view.
 */
#include "engines/mdb/storage/MdbMetaDefs.h"

#include <algorithm>

#include "engines/mdb/runtime/MdbConst.h"
#include "engines/mdb/runtime/MdbContainers.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbStreams.h"
#include "engines/mdb/storage/MdbStorageConst.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/SysUtils.h"

namespace {


// Throws the invalid-definition error with Code and What as its detail; every refusal of a bad
// stream value ends here.
[[noreturn]] void BadDefinition(int Code, const String& What) { throw EMdbException(Code, SMdbInvalidDefinition, {What}); }

// Clamped at zero, so a position past the end counts as no bytes left rather than a negative
// number.
Int64 BytesLeft(TStream* Stream) { return std::max<Int64>(Stream->Size() - Stream->Position(), 0); }

// A count read from a stream is believed only when that many items of at least MinItemSize bytes fit
// into what is left.
std::int32_t ReadCount(TStream* Stream, int Code, Int64 MinItemSize) {
  // The product is formed in Int64, so a huge count cannot overflow before the comparison; for
  // example, 10 items of at least 8 bytes need 80 bytes left, or the count is refused.
  const auto N = ReadValueFromStream<std::int32_t>(Stream, Code);
  if (N < 0 || Int64(N) * MinItemSize > BytesLeft(Stream)) BadDefinition(Code, Format(u"count %d", {N}));
  return N;
}

// A byte above Max is refused, so a caller casting the result to an enum only ever sees values
// from 0 to Max.
Byte ReadEnum(TStream* Stream, int Code, Byte Max, const char16_t* What) {
  const auto B = ReadValueFromStream<Byte>(Stream, Code);
  if (B > Max) BadDefinition(Code, Format(u"%s %d", {String(What), int(B)}));
  return B;
}

// Head: empty name (4) and id (4).
constexpr Int64 kMinHeadSize = 8;
// Per constraint column: id (4) and empty name (4).
constexpr Int64 kMinColumnSize = 8;

// Writes the Int32 count, then each column's id before its name, each with its own code;
// ReadColumns reads them back in this order.
void WriteColumns(const std::vector<TMdbConstraintColumn>& Columns, TStream* Stream, int CountCode, int IdCode,
                  int NameCode) {
  WriteValueToStream(static_cast<std::int32_t>(Columns.size()), Stream, CountCode);
  for (const auto& C : Columns) {
    WriteValueToStream(C.ColumnObjectID, Stream, IdCode);
    WriteWideStringToStream(C.ColumnName, Stream, NameCode);
  }
}

std::vector<TMdbConstraintColumn> ReadColumns(TStream* Stream, int CountCode, int IdCode, int NameCode) {
  // Each column needs at least 8 bytes (an id and an empty name), so the count is checked against
  // that before the vector is sized.
  const std::int32_t N = ReadCount(Stream, CountCode, kMinColumnSize);
  std::vector<TMdbConstraintColumn> Out(static_cast<std::size_t>(N));
  for (auto& C : Out) {
    C.ColumnObjectID = ReadValueFromStream<std::int32_t>(Stream, IdCode);
    ReadWideStringFromStream(C.ColumnName, Stream, NameCode);
  }
  return Out;
}

}  // namespace

// ---- TMdbIndexDef ----------------------------------------------------------------------------------------

void TMdbIndexDef::SetColumnCount(std::int32_t Value) { FIndexColumns.resize(static_cast<std::size_t>(std::max(Value, 0))); }

// The head is copied from any source; the index fields are copied only when Source is really a
// TMdbIndexDef, otherwise they stay as they were.
void TMdbIndexDef::Assign(const TMdbMetaObjectDef* Source) {
  TMdbMetaObjectDef::Assign(Source);
  const auto* S = dynamic_cast<const TMdbIndexDef*>(Source);
  if (S == nullptr) return;
  FIndexType = S->FIndexType;
  FUnique = S->FUnique;
  FPrimary = S->FPrimary;
  FRootPageNo = S->FRootPageNo;
  FTemporary = S->FTemporary;
  // The columns are resized to the source's count first, so the loop below indexes both arrays
  // within range.
  SetColumnCount(S->ColumnCount());
  for (std::size_t i = 0; i < FIndexColumns.size(); ++i) {
    FIndexColumns[i].FieldName = S->FIndexColumns[i].FieldName;
    // The CRC is taken from the source's FieldNameCRC() rather than recomputed from the copied
    // name.
    FIndexColumns[i].NameCRC = S->FIndexColumns[i].FieldNameCRC();
    FIndexColumns[i].Descending = S->FIndexColumns[i].Descending;
    FIndexColumns[i].CaseInsensitive = S->FIndexColumns[i].CaseInsensitive;
  }
}

// FTemporary is not written; the write order here must match the read order in LoadFromStream.
void TMdbIndexDef::SaveToStream(TStream* Stream) const {
  TMdbMetaObjectDef::SaveToStream(Stream);
  WriteValueToStream(static_cast<Byte>(FIndexType), Stream, 10344);
  WriteValueToStream(FUnique, Stream, 10345);
  WriteValueToStream(FPrimary, Stream, 10346);
  WriteValueToStream(ColumnCount(), Stream, 10347);
  WriteValueToStream(FRootPageNo, Stream, 10348);
  for (const auto& C : FIndexColumns) {
    WriteWideStringToStream(C.FieldName, Stream, 10354);
    WriteValueToStream(C.Descending, Stream, 10356);
    WriteValueToStream(C.CaseInsensitive, Stream, 10357);
  }
}

void TMdbIndexDef::LoadFromStream(TStream* Stream) {
  // Everything is read into the local D and copied over only at the end, so a stream that throws
  // partway leaves this index unchanged.
  TMdbIndexDef D;
  D.TMdbMetaObjectDef::LoadFromStream(Stream);
  // The type byte may not exceed itAnotherOne.
  D.FIndexType = static_cast<TMdbIndexType>(ReadEnum(Stream, 10349, itAnotherOne, u"index type"));
  D.FUnique = ReadValueFromStream<Byte>(Stream, 10350);
  D.FPrimary = ReadValueFromStream<Byte>(Stream, 10351);
  // A column: empty name (4) and two flag bytes.
  const std::int32_t N = ReadCount(Stream, 10352, 6);
  // Values below -1 are refused; -1 and anything higher pass.
  D.FRootPageNo = ReadValueFromStream<std::int32_t>(Stream, 10353);
  if (D.FRootPageNo < -1) BadDefinition(10353, Format(u"root page %d", {D.FRootPageNo}));
  D.SetColumnCount(N);
  for (auto& C : D.FIndexColumns) {
    ReadWideStringFromStream(C.FieldName, Stream, 10358);
    C.Descending = ReadValueFromStream<Byte>(Stream, 10360);
    C.CaseInsensitive = ReadValueFromStream<Byte>(Stream, 10361);
  }
  // A loaded index is never temporary, since that flag is not in the stream.
  D.FTemporary = 0;
  Assign(&D);
  // The column CRCs are set from the names just read, upper-cased, whatever Assign copied from D.
  for (auto& C : FIndexColumns) C.NameCRC = UpperNameCRC(C.FieldName);
}

// ---- TMdbIndexDefs ---------------------------------------------------------------------------------------

std::int32_t TMdbIndexDefs::FindIndex(const TMdbWideStringList* FieldNames, const TMdbWideStringList* AscDescList,
                                      const TMdbWideStringList* CaseSensitivityList) const {
  // Each nil list throws its own code, and the three lists must be equally long.
  if (FieldNames == nullptr) throw EMdbException(EMdbNilPointer10389);
  if (AscDescList == nullptr) throw EMdbException(EMdbNilPointer10390);
  if (CaseSensitivityList == nullptr) throw EMdbException(EMdbNilPointer10391);
  const std::int32_t n = FieldNames->Count();
  if (AscDescList->Count() != n) throw EMdbException(EMdbDifferentListsLength10276, {n, AscDescList->Count()});
  if (CaseSensitivityList->Count() != n)
    throw EMdbException(EMdbDifferentListsLength10277, {n, CaseSensitivityList->Count()});
  std::vector<String> Names(static_cast<std::size_t>(n));
  // Names compare upper-cased, so field names match regardless of case.
  for (std::int32_t i = 0; i < n; ++i) Names[static_cast<std::size_t>(i)] = AnsiUpperCase(FieldNames->Strings(i));
  for (const auto& D : FItems) {
    // An index matches when its first n columns match, so a longer index matches as a prefix; one
    // with fewer columns is skipped.
    if (D->ColumnCount() < n) continue;
    bool Match = true;
    for (std::int32_t i = 0; i < n && Match; ++i) {
      const TMdbIndexColumn& C = D->GetIndexColumn(i);
      const String Order = AscDescList->Strings(i), Case = CaseSensitivityList->Strings(i);
      // Only "ASC"/"DESC" and "CASE"/"NO_CASE" constrain a column; any other string, an empty one
      // included, accepts both settings.
      Match = AnsiUpperCase(C.FieldName) == Names[static_cast<std::size_t>(i)] &&
              !(Order == u"ASC" && C.Descending) && !(Order == u"DESC" && !C.Descending) &&
              !(Case == u"CASE" && C.CaseInsensitive) && !(Case == u"NO_CASE" && !C.CaseInsensitive);
    }
    // The first match in list order wins; with empty lists that is the first index, and with no
    // indexes the result is -1.
    if (Match) return D->ObjectID();
  }
  return -1;
}

TMdbIndexDef* TMdbIndexDefs::FindPrimaryIndex() const {
  // Returns the first index flagged primary, or nullptr when there is none.
  for (const auto& D : FItems)
    if (D->FPrimary) return D.get();
  return nullptr;
}

void TMdbIndexDefs::SaveToStream(TStream* Stream) const {
  // Temporary indexes are left out of both the count and the items, so the count written equals
  // the number of definitions a reader finds.
  const auto Stored = std::count_if(FItems.begin(), FItems.end(), [](const auto& D) { return !D->FTemporary; });
  WriteValueToStream(static_cast<std::int32_t>(Stored), Stream, 10343);
  for (const auto& D : FItems)
    if (!D->FTemporary) D->SaveToStream(Stream);
}

void TMdbIndexDefs::LoadFromStream(TStream* Stream) {
  // Head, type, two flags, column count and root page.
  const std::int32_t N = ReadCount(Stream, 10159, kMinHeadSize + 3 + 8);
  std::vector<std::unique_ptr<TMdbIndexDef>> Loaded;
  Loaded.reserve(static_cast<std::size_t>(N));
  for (std::int32_t i = 0; i < N; ++i) {
    auto D = std::make_unique<TMdbIndexDef>();
    D->LoadFromStream(Stream);
    Loaded.push_back(std::move(D));
  }
  // The swap frees the old definitions when Loaded leaves scope.
  FItems.swap(Loaded);
  LoadedItemCount = N;
}

// ---- constraint definitions ------------------------------------------------------------------------------

void TMdbConstraintDef::Assign(const TMdbMetaObjectDef* Source) {
  TMdbMetaObjectDef::Assign(Source);
  // The type is copied only from another constraint; a source of another kind leaves it unchanged.
  if (const auto* S = dynamic_cast<const TMdbConstraintDef*>(Source)) FConstraintType = S->FConstraintType;
}

void TMdbConstraintDefNotNull::Assign(const TMdbMetaObjectDef* Source) {
  TMdbConstraintDef::Assign(Source);
  if (const auto* S = dynamic_cast<const TMdbConstraintDefNotNull*>(Source)) {
    ColumnName = S->ColumnName;
    ColumnObjectID = S->ColumnObjectID;
  }
}

void TMdbConstraintDefNotNull::SaveToStream(TStream* Stream) const {
  // The constraint type byte is not written here; the list writes it before each item so a load
  // can pick the class.
  TMdbMetaObjectDef::SaveToStream(Stream);
  WriteValueToStream(ColumnObjectID, Stream, 10242);
  WriteWideStringToStream(ColumnName, Stream, 10247);
}

void TMdbConstraintDefNotNull::LoadFromStream(TStream* Stream) {
  TMdbMetaObjectDef::LoadFromStream(Stream);
  // Read straight into the fields, in the same order as SaveToStream writes them.
  ColumnObjectID = ReadValueFromStream<std::int32_t>(Stream, 10251);
  ReadWideStringFromStream(ColumnName, Stream, 10256);
}

TMdbConstraintDefCheck::TMdbConstraintDefCheck()
    : TMdbConstraintDef(ctCheck),
      MinValue(std::make_unique<TMdbVariant>(bftUnknown)),
      MaxValue(std::make_unique<TMdbVariant>(bftUnknown)) {}

void TMdbConstraintDefCheck::Assign(const TMdbMetaObjectDef* Source) {
  TMdbConstraintDef::Assign(Source);
  if (const auto* S = dynamic_cast<const TMdbConstraintDefCheck*>(Source)) {
    ColumnName = S->ColumnName;
    ColumnObjectID = S->ColumnObjectID;
    MinValue->Assign(S->MinValue.get(), true, false);
    MaxValue->Assign(S->MaxValue.get(), true, false);
  }
}

// Saves the head, the column id and name, then the minimum and maximum variants through their own
// SaveToStream.
void TMdbConstraintDefCheck::SaveToStream(TStream* Stream) const {
  TMdbMetaObjectDef::SaveToStream(Stream);
  WriteValueToStream(ColumnObjectID, Stream, 10229);
  WriteWideStringToStream(ColumnName, Stream, 10225);
  MinValue->SaveToStream(Stream);
  MaxValue->SaveToStream(Stream);
}

void TMdbConstraintDefCheck::LoadFromStream(TStream* Stream) {
  TMdbMetaObjectDef::LoadFromStream(Stream);
  ColumnObjectID = ReadValueFromStream<std::int32_t>(Stream, 10232);
  ReadWideStringFromStream(ColumnName, Stream, 10237);
  MinValue->LoadFromStream(Stream);
  MaxValue->LoadFromStream(Stream);
}

void TMdbConstraintDefUnique::Assign(const TMdbMetaObjectDef* Source) {
  TMdbConstraintDef::Assign(Source);
  if (const auto* S = dynamic_cast<const TMdbConstraintDefUnique*>(Source)) {
    IndexName = S->IndexName;
    IndexObjectID = S->IndexObjectID;
    // The column vector is copied whole, ids and names.
    Columns = S->Columns;
  }
}

void TMdbConstraintDefUnique::SaveToStream(TStream* Stream) const {
  TMdbMetaObjectDef::SaveToStream(Stream);
  // Unlike the foreign key action, the id is written before the name; the loader follows each
  // order.
  WriteValueToStream(IndexObjectID, Stream, 30318);
  WriteWideStringToStream(IndexName, Stream, 30400);
  WriteColumns(Columns, Stream, 30394, 30395, 30397);
}

void TMdbConstraintDefUnique::LoadFromStream(TStream* Stream) {
  TMdbMetaObjectDef::LoadFromStream(Stream);
  IndexObjectID = ReadValueFromStream<std::int32_t>(Stream, 30317);
  ReadWideStringFromStream(IndexName, Stream, 30396);
  Columns = ReadColumns(Stream, 30309, 30310, 30311);
}

void TMdbConstraintDefForeignKeyAction::Assign(const TMdbMetaObjectDef* Source) {
  TMdbConstraintDef::Assign(Source);
  if (const auto* S = dynamic_cast<const TMdbConstraintDefForeignKeyAction*>(Source)) {
    ReferencedTableName = S->ReferencedTableName;
    ReferencedTableObjectID = S->ReferencedTableObjectID;
    ReferencedFKName = S->ReferencedFKName;
    ReferencedFKObjectID = S->ReferencedFKObjectID;
    DeleteAction = S->DeleteAction;
    UpdateAction = S->UpdateAction;
    MatchType = S->MatchType;
    Columns = S->Columns;
  }
}

void TMdbConstraintDefForeignKeyAction::SaveToStream(TStream* Stream) const {
  TMdbMetaObjectDef::SaveToStream(Stream);
  // The table name is written before its id, and each enum is written as one byte.
  WriteWideStringToStream(ReferencedTableName, Stream, 11408);
  WriteValueToStream(ReferencedTableObjectID, Stream, 11410);
  WriteWideStringToStream(ReferencedFKName, Stream, 11436);
  WriteValueToStream(ReferencedFKObjectID, Stream, 11438);
  WriteValueToStream(static_cast<Byte>(DeleteAction), Stream, 11412);
  WriteValueToStream(static_cast<Byte>(UpdateAction), Stream, 11413);
  WriteValueToStream(static_cast<Byte>(MatchType), Stream, 11411);
  WriteColumns(Columns, Stream, 11414, 11415, 11416);
}

void TMdbConstraintDefForeignKeyAction::LoadFromStream(TStream* Stream) {
  TMdbMetaObjectDef::LoadFromStream(Stream);
  ReadWideStringFromStream(ReferencedTableName, Stream, 11398);
  ReferencedTableObjectID = ReadValueFromStream<std::int32_t>(Stream, 11400);
  ReadWideStringFromStream(ReferencedFKName, Stream, 11439);
  ReferencedFKObjectID = ReadValueFromStream<std::int32_t>(Stream, 11441);
  // Each enum byte is bounded by the last value of its type before the cast.
  DeleteAction = static_cast<TMdbConstraintForeignKeyAction>(ReadEnum(Stream, 11402, cfkaNoAction, u"delete action"));
  UpdateAction = static_cast<TMdbConstraintForeignKeyAction>(ReadEnum(Stream, 11403, cfkaNoAction, u"update action"));
  MatchType = static_cast<TMdbConstraintForeignKeyMatchType>(ReadEnum(Stream, 11401, cfkmtPartial, u"match type"));
  Columns = ReadColumns(Stream, 11404, 11405, 11406);
}

// ---- TMdbConstraintDefs ----------------------------------------------------------------------------------

TMdbConstraintDefNotNull* TMdbConstraintDefs::AddNotNull() {
  // Add takes ownership and returns the base pointer; the cast holds because the object was just
  // made of that type.
  return static_cast<TMdbConstraintDefNotNull*>(Add(std::make_unique<TMdbConstraintDefNotNull>()));
}
TMdbConstraintDefCheck* TMdbConstraintDefs::AddCheck() {
  return static_cast<TMdbConstraintDefCheck*>(Add(std::make_unique<TMdbConstraintDefCheck>()));
}
TMdbConstraintDefPrimary* TMdbConstraintDefs::AddPK() {
  return static_cast<TMdbConstraintDefPrimary*>(Add(std::make_unique<TMdbConstraintDefPrimary>()));
}
TMdbConstraintDefUnique* TMdbConstraintDefs::AddUnique() {
  return static_cast<TMdbConstraintDefUnique*>(Add(std::make_unique<TMdbConstraintDefUnique>()));
}
TMdbConstraintDefForeignKey* TMdbConstraintDefs::AddFK() {
  // Marks that the list holds a foreign key, for ForeignKeysExists; AddFKAction does the same for
  // actions.
  ForeignKeysExists = true;
  return static_cast<TMdbConstraintDefForeignKey*>(Add(std::make_unique<TMdbConstraintDefForeignKey>()));
}
TMdbConstraintDefForeignKeyAction* TMdbConstraintDefs::AddFKAction() {
  ForeignKeysActionsExists = true;
  return static_cast<TMdbConstraintDefForeignKeyAction*>(Add(std::make_unique<TMdbConstraintDefForeignKeyAction>()));
}

TMdbConstraintDef* TMdbConstraintDefs::AddOfType(Byte Type, int UnknownTypeCode) {
  // Chooses the class from the stored type byte; Assign and LoadFromStream both create items
  // through it.
  switch (Type) {
    case ctPK: return AddPK();
    case ctFK: return AddFK();
    case ctUnique: return AddUnique();
    case ctNotNull: return AddNotNull();
    case ctCheck: return AddCheck();
    case ctFKAction: return AddFKAction();
    default: break;
  }
  // Only code 30316, the load's, reports an unknown constraint type with the byte; any other code
  // reports not implemented under that code.
  if (UnknownTypeCode == 30316) throw EMdbException(EMdbUnknownConstraintType, {int(Type)});
  throw EMdbException(UnknownTypeCode, SMdbNotImplementedYet);
}

void TMdbConstraintDefs::Assign(const TMdbConstraintDefs& Source) {
  // The list is cleared first, then gets a new object of the same class for each item; the flags
  // come back through AddFK and AddFKAction.
  Clear();
  for (const auto& D : Source.FItems) AddOfType(D->ConstraintType(), 30035)->Assign(D.get());
}

void TMdbConstraintDefs::Delete(std::int32_t Index) {
  TMdbDefList::Delete(Index);
  // The item removed may have been the last foreign key or action, so both flags are recounted.
  RecalcFlags();
}

std::unique_ptr<TMdbConstraintDef> TMdbConstraintDefs::TakeOut(std::int32_t Index) {
  std::unique_ptr<TMdbConstraintDef> Def = TMdbDefList::TakeOut(Index);
  RecalcFlags();
  return Def;
}

void TMdbConstraintDefs::PutBack(std::int32_t Index, std::unique_ptr<TMdbConstraintDef> Def) {
  TMdbDefList::PutBack(Index, std::move(Def));
  RecalcFlags();
}

void TMdbConstraintDefs::Clear() {
  TMdbDefList::Clear();
  ForeignKeysExists = ForeignKeysActionsExists = false;
}

void TMdbConstraintDefs::RecalcFlags() {
  ForeignKeysExists = ForeignKeysActionsExists = false;
  for (const auto& D : FItems) {
    ForeignKeysExists |= D->ConstraintType() == ctFK;
    ForeignKeysActionsExists |= D->ConstraintType() == ctFKAction;
  }
}

bool TMdbConstraintDefs::ForeignKeysActionsUpdateExists() const {
  // The flag short-circuits the scan when no action exists.
  if (!ForeignKeysActionsExists) return false;
  for (const auto& D : FItems)
    if (D->ConstraintType() == ctFKAction &&
        static_cast<const TMdbConstraintDefForeignKeyAction&>(*D).UpdateAction != cfkaNoAction)
      return true;
  return false;
}

bool TMdbConstraintDefs::ForeignKeysActionsDeleteExists() const {
  if (!ForeignKeysActionsExists) return false;
  for (const auto& D : FItems)
    if (D->ConstraintType() == ctFKAction &&
        static_cast<const TMdbConstraintDefForeignKeyAction&>(*D).DeleteAction != cfkaNoAction)
      return true;
  return false;
}

// Foreign keys are copied into Dest, if given, and removed; foreign key actions are removed
// without copying; the rest keep their order.
void TMdbConstraintDefs::ExtractForeignKeys(TMdbConstraintDefs* Dest) {
  std::vector<std::unique_ptr<TMdbConstraintDef>> Kept;
  for (auto& D : FItems) {
    if (D->ConstraintType() == ctFK) {
      if (Dest) Dest->AddFK()->Assign(D.get());
    } else if (D->ConstraintType() != ctFKAction) {
      Kept.push_back(std::move(D));
    }
  }
  // The FK and FK action items not moved into Kept are freed here as the old vector is swapped
  // away.
  FItems.swap(Kept);
  RecalcFlags();
}

void TMdbConstraintDefs::SaveToStream(TStream* Stream) const {
  WriteValueToStream(Count(), Stream, 10158);
  for (const auto& D : FItems) {
    // The type byte before each item lets LoadFromStream pick the class through AddOfType.
    WriteValueToStream(static_cast<Byte>(D->ConstraintType()), Stream, 10219);
    D->SaveToStream(Stream);
  }
}

void TMdbConstraintDefs::LoadFromStream(TStream* Stream) {
  // Type byte, head and the smallest body (a NOT NULL: id and empty name).
  const std::int32_t N = ReadCount(Stream, 10159, 1 + kMinHeadSize + 8);
  // Items are read into a separate list; the items and both flags are swapped in only once every
  // item is read.
  TMdbConstraintDefs Loaded;
  for (std::int32_t i = 0; i < N; ++i) {
    const auto Type = ReadValueFromStream<Byte>(Stream, 10220);
    Loaded.AddOfType(Type, 30316)->LoadFromStream(Stream);
  }
  FItems.swap(Loaded.FItems);
  ForeignKeysExists = Loaded.ForeignKeysExists;
  ForeignKeysActionsExists = Loaded.ForeignKeysActionsExists;
  LoadedItemCount = N;
}

// ---- views -----------------------------------------------------------------------------------------------

TMdbViewDef::TMdbViewDef()
    : ChildrenNames(std::make_unique<TMdbObjectNameArray>()), ColumnNames(std::make_unique<TMdbObjectNameArray>()) {}

TMdbViewDef::TMdbViewDef(const String& aName, const String& aSelectStatement,
                         const TMdbObjectNameArray* aChildrenNames, const TMdbObjectNameArray* aColumnNames,
                         bool aCheckOption, const String& aComment)
    : TMdbViewDef() {
  // The child CRCs are rebuilt after the child names are assigned, so FindChild sees this view's
  // names.
  SetName(aName);
  SelectStatement = aSelectStatement;
  Comment = aComment;
  WithCheckOption = aCheckOption;
  if (aChildrenNames) ChildrenNames->Assign(aChildrenNames);
  RebuildChildrenCRC();
  if (aColumnNames) ColumnNames->Assign(aColumnNames);
  // A new view is dated now; the date is not part of the stream.
  CreationDate = Now();
}

void TMdbViewDef::RebuildChildrenCRC() {
  ChildrenCRC.clear();
  // One CRC a child name, in the same order as the names.
  for (std::int32_t i = 0; i < ChildrenNames->Count(); ++i) ChildrenCRC.push_back(UpperNameCRC(ChildrenNames->GetString(i)));
}

bool TMdbViewDef::FindChild(std::uint32_t Crc) const {
  // Matches by CRC alone, by linear search.
  return std::find(ChildrenCRC.begin(), ChildrenCRC.end(), Crc) != ChildrenCRC.end();
}

void TMdbViewDef::Assign(const TMdbMetaObjectDef* Source) {
  TMdbMetaObjectDef::Assign(Source);
  const auto* S = dynamic_cast<const TMdbViewDef*>(Source);
  if (S == nullptr) return;
  SelectStatement = S->SelectStatement;
  Comment = S->Comment;
  WithCheckOption = S->WithCheckOption;
  ChildrenNames->Assign(S->ChildrenNames.get());
  ColumnNames->Assign(S->ColumnNames.get());
  // The CRCs are copied from the source rather than rebuilt from the copied names.
  ChildrenCRC = S->ChildrenCRC;
  CreationDate = S->CreationDate;
}

// CreationDate is not written, so a load cannot restore it.
void TMdbViewDef::SaveToStream(TStream* Stream) const {
  TMdbMetaObjectDef::SaveToStream(Stream);
  WriteWideStringToStream(SelectStatement, Stream, 12558);
  WriteWideStringToStream(Comment, Stream, 12559);
  WriteBooleanToStream(WithCheckOption, Stream, 12575);
  ChildrenNames->SaveToStream(Stream, false);
  ColumnNames->SaveToStream(Stream, false);
}

void TMdbViewDef::LoadFromStream(TStream* Stream) {
  TMdbViewDef V;
  // Read into the local V and assigned only at the end, so a failed read leaves this view
  // unchanged.
  V.TMdbMetaObjectDef::LoadFromStream(Stream);
  ReadWideStringFromStream(V.SelectStatement, Stream, 12555);
  ReadWideStringFromStream(V.Comment, Stream, 12576);
  ReadBooleanFromStream(V.WithCheckOption, Stream, 12556);
  V.ChildrenNames->LoadFromStream(Stream);
  V.ColumnNames->LoadFromStream(Stream);
  V.RebuildChildrenCRC();
  // Assign would copy V's date, which the stream never sets, so this view's own date is kept
  // across it.
  const double Kept = CreationDate;
  Assign(&V);
  CreationDate = Kept;
}

bool TMdbViewDefs::FindChildren(std::u16string_view Name) const {
  const std::uint32_t Crc = UpperNameCRC(Name);
  // True when any view reads Name directly; views reading it through another view are not followed
  // here.
  return std::any_of(FItems.begin(), FItems.end(), [&](const auto& V) { return V->FindChild(Crc); });
}

// Marks every view that reads Name directly or through other views, e.g. B reads table T and C
// reads B: B is marked, B's CRC is pushed, then C is marked.
std::vector<bool> TMdbViewDefs::ReadersOf(std::u16string_view Name) const {
  std::vector<bool> Reads(FItems.size(), false);
  // Every view under each name it reads, sorted once: each name reached is then looked up, not every
  // view scanned again for it.
  std::vector<std::pair<std::uint32_t, std::size_t>> ByChild;
  for (std::size_t i = 0; i < FItems.size(); ++i)
    for (const std::uint32_t Crc : FItems[i]->ChildrenCRC) ByChild.emplace_back(Crc, i);
  // The pairs sort by CRC first, so all views reading one name lie together.
  std::sort(ByChild.begin(), ByChild.end());
  std::vector<std::uint32_t> Reached{UpperNameCRC(Name)};
  while (!Reached.empty()) {
    const std::uint32_t Crc = Reached.back();
    Reached.pop_back();
    // The pair (Crc, 0) is the smallest with that CRC, so lower_bound lands on the first view
    // reading it.
    for (auto It = std::lower_bound(ByChild.begin(), ByChild.end(), std::make_pair(Crc, std::size_t{0}));
         It != ByChild.end() && It->first == Crc; ++It) {
      // A view already marked is not pushed again, which also ends cycles between views.
      if (Reads[It->second]) continue;
      Reads[It->second] = true;
      Reached.push_back(FItems[It->second]->NameCRC());
    }
  }
  return Reads;
}

void TMdbViewDefs::DeleteChildren(std::u16string_view Name) {
  const std::vector<bool> Reads = ReadersOf(Name);
  // Compacts in place, keeping the order of the views that remain.
  std::size_t Kept = 0;
  for (std::size_t i = 0; i < FItems.size(); ++i)
    if (!Reads[i]) FItems[Kept++] = std::move(FItems[i]);
  FItems.resize(Kept);
}

std::vector<std::pair<std::int32_t, std::unique_ptr<TMdbViewDef>>> TMdbViewDefs::TakeOutChildren(std::u16string_view Name) {
  const std::vector<bool> Reads = ReadersOf(Name);
  std::vector<std::pair<std::int32_t, std::unique_ptr<TMdbViewDef>>> Taken;
  // Taken front to back, each place counted as the list stands once those before it went: put back
  // front to back, each lands where it stood.
  for (std::size_t i = 0; i < FItems.size();) {
    // Reads is indexed by original position, i plus the number taken; e.g. [A,B,C] with B and C
    // reading: B is taken as 1, leaving [A,C], then C as 2, and putting back 1 then 2 gives
    // [A,B,C].
    if (!Reads[i + Taken.size()]) {
      ++i;
      continue;
    }
    Taken.emplace_back(static_cast<std::int32_t>(i + Taken.size()), nullptr);
    Taken.back().second = TakeOut(static_cast<std::int32_t>(i));
  }
  return Taken;
}

void TMdbViewDefs::SaveToStream(TStream* Stream) const {
  // Unlike indexes, every view is written; there is no temporary filter.
  WriteValueToStream(Count(), Stream, 10158);
  for (const auto& V : FItems) V->SaveToStream(Stream);
}

void TMdbViewDefs::LoadFromStream(TStream* Stream) {
  // Head, two empty texts, the flag and two empty name arrays.
  const std::int32_t N = ReadCount(Stream, 10159, kMinHeadSize + 8 + 1 + 16);
  std::vector<std::unique_ptr<TMdbViewDef>> Loaded;
  Loaded.reserve(static_cast<std::size_t>(N));
  for (std::int32_t i = 0; i < N; ++i) {
    auto V = std::make_unique<TMdbViewDef>();
    V->LoadFromStream(Stream);
    Loaded.push_back(std::move(V));
  }
  FItems.swap(Loaded);
  LoadedItemCount = N;
}

// ---- constraints from indexes ----------------------------------------------------------------------------

TMdbConstraintDefUnique* ConstraintFromIndexDef(const TMdbIndexDef* IndexDef, TMdbConstraintDefs* ConstraintDefs) {
  TMdbConstraintDefUnique* C = nullptr;
  // A primary index gives a primary key even when it is also unique; an index that is neither adds
  // nothing and returns nullptr. The primary-key pointer converts to TMdbConstraintDefUnique*
  // here, so that class derives from it.
  if (IndexDef->FPrimary) C = ConstraintDefs->AddPK();
  else if (IndexDef->FUnique) C = ConstraintDefs->AddUnique();
  else return nullptr;
  C->SetName(IndexDef->Name());
  C->IndexName = IndexDef->Name();
  C->IndexObjectID = IndexDef->ObjectID();
  // The constraint is named after the index, and its columns carry the index's field names with id
  // 0.
  for (const auto& Col : IndexDef->FIndexColumns) C->Columns.push_back({Col.FieldName, 0});
  return C;
}
