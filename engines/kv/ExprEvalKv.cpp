/*
 * Compiles filter and aggregate texts with the Kv field map and evaluates them through the
 * platform evaluator, with TKvFilterPolicy supplying what each node means. Run loads the policy
 * with either one record (a filter) or a row source (an aggregate), then lets the evaluator walk
 * the compiled buffer. The evaluator calls back into the policy for fields, constants, operators
 * and functions. Aggregate functions step the policy's shared Row through every row and
 * re-evaluate their argument node at each one. Field then reads the record at that Row whenever no
 * single record is set. FText1 and FText2 are scratch buffers that TextOf reuses, so a comparison
 * reads its left side through one and its right side through the other.
 */
#include "engines/kv/ExprEvalKv.h"

#include <cmath>
#include <cstring>

#include "engines/kv/RecordsViewKv.h"
#include "platform/db/DataSet.h"
#include "platform/rtl/Bcd.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"
#include "platform/sys/CodePage.h"
#include "platform/sys/Collation.h"
#include "platform/sys/Wildcards.h"

namespace {

// Depth limit handed to the evaluator; deeper nesting ends in TooDeep, which raises.
constexpr int kMaxDepth = 512;

// Built once on first use, and the function-local static makes that initialisation happen once
// even across threads. Field types not named below keep code 0 because the map is
// value-initialised.
const TFieldMap& BuildFieldMap() {
  static const TFieldMap map = [] {
    TFieldMap m{};
    auto set = [&m](std::initializer_list<TFieldType> types, int code) {
      for (TFieldType t : types) m[static_cast<size_t>(t)] = static_cast<Byte>(code);
    };
    set({ftUnknown, ftVariant, ftInterface, ftIDispatch, ftShortint, ftByte, ftConnection, ftParams, ftStream, ftObject}, 0);
    set({ftString, ftFixedChar, ftWideString, ftGuid, ftOraInterval}, 1);
    set({ftDate}, 2);
    set({ftBlob, ftMemo, ftGraphic, ftFmtMemo, ftParadoxOle, ftDBaseOle, ftTypedBinary, ftOraBlob, ftOraClob, ftWideMemo}, 3);
    set({ftBoolean}, 4);
    set({ftSmallint}, 5);
    set({ftInteger, ftAutoInc, ftLongWord}, 6);
    set({ftFloat, ftCurrency, ftExtended}, 7);
    set({ftBCD}, 8);
    set({ftBytes}, 9);
    set({ftTime}, 10);
    set({ftDateTime}, 11);
    set({ftWord}, 12);
    set({ftVarBytes}, 15);
    set({ftCursor}, 17);
    set({ftLargeint}, 18);
    set({ftADT}, 20);
    set({ftArray}, 21);
    set({ftReference}, 22);
    set({ftDataSet}, 23);
    set({ftTimeStamp, ftOraTimeStamp}, 24);
    set({ftFMTBcd}, 25);
    set({ftFixedWideChar}, 26);
    set({ftSingle}, 27);
    set({ftTimeStampOffset}, 36);
    return m;
  }();
  return map;
}

// Constant code → the field type whose literal encoding applies.
constexpr TFieldType kConstKinds[27] = {
    ftUnknown, ftString,   ftDate,    ftBlob,     ftBoolean,  ftSmallint, ftInteger, ftFloat,    ftBCD,
    ftBytes,   ftTime,     ftDateTime, ftWord,    ftInteger,  ftUnknown,  ftVarBytes, ftUnknown, ftUnknown,
    ftLargeint, ftLargeint, ftADT,    ftArray,    ftReference, ftDataSet, ftTimeStamp, ftFMTBcd, ftWideString};

// Only the low byte of class and operator goes into the message, so it reports the same codes the
// switches below test.
[[noreturn]] void NotSupported(std::uint32_t Class, std::uint32_t Op) {
  throw Exception(Format(kvmsg::SOperatorNotSupported, {static_cast<int>(Class & 0xFF), static_cast<int>(Op & 0xFF)}));
}

bool IsBlank(const Variant& v) { return v.IsNull() || v.IsEmpty(); }

bool IsText(const Variant& v) {
  const TVarType t = v.VType();
  return t == varOleStr || t == varUString || t == varString;
}

bool IsNumericKind(const Variant& v) {
  switch (v.VType()) {
    case varSmallint: case varInteger: case varInt64: case varSingle: case varDouble: case varCurrency:
    case varDate: case varBoolean: case varShortInt: case varByte: case varWord: case varLongWord: case varUInt64:
      return true;
    default: return false;
  }
}

// A value as text without allocating for the stored text kinds (Null reads as the empty text).
std::u16string_view TextOf(const Variant& v, std::u16string& Scratch) {
  switch (v.VType()) {
    case varOleStr: case varUString: return v.VUString();
    case varString: {
      const AnsiString& a = v.VAnsiString();
      bool ascii = true;
      for (char c : a)
        if (static_cast<unsigned char>(c) >= 0x80) {
          ascii = false;
          break;
        }
      if (ascii) Scratch.assign(a.begin(), a.end());
      else sys::AnsiToUtf16(a, Scratch);
      return Scratch;
    }
    case varNull: case varEmpty: return {};
    default: Scratch = VarToStr(v); return Scratch;
  }
}

// Partial > 0 compares only that many leading characters: with Partial 3, "abcd" and "abcx"
// compare equal. Zero or less compares whole texts.
int CompareTexts(std::u16string_view a, std::u16string_view b, int Partial, bool CaseIns) {
  if (Partial > 0) {
    a = a.substr(0, std::min(a.size(), static_cast<size_t>(Partial)));
    b = b.substr(0, std::min(b.size(), static_cast<size_t>(Partial)));
  }
  // Subtracting 2 centres the comparer's result on zero, and the next line clamps it to -1, 0 or
  // 1. Flags 0 compare case-sensitively.
  const int r = sys::CompareStringW(sys::LOCALE_USER_DEFAULT, CaseIns ? sys::NORM_IGNORECASE : 0, a, b) - 2;
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// Any operator other than the five named, coLE included, falls to the less-or-equal test.
bool OperatorHolds(std::uint32_t Op, int Cmp) {
  switch (Op) {
    case coEQ: return Cmp == 0;
    case coNE: return Cmp != 0;
    case coGT: return Cmp > 0;
    case coLT: return Cmp < 0;
    case coGE: return Cmp >= 0;
    default: return Cmp <= 0;
  }
}

// Only a one-character trim text trims; any other length returns S unchanged. With c 'x', "xxabxx"
// trimmed on both sides gives "ab", and on the left only gives "abxx".
String TrimChars(std::u16string_view S, std::u16string_view TrimText, bool Left, bool Right) {
  if (TrimText.size() != 1) return String(S);
  const char16_t c = TrimText[0];
  size_t b = 0, e = S.size();
  if (Left)
    while (b < e && S[b] == c) ++b;
  if (Right)
    while (e > b && S[e - 1] == c) --e;
  return String(S.substr(b, e - b));
}

}  // namespace

const TFieldMap& KvFilterFieldMap() { return BuildFieldMap(); }

// The wildcard rules compare both sides upper-cased when case-insensitive, and exactly otherwise.
bool KvLikeMatch(std::u16string_view V, std::u16string_view P, bool CaseIns) {
  sys::TWildcardRules R;
  R.Case = CaseIns ? sys::TWildcardCase::Upper : sys::TWildcardCase::Exact;
  return sys::MatchWildcards(V, P, R);
}

// ---- the Kv rules ----------------------------------------------------------------------------------------

class TKvFilterPolicy final : public TFilterEvalPolicy {
 public:
  explicit TKvFilterPolicy(TDataSet* DataSet) : FDataSet(DataSet) {}

  // Rec is set for a filter. Rows and Row are set for an aggregate, and Aggregate moves Row while
  // it iterates. Run resets all four before each evaluation.
  const TMemoryRecordKv* Rec = nullptr;
  const TAggregateRowsKv* Rows = nullptr;
  int Row = 0;
  bool CaseIns = false;

  // Field, constant and function nodes reaching this point raise. Any other class leaves Result as
  // it was.
  void Unsupported(const Node& N) override {
    switch (N.Class & 0xFF) {
      case ncField: case ncConst: case ncFunction: NotSupported(N.Class, N.Operator);
      default: return;  // classes no writer of ours emits: the value stays Null
    }
  }
  [[noreturn]] void BadListElement(const Node& N) override { NotSupported(N.Class, N.Operator); }

  void Field(const TExprDataReader& R, const Node& N, Variant& Result) override {
    // Operands[0] is a 1-based stored field position; 0 marks a field read by name through
    // Operands[1].
    const int fieldNo = N.Operands[0];
    const TMemoryRecordKv* rec = Rec;
    // Without a single record, the field reads from the aggregate row at Row, but only when Row is
    // inside 0..Count-1.
    if (!rec && Rows && Rows->Record && Row >= 0 && Row < Rows->Count) rec = Rows->Record(Row);
    // Calculated and lookup fields (FieldNo 0) are not stored in records: read them through the dataset,
    // which shows the candidate record while it filters.
    if (rec && fieldNo >= 1) {
      Result = rec->GetDataValue(fieldNo - 1, dvvValueKv);
      return;
    }
    const std::string_view name = R.LiteralText(N.Operands[1], kFieldNameSlot);
    if (!FDataSet) return;
    TField* field = FDataSet->FieldByName(AnsiToString(name));
    Result = field->AsVariant();
  }

  // Operands hold the type code, the literal's byte size and the literal's offset. The bytes
  // lambda refuses a literal shorter than the type needs before anything reads it.
  Variant Constant(const TExprDataReader& r, const Node& N) override {
    const int code = N.Operands[0];
    const int size = N.Operands[1];
    const int lit = N.Operands[2];
    auto bytes = [&](int need) {
      if (size < need) throw EExprDataError(u"Constant literal too short for its type at node " + IntToStr(N.Offset));
      return r.Literal(lit, need);
    };
    if (code == kWideTextTypeCode) {
      bytes(2);
      return Variant(filterlit::WideText(r, N));
    }
    if (code == 27) return Variant(filterlit::Single(bytes(4)));
    // Codes 27 and above past the Single case yield Null, so kConstKinds is only indexed with
    // codes below 27.
    if (code >= 27) return Null();
    const TFieldType kind = kConstKinds[code];
    switch (kind) {
      case ftString: case ftWideString: {
        const auto b = bytes(size);
        // The stored size counts a trailing terminator that is not part of the text: a size of 4
        // yields a 3-character string.
        const size_t n = size > 0 ? static_cast<size_t>(size - 1) : 0;
        return VarFromAnsi(AnsiString(reinterpret_cast<const char*>(b.data()), n));
      }
      case ftSmallint: return Variant(filterlit::Smallint(bytes(2)));
      case ftInteger:
        // Unsigned 32-bit fields share the integer code with 64-bit literals.
        if (size >= 8) return Variant(static_cast<long long>(filterlit::Largeint(bytes(8))));
        return Variant(filterlit::Integer(bytes(4)));
      case ftWord: return Variant(filterlit::Word(bytes(2)));
      case ftBoolean: return Variant(filterlit::Boolean(bytes(2)));
      case ftFloat: return Variant(filterlit::Float(bytes(8)));
      case ftBCD: case ftFMTBcd: {
        Currency c;
        // A BCD value that does not fit Currency gives Null rather than raising.
        return BCDToCurr(filterlit::Bcd(bytes(18)), c) ? Variant(c) : Null();
      }
      case ftDate: return VarFromDateTime(filterlit::Date(bytes(4)));
      case ftTime: return VarFromDateTime(filterlit::Time(bytes(4)));
      case ftDateTime: {
        TDateTime value = 0;
        if (!filterlit::DateTime(bytes(8), value))
          throw EExprDataError(u"Date-time constant out of range at node " + IntToStr(N.Offset));
        return VarFromDateTime(value);
      }
      case ftLargeint: return Variant(static_cast<long long>(filterlit::Largeint(bytes(8))));
      case ftTimeStamp: return VarSQLTimeStampCreate(filterlit::TimeStamp(bytes(16)));
      case ftUnknown: return Null();
      default: throw Exception(Format(kvmsg::SUnsupportedDataType, {static_cast<int>(kind)}));
    }
  }

  void Unary(const Node& n, const Variant& a, Variant& Result) override {
    const std::uint32_t op = n.Operator & 0xFF;
    switch (op) {
      case coISBLANK: case coNOTBLANK: {
        // A text counts as blank when it is empty, so '' is blank as well as Null and Empty.
        const bool blank = IsText(a) ? TextOf(a, FText1).empty() : IsBlank(a);
        Result = Variant(op == coISBLANK ? blank : !blank);
        return;
      }
      case coNOT:
        if (IsBlank(a)) return;  // NOT of an unknown stays unknown
        // Ordinals test only their low 16 bits: NOT 65536 is true and NOT 1 is false.
        if (a.VType() == varBoolean) Result = Variant(!a.VBoolean());
        else if (VarIsOrdinal(a)) Result = Variant((a.AsInt64() & 0xFFFF) == 0);
        else Result = Variant(!a.AsBoolean());
        return;
      case coUPPER: case coLOWER:
        if (IsBlank(a)) return;
        Result = Variant(op == coUPPER ? AnsiUpperCase(TextOf(a, FText1)) : AnsiLowerCase(TextOf(a, FText1)));
        return;
      default: NotSupported(n.Class, n.Operator);
    }
  }

  void Binary(const Node& n, const Variant& a, const Variant& b, Variant& Result) override {
    const std::uint32_t op = n.Operator & 0xFF;
    switch (op) {
      case coEQ: case coNE: case coGT: case coLT: case coGE: case coLE:
        // If either side is text, both are compared as texts by the locale, with case ignored when
        // CaseIns is set. This comes before any numeric or date handling.
        if (IsText(a) || IsText(b)) {
          Result = Variant(OperatorHolds(op, CompareTexts(TextOf(a, FText1), TextOf(b, FText2), 0, CaseIns)));
          return;
        }
        // Date equality compares the day and time parts of the two timestamps rather than the raw
        // floating values.
        if (op == coEQ && a.VType() == varDate) {
          const TTimeStamp x = DateTimeToTimeStamp(a.AsDateTime());
          const TTimeStamp y = DateTimeToTimeStamp(b.AsDateTime());
          Result = Variant(x.Date == y.Date && x.Time == y.Time);
          return;
        }
        switch (op) {
          case coEQ: Result = Variant(a == b); return;
          case coNE: Result = Variant(!(a == b)); return;
          case coGT: Result = Variant(a > b); return;
          case coLT: Result = Variant(a < b); return;
          case coGE: Result = Variant(a >= b); return;
          default: Result = Variant(a <= b); return;
        }
      case coAND: Result = VarAnd(a, b); return;
      case coOR: Result = VarOr(a, b); return;
      case coADD:
        // Two blank operands leave Result untouched. One blank operand falls through to the
        // Variant operators.
        if (IsBlank(a) && IsBlank(b)) return;
        // With a text on either side, "+" concatenates. 'a' + 1 gives "a1" instead of a numeric
        // sum.
        if (IsText(a) || IsText(b)) {
          String s(TextOf(a, FText1));
          s += TextOf(b, FText2);
          Result = Variant(std::move(s));
          return;
        }
        Result = a + b;
        return;
      case coSUB: Result = a - b; return;
      case coMUL: Result = a * b; return;
      case coDIV: Result = a / b; return;
      case coLIKE: Result = Variant(KvLikeMatch(TextOf(a, FText1), TextOf(b, FText2), CaseIns)); return;
      default: NotSupported(n.Class, n.Operator);
    }
  }

  // Uses Variant equality item by item and stops at the first match; an empty list yields False.
  void In(const Variant& a, std::span<const Variant> Items, Variant& Result) override {
    bool found = false;
    for (const Variant& item : Items)
      if (item == a) {
        found = true;
        break;
      }
    Result = Variant(found);
  }

  void Compare(const Node& n, const Variant& a, const Variant& b, Variant& Result) override {
    const std::uint32_t op = n.Operator & 0xFF;
    // Operands[0] == 1 selects case-insensitive comparison and Operands[1] is the partial length
    // passed to CompareTexts. This overrides the dataset-wide CaseIns.
    const bool ci = n.Operands[0] == 1;
    switch (op) {
      case coEQ: case coNE: {
        const int c = CompareTexts(TextOf(a, FText1), TextOf(b, FText2), n.Operands[1], ci);
        Result = Variant(op == coEQ ? c == 0 : c != 0);
        return;
      }
      case coLIKE: Result = Variant(KvLikeMatch(TextOf(a, FText1), TextOf(b, FText2), ci)); return;
      default: NotSupported(n.Class, n.Operator);
    }
  }

  // A list reaching this point always yields True; IN reads its items through In instead.
  void List(std::span<const Variant>, Variant& Result) override { Result = Variant(true); }

  bool BeginFunction(TFilterEvaluator& E, const TExprDataReader& R, const Node& N, TFilterFunction id,
                     std::string_view name, Variant& Result) override {
    if (id == ffUnknown) throw Exception(Format(kvmsg::SUnsupportedFunction, {AnsiToString(name)}));
    // Counted without evaluating: aggregates evaluate their argument per row.
    const int count = TFilterEvaluator::CountList(R, N.Offset, N.Operands[1]);
    auto requireCount = [&](int lo, int hi) {
      if (count < lo || count > hi) throw Exception(Format(kvmsg::SIncorrectArgCount, {AnsiToString(name)}));
    };
    switch (id) {
      case ffSubstring: requireCount(2, 3); break;
      case ffTrim: case ffTrimLeft: case ffTrimRight: requireCount(1, 2); break;
      case ffGetDate: requireCount(0, 0); break;
      case ffCount: requireCount(0, 1); break;
      // Every function not listed above takes exactly one argument, ffCount allows zero or one,
      // and ffGetDate allows none.
      default: requireCount(1, 1); break;
    }
    // Returning false lets the evaluator evaluate the arguments and call Function. Aggregates are
    // finished here and return true.
    if (!IsFilterAggregate(id)) return false;
    Aggregate(E, R, id, N.Operands[1], Result);
    return true;
  }

  void Function(TFilterFunction id, std::string_view, std::span<const Variant> args, Variant& Result) override {
    const auto count = args.size();
    switch (id) {
      case ffSubstring: {
        if (IsBlank(args[0])) return;
        const std::u16string_view s = TextOf(args[0], FText1);
        // A start below 1 is treated as 1. With s "Hello", start 2 and length 10, len is clipped
        // to 5 - 2 + 1 = 4, giving "ello".
        Int64 start = args[1].AsInt64();
        if (start < 1) start = 1;
        const auto size = static_cast<Int64>(s.size());
        Int64 len = count == 3 ? args[2].AsInt64() : size;
        // A start past the end or a non-positive length gives the empty text, not Null.
        if (start > size || len <= 0) {
          Result = Variant(String());
          return;
        }
        len = std::min(len, size - start + 1);
        Result = Variant(String(s.substr(static_cast<size_t>(start - 1), static_cast<size_t>(len))));
        return;
      }
      case ffUpper: case ffLower:
        if (IsBlank(args[0])) return;
        Result = Variant(id == ffUpper ? AnsiUpperCase(TextOf(args[0], FText1)) : AnsiLowerCase(TextOf(args[0], FText1)));
        return;
      case ffTrim: case ffTrimLeft: case ffTrimRight: {
        if (IsBlank(args[0])) return;
        // Without a second argument the trim character is a space.
        const std::u16string_view trim = count == 2 ? TextOf(args[1], FText2) : std::u16string_view(u" ");
        Result = Variant(TrimChars(TextOf(args[0], FText1), trim, id != ffTrimRight, id != ffTrimLeft));
        return;
      }
      case ffYear: case ffMonth: case ffDay: case ffHour: case ffMinute: case ffSecond: {
        if (IsBlank(args[0])) return;
        std::uint16_t y, mo, d, h, mi, s, ms;
        DecodeDateTime(args[0].AsDateTime(), y, mo, d, h, mi, s, ms);
        const std::uint16_t parts[] = {y, mo, d, h, mi, s};
        // Indexing by id - ffYear requires ffYear through ffSecond to be consecutive and in this
        // order.
        Result = Variant(static_cast<unsigned short>(parts[id - ffYear]));
        return;
      }
      case ffGetDate: Result = VarFromDateTime(Now()); return;
      case ffDate: case ffTime: {
        if (IsBlank(args[0])) return;
        const double dt = args[0].AsDateTime();
        // The integral part of a date-time is its date and the fraction is its time of day.
        Result = VarFromDateTime(id == ffDate ? std::trunc(dt) : dt - std::trunc(dt));
        return;
      }
      default: return;
    }
  }

  [[noreturn]] void TooDeep() override { throw Exception(u"Expression nested too deeply"); }

 private:
  void Aggregate(TFilterEvaluator& E, const TExprDataReader& R, TFilterFunction Kind, int ListNode, Variant& Result) {
    const int rows = Rows ? Rows->Count : 0;
    // COUNT with no argument (list offset 0) is the row count, Null rows included.
    if (Kind == ffCount && ListNode == 0) {
      Result = Variant(rows);
      return;
    }
    // With no rows, COUNT gives 0 and every other aggregate leaves Result untouched.
    if (rows < 1) {
      if (Kind == ffCount) Result = Variant(0);
      return;
    }
    const TExprDataReader::Node elem = R.ReadNode(ListNode);
    // The argument must be a single list element; anything else raises before any row is visited.
    if ((elem.Class & 0xFF) != ncListElem || (elem.Operator & 0xFF) != coLISTELEM2) NotSupported(elem.Class, elem.Operator);
    const int argNode = R.ReadChild(elem, 0).Offset;
    // Row is saved and restored around the loop, so the walk reads each row through Field without
    // disturbing the caller's state.
    const int savedRow = Row;
    Variant acc = Null();
    int counted = 0;
    Variant v;
    for (int row = 0; row < rows; ++row) {
      Row = row;
      E.EvaluateNode(argNode, v);
      switch (Kind) {
        case ffSum: case ffAvg:
          // Only non-blank numeric values are summed. Over 2, Null and 4, SUM is 6, AVG is 6 / 2 =
          // 3, and COUNT(arg) is 2.
          if (!IsBlank(v) && IsNumericKind(v)) {
            acc = counted == 0 ? v : acc + v;
            ++counted;
          }
          break;
        case ffMin: case ffMax: {
          // Null values take no part: a Null would otherwise win every MIN and lose every MAX.
          if (IsBlank(v)) break;
          if (counted++ == 0) {
            acc = v;
            break;
          }
          bool replace;
          // If either side is an ANSI string, they compare as texts, case-sensitively. Otherwise
          // they use Variant ordering.
          if (acc.VType() == varString || v.VType() == varString) {
            const int c = CompareTexts(TextOf(v, FText1), TextOf(acc, FText2), 0, false);
            replace = Kind == ffMin ? c < 0 : c > 0;
          } else {
            replace = Kind == ffMin ? v < acc : v > acc;
          }
          if (replace) acc = v;
          break;
        }
        case ffCount:
          if (!IsBlank(v)) ++counted;
          break;
        default: break;
      }
    }
    Row = savedRow;
    switch (Kind) {
      // A SUM over no numeric values is a byte 0, while an AVG over none is Null.
      case ffSum: Result = counted ? acc : Variant(static_cast<unsigned char>(0)); return;
      case ffAvg: Result = counted ? acc / Variant(counted) : Null(); return;
      case ffCount: Result = Variant(counted); return;
      default: Result = acc; return;
    }
  }

  TDataSet* FDataSet;
  std::u16string FText1, FText2;
};

// ---- holder ----------------------------------------------------------------------------------------------

TDataSetExprParserKv::TDataSetExprParserKv(TDataSet* ADataSet, TDataSetExprParserTypeKv ExprParserType)
    : FDataSet(ADataSet),
      FExprParserType(ExprParserType),
      FPolicy(std::make_unique<TKvFilterPolicy>(ADataSet)),
      FEval(*FPolicy, Null(), kMaxDepth) {}

TDataSetExprParserKv::~TDataSetExprParserKv() = default;

void TDataSetExprParserKv::ParseExpression(const String& Expr) {
  // Aggregate parsers also accept aggregate functions. Both kinds use the extended syntax.
  const TParserOptions options = FExprParserType == dsptAggregateKv ? (poExtSyntax | poAggregate) : poExtSyntax;
  TExprParser parser(FDataSet, Expr, FDataSet ? FDataSet->FilterOptions() : 0, options, String(), KvFilterFieldMap(),
                     false);
  // Only reached when parsing succeeded, so a parse error keeps the previously compiled data.
  SetExprData(parser.TakeFilterData());
}

void TDataSetExprParserKv::SetExprData(TExprData Data) { FEval.SetData(std::move(Data)); }

void TDataSetExprParserKv::Clear() { SetExprData(TExprData()); }

bool TDataSetExprParserKv::IsCurRecordInFilter(const TMemoryRecordKv* Rec) {
  // A blank result or no compiled data rejects the record; other results convert to Boolean.
  if (!HasData()) return false;
  const Variant v = EvaluateRecord(Rec);
  if (IsBlank(v)) return false;
  if (v.VType() == varBoolean) return v.VBoolean();
  return v.AsBoolean();
}

void TDataSetExprParserKv::Run(const TMemoryRecordKv* Rec, const TAggregateRowsKv* Rows, Variant& Result) {
  TKvFilterPolicy& p = *FPolicy;
  p.Rec = Rec;
  p.Rows = Rows;
  p.Row = 0;
  // The case option is read from the dataset on every run, so a change to the filter options
  // applies to the next evaluation without recompiling.
  p.CaseIns = FDataSet && (FDataSet->FilterOptions() & foCaseInsensitive) != 0;
  FEval.Evaluate(Result);
}

Variant TDataSetExprParserKv::EvaluateRecord(const TMemoryRecordKv* Rec) {
  Variant result = Null();
  if (!HasData()) return result;
  Run(Rec, nullptr, result);
  return result;
}

void TDataSetExprParserKv::CalcAggregateValue(const TAggregateRowsKv& Rows, Variant& Value) {
  if (!HasData()) {
    Value = Variant(false);
    return;
  }
  Run(nullptr, &Rows, Value);
}

// A null view gives an empty row source: COUNT yields 0 and the other aggregates yield Null.
void TDataSetExprParserKv::CalcAggregateValue(const TRecordsViewKv* RecordsView, Variant& Value) {
  TAggregateRowsKv rows;
  if (RecordsView) {
    rows.Count = RecordsView->AccountableItemsCount();
    rows.Record = [RecordsView](int i) { return RecordsView->GetAccountableRecord(i); };
  }
  CalcAggregateValue(rows, Value);
}
