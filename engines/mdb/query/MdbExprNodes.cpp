#include "engines/mdb/query/MdbExprNodes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engines/mdb/query/MdbExpression.h"
#include "engines/mdb/query/MdbQueryConst.h"
#include "engines/mdb/runtime/MdbConst.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbLike.h"
#include "engines/mdb/runtime/MdbMemory.h"
#include "engines/mdb/runtime/MdbTypeTable.h"
#include "engines/mdb/storage/MdbBTree.h"
#include "engines/mdb/storage/MdbCursor.h"
#include "engines/mdb/storage/MdbMetaDefs.h"
#include "platform/classes/Lists.h"

namespace mdbsql {

namespace {

// Copies each char into one String unit by value, with no code-page conversion; here it carries
// class names, operator spellings and decimal digits.
String Wide(std::string_view S) { return String(S.begin(), S.end()); }

// The text of a character value without copying when it is 8-bit: bounded by its size and ended at
// the first terminator (a CLOB read from a table carries one).
std::string_view AnsiText(const TMdbVariant* V, std::string& Scratch) {
  // Only 8-bit text is viewed in place; wide text and non-text values go through AsString into
  // Scratch, so the view lasts only as long as the variant's data or Scratch.
  if (V->IsStringDataType() && !V->IsWideStringDataType()) {
    const char* P = reinterpret_cast<const char*>(V->PData());
    // A negative size counts as empty, so memchr never gets a length that has wrapped around.
    const std::size_t N = static_cast<std::size_t>(std::max(V->DataSize(), 0));
    const void* Z = std::memchr(P, 0, N);
    // For example, a 10-byte slot holding "abc" and a terminator gives a view of 3 characters; a
    // slot with no terminator gives all 10.
    return std::string_view(P, Z ? static_cast<const char*>(Z) - P : N);
  }
  Scratch = V->AsString();
  return Scratch;
}

// Wide text into Scratch, whose capacity is reused from one record to the next.
std::u16string_view WideText(const TMdbVariant* V, std::u16string& Scratch) {
  if (V->IsWideStringDataType()) {
    // DataSize counts bytes and a UTF-16 unit takes two, so 9 bytes give 4 units and the odd byte
    // is dropped.
    std::size_t N = static_cast<std::size_t>(std::max(V->DataSize(), 0)) / 2;
    // The units are copied into Scratch, so the result stays valid after the variant changes,
    // until Scratch itself is reused.
    Scratch.resize(N);
    std::memcpy(Scratch.data(), V->PData(), N * 2);
    // Cuts at the first terminator, as AnsiText does.
    const std::size_t Z = Scratch.find(u'\0');
    if (Z != std::u16string::npos) Scratch.resize(Z);
    return Scratch;
  }
  Scratch = V->AsWideString();
  return Scratch;
}

// These are the outcomes Compare reports when one or both sides are NULL.
bool IsNullOutcome(TMdbCompareResult R) { return R == cmprLeftNull || R == cmprRightNull || R == cmprBothNull; }

// In two-valued logic NULL sorts below any value: a left NULL counts as lower, a right NULL makes
// the left side greater, and two NULLs are equal.
TMdbCompareResult Fold(TMdbCompareResult R) {
  switch (R) {
    case cmprLeftNull: return cmprLower;
    case cmprRightNull: return cmprGreater;
    case cmprBothNull: return cmprEqual;
    default: return R;
  }
}

// NOT of UNKNOWN stays UNKNOWN; only True and False swap.
TMdbTruth Not(TMdbTruth T) {
  return T == TMdbTruth::Unknown ? T : (T == TMdbTruth::True ? TMdbTruth::False : TMdbTruth::True);
}

// UNKNOWN becomes a logical-typed NULL rather than False, so readers of GetDataValue see SQL's
// NULL.
void SetTruth(TMdbVariant& V, TMdbTruth T) {
  if (T == TMdbTruth::Unknown) V.SetNull(bftLogical);
  else V.SetAsBoolean(T == TMdbTruth::True);
}

}  // namespace

// Spells an operator for messages and dumps; any operator not listed here, for example IN, BETWEEN
// or a cast, gives "unknown".
AnsiString OperatorToText(TMdbDataOperator Op) {
  switch (Op) {
    case doEQ: return "=";
    case doNE: return "<>";
    case doGT: return ">";
    case doLT: return "<";
    case doGE: return ">=";
    case doLE: return "<=";
    case doNOT: return "NOT";
    case doAND: return "AND";
    case doOR: return "OR";
    case doLIKE: return "LIKE";
    case doNOTLIKE: return "NOT LIKE";
    case doISNULLFUNCTION: return "ISNULL";
    case doISNULL: return "IS NULL";
    case doISNOTNULL: return "IS NOT NULL";
    case doADD: return "+";
    case doSUB: return "-";
    case doMUL: return "*";
    case doDIV: return "/";
    case doCONCAT: return "||";
    case doUPPER: return "UPPER";
    case doLOWER: return "LOWER";
    case doTRIM: return "TRIM";
    case doLTRIM: return "LTRIM";
    case doRTRIM: return "RTRIM";
    case doSUM: return "SUM";
    case doAVG: return "AVG";
    case doMIN: return "MIN";
    case doMAX: return "MAX";
    case doCOUNT: return "COUNT";
    case doCOUNTALL: return "COUNT(*)";
    case doYEAR: return "YEAR";
    case doQUARTER: return "QUARTER";
    case doDAY: return "DAY";
    case doWEEKDAY: return "WEEKDAY";
    case doDAYOFWEEK: return "DAYOFWEEK";
    case doHOUR: return "HOUR";
    case doMINUTE: return "MINUTE";
    case doSECOND: return "SECOND";
    case doMSECOND: return "MSECOND";
    case doCUMSUM: return "CUMSUM";
    case doCUMPROD: return "CUMPROD";
    case doGROUP_CONCAT: return "GROUP_CONCAT";
    case doDAYOFYEAR: return "DAYOFYEAR";
    case doISOWEEK: return "ISOWEEK";
    case doWEEK: return "WEEK";
    case doSTDDEV: return "STDDEV";
    case doASCII: return "ASCII";
    case doCHR: return "CHR";
    case doREPEAT: return "REPEAT";
    case doREPLACE: return "REPLACE";
    case doEXP: return "EXP";
    case doLOG: return "LOG";
    case doLOG10: return "LOG10";
    case doCOS: return "COS";
    case doSIN: return "SIN";
    case doACOS: return "ACOS";
    case doASIN: return "ASIN";
    case doATAN: return "ATAN";
    case doATAN2: return "ATAN2";
    case doCOT: return "COT";
    case doTAN: return "TAN";
    case doSQR: return "SQR";
    case doSQRT: return "SQRT";
    case doDEGREES: return "DEGREES";
    case doRADIANS: return "RADIANS";
    case doPI: return "PI";
    default: return "unknown";
  }
}

// ---- base ------------------------------------------------------------------------------------------

TMdbExprNode::TMdbExprNode(TMdbExpression* aParentExpr, TMdbDataOperator Op, bool CaseInsensitive, bool PartialKey)
    : Operator(Op), Value(bftUnknown), FCaseInsensitive(CaseInsensitive), FPartialKey(PartialKey), LParentExpr(aParentExpr) {}

TMdbExprNode::~TMdbExprNode() = default;

// The base node only recurses; a comparison overrides this to recast its constant against its
// column.
void TMdbExprNode::AdjustConstantTypes() {
  for (auto& C : Children)
    if (C) C->AdjustConstantTypes();
}

// Default truth of any value node: no value raises, NULL is UNKNOWN, and anything else is read as
// a Boolean.
TMdbTruth TMdbExprNode::GetTruth() {
  TMdbVariant* V = GetDataValue();
  if (V == nullptr) throw EMdbException(EMdbNilPointer12384);
  if (V->IsNull()) return TMdbTruth::Unknown;
  return V->AsBoolean() ? TMdbTruth::True : TMdbTruth::False;
}

// The cursor can only turn case-insensitive matching on, never off, because its flag is OR-ed with
// the node's own; the cursor, even when null, still goes to every child.
void TMdbExprNode::AssignCursor(TMdbCursor* Cursor) {
  if (Cursor) FCaseInsensitive = Cursor->FCaseInsensitive || FCaseInsensitive;
  for (auto& C : Children)
    if (C) C->AssignCursor(Cursor);
}

// Points every column leaf at a new record buffer; columns bound to an AO keep reading from it
// instead.
void TMdbExprNode::AssignCursorBuffer(const Byte* Buffer) {
  for (auto& C : Children)
    if (C) C->AssignCursorBuffer(Buffer);
}

void TMdbExprNode::AssignAO(TMdbAO* AO) {
  for (auto& C : Children)
    if (C) C->AssignAO(AO);
}

// The first non-null child's type, folded pairwise, left to right, with each later child's through
// CommonAdvancedFieldType; a node with no children is aftUnknown.
TMdbAdvancedFieldType TMdbExprNode::GetDataType() {
  TMdbAdvancedFieldType T = aftUnknown;
  bool First = true;
  for (auto& C : Children) {
    if (!C) continue;
    T = First ? C->GetDataType() : CommonAdvancedFieldType(T, C->GetDataType());
    First = false;
  }
  return T;
}

// One open child makes the whole node open.
bool TMdbExprNode::IsTypeOpen() {
  for (auto& C : Children)
    if (C && C->IsTypeOpen()) return true;
  return false;
}

// A node whose value is NULL-typed counts as having no type at all, whatever GetDataType reports.
TMdbAdvancedFieldType ValueTypeOf(TMdbExprNode& Node) { return Node.IsNullTyped() ? aftUnknown : Node.GetDataType(); }

// True only when the type is already settled and still nothing gives the node a value type.
bool IsNullTypedOperand(TMdbExprNode& Node) { return !Node.IsTypeOpen() && ValueTypeOf(Node) == aftUnknown; }

// Examples: (aftUnknown, X) gives X and succeeds; two unknowns succeed with aftUnknown; two
// different known types fail only when CommonAdvancedFieldType finds nothing in common.
bool MeetInOneType(TMdbAdvancedFieldType A, TMdbAdvancedFieldType B, TMdbAdvancedFieldType& Common) {
  Common = A == B || B == aftUnknown ? A : A == aftUnknown ? B : CommonAdvancedFieldType(A, B);
  return Common != aftUnknown || (A == aftUnknown && B == aftUnknown);
}

bool IsJoinedAsText(TMdbAdvancedFieldType T) { return IsStringBaseType(AdvancedToBaseFieldType(T)); }

TMdbJoinMeaning OperandMeaning(TMdbExprNode& Operand) {
  // A string function is text whatever its operands turn out to be (its width waits for them); "||"
  // and "+" are text once an operand is, whatever the others turn out to be.
  if (auto* S = dynamic_cast<TMdbExprNodeStringFunction*>(&Operand))
    return S->Operator == doLENGTH || S->Operator == doPOS || S->Operator == doASCII ? TMdbJoinMeaning::Other
                                                                                     : TMdbJoinMeaning::Text;
  // Nested OR (Boolean) and ADD (arithmetic) nodes are looked through to their own operands, so a
  // chain like a || b || c takes its meaning from every leaf.
  if ((Operand.Operator == doOR && dynamic_cast<TMdbExprNodeBoolean*>(&Operand) != nullptr) ||
      (Operand.Operator == doADD && dynamic_cast<TMdbExprNodeArithmetic*>(&Operand) != nullptr))
    return JoinMeaning(Operand.Children);
  // An operand whose type waits for binding can still turn out to be text.
  if (Operand.IsTypeOpen()) return TMdbJoinMeaning::Open;
  return IsJoinedAsText(Operand.GetDataType()) ? TMdbJoinMeaning::Text : TMdbJoinMeaning::Other;
}

// Text settles the answer at once, Open outranks Other, and an empty list is Other: (int, open,
// text) gives Text at the third operand, (int, open) gives Open.
TMdbJoinMeaning JoinMeaning(const std::vector<TMdbExprNodePtr>& Operands) {
  TMdbJoinMeaning R = TMdbJoinMeaning::Other;
  for (const auto& C : Operands) {
    if (!C) continue;
    const TMdbJoinMeaning M = OperandMeaning(*C);
    if (M == TMdbJoinMeaning::Text) return M;
    if (M == TMdbJoinMeaning::Open) R = M;
  }
  return R;
}

// Only a text type brings its declared size; every other type gets a width from TypeTextWidth
// alone.
std::int32_t OperandTextWidth(TMdbExprNode& Operand) {
  const TMdbAdvancedFieldType T = Operand.GetDataType();
  return TypeTextWidth(T, IsStringAdvancedType(T) ? Operand.GetDataSize() : 0);
}

// A text type with no known size (zero or less) counts as 1024 characters; each number below is
// the length of the widest value, shown in the comment beside it.
std::int32_t TypeTextWidth(TMdbAdvancedFieldType T, std::int32_t Size) {
  if (IsStringAdvancedType(T)) return Size > 0 ? Size : 1024;
  switch (AdvancedToBaseFieldType(T)) {
    case bftSignedInt8: return 4;     // -128
    case bftUnsignedInt8: return 3;   // 255
    case bftSignedInt16: return 6;    // -32768
    case bftUnsignedInt16: return 5;  // 65535
    case bftSignedInt32: return 11;   // -2147483648
    case bftUnsignedInt32: return 10; // 4294967295
    case bftSignedInt64: return 20;   // -9223372036854775808
    case bftSingle: case bftDouble: case bftExtended: return kMdbNumberTextWidth;
    case bftCurrency: return 21;      // -922337203685477.5808
    case bftLogical: return 5;        // False
    // The locale's long forms of a date and a time of day, month names and all.
    case bftDate: case bftTime: return 64;
    case bftDateTime: return 128;
    default: return 1024;
  }
}

// Only a text result has a width; for joining operators it is the sum of the operands' text
// widths, e.g. a fixed-width result from a CHAR(10) column and a 32-bit integer gives 10 + 11 =
// 21, while a varchar result counts each operand as at least 1024.
std::int32_t TMdbExprNode::GetDataSize() {
  const TMdbBaseFieldType T = AdvancedToBaseFieldType(GetDataType());
  if (!IsStringBaseType(T)) return 0;
  switch (Operator) {
    case doGROUP_CONCAT:
      return 1024;
    case doADD: case doCONCAT: case doMIN: case doMAX: case doCAST: {
      std::int64_t Sum = 0;
      for (auto& C : Children) {
        if (!C) continue;
        const std::int32_t S = OperandTextWidth(*C);
        Sum += (T == bftVarchar || T == bftWideVarchar) ? std::max(S, 1024) : S;
      }
      // The sum is kept in 64 bits and capped at INT32_MAX, so many wide operands cannot wrap
      // around to a negative width.
      return static_cast<std::int32_t>(std::min<std::int64_t>(Sum, INT32_MAX));
    }
    default:
      // Zero here means this level knows no width for that operator.
      return 0;
  }
}

// A node counts as aggregated when any node below it is.
bool TMdbExprNode::IsAggregated() {
  for (auto& C : Children)
    if (C && C->IsAggregated()) return true;
  return false;
}

// True when any node below it is a COUNT(*).
bool TMdbExprNode::IsCountAll() {
  for (auto& C : Children)
    if (C && C->IsCountAll()) return true;
  return false;
}

// Reaches every node of the subtree, so an aggregate anywhere below gets reset with it.
void TMdbExprNode::Init() {
  for (auto& C : Children)
    if (C) C->Init();
}

// Forwarded to every child, so each aggregate below receives the same increment.
void TMdbExprNode::Accumulate(std::int32_t Increment) {
  for (auto& C : Children)
    if (C) C->Accumulate(Increment);
}

// The node's own value is evaluated first, which evaluates its whole subtree; each child is then
// asked again, so a NULL anywhere in the subtree gives true.
bool TMdbExprNode::HasNullValues() {
  TMdbVariant* V = GetDataValue();
  if (V == nullptr || V->IsNull()) return true;
  for (auto& C : Children)
    if (C && C->HasNullValues()) return true;
  return false;
}

// Source and target must be of exactly the same class, since ClassName is compared as text; the
// source's non-null children are deep-copied under this node's parent expression.
void TMdbExprNode::Assign(const TMdbExprNode* Source) {
  if (Source == nullptr) throw EMdbException(EMdbNilPointer12191);
  if (std::strcmp(ClassName(), Source->ClassName()) != 0)
    throw EMdbException(EMdbAssignInvalidSource12192, {AnsiString(ClassName()), AnsiString(Source->ClassName())});
  // The new children are built before the old ones are replaced, so an exception while copying
  // leaves this node as it was.
  std::vector<TMdbExprNodePtr> Copies;
  Copies.reserve(Source->Children.size());
  for (const auto& C : Source->Children)
    if (C) Copies.push_back(C->MakeCopy(LParentExpr));
  Children = std::move(Copies);
  Operator = Source->Operator;
  Value.Assign(&Source->Value, true, true);
  FCaseInsensitive = Source->FCaseInsensitive;
  FPartialKey = Source->FPartialKey;
  FIsParameter = Source->FIsParameter;
  FParamCRC = Source->FParamCRC;
}

// CreateEmptyNode gives a node of this node's class, so Assign's class check passes.
TMdbExprNodePtr TMdbExprNode::MakeCopy(TMdbExpression* aParentExpr) const {
  TMdbExprNodePtr N = CreateEmptyNode(aParentExpr);
  N->Assign(this);
  return N;
}

// Hands ownership of a direct child to the caller, or returns nullptr when Node is not one; deeper
// nodes are not searched.
TMdbExprNodePtr TMdbExprNode::DetachChild(const TMdbExprNode* Node) {
  for (auto it = Children.begin(); it != Children.end(); ++it) {
    if (it->get() != Node) continue;
    TMdbExprNodePtr P = std::move(*it);
    Children.erase(it);
    return P;
  }
  return nullptr;
}

// Describes one node, not its subtree: a column as its class name with (table.field), a constant
// with its text or NULL, and any other node with its operator and child count, e.g. an AND with
// two children ends in "(AND,2)".
String DumpExpressionTree(const TMdbExprNode* Node) {
  if (Node == nullptr) return u"nil";
  String R = Wide(Node->ClassName());
  if (auto* F = dynamic_cast<const TMdbExprNodeField*>(Node)) return R + u"(" + F->FTableName + u"." + F->FFieldName + u")";
  if (dynamic_cast<const TMdbExprNodeConst*>(Node))
    return R + u"(" + (Node->Value.IsNull() ? String(u"NULL") : Node->Value.AsWideString()) + u")";
  const std::string n = std::to_string(Node->Children.size());
  return R + u"(" + Wide(OperatorToText(Node->Operator)) + u"," + Wide(n) + u")";
}

// ---- field -----------------------------------------------------------------------------------------

TMdbExprNodeField::TMdbExprNodeField(TMdbExpression* aParentExpr, TMdbCursor* Cursor, const String& FieldName,
                                     const String& TableName)
    : TMdbExprNode(aParentExpr, doUNDEFINED, true, false),
      FTableName(TableName),
      FTableNameCRC(NameCRC32Wide(TableName, true)),
      FFieldName(FieldName),
      FFieldNameCRC(NameCRC32Wide(FieldName, true)) {
  // Nodes made by CreateEmptyNode pass no cursor and stay unbound until AssignCursor or Assign.
  if (Cursor) AssignCursor(Cursor);
}

// The CRC is kept in step with the name because binding matches on the CRC alone.
void TMdbExprNodeField::SetFieldName(const String& FieldName) {
  FFieldName = FieldName;
  FFieldNameCRC = NameCRC32Wide(FieldName, true);
}

// Looks the name up first among the cursor's own fields, then among its visible ones;
// FDoNotReassign keeps whatever binding the node already has.
void TMdbExprNodeField::AssignCursor(TMdbCursor* Cursor) {
  if (FDoNotReassign) return;
  if (Cursor == nullptr) throw EMdbException(EMdbValueIsNull30202);
  std::int32_t No = -1;
  for (std::int32_t i = 0; i < Cursor->FieldDefs().Count(); ++i) {
    if (Cursor->FieldDefs().GetDef(i)->NameCRC() == FFieldNameCRC) {
      No = i;
      break;
    }
  }
  if (No < 0) {
    for (std::int32_t i = 0; i < Cursor->VisibleFieldDefs().Count(); ++i) {
      const TMdbFieldDef* V = Cursor->VisibleFieldDefs().GetDef(i);
      if (V->NameCRC() == FFieldNameCRC) {
        // A visible field maps back to a position in FieldDefs, which the range check below still
        // verifies.
        No = V->FFieldNoReference;
        break;
      }
    }
  }
  // An unqualified name that may be a function call is left unbound (field number -1) instead of
  // raising.
  if (No < 0 && FBareCall && FTableName.empty()) {
    FFieldNo = -1;
    return;
  }
  if (No < 0 || No >= Cursor->FieldDefs().Count()) throw EMdbException(EMdbFieldNotFound30115, {FFieldName});
  AssignCursorField(Cursor, No);
}

// Caches the field's offset, types and size so each record read needs no lookup, and clears any AO
// or computed binding so the node reads from this cursor.
void TMdbExprNodeField::AssignCursorField(TMdbCursor* Cursor, std::int32_t No) {
  if (FDoNotReassign) return;
  if (Cursor == nullptr) throw EMdbException(EMdbValueIsNull30202);
  if (No < 0 || No >= Cursor->FieldDefs().Count()) throw EMdbException(EMdbFieldNotFound30115, {FFieldName});
  const TMdbFieldDef* Def = Cursor->FieldDefs().GetDef(No);
  FFieldNo = No;
  FFieldOffsetInBuffer = Def->FMemoryOffset;
  FFieldType = Def->FAdvancedFieldType;
  FBaseFieldType = Def->FBaseFieldType;
  // Large text and byte values are fetched through the cursor rather than viewed in the record
  // slot.
  FIsBlob = FBaseFieldType == bftBlob || FBaseFieldType == bftClob || FBaseFieldType == bftWideClob;
  FFieldSize = Def->FMemoryDataSize;
  FFieldPrecision = 0;
  LCursor = Cursor;
  LAO = nullptr;
  LComputed = nullptr;
  // LAO was cleared just above, so this override takes the cursor's current record.
  AssignCursorBuffer(Cursor->CurrentRecordBuffer());
}

// While bound to an AO the node ignores record buffers, so its values keep coming from the AO.
void TMdbExprNodeField::AssignCursorBuffer(const Byte* Buffer) {
  if (LAO == nullptr) LRecordBuffer = Buffer;
}

// The call node is built on first use and rebuilt when this node has moved to another parent
// expression.
TMdbExprNode* TMdbExprNodeField::BareCall() {
  if (!FCall || FCall->LParentExpr != LParentExpr) FCall = NewBareCall(LParentExpr);
  return FCall.get();
}

TMdbAdvancedFieldType TMdbExprNodeField::GetDataType() { return CallsFunction() ? BareCall()->GetDataType() : FFieldType; }

// Unbound, a column has no type (the type pass lends it the one it will have); a word that may call a
// stored function is decided only by the binding. A column its operator computes holds its
// expression's values.
bool TMdbExprNodeField::IsTypeOpen() {
  if (FFieldNo >= 0) return LComputed != nullptr && LComputed->Root() != nullptr && LComputed->Root()->IsTypeOpen();
  return FBareCall || FFieldType == aftUnknown;
}

// Only a bound computed column whose expression is NULL-typed counts; a plain table column never
// does.
bool TMdbExprNodeField::IsNullTyped() {
  return FFieldNo >= 0 && LComputed != nullptr && LComputed->Root() != nullptr && LComputed->Root()->IsNullTyped();
}

std::int32_t TMdbExprNodeField::GetDataSize() {
  if (CallsFunction()) return BareCall()->GetDataSize();
  // A table's text column is as wide as it was declared, in characters, as its result column shows it
  // (its slot's bytes hold the terminator too, and two bytes a character where it is wide).
  if (LCursor != nullptr && IsStringBaseType(FBaseFieldType) && !FIsBlob && FFieldNo >= 0 &&
      FFieldNo < LCursor->FieldDefs().Count())
    return LCursor->FieldDefs().GetDef(FFieldNo)->FFieldSize;
  // Otherwise the size cached from the field's memory slot, bytes that include the terminator for
  // text.
  return FFieldSize;
}

// A bare call answers first, then an AO when no record buffer is set; if the AO read fails the
// code falls through to the buffer path, which raises without a buffer.
TMdbVariant* TMdbExprNodeField::GetDataValue() {
  if (CallsFunction()) return BareCall()->GetDataValue();
  if (LRecordBuffer == nullptr && LAO != nullptr && FFieldNo >= 0 && ReadOperatorField(LAO, FFieldNo, &Value))
    return &Value;
  if (LRecordBuffer == nullptr || FFieldNo < 0) throw EMdbException(EMdbDatasetAndAONotAssigned);
  // The record starts with a null bitmap, one bit per field: field 10 is bit 2 of byte 1.
  if (LRecordBuffer[FFieldNo / 8] & (1u << (FFieldNo % 8))) {
    Value.SetNull(FBaseFieldType);
    return &Value;
  }
  if (LCursor == nullptr) throw EMdbException(EMdbNilPointer11300);
  if (FIsBlob) {
    // FFieldNo counts in the table's own fields, which a cursor showing fewer or other columns (a derived
    // table, a view) numbers differently: the cursor's direct read takes it to the column it shows.
    const TMdbRecordBufferLoan Loan(*LCursor, const_cast<Byte*>(LRecordBuffer));
    // The loan object lives only for this block, around the cursor's read of the large value.
    LCursor->GetFieldValue(&Value, FFieldNo, true, false);
    return &Value;
  }
  // Fixed-size values are taken from the slot at the cached offset and size; the same Value is
  // reused for every record.
  Value.SetData(LRecordBuffer + FFieldOffsetInBuffer, FFieldSize, FBaseFieldType, false, false);
  return &Value;
}

TMdbExprNodePtr TMdbExprNodeField::CreateEmptyNode(TMdbExpression* aParentExpr) const {
  return std::make_unique<TMdbExprNodeField>(aParentExpr, nullptr, String(), String());
}

// The base Assign has already refused a source of another class, so the static_cast below meets a
// TMdbExprNodeField; the copy gets the same binding and reads the same record as its source.
void TMdbExprNodeField::Assign(const TMdbExprNode* Source) {
  TMdbExprNode::Assign(Source);
  const auto* S = static_cast<const TMdbExprNodeField*>(Source);
  LCursor = S->LCursor;
  LAO = S->LAO;
  LComputed = S->LComputed;
  LRecordBuffer = S->LRecordBuffer;
  FTableName = S->FTableName;
  FTableNameCRC = S->FTableNameCRC;
  FFieldName = S->FFieldName;
  FFieldNameCRC = S->FFieldNameCRC;
  FFieldNo = S->FFieldNo;
  FFieldOffsetInBuffer = S->FFieldOffsetInBuffer;
  FFieldType = S->FFieldType;
  FBaseFieldType = S->FBaseFieldType;
  FFieldSize = S->FFieldSize;
  FFieldPrecision = S->FFieldPrecision;
  FIsBlob = S->FIsBlob;
  // FCall is not copied, so the copy builds its own call node on first use.
  FBareCall = S->FBareCall;
}

// ---- constant --------------------------------------------------------------------------------------

TMdbAdvancedFieldType TMdbExprNodeConst::GetDataType() { return BaseToAdvancedFieldType(Value.DataType()); }

// The stored size less one terminator: 8-bit "abc" stored in 4 bytes gives 3, and a wide value
// loses 2 bytes; NULL and non-text give 0, and the result never drops below 0.
std::int32_t TMdbExprNodeConst::ValueWidth() const {
  if (Value.IsNull() || !Value.IsStringDataType()) return 0;
  return std::max(0, Value.DataSize() - (Value.IsWideStringDataType() ? 2 : 1));
}

std::int32_t TMdbExprNodeConst::GetDataSize() {
  // Marks that a parameter's current width has been read, and the flag is carried by Assign.
  if (FIsParameter) FWidthRead = true;
  return ValueWidth();
}

void TMdbExprNodeConst::Assign(const TMdbExprNode* Source) {
  TMdbExprNode::Assign(Source);
  FWidthRead = static_cast<const TMdbExprNodeConst*>(Source)->FWidthRead;
}

TMdbExprNodePtr TMdbExprNodeConst::CreateEmptyNode(TMdbExpression* aParentExpr) const {
  return std::make_unique<TMdbExprNodeConst>(aParentExpr);
}

// An outer value with a declared type reports that type and size; without one it falls back to its
// current value, as a constant does.
TMdbAdvancedFieldType TMdbExprNodeOuterValue::GetDataType() {
  return FType != aftUnknown ? FType : TMdbExprNodeConst::GetDataType();
}

std::int32_t TMdbExprNodeOuterValue::GetDataSize() {
  return FType != aftUnknown ? FSize : TMdbExprNodeConst::GetDataSize();
}

TMdbExprNodePtr TMdbExprNodeOuterValue::CreateEmptyNode(TMdbExpression* aParentExpr) const {
  return std::make_unique<TMdbExprNodeOuterValue>(aParentExpr, aftUnknown, 0);
}

void TMdbExprNodeOuterValue::Assign(const TMdbExprNode* Source) {
  TMdbExprNodeConst::Assign(Source);
  const auto* S = static_cast<const TMdbExprNodeOuterValue*>(Source);
  FType = S->FType;
  FSize = S->FSize;
}

// ---- comparison ------------------------------------------------------------------------------------

TMdbExprNodeComparison::TMdbExprNodeComparison(TMdbExpression* aParentExpr, TMdbDataOperator Op, TMdbExprNodePtr Node1,
                                               TMdbExprNodePtr Node2, bool TrueFalseNullLogic, bool CaseInsensitive,
                                               bool PartialKey)
    : TMdbExprNode(aParentExpr, Op, CaseInsensitive, PartialKey), F3ValueLogic(TrueFalseNullLogic) {
  AddChild(std::move(Node1));
  AddChild(std::move(Node2));
  // Roles are set only after both children are in place, and Value starts as False until the first
  // evaluation.
  SetRoles();
  Value.SetAsBoolean(false);
}

// For equality the column is moved into FNode1 when it is second ("5 = col" is read as "col = 5");
// ordering operators keep their sides, whose meaning depends on the order.
void TMdbExprNodeComparison::SetRoles() {
  FNode1 = GetChildrenCount() > 0 ? Child(0) : nullptr;
  FNode2 = GetChildrenCount() > 1 ? Child(1) : nullptr;
  if (Operator == doEQ && FNode1 && FNode2 && !dynamic_cast<TMdbExprNodeField*>(FNode1)) std::swap(FNode1, FNode2);
}

// Uses the last column child and the last constant child; without either, or with a NULL constant,
// nothing changes.
void TMdbExprNodeComparison::AdjustConstantTypes() {
  TMdbExprNodeField* F = nullptr;
  TMdbExprNodeConst* K = nullptr;
  for (auto& C : Children) {
    if (auto* f = dynamic_cast<TMdbExprNodeField*>(C.get())) F = f;
    if (auto* k = dynamic_cast<TMdbExprNodeConst*>(C.get())) K = k;
  }
  if (!F || !K || K->Value.IsNull()) return;
  if (F->FFieldType == aftChar || F->FFieldType == aftString) {
    const TMdbAdvancedFieldType T = K->GetDataType();
    // A wide constant compared with an 8-bit text column becomes 8-bit text once, before any
    // record is read.
    if (T == aftWideChar || T == aftWideString || T == aftWideMemo) K->Value.Cast(bftVarchar);
    return;
  }
  // A DOUBLE column compares with a SINGLE or an integer as a Double: the constant becomes that Double
  // once instead of on every record, where the Double is the same number (an integer beyond 2^53 is
  // not, and compares by its exact value).
  const auto SameAsDouble = [](const TMdbVariant& V) {
    if (V.DataType() == bftSingle) return true;
    if (!IsIntegerBaseType(V.DataType())) return false;
    const Int64 I = V.AsInt64();
    // Bounds are inclusive: 9007199254740992 (2^53) is cast, 9007199254740993 stays an integer.
    return I >= -(Int64{1} << 53) && I <= (Int64{1} << 53);
  };
  if (F->FBaseFieldType == bftDouble && SameAsDouble(K->Value)) {
    K->Value.Cast(bftDouble);
    return;
  }
  // An integer constant that fits the integer column is stored in the column's type once, so that
  // each record compares like with like instead of converting the column's value.
  if (IsIntegerBaseType(F->FBaseFieldType) && IsIntegerBaseType(K->Value.DataType()) &&
      K->Value.DataType() != F->FBaseFieldType) {
    // The cast is tried on a copy; if it raises, yields NULL, yields another type or changes the
    // number when read back as a 64-bit integer, the constant keeps its own type.
    TMdbVariant Probe(bftUnknown);
    Probe.Assign(&K->Value, true, false);
    try {
      Probe.Cast(F->FBaseFieldType);
    } catch (const Exception&) {
      return;
    }
    if (Probe.IsNull() || Probe.DataType() != F->FBaseFieldType) return;
    TMdbVariant Back(bftUnknown);
    Back.Assign(&Probe, true, false);
    Back.Cast(bftSignedInt64);
    TMdbVariant Orig(bftUnknown);
    Orig.Assign(&K->Value, true, false);
    Orig.Cast(bftSignedInt64);
    // E.g. 300 against an 8-bit unsigned column is stored in the column's type only if its round
    // trip still gives 300.
    if (Back.AsInt64() == Orig.AsInt64()) K->Value.Assign(&Probe, true, true);
  }
}

// Only IS NULL and IS NOT NULL work with a single operand; every other operator needs both.
TMdbTruth TMdbExprNodeComparison::GetTruth() {
  if (FNode1 == nullptr) throw EMdbException(EExprUnknownOperator12383, {OperatorToText(Operator)});
  TMdbVariant* L = FNode1->GetDataValue();
  if (Operator == doISNULL) return L->IsNull() ? TMdbTruth::True : TMdbTruth::False;
  if (Operator == doISNOTNULL) return L->IsNull() ? TMdbTruth::False : TMdbTruth::True;
  if (FNode2 == nullptr) throw EMdbException(EExprUnknownOperator12383, {OperatorToText(Operator)});
  // The value operand is evaluated after the column; either may be the first child.
  TMdbVariant* R = FNode2->GetDataValue();
  // "5 = col" keeps its roles swapped only for equality, whose outcome is symmetric.
  TMdbCompareResult Outcome;
  if (L->IsNull() || R->IsNull()) {
    Outcome = L->IsNull() ? (R->IsNull() ? cmprBothNull : cmprLeftNull) : cmprRightNull;
  } else {
    // Values of different types raise unless they are text of the same width, share a common type,
    // or either side is a large value.
    if (!IsSameStringWidth(L->DataType(), R->DataType()) && L->DataType() != R->DataType() &&
        CommonBaseFieldType(L->DataType(), R->DataType()) == bftUnknown &&
        !IsBLOBBaseType(L->DataType()) && !IsBLOBBaseType(R->DataType()))
      throw EMdbException(EMdbIncompatibleCompare, {BaseFieldTypeName(L->DataType()), BaseFieldTypeName(R->DataType())});
    Outcome = L->Compare(R, F3ValueLogic, FCaseInsensitive, FPartialKey);
  }
  // Under three-valued logic any NULL gives UNKNOWN; otherwise NULL sorts low, e.g. NULL < 5 folds
  // to lower and gives True.
  if (IsNullOutcome(Outcome)) {
    if (F3ValueLogic) return TMdbTruth::Unknown;
    Outcome = Fold(Outcome);
  }
  // ">=" is "not lower" and "<=" is "not greater", so both include equality.
  switch (Operator) {
    case doEQ: return Outcome == cmprEqual ? TMdbTruth::True : TMdbTruth::False;
    case doNE: return Outcome != cmprEqual ? TMdbTruth::True : TMdbTruth::False;
    case doGT: return Outcome == cmprGreater ? TMdbTruth::True : TMdbTruth::False;
    case doLT: return Outcome == cmprLower ? TMdbTruth::True : TMdbTruth::False;
    case doGE: return Outcome != cmprLower ? TMdbTruth::True : TMdbTruth::False;
    case doLE: return Outcome != cmprGreater ? TMdbTruth::True : TMdbTruth::False;
    default: throw EMdbException(EExprUnknownOperator12383, {OperatorToText(Operator)});
  }
}

TMdbVariant* TMdbExprNodeComparison::GetDataValue() {
  SetTruth(Value, GetTruth());
  return &Value;
}

TMdbExprNodePtr TMdbExprNodeComparison::CreateEmptyNode(TMdbExpression* aParentExpr) const {
  // An empty copy starts with three-valued logic and case-insensitive matching until Assign
  // overwrites them.
  return std::make_unique<TMdbExprNodeComparison>(aParentExpr, doUNDEFINED, nullptr, nullptr, true, true, false);
}

void TMdbExprNodeComparison::Assign(const TMdbExprNode* Source) {
  TMdbExprNode::Assign(Source);
  F3ValueLogic = static_cast<const TMdbExprNodeComparison*>(Source)->F3ValueLogic;
  // Assign replaced the children, so FNode1 and FNode2 must point into the new ones.
  SetRoles();
}

// Finds the last column child and the last constant child (outer values count, being constants);
// two columns give no value operand.
void TMdbExprNodeComparison::IndexOperands(TMdbExprNodeField*& Field, TMdbExprNode*& Val) const {
  Field = nullptr;
  Val = nullptr;
  for (const auto& C : Children) {
    if (auto* F = dynamic_cast<TMdbExprNodeField*>(C.get())) Field = F;
    else if (dynamic_cast<TMdbExprNodeConst*>(C.get())) Val = C.get();
  }
}

bool TMdbExprNodeComparison::CanUseIndex(const TMdbIndexDef* IndexDef) const {
  TMdbExprNodeField* F;
  TMdbExprNode* V;
  IndexOperands(F, V);
  return CanUseIndex(IndexDef, F, V);
}

// Only a column compared with a constant by =, <, >, <= or >= qualifies, and only for an index
// whose first column is that column and, for text, has the same case rule.
bool TMdbExprNodeComparison::CanUseIndex(const TMdbIndexDef* IndexDef, const TMdbExprNodeField* F,
                                         const TMdbExprNode* V) const {
  if (!F || !V || GetChildrenCount() != 2) return false;
  // A column no key holds (a large text or a byte string) has no index to seek: the comparison is left
  // to the filter.
  if (!IsKeyableType(F->FBaseFieldType)) return false;
  if (Operator != doEQ && Operator != doGT && Operator != doLT && Operator != doGE && Operator != doLE) return false;
  // Prefix matching changes the order only of text: a partial-key filter over a number (the dataset
  // component asks for partial keys by default) still has its index.
  if ((FPartialKey && IsStringBaseType(F->FBaseFieldType)) || IndexDef->ColumnCount() == 0) return false;
  const TMdbIndexColumn& Col = IndexDef->GetIndexColumn(0);
  if (IsStringBaseType(F->FBaseFieldType) && (Col.CaseInsensitive != 0) != FCaseInsensitive) return false;
  if (Col.FieldNameCRC() != F->FFieldNameCRC) return false;
  // The key is the constant stored in the column's type: only a constant that keeps its value there
  // may become a key ("int_col > 2.5" must not turn into "int_col > 2"), and a NULL is no key.
  const TMdbVariant& K = V->Value;
  if (K.IsNull()) return false;
  // Text longer than the column would be a key cut to it, which the index orders as another text: the
  // comparison of the whole text is left to the filter (an equality with it finds nothing there).
  if (IsCharBaseType(F->FBaseFieldType) && (F->LCursor == nullptr || F->LCursor->IsLongerThanKeyField(K, F->FFieldNo)))
    return false;
  // The constant must already have the column's type, text of the same width, or an integer inside
  // the column's range; a floating constant against an integer column fails here.
  if (K.DataType() == F->FBaseFieldType) return true;
  if (IsStringBaseType(K.DataType()) && IsStringBaseType(F->FBaseFieldType))
    return IsSameStringWidth(K.DataType(), F->FBaseFieldType);
  if (IsIntegerBaseType(K.DataType()) && IsIntegerBaseType(F->FBaseFieldType)) {
    // The key must fit the column: a constant beyond its range is left to the filter.
    Int64 Low = 0, High = 0;
    // E.g. for an 8-bit column the range is that type's bounds, so a key of 300 leaves the
    // comparison to the filter.
    IntegerBaseTypeRange(F->FBaseFieldType, Low, High);
    const Int64 Key = K.AsInt64();
    return Key >= Low && Key <= High;
  }
  return false;
}

void TMdbExprNodeComparison::AddAsIndexScanCondition(TMdbScanSearchConditionArray* ScanConditions,
                                                     const TMdbIndexDef* IndexDef, TList* ExtractedConditionsInfo,
                                                     TMdbBaseExpression* Expression) {
  TMdbExprNodeField* F;
  TMdbExprNode* V;
  IndexOperands(F, V);
  if (!F || !V) throw EMdbException(EMdbPointerIsNil20055);
  if (!F->LCursor) throw EMdbException(EMdbPointerIsNil20054);
  if (IndexDef->ColumnCount() == 0) throw EMdbException(EExprInvalidIndexForSearch);
  TMdbDataOperator Op = Operator;
  // With the column second, "5 < col" means "col > 5", so ordering operators are mirrored before a
  // search condition is chosen.
  if (Child(1) == F) {
    switch (Op) {
      case doGT: Op = doLT; break;
      case doLT: Op = doGT; break;
      case doGE: Op = doLE; break;
      case doLE: Op = doGE; break;
      default: break;
    }
  }
  // A descending first key column reverses direction: "col > 5" becomes scLower; equality stays
  // scEqual.
  const bool Desc = IndexDef->GetIndexColumn(0).Descending != 0;
  TMdbSearchCondition SC = scEqual;
  switch (Op) {
    case doGT: SC = Desc ? scLower : scGreater; break;
    case doLT: SC = Desc ? scGreater : scLower; break;
    case doGE: SC = Desc ? scLowerEqual : scGreaterEqual; break;
    case doLE: SC = Desc ? scGreaterEqual : scLowerEqual; break;
    default: break;
  }
  TMdbRecordBuffer KeyOwner = F->LCursor->AllocateRecordBuffer();
  Byte* const Key = KeyOwner.get();
  {
    // A fresh key record is initialised and only the compared field is written, hence a key of one
    // field.
    F->LCursor->InternalInitRecord(Key, false);
    TMdbVariant K(bftUnknown);  // the cursor casts what it stores; the constant keeps its own type
    K.Assign(&V->Value, true, false);
    F->LCursor->SetKeyFieldValue(&K, F->FFieldNo, Key);
    TMdbScanSearchCondition C;
    C.Condition = SC;
    C.KeyRecordBuffer = Key;
    C.KeyFieldCount = 1;
    C.IndexID = IndexDef->ObjectID();
    C.Expression = nullptr;
    // Under three-valued logic NULL keys can never match, so the scan skips them.
    C.ExcludeNullKeys = F3ValueLogic;
    ScanConditions->AddCondition(C);
    auto Info = std::make_unique<TMdbExtractedConditionInfo>();
    Info->KeyBuffer = Key;
    Info->Node = this;
    Info->Expression = Expression;
    ExtractedConditionsInfo->Add(Info.get());
    // The info is released only after Add has kept it, so if Add throws the unique_ptr still frees
    // it, and KeyOwner still frees the key.
    Info.release();
    // The listed info frees the key from here on.
    static_cast<void>(KeyOwner.release());
  }
}

// Only an equality between exactly two operands can be incompatible.
bool TMdbExprNodeComparison::IsIncompatible() const {
  if (Operator != doEQ || GetChildrenCount() != 2) return false;
  TMdbExprNodeField* F;
  TMdbExprNode* V;
  IndexOperands(F, V);
  return IsIncompatible(F, V);
}

bool TMdbExprNodeComparison::IsIncompatible(const TMdbExprNodeField* F, const TMdbExprNode* V) const {
  if (Operator != doEQ || GetChildrenCount() != 2) return false;
  // AO-bound or unbound columns are never reported; the cursor decides whether the constant is
  // longer than the key field holds.
  if (!F || !V || F->LCursor == nullptr || F->LAO != nullptr) return false;
  return F->LCursor->IsLongerThanKeyField(V->Value, F->FFieldNo);
}

// ---- Boolean ---------------------------------------------------------------------------------------

TMdbTruth TMdbExprNodeBoolean::GetTruth() {
  // AND stops at the first False and OR at the first True, otherwise a seen UNKNOWN wins: (True,
  // UNKNOWN, False) AND gives False, (True, UNKNOWN) gives UNKNOWN; an empty AND is True and an
  // empty OR False.
  switch (Operator) {
    case doNOT:
      return Not(Child(0)->GetTruth());
    case doAND: {
      TMdbTruth R = TMdbTruth::True;
      for (auto& C : Children) {
        const TMdbTruth T = C->GetTruth();
        if (T == TMdbTruth::False) return T;
        if (T == TMdbTruth::Unknown) R = T;
      }
      return R;
    }
    case doOR: {
      TMdbTruth R = TMdbTruth::False;
      for (auto& C : Children) {
        const TMdbTruth T = C->GetTruth();
        if (T == TMdbTruth::True) return T;
        if (T == TMdbTruth::Unknown) R = T;
      }
      return R;
    }
    case doIN: return InTest();
    // Negating through Not keeps UNKNOWN: NOT IN and NOT BETWEEN over a NULL stay UNKNOWN.
    case doNOTIN: return Not(InTest());
    case doBETWEEN: return BetweenTest();
    case doNOTBETWEEN: return Not(BetweenTest());
    case doLIKE: return LikeTest();
    case doNOTLIKE: return Not(LikeTest());
    case doISNULL: return Child(0)->GetDataValue()->IsNull() ? TMdbTruth::True : TMdbTruth::False;
    case doISNOTNULL: return Child(0)->GetDataValue()->IsNull() ? TMdbTruth::False : TMdbTruth::True;
    default:
      throw EMdbException(EExprUnknownOperator30116, {OperatorToText(Operator)});
  }
}

void TMdbExprNodeBoolean::Assign(const TMdbExprNode* Source) {
  TMdbExprNode::Assign(Source);
  FMeaning = static_cast<const TMdbExprNodeBoolean*>(Source)->FMeaning;
}

TMdbVariant* TMdbExprNodeBoolean::GetDataValue() {
  // When ConcatenatesText holds the node yields the joined text of its children instead of a truth
  // value, wide when its type is aftWideString.
  if (ConcatenatesText()) {
    ConcatenateValues(Value, Children, GetDataType() == aftWideString, FWide1, FWide2);
    return &Value;
  }
  SetTruth(Value, GetTruth());
  return &Value;
}

// x IN (a, b, ...) compares as "=" does in the session; a NULL x, or no match where the list holds a
// NULL, is UNKNOWN.
TMdbTruth TMdbExprNodeBoolean::InTest() {
  // A match returns at once whatever follows, so 3 IN (3, NULL) is True while 3 IN (1, NULL) is
  // UNKNOWN.
  TMdbVariant* X = Child(0)->GetDataValue();
  if (X->IsNull()) return TMdbTruth::Unknown;
  bool SawNull = false;
  for (std::size_t i = 1; i < Children.size(); ++i) {
    TMdbVariant* E = Children[i]->GetDataValue();
    if (E->IsNull()) {
      SawNull = true;
      continue;
    }
    if (E->Compare(X, false, FCaseInsensitive, false) == cmprEqual) return TMdbTruth::True;
  }
  return SawNull ? TMdbTruth::Unknown : TMdbTruth::False;
}

// Both ends are inclusive; a value below the low end returns False without evaluating the high
// end.
TMdbTruth TMdbExprNodeBoolean::BetweenTest() {
  TMdbVariant* X = Child(0)->GetDataValue();
  if (X->IsNull()) return TMdbTruth::Unknown;
  TMdbVariant* A = Child(1)->GetDataValue();
  const TMdbTruth Lo = A->IsNull() ? TMdbTruth::Unknown
                                   : (X->Compare(A, false, FCaseInsensitive, false) == cmprLower ? TMdbTruth::False
                                                                                                   : TMdbTruth::True);
  if (Lo == TMdbTruth::False) return Lo;
  TMdbVariant* B = Child(2)->GetDataValue();
  const TMdbTruth Hi = B->IsNull() ? TMdbTruth::Unknown
                                   : (X->Compare(B, false, FCaseInsensitive, false) == cmprGreater ? TMdbTruth::False
                                                                                                     : TMdbTruth::True);
  if (Hi == TMdbTruth::False) return Hi;
  // E.g. 5 BETWEEN NULL AND 3 is False, since the high end already fails, while 5 BETWEEN NULL AND
  // 9 is UNKNOWN.
  return Lo == TMdbTruth::True && Hi == TMdbTruth::True ? TMdbTruth::True : TMdbTruth::Unknown;
}

// A NULL value, pattern or escape gives UNKNOWN; the two operands must meet in a text type, and an
// escape must be exactly one character.
TMdbTruth TMdbExprNodeBoolean::LikeTest() {
  TMdbVariant* V = Child(0)->GetDataValue();
  if (V->IsNull()) return TMdbTruth::Unknown;
  TMdbVariant* P = Child(1)->GetDataValue();
  if (P->IsNull()) return TMdbTruth::Unknown;
  const TMdbBaseFieldType T = V->DataType() == P->DataType() ? V->DataType() : CommonBaseFieldType(V->DataType(), P->DataType());
  if (!IsStringBaseType(T)) throw EMdbException(EExprNotStringArgument, {String(u"LIKE")});
  char16_t Escape = 0;
  if (GetChildrenCount() > 2) {
    TMdbVariant* E = Child(2)->GetDataValue();
    if (E->IsNull()) return TMdbTruth::Unknown;
    // The escape character is copied out of FWide2 before the pattern reuses that buffer.
    const std::u16string_view Es = WideText(E, FWide2);
    if (Es.size() != 1) throw EMdbException(EExprEscapeOneCharacter, {String(Es), 0, 0});
    Escape = Es[0];
  }
  // The 8-bit form knows only an ASCII escape: a code page holds any other as bytes of its own.
  if (IsWideStringBaseType(T) || Escape > 0x7F) {
    const std::u16string_view Vs = WideText(V, FWide1);
    const std::u16string_view Ps = WideText(P, FWide2);
    return MatchLikeWide(Vs, Ps, FCaseInsensitive, Escape) ? TMdbTruth::True : TMdbTruth::False;
  }
  // Each operand has its own 8-bit scratch buffer, so the two views never share storage.
  const std::string_view Vs = AnsiText(V, FAnsi1);
  const std::string_view Ps = AnsiText(P, FAnsi2);
  return MatchLikeAnsi(Vs, Ps, FCaseInsensitive, static_cast<char>(Escape)) ? TMdbTruth::True : TMdbTruth::False;
}

TMdbExprNodePtr TMdbExprNodeBoolean::CreateEmptyNode(TMdbExpression* aParentExpr) const {
  // An empty copy starts case-insensitive, with its operator and children supplied by Assign.
  return std::make_unique<TMdbExprNodeBoolean>(aParentExpr, doUNDEFINED, true, false);
}

}  // namespace mdbsql
