/*
 * Typed fields over a dataset's record buffers: TField reads and writes raw bytes only through its
 * owning TDataSet (GetData to GetFieldData, SetData to WriteFieldData), and each subclass turns
 * those bytes into typed values and text, while every typed accessor a class does not override
 * reports an access error. A field keeps itself listed in its dataset's FFields, or FAggFields
 * when it is an aggregate, and in its parent object field's FChildren; its setters and destructor
 * keep those lists in step. Changing the dataset, kind or size requires an inactive dataset. While
 * OnValidate runs, Validate points GetData and IsNull at the candidate buffer instead of the
 * dataset. TFields owns its fields and deletes them in Clear.
 */
#include "platform/db/Fields.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "platform/db/DataSet.h"
#include "platform/rtl/Extended.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"
#include "platform/sys/CodePage.h"
#include "platform/sys/CodePageTables.h"
#include "platform/sys/Unaligned.h"

using sys::LoadUnaligned;
using sys::StoreUnaligned;

namespace {

// The whole number nearest a float (halves away from zero). A float no Int64 holds (NaN, the
// infinities, 2^63 and beyond) is refused with the field's range message, the float written as given:
// converting it would give an unspecified number that the range check might even let through.
Int64 RoundForIntegerField(const TField& Field, double Value, Int64 Low, Int64 High) {
  // std::round sends halves away from zero: 2.5 gives 3 and -2.5 gives -3.
  const double Rounded = std::round(Value);
  // Written as a negated test so that NaN, for which every comparison is false, is refused too.
  // 0x1p63 is 2^63, the first double past the Int64 maximum, while -2^63 itself fits; 9.3e18, for
  // example, is refused.
  if (!(Rounded >= -0x1p63 && Rounded < 0x1p63))
    DatabaseErrorFmt(msg::SFieldRangeError, {FloatToStr(Value), Field.DisplayName(), IntToStr(Low), IntToStr(High)});
  // Low and High only feed the message here; the caller still checks the rounded value against its
  // own range.
  return static_cast<Int64>(Rounded);
}

// A view of the object's own bytes, nothing copied: it is valid only while v lives. This const
// form feeds SetData.
template <class T>
TConstValueBuffer BytesOf(const T& v) {
  return TConstValueBuffer(reinterpret_cast<const Byte*>(&v), sizeof(T));
}

// The writable form, for GetData to fill a local value in place.
template <class T>
TValueBuffer BytesOf(T& v) {
  return TValueBuffer(reinterpret_cast<Byte*>(&v), sizeof(T));
}

Currency CurrencyOf(double v) { return Currency::FromDouble(v); }

// An empty input gives an array with bounds 0..-1, zero elements, so the copy below is never
// reached with no data; three bytes give bounds 0..2.
Variant ByteArrayVariant(const TBytes& bytes) {
  if (bytes.empty()) return VarArrayCreate({0, -1}, varByte);
  Variant v = VarArrayCreate({0, static_cast<int>(bytes.size()) - 1}, varByte);
  // The lock yields the array's element storage; it is released again as soon as the bytes are in.
  std::memcpy(VarArrayLock(v), bytes.data(), bytes.size());
  VarArrayUnlock(v);
  return v;
}

TBytes BytesOfVariant(const Variant& v) {
  // Read straight from the array: a lock and unlock paired by hand went wrong for an empty one.
  if (VarIsByteArray(v)) return VarToBytes(v);
  // Any other variant goes through its 8-bit string form, one byte per character.
  const AnsiString s = v.AsAnsiString();
  return TBytes(s.begin(), s.end());
}

// Each byte becomes the code unit of the same value, with no code page: byte 0xE9 gives U+00E9.
// TBytesField::SetAsString keeps each unit's low byte, so the round trip returns every byte.
String LatinBytesToString(const Byte* p, std::size_t n) {
  String s(n, u'\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char16_t>(p[i]);
  return s;
}

// Text typed into a number field: empty text clears it, as a user blanking an edit box means; any
// other text must parse whole once trimmed, or the error names the text and the field. False when the
// field was cleared and there is no value to store.
template <class T>
bool ParseNumberText(TField& Field, const String& Value,
                     std::type_identity_t<bool (*)(std::u16string_view, T&)> TryParse, std::u16string_view Error,
                     T& Out) {
  if (Value.empty()) {
    Field.Clear();
    return false;
  }
  // Only the trimmed text is parsed; the message quotes the text as typed.
  if (!TryParse(Trim(Value), Out)) DatabaseErrorFmt(Error, {Value, Field.DisplayName()});
  return true;
}

// The edit text falls back to the display format when the field has no edit format of its own.
const String& NumberTextFormat(const TNumericField& Field, bool DisplayText) {
  // Reads as (DisplayText or no edit format) ? display format : edit format; so with edit format
  // "0.00" the edit text uses it and the display text does not.
  return DisplayText || Field.EditFormat().empty() ? Field.DisplayFormat() : Field.EditFormat();
}

// A time stamp field's text is a date and time; empty text clears it.
void SetTimeStampText(TField& Field, const String& Value) {
  if (Value.empty())
    Field.Clear();
  else
    Field.SetAsDateTime(StrToDateTime(Value));
}

// Unassigned and Null both stand for a field without a value.
bool VarIsNothing(const Variant& v) { return VarIsClear(v) || VarIsNull(v); }

}  // namespace

// ==== TField ============================================================================================

TField::TField(TComponent* AOwner) : TComponent(AOwner) {}

// Detaches the field from everything that points at it: the lookup dataset's free notification,
// the parent's FChildren and both dataset lists, whichever holds it (Remove ignores a list without
// it). TFields::Clear nulls FDataSet before deleting, so that path skips the list removal.
TField::~TField() {
  if (FLookupDataSet) FLookupDataSet->RemoveFreeNotification(this);
  if (FParentField) {
    auto& kids = FParentField->FChildren;
    kids.erase(std::remove(kids.begin(), kids.end(), this), kids.end());
    FParentField = nullptr;
  }
  if (FDataSet) {
    FDataSet->FFields->Remove(this);
    FDataSet->FAggFields->Remove(this);
    FDataSet = nullptr;
  }
}

void TField::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  // Pairs with the FreeNotification registered in SetLookupDataSet: when that dataset is freed the
  // pointer is dropped rather than left dangling.
  if (Operation == TOperation::opRemove && AComponent == FLookupDataSet) FLookupDataSet = nullptr;
}

// Every check comes before any change, so a refused move leaves the field in its old dataset: both
// datasets must be inactive, and the new one needs a non-empty name that it does not already hold.
void TField::SetDataSet(TDataSet* ADataSet) {
  if (ADataSet == FDataSet) return;
  if (FDataSet) FDataSet->RequireInactive();
  if (ADataSet) {
    ADataSet->RequireInactive();
    if (FFieldName.empty()) DatabaseError(msg::SFieldNameMissing, ADataSet);
    if (ADataSet->FindField(FFieldName))
      DatabaseErrorFmt(msg::SDuplicateFieldName, {FFieldName}, ADataSet);
  }
  // Aggregates live in their own list: they are no column of the rows.
  auto listOf = [this](TDataSet* ds) -> TFields& {
    // Picks the list by the current kind, which is why SetFieldKind detaches before changing the
    // kind: otherwise Remove would search the wrong list.
    return FFieldKind == fkAggregate ? *ds->FAggFields : *ds->FFields;
  };
  if (FDataSet) listOf(FDataSet).Remove(this);
  FDataSet = ADataSet;
  if (FDataSet) {
    listOf(FDataSet).Add(this);
    // Marks the dataset as having a field default; nothing here clears the flag again.
    if (!FDefaultExpression.empty()) FDataSet->FFieldDefaultsGiven = true;
  }
}

void TField::SetDefaultExpression(const String& Value) {
  FDefaultExpression = Value;
  // The same mark when the expression arrives after the field has joined a dataset.
  if (FDataSet && !Value.empty()) FDataSet->FFieldDefaultsGiven = true;
}

// Keeps both parents' child lists in step; setting the same parent again is a no-op, so a field is
// never listed twice by this path.
void TField::SetParentField(TObjectField* AField) {
  if (AField == FParentField) return;
  if (FParentField) {
    auto& kids = FParentField->FChildren;
    kids.erase(std::remove(kids.begin(), kids.end(), this), kids.end());
  }
  FParentField = AField;
  if (FParentField) FParentField->FChildren.push_back(this);
}

void TField::SetFieldName(const String& Value) {
  if (Value == FFieldName) return;
  if (FDataSet) {
    // FindField matches without regard to case, so "NAME" collides with an existing "Name", but a
    // rename that changes only this field's own case is let through because the match is the field
    // itself. Only FFields is searched, not the aggregate list.
    TField* other = FDataSet->FFields->FindField(Value);
    if (other && other != this) DatabaseErrorFmt(msg::SDuplicateFieldName, {Value}, FDataSet);
  }
  FFieldName = Value;
}

String TField::FullName() const {
  // Parent names chain with dots, e.g. "Address.City" for a child of an object field named
  // "Address".
  if (FParentField) return FParentField->FullName() + u"." + FFieldName;
  return FFieldName;
}

String TField::DisplayName() const { return FDisplayLabel.empty() ? FFieldName : FDisplayLabel; }

// Moving between FFields and FAggFields is done by leaving and rejoining the dataset, which reruns
// SetDataSet's checks; the rejoin appends, so the field's Index moves to the end of its list.
void TField::SetFieldKind(TFieldKind Value) {
  if (Value == FFieldKind) return;
  TDataSet* ds = FDataSet;
  if (ds) {
    ds->RequireInactive();
    SetDataSet(nullptr);
  }
  FFieldKind = Value;
  if (ds) SetDataSet(ds);
}

// The position in FFields; an aggregate field, kept in FAggFields, and a field with no dataset
// both give -1.
int TField::Index() const { return FDataSet ? FDataSet->FFields->IndexOf(this) : -1; }

void TField::SetIndex(int Value) {
  // Without a dataset the call does nothing; TFields::SetFieldIndex clamps the position.
  if (FDataSet) FDataSet->FFields->SetFieldIndex(this, Value);
}

// The virtual VerifyTypeSize runs before the store, so a refused size leaves the old one; the base
// class accepts only 0.
void TField::SetSize(int Value) {
  if (Value == FSize) return;
  if (FDataSet) FDataSet->RequireInactive();
  VerifyTypeSize(FDataType, Value);
  FSize = Value;
}

// Bytes of the native slot, from NativeDataSize: a string of Size 20 takes 21.
int TField::DataSize() const { return NativeDataSize(FDataType, FSize); }

// The dataset's index test takes a non-const field, hence the cast.
bool TField::IsIndexField() const { return FDataSet && FDataSet->IsFieldInIndex(const_cast<TField*>(this)); }

void TField::SetReadOnly(bool Value) {
  if (Value == FReadOnly) return;
  FReadOnly = Value;
  // Only a real change sends the layout event, so bound controls redraw once per change.
  if (FDataSet) FDataSet->DispatchDataEvent(deLayoutChange, 0);
}

void TField::SetVisible(bool Value) {
  if (Value == FVisible) return;
  FVisible = Value;
  if (FDataSet) FDataSet->DispatchDataEvent(deLayoutChange, 0);
}

// An explicit width wins; string types use their Size, at least 1 so a Size of 0 still shows a
// column; every other type defaults to 10.
int TField::DisplayWidth() const {
  if (FDisplayWidth > 0) return FDisplayWidth;
  if (IsStringFieldType(FDataType)) return std::max(FSize, 1);
  return 10;
}

bool TField::CanModify() const {
  if (FReadOnly || !FDataSet) return false;
  // Calculated and aggregate values are produced by the dataset, never typed in, so they stay
  // read-only whatever the dataset allows.
  if (FFieldKind == fkCalculated || FFieldKind == fkAggregate) return false;
  return FDataSet->CanModify();
}

void TField::SetLookupDataSet(TDataSet* Value) {
  if (Value == FLookupDataSet) return;
  if (FLookupDataSet) FLookupDataSet->RemoveFreeNotification(this);
  FLookupDataSet = Value;
  // Registering the notification lets Notification null the pointer if the lookup dataset is freed
  // first.
  if (FLookupDataSet) FLookupDataSet->FreeNotification(this);
}

void TField::CalcLookupValue() {
  // All four parts of the lookup are required before anything is read.
  if (!FLookupDataSet || FKeyFields.empty() || FLookupKeyFields.empty() || FLookupResultField.empty())
    DatabaseErrorFmt(msg::SLookupInfoError, {DisplayName()}, FDataSet);
  // An inactive lookup dataset gives an empty value rather than an error.
  if (!FLookupDataSet->Active()) {
    Clear();
    return;
  }
  // The key fields' current values are looked up in the lookup dataset, and its result field's
  // value becomes this field's value.
  const Variant keys = FDataSet->FieldValues(FKeyFields);
  SetAsVariant(FLookupDataSet->Lookup(FLookupKeyFields, keys, FLookupResultField));
}

void TField::DataSetMissing() const { DatabaseErrorFmt(msg::SDataSetMissing, {DisplayName()}); }

// The view covers DataSize bytes, a negative size counting as 0, while FScratch holds one byte
// more. Each call returns the same per-field storage, so a view must not be kept across another
// read or write of this field.
TValueBuffer TField::ValueScratch() const {
  const std::size_t n = static_cast<std::size_t>(std::max(DataSize(), 0));
  // Sized once per field (grows only if the size changes): no allocation on the per-row path.
  if (FScratch.size() < n + 1) FScratch.resize(n + 1);
  return TValueBuffer(FScratch.data(), n);
}

bool TField::GetData(TValueBuffer Buffer, bool NativeFormat) const {
  // During OnValidate the candidate value is read instead of the record; an empty candidate means
  // null, so false is returned.
  if (FValidating) {
    if (FValidateBuffer.empty()) return false;
    // A caller buffer shorter than the candidate gets its leading bytes; IsNull's empty buffer
    // copies nothing and only asks whether a value is present.
    const std::size_t n = std::min(Buffer.size(), FValidateBuffer.size());
    if (n) std::memcpy(Buffer.data(), FValidateBuffer.data(), n);
    return true;
  }
  RequireDataSet();
  return FDataSet->GetFieldData(const_cast<TField*>(this), Buffer, NativeFormat);
}

void TField::SetData(TConstValueBuffer Buffer, bool NativeFormat) {
  RequireDataSet();
  FDataSet->WriteFieldData(this, Buffer, NativeFormat);
}

// With no handler nothing is set up. The validating state is cleared on both the normal and the
// throwing path; left set, GetData and IsNull would go on reading a stale candidate.
void TField::Validate(TConstValueBuffer Buffer) {
  if (!OnValidate) return;
  FValidating = true;
  FValidateBuffer = Buffer;
  try {
    OnValidate(*this);
  } catch (...) {
    FValidating = false;
    FValidateBuffer = {};
    throw;
  }
  FValidating = false;
  FValidateBuffer = {};
}

bool TField::IsNull() const {
  if (FValidating) return FValidateBuffer.empty();
  // An empty buffer asks only whether the dataset has a value for this field.
  return !GetData(TValueBuffer{}, true);
}

// An empty buffer stands for no value, as an empty candidate reads as null during validation.
void TField::Clear() { SetData(TConstValueBuffer{}); }

void TField::FocusControl() {
  // The field's address travels as the event's argument so the dataset can find the control bound
  // to it.
  if (FDataSet) FDataSet->DispatchDataEvent(deFocusControl, reinterpret_cast<std::intptr_t>(this));
}

void TField::AssignValue(const TField& Source) { SetAsVariant(Source.AsVariant()); }

// A null source clears the field; another field's value is copied through its variant form;
// anything else goes to the component's own Assign.
void TField::Assign(const TPersistent* Source) {
  if (!Source) {
    Clear();
    return;
  }
  if (const auto* f = dynamic_cast<const TField*>(Source)) {
    AssignValue(*f);
    return;
  }
  TComponent::Assign(Source);
}

void TField::SetAsVariant(const Variant& Value) {
  // Unassigned and Null both clear; every other variant goes to the class's AssignVariantValue.
  if (VarIsNothing(Value))
    Clear();
  else
    AssignVariantValue(Value);
}

// Old, new and current values are read through the dataset's state buffers, selected by the state
// constant; NewValue and SetNewValue use the same slot.
Variant TField::OldValue() const {
  RequireDataSet();
  return FDataSet->GetStateFieldValue(dsOldValue, const_cast<TField*>(this));
}

Variant TField::NewValue() const {
  RequireDataSet();
  return FDataSet->GetStateFieldValue(dsNewValue, const_cast<TField*>(this));
}

void TField::SetNewValue(const Variant& Value) {
  RequireDataSet();
  FDataSet->SetStateFieldValue(dsNewValue, this, Value);
}

Variant TField::CurValue() const {
  RequireDataSet();
  return FDataSet->GetStateFieldValue(dsCurValue, const_cast<TField*>(this));
}

// Edit text: the OnGetText handler when one is set, else the class's GetText with DisplayText
// false.
String TField::Text() const {
  String text;
  if (OnGetText)
    OnGetText(const_cast<TField&>(*this), text, false);
  else
    GetText(text, false);
  return text;
}

// As Text, with the flag true, so formats meant only for display apply.
String TField::DisplayText() const {
  String text;
  if (OnGetText)
    OnGetText(const_cast<TField&>(*this), text, true);
  else
    GetText(text, true);
  return text;
}

// A handler replaces the class's own parsing entirely.
void TField::SetText(const String& Value) {
  if (OnSetText)
    OnSetText(*this, Value);
  else
    SetTextValue(Value);
}

// The default text is AsString, the same for edit and display.
void TField::GetText(String& Text, bool) const { Text = GetAsString(); }
void TField::SetTextValue(const String& Value) { SetAsString(Value); }

void TField::Change() {
  if (OnChange) OnChange(*this);
}

void TField::Bind(bool) {}

// Type first, then size, since VerifyTypeSize in SetSize runs against the field's type. A
// read-only attribute is only ever added here, never cleared; the internal-calculated kind is
// stored directly, so the field does not move between lists.
void TField::AssignFromDef(const TFieldDef& Def) {
  SetFieldType(Def.DataType());
  SetSize(Def.Size());
  FRequired = Def.Required();
  if ((Def.Attributes() & faReadonly) != 0) FReadOnly = true;
  if (Def.InternalCalcField()) FFieldKind = fkInternalCalc;
}

void TField::SetDataType(TFieldType Value) { FDataType = Value; }
// The base class ignores type changes; only a subclass (the blob field) lets a definition change
// it.
void TField::SetFieldType(TFieldType) {}

void TField::VerifyTypeSize(TFieldType, int ASize) {
  // A base field has no sized storage, so only 0 is accepted.
  if (ASize != 0) DatabaseError(msg::SInvalidFieldSize, FDataSet);
}

void TField::AccessError(const char16_t* TypeName) const {
  DatabaseErrorFmt(msg::SFieldAccessError, {DisplayName(), TypeName});
}

// Every typed getter a subclass does not override reports an access error naming the field and
// type. AsSingle and AsExtended route through GetAsFloat, AsAnsiString and AsWideString through
// GetAsString, so overriding those two covers the rest.
bool TField::GetAsBoolean() const { AccessError(u"Boolean"); }
int TField::GetAsInteger() const { AccessError(u"Integer"); }
Int64 TField::GetAsLargeInt() const { AccessError(u"LargeInt"); }
Cardinal TField::GetAsLongWord() const { AccessError(u"LongWord"); }
float TField::GetAsSingle() const { return static_cast<float>(GetAsFloat()); }
double TField::GetAsFloat() const { AccessError(u"Float"); }
double TField::GetAsExtended() const { return GetAsFloat(); }
Currency TField::GetAsCurrency() const { AccessError(u"Currency"); }
TBcd TField::GetAsBCD() const { AccessError(u"BCD"); }
TDateTime TField::GetAsDateTime() const { AccessError(u"DateTime"); }
TSQLTimeStamp TField::GetAsSQLTimeStamp() const { AccessError(u"SQLTimeStamp"); }
TSQLTimeStampOffset TField::GetAsSQLTimeStampOffset() const { AccessError(u"SQLTimeStampOffset"); }
String TField::GetAsString() const { AccessError(u"String"); }
AnsiString TField::GetAsAnsiString() const { return sys::Utf16ToAnsi(GetAsString()); }
String TField::GetAsWideString() const { return GetAsString(); }
TBytes TField::GetAsBytes() const { AccessError(u"Bytes"); }
Variant TField::GetAsVariant() const { AccessError(u"Variant"); }
void TField::AssignVariantValue(const Variant&) { AccessError(u"Variant"); }

// The setters follow the same pattern: AsSingle and AsExtended go through SetAsFloat, the string
// forms through SetAsString.
void TField::SetAsBoolean(bool) { AccessError(u"Boolean"); }
void TField::SetAsInteger(int) { AccessError(u"Integer"); }
void TField::SetAsLargeInt(Int64) { AccessError(u"LargeInt"); }
void TField::SetAsLongWord(Cardinal) { AccessError(u"LongWord"); }
void TField::SetAsSingle(float Value) { SetAsFloat(Value); }
void TField::SetAsFloat(double) { AccessError(u"Float"); }
void TField::SetAsExtended(double Value) { SetAsFloat(Value); }
void TField::SetAsCurrency(Currency) { AccessError(u"Currency"); }
void TField::SetAsBCD(const TBcd&) { AccessError(u"BCD"); }
void TField::SetAsDateTime(TDateTime) { AccessError(u"DateTime"); }
void TField::SetAsSQLTimeStamp(const TSQLTimeStamp&) { AccessError(u"SQLTimeStamp"); }
void TField::SetAsSQLTimeStampOffset(const TSQLTimeStampOffset&) { AccessError(u"SQLTimeStampOffset"); }
void TField::SetAsString(const String&) { AccessError(u"String"); }
void TField::SetAsAnsiString(const AnsiString& Value) { SetAsString(sys::AnsiToUtf16(Value)); }
void TField::SetAsWideString(const String& Value) { SetAsString(Value); }
void TField::SetAsBytes(const TBytes&) { AccessError(u"Bytes"); }

// ==== TStringField =======================================================================================

TStringField::TStringField(TComponent* AOwner) : TField(AOwner) {
  SetDataType(ftString);
  // A new string field holds 20 characters until a definition or SetSize says otherwise.
  SetDefaultSize(20);
}

// Size plus a terminating zero: Size 20 gives 21 bytes.
int TStringField::DataSize() const { return NativeDataSize(DataType(), Size()); }

void TStringField::VerifyTypeSize(TFieldType, int ASize) {
  // Any non-negative size is allowed.
  if (ASize < 0) DatabaseError(msg::SInvalidFieldSize, DataSet());
}

bool TStringField::ReadAnsiView(std::string_view& Value) const {
  // The view returned points into the field's scratch storage and is valid only until the next
  // read or write of this field.
  TValueBuffer buf = ValueScratch();
  if (!GetData(buf)) return false;
  // A slot's text ends at its first zero or after Size bytes, whatever the engine left behind.
  const std::size_t limit = std::min<std::size_t>(static_cast<std::size_t>(Size()), buf.size());
  const auto* p = reinterpret_cast<const char*>(buf.data());
  // With Size 5 and slot bytes "ab", zero, "xy", the text is "ab"; with no zero it stops after 5
  // bytes.
  Value = std::string_view(p, ::strnlen(p, limit));
  return true;
}

bool TStringField::ReadAnsi(AnsiString& Value) const {
  std::string_view bytes;
  // Copied out of the scratch storage, so the result outlives the next read.
  if (!ReadAnsiView(bytes)) return false;
  Value.assign(bytes);
  return true;
}

// Through the system page's tables where they answer (a converter run costs more than the rest of a
// short value's read or write), else through the converter: the same text either way.
String TStringField::GetAsString() const {
  std::string_view bytes;
  // A null field gives an empty string, the same as empty text.
  if (!ReadAnsiView(bytes)) return {};
  String text;
  sys::AnsiToUtf16ByTables(bytes, text);
  return text;
}

AnsiString TStringField::GetAsAnsiString() const {
  AnsiString bytes;
  // A null field leaves the string empty.
  ReadAnsi(bytes);
  return bytes;
}

void TStringField::SetAsString(const String& Value) {
  TValueBuffer buf = ValueScratch();
  const std::size_t cap = static_cast<std::size_t>(std::max(Size(), 0));
  // Capped at Size, not the buffer, so the terminator byte at index Size always stays zero.
  const std::size_t room = std::min(cap, buf.size());
  std::size_t n = sys::Utf16ToAnsiInto(sys::SystemCodePageTables(), reinterpret_cast<const unsigned char*>(Value.data()),
                                       Value.size(), buf.data(), room);
  // No answer from the tables, or text longer than the field: the converter, which cuts it whole characters.
  if (n == sys::kNotQuick) n = sys::Utf16ToAnsi(Value, reinterpret_cast<char*>(buf.data()), room);
  // Zeroes everything after the new text, so no bytes of an earlier longer value survive past the
  // terminator that strnlen stops at.
  std::memset(buf.data() + n, 0, buf.size() - n);
  SetData(buf);
}

void TStringField::SetAsAnsiString(const AnsiString& Value) {
  TValueBuffer buf = ValueScratch();
  const std::size_t cap = std::min(static_cast<std::size_t>(std::max(Size(), 0)), buf.size());
  // The bytes are copied as they are, with no code page conversion, cut to fit Size.
  const std::size_t n = sys::CutLength(Value, cap);
  std::memcpy(buf.data(), Value.data(), n);
  std::memset(buf.data() + n, 0, buf.size() - n);
  SetData(buf);
}

void TStringField::SetAsInteger(int Value) { SetAsString(IntToStr(Value)); }
void TStringField::SetAsLargeInt(Int64 Value) { SetAsString(IntToStr(Value)); }
void TStringField::SetAsFloat(double Value) { SetAsString(FloatToStr(Value)); }
// Booleans are stored as "T" or "F", which GetAsBoolean reads back.
void TStringField::SetAsBoolean(bool Value) { SetAsString(Value ? u"T" : u"F"); }
void TStringField::SetAsDateTime(TDateTime Value) { SetAsString(DateTimeToStr(Value)); }
void TStringField::SetAsCurrency(Currency Value) { SetAsString(CurrToStr(Value)); }

// The other typed reads parse the text, so text that is not a number is reported by the parser.
int TStringField::GetAsInteger() const { return StrToInt(GetAsString()); }
Int64 TStringField::GetAsLargeInt() const { return StrToInt64(GetAsString()); }
double TStringField::GetAsFloat() const { return StrToFloat(GetAsString()); }
TDateTime TStringField::GetAsDateTime() const { return StrToDateTime(GetAsString()); }
Currency TStringField::GetAsCurrency() const { return StrToCurr(GetAsString()); }

bool TStringField::GetAsBoolean() const {
  const String s = GetAsString();
  // True only when the first character is T, t, Y or y; an empty or null value is false.
  return !s.empty() && (s[0] == u'T' || s[0] == u't' || s[0] == u'Y' || s[0] == u'y');
}

Variant TStringField::GetAsVariant() const {
  AnsiString bytes;
  // Null gives a Null variant; otherwise the general converter is used rather than the tables.
  if (!ReadAnsi(bytes)) return Null();
  return Variant(sys::AnsiToUtf16(bytes));
}

void TStringField::AssignVariantValue(const Variant& Value) { SetAsString(VarToStr(Value)); }

// ==== TWideStringField ===================================================================================

TWideStringField::TWideStringField(TComponent* AOwner) : TStringField(AOwner) { SetDataType(ftWideString); }

// Size plus a terminator, two bytes each: Size 20 gives 42 bytes.
int TWideStringField::DataSize() const { return NativeDataSize(DataType(), Size()); }

String TWideStringField::GetAsString() const {
  TValueBuffer buf = ValueScratch();
  if (!GetData(buf)) return {};
  const std::size_t limit = std::min<std::size_t>(static_cast<std::size_t>(std::max(Size(), 0)), buf.size() / 2);
  String s;
  s.reserve(limit);
  for (std::size_t i = 0; i < limit; ++i) {
    // Little-endian pairs: bytes 41 00 42 00 00 00 read as "AB", stopping at the zero unit or
    // after Size units.
    const char16_t c = static_cast<char16_t>(buf[2 * i] | (buf[2 * i + 1] << 8));
    if (c == 0) break;
    s.push_back(c);
  }
  return s;
}

void TWideStringField::SetAsString(const String& Value) {
  TValueBuffer buf = ValueScratch();
  std::size_t n = std::min<std::size_t>(Value.size(), static_cast<std::size_t>(std::max(Size(), 0)));
  // A cut between the halves of a surrogate pair would leave half a character.
  if (n > 0 && n < Value.size() && Value[n - 1] >= 0xD800 && Value[n - 1] <= 0xDBFF) --n;
  n = std::min(n, buf.size() / 2);
  // The native form is UTF-16LE, the machine's own order.
  static_assert(std::endian::native == std::endian::little);
  if (n) std::memcpy(buf.data(), Value.data(), 2 * n);
  // Zeroes the rest, which includes the terminator unit and any bytes of a longer earlier value.
  std::memset(buf.data() + 2 * n, 0, buf.size() - 2 * n);
  SetData(buf);
}

void TWideStringField::SetAsAnsiString(const AnsiString& Value) { SetAsString(sys::AnsiToUtf16(Value)); }

AnsiString TWideStringField::GetAsAnsiString() const { return sys::Utf16ToAnsi(GetAsString()); }

Variant TWideStringField::GetAsVariant() const {
  // The null test and the read each go to the dataset.
  if (IsNull()) return Null();
  return Variant(GetAsString());
}

TGuidField::TGuidField(TComponent* AOwner) : TStringField(AOwner) {
  SetDataType(ftGuid);
  // The size is fixed at 38.
  SetDefaultSize(38);
}

// A size of 0, as from a definition that gives none, becomes 38; any other size than 38 is refused
// by VerifyTypeSize.
void TGuidField::SetSize(int Value) { TStringField::SetSize(Value == 0 ? 38 : Value); }

void TGuidField::VerifyTypeSize(TFieldType, int ASize) {
  if (ASize != 38) DatabaseError(msg::SInvalidFieldSize, DataSet());
}

// ==== numbers ============================================================================================

TNumericField::TNumericField(TComponent* AOwner) : TField(AOwner) {}

// The small integer classes differ only in data type; storage width and range in ReadValue,
// ValueRange and WriteValue are picked by DataType().
TIntegerField::TIntegerField(TComponent* AOwner) : TNumericField(AOwner) { SetDataType(ftInteger); }
TSmallintField::TSmallintField(TComponent* AOwner) : TIntegerField(AOwner) { SetDataType(ftSmallint); }
TShortintField::TShortintField(TComponent* AOwner) : TIntegerField(AOwner) { SetDataType(ftShortint); }
TByteField::TByteField(TComponent* AOwner) : TIntegerField(AOwner) { SetDataType(ftByte); }
TWordField::TWordField(TComponent* AOwner) : TIntegerField(AOwner) { SetDataType(ftWord); }
TAutoIncField::TAutoIncField(TComponent* AOwner) : TIntegerField(AOwner) { SetDataType(ftAutoInc); }

// Width by type alone, ignoring Size: 2 for smallint and word, 1 for shortint and byte, 4
// otherwise.
int TIntegerField::DataSize() const { return NativeDataSize(DataType(), 0); }

bool TIntegerField::ReadValue(Int64& Value) const {
  Byte buf[8] = {};
  // A zeroed local large enough for any width; only DataSize bytes are asked for. On a null value
  // Value is left untouched.
  if (!GetData(TValueBuffer(buf, static_cast<std::size_t>(DataSize())))) return false;
  switch (DataType()) {
    // Loads are unaligned-safe and sign- or zero-extend by type, so word 65535 reads as 65535 and
    // smallint -1 as -1.
    case ftSmallint: Value = LoadUnaligned<std::int16_t>(buf); break;
    case ftWord: Value = LoadUnaligned<std::uint16_t>(buf); break;
    case ftShortint: Value = LoadUnaligned<std::int8_t>(buf); break;
    case ftByte: Value = LoadUnaligned<std::uint8_t>(buf); break;
    default: Value = LoadUnaligned<std::int32_t>(buf); break;
  }
  return true;
}

void TIntegerField::ValueRange(Int64& Min, Int64& Max) const {
  switch (DataType()) {
    case ftSmallint: Min = -32768; Max = 32767; break;
    case ftWord: Min = 0; Max = 65535; break;
    case ftShortint: Min = -128; Max = 127; break;
    case ftByte: Min = 0; Max = 255; break;
    default: Min = std::numeric_limits<std::int32_t>::min(); Max = std::numeric_limits<std::int32_t>::max(); break;
  }
  // Both bounds at 0 means the field has none of its own; otherwise they narrow the type's limits.
  // A smallint with MinValue 0 and MaxValue 100000 allows 0..32767.
  if (FMinValue != 0 || FMaxValue != 0) {
    Min = std::max<Int64>(Min, FMinValue);
    Max = std::min<Int64>(Max, FMaxValue);
  }
}

void TIntegerField::WriteValue(Int64 Value) {
  Int64 lo, hi;
  ValueRange(lo, hi);
  // Checked before storing, so the narrowing casts below never cut a value: 300 into a byte field
  // is refused.
  if (Value < lo || Value > hi)
    DatabaseErrorFmt(msg::SFieldRangeError, {IntToStr(Value), DisplayName(), IntToStr(lo), IntToStr(hi)});
  Byte buf[8] = {};
  switch (DataType()) {
    case ftSmallint: StoreUnaligned(buf, static_cast<std::int16_t>(Value)); break;
    case ftWord: StoreUnaligned(buf, static_cast<std::uint16_t>(Value)); break;
    case ftShortint: StoreUnaligned(buf, static_cast<std::int8_t>(Value)); break;
    case ftByte: StoreUnaligned(buf, static_cast<std::uint8_t>(Value)); break;
    default: StoreUnaligned(buf, static_cast<std::int32_t>(Value)); break;
  }
  // Only the type's width goes to the dataset.
  SetData(TConstValueBuffer(buf, static_cast<std::size_t>(DataSize())));
}

void TIntegerField::SetAsInteger(int Value) { WriteValue(Value); }
void TIntegerField::SetAsLargeInt(Int64 Value) { WriteValue(Value); }
// Cardinal widens to Int64, so values past the int maximum are range-checked rather than wrapped.
void TIntegerField::SetAsLongWord(Cardinal Value) { WriteValue(Value); }
void TIntegerField::SetAsFloat(double Value) {
  Int64 lo, hi;
  ValueRange(lo, hi);
  // Rounded first (2.5 stores 3), then range-checked by WriteValue; the bounds here only serve
  // RoundForIntegerField's message.
  WriteValue(RoundForIntegerField(*this, Value, lo, hi));
}
void TIntegerField::SetAsBoolean(bool Value) { WriteValue(Value ? 1 : 0); }
// Rounded to the nearest whole number, halves away from zero.
void TIntegerField::SetAsCurrency(Currency Value) { WriteValue(static_cast<Int64>(std::llround(Value.ToDouble()))); }

void TIntegerField::SetAsString(const String& Value) {
  Int64 v;
  // Empty text clears the field; other text must be a whole number.
  if (ParseNumberText(*this, Value, TryStrToInt64, msg::SInvalidIntegerValue, v)) WriteValue(v);
}

int TIntegerField::GetAsInteger() const {
  Int64 v = 0;
  // A null value leaves v at 0, so the result is 0.
  ReadValue(v);
  return static_cast<int>(v);
}
Int64 TIntegerField::GetAsLargeInt() const {
  Int64 v = 0;
  ReadValue(v);
  return v;
}
// All derived from AsLargeInt, so a null value reads as 0, 0.0 and false.
Cardinal TIntegerField::GetAsLongWord() const { return static_cast<Cardinal>(GetAsLargeInt()); }
double TIntegerField::GetAsFloat() const { return static_cast<double>(GetAsLargeInt()); }
Currency TIntegerField::GetAsCurrency() const { return Currency::FromInt(GetAsLargeInt()); }
bool TIntegerField::GetAsBoolean() const { return GetAsLargeInt() != 0; }

String TIntegerField::GetAsString() const {
  Int64 v;
  // Null gives empty text, not "0".
  return ReadValue(v) ? IntToStr(v) : String();
}

void TIntegerField::GetText(String& Text, bool DisplayText) const {
  Int64 v;
  if (!ReadValue(v)) {
    Text.clear();
    return;
  }
  const String& fmt = NumberTextFormat(*this, DisplayText);
  // With a format the value goes through FormatFloat, e.g. "#,##0" shows 12345 as 12,345;
  // otherwise plain digits.
  Text = fmt.empty() ? IntToStr(v) : FormatFloat(fmt, static_cast<double>(v));
}

Variant TIntegerField::GetAsVariant() const {
  Int64 v;
  if (!ReadValue(v)) return Null();
  // The variant's type matches the storage width.
  switch (DataType()) {
    case ftSmallint: return Variant(static_cast<short>(v));
    case ftWord: return Variant(static_cast<unsigned short>(v));
    case ftShortint: return Variant(static_cast<signed char>(v));
    case ftByte: return Variant(static_cast<unsigned char>(v));
    default: return Variant(static_cast<int>(v));
  }
}

void TIntegerField::AssignVariantValue(const Variant& Value) { WriteValue(Value.AsInt64()); }

TLongWordField::TLongWordField(TComponent* AOwner) : TNumericField(AOwner) { SetDataType(ftLongWord); }

// Every Cardinal fits, so no range check is needed here.
void TLongWordField::SetAsLongWord(Cardinal Value) { SetData(BytesOf(Value)); }
void TLongWordField::SetAsLargeInt(Int64 Value) {
  // Other widths enter through here and must lie within 0..4294967295.
  if (Value < 0 || Value > 0xFFFFFFFFLL)
    DatabaseErrorFmt(msg::SFieldRangeError, {IntToStr(Value), DisplayName(), String(u"0"), String(u"4294967295")});
  SetAsLongWord(static_cast<Cardinal>(Value));
}
void TLongWordField::SetAsInteger(int Value) { SetAsLargeInt(Value); }
// The bounds only feed the message; SetAsLargeInt does the range check.
void TLongWordField::SetAsFloat(double Value) { SetAsLargeInt(RoundForIntegerField(*this, Value, 0, 0xFFFFFFFFLL)); }
void TLongWordField::SetAsString(const String& Value) {
  Int64 v;
  if (ParseNumberText(*this, Value, TryStrToInt64, msg::SInvalidIntegerValue, v)) SetAsLargeInt(v);
}
Cardinal TLongWordField::GetAsLongWord() const {
  Cardinal v = 0;
  // Null reads as 0.
  return GetData(BytesOf(v)) ? v : 0;
}
int TLongWordField::GetAsInteger() const { return static_cast<int>(GetAsLongWord()); }
Int64 TLongWordField::GetAsLargeInt() const { return GetAsLongWord(); }
double TLongWordField::GetAsFloat() const { return GetAsLongWord(); }
// The null test and the read each go to the dataset.
String TLongWordField::GetAsString() const { return IsNull() ? String() : UIntToStr(GetAsLongWord()); }
Variant TLongWordField::GetAsVariant() const { return IsNull() ? Null() : Variant(static_cast<unsigned>(GetAsLongWord())); }
void TLongWordField::AssignVariantValue(const Variant& Value) { SetAsLargeInt(Value.AsInt64()); }

TLargeintField::TLargeintField(TComponent* AOwner) : TNumericField(AOwner) { SetDataType(ftLargeint); }

void TLargeintField::SetAsLargeInt(Int64 Value) {
  // Bounds apply only when MinValue or MaxValue is non-zero; otherwise every Int64 is accepted.
  if ((FMinValue != 0 || FMaxValue != 0) && (Value < FMinValue || Value > FMaxValue))
    DatabaseErrorFmt(msg::SFieldRangeError, {IntToStr(Value), DisplayName(), IntToStr(FMinValue), IntToStr(FMaxValue)});
  SetData(BytesOf(Value));
}
void TLargeintField::SetAsFloat(double Value) {
  const bool Bounded = FMinValue != 0 || FMaxValue != 0;
  // Without bounds the message shows the full Int64 range.
  SetAsLargeInt(RoundForIntegerField(*this, Value, Bounded ? FMinValue : std::numeric_limits<Int64>::min(),
                                     Bounded ? FMaxValue : std::numeric_limits<Int64>::max()));
}
// Integer division drops the fraction toward zero, whereas TIntegerField::SetAsCurrency rounds.
void TLargeintField::SetAsCurrency(Currency Value) { SetAsLargeInt(Value.Scaled / Currency::kScale); }
void TLargeintField::SetAsString(const String& Value) {
  Int64 v;
  if (ParseNumberText(*this, Value, TryStrToInt64, msg::SInvalidIntegerValue, v)) SetAsLargeInt(v);
}
Int64 TLargeintField::GetAsLargeInt() const {
  Int64 v = 0;
  // Null reads as 0.
  return GetData(BytesOf(v)) ? v : 0;
}
int TLargeintField::GetAsInteger() const { return static_cast<int>(GetAsLargeInt()); }
double TLargeintField::GetAsFloat() const { return static_cast<double>(GetAsLargeInt()); }
Currency TLargeintField::GetAsCurrency() const { return Currency::FromInt(GetAsLargeInt()); }
String TLargeintField::GetAsString() const { return IsNull() ? String() : IntToStr(GetAsLargeInt()); }
Variant TLargeintField::GetAsVariant() const { return IsNull() ? Null() : Variant(static_cast<long long>(GetAsLargeInt())); }
void TLargeintField::AssignVariantValue(const Variant& Value) { SetAsLargeInt(Value.AsInt64()); }

// ---- Boolean --------------------------------------------------------------------------------------------

TBooleanField::TBooleanField(TComponent* AOwner) : TField(AOwner) { SetDataType(ftBoolean); }

void TBooleanField::SetAsBoolean(bool Value) {
  // Stored as a 16-bit 0 or 1, matching the 2-byte native size.
  const std::uint16_t v = Value ? 1 : 0;
  SetData(BytesOf(v));
}

bool TBooleanField::GetAsBoolean() const {
  std::uint16_t v = 0;
  // Null reads as false; any non-zero word is true.
  return GetData(BytesOf(v)) && v != 0;
}

// "Yes;No" splits into "Yes" and "No"; with no semicolon the whole text is the true text and the
// false text is empty.
void TBooleanField::SplitDisplayValues(String& TrueText, String& FalseText) const {
  const auto semi = FDisplayValues.find(u';');
  if (semi == String::npos) {
    TrueText = FDisplayValues;
    FalseText.clear();
  } else {
    TrueText = FDisplayValues.substr(0, semi);
    FalseText = FDisplayValues.substr(semi + 1);
  }
}

String TBooleanField::GetAsString() const {
  std::uint16_t v = 0;
  // Null gives empty text; otherwise the matching display text.
  if (!GetData(BytesOf(v))) return {};
  String t, f;
  SplitDisplayValues(t, f);
  return v != 0 ? t : f;
}

void TBooleanField::SetAsString(const String& Value) {
  if (Value.empty()) {
    Clear();
    return;
  }
  String t, f;
  SplitDisplayValues(t, f);
  // A leading part of either text is enough ("T", "fal"), as users type it.
  auto matches = [&](const String& full) {
    // Case-insensitive prefix test; an empty display text never matches.
    return !full.empty() && Value.size() <= full.size() && AnsiSameText(Value, full.substr(0, Value.size()));
  };
  // The true text is tried first, so with "Yes;Yep" typing "Ye" sets true.
  if (matches(t))
    SetAsBoolean(true);
  else if (matches(f))
    SetAsBoolean(false);
  else
    DatabaseErrorFmt(msg::SInvalidBoolValue, {Value, DisplayName()});
}

Variant TBooleanField::GetAsVariant() const { return IsNull() ? Null() : Variant(GetAsBoolean()); }
void TBooleanField::AssignVariantValue(const Variant& Value) {
  // String variants go through the display-text matching, everything else through the variant's
  // boolean conversion.
  if (VarIsStr(Value))
    SetAsString(Value.AsString());
  else
    SetAsBoolean(Value.AsBoolean());
}

// ---- floating point -------------------------------------------------------------------------------------

TFloatField::TFloatField(TComponent* AOwner) : TNumericField(AOwner) { SetDataType(ftFloat); }
TCurrencyField::TCurrencyField(TComponent* AOwner) : TFloatField(AOwner) {
  SetDataType(ftCurrency);
  // The currency flag makes GetText use currency format for display.
  SetCurrency(true);
}
TSingleField::TSingleField(TComponent* AOwner) : TFloatField(AOwner) {
  SetDataType(ftSingle);
  // Single holds about 7 significant digits, and text uses that precision.
  SetPrecision(7);
}
TExtendedField::TExtendedField(TComponent* AOwner) : TFloatField(AOwner) {
  SetDataType(ftExtended);
  // Text for extended values uses 19 digits.
  SetPrecision(19);
}

// Width by type: 8 for float and currency, 4 for single, 10 for extended.
int TFloatField::DataSize() const { return NativeDataSize(DataType(), 0); }

bool TFloatField::ReadValue(double& Value) const {
  // Ten bytes cover the widest form; extended's native bytes are converted to a double.
  Byte buf[10] = {};
  if (!GetData(TValueBuffer(buf, static_cast<std::size_t>(DataSize())))) return false;
  switch (DataType()) {
    case ftSingle: Value = LoadUnaligned<float>(buf); break;
    case ftExtended: Value = ExtendedToDouble(buf); break;
    default: Value = LoadUnaligned<double>(buf); break;
  }
  return true;
}

void TFloatField::SetAsFloat(double Value) {
  // Comparisons with NaN are all false, so these bounds alone never refuse it; for currency the
  // check below does.
  if ((FMinValue != 0 || FMaxValue != 0) && (Value < FMinValue || Value > FMaxValue))
    DatabaseErrorFmt(msg::SFieldRangeError, {FloatToStr(Value), DisplayName(), FloatToStr(FMinValue), FloatToStr(FMaxValue)});
  // A currency value is kept as a double but read as a currency: a double that does not convert back
  // (beyond the currency limits once rounded, or not finite) would be a value no one can read or load.
  if (DataType() == ftCurrency) {
    Currency c;
    if (!Currency::TryFromDouble(Value, c))
      DatabaseErrorFmt(msg::SFieldRangeError, {FloatToStr(Value), DisplayName(), CurrToStr(Currency::FromScaled(INT64_MIN)),
                                               CurrToStr(Currency::FromScaled(INT64_MAX))});
  }
  Byte buf[10] = {};
  switch (DataType()) {
    // A single is narrowed to float precision when stored.
    case ftSingle: StoreUnaligned(buf, static_cast<float>(Value)); break;
    case ftExtended: DoubleToExtended(Value, buf); break;
    default: StoreUnaligned(buf, Value); break;
  }
  SetData(TConstValueBuffer(buf, static_cast<std::size_t>(DataSize())));
}

void TFloatField::SetAsCurrency(Currency Value) { SetAsFloat(Value.ToDouble()); }

void TFloatField::SetAsString(const String& Value) {
  double v;
  // Empty text clears; other text must parse as a float.
  if (ParseNumberText(*this, Value, TryStrToFloat, msg::SInvalidFloatValue, v)) SetAsFloat(v);
}

double TFloatField::GetAsFloat() const {
  double v = 0;
  // Null reads as 0.
  ReadValue(v);
  return v;
}
// Halves round away from zero: 2.5 reads as 3.
int TFloatField::GetAsInteger() const { return static_cast<int>(std::llround(GetAsFloat())); }
Int64 TFloatField::GetAsLargeInt() const { return static_cast<Int64>(std::llround(GetAsFloat())); }
Currency TFloatField::GetAsCurrency() const { return CurrencyOf(GetAsFloat()); }

String TFloatField::GetAsString() const {
  double v;
  return ReadValue(v) ? FloatToStr(v) : String();
}

void TFloatField::GetText(String& Text, bool DisplayText) const {
  double v;
  if (!ReadValue(v)) {
    Text.clear();
    return;
  }
  const String& fmt = NumberTextFormat(*this, DisplayText);
  if (!fmt.empty())
    Text = FormatFloat(fmt, v);
  else if (FCurrency && DisplayText)
    Text = FloatToStrF(v, TFloatFormat::ffCurrency, FPrecision, 2);
  else
    Text = FloatToStrF(v, TFloatFormat::ffGeneral, FPrecision, 0);
}

Variant TFloatField::GetAsVariant() const {
  double v;
  if (!ReadValue(v)) return Null();
  // A currency field's value comes back as a currency variant, a plain float otherwise.
  if (DataType() == ftCurrency) return Variant(CurrencyOf(v));
  return Variant(v);
}

// A single-field variant holds the narrowed float.
Variant TSingleField::GetAsVariant() const { return IsNull() ? Null() : Variant(GetAsSingle()); }

void TFloatField::AssignVariantValue(const Variant& Value) { SetAsFloat(Value.AsDouble()); }

// ---- BCD ------------------------------------------------------------------------------------------------

TBCDField::TBCDField(TComponent* AOwner) : TNumericField(AOwner) {
  SetDataType(ftBCD);
  // A new BCD field holds 4 until told otherwise; VerifyTypeSize accepts 0..32.
  SetDefaultSize(4);
}

void TBCDField::VerifyTypeSize(TFieldType, int ASize) {
  if (ASize < 0 || ASize > 32) DatabaseError(msg::SInvalidFieldSize, DataSet());
}

// The typed form of ftBCD is Currency: the framework converts to and from the stored TBcd.
void TBCDField::SetAsCurrency(Currency Value) { SetData(BytesOf(Value), false); }
Currency TBCDField::GetAsCurrency() const {
  Currency c;
  // Read in the typed form (NativeFormat false); null gives a zero currency.
  return GetData(BytesOf(c), false) ? c : Currency{};
}
// Here the raw TBcd is the native form and is written as it is.
void TBCDField::SetAsBCD(const TBcd& Value) { SetData(BytesOf(Value)); }
TBcd TBCDField::GetAsBCD() const {
  TBcd b;
  // Null gives NullBcd().
  return GetData(BytesOf(b)) ? b : NullBcd();
}
// A float passes through Currency, so precision beyond the currency type is lost.
void TBCDField::SetAsFloat(double Value) { SetAsCurrency(CurrencyOf(Value)); }
void TBCDField::SetAsInteger(int Value) { SetAsCurrency(Currency::FromInt(Value)); }
void TBCDField::SetAsLargeInt(Int64 Value) { SetAsCurrency(Currency::FromInt(Value)); }
void TBCDField::SetAsString(const String& Value) {
  Currency c;
  // Empty text clears; other text must parse as a currency value.
  if (ParseNumberText(*this, Value, TryStrToCurr, msg::SInvalidFloatValue, c)) SetAsCurrency(c);
}
double TBCDField::GetAsFloat() const { return GetAsCurrency().ToDouble(); }
// The integer part, by integer division toward zero.
int TBCDField::GetAsInteger() const { return static_cast<int>(GetAsCurrency().Scaled / Currency::kScale); }
Int64 TBCDField::GetAsLargeInt() const { return GetAsCurrency().Scaled / Currency::kScale; }
String TBCDField::GetAsString() const { return IsNull() ? String() : CurrToStr(GetAsCurrency()); }
Variant TBCDField::GetAsVariant() const { return IsNull() ? Null() : Variant(GetAsCurrency()); }
void TBCDField::AssignVariantValue(const Variant& Value) { SetAsCurrency(Value.AsCurrency()); }

TFMTBCDField::TFMTBCDField(TComponent* AOwner) : TNumericField(AOwner) {
  SetDataType(ftFMTBcd);
  // A new FMTBcd field holds 8; VerifyTypeSize accepts 0..64.
  SetDefaultSize(8);
}
void TFMTBCDField::VerifyTypeSize(TFieldType, int ASize) {
  if (ASize < 0 || ASize > 64) DatabaseError(msg::SInvalidFieldSize, DataSet());
}
void TFMTBCDField::SetAsBCD(const TBcd& Value) { SetData(BytesOf(Value)); }
TBcd TFMTBCDField::GetAsBCD() const {
  TBcd b;
  return GetData(BytesOf(b)) ? b : NullBcd();
}
// Every typed write converts to TBcd first, and every typed read from it.
void TFMTBCDField::SetAsCurrency(Currency Value) { SetAsBCD(CurrencyToBcd(Value)); }
void TFMTBCDField::SetAsFloat(double Value) { SetAsBCD(DoubleToBcd(Value)); }
void TFMTBCDField::SetAsInteger(int Value) { SetAsBCD(IntegerToBcd(Value)); }
void TFMTBCDField::SetAsLargeInt(Int64 Value) { SetAsBCD(IntegerToBcd(Value)); }
void TFMTBCDField::SetAsString(const String& Value) {
  TBcd b;
  if (ParseNumberText(*this, Value, TryStrToBcd, msg::SInvalidFloatValue, b)) SetAsBCD(b);
}
Currency TFMTBCDField::GetAsCurrency() const { return BcdToCurrency(GetAsBCD()); }
double TFMTBCDField::GetAsFloat() const { return BcdToDouble(GetAsBCD()); }
int TFMTBCDField::GetAsInteger() const { return static_cast<int>(BcdToInt64(GetAsBCD())); }
Int64 TFMTBCDField::GetAsLargeInt() const { return BcdToInt64(GetAsBCD()); }
String TFMTBCDField::GetAsString() const { return IsNull() ? String() : BcdToStr(GetAsBCD()); }
Variant TFMTBCDField::GetAsVariant() const { return IsNull() ? Null() : VarFMTBcdCreate(GetAsBCD()); }
void TFMTBCDField::AssignVariantValue(const Variant& Value) { SetAsBCD(Value.AsBcd()); }

// ==== dates and times ====================================================================================

TDateTimeField::TDateTimeField(TComponent* AOwner) : TField(AOwner) { SetDataType(ftDateTime); }
// Date and time fields share the date-time storage; DataType picks the parse and format used by
// the text paths.
TDateField::TDateField(TComponent* AOwner) : TDateTimeField(AOwner) { SetDataType(ftDate); }
TTimeField::TTimeField(TComponent* AOwner) : TDateTimeField(AOwner) { SetDataType(ftTime); }

// The typed form is TDateTime; the framework's ConvertFieldData turns it into the native form.
void TDateTimeField::SetAsDateTime(TDateTime Value) { SetData(BytesOf(Value), false); }

TDateTime TDateTimeField::GetAsDateTime() const {
  TDateTime v = 0;
  // Null reads as 0.
  return GetData(BytesOf(v), false) ? v : 0;
}

// SQL time stamps go through TDateTime in both directions.
void TDateTimeField::SetAsSQLTimeStamp(const TSQLTimeStamp& Value) { SetAsDateTime(SQLTimeStampToDateTime(Value)); }
TSQLTimeStamp TDateTimeField::GetAsSQLTimeStamp() const { return DateTimeToSQLTimeStamp(GetAsDateTime()); }

void TDateTimeField::SetAsString(const String& Value) {
  // Empty text clears; otherwise the text is parsed as a date, a time or both, by type.
  if (Value.empty()) {
    Clear();
    return;
  }
  switch (DataType()) {
    case ftDate: SetAsDateTime(StrToDate(Value)); break;
    case ftTime: SetAsDateTime(StrToTime(Value)); break;
    default: SetAsDateTime(StrToDateTime(Value)); break;
  }
}

String TDateTimeField::GetAsString() const {
  TDateTime v = 0;
  // Null gives empty text.
  if (!GetData(BytesOf(v), false)) return {};
  switch (DataType()) {
    case ftDate: return DateToStr(v);
    case ftTime: return TimeToStr(v);
    default: return DateTimeToStr(v);
  }
}

void TDateTimeField::GetText(String& Text, bool DisplayText) const {
  TDateTime v = 0;
  if (!GetData(BytesOf(v), false)) {
    Text.clear();
    return;
  }
  // The display format applies only to display text; edit text is always the plain form.
  if (DisplayText && !FDisplayFormat.empty())
    Text = FormatDateTime(FDisplayFormat, v);
  else
    Text = GetAsString();
}

Variant TDateTimeField::GetAsVariant() const {
  TDateTime v = 0;
  // Null gives a Null variant.
  return GetData(BytesOf(v), false) ? VarFromDateTime(v) : Null();
}

void TDateTimeField::AssignVariantValue(const Variant& Value) {
  // String variants are parsed as text, everything else converted to TDateTime.
  if (VarIsStr(Value))
    SetAsString(Value.AsString());
  else
    SetAsDateTime(Value.AsDateTime());
}

TSQLTimeStampField::TSQLTimeStampField(TComponent* AOwner) : TField(AOwner) { SetDataType(ftTimeStamp); }

// Written in the typed form, TSQLTimeStamp, with NativeFormat false.
void TSQLTimeStampField::SetAsSQLTimeStamp(const TSQLTimeStamp& Value) { SetData(BytesOf(Value), false); }
TSQLTimeStamp TSQLTimeStampField::GetAsSQLTimeStamp() const {
  TSQLTimeStamp v;
  return GetData(BytesOf(v), false) ? v : TSQLTimeStamp{};
}
void TSQLTimeStampField::SetAsDateTime(TDateTime Value) { SetAsSQLTimeStamp(DateTimeToSQLTimeStamp(Value)); }
TDateTime TSQLTimeStampField::GetAsDateTime() const {
  // Null reads as 0 rather than converting a zeroed stamp.
  if (IsNull()) return 0;
  return SQLTimeStampToDateTime(GetAsSQLTimeStamp());
}
// Empty text clears; other text is parsed as a date and time.
void TSQLTimeStampField::SetAsString(const String& Value) { SetTimeStampText(*this, Value); }
String TSQLTimeStampField::GetAsString() const { return IsNull() ? String() : DateTimeToStr(GetAsDateTime()); }
void TSQLTimeStampField::GetText(String& Text, bool DisplayText) const {
  // Null gives empty text; the display format applies only to display text.
  if (IsNull())
    Text.clear();
  else if (DisplayText && !FDisplayFormat.empty())
    Text = FormatDateTime(FDisplayFormat, GetAsDateTime());
  else
    Text = GetAsString();
}
Variant TSQLTimeStampField::GetAsVariant() const {
  return IsNull() ? Null() : VarSQLTimeStampCreate(GetAsSQLTimeStamp());
}
void TSQLTimeStampField::AssignVariantValue(const Variant& Value) {
  // A SQL time stamp variant is stored as it is, a string is parsed, and anything else goes
  // through TDateTime.
  if (VarIsSQLTimeStamp(Value))
    SetAsSQLTimeStamp(Value.AsSQLTimeStamp());
  else if (VarIsStr(Value))
    SetAsString(Value.AsString());
  else
    SetAsDateTime(Value.AsDateTime());
}

TSQLTimeStampOffsetField::TSQLTimeStampOffsetField(TComponent* AOwner) : TField(AOwner) {
  SetDataType(ftTimeStampOffset);
}
// The offset stamp is passed with the default NativeFormat, the struct's own bytes.
void TSQLTimeStampOffsetField::SetAsSQLTimeStampOffset(const TSQLTimeStampOffset& Value) { SetData(BytesOf(Value)); }
TSQLTimeStampOffset TSQLTimeStampOffsetField::GetAsSQLTimeStampOffset() const {
  TSQLTimeStampOffset v;
  return GetData(BytesOf(v)) ? v : TSQLTimeStampOffset{};
}
void TSQLTimeStampOffsetField::SetAsSQLTimeStamp(const TSQLTimeStamp& Value) {
  SetAsSQLTimeStampOffset(SQLTimeStampToSQLTimeStampOffset(Value));
}
TSQLTimeStamp TSQLTimeStampOffsetField::GetAsSQLTimeStamp() const {
  return SQLTimeStampOffsetToSQLTimeStamp(GetAsSQLTimeStampOffset());
}
void TSQLTimeStampOffsetField::SetAsDateTime(TDateTime Value) {
  SetAsSQLTimeStampOffset(DateTimeToSQLTimeStampOffset(Value));
}
TDateTime TSQLTimeStampOffsetField::GetAsDateTime() const {
  // Null reads as 0.
  if (IsNull()) return 0;
  return SQLTimeStampOffsetToDateTime(GetAsSQLTimeStampOffset());
}
void TSQLTimeStampOffsetField::SetAsString(const String& Value) { SetTimeStampText(*this, Value); }
String TSQLTimeStampOffsetField::GetAsString() const { return IsNull() ? String() : DateTimeToStr(GetAsDateTime()); }
Variant TSQLTimeStampOffsetField::GetAsVariant() const {
  return IsNull() ? Null() : VarSQLTimeStampOffsetCreate(GetAsSQLTimeStampOffset());
}
void TSQLTimeStampOffsetField::AssignVariantValue(const Variant& Value) {
  // With no string branch, a string variant is turned into TDateTime by the variant itself.
  if (VarIsSQLTimeStampOffset(Value))
    SetAsSQLTimeStampOffset(Value.AsSQLTimeStampOffset());
  else
    SetAsDateTime(Value.AsDateTime());
}

// ==== binary =============================================================================================

TBytesField::TBytesField(TComponent* AOwner) : TField(AOwner) {
  SetDataType(ftBytes);
  // A new bytes field holds 16 until told otherwise.
  SetDefaultSize(16);
}
TVarBytesField::TVarBytesField(TComponent* AOwner) : TBytesField(AOwner) { SetDataType(ftVarBytes); }

// Size bytes for ftBytes; ftVarBytes adds a 2-byte length in front, so Size 16 takes 18.
int TBytesField::DataSize() const { return NativeDataSize(DataType(), Size()); }

void TBytesField::VerifyTypeSize(TFieldType, int ASize) {
  // The limit is what the 16-bit length prefix can count.
  if (ASize < 0 || ASize > 65535) DatabaseError(msg::SInvalidFieldSize, DataSet());
}

TBytes TBytesField::GetAsBytes() const {
  TValueBuffer buf = ValueScratch();
  if (!GetData(buf)) return {};
  if (DataType() == ftVarBytes) {
    // The stored length is clamped to the buffer: with Size 16 and a prefix of 5, the five bytes
    // after the prefix are returned.
    const std::size_t len = std::min<std::size_t>(LoadUnaligned<std::uint16_t>(buf.data()), buf.size() - 2);
    return TBytes(buf.data() + 2, buf.data() + 2 + len);
  }
  // Fixed bytes come back whole, Size bytes, trailing zeros included.
  return TBytes(buf.begin(), buf.end());
}

void TBytesField::SetAsBytes(const TBytes& Value) {
  TValueBuffer buf = ValueScratch();
  if (DataType() == ftVarBytes) {
    // Longer input is cut to fit; the prefix records the length kept.
    const std::size_t len = std::min(Value.size(), buf.size() - 2);
    StoreUnaligned(buf.data(), static_cast<std::uint16_t>(len));
    // An empty vector may hold no storage at all: its data() is then null, which memcpy must not see.
    if (len) std::memcpy(buf.data() + 2, Value.data(), len);
    // Zeroes the rest so no bytes of an earlier value remain.
    std::memset(buf.data() + 2 + len, 0, buf.size() - 2 - len);
  } else {
    const std::size_t len = std::min(Value.size(), buf.size());
    if (len) std::memcpy(buf.data(), Value.data(), len);
    // The same for fixed bytes: shorter input is padded with zeros up to Size.
    std::memset(buf.data() + len, 0, buf.size() - len);
  }
  SetData(buf);
}

// Bytes travel as text one character per byte, so that a text round trip keeps every byte.
String TBytesField::GetAsString() const {
  const TBytes b = GetAsBytes();
  return LatinBytesToString(b.data(), b.size());
}

void TBytesField::SetAsString(const String& Value) {
  TBytes b(Value.size());
  // Keeps each unit's low byte, so a character above U+00FF loses its high byte.
  for (std::size_t i = 0; i < Value.size(); ++i) b[i] = static_cast<Byte>(Value[i]);
  SetAsBytes(b);
}

Variant TBytesField::GetAsVariant() const { return IsNull() ? Null() : ByteArrayVariant(GetAsBytes()); }
// A byte-array variant is copied straight; anything else goes through its 8-bit string form.
void TBytesField::AssignVariantValue(const Variant& Value) { SetAsBytes(BytesOfVariant(Value)); }

// ---- blobs ----------------------------------------------------------------------------------------------

TBlobField::TBlobField(TComponent* AOwner) : TField(AOwner) { SetDataType(ftBlob); }
// Memo, wide memo and graphic differ from the blob field only in data type.
TMemoField::TMemoField(TComponent* AOwner) : TBlobField(AOwner) { SetDataType(ftMemo); }
TWideMemoField::TWideMemoField(TComponent* AOwner) : TBlobField(AOwner) { SetDataType(ftWideMemo); }
TGraphicField::TGraphicField(TComponent* AOwner) : TBlobField(AOwner) { SetDataType(ftGraphic); }

void TBlobField::SetBlobType(TFieldType Value) {
  // Changing the kind of a blob's stored data requires an inactive dataset.
  if (DataSet()) DataSet()->RequireInactive();
  SetDataType(Value);
}

void TBlobField::SetFieldType(TFieldType Value) {
  // Within the blob types only, and never across the 8-bit / UTF-16 line the field's class reads by.
  if (IsBlobFieldType(Value) && IsWideStringFieldType(Value) == IsWideStringFieldType(DataType())) SetBlobType(Value);
}

void TBlobField::VerifyTypeSize(TFieldType, int ASize) {
  // Any non-negative size is accepted.
  if (ASize < 0) DatabaseError(msg::SInvalidFieldSize, DataSet());
}

bool TBlobField::IsNull() const { return TField::IsNull(); }

TBytes TBlobField::GetAsBytes() const {
  RequireDataSet();
  auto stream = DataSet()->CreateBlobStream(const_cast<TBlobField*>(this), bmRead);
  TBytes out;
  // Without a stream the value reads as empty.
  if (!stream) return out;
  const Int64 size = stream->Size();
  stream->Seek(0, TSeekOrigin::soBeginning);
  out.resize(static_cast<std::size_t>(std::max<Int64>(size, 0)));
  // Cut back to the bytes actually read, should the stream hand over fewer than it reported.
  if (!out.empty()) out.resize(static_cast<std::size_t>(stream->Read(out.data(), static_cast<Int64>(out.size()))));
  return out;
}

void TBlobField::WriteBlobBytes(const void* Data, std::size_t Count) {
  RequireDataSet();
  DataSet()->WriteBlobData(this, Data, Count);
}

// Clearing writes zero bytes through the dataset's blob path, not the record buffer.
void TBlobField::Clear() { WriteBlobBytes(nullptr, 0); }

void TBlobField::SetAsBytes(const TBytes& Value) { WriteBlobBytes(Value.data(), Value.size()); }

String TBlobField::GetAsString() const {
  const TBytes b = GetAsBytes();
  if (IsWideStringFieldType(DataType())) {
    // Little-endian pairs, as SetAsString writes them; an odd trailing byte is dropped, so 5 bytes
    // give 2 characters.
    String s(b.size() / 2, u'\0');
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char16_t>(b[2 * i] | (b[2 * i + 1] << 8));
    return s;
  }
  // Bytes of an 8-bit blob are converted through the code page.
  return sys::AnsiToUtf16(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

AnsiString TBlobField::GetAsAnsiString() const {
  // A wide blob is decoded first, then converted to 8-bit.
  if (IsWideStringFieldType(DataType())) return sys::Utf16ToAnsi(GetAsString());
  const TBytes b = GetAsBytes();
  return AnsiString(b.begin(), b.end());
}

String TBlobField::GetAsWideString() const { return GetAsString(); }

void TBlobField::SetAsString(const String& Value) {
  if (IsWideStringFieldType(DataType())) {
    // UTF-16LE, as the wide memo's stream carries it.
    thread_local std::vector<Byte> bytes;
    bytes.resize(Value.size() * 2);
    for (std::size_t i = 0; i < Value.size(); ++i) {
      bytes[2 * i] = static_cast<Byte>(Value[i] & 0xFF);
      bytes[2 * i + 1] = static_cast<Byte>(Value[i] >> 8);
    }
    WriteBlobBytes(bytes.data(), bytes.size());
  } else {
    // An 8-bit blob stores the code page form of the text.
    const AnsiString a = sys::Utf16ToAnsi(Value);
    WriteBlobBytes(a.data(), a.size());
  }
}

void TBlobField::SetAsAnsiString(const AnsiString& Value) {
  if (IsWideStringFieldType(DataType()))
    SetAsString(sys::AnsiToUtf16(Value));
  else
    WriteBlobBytes(Value.data(), Value.size());
}

void TBlobField::SetAsWideString(const String& Value) { SetAsString(Value); }

int TBlobField::BlobSize() const {
  if (!DataSet()) return 0;
  // Opens a read stream on each call; with no dataset or stream the size is 0.
  auto stream = DataSet()->CreateBlobStream(const_cast<TBlobField*>(this), bmRead);
  return stream ? static_cast<int>(stream->Size()) : 0;
}

void TBlobField::LoadFromStream(TStream& Stream) {
  // Reads from the stream's current position to its end, not from its start.
  const Int64 size = Stream.Size() - Stream.Position();
  TBytes b(static_cast<std::size_t>(std::max<Int64>(size, 0)));
  // A short read stores only the bytes received.
  if (!b.empty()) b.resize(static_cast<std::size_t>(Stream.Read(b.data(), static_cast<Int64>(b.size()))));
  SetAsBytes(b);
}

void TBlobField::SaveToStream(TStream& Stream) const {
  const TBytes b = GetAsBytes();
  // A null or empty value writes nothing.
  if (!b.empty()) Stream.WriteBuffer(b.data(), static_cast<Int64>(b.size()));
}

Variant TBlobField::GetAsVariant() const {
  if (IsNull()) return Null();
  switch (DataType()) {
    // Text kinds come back as strings, decoded by GetAsString; every other kind as a byte array.
    case ftMemo:
    case ftFmtMemo:
    case ftWideMemo:
    case ftOraClob:
      return Variant(GetAsString());
    default:
      return ByteArrayVariant(GetAsBytes());
  }
}

void TBlobField::AssignVariantValue(const Variant& Value) {
  // A string variant is stored as text, anything else as bytes.
  if (VarIsStr(Value))
    SetAsString(Value.AsString());
  else
    SetAsBytes(BytesOfVariant(Value));
}

void TBlobField::GetText(String& Text, bool DisplayText) const {
  // Edit text is the whole content; display text is only a marker naming the kind.
  if (!DisplayText) {
    Text = GetAsString();
    return;
  }
  String kind;
  switch (DataType()) {
    case ftMemo: kind = u"Memo"; break;
    case ftWideMemo: kind = u"WideMemo"; break;
    case ftFmtMemo: kind = u"FmtMemo"; break;
    case ftGraphic: kind = u"Graphic"; break;
    default: kind = u"Blob"; break;
  }
  // Upper case marks a value that is present, as the platform's grids show it.
  Text = u"(" + (IsNull() ? kind : UpperCase(kind)) + u")";
}

// ==== other kinds ========================================================================================

TVariantField::TVariantField(TComponent* AOwner) : TField(AOwner) { SetDataType(ftVariant); }
// A variant field has no sized slot, so any size is accepted.
void TVariantField::VerifyTypeSize(TFieldType, int) {}
Variant TVariantField::GetAsVariant() const {
  RequireDataSet();
  Variant v;
  // The dataset holds the value as a variant; no value gives Null.
  if (!DataSet()->GetFieldValue(const_cast<TVariantField*>(this), v)) return Null();
  return v;
}
void TVariantField::AssignVariantValue(const Variant& Value) {
  RequireDataSet();
  DataSet()->WriteFieldValue(this, Value);
}
// Null here is judged on the variant, so both Unassigned and Null count.
bool TVariantField::IsNull() const {
  const Variant v = GetAsVariant();
  return VarIsNothing(v);
}
void TVariantField::Clear() {
  RequireDataSet();
  // Clearing writes a Null variant.
  DataSet()->WriteFieldValue(this, Null());
}
// Typed writes wrap the value in a variant and go through SetAsVariant.
void TVariantField::SetAsString(const String& Value) { SetAsVariant(Variant(Value)); }
void TVariantField::SetAsInteger(int Value) { SetAsVariant(Variant(Value)); }
void TVariantField::SetAsFloat(double Value) { SetAsVariant(Variant(Value)); }
void TVariantField::SetAsBoolean(bool Value) { SetAsVariant(Variant(Value)); }
void TVariantField::SetAsDateTime(TDateTime Value) { SetAsVariant(VarFromDateTime(Value)); }
void TVariantField::SetAsLargeInt(Int64 Value) { SetAsVariant(Variant(static_cast<long long>(Value))); }
String TVariantField::GetAsString() const { return VarToStr(GetAsVariant()); }
// Typed reads give 0 (false for booleans) when there is no value, else the variant's own
// conversion.
int TVariantField::GetAsInteger() const {
  const Variant v = GetAsVariant();
  return VarIsNothing(v) ? 0 : v.AsInteger();
}
double TVariantField::GetAsFloat() const {
  const Variant v = GetAsVariant();
  return VarIsNothing(v) ? 0 : v.AsDouble();
}
bool TVariantField::GetAsBoolean() const {
  const Variant v = GetAsVariant();
  return !VarIsNothing(v) && v.AsBoolean();
}
TDateTime TVariantField::GetAsDateTime() const {
  const Variant v = GetAsVariant();
  return VarIsNothing(v) ? 0 : v.AsDateTime();
}
Int64 TVariantField::GetAsLargeInt() const {
  const Variant v = GetAsVariant();
  return VarIsNothing(v) ? 0 : v.AsInt64();
}

TInterfaceField::TInterfaceField(TComponent* AOwner) : TField(AOwner) { SetDataType(ftInterface); }
TIDispatchField::TIDispatchField(TComponent* AOwner) : TInterfaceField(AOwner) { SetDataType(ftIDispatch); }
Cardinal TInterfaceField::Handle() const {
  Cardinal h = 0;
  // Stored as 4 bytes; null reads as 0.
  return GetData(BytesOf(h)) ? h : 0;
}
void TInterfaceField::SetHandle(Cardinal Value) { SetData(BytesOf(Value)); }
Variant TInterfaceField::GetAsVariant() const { return IsNull() ? Null() : Variant(static_cast<unsigned>(Handle())); }

TAggregateField::TAggregateField(TComponent* AOwner) : TField(AOwner) {
  SetDataType(ftUnknown);
  // The kind is set while the field has no dataset, so it joins FAggFields when it is first added
  // to one.
  SetFieldKind(fkAggregate);
}
void TAggregateField::VerifyTypeSize(TFieldType, int) {}
// With no dataset or an inactive aggregate the value is Null; otherwise the dataset computes it.
Variant TAggregateField::GetAsVariant() const {
  if (!DataSet() || !FActive) return Null();
  return DataSet()->ReadAggregateValue(const_cast<TAggregateField*>(this));
}
// An aggregate is null when its variant is Unassigned or Null.
bool TAggregateField::IsNull() const {
  const Variant v = GetAsVariant();
  return VarIsNothing(v);
}
String TAggregateField::GetAsString() const { return VarToStr(GetAsVariant()); }
// Numeric reads give 0 when there is no value.
double TAggregateField::GetAsFloat() const {
  const Variant v = GetAsVariant();
  return VarIsNothing(v) ? 0 : v.AsDouble();
}
int TAggregateField::GetAsInteger() const {
  const Variant v = GetAsVariant();
  return VarIsNothing(v) ? 0 : v.AsInteger();
}
Currency TAggregateField::GetAsCurrency() const {
  const Variant v = GetAsVariant();
  return VarIsNothing(v) ? Currency{} : v.AsCurrency();
}

TObjectField::TObjectField(TComponent* AOwner) : TField(AOwner) {}
TObjectField::~TObjectField() {
  // Children are not deleted, only detached, so their own destructors and SetParentField never
  // touch this field's list after it is gone.
  for (TField* child : FChildren) child->FParentField = nullptr;
  FChildren.clear();
}
void TObjectField::VerifyTypeSize(TFieldType, int ASize) {
  // Any non-negative size is accepted.
  if (ASize < 0) DatabaseError(msg::SInvalidFieldSize, DataSet());
}
Variant TObjectField::GetAsVariant() const {
  std::vector<Variant> values;
  values.reserve(FChildren.size());
  // One element per child, in child order; a nested object field contributes its own array.
  for (TField* child : FChildren) values.push_back(child->AsVariant());
  return VarArrayOf(values);
}
String TObjectField::GetAsString() const {
  String s = u"(";
  for (std::size_t i = 0; i < FChildren.size(); ++i) {
    if (i) s += u", ";
    // Two children show as "(a, b)", each part taken from the child's display text.
    s += FChildren[i]->DisplayText();
  }
  return s + u")";
}
// The object kinds differ only in data type.
TADTField::TADTField(TComponent* AOwner) : TObjectField(AOwner) { SetDataType(ftADT); }
TArrayField::TArrayField(TComponent* AOwner) : TObjectField(AOwner) { SetDataType(ftArray); }
TDataSetField::TDataSetField(TComponent* AOwner) : TObjectField(AOwner) { SetDataType(ftDataSet); }
TReferenceField::TReferenceField(TComponent* AOwner) : TDataSetField(AOwner) { SetDataType(ftReference); }

// ==== field classes ======================================================================================

TFieldClass DefaultFieldClass(TFieldType Type) {
  // Types not listed, ftUnknown among them, give an empty class; several types share a class, such
  // as fixed and variable strings or the 8-bit blob kinds.
  switch (Type) {
    case ftString: case ftFixedChar: return TFieldClass::Of<TStringField>();
    case ftWideString: case ftFixedWideChar: return TFieldClass::Of<TWideStringField>();
    case ftGuid: return TFieldClass::Of<TGuidField>();
    case ftSmallint: return TFieldClass::Of<TSmallintField>();
    case ftInteger: return TFieldClass::Of<TIntegerField>();
    case ftWord: return TFieldClass::Of<TWordField>();
    case ftAutoInc: return TFieldClass::Of<TAutoIncField>();
    case ftShortint: return TFieldClass::Of<TShortintField>();
    case ftByte: return TFieldClass::Of<TByteField>();
    case ftLongWord: return TFieldClass::Of<TLongWordField>();
    case ftLargeint: return TFieldClass::Of<TLargeintField>();
    case ftBoolean: return TFieldClass::Of<TBooleanField>();
    case ftFloat: return TFieldClass::Of<TFloatField>();
    case ftCurrency: return TFieldClass::Of<TCurrencyField>();
    case ftSingle: return TFieldClass::Of<TSingleField>();
    case ftExtended: return TFieldClass::Of<TExtendedField>();
    case ftBCD: return TFieldClass::Of<TBCDField>();
    case ftFMTBcd: return TFieldClass::Of<TFMTBCDField>();
    case ftDate: return TFieldClass::Of<TDateField>();
    case ftTime: return TFieldClass::Of<TTimeField>();
    case ftDateTime: return TFieldClass::Of<TDateTimeField>();
    case ftTimeStamp: case ftOraTimeStamp: return TFieldClass::Of<TSQLTimeStampField>();
    case ftTimeStampOffset: return TFieldClass::Of<TSQLTimeStampOffsetField>();
    case ftBytes: return TFieldClass::Of<TBytesField>();
    case ftVarBytes: return TFieldClass::Of<TVarBytesField>();
    case ftBlob: case ftParadoxOle: case ftDBaseOle: case ftTypedBinary: case ftOraBlob: return TFieldClass::Of<TBlobField>();
    case ftMemo: case ftFmtMemo: case ftOraClob: return TFieldClass::Of<TMemoField>();
    case ftWideMemo: return TFieldClass::Of<TWideMemoField>();
    case ftGraphic: return TFieldClass::Of<TGraphicField>();
    case ftVariant: return TFieldClass::Of<TVariantField>();
    case ftInterface: return TFieldClass::Of<TInterfaceField>();
    case ftIDispatch: return TFieldClass::Of<TIDispatchField>();
    case ftADT: return TFieldClass::Of<TADTField>();
    case ftArray: return TFieldClass::Of<TArrayField>();
    case ftDataSet: return TFieldClass::Of<TDataSetField>();
    case ftReference: return TFieldClass::Of<TReferenceField>();
    default: return {};
  }
}

// ==== TFields ============================================================================================

TFields::~TFields() { Clear(); }

// The message names the offending index.
void TFields::IndexError(int Index) { throw EListError(Format(msg::SListIndexError, {Index})); }

int TFields::IndexOf(const TField* Field) const {
  const auto it = std::find(FList.begin(), FList.end(), Field);
  // -1 when the field is not in this list.
  return it == FList.end() ? -1 : static_cast<int>(it - FList.begin());
}

TField* TFields::FindField(std::u16string_view FieldName) const {
  // Case-insensitive, first match in list order.
  for (TField* f : FList)
    if (AnsiSameText(f->FieldName(), FieldName)) return f;
  return nullptr;
}

TField* TFields::FieldByName(std::u16string_view FieldName) const {
  TField* f = FindField(FieldName);
  // The message names the field asked for.
  if (!f) DatabaseErrorFmt(msg::SFieldNotFound, {String(FieldName)}, FDataSet);
  return f;
}

TField* TFields::FieldByNumber(int FieldNo) const {
  // A linear search by field number, nullptr when none matches.
  for (TField* f : FList)
    if (f->FieldNo() == FieldNo) return f;
  return nullptr;
}

void TFields::Clear() {
  // Let go of the list first: each field's destructor would otherwise remove itself from it.
  std::vector<TField*> doomed;
  doomed.swap(FList);
  // Deleted from the last field back.
  for (auto it = doomed.rbegin(); it != doomed.rend(); ++it) {
    TField* f = *it;
    // With FDataSet null the destructor skips removing itself from the dataset's lists, FAggFields
    // included.
    f->FDataSet = nullptr;
    delete f;
  }
}

// No duplicate check; SetDataSet only adds a field that is not already listed.
void TFields::Add(TField* Field) { FList.push_back(Field); }

void TFields::Remove(TField* Field) {
  const auto it = std::find(FList.begin(), FList.end(), Field);
  // Only the first occurrence is removed; an absent field is ignored.
  if (it != FList.end()) FList.erase(it);
}

void TFields::SetFieldIndex(TField* Field, int Value) {
  const int cur = IndexOf(Field);
  if (cur < 0) return;
  // Out-of-range positions are clamped: in a list of 5, position 9 becomes 4 and -2 becomes 0.
  Value = std::clamp(Value, 0, Count() - 1);
  if (Value == cur) return;
  FList.erase(FList.begin() + cur);
  // Removing before inserting shifts the fields in between by one; the list-change event goes out
  // only when the field actually moved.
  FList.insert(FList.begin() + Value, Field);
  if (FDataSet) FDataSet->DispatchDataEvent(deFieldListChange, 0);
}
