/*
 * Walks a compiled filter buffer node by node, decodes its fixed-size constant literals and maps
 * function names to ids, while a policy supplies what each node means. SetData must come first,
 * since it sizes the per-node caches that EvaluateNode indexes by node offset. Evaluate installs a
 * reader over the buffer, and EvaluateNode then recurses by node class, passing child values to
 * the policy hooks. IN lists and function arguments are pushed onto the shared FStack and handed
 * over as a span, and a StackMark trims them off again afterwards.
 */
#include "platform/db/FilterEval.h"

#include <cmath>
#include <cstring>

#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"

namespace {

// Index k is the TFilterFunction id that FilterFunctionByName returns, so this order must match
// the enum; the static_assert ties the length to ffCount + 1.
constexpr const char* kFunctionNames[] = {"SUBSTRING", "UPPER", "LOWER", "TRIM",   "TRIMLEFT", "TRIMRIGHT", "YEAR",
                                          "MONTH",     "DAY",   "HOUR",  "MINUTE", "SECOND",   "GETDATE",   "DATE",
                                          "TIME",      "SUM",   "MIN",   "MAX",    "AVG",      "COUNT"};
static_assert(std::size(kFunctionNames) == ffCount + 1);

// Kept apart from ffUnknown (-1) so that a name which matches nothing is still looked up only once
// per node.
constexpr signed char kUnresolved = -2;

// Upper-cases only A, so B must already be upper-case ASCII; "trim" matches "TRIM".
bool SameAsciiText(std::string_view A, const char* B) {
  std::size_t i = 0;
  for (; i < A.size() && B[i]; ++i) {
    char x = A[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (x != B[i]) return false;
  }
  // Both strings must end together: "TRIM" against "TRIMLEFT" stops with i at 4 and B[4] still
  // 'L', so it fails.
  return i == A.size() && B[i] == 0;
}

template <typename T>
T Load(std::span<const Byte> Bytes) {
  T v;
  // memcpy reads unaligned bytes in host order; Bytes must hold at least sizeof(T).
  std::memcpy(&v, Bytes.data(), sizeof(T));
  return v;
}

// Restores the argument stack to its height at construction, on return or exception alike.
struct StackMark {
  std::vector<Variant>& Stack;
  std::size_t Base;
  explicit StackMark(std::vector<Variant>& S) : Stack(S), Base(S.size()) {}
  // Shrinking back to Base drops every value pushed after construction, including those left
  // behind by a throw.
  ~StackMark() { Stack.resize(Base); }
  std::span<const Variant> Items() const { return std::span<const Variant>(Stack).subspan(Base); }
};

}  // namespace

TFilterFunction FilterFunctionByName(std::string_view Name) {
  for (std::size_t k = 0; k < std::size(kFunctionNames); ++k)
    if (SameAsciiText(Name, kFunctionNames[k])) return static_cast<TFilterFunction>(k);
  return ffUnknown;
}

namespace filterlit {
std::int16_t Smallint(std::span<const Byte> B) { return Load<std::int16_t>(B); }
std::uint16_t Word(std::span<const Byte> B) { return Load<std::uint16_t>(B); }
std::int32_t Integer(std::span<const Byte> B) { return Load<std::int32_t>(B); }
std::uint32_t LongWord(std::span<const Byte> B) { return Load<std::uint32_t>(B); }
std::int64_t Largeint(std::span<const Byte> B) { return Load<std::int64_t>(B); }
float Single(std::span<const Byte> B) { return Load<float>(B); }
double Float(std::span<const Byte> B) { return Load<double>(B); }
// The flag is stored in 16 bits, and any nonzero value reads as true.
bool Boolean(std::span<const Byte> B) { return Load<std::uint16_t>(B) != 0; }

TBcd Bcd(std::span<const Byte> B) {
  TBcd Value{};
  // Eighteen bytes in all: precision, sign/places, then 16 fraction bytes.
  Value.Precision = B[0];
  Value.SignSpecialPlaces = B[1];
  std::memcpy(Value.Fraction, B.data() + 2, 16);
  return Value;
}

TDateTime Date(std::span<const Byte> B) { return static_cast<double>(Load<std::int32_t>(B) - DateDelta); }
TDateTime Time(std::span<const Byte> B) { return Load<std::int32_t>(B) / kMSecsPerDay; }

bool DateTime(std::span<const Byte> B, TDateTime& Value) {
  const double Raw = Load<double>(B);
  // Beyond this the rounding to whole milliseconds below would overflow.
  if (!std::isfinite(Raw) || std::fabs(Raw) > 9.0e18) return false;
  const auto MSecs = static_cast<Int64>(std::llround(Raw));
  // Splits the count into whole days and leftover milliseconds; 3 days plus 43200000 ms gives 3 -
  // DateDelta days plus the fraction for 43200000 ms.
  Value = static_cast<double>(MSecs / 86400000 - DateDelta) + static_cast<double>(MSecs % 86400000) / kMSecsPerDay;
  return true;
}

TSQLTimeStamp TimeStamp(std::span<const Byte> B) {
  TSQLTimeStamp Stamp;
  std::memcpy(&Stamp, B.data(), sizeof(Stamp));
  return Stamp;
}

String WideText(const TExprDataReader& Reader, const TExprDataReader::Node& N) {
  // The first two literal bytes are the byte count, and the units follow them.
  const int Count = Load<std::uint16_t>(Reader.Literal(N.Operands[2], 2));
  // Rounds an odd byte count down: 7 bytes give 3 units and 6 bytes read.
  const auto Units = Reader.Literal(N.Operands[2] + 2, Count / 2 * 2);
  String Text(static_cast<std::size_t>(Count / 2), u'\0');
  if (!Units.empty()) std::memcpy(Text.data(), Units.data(), Units.size());
  return Text;
}
}  // namespace filterlit

// ---- evaluator -------------------------------------------------------------------------------------------

TFilterEvaluator::TFilterEvaluator(TFilterEvalPolicy& Policy, Variant Unset, int MaxDepth)
    : FPolicy(Policy), FUnset(std::move(Unset)), FMaxDepth(MaxDepth) {}

void TFilterEvaluator::SetData(TExprData Data) {
  FData = std::move(Data);
  // Sized by buffer bytes so that any node offset indexes directly; reassigning clears decoded
  // constants from the previous buffer.
  FConstants.assign(FData.size(), Variant());
  FConstantKnown.assign(FData.size(), 0);
  FFunctionIds.assign(FData.size(), kUnresolved);
}

void TFilterEvaluator::Evaluate(Variant& Result) {
  const TExprDataReader Reader(FData);
  // Saved and restored so that a policy may evaluate another filter, or this one, while it reads a field.
  struct Scope {
    TFilterEvaluator& E;
    const TExprDataReader* Reader;
    int Depth;
    ~Scope() {
      E.FReader = Reader;
      E.FDepth = Depth;
    }
  } Saved{*this, FReader, FDepth};
  // Depth restarts at 0 for this walk, and the outer walk's values come back when Saved is
  // destroyed.
  FReader = &Reader;
  FDepth = 0;
  const StackMark Mark(FStack);
  EvaluateNode(0, Result);
}

void TFilterEvaluator::EvaluateNode(int Offset, Variant& Result) {
  struct DepthGuard {
    int& Depth;
    explicit DepthGuard(int& D) : Depth(++D) {}
    ~DepthGuard() { --Depth; }
  } Guard(FDepth);
  // Checked after the increment, so the root counts as depth 1: MaxDepth 3 allows the root and two
  // levels below it.
  if (FMaxDepth > 0 && FDepth > FMaxDepth) FPolicy.TooDeep();

  const TExprDataReader& R = *FReader;
  const TExprDataReader::Node N = R.ReadNode(Offset);
  const std::uint32_t Op = N.Operator & 0xFF;
  // Every hook starts from FUnset, so a hook that writes nothing yields the unset value.
  Result = FUnset;
  switch (N.Class & 0xFF) {
    case ncField:
      if (Op != coFIELD2) return FPolicy.Unsupported(N);
      FPolicy.Field(R, N, Result);
      return;
    case ncConst: {
      if (Op != coCONST2) return FPolicy.Unsupported(N);
      const auto At = static_cast<std::size_t>(N.Offset);
      // A separate flag is needed because a decoded constant may itself equal an empty Variant.
      if (!FConstantKnown[At]) {
        FConstants[At] = FPolicy.Constant(R, N);
        FConstantKnown[At] = 1;
      }
      Result = FConstants[At];
      return;
    }
    case ncUnary: {
      Variant Operand = FUnset;
      EvaluateNode(R.ReadChild(N, 0).Offset, Operand);
      FPolicy.Unary(N, Operand, Result);
      return;
    }
    case ncBinary: {
      Variant Left = FUnset;
      EvaluateNode(R.ReadChild(N, 0).Offset, Left);
      // The right side of IN is a list pushed onto the stack rather than a single value.
      if (Op == coIN) {
        const StackMark Mark(FStack);
        PushList(R.ReadChild(N, 1));
        FPolicy.In(Left, Mark.Items(), Result);
        return;
      }
      Variant Right = FUnset;
      EvaluateNode(R.ReadChild(N, 1).Offset, Right);
      FPolicy.Binary(N, Left, Right, Result);
      return;
    }
    case ncCompare: {
      Variant FieldValue = FUnset, Constant = FUnset;
      // Children 2 and 3 hold the operands, since Operands[0] and [1] carry the case flag and the
      // partial length.
      EvaluateNode(R.ReadChild(N, 2).Offset, FieldValue);
      EvaluateNode(R.ReadChild(N, 3).Offset, Constant);
      FPolicy.Compare(N, FieldValue, Constant, Result);
      return;
    }
    case ncFunction:
      if (Op != coFUNC2) return FPolicy.Unsupported(N);
      Function(N, Result);
      return;
    case ncListElem: {
      const StackMark Mark(FStack);
      PushList(N);
      FPolicy.List(Mark.Items(), Result);
      return;
    }
    default:
      FPolicy.Unsupported(N);
      return;
  }
}

std::size_t TFilterEvaluator::PushList(const TExprDataReader::Node& First) {
  const TExprDataReader& R = *FReader;
  // With BareValueIsList, a single non-list operand becomes a list of one value.
  if ((First.Class & 0xFF) != ncListElem && FPolicy.BareValueIsList()) {
    Variant Value = FUnset;
    EvaluateNode(First.Offset, Value);
    FStack.push_back(std::move(Value));
    return 1;
  }
  std::size_t Count = 0;
  TExprDataReader::Node Elem = First;
  for (;;) {
    // BadListElement never returns, so only proper list elements reach the evaluation below.
    if ((Elem.Class & 0xFF) != ncListElem || (Elem.Operator & 0xFF) != coLISTELEM2) FPolicy.BadListElement(Elem);
    Variant Value = FUnset;
    EvaluateNode(R.ReadChild(Elem, 0).Offset, Value);
    FStack.push_back(std::move(Value));
    ++Count;
    // A zero next-offset ends the chain.
    if (Elem.Operands[1] == 0) return Count;
    // The reader insists each next element lies after the previous one, so the chain always ends.
    Elem = R.ReadChild(Elem, 1);
  }
}

int TFilterEvaluator::CountList(const TExprDataReader& R, int Owner, int First) {
  int Count = 0;
  // Previous starts at Owner, so offsets must rise strictly from the owner, which bounds the loop;
  // Owner 10, First 20, then 0 gives Count 1.
  for (int At = First, Previous = Owner; At > 0; ++Count) {
    if (At <= Previous) throw EExprDataError(u"List element does not follow its predecessor");
    Previous = At;
    At = R.ReadNode(At).Operands[1];
  }
  return Count;
}

void TFilterEvaluator::Function(const TExprDataReader::Node& N, Variant& Result) {
  const TExprDataReader& R = *FReader;
  const std::string_view Name = R.LiteralText(N.Operands[0]);
  // A reference, so the first lookup is written back to the cache for this node.
  signed char& Id = FFunctionIds[static_cast<std::size_t>(N.Offset)];
  if (Id == kUnresolved) Id = FilterFunctionByName(Name);
  const auto Fn = static_cast<TFilterFunction>(Id);
  // Runs before any argument is evaluated, which lets an aggregate evaluate its subtree itself
  // through EvaluateNode.
  if (FPolicy.BeginFunction(*this, R, N, Fn, Name, Result)) return;
  const StackMark Mark(FStack);
  // Operands[1] of 0 means no arguments, and the policy then gets an empty span.
  if (N.Operands[1] != 0) PushList(R.ReadChild(N, 1));
  FPolicy.Function(Fn, Name, Mark.Items(), Result);
}
