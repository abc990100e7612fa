/*
 * Evaluates a compiled filter expression against one record of a vlx memory table and turns the
 * result into accept or reject. The parser compiles filter text into node data using the
 * field-type map below. The evaluator checks that data once, then drives a generic evaluator
 * through a policy object that supplies field values, decodes constants, and applies operators and
 * functions. In arithmetic, a null operand gives null; in comparisons and logic, it gives false.
 * The policy keeps field indexes cached per node while the same record object is passed in, and it
 * resets date-format state before each evaluation.
 */
#include "engines/vlx/vlxExprEval.h"

#include <algorithm>
#include <optional>
#include <cmath>
#include <limits>
#include <cstring>

#include "platform/rtl/Bcd.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"
#include "platform/sys/Wildcards.h"

namespace {

// Any list of two or more items becomes an array with this many slots, indices 0 to 50. InList
// stops at the first slot that was left unassigned.
constexpr int kListCapacity = 51;

[[noreturn]] void RaiseCode(const char16_t* Fmt, std::uint32_t Code) {
  throw EMemTableFilterError(Format(Fmt, {static_cast<int>(Code)}));
}
[[noreturn]] void RaiseName(const char16_t* Fmt, const String& Name) { throw EMemTableFilterError(Format(Fmt, {Name})); }

// Both null and unassigned count as unknown. This lets a missing list slot or an absent function
// argument behave like an SQL null everywhere below.
bool IsNull(const Variant& v) { return v.IsNull() || v.IsEmpty(); }

// Only ASCII letters change, shifted by the 32 code points between the two cases. For example,
// "aÄb" in upper case becomes "AÄB".
String AsciiCase(const Variant& v, bool Upper) {
  String s = v.AsString();
  for (char16_t& c : s) {
    if (Upper && c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    if (!Upper && c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  }
  return s;
}

// The constant's literal must hold at least what its type code reads.
std::span<const Byte> ConstLiteral(const TExprDataReader& Buffer, const TExprDataReader::Node& N, int Need) {
  // Operands[1] is the literal's byte length and Operands[2] is its position. Checking first means
  // that a 4-byte literal tagged as an 8-byte float raises a malformed-filter error instead of
  // being read.
  if (N.Operands[1] < Need) {
    throw EMemTableFilterError(Format(vlxmsg::SFilterMalformed, {Str("constant too short for its type")}));
  }
  return Buffer.Literal(N.Operands[2], N.Operands[1]);
}

// Operands[0] selects the type. Code 1 reads the literal as 8-bit text, with no minimum length.
// Each other known code first demands its fixed byte size. Any code not listed, such as 7, raises
// the unknown-field-type error.
Variant DecodeConst(const TExprDataReader& Buffer, const TExprDataReader::Node& N) {
  const std::uint16_t Code = N.Operands[0];
  switch (Code) {
    case 1:
      return VarFromAnsi(AnsiString(Buffer.LiteralText(N.Operands[2], N.Operands[1])));
    case 2:
      return Variant(filterlit::Smallint(ConstLiteral(Buffer, N, 2)));
    case 3:
      return Variant(filterlit::Integer(ConstLiteral(Buffer, N, 4)));
    case 4:
      return Variant(filterlit::Word(ConstLiteral(Buffer, N, 2)));
    case 5:
      return Variant(filterlit::Boolean(ConstLiteral(Buffer, N, 2)));
    case 6:
      return Variant(filterlit::Float(ConstLiteral(Buffer, N, 8)));
    case 8:
      // A BCD literal must hold 18 bytes, and its value is returned as a currency variant.
      return Variant(BcdToCurrency(filterlit::Bcd(ConstLiteral(Buffer, N, 18))));
    case 9:
      return VarFromDateTime(filterlit::Date(ConstLiteral(Buffer, N, 4)));
    case 10:
      return VarFromDateTime(filterlit::Time(ConstLiteral(Buffer, N, 4)));
    case 11: {
      TDateTime Value = 0;
      // Converting the stored date-time can fail, and that failure is reported as a malformed
      // filter.
      if (!filterlit::DateTime(ConstLiteral(Buffer, N, 8), Value)) {
        throw EMemTableFilterError(Format(vlxmsg::SFilterMalformed, {Str("date-time constant out of range")}));
      }
      return VarFromDateTime(Value);
    }
    case 25:
      return Variant(static_cast<long long>(filterlit::Largeint(ConstLiteral(Buffer, N, 8))));
    case 36:
      return VarSQLTimeStampCreate(filterlit::TimeStamp(ConstLiteral(Buffer, N, 16)));
    case 42:
      return Variant(static_cast<unsigned>(filterlit::LongWord(ConstLiteral(Buffer, N, 4))));
    case 43:
      // The one-byte types take the first literal byte, read as signed for code 43 and as unsigned
      // for code 44.
      return Variant(static_cast<signed char>(ConstLiteral(Buffer, N, 1)[0]));
    case 44:
      return Variant(static_cast<unsigned char>(ConstLiteral(Buffer, N, 1)[0]));
    case kWideTextTypeCode:
      // The returned span is discarded. The call is made only for its length check before the wide
      // text is decoded from the node.
      ConstLiteral(Buffer, N, 2);
      return Variant(filterlit::WideText(Buffer, N));
    default:
      RaiseCode(vlxmsg::SFilterUnknownFieldType, Code);
  }
}

// The only caller passes one of the six comparison operators, so the default case stands for coLE.
bool CompareValues(std::uint32_t Op, const Variant& L, const Variant& R) {
  switch (Op) {
    case coEQ: return L == R;
    case coNE: return !(L == R);
    case coGT: return L > R;
    case coLT: return L < R;
    case coGE: return L >= R;
    default: return L <= R;
  }
}

bool LikeMatch(const Variant& L, const Variant& R) { return vlxMatchesMask(L.AsString(), R.AsString()); }

// Returns unassigned when Args is not an array or the index is past the high bound, so an omitted
// optional argument reads as null.
Variant ListElement(const Variant& Args, int Index) {
  if (!Args.IsArray() || Index > VarArrayHighBound(Args, 1)) return Variant();
  return Args.GetElement(Index);
}

// Start and length as the platform's Copy treats them: a start before 1 counts from 1, a negative length is
// empty, a range past the end stops at the end.
String ClampedCopy(const String& S, Int64 Start, Int64 Length) {
  // Trace with "Hello": Start 0 and Length 3 give Start 1 and the result "Hel". Start 4 and Length
  // 10 clamp Length to 2 and give "lo".
  if (Start < 1) Start = 1;
  const auto Size = static_cast<Int64>(S.size());
  if (Start > Size || Length <= 0) return String();
  if (Length > Size - Start + 1) Length = Size - Start + 1;
  return S.substr(static_cast<std::size_t>(Start - 1), static_cast<std::size_t>(Length));
}

// Needs at least two arguments. A single argument is not an array and raises the invalid-parameter
// error naming the function. A null text argument gives null.
Variant SubstringOf(const String& Name, const Variant& Args) {
  if (!Args.IsArray()) RaiseName(vlxmsg::SFilterInvalidParameter, Name);
  const Variant Text = ListElement(Args, 0);
  if (IsNull(Text)) return Null();
  const Variant StartArg = ListElement(Args, 1);
  const Variant LengthArg = ListElement(Args, 2);
  Int64 Start = 0;
  Int64 Length = 0;
  try {
    const String StartText = StartArg.AsString();
    const auto Comma = StartText.find(u',');
    // The start may arrive as packed text. For example, "2,3" gives a start of 2 and, with no
    // third argument, a length of 3.
    Start = Comma == String::npos ? StartArg.AsInt64() : StrToInt64(StartText.substr(0, Comma));
    if (!IsNull(LengthArg)) Length = LengthArg.AsInt64();
    if (Length == 0) {
      // A length that is missing or zero means the rest of the string. The maximum Int64 value is
      // later clamped by ClampedCopy. A nonzero third argument overrides any length packed after
      // the comma.
      Length = Comma == String::npos ? std::numeric_limits<Int64>::max() : StrToInt64(StartText.substr(Comma + 1));
    }
  } catch (const EVariantError&) {
    RaiseName(vlxmsg::SFilterInvalidParameter, Name);
  } catch (const EConvertError&) {
    RaiseName(vlxmsg::SFilterInvalidParameter, Name);
  }
  return Variant(ClampedCopy(Text.AsString(), Start, Length));
}

// Which is 0 to trim both ends, 1 for the left end only and 2 for the right end only. Args may be
// a single bare value. From the second argument, only its first character is used.
Variant TrimOf(int Which, const Variant& Args) {
  const Variant Text = Args.IsArray() ? ListElement(Args, 0) : Args;
  if (IsNull(Text)) return Null();
  const String S = Text.AsString();
  // With a second argument only that character is trimmed; by default every control character and space.
  const Variant Chars = Args.IsArray() ? ListElement(Args, 1) : Variant();
  const String CharText = IsNull(Chars) ? String() : Chars.AsString();
  auto Trimmed = [&](char16_t c) { return CharText.empty() ? c <= u' ' : c == CharText[0]; };
  std::size_t First = 0;
  std::size_t Last = S.size();
  if (Which != 2) {
    while (First < Last && Trimmed(S[First])) ++First;
  }
  if (Which != 1) {
    while (Last > First && Trimmed(S[Last - 1])) --Last;
  }
  return Variant(S.substr(First, Last - First));
}

// Null gives null. A value that cannot be read as a date-time raises the invalid-parameter error.
// The part returned is chosen by Id's distance from ffYear, counted into the decoded parts.
Variant DateTimePart(TFilterFunction Id, const String& Name, const Variant& Arg) {
  if (IsNull(Arg)) return Null();
  TDateTime Value = 0;
  try {
    Value = Arg.AsDateTime();
  } catch (const EVariantError&) {
    RaiseName(vlxmsg::SFilterInvalidParameter, Name);
  }
  std::uint16_t Parts[7];
  DecodeDateTime(Value, Parts[0], Parts[1], Parts[2], Parts[3], Parts[4], Parts[5], Parts[6]);
  return Variant(static_cast<unsigned short>(Parts[Id - ffYear]));
}

// TableSettings points at the current record's format settings and is reassigned on every
// evaluation.
struct TDateFrame {
  const TFormatSettings* TableSettings = nullptr;
  // Made only when DATE or TIME changes a format, so a plain evaluation copies nothing.
  std::optional<TFormatSettings> LocalSettings;
};

// With two arguments, the text is parsed using the second argument as the short date or time
// format. With one argument, DATE keeps the whole day count and TIME keeps the fraction. For
// example, 45000.75 gives 45000 and 0.75 respectively.
Variant DateOrTime(bool IsDate, const String& Name, const Variant& Args, TDateFrame& Frame) {
  try {
    if (Args.IsArray()) {
      const String Text = ListElement(Args, 0).AsString();
      const String Fmt = ListElement(Args, 1).AsString();
      // The copy is made once per evaluation. Later DATE or TIME calls in the same evaluation
      // reuse it and overwrite its format. EvaluateValue clears the copy before the next
      // evaluation.
      if (!Frame.LocalSettings) Frame.LocalSettings = *Frame.TableSettings;
      if (IsDate) {
        Frame.LocalSettings->ShortDateFormat = Fmt;
        return VarFromDateTime(StrToDate(Text, *Frame.LocalSettings));
      }
      Frame.LocalSettings->ShortTimeFormat = Fmt;
      return VarFromDateTime(StrToTime(Text, *Frame.LocalSettings));
    }
    if (IsNull(Args)) return Null();
    const TDateTime Value = Args.AsDateTime();
    if (IsDate) return Variant(static_cast<int>(std::trunc(Value)));
    return Variant(Value - std::trunc(Value));
  } catch (const EVariantError&) {
    RaiseName(vlxmsg::SFilterInvalidParameter, Name);
  }
}

// A list as the vlx functions and IN take it: one value stays itself (converting it to 8-bit text would
// lose wide text); more become an array of kListCapacity elements, the rest unassigned.
Variant ListValue(std::span<const Variant> Items) {
  // No items gives unassigned, which IsNull treats as null.
  if (Items.empty()) return Variant();
  if (Items.size() == 1) return Items[0];
  Variant List = VarArrayCreate({0, kListCapacity - 1}, varVariant);
  int Index = 0;
  // Past the capacity SetElement raises the platform's index error.
  for (const Variant& Item : Items) List.SetElement(Index++, Item);
  return List;
}

// A single-item list is a bare value and is compared directly. An array is scanned until its first
// unassigned slot, which is the unused tail. Null items are skipped, so they never match.
bool InList(const Variant& Left, const Variant& Right) {
  if (!Right.IsArray()) return Left == Right;
  const int High = VarArrayHighBound(Right, 1);
  for (int i = VarArrayLowBound(Right, 1); i <= High; ++i) {
    const Variant Item = Right.GetElement(i);
    if (Item.IsEmpty()) break;
    if (!Item.IsNull() && Left == Item) return true;
  }
  return false;
}

}  // namespace

// Maps every field type to the type the filter parser works with. The default is the identity.
// Related types are folded together, for example currency to float and memo kinds to blob. Types
// mapped to 0 are not usable in filters. The table is built once, on first call.
const TFieldMap& vlxFilterFieldMap() {
  static const TFieldMap Map = [] {
    TFieldMap m{};
    for (int t = 0; t < kFieldTypeCount; ++t) m[static_cast<std::size_t>(t)] = static_cast<Byte>(t);
    m[ftCurrency] = ftFloat;
    m[ftAutoInc] = ftInteger;
    for (TFieldType t : {ftMemo, ftGraphic, ftFmtMemo, ftParadoxOle, ftDBaseOle, ftTypedBinary, ftOraBlob, ftOraClob})
      m[t] = ftBlob;
    for (TFieldType t : {ftFixedChar, ftOraInterval}) m[t] = ftString;
    for (TFieldType t : {ftFixedWideChar, ftWideMemo}) m[t] = ftWideString;
    m[ftOraTimeStamp] = ftTimeStamp;
    for (TFieldType t : {ftUnknown, ftCursor, ftReference, ftDataSet, ftVariant, ftInterface, ftIDispatch, ftConnection,
                         ftParams, ftStream, ftTimeStampOffset, ftObject})
      m[t] = 0;
    return m;
  }();
  return Map;
}

// "*" matches any run of characters, "?" matches one character, and bracketed sets are allowed,
// with ASCII case rules.
bool vlxMatchesMask(std::u16string_view Text, std::u16string_view Mask) {
  sys::TWildcardRules R;
  R.AnyRun = u'*';
  R.AnyOne = u'?';
  R.Sets = true;
  R.Case = sys::TWildcardCase::Ascii;
  return sys::MatchWildcards(Text, Mask, R);
}

// Holds the callbacks the generic evaluator invokes per node. EvaluateValue sets Record, the
// cached indexes and the date frame before each run.
class TvlxFilterPolicy final : public TFilterEvalPolicy {
 public:
  const TvlxFilterRecord* Record = nullptr;
  // Field index by node offset, -1 while unresolved; sized to the node area.
  std::vector<int> FieldIndexes;
  TDateFrame Dates;

  // An unhandled field or function operator raises an error. A constant of an unknown form leaves
  // the result untouched. Any other node class is out of range.
  void Unsupported(const Node& N) override {
    const std::uint32_t Op = N.Operator & 0xFF;
    switch (N.Class & 0xFF) {
      case ncField: RaiseCode(vlxmsg::SFilterUnknownOperator, Op);
      case ncConst: return;  // a constant of another form yields nothing
      case ncFunction: RaiseCode(vlxmsg::SFilterOperatorNotSupported, Op);
      default: RaiseCode(vlxmsg::SFilterClassOutOfRange, N.Class & 0xFF);
    }
  }
  [[noreturn]] void BadListElement(const Node& N) override {
    if ((N.Class & 0xFF) != ncListElem) RaiseCode(vlxmsg::SFilterClassOutOfRange, N.Class);
    RaiseCode(vlxmsg::SFilterOperatorNotSupported, N.Operator & 0xFF);
  }
  bool BareValueIsList() const override { return true; }

  // The offset check guards the cache. Each field node resolves its name to an index only once and
  // keeps that index until a different record object arrives.
  void Field(const TExprDataReader& Buffer, const Node& N, Variant& Result) override {
    if (static_cast<std::size_t>(N.Offset) >= FieldIndexes.size()) {
      throw EMemTableFilterError(Format(vlxmsg::SFilterMalformed, {Str("field node outside the node area")}));
    }
    int& Index = FieldIndexes[static_cast<std::size_t>(N.Offset)];
    if (Index < 0) Index = Record->FieldIndex(AnsiToString(Buffer.LiteralText(N.Operands[1], kFieldNameSlot)));
    Result = Record->FieldValue(Index);
  }
  Variant Constant(const TExprDataReader& Buffer, const Node& N) override { return DecodeConst(Buffer, N); }

  // ISBLANK and NOTBLANK always give a boolean. NOT, MINUS, UPPER and LOWER pass null through. An
  // unknown operator leaves Result unchanged.
  void Unary(const Node& N, const Variant& V, Variant& Result) override {
    const std::uint32_t Op = N.Operator & 0xFF;
    switch (Op) {
      case coISBLANK: Result = IsNull(V); return;
      case coNOTBLANK: Result = !IsNull(V); return;
      case coNOT: Result = IsNull(V) ? Null() : VarNot(V); return;
      case coMINUS: Result = IsNull(V) ? Null() : -V; return;
      case coUPPER:
      case coLOWER: Result = IsNull(V) ? Null() : Variant(AsciiCase(V, Op == coUPPER)); return;
      default: return;
    }
  }

  // Comparisons, AND, OR and LIKE give false when either side is null, so TRUE OR NULL is false
  // here. Arithmetic operators give null in that case.
  void Binary(const Node& N, const Variant& L, const Variant& R, Variant& Result) override {
    const std::uint32_t Op = N.Operator & 0xFF;
    const bool AnyNull = IsNull(L) || IsNull(R);
    switch (Op) {
      case coEQ: case coNE: case coGT: case coLT: case coGE: case coLE:
        Result = !AnyNull && CompareValues(Op, L, R);
        return;
      case coAND: Result = !AnyNull && VarAnd(L, R).AsBoolean(); return;
      case coOR: Result = !AnyNull && VarOr(L, R).AsBoolean(); return;
      case coADD: Result = AnyNull ? Null() : L + R; return;
      case coSUB: Result = AnyNull ? Null() : L - R; return;
      case coMUL: Result = AnyNull ? Null() : L * R; return;
      case coDIV: Result = AnyNull ? Null() : L / R; return;
      case coMOD: case coREM: Result = AnyNull ? Null() : VarMod(L, R); return;
      case coLIKE: Result = !AnyNull && LikeMatch(L, R); return;
      default: RaiseCode(vlxmsg::SFilterOperatorNotSupported, Op);
    }
  }

  // A null left side, or an empty list, gives false.
  void In(const Variant& L, std::span<const Variant> Items, Variant& Result) override {
    const Variant R = ListValue(Items);
    Result = !IsNull(L) && !IsNull(R) && InList(L, R);
  }

  // Operands[0] equal to 1 makes the comparison case-insensitive. A nonzero Operands[1] is a
  // prefix length. Only LIKE, EQ and NE are accepted; any other operator raises an error. A null
  // on either side gives false.
  void Compare(const Node& N, const Variant& F, const Variant& C, Variant& Result) override {
    const std::uint32_t Op = N.Operator & 0xFF;
    if (IsNull(F) || IsNull(C)) {
      Result = false;
      return;
    }
    if (Op == coLIKE) {
      // The writer dropped the mask's trailing "*" into the partial length; matching without it would
      // turn "Name LIKE 'J*'" into an exact match.
      Result = N.Operands[1] != 0 ? vlxMatchesMask(F.AsString(), C.AsString() + u'*') : LikeMatch(F, C);
      return;
    }
    if (Op != coEQ && Op != coNE) RaiseCode(vlxmsg::SFilterOperatorNotSupported, Op);
    String A = F.AsString(), B = C.AsString();
    if (N.Operands[0] == 1) {
      A = AnsiUpperCase(A);
      B = AnsiUpperCase(B);
    }
    if (N.Operands[1] != 0) {
      // With a prefix length of 2, "Jones" and "Joy" both cut to "Jo", so EQ gives true.
      A = A.substr(0, N.Operands[1]);
      B = B.substr(0, N.Operands[1]);
    }
    Result = (A == B) == (Op == coEQ);
  }

  void List(std::span<const Variant> Items, Variant& Result) override { Result = ListValue(Items); }

  bool BeginFunction(TFilterEvaluator&, const TExprDataReader&, const Node&, TFilterFunction, std::string_view,
                     Variant&) override {
    return false;
  }

  // Arguments are folded as for IN: one argument stays bare and more become an array. The written
  // name is used only in error messages. An unknown function raises the invalid-function error.
  void Function(TFilterFunction Id, std::string_view Written, std::span<const Variant> Items,
                Variant& Result) override {
    const String Name = AnsiToString(Written);
    const Variant Args = ListValue(Items);
    switch (Id) {
      case ffUpper: case ffLower: Result = IsNull(Args) ? Null() : Variant(AsciiCase(Args, Id == ffUpper)); return;
      case ffSubstring: Result = SubstringOf(Name, Args); return;
      case ffTrim: Result = TrimOf(0, Args); return;
      case ffTrimLeft: Result = TrimOf(1, Args); return;
      case ffTrimRight: Result = TrimOf(2, Args); return;
      case ffGetDate: Result = VarFromDateTime(Now()); return;
      case ffYear: case ffMonth: case ffDay: case ffHour: case ffMinute: case ffSecond:
        Result = DateTimePart(Id, Name, Args);
        return;
      case ffDate: case ffTime: Result = DateOrTime(Id == ffDate, Name, Args, Dates); return;
      default: RaiseName(vlxmsg::SFilterInvalidFunction, Name);
    }
  }

  // Nesting beyond the evaluator's limit is reported as a malformed filter.
  [[noreturn]] void TooDeep() override {
    throw EMemTableFilterError(Format(vlxmsg::SFilterMalformed, {Str("nested too deeply")}));
  }
};

// Empty data means no filter, and every record is then accepted. Otherwise a reader checks the
// data and sizes the field-index cache to the node area. Reader errors become malformed-filter
// errors. Because SetData runs last, the evaluator holds only data that passed this check.
TvlxExprEvaluator::TvlxExprEvaluator(TExprData Data)
    : FPolicy(std::make_unique<TvlxFilterPolicy>()), FEval(*FPolicy, Variant(), 0) {
  if (Data.empty()) return;
  try {
    const TExprDataReader Reader(Data);
    FPolicy->FieldIndexes.assign(static_cast<std::size_t>(Reader.NodeAreaSize()), -1);
  } catch (const EExprDataError& E) {
    throw EMemTableFilterError(Format(vlxmsg::SFilterMalformed, {E.Message()}));
  }
  FEval.SetData(std::move(Data));
}

TvlxExprEvaluator::~TvlxExprEvaluator() = default;

// The cache is keyed by the record object's address, so a reused record object keeps its resolved
// indexes across rows. Data errors raised during evaluation are reported as malformed filters.
Variant TvlxExprEvaluator::EvaluateValue(const TvlxFilterRecord& Record) {
  if (!FEval.HasData()) return Variant(true);
  TvlxFilterPolicy& P = *FPolicy;
  if (P.Record != &Record) {
    std::fill(P.FieldIndexes.begin(), P.FieldIndexes.end(), -1);
    P.Record = &Record;
  }
  P.Dates.TableSettings = &Record.FilterFormatSettings();
  P.Dates.LocalSettings.reset();
  Variant Result;
  try {
    FEval.Evaluate(Result);
  } catch (const EExprDataError& E) {
    throw EMemTableFilterError(Format(vlxmsg::SFilterMalformed, {E.Message()}));
  }
  return Result;
}

// Unlike EvaluateValue, this collapses the filter value to a yes-or-no answer for the record.
bool TvlxExprEvaluator::Evaluate(const TvlxFilterRecord& Record) {
  const Variant Value = EvaluateValue(Record);
  // A record whose filter value is unknown is not accepted, rather than raising a conversion error.
  if (IsNull(Value)) return false;
  return Value.AsBoolean();
}

// The base parser is constructed before any member, so FilterData already holds the compiled
// expression when FEvaluator is built from it.
TvlxExprParser::TvlxExprParser(TDataSet* DataSet, const String& Text, TFilterOptions Options)
    : TExprParser(DataSet, Text, Options, poExtSyntax, String(), vlxFilterFieldMap(), false),
      FDataset(DataSet),
      FEvaluator(FilterData()) {}
