#include "engines/mdb/components/MdbFields.h"

#include <cmath>
#include <type_traits>

#include "engines/mdb/components/MdbDataSet.h"
#include "engines/mdb/runtime/MdbVariant.h"
#include "engines/mdb/storage/MdbFieldDefs.h"
#include "platform/rtl/SysUtils.h"
#include "platform/sys/CodePage.h"

namespace {

// Field's dataset component when Field shows a column of its open cursor; nil otherwise.
TMdbDataSet* ColumnDataSet(TField& Field) {
  auto* D = dynamic_cast<TMdbDataSet*>(Field.DataSet());
  if (D == nullptr || Field.FieldKind() != fkData || D->TableColumnOf(&Field) < 0) return nullptr;
  return D;
}

// A database table's text or bytes column refuses a value it would have to cut, as every other write
// path does; a query's own result keeps what fits. Length counts Wide's units: UTF-16 units of a wide
// text column, bytes of any other.
void CheckWhole(TField& Field, std::size_t Length, bool Wide) {
  if (Length <= static_cast<std::size_t>(std::max(Field.Size(), 0))) return;
  TMdbDataSet* D = ColumnDataSet(Field);
  if (D == nullptr || D->Handle()->IsTemporaryTable()) return;
  CheckTextFits(Field.DisplayName(), Length, Field.Size(), Wide);
}

// A narrow column counts bytes of the system code page (a UTF-16 unit takes at most three), a wide one
// UTF-16 units.
void CheckTextWhole(TField& Field, const String& Text) {
  const bool Wide = Field.DataType() == ftWideString || Field.DataType() == ftFixedWideChar;
  if (Text.size() * (Wide ? 1 : 3) <= static_cast<std::size_t>(std::max(Field.Size(), 0))) return;
  CheckWhole(Field, Wide ? Text.size() : sys::AnsiLength(Text), Wide);
}

// Text into a byte field is the system code page's bytes, on every setter, as a text parameter and
// SQL's 8-bit text are (a character the page lacks is '?').
TBytes NarrowText(const String& Text) {
  const AnsiString Narrow = sys::Utf16ToAnsi(Text);
  return TBytes(Narrow.begin(), Narrow.end());
}

// What every class below is besides its platform class.
struct TMdbConvertingField {
  virtual ~TMdbConvertingField() = default;
};

// Whether Text is one of a Boolean field's own display texts ("True;False" unless set otherwise), whole:
// those keep the meaning the field gives them.
bool IsDisplayText(const TBooleanField& Field, const String& Text) {
  const String& Values = Field.DisplayValues();
  const std::size_t Split = Values.find(u';');
  const std::u16string_view All(Values);
  return AnsiSameText(Text, String(All.substr(0, Split))) ||
         (Split != String::npos && AnsiSameText(Text, String(All.substr(Split + 1))));
}

// A currency as a MONEY column keeps it, a double: the two bounds lie just beyond the doubles that read
// back as a currency and step inside, toward zero, as the same amount written in SQL does.
double MoneyDouble(Currency Value) {
  double D = Value.ToDouble();
  for (Currency Back; !Currency::TryFromDouble(D, Back);) D = std::nextafter(D, 0.0);
  return D;
}

template <class TBase>
class TMdbField : public TBase, public TMdbConvertingField {
  // The setters of the field's own type, which the platform's class takes as they are.
  static constexpr bool kInteger = std::is_base_of_v<TIntegerField, TBase> || std::is_same_v<TBase, TLongWordField> ||
                                   std::is_same_v<TBase, TLargeintField>;
  static constexpr bool kCurrency = std::is_same_v<TBase, TCurrencyField>;
  static constexpr bool kFloat = std::is_base_of_v<TFloatField, TBase> && !kCurrency;
  static constexpr bool kBoolean = std::is_same_v<TBase, TBooleanField>;
  static constexpr bool kText = std::is_base_of_v<TStringField, TBase>;
  // A date or time field's number is the platform's TDateTime, whichever setter or Variant kind brings
  // it: the one its float form reads back. A BLOB field's text is its own, narrowed through the code
  // page as a bytes field's is. Every other value goes through the column's conversion.
  static constexpr bool kTimeStamp = std::is_same_v<TBase, TSQLTimeStampField>;
  static constexpr bool kDate = std::is_base_of_v<TDateTimeField, TBase> || kTimeStamp;
  static constexpr bool kBytes = std::is_base_of_v<TBytesField, TBase>;
  static constexpr bool kBlob = std::is_base_of_v<TBlobField, TBase> || kBytes;
  // The platform's 32-bit autoincrement field shows every counter narrower than 64 bits: an
  // AUTOINCCARDINAL column's, which goes on to 4294967295 in the same four bytes (read as a signed
  // integer, a value past 2147483647 would be a negative one), and those of one and two bytes, which
  // hold less than its range. Its integers go through the column's conversion, which takes what the
  // column holds and refuses the rest, instead of being laid into fewer bytes than they need.
  static constexpr bool kCounter = std::is_same_v<TBase, TAutoIncField>;

 public:
  explicit TMdbField(TComponent* AOwner) : TBase(AOwner) {}

  void SetAsInteger(int Value) override {
    if constexpr (kDate) SetMoment(Value, bftSignedInt32);
    else if constexpr ((kInteger && !kCounter) || kFloat || kBoolean) TBase::SetAsInteger(Value);
    else if (!Store([&](TMdbVariant& V) { V.SetAsInteger(Value); })) TBase::SetAsInteger(Value);
  }
  void SetAsLargeInt(Int64 Value) override {
    if constexpr (kDate) SetMoment(static_cast<double>(Value), bftSignedInt64);
    else if constexpr ((kInteger && !kCounter) || kFloat) TBase::SetAsLargeInt(Value);
    else if (!Store([&](TMdbVariant& V) { V.SetAsInt64(Value); })) TBase::SetAsLargeInt(Value);
  }
  void SetAsLongWord(Cardinal Value) override {
    if constexpr (kDate) SetMoment(Value, bftUnsignedInt32);
    else if constexpr (kCounter) SetAsLargeInt(Value);
    else TBase::SetAsLongWord(Value);
  }
  void SetAsFloat(double Value) override {
    // (A time stamp field has no float setter of its own: its float form is a TDateTime too.)
    if constexpr (kDate) SetMoment(Value, bftDouble);
    else if constexpr (kFloat) TBase::SetAsFloat(Value);
    else if (!Store([&](TMdbVariant& V) { V.SetAsDouble(Value); })) TBase::SetAsFloat(Value);
  }
  void SetAsCurrency(Currency Value) override {
    if constexpr (kFloat) TBase::SetAsCurrency(Value);
    else if (!Store([&](TMdbVariant& V) { V.SetAsCurrency(MoneyDouble(Value)); })) TBase::SetAsCurrency(Value);
  }
  void SetAsBoolean(bool Value) override {
    if constexpr (std::is_base_of_v<TIntegerField, TBase> || kBoolean) TBase::SetAsBoolean(Value);
    else if (!Store([&](TMdbVariant& V) { V.SetAsBoolean(Value); })) TBase::SetAsBoolean(Value);
  }
  void SetAsDateTime(TDateTime Value) override {
    if constexpr (kDate) {
      SetMoment(Value, bftDateTime);
    } else {
      // A moment no calendar holds is no date-time of the engine's to convert: refused as a date
      // field refuses it, not made a day number or a text no date reads as.
      if (!Store([&](TMdbVariant& V) { V.SetAsMdbDateTime(CalendarMoment(Value, bftDateTime, bftDateTime)); }))
        TBase::SetAsDateTime(Value);
    }
  }
  // Text and byte arrays reach a bytes field here: the platform's field would cut what its size does
  // not hold.
  void SetAsBytes(const TBytes& Value) override {
    if constexpr (kBytes) CheckWhole(*this, Value.size(), false);
    TBase::SetAsBytes(Value);
  }
  // 8-bit text is the code page's bytes already.
  void SetAsAnsiString(const AnsiString& Value) override {
    if constexpr (kBytes) SetAsBytes(TBytes(Value.begin(), Value.end()));
    else TBase::SetAsAnsiString(Value);
  }
  void SetAsString(const String& Value) override {
    if constexpr (kBytes) {
      // (The platform's bytes field keeps the low byte of each character.)
      SetAsBytes(NarrowText(Value));
      return;
    }
    if constexpr (kBlob) {
      TBase::SetAsString(Value);
      return;
    }
    if constexpr (kText) {
      CheckTextWhole(*this, Value);
      TBase::SetAsString(Value);
      return;
    }
    if constexpr (kBoolean) {
      if (IsDisplayText(*this, Value)) {
        TBase::SetAsString(Value);
        return;
      }
    }
    if (!Store([&](TMdbVariant& V) { V.SetAsWideString(Value); })) {
      TBase::SetAsString(Value);
    }
  }

 protected:
  void AssignVariantValue(const Variant& Value) override {
    if constexpr (kDate) {
      TDateTime Moment;
      TMdbBaseFieldType From;
      if (MdbMomentOf(this->DataType(), Value, Moment, &From)) {
        SetMoment(Moment, From);
        return;
      }
    } else {
      // A date or a time stamp is the TDateTime it holds, as AsDateTime sets it into a column.
      if ((Value.VType() == varDate || VarIsSQLTimeStamp(Value)) && ColumnDataSet(*this) != nullptr) {
        SetAsDateTime(Value.VType() == varDate ? Value.VDate() : SQLTimeStampToDateTime(Value.AsSQLTimeStamp()));
        return;
      }
    }
    if constexpr (kBlob) {
      // Text by the setter of its width, which narrows it once.
      if (Value.VType() == varString) {
        SetAsAnsiString(Value.AsAnsiString());
        return;
      }
      if (VarIsStr(Value)) {
        SetAsString(Value.AsString());
        return;
      }
    }
    if constexpr (kBoolean) {
      if (VarIsStr(Value) && IsDisplayText(*this, Value.AsString())) {
        TBase::SetAsString(Value.AsString());
        return;
      }
    }
    // A byte array is a BLOB's value: it goes where a BLOB column's value goes.
    if (!Store([&](TMdbVariant& V) {
          V.SetAsVariant(Value);
          V.BytesToBlob();
        }))
      TBase::AssignVariantValue(Value);
  }

 private:
  // A date field's moment, handed as a value of type From (the setter's own, a TDateTime's
  // bftDateTime): one the column cannot hold is refused naming From before the platform's setter
  // takes it as a TDateTime. A time stamp's moment is settled (and a day it cannot hold refused)
  // before the stamp is made, which would drop such a day; it holds years 1 to 9999.
  void SetMoment(TDateTime Value, TMdbBaseFieldType From) {
    if constexpr (kDate) {
      // A TDateTime's own refusal is the dataset's conversion of the framework's form (FieldMoment, as
      // for any field that hands it one): only another type is named here first.
      if (kTimeStamp || From != bftDateTime) {
        if (TMdbDataSet* D = ColumnDataSet(*this)) {
          if constexpr (kTimeStamp) Value = D->KeptMoment(this, Value, From);
          else D->FieldMoment(this, Value, MomentKind(this->DataType()), From);
        }
      }
      TBase::SetAsDateTime(Value);
    }
  }

  // Sends the value Fill makes through the column's conversion; false where the field has no column.
  template <class F>
  bool Store(F&& Fill) {
    TMdbDataSet* D = ColumnDataSet(*this);
    if (D == nullptr) return false;
    TMdbVariant V;
    Fill(V);
    D->StoreFieldValue(this, V);
    return true;
  }
};

// An AUTOINCCARDINAL column's field (and every other 32-bit autoincrement column's): the value its four
// bytes hold as the column counts it, past 2147483647 too.
class TMdbAutoIncField final : public TMdbField<TAutoIncField> {
  using TBase = TMdbField<TAutoIncField>;

 public:
  using TBase::TBase;

 protected:
  Int64 GetAsLargeInt() const override {
    const Int64 V = TBase::GetAsLargeInt();
    return V < 0 && CountsUnsigned() ? V + (Int64{1} << 32) : V;
  }
  double GetAsFloat() const override { return static_cast<double>(GetAsLargeInt()); }
  Currency GetAsCurrency() const override { return Currency::FromInt(GetAsLargeInt()); }
  String GetAsString() const override {
    String Text = TBase::GetAsString();
    if (!Text.empty() && Text[0] == u'-' && CountsUnsigned()) Text = IntToStr(GetAsLargeInt());
    return Text;
  }
  void GetText(String& Text, bool DisplayText) const override {
    TBase::GetText(Text, DisplayText);
    if (IsNull() || TBase::GetAsLargeInt() >= 0 || !CountsUnsigned()) return;
    const String& Format = DisplayText || EditFormat().empty() ? DisplayFormat() : EditFormat();
    const Int64 V = GetAsLargeInt();
    Text = Format.empty() ? IntToStr(V) : FormatFloat(Format, static_cast<double>(V));
  }
  Variant GetAsVariant() const override {
    if (!IsNull() && TBase::GetAsLargeInt() < 0 && CountsUnsigned()) return Variant(GetAsLargeInt());
    return TBase::GetAsVariant();
  }

 private:
  // The column the field shows counts without a sign (AUTOINCCARDINAL); asked only of a value whose
  // four bytes read as a negative number.
  bool CountsUnsigned() const {
    TMdbDataSet* D = ColumnDataSet(const_cast<TMdbAutoIncField&>(*this));
    return D != nullptr && D->Handle()->FieldDefs().GetDef(D->TableColumnOf(this))->FBaseFieldType == bftUnsignedInt32;
  }
};

}  // namespace

bool IsMdbConvertingField(const TField* Field) { return dynamic_cast<const TMdbConvertingField*>(Field) != nullptr; }

bool MdbMomentOf(TFieldType Type, const Variant& Value, TDateTime& Moment, TMdbBaseFieldType* From) {
  if (Type != ftDate && Type != ftTime && Type != ftDateTime && Type != ftTimeStamp) return false;
  // Every kind that carries a number or a moment is the TDateTime its float form reads back (45366 is
  // 2024-03-15), never the engine's day number.
  const TVarType T = Value.VType();
  TMdbBaseFieldType Kind = bftUnknown;
  switch (T) {
    case varShortInt: Kind = bftSignedInt8; break;
    case varSmallint: Kind = bftSignedInt16; break;
    case varInteger: Kind = bftSignedInt32; break;
    case varInt64: case varUInt64: Kind = bftSignedInt64; break;
    case varByte: Kind = bftUnsignedInt8; break;
    case varWord: Kind = bftUnsignedInt16; break;
    case varLongWord: Kind = bftUnsignedInt32; break;
    case varSingle: Kind = bftSingle; break;
    case varDouble: Kind = bftDouble; break;
    case varDate: Kind = bftDateTime; break;
    default:
      if (!VarIsSQLTimeStamp(Value)) return false;
      Moment = SQLTimeStampToDateTime(Value.AsSQLTimeStamp());
      if (From != nullptr) *From = bftDateTime;
      return true;
  }
  Moment = Value.AsDateTime();
  if (From != nullptr) *From = Kind;
  return true;
}

TMdbBaseFieldType MomentKind(TFieldType Type) {
  return Type == ftDate ? bftDate : Type == ftTime ? bftTime : bftDateTime;
}

TFieldClass MdbFieldClass(TFieldType Type) {
  switch (Type) {
    case ftSmallint: return TFieldClass::Of<TMdbField<TSmallintField>>();
    case ftInteger: return TFieldClass::Of<TMdbField<TIntegerField>>();
    case ftWord: return TFieldClass::Of<TMdbField<TWordField>>();
    case ftAutoInc: return TFieldClass::Of<TMdbAutoIncField>();
    case ftShortint: return TFieldClass::Of<TMdbField<TShortintField>>();
    case ftByte: return TFieldClass::Of<TMdbField<TByteField>>();
    case ftLongWord: return TFieldClass::Of<TMdbField<TLongWordField>>();
    case ftLargeint: return TFieldClass::Of<TMdbField<TLargeintField>>();
    case ftBoolean: return TFieldClass::Of<TMdbField<TBooleanField>>();
    case ftFloat: return TFieldClass::Of<TMdbField<TFloatField>>();
    case ftCurrency: return TFieldClass::Of<TMdbField<TCurrencyField>>();
    case ftString: case ftFixedChar: return TFieldClass::Of<TMdbField<TStringField>>();
    case ftWideString: case ftFixedWideChar: return TFieldClass::Of<TMdbField<TWideStringField>>();
    case ftDate: return TFieldClass::Of<TMdbField<TDateField>>();
    case ftTime: return TFieldClass::Of<TMdbField<TTimeField>>();
    case ftDateTime: return TFieldClass::Of<TMdbField<TDateTimeField>>();
    case ftTimeStamp: return TFieldClass::Of<TMdbField<TSQLTimeStampField>>();
    case ftBlob: return TFieldClass::Of<TMdbField<TBlobField>>();
    case ftMemo: return TFieldClass::Of<TMdbField<TMemoField>>();
    case ftWideMemo: return TFieldClass::Of<TMdbField<TWideMemoField>>();
    case ftGraphic: return TFieldClass::Of<TMdbField<TGraphicField>>();
    case ftBytes: return TFieldClass::Of<TMdbField<TBytesField>>();
    case ftVarBytes: return TFieldClass::Of<TMdbField<TVarBytesField>>();
    default: return DefaultFieldClass(Type);
  }
}
