// The evaluator of compiled filter buffers (layout in FilterExpr.h) that the memory-table engines share.
// TFilterEvaluator owns one buffer and walks it: it reads every node through the checked reader, keeps
// decoded constants and resolved function names by node, gathers IN lists and function arguments on one
// argument stack it owns, and guards the nesting depth. What a node means is the engine's to say: every
// field read, operator, comparison and function goes to a TFilterEvalPolicy the engine implements, so two
// engines with different null, case and conversion rules walk buffers with the same code.
//
// A policy is also the record-access interface: Field reads one field of whatever record the engine is
// filtering, so the evaluator knows nothing of a record's layout.
//
// Per evaluation the walk allocates nothing once the argument stack has grown to its deepest use; what a
// policy computes (texts, lists) is its own.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/db/FilterExpr.h"
#include "platform/rtl/Bcd.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Variant.h"

// The functions a buffer names, by id; names are upper-case ASCII in the buffer, matched ignoring case.
enum TFilterFunction : signed char {
  ffUnknown = -1,
  ffSubstring = 0,
  ffUpper,
  ffLower,
  ffTrim,
  ffTrimLeft,
  ffTrimRight,
  ffYear,
  ffMonth,
  ffDay,
  ffHour,
  ffMinute,
  ffSecond,
  ffGetDate,
  ffDate,
  ffTime,
  ffSum,
  ffMin,
  ffMax,
  ffAvg,
  ffCount,
};

// ffUnknown for a name outside the list.
TFilterFunction FilterFunctionByName(std::string_view Name);
inline bool IsFilterAggregate(TFilterFunction Id) { return Id >= ffSum; }

// The fixed-size constant literals as the layout table of FilterExpr.h gives them. Each reads Bytes from
// its start; the caller has checked that Bytes holds what the kind reads.
namespace filterlit {
std::int16_t Smallint(std::span<const Byte> Bytes);
std::uint16_t Word(std::span<const Byte> Bytes);
std::int32_t Integer(std::span<const Byte> Bytes);
std::uint32_t LongWord(std::span<const Byte> Bytes);
std::int64_t Largeint(std::span<const Byte> Bytes);
float Single(std::span<const Byte> Bytes);
double Float(std::span<const Byte> Bytes);
bool Boolean(std::span<const Byte> Bytes);
TBcd Bcd(std::span<const Byte> Bytes);
TDateTime Date(std::span<const Byte> Bytes);
TDateTime Time(std::span<const Byte> Bytes);
// False (Value untouched) for a millisecond count that is not finite or beyond what a date-time holds.
bool DateTime(std::span<const Byte> Bytes, TDateTime& Value);
TSQLTimeStamp TimeStamp(std::span<const Byte> Bytes);
// The wide text constant (code kWideTextTypeCode): a byte count, then UTF-16LE units. Size is the
// constant's declared size, checked to hold the count.
String WideText(const TExprDataReader& Reader, const TExprDataReader::Node& Constant);
}  // namespace filterlit

class TFilterEvaluator;

// What a node means: the engine's rules. Result arrives holding the evaluator's unset value; a hook
// that leaves it so gives that value. Hooks raise the engine's own errors.
class TFilterEvalPolicy {
 public:
  using Node = TExprDataReader::Node;
  virtual ~TFilterEvalPolicy() = default;

  // A node the walk does not evaluate: a class outside the layout, or an operator its class never
  // carries (ncField, ncConst, ncFunction). Raises, or returns to leave Result unset.
  virtual void Unsupported(const Node& N) = 0;
  // A list element that is not ncListElem / coLISTELEM2. Must raise.
  [[noreturn]] virtual void BadListElement(const Node& N) = 0;
  // When true a list operand (of IN, of a function) that is not a list element is read as a list of
  // one value.
  virtual bool BareValueIsList() const { return false; }

  virtual void Field(const TExprDataReader& Reader, const Node& N, Variant& Result) = 0;
  // Decoded once per node and kept while the buffer stays.
  virtual Variant Constant(const TExprDataReader& Reader, const Node& N) = 0;
  virtual void Unary(const Node& N, const Variant& Operand, Variant& Result) = 0;
  virtual void Binary(const Node& N, const Variant& Left, const Variant& Right, Variant& Result) = 0;
  virtual void In(const Variant& Left, std::span<const Variant> Items, Variant& Result) = 0;
  // ncCompare: Operands[0] the case-insensitive flag, Operands[1] the partial length.
  virtual void Compare(const Node& N, const Variant& FieldValue, const Variant& Constant, Variant& Result) = 0;
  // A list outside IN and function arguments.
  virtual void List(std::span<const Variant> Items, Variant& Result) = 0;
  // Called before the arguments are evaluated. Returns true when the policy produced Result itself (an
  // aggregate walking rows through Evaluator.EvaluateNode).
  virtual bool BeginFunction(TFilterEvaluator& Evaluator, const TExprDataReader& Reader, const Node& N,
                             TFilterFunction Id, std::string_view Name, Variant& Result) = 0;
  virtual void Function(TFilterFunction Id, std::string_view Name, std::span<const Variant> Args,
                        Variant& Result) = 0;
  // Raised when nesting passes the evaluator's limit.
  [[noreturn]] virtual void TooDeep() = 0;
};

class TFilterEvaluator {
 public:
  // Unset is what a node that yields nothing gives; MaxDepth 0 leaves nesting unbounded (the buffer's
  // pre-order rule and size still bound it).
  TFilterEvaluator(TFilterEvalPolicy& Policy, Variant Unset, int MaxDepth);

  // Takes a buffer as it stands (checked as it is read, not here).
  void SetData(TExprData Data);
  const TExprData& Data() const { return FData; }
  bool HasData() const { return !FData.empty(); }

  // The root value. Raises EExprDataError for a malformed buffer and whatever the policy raises; the
  // argument stack is left as it was either way.
  void Evaluate(Variant& Result);
  // One node of the buffer being evaluated; for policies that evaluate a subtree more than once.
  void EvaluateNode(int Node, Variant& Result);

  // The elements of the list starting at node First (0: none) of the node at Owner, counted without
  // evaluating them; raises EExprDataError when an element does not follow its predecessor.
  static int CountList(const TExprDataReader& Reader, int Owner, int First);

 private:
  // Evaluates the list whose first node is First onto the stack; returns the count.
  std::size_t PushList(const TExprDataReader::Node& First);
  void Function(const TExprDataReader::Node& N, Variant& Result);

  TFilterEvalPolicy& FPolicy;
  Variant FUnset;
  int FMaxDepth;
  int FDepth = 0;
  TExprData FData;
  const TExprDataReader* FReader = nullptr;
  // By node offset, filled on first use.
  std::vector<Variant> FConstants;
  std::vector<signed char> FConstantKnown;
  std::vector<signed char> FFunctionIds;  // -2 unresolved
  std::vector<Variant> FStack;
};
