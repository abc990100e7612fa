/*
 * Implements column definitions, index definitions and command parameters. Each list owns its
 * items in a vector of unique_ptr and shares the helpers below for bounds-checked access,
 * case-insensitive name lookup and position. Edits to a field definition reach its owning
 * TFieldDefs through Changed, which clears Updated and, for a top-level list with a dataset, calls
 * the dataset's DefinitionsChanged; child lists made by ChildDefs do not notify the dataset.
 * CreateField turns a definition, and recursively its children, into TField objects, and
 * TFieldDefList flattens nested definitions under full names. A parameter records whether its data
 * type was declared or taken from its last value, and SetValue re-derives the type only in the
 * second case.
 */
#include "platform/db/FieldDefs.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/db/DataSet.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"

namespace {

// Raises EListError with the offending index in the message; [[noreturn]] lets callers use a bare
// if with no return after it.
[[noreturn]] void IndexError(int Index) { throw EListError(Format(msg::SListIndexError, {Index})); }

// The definition and parameter lists own their items in a vector: these serve all three.

template <class Item>
Item* ItemAt(const std::vector<std::unique_ptr<Item>>& Items, int Index) {
  // Both negative and one-past-the-end are rejected: with 3 items, index 3 throws instead of
  // reading past the vector.
  if (Index < 0 || Index >= static_cast<int>(Items.size())) IndexError(Index);
  return Items[static_cast<std::size_t>(Index)].get();
}

template <class Item>
void EraseAt(std::vector<std::unique_ptr<Item>>& Items, int Index) {
  if (Index < 0 || Index >= static_cast<int>(Items.size())) IndexError(Index);
  // Erasing destroys the owned item, so any pointer to it obtained earlier from Items or Find no
  // longer points to a live object.
  Items.erase(Items.begin() + Index);
}

// Names compare without regard to case, as the platform's field and index names do.
template <class Item>
int IndexOfName(const std::vector<std::unique_ptr<Item>>& Items, std::u16string_view Name) {
  // Linear scan that returns the first match; index and parameter lists accept repeated names, and
  // the earliest one wins.
  for (std::size_t i = 0; i < Items.size(); ++i)
    if (AnsiSameText(Items[i]->Name(), Name)) return static_cast<int>(i);
  return -1;
}

// An item's place in its owner's list, -1 without an owner.
template <class Owner, class Item>
int PositionIn(const Owner* Collection, const Item* This) {
  // A detached item reports -1; otherwise the search compares pointers, so the result follows
  // shifts caused by Delete.
  if (!Collection) return -1;
  for (int i = 0; i < Collection->Count(); ++i)
    if (Collection->Items(i) == This) return i;
  return -1;
}

}  // namespace

// ==== TFieldDef ==========================================================================================

TFieldDef::TFieldDef(TFieldDefs* AOwner, const String& AName, TFieldType ADataType, int ASize, bool ARequired,
                     int AFieldNo)
    : FOwner(AOwner), FName(AName), FDataType(ADataType), FSize(ASize), FFieldNo(AFieldNo) {
  // Required is kept only as the faRequired bit, so Required() and Attributes() always agree.
  if (ARequired) FAttributes |= faRequired;
}

TFieldDef::~TFieldDef() = default;

// Without an owner list there is no dataset, and FieldClass falls back to DefaultFieldClass.
TDataSet* TFieldDef::DataSet() const { return FOwner ? FOwner->DataSet() : nullptr; }

int TFieldDef::Index() const { return PositionIn(FOwner, this); }

// The equality test is exact, so a case-only rename such as "id" to "ID" passes it; FindDef then
// finds this same definition, and the other != this test lets the rename through.
void TFieldDef::SetName(const String& Value) {
  if (Value == FName) return;
  if (Value.empty()) DatabaseError(msg::SFieldNameMissing, DataSet());
  if (FOwner) {
    TFieldDef* other = FOwner->FindDef(Value);
    if (other && other != this) DatabaseErrorFmt(msg::SDuplicateFieldName, {Value}, DataSet());
  }
  FName = Value;
  // Clears the owner's Updated flag and, for a top-level list, notifies the dataset.
  if (FOwner) FOwner->Changed();
}

void TFieldDef::SetDataType(TFieldType Value) {
  // Unlike SetName there is no equality check, so setting the same type still calls Changed.
  FDataType = Value;
  if (FOwner) FOwner->Changed();
}

void TFieldDef::SetSize(int Value) {
  FSize = Value;
  if (FOwner) FOwner->Changed();
}

// Only the attribute bit changes; the owner list is not told, unlike the name, type and size
// setters.
void TFieldDef::SetRequired(bool Value) {
  if (Value)
    FAttributes |= faRequired;
  else
    FAttributes &= ~static_cast<TFieldAttributes>(faRequired);
}

TFieldClass TFieldDef::FieldClass() const {
  // The dataset may choose its own class per type; with no dataset the default class for the type
  // is used.
  if (TDataSet* ds = DataSet()) return ds->ChooseFieldClass(FDataType);
  return DefaultFieldClass(FDataType);
}

TFieldDefs& TFieldDef::ChildDefs() {
  // Creates the child list on first use with this definition as its parent, so asking for
  // ChildDefs allocates; HasChildDefs does not.
  if (!FChildDefs) FChildDefs = std::make_unique<TFieldDefs>(DataSet(), this);
  return *FChildDefs;
}

// False both when no child list exists and when it exists but is empty.
bool TFieldDef::HasChildDefs() const { return FChildDefs && FChildDefs->Count() > 0; }

// The definition one level up, taken from the owner list; nullptr for top-level definitions.
TFieldDef* TFieldDef::ParentDef() const { return FOwner ? FOwner->ParentDef() : nullptr; }

TFieldDef* TFieldDef::AddChild() { return ChildDefs().AddFieldDef(); }

TField* TFieldDef::CreateField(TComponent* Owner, TObjectField* ParentField, const String& FieldName,
                               bool CreateChildren) {
  const TFieldClass cls = FieldClass();
  // A null class raises before any field object is made.
  if (!cls) DatabaseErrorFmt(u"Field '%s' is of an unknown type", {FName}, DataSet());
  TField* field = cls.Create(Owner);
  // If any step below throws, the new field is deleted and the exception rethrown, so a half-built
  // field does not leak.
  try {
    // An empty FieldName means the field takes the definition's own name.
    field->SetFieldName(FieldName.empty() ? FName : FieldName);
    field->SetFieldType(FDataType);
    field->SetSize(FSize);
    field->SetRequired(Required());
    field->SetFieldNo(FFieldNo);
    if ((FAttributes & faReadonly) != 0) field->SetReadOnly(true);
    if (FInternalCalcField) field->SetFieldKind(fkInternalCalc);
    // Precision goes to BCD and FMTBCD fields as is, but to float fields only when positive, so 0
    // leaves the float field's own setting.
    if (auto* bcd = dynamic_cast<TBCDField*>(field)) bcd->SetPrecision(FPrecision);
    if (auto* fmt = dynamic_cast<TFMTBCDField*>(field)) fmt->SetPrecision(FPrecision);
    if (auto* flt = dynamic_cast<TFloatField*>(field); flt && FPrecision > 0) flt->SetPrecision(FPrecision);
    if (ParentField)
      field->SetParentField(ParentField);
    field->SetDataSet(DataSet());
    // Children are made only when the new field is an object field; each child gets it as
    // ParentField and its own name, recursing through all levels.
    if (CreateChildren && HasChildDefs())
      if (auto* obj = dynamic_cast<TObjectField*>(field))
        for (const auto& child : *FChildDefs) child->CreateField(Owner, obj, {}, true);
  } catch (...) {
    delete field;
    throw;
  }
  return field;
}

// FFieldNo and the owner are not copied; TFieldDefs::Assign passes the source's field number to
// the constructor instead.
void TFieldDef::Assign(const TPersistent* Source) {
  const auto* src = dynamic_cast<const TFieldDef*>(Source);
  if (!src) {
    TPersistent::Assign(Source);
    return;
  }
  FName = src->FName;
  FDataType = src->FDataType;
  FSize = src->FSize;
  FPrecision = src->FPrecision;
  FAttributes = src->FAttributes;
  FInternalCalcField = src->FInternalCalcField;
  // Children are copied deeply through TFieldDefs::Assign; a source without children empties any
  // existing child list but keeps the list object.
  if (src->HasChildDefs())
    ChildDefs().Assign(src->FChildDefs.get());
  else if (FChildDefs)
    FChildDefs->Clear();
}

// ==== TFieldDefs =========================================================================================

TFieldDefs::TFieldDefs(TDataSet* ADataSet, TFieldDef* AParentDef) : FDataSet(ADataSet), FParentDef(AParentDef) {}

TFieldDefs::~TFieldDefs() = default;

TFieldDef* TFieldDefs::Items(int Index) const { return ItemAt(FItems, Index); }

TFieldDef* TFieldDefs::Add(const String& Name, TFieldType DataType, int Size, bool Required) {
  if (Name.empty()) DatabaseError(msg::SFieldNameMissing, FDataSet);
  if (IndexOf(Name) >= 0) DatabaseErrorFmt(msg::SDuplicateFieldName, {Name}, FDataSet);
  // Count() is read before push_back, so numbers run from 1 by position at the time of adding: the
  // third definition gets 3. Delete does not renumber later items.
  FItems.push_back(std::make_unique<TFieldDef>(this, Name, DataType, Size, Required, Count() + 1));
  Changed();
  return FItems.back().get();
}

TFieldDef* TFieldDefs::AddFieldDef() {
  // No name check here; naming through SetName later applies the empty and duplicate checks.
  FItems.push_back(std::make_unique<TFieldDef>(this, String(), ftUnknown, 0, false, Count() + 1));
  Changed();
  return FItems.back().get();
}

int TFieldDefs::IndexOf(std::u16string_view Name) const { return IndexOfName(FItems, Name); }

TFieldDef* TFieldDefs::FindDef(std::u16string_view Name) const {
  const int i = IndexOf(Name);
  // Returns nullptr quietly, while Find raises for the same miss.
  return i < 0 ? nullptr : FItems[static_cast<std::size_t>(i)].get();
}

TFieldDef* TFieldDefs::Find(std::u16string_view Name) const {
  TFieldDef* def = FindDef(Name);
  if (!def) DatabaseErrorFmt(msg::SFieldNotFound, {String(Name)}, FDataSet);
  return def;
}

void TFieldDefs::Delete(int Index) {
  EraseAt(FItems, Index);
  Changed();
}

void TFieldDefs::Clear() {
  // An already empty list returns early, so no change is reported.
  if (FItems.empty()) return;
  FItems.clear();
  Changed();
}

void TFieldDefs::Assign(const TPersistent* Source) {
  const auto* src = dynamic_cast<const TFieldDefs*>(Source);
  if (!src) {
    TPersistent::Assign(Source);
    return;
  }
  // Without this guard, clearing FItems would destroy the very items about to be copied.
  if (src == this) return;
  FItems.clear();
  for (const auto& item : src->FItems) {
    // The source's FieldNo goes to the constructor because TFieldDef::Assign does not copy it;
    // Assign then copies the rest, children included.
    FItems.push_back(std::make_unique<TFieldDef>(this, String(), ftUnknown, 0, false, item->FieldNo()));
    FItems.back()->Assign(item.get());
  }
  // HiddenFields is copied but Updated is not; Changed then marks the copy as out of date.
  FHiddenFields = src->FHiddenFields;
  Changed();
}

void TFieldDefs::Update() {
  // Only a top-level list with a dataset refreshes. This method does not set FUpdated itself,
  // unlike TIndexDefs::Update.
  if (!FUpdated && FDataSet && !FParentDef) FDataSet->RefreshFieldDefs();
}

void TFieldDefs::Changed() {
  // Every change marks the list out of date, child lists included, though only top-level lists
  // notify the dataset.
  FUpdated = false;
  if (FDataSet && !FParentDef) FDataSet->DefinitionsChanged(this);
}

// ==== TFieldDefList ======================================================================================

TFieldDef* TFieldDefList::Find(std::u16string_view FullName) const {
  for (const Entry& e : FItems)
    if (AnsiSameText(e.Name, FullName)) return e.Def;
  return nullptr;
}

void TFieldDefList::Build(TFieldDefs& Defs) {
  // Previous entries are dropped first, so the list never keeps pointers to definitions that have
  // since been removed.
  FItems.clear();
  AddLevel(Defs, String());
}

void TFieldDefList::AddLevel(TFieldDefs& Defs, const String& Prefix) {
  for (const auto& def : Defs) {
    // For an object "Address" with child "City" at top level, this adds "Address" and then,
    // through the named-object branch, "Address.City".
    const String name = Prefix + def->Name();
    Add(name, def.get());
    if (!def->HasChildDefs()) continue;
    // Child 0 stands for every element and Size is the element count: array "Tags" of size 2 adds
    // "Tags", "Tags[0]" and "Tags[1]", with both elements pointing to one child; nested children
    // take the prefix "Tags[0].".
    if (def->DataType() == ftArray) {
      for (int i = 0; i < def->Size(); ++i) {
        const String element = name + u"[" + IntToStr(i) + u"]";
        TFieldDef* child = def->ChildDefs()[0];
        Add(element, child);
        if (child->HasChildDefs()) AddLevel(child->ChildDefs(), element + u".");
      }
    } else if ((def->Attributes() & faUnNamed) != 0) {
      // An unnamed object keeps its own entry, but its children use the parent's prefix: child "X"
      // of top-level unnamed "U" is listed as "X".
      AddLevel(def->ChildDefs(), Prefix);
    } else {
      AddLevel(def->ChildDefs(), name + u".");
    }
  }
}

// ==== index definitions ==================================================================================

TIndexDef::TIndexDef(TIndexDefs* AOwner, const String& AName, const String& AFields, TIndexOptions AOptions)
    : FOwner(AOwner), FName(AName), FFields(AFields), FOptions(AOptions) {}

int TIndexDef::Index() const { return PositionIn(FOwner, this); }

// Copies every member except the owner.
void TIndexDef::Assign(const TPersistent* Source) {
  const auto* src = dynamic_cast<const TIndexDef*>(Source);
  if (!src) {
    TPersistent::Assign(Source);
    return;
  }
  FName = src->FName;
  FFields = src->FFields;
  FOptions = src->FOptions;
  FDescFields = src->FDescFields;
  FCaseInsFields = src->FCaseInsFields;
  FExpression = src->FExpression;
  FSource = src->FSource;
  FGroupingLevel = src->FGroupingLevel;
}

TIndexDefs::TIndexDefs(TDataSet* ADataSet) : FDataSet(ADataSet) {}
TIndexDefs::~TIndexDefs() = default;

TIndexDef* TIndexDefs::Items(int Index) const { return ItemAt(FItems, Index); }

TIndexDef* TIndexDefs::Add(const String& Name, const String& Fields, TIndexOptions Options) {
  // No name or duplicate checks, and the dataset is not notified; only Updated is cleared.
  FItems.push_back(std::make_unique<TIndexDef>(this, Name, Fields, Options));
  FUpdated = false;
  return FItems.back().get();
}

TIndexDef* TIndexDefs::AddIndexDef() { return Add(String(), String(), 0); }

int TIndexDefs::IndexOf(std::u16string_view Name) const { return IndexOfName(FItems, Name); }

TIndexDef* TIndexDefs::FindIndexDef(std::u16string_view Name) const {
  const int i = IndexOf(Name);
  return i < 0 ? nullptr : FItems[static_cast<std::size_t>(i)].get();
}

TIndexDef* TIndexDefs::Find(std::u16string_view Name) const {
  TIndexDef* def = FindIndexDef(Name);
  if (!def) DatabaseErrorFmt(msg::SIndexNotFound, {String(Name)}, FDataSet);
  return def;
}

TIndexDef* TIndexDefs::GetIndexForFields(std::u16string_view Fields, bool CaseInsensitive) const {
  // For Fields "A;B" (length 3), index fields "a;b" and "A;B;C" match (the character at 3 is ';'),
  // while "A;BC" does not.
  const std::size_t len = Fields.size();
  for (const auto& def : FItems) {
    // Expression indexes have no field list to compare, so they are skipped.
    if ((def->Options() & ixExpression) != 0) continue;
    // The case option must agree exactly, so a case-sensitive request never returns an
    // ixCaseInsensitive index, and the reverse.
    if (CaseInsensitive != ((def->Options() & ixCaseInsensitive) != 0)) continue;
    const String& f = def->Fields();
    // The index's leading fields are Fields: equal, or Fields followed by ";".
    if (f.size() >= len && AnsiSameText(std::u16string_view(f).substr(0, len), Fields) &&
        (f.size() == len || f[len] == u';'))
      return def.get();
  }
  return nullptr;
}

TIndexDef* TIndexDefs::FindIndexForFields(std::u16string_view Fields) const {
  // A case-sensitive index is preferred; a case-insensitive one is the fallback.
  TIndexDef* def = GetIndexForFields(Fields, false);
  if (!def) def = GetIndexForFields(Fields, true);
  if (!def) DatabaseErrorFmt(msg::SNoIndexForFields, {String(Fields)}, FDataSet);
  return def;
}

void TIndexDefs::Delete(int Index) {
  EraseAt(FItems, Index);
  FUpdated = false;
}

void TIndexDefs::Clear() {
  // Unlike TFieldDefs::Clear, this resets Updated even when the list was already empty.
  FItems.clear();
  FUpdated = false;
}

void TIndexDefs::Assign(const TPersistent* Source) {
  const auto* src = dynamic_cast<const TIndexDefs*>(Source);
  if (!src) {
    TPersistent::Assign(Source);
    return;
  }
  if (src == this) return;
  FItems.clear();
  for (const auto& item : src->FItems) {
    // The constructor arguments are placeholders; TIndexDef::Assign overwrites every one of them.
    FItems.push_back(std::make_unique<TIndexDef>(this, String(), String(), 0));
    FItems.back()->Assign(item.get());
  }
  FUpdated = false;
}

void TIndexDefs::Update() {
  if (!FUpdated && FDataSet) {
    // Updated is set only after the refresh returns, so an exception leaves it false and the next
    // Update tries again.
    FDataSet->RefreshIndexDefs();
    FUpdated = true;
  }
}

// ==== parameters =========================================================================================

TParam::TParam(TParams* AOwner, const String& AName, TParamType AParamType)
    : FOwner(AOwner), FName(AName), FParamType(AParamType) {}

int TParam::Index() const { return PositionIn(FOwner, this); }

void TParam::SetDataType(TFieldType Value) {
  // A declared type stops inference: later SetValue and SetAsString calls keep this type.
  FDataType = Value;
  FTypeFromValue = false;
}

namespace {

TFieldType FieldTypeOfVariant(const Variant& v) {
  // Masking leaves only the base variant kind; any kind not listed maps to ftUnknown.
  switch (VarType(v) & varTypeMask) {
    case varSmallint: return ftSmallint;
    case varInteger: return ftInteger;
    case varShortInt: return ftShortint;
    case varByte: return ftByte;
    case varWord: return ftWord;
    case varLongWord: return ftLongWord;
    case varInt64: case varUInt64: return ftLargeint;
    case varSingle: return ftSingle;
    case varDouble: return ftFloat;
    case varCurrency: return ftCurrency;
    case varDate: return ftDateTime;
    case varBoolean: return ftBoolean;
    case varString: return ftString;
    case varOleStr: case varUString: return ftWideString;
    case varSQLTimeStamp: return ftTimeStamp;
    case varSQLTimeStampOffset: return ftTimeStampOffset;
    case varFMTBcd: return ftFMTBcd;
    default: return ftUnknown;
  }
}

}  // namespace

void TParam::StoreValue(const Variant& Value) {
  FValue = Value;
  // Bound follows the value: an unassigned variant unbinds the parameter, while an explicit Null
  // still counts as bound.
  FBound = !VarIsClear(Value);
}

void TParam::SetValueOfType(TFieldType Type, const Variant& Value) {
  FDataType = Type;
  FTypeFromValue = true;
  StoreValue(Value);
}

void TParam::SetValue(const Variant& Value) {
  // SetValue(5) infers ftInteger, and a later SetValue with a string re-infers; after
  // SetDataType(ftString), SetValue(5) stores 5 and keeps ftString.
  if (FDataType == ftUnknown || FTypeFromValue) SetValueOfType(FieldTypeOfVariant(Value), Value);
  else StoreValue(Value);
}

// Only the value becomes Null; the type and Bound are left as they were.
void TParam::Clear() { FValue = Null(); }

// Null and unassigned values both read as 0.
int TParam::AsInteger() const { return IsNull() ? 0 : FValue.AsInteger(); }
void TParam::SetAsInteger(int Value) {
  // Typed setters always set the type and mark it as inferred, replacing even a declared type, so
  // later SetValue calls infer again.
  SetValueOfType(ftInteger, Variant(Value));
}
Int64 TParam::AsLargeInt() const { return IsNull() ? 0 : FValue.AsInt64(); }
void TParam::SetAsLargeInt(Int64 Value) {
  SetValueOfType(ftLargeint, Variant(static_cast<long long>(Value)));
}
double TParam::AsFloat() const { return IsNull() ? 0 : FValue.AsDouble(); }
void TParam::SetAsFloat(double Value) {
  SetValueOfType(ftFloat, Variant(Value));
}
Currency TParam::AsCurrency() const { return IsNull() ? Currency{} : FValue.AsCurrency(); }
void TParam::SetAsCurrency(Currency Value) {
  SetValueOfType(ftCurrency, Variant(Value));
}
// Null reads as false.
bool TParam::AsBoolean() const { return !IsNull() && FValue.AsBoolean(); }
void TParam::SetAsBoolean(bool Value) {
  SetValueOfType(ftBoolean, Variant(Value));
}
TDateTime TParam::AsDateTime() const { return IsNull() ? 0 : FValue.AsDateTime(); }
void TParam::SetAsDateTime(TDateTime Value) {
  SetValueOfType(ftDateTime, VarFromDateTime(Value));
}
String TParam::AsString() const { return VarToStr(FValue); }
void TParam::SetAsString(const String& Value) {
  // Text is ftString unless the program declared the type; the type an earlier value left (a number,
  // a wide value) says nothing about this one.
  if (FDataType == ftUnknown || FTypeFromValue) SetValueOfType(ftString, Variant(Value));
  else StoreValue(Variant(Value));
}

void TParam::AssignField(const TField& Field) {
  FName = Field.FieldName();
  FSize = Field.Size();
  // The type counts as taken from the value, and Bound reflects whether the field's variant is
  // unassigned.
  SetValueOfType(Field.DataType(), Field.AsVariant());
}

// Only the value is written; the parameter's type and size are not applied to the field.
void TParam::AssignToField(TField& Field) const { Field.SetAsVariant(FValue); }

void TParam::Assign(const TPersistent* Source) {
  // FTypeFromValue is copied too, so the copy keeps inferring or keeps the declared type, just as
  // the source does.
  if (const auto* p = dynamic_cast<const TParam*>(Source)) {
    FName = p->FName;
    FParamType = p->FParamType;
    FDataType = p->FDataType;
    FTypeFromValue = p->FTypeFromValue;
    FSize = p->FSize;
    FPrecision = p->FPrecision;
    FNumericScale = p->FNumericScale;
    FBound = p->FBound;
    FValue = p->FValue;
    return;
  }
  if (const auto* f = dynamic_cast<const TField*>(Source)) {
    AssignField(*f);
    return;
  }
  TPersistent::Assign(Source);
}

TParams::~TParams() = default;

TParam* TParams::Items(int Index) const { return ItemAt(FItems, Index); }

TParam* TParams::AddParam() {
  FItems.push_back(std::make_unique<TParam>(this));
  return FItems.back().get();
}

TParam* TParams::CreateParam(TFieldType FldType, const String& ParamName, TParamType ParamType) {
  TParam* p = AddParam();
  p->SetName(ParamName);
  p->SetParamType(ParamType);
  // Done last so the given type counts as declared and inference is off.
  p->SetDataType(FldType);
  return p;
}

TParam* TParams::FindParam(std::u16string_view Name) const {
  for (const auto& p : FItems)
    if (AnsiSameText(p->Name(), Name)) return p.get();
  return nullptr;
}

TParam* TParams::ParamByName(std::u16string_view Name) const {
  TParam* p = FindParam(Name);
  // Unlike the definition lists, no dataset is given to the error.
  if (!p) DatabaseErrorFmt(msg::SParameterNotFound, {String(Name)});
  return p;
}

void TParams::Delete(int Index) { EraseAt(FItems, Index); }

void TParams::Clear() { FItems.clear(); }

void TParams::Assign(const TPersistent* Source) {
  const auto* src = dynamic_cast<const TParams*>(Source);
  if (!src) {
    TPersistent::Assign(Source);
    return;
  }
  if (src == this) return;
  FItems.clear();
  // Each copy is created by AddParam, so it belongs to this list, and Assign then fills it from
  // the source parameter.
  for (const auto& p : src->FItems) AddParam()->Assign(p.get());
}

Variant TParams::ParamValues(std::u16string_view Names) const {
  std::vector<Variant> values;
  std::size_t pos = 0;
  // Reads the ";"-separated names one at a time, stopping at the first empty name; each name must
  // exist or ParamByName raises.
  for (String name = ExtractFieldName(Names, pos); !name.empty(); name = ExtractFieldName(Names, pos))
    values.push_back(ParamByName(name)->Value());
  // A single name gives the bare value rather than a one-element array.
  if (values.size() == 1) return values.front();
  return VarArrayOf(values);
}

void TParams::SetParamValues(std::u16string_view Names, const Variant& Values) {
  std::vector<TParam*> params;
  std::size_t pos = 0;
  for (String name = ExtractFieldName(Names, pos); !name.empty(); name = ExtractFieldName(Names, pos))
    params.push_back(ParamByName(name));
  if (params.size() == 1) {
    // With one name, Values is stored whole, even when it is itself an array.
    params.front()->SetValue(Values);
    return;
  }
  // Element i of Values goes to the i-th name, in the order the names were listed.
  for (std::size_t i = 0; i < params.size(); ++i) params[i]->SetValue(VarArrayGet(Values, static_cast<int>(i)));
}
