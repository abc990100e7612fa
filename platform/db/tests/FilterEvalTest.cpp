// The shared filter-buffer walk: a policy that writes down what each hook receives shows that every node
// class, operator and function reaches the right hook with its operands in order, lists are gathered
// whole, constants are decoded once, and a failed evaluation leaves nothing behind. The literal decoders
// and the mask matcher have their own tables.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "platform/db/ExprParser.h"
#include "platform/db/FilterEval.h"
#include "platform/db/testing/FilterExprBuilder.h"
#include "platform/db/testing/VectorDataSet.h"
#include "platform/rtl/SysUtils.h"

namespace {

using Bytes = dbtesting::FilterExprBytes;

// Every type to its own ordinal, so a constant's code names its field type.
TFieldMap IdentityMap() {
  TFieldMap m{};
  // The map holds kFieldTypeCount entries, so every field type the parser might write has an
  // entry.
  for (int t = 0; t < kFieldTypeCount; ++t) m[static_cast<std::size_t>(t)] = static_cast<Byte>(t);
  return m;
}

// Items are separated by ", " with nothing before the first, so an empty span gives "" and
// GETDATE() renders as "12:GETDATE()".
std::string Join(std::span<const Variant> Items) {
  std::string s;
  for (const Variant& v : Items) s += (s.empty() ? "" : ", ") + StringToUTF8(VarToStr(v));
  return s;
}

// Renders every hook's input as text, so the root value is the tree as the walk saw it.
class TracePolicy final : public TFilterEvalPolicy {
 public:
  // Counts every call to Constant; the once-per-buffer test reads it to tell cached constants from
  // re-decoded ones.
  int ConstantsDecoded = 0;
  // Returned by BareValueIsList; HandBuiltNodes sets it per case, so the same IN buffer either
  // raises BadListElement or becomes a one-item list.
  bool BareLists = false;

  // The message carries class and operator numbers, e.g. "unsupported 6:12" for the hand-built
  // tuple node.
  void Unsupported(const Node& N) override {
    throw Exception(u"unsupported " + IntToStr(static_cast<int>(N.Class)) + u":" + IntToStr(static_cast<int>(N.Operator)));
  }
  [[noreturn]] void BadListElement(const Node& N) override {
    throw Exception(u"bad element " + IntToStr(static_cast<int>(N.Class)));
  }
  bool BareValueIsList() const override { return BareLists; }
  // Operands[1] is the literal offset of the name, read at the name-slot width; field ID renders
  // as "[ID]".
  void Field(const TExprDataReader& R, const Node& N, Variant& Result) override {
    Result = Variant(u"[" + AnsiToString(R.LiteralText(N.Operands[1], kFieldNameSlot)) + u"]");
  }
  // Operands[0] is the type code (its own ordinal under IdentityMap) and Operands[2] the literal
  // offset. Strings are quoted, integers decoded from 4 bytes and booleans from 2; any other type
  // renders as "#" plus its code.
  Variant Constant(const TExprDataReader& R, const Node& N) override {
    ++ConstantsDecoded;
    switch (N.Operands[0]) {
      case ftString: return Variant(u"'" + AnsiToString(R.LiteralText(N.Operands[2])) + u"'");
      case ftInteger: return Variant(filterlit::Integer(R.Literal(N.Operands[2], 4)));
      case ftBoolean: return Variant(filterlit::Boolean(R.Literal(N.Operands[2], 2)));
      default: return Variant(u"#" + IntToStr(static_cast<int>(N.Operands[0])));
    }
  }
  // Both render through Op, e.g. "(SUB (ADD [ID] 1) 2)" for ID + 1 - 2.
  void Unary(const Node& N, const Variant& V, Variant& Result) override { Result = Op(N, {V}); }
  void Binary(const Node& N, const Variant& L, const Variant& R, Variant& Result) override { Result = Op(N, {L, R}); }
  // The walk has already gathered the whole list, so the hook gets every item at once: "(IN [ID]
  // {1, 2, 3})".
  void In(const Variant& L, std::span<const Variant> Items, Variant& Result) override {
    Result = Variant(u"(IN " + VarToStr(L) + u" {" + UTF8ToString(Join(Items)) + u"})");
  }
  // Operands[0] and [1] are printed raw as /ci and /p. The table shows foCaseInsensitive giving
  // ci1, and a trailing '*' giving p2 with the star gone: 'Jo*' becomes "(EQ/ci0/p2 [Name] 'Jo')".
  void Compare(const Node& N, const Variant& F, const Variant& C, Variant& Result) override {
    Result = Variant(u"(" + CANOperatorName(N.Operator) + u"/ci" + IntToStr(static_cast<int>(N.Operands[0])) + u"/p" +
                     IntToStr(static_cast<int>(N.Operands[1])) + u" " + VarToStr(F) + u" " + VarToStr(C) + u")");
  }
  void List(std::span<const Variant> Items, Variant& Result) override {
    Result = Variant(u"{" + UTF8ToString(Join(Items)) + u"}");
  }
  // Returning false hands a plain function back to the walk, which evaluates its arguments and
  // calls Function. For an aggregate the text starts "NAME*n", where n is the length of the
  // argument list at Operands[1]; COUNT(*) gives "COUNT*0".
  bool BeginFunction(TFilterEvaluator& E, const TExprDataReader& R, const Node& N, TFilterFunction Id,
                     std::string_view Name, Variant& Result) override {
    if (!IsFilterAggregate(Id)) return false;
    // An aggregate evaluates its argument itself, here twice, as a policy walking two rows would.
    String Text = AnsiToString(Name) + u"*" + IntToStr(TFilterEvaluator::CountList(R, N.Offset, N.Operands[1]));
    // An offset of 0 means there is no argument list, so nothing is evaluated.
    if (N.Operands[1] != 0) {
      // The offset of the first argument's own node, reached through the list element at
      // Operands[1].
      const int Arg = R.ReadChild(R.ReadNode(N.Operands[1]), 0).Offset;
      for (int Row = 0; Row < 2; ++Row) {
        Variant V;
        // Re-enters the evaluator from inside a hook; SUM(ID) yields "SUM*1 [ID] [ID]".
        E.EvaluateNode(Arg, V);
        Text += u" " + VarToStr(V);
      }
    }
    Result = Variant(Text);
    return true;
  }
  // The id is printed as its ordinal, so the table's numbers follow TFilterFunction's order.
  void Function(TFilterFunction Id, std::string_view Name, std::span<const Variant> Args, Variant& Result) override {
    Result = Variant(IntToStr(static_cast<int>(Id)) + u":" + AnsiToString(Name) + u"(" + UTF8ToString(Join(Args)) + u")");
  }
  // Reached when the evaluator's depth limit is passed; the chain test matches this exact message.
  [[noreturn]] void TooDeep() override { throw Exception(u"too deep"); }

 private:
  // Builds "(NAME a b)" from the operator's name and each rendered operand in order.
  static Variant Op(const Node& N, std::initializer_list<Variant> Operands) {
    String s = u"(" + CANOperatorName(N.Operator);
    for (const Variant& v : Operands) s += u" " + VarToStr(v);
    return Variant(s + u")");
  }
};

class FilterEvalTest : public ::testing::Test {
 protected:
  // Field names the parser resolves; Born gives the date and time functions a typed argument.
  void SetUp() override {
    ds.FieldDefs().Add(u"ID", ftInteger);
    ds.FieldDefs().Add(u"Name", ftString, 20);
    ds.FieldDefs().Add(u"Born", ftDateTime);
  }
  // Parses with IdentityMap so constants reach TracePolicy::Constant with their field-type codes.
  std::string Run(const String& Text, TFilterOptions fo = 0, TParserOptions po = poExtSyntax) {
    TExprParser parser(&ds, Text, fo, po, String(), IdentityMap(), false);
    return Run(parser.FilterData());
  }
  // Any Exception from the walk becomes "error: " plus its message, so failures compare as strings
  // in the tables.
  std::string Run(const TExprData& Data) {
    eval.SetData(Data);
    try {
      Variant Result;
      eval.Evaluate(Result);
      return StringToUTF8(VarToStr(Result));
    } catch (const Exception& e) {
      return "error: " + StringToUTF8(e.Message());
    }
  }

  TVectorDataSet ds{nullptr};
  TracePolicy policy;
  // With 64 as the last argument, the chain test finds 62 nested NOTs accepted and 63 refused.
  TFilterEvaluator eval{policy, Variant(u"unset"), 64};
};

// ---- the walk --------------------------------------------------------------------------------------------

TEST_F(FilterEvalTest, EachOperatorAndFunctionReachesItsHook) {
  struct Case {
    const char16_t* text;
    TFilterOptions options;
    TParserOptions parser;
    const char* expected;
  };
  // A adds poAggregate, which the SUM/MIN/MAX/AVG/COUNT rows need.
  const TParserOptions X = poExtSyntax, A = poExtSyntax | poAggregate;
  const Case cases[] = {
      {u"ID = 1", 0, X, "(EQ [ID] 1)"},
      {u"ID <> 1", 0, X, "(NE [ID] 1)"},
      {u"ID > 1", 0, X, "(GT [ID] 1)"},
      {u"ID < 1", 0, X, "(LT [ID] 1)"},
      {u"ID >= 1", 0, X, "(GE [ID] 1)"},
      {u"ID <= 1", 0, X, "(LE [ID] 1)"},
      {u"ID = 1 AND ID = 2", 0, X, "(AND (EQ [ID] 1) (EQ [ID] 2))"},
      {u"ID = 1 OR ID = 2", 0, X, "(OR (EQ [ID] 1) (EQ [ID] 2))"},
      {u"NOT ID = 1", 0, X, "(NOT (EQ [ID] 1))"},
      {u"ID IS NULL", 0, X, "(ISBLANK [ID])"},
      {u"ID IS NOT NULL", 0, X, "(NOTBLANK [ID])"},
      {u"ID + 1 - 2 > 0", 0, X, "(GT (SUB (ADD [ID] 1) 2) 0)"},
      {u"ID * 2 / 3 > 0", 0, X, "(GT (DIV (MUL [ID] 2) 3) 0)"},
      {u"Name LIKE 'a%'", 0, X, "(LIKE [Name] 'a%')"},
      {u"ID IN (1, 2, 3)", 0, X, "(IN [ID] {1, 2, 3})"},
      {u"ID IN (4)", 0, X, "(IN [ID] {4})"},
      {u"Name = 'Jo*'", 0, X, "(EQ/ci0/p2 [Name] 'Jo')"},
      {u"Name = 'jo'", foCaseInsensitive, X, "(EQ/ci1/p0 [Name] 'jo')"},
      {u"Name <> 'Jo*'", foCaseInsensitive, X, "(NE/ci1/p2 [Name] 'Jo')"},
      {u"Name LIKE 'Jo*'", 0, X, "(LIKE/ci0/p2 [Name] 'Jo')"},
      // Function ids follow FilterFunction's order; arguments arrive in the order written.
      {u"SUBSTRING(Name, 2, 3) = 'x'", 0, X, "(EQ 0:SUBSTRING([Name], 2, 3) 'x')"},
      {u"UPPER(Name) = 'x'", 0, X, "(EQ 1:UPPER([Name]) 'x')"},
      {u"LOWER(Name) = 'x'", 0, X, "(EQ 2:LOWER([Name]) 'x')"},
      {u"TRIM(Name, '-') = 'x'", 0, X, "(EQ 3:TRIM([Name], '-') 'x')"},
      {u"TRIMLEFT(Name) = 'x'", 0, X, "(EQ 4:TRIMLEFT([Name]) 'x')"},
      {u"TRIMRIGHT(Name) = 'x'", 0, X, "(EQ 5:TRIMRIGHT([Name]) 'x')"},
      {u"YEAR(Born) = 1", 0, X, "(EQ 6:YEAR([Born]) 1)"},
      {u"MONTH(Born) = 1", 0, X, "(EQ 7:MONTH([Born]) 1)"},
      {u"DAY(Born) = 1", 0, X, "(EQ 8:DAY([Born]) 1)"},
      {u"HOUR(Born) = 1", 0, X, "(EQ 9:HOUR([Born]) 1)"},
      {u"MINUTE(Born) = 1", 0, X, "(EQ 10:MINUTE([Born]) 1)"},
      {u"SECOND(Born) = 1", 0, X, "(EQ 11:SECOND([Born]) 1)"},
      {u"GETDATE() > Born", 0, X, "(GT 12:GETDATE() [Born])"},
      {u"DATE(Born) = Born", 0, X, "(EQ 13:DATE([Born]) [Born])"},
      {u"TIME(Born) = Born", 0, X, "(EQ 14:TIME([Born]) [Born])"},
      // Aggregates are the policy's to walk; it sees the argument subtree, not its value.
      {u"SUM(ID) + MIN(ID)", 0, A, "(ADD SUM*1 [ID] [ID] MIN*1 [ID] [ID])"},
      {u"MAX(ID) + AVG(ID)", 0, A, "(ADD MAX*1 [ID] [ID] AVG*1 [ID] [ID])"},
      {u"COUNT(*)", 0, A, "COUNT*0"},
  };
  // The filter text is streamed into any failure so the row can be found.
  for (const Case& c : cases) EXPECT_EQ(Run(c.text, c.options, c.parser), c.expected) << StringToUTF8(c.text);
}

// Nodes the parser never writes, and buffers that are wrong in a way the reader cannot see.
TEST_F(FilterEvalTest, HandBuiltNodes) {
  struct Case {
    const char* what;
    std::vector<Byte> data;
    bool bareLists;
    const char* expected;
  };
  // A 10-byte unary node at node offset 0 names a 14-byte integer constant at 10, whose literal 7
  // sits at literal offset 0. The header gets the total length 10+10+14+4 = 38 and the node area's
  // end 10+24 = 34.
  auto unary = [](unsigned op) {
    Bytes b;
    b.header(10 + 10 + 14 + 4, 10 + 24).node(ncUnary, op, {10}).node(ncConst, coCONST2, {ftInteger, 4, 0});
    return b.u32(7).b;
  };
  // A 12-byte binary node at 0 with constants at 12 and 26; literals 7 and 2 sit at offsets 0 and
  // 4.
  auto binary = [](unsigned op) {
    Bytes b;
    b.header(10 + 12 + 28 + 8, 10 + 40).node(ncBinary, op, {12, 26});
    b.node(ncConst, coCONST2, {ftInteger, 4, 0}).node(ncConst, coCONST2, {ftInteger, 4, 4});
    return b.u32(7).u32(2).b;
  };
  // IN whose right side is a constant rather than a list element.
  Bytes inBare;
  // Same layout as binary, but as IN the right operand must be a list element.
  inBare.header(10 + 12 + 28 + 8, 10 + 40).node(ncBinary, coIN, {12, 26});
  inBare.node(ncConst, coCONST2, {ftInteger, 4, 0}).node(ncConst, coCONST2, {ftInteger, 4, 4}).u32(7).u32(2);
  // A list element whose next element is a constant.
  Bytes badNext;
  // The IN's left is the constant at 24, its right the list element at 12. Both of that element's
  // operands point at the constant at 38, so the chain's next link is not a list element.
  badNext.header(10 + 52 + 8, 10 + 52).node(ncBinary, coIN, {24, 12}).node(ncListElem, coLISTELEM2, {38, 38});
  badNext.node(ncConst, coCONST2, {ftInteger, 4, 0}).node(ncConst, coCONST2, {ftInteger, 4, 4}).u32(7).u32(2);
  Bytes unknownClass;
  // A tuple node with no operands or literals; the walk has no hook for it and reports class 6,
  // operator 12.
  unknownClass.header(10 + 8, 18).node(ncTuple, coTUPLE2, {});
  Bytes badConst;
  // A constant-class node whose operator is coNOT is refused through Unsupported rather than
  // decoded.
  badConst.header(10 + 14 + 4, 24).node(ncConst, coNOT, {ftInteger, 4, 0}).u32(1);
  const Case cases[] = {
      {"minus", unary(coMINUS), false, "(MINUS 7)"},
      {"upper", unary(coUPPER), false, "(UPPER 7)"},
      {"lower", unary(coLOWER), false, "(LOWER 7)"},
      {"mod", binary(coMOD), false, "(MOD 7 2)"},
      {"rem", binary(coREM), false, "(REM 7 2)"},
      {"assign", binary(coASSIGN), false, "(ASSIGN 7 2)"},
      {"IN, bare value refused", inBare.b, false, "error: bad element 5"},
      {"IN, bare value as a list of one", inBare.b, true, "(IN 7 {2})"},
      {"a list that is not one", badNext.b, false, "error: bad element 5"},
      {"class without operands", unknownClass.b, false, "error: unsupported 6:12"},
      {"constant of another operator", badConst.b, false, "error: unsupported 5:9"},
  };
  for (const Case& c : cases) {
    // The policy outlives each case, so the flag must be set every time.
    policy.BareLists = c.bareLists;
    EXPECT_EQ(Run(c.data), c.expected) << c.what;
  }
}

TEST_F(FilterEvalTest, ConstantsAreDecodedOncePerBuffer) {
  // Three constants: 1 and 2 in the list and 3 in the comparison.
  TExprParser parser(&ds, u"ID IN (1, 2) OR ID = 3", 0, poExtSyntax, String(), IdentityMap(), false);
  const TExprData data = parser.FilterData();
  eval.SetData(data);
  Variant v;
  eval.Evaluate(v);
  // The second evaluation of the same buffer reuses the decoded values, so the count stays at 3.
  eval.Evaluate(v);
  EXPECT_EQ(policy.ConstantsDecoded, 3);
  // A new buffer, even an equal one, is decoded afresh.
  eval.SetData(data);
  eval.Evaluate(v);
  EXPECT_EQ(policy.ConstantsDecoded, 6);
}

TEST_F(FilterEvalTest, NestingPastTheLimitRaisesAndTheNextEvaluationStartsClean) {
  // NOT NOT ... NOT ID = 1: a chain of unary nodes, each naming the next.
  auto chain = [](unsigned Nots) {
    // Each NOT is 10 bytes, so the EQ sits at Nots*10, the field 12 bytes later and the constant
    // 12 after that. For Nots = 2 that is 20, 32, 44, with a 58-byte node area.
    const unsigned eq = Nots * 10, field = eq + 12, constant = field + 12, nodeArea = constant + 14;
    Bytes b;
    b.header(10 + nodeArea + kFieldNameSlot + 4, 10 + nodeArea);
    // NOT i sits at i*10 and names i+1, so the last one names the EQ.
    for (unsigned i = 0; i < Nots; ++i) b.node(ncUnary, coNOT, {(i + 1) * 10});
    // Operand 1 of the field node is literal offset 0, where the "ID" name slot is written; the
    // integer 1 follows it at kFieldNameSlot.
    b.node(ncBinary, coEQ, {field, constant}).node(ncField, coFIELD2, {1, 0});
    b.node(ncConst, coCONST2, {ftInteger, 4, kFieldNameSlot}).slot("ID").u32(1);
    return b.b;
  };
  // Only the prefix is compared; the full trace is 62 levels long.
  EXPECT_EQ(Run(chain(62)).substr(0, 10), "(NOT (NOT ");
  EXPECT_EQ(Run(chain(63)), "error: too deep");
  // The depth and the argument stack are back where they were: a list still holds only its own items.
  EXPECT_EQ(Run(u"ID IN (5, 6)"), "(IN [ID] {5, 6})");
  // The same 62-deep chain passes again, so the depth counter was restored after the throw.
  EXPECT_EQ(Run(chain(62)).substr(0, 10), "(NOT (NOT ");
}

TEST_F(FilterEvalTest, AnEmptyBufferIsMalformed) {
  // The reader rejects the buffer before any hook runs.
  EXPECT_EQ(Run(TExprData()), "error: Malformed filter buffer: shorter than its header");
}

// ---- names, literals, masks ------------------------------------------------------------------------------

TEST(FilterFunctionNames, MatchIgnoringAsciiCaseOnly) {
  const struct {
    const char* name;
    TFilterFunction id;
  } cases[] = {{"SUBSTRING", ffSubstring}, {"upper", ffUpper}, {"TrimRight", ffTrimRight}, {"count", ffCount},
               {"GETDATE", ffGetDate},     {"UPPERX", ffUnknown}, {"UPPE", ffUnknown},   {"", ffUnknown}};
  // Matching also requires the exact length: UPPERX and UPPE differ from UPPER only in length and
  // both give ffUnknown, as does the empty name.
  for (const auto& c : cases) EXPECT_EQ(FilterFunctionByName(c.name), c.id) << c.name;
  EXPECT_TRUE(IsFilterAggregate(ffSum));
  EXPECT_FALSE(IsFilterAggregate(ffTime));
}

TEST(FilterLiterals, DecodeTheLayoutsEncodings) {
  auto bytes = [](std::initializer_list<int> v) {
    std::vector<Byte> b;
    for (int x : v) b.push_back(static_cast<Byte>(x));
    return b;
  };
  // Little-endian: FE FF is 0xFFFE, -2 as signed and 65534 as unsigned.
  EXPECT_EQ(filterlit::Smallint(bytes({0xFE, 0xFF})), -2);
  EXPECT_EQ(filterlit::Word(bytes({0xFE, 0xFF})), 65534);
  EXPECT_EQ(filterlit::Integer(bytes({0x00, 0x00, 0x00, 0x80})), INT32_MIN);
  EXPECT_EQ(filterlit::LongWord(bytes({0xFF, 0xFF, 0xFF, 0xFF})), 0xFFFFFFFFu);
  // Low byte 1 and top byte 0x80 give INT64_MIN + 1.
  EXPECT_EQ(filterlit::Largeint(bytes({1, 0, 0, 0, 0, 0, 0, 0x80})), INT64_MIN + 1);
  EXPECT_EQ(filterlit::Single(bytes({0, 0, 0xC0, 0x3F})), 1.5f);
  EXPECT_EQ(filterlit::Float(bytes({0, 0, 0, 0, 0, 0, 0xF8, 0x3F})), 1.5);
  // Two bytes, read as false only when both are zero.
  EXPECT_TRUE(filterlit::Boolean(bytes({0, 1})));
  EXPECT_FALSE(filterlit::Boolean(bytes({0, 0})));
  // Day 1 is 0001-01-01; the time is milliseconds since midnight.
  EXPECT_EQ(filterlit::Date(bytes({1, 0, 0, 0})), 1 - DateDelta);
  // One hour is 1/24 of a day, the fraction a TDateTime holds.
  EXPECT_EQ(filterlit::Time(bytes({0x80, 0xEE, 0x36, 0x00})), 0.5 / 12);  // 3,600,000 ms
  // Byte 0 is the precision, byte 1 the sign-and-places byte, and the rest are fraction bytes, so
  // Fraction[1] is 0x50.
  const TBcd bcd = filterlit::Bcd(bytes({32, 0x82, 0x12, 0x50, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(bcd.Precision, 32);
  EXPECT_EQ(bcd.SignSpecialPlaces, 0x82);
  EXPECT_EQ(bcd.Fraction[1], 0x50);
  // Little-endian 2-byte fields: year 0x07E8 is 2024, then month, day 31, hour, minute, second 5,
  // then a 4-byte fraction count of 7.
  const TSQLTimeStamp stamp = filterlit::TimeStamp(bytes({0xE8, 0x07, 1, 0, 31, 0, 10, 0, 30, 0, 5, 0, 7, 0, 0, 0}));
  EXPECT_EQ(stamp.Year, 2024);
  EXPECT_EQ(stamp.Day, 31);
  EXPECT_EQ(stamp.Second, 5);
  EXPECT_EQ(stamp.Fractions, 7u);
}

TEST(FilterLiterals, DateTimeRefusesWhatNoDateHolds) {
  struct Case {
    double raw;
    bool ok;
    TDateTime value;
  };
  const Case cases[] = {
      {86400000.0 * DateDelta + 43200000.0, true, 0.5},  // 1899-12-30 12:00
      {86400000.0, true, 1.0 - DateDelta},
      {std::numeric_limits<double>::infinity(), false, 0},
      {std::numeric_limits<double>::quiet_NaN(), false, 0},
      {1e19, false, 0},
      {-1e19, false, 0},
  };
  for (const Case& c : cases) {
    std::vector<Byte> b(8);
    std::memcpy(b.data(), &c.raw, 8);
    // The -7 shows that a refused value leaves the output untouched.
    TDateTime value = -7;
    EXPECT_EQ(filterlit::DateTime(b, value), c.ok) << c.raw;
    EXPECT_EQ(value, c.ok ? c.value : -7) << c.raw;
  }
}

}  // namespace
