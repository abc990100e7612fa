// The node classes of expression trees. A tree is owned by one TMdbExpression (MdbExpression.h):
// every node owns its children and one TMdbVariant, Value, which it rewrites on each evaluation, so
// evaluating a bound tree allocates nothing per record for fields, constants, comparisons and the
// Boolean connectives.
//
// Conditions follow three-valued logic: a comparison with a NULL operand (under the expression's
// three-valued flag), NULL IN, NULL BETWEEN, LIKE over NULL and NOT of any of them are UNKNOWN, and a
// condition accepts a record only when it is TRUE (GetBooleanValue). Locate and foreign-key checks
// build their comparisons without the flag: there NULL equals NULL and sorts first.
#pragma once

#include <cstdint>
#include <deque>
#include <unordered_map>
#include <memory>
#include <string>
#include <vector>

#include "engines/mdb/query/MdbConditionTarget.h"
#include "engines/mdb/runtime/MdbDateFormat.h"
#include "engines/mdb/runtime/MdbNameArray.h"
#include "engines/mdb/runtime/MdbVariant.h"

class TMdbCursor;
class TMdbIndexDef;
class TMdbTable;

// The storage layer knows expression nodes only by this name: scan conditions carry them between an
// expression and the scan that took them out.
class TMdbExpressionNode {
 public:
  virtual ~TMdbExpressionNode() = default;
};

namespace mdbsql {

enum TMdbDataOperator : Byte {
  doUNDEFINED, doEQ, doNE, doGT, doLT, doGE, doLE, doNOT, doAND, doOR, doIN, doNOTIN, doBETWEEN, doNOTBETWEEN,
  doLIKE, doNOTLIKE, doISNULLFUNCTION, doISNULL, doISNOTNULL, doTRUE, doFALSE, doADD, doSUB, doMUL, doDIV, doCONCAT,
  doUPPER, doLOWER, doTRIM, doLTRIM, doRTRIM, doLENGTH, doPOS, doSUBString, doSUM, doAVG, doMIN, doMAX, doCOUNT,
  doCOUNTALL, doSYSDATE, doCURRENT_DATE, doCURRENT_TIME, doTODATE, doTOString, doYEAR, doQUARTER, doMONTH, doDAY,
  doWEEKDAY, doDAYOFWEEK, doDAYNAME, doMONTHNAME, doHOUR, doMINUTE, doSECOND, doMSECOND, doABS, doCEILING, doFLOOR,
  doMOD, doPOWER, doRANDOM, doROUND, doSIGN, doTRUNCATE, doBitwiseNOT, doBitwiseAND, doBitwiseOR, doSHL, doSHR, doXOR,
  doHEX, doCAST, doLASTAUTOINC, doTOBLOB, doCUMSUM, doCUMPROD, doGROUP_CONCAT, doNULLIFFUNCTION, doSubQuery,
  doSubQueryIN, doSubQueryEXISTS, doSubQueryANY, doSubQueryALL, doDAYOFYEAR, doISOWEEK, doWEEK, doSTDDEV, doASCII,
  doCHR, doREPEAT, doREPLACE, doEXP, doLOG, doLOG10, doCOS, doSIN, doACOS, doASIN, doATAN, doATAN2, doCOT, doTAN,
  doSQR, doSQRT, doDEGREES, doRADIANS, doPI
};
static_assert(doPI == 108 && doCONCAT == 25 && doNULLIFFUNCTION == 79 && doDIV == 24);

enum TMdbTrimType : Byte { attLeading, attTrailing, attBoth };
enum TMdbBLOBValueFormat : Byte { bvfMIME64, bvfHEX };

AnsiString OperatorToText(TMdbDataOperator Op);

// A condition's outcome.
enum class TMdbTruth : std::int8_t { False = 0, True = 1, Unknown = -1 };

class TMdbExpression;
class TMdbExprNode;
class TMdbAO;
struct TMdbFieldLink;
using TMdbExprNodePtr = std::unique_ptr<TMdbExprNode>;

// The most characters Operand can show as text in a text result: a text its width (1,024 where it has
// none), a number, truth value or date the longest text of its type, so that a text result sized from
// its operands never cuts one.
std::int32_t OperandTextWidth(TMdbExprNode& Operand);
// The same for a value of type T (a text of width Size).
std::int32_t TypeTextWidth(TMdbAdvancedFieldType T, std::int32_t Size);
// The longest text of a floating-point number (-1.18973149535723E-4932 and the like).
inline constexpr std::int32_t kMdbNumberTextWidth = 24;

class TMdbExprNode : public TMdbExpressionNode {
 public:
  TMdbExprNode(TMdbExpression* aParentExpr, TMdbDataOperator Op, bool CaseInsensitive, bool PartialKey);
  ~TMdbExprNode() override;
  TMdbExprNode(const TMdbExprNode&) = delete;
  TMdbExprNode& operator=(const TMdbExprNode&) = delete;

  virtual const char* ClassName() const = 0;
  virtual void AdjustConstantTypes();
  // The node's value for the bound record: its own Value (or a child's), valid until the next call.
  virtual TMdbVariant* GetDataValue() = 0;
  // The value as a condition; the default reads GetDataValue (NULL is UNKNOWN).
  virtual TMdbTruth GetTruth();
  bool GetBooleanValue() { return GetTruth() == TMdbTruth::True; }
  virtual void AssignCursor(TMdbCursor* Cursor);
  virtual void AssignCursorBuffer(const Byte* Buffer);
  // Binds the tree to a relational operator's current row (the field nodes read its columns).
  virtual void AssignAO(TMdbAO* AO);
  virtual TMdbAdvancedFieldType GetDataType();
  virtual std::int32_t GetDataSize();
  // The node's type waits for something not known yet: a column not bound (as while the tree is
  // parsed), a variable's value (its type is its run's), a column of an enclosing query. What is worked
  // out from such a type (a COALESCE's result type, what "||" means) is not kept. The base asks the
  // children.
  virtual bool IsTypeOpen();
  // Every value the node yields is NULL, whatever the rows bring: a NULL literal, a parameter bound to
  // NULL, and what passes such a NULL on (an operator or a numeric function over it, a COALESCE or CASE
  // of nothing else). Such a value meets every kind as a NULL does, whatever type its column is given
  // (HEX(NULL) makes a text column, and a NULL times 2). False for an open type.
  virtual bool IsNullTyped() { return false; }
  virtual bool HasNullValues();
  // Aggregation: the owner calls Init before a group, Accumulate for its rows, then reads the value.
  // The base forwards to the children.
  virtual bool IsAggregated();
  virtual bool IsCountAll();
  virtual void Init();
  virtual void Accumulate(std::int32_t Increment);
  // Where a condition may be evaluated (the base asks every child; no children: True, True, False).
  virtual bool CanBeAssigned(TMdbConditionTarget* AO);
  virtual bool IsAssignedToSourceDataset(TMdbConditionTarget* AO);
  virtual bool IsJoinCondition(TMdbConditionTarget*, TMdbConditionTarget*) { return false; }
  virtual TMdbExprNodePtr CreateEmptyNode(TMdbExpression* aParentExpr) const = 0;
  // Deep copy of Source (of this node's class) into this node; the copies belong to this node's
  // expression.
  virtual void Assign(const TMdbExprNode* Source);
  // A call of a stored function (evaluating it runs statements).
  virtual bool IsRoutineCall() const { return false; }

  TMdbExprNodePtr MakeCopy(TMdbExpression* aParentExpr) const;
  std::int32_t GetChildrenCount() const { return static_cast<std::int32_t>(Children.size()); }
  TMdbExprNode* Child(std::int32_t i) const { return Children[static_cast<std::size_t>(i)].get(); }
  void AddChild(TMdbExprNodePtr Node) {
    if (Node) Children.push_back(std::move(Node));
  }
  // Takes the child out of the tree (ownership passes to the caller); nullptr when it is no child.
  TMdbExprNodePtr DetachChild(const TMdbExprNode* Node);

  std::vector<TMdbExprNodePtr> Children;
  TMdbDataOperator Operator;
  TMdbVariant Value;
  bool FCaseInsensitive;
  bool FPartialKey;
  bool FIsParameter = false;
  std::uint32_t FParamCRC = 0;
  TMdbExpression* LParentExpr;
  bool FDoNotReassign = false;
};

// Copies an operand's value into a node's own. An operand's length limit (a routine's VARCHAR(10)
// variable) cuts the copy as the operand holds it and goes no further: a value made from it (LN of it,
// it joined to more text, a CASE branch beside it) is as long as the node's type says, and would
// otherwise be cut to it wherever the node's value is passed on.
inline void CopyOperand(TMdbVariant& To, const TMdbVariant* From) {
  To.Assign(From, true, true);
  To.SetMaxStrLen(0);
}

// The type of every value but NULL Node yields: aftUnknown where it yields NULLs alone (IsNullTyped)
// or where its type is not known yet, else its type.
TMdbAdvancedFieldType ValueTypeOf(TMdbExprNode& Node);
// Node yields NULLs alone: its type is known and no value is of it (a NULL literal, HEX(NULL), DATEADD
// of a NULL).
bool IsNullTypedOperand(TMdbExprNode& Node);

// The one type of the values that land in one column (COALESCE's and CASE's results, a set operation's
// two columns): a NULL-typed value (aftUnknown) meets every type and takes the other's, and two of them
// stay NULL-typed. False, Common aftUnknown, for two types with no common type.
bool MeetInOneType(TMdbAdvancedFieldType A, TMdbAdvancedFieldType B, TMdbAdvancedFieldType& Common);

// Whether a value of type T is text to "||" and "+": a character type or a large text.
bool IsJoinedAsText(TMdbAdvancedFieldType T);

// What "||" (OR) means between operands, and whether "+" joins texts or adds: decided by the operands'
// types once they are bound, the same wherever the operator stands. Open while an operand that is not
// text yet has a type still to come.
enum class TMdbJoinMeaning : Byte { Open, Text, Other };
TMdbJoinMeaning OperandMeaning(TMdbExprNode& Operand);
TMdbJoinMeaning JoinMeaning(const std::vector<TMdbExprNodePtr>& Operands);

// Reads link LinkNo of AO's current row into Value; False when AO has no such link. Defined with the
// operators' name binding, which the field node reaches only through this.
bool ReadOperatorField(TMdbAO* AO, std::int32_t LinkNo, TMdbVariant* Value);

class TMdbExprNodeField : public TMdbExprNode {
 public:
  TMdbExprNodeField(TMdbExpression* aParentExpr, TMdbCursor* Cursor, const String& FieldName, const String& TableName);
  const char* ClassName() const override { return "TMdbExprNodeField"; }
  TMdbVariant* GetDataValue() override;
  void AssignCursor(TMdbCursor* Cursor) override;
  // Binds to field No of Cursor's FieldDefs, whatever its name there (a copy of the column under
  // another name).
  void AssignCursorField(TMdbCursor* Cursor, std::int32_t No);
  // Names the column otherwise (the name the cursor it will be bound to knows it by).
  void SetFieldName(const String& FieldName);
  void AssignCursorBuffer(const Byte* Buffer) override;
  // Reads the operator's one column of this name (hidden ones too) for its current row: 30197 when
  // the operator has none or several.
  void AssignAO(TMdbAO* AO) override;
  // Reads link LinkNo of the operator (described by Link, which may join the operator's links only
  // after this binding, as a select-list column does) for its current row.
  void AssignAOColumn(TMdbAO* AO, std::int32_t LinkNo, const TMdbFieldLink& Link);
  TMdbAdvancedFieldType GetDataType() override;
  std::int32_t GetDataSize() override;
  bool IsTypeOpen() override;
  bool IsNullTyped() override;
  // Whether the operator has exactly one column of this name.
  bool CanBeAssigned(TMdbConditionTarget* AO) override;
  // Whether the operator's source dataset has the column, so its cursor can test it alone.
  bool IsAssignedToSourceDataset(TMdbConditionTarget* AO) override;
  TMdbExprNodePtr CreateEmptyNode(TMdbExpression* aParentExpr) const override;
  void Assign(const TMdbExprNode* Source) override;
  TMdbJoinField FillItem() const { return {FTableName, FFieldName}; }

  TMdbCursor* LCursor = nullptr;
  TMdbAO* LAO = nullptr;  // bound to an operator's row instead of a record buffer
  // Bound to a column the operator computes: the expression whose values it reads.
  TMdbExpression* LComputed = nullptr;
  const Byte* LRecordBuffer = nullptr;
  String FTableName;
  std::uint32_t FTableNameCRC = 0;
  String FFieldName;
  std::uint32_t FFieldNameCRC = 0;
  std::int32_t FFieldNo = -1;
  std::int32_t FFieldOffsetInBuffer = 0;
  TMdbAdvancedFieldType FFieldType = aftUnknown;
  TMdbBaseFieldType FBaseFieldType = bftUnknown;
  std::int32_t FFieldSize = 0;
  std::int32_t FFieldPrecision = 0;
  bool FIsBlob = false;
  // The word was also the name of a stored function callable without arguments when it was parsed: a
  // column of that name wins, and without one (no source has it, or no row source at all) the node
  // calls the function (BareCall gives the call that stands in for it).
  bool FBareCall = false;
  bool CallsFunction() const { return FBareCall && FFieldNo < 0; }
  TMdbExprNodePtr NewBareCall(TMdbExpression* aParentExpr) const;

 private:
  TMdbExprNode* BareCall();
  TMdbExprNodePtr FCall;  // made on first use while unbound
};

class TMdbExprNodeConst : public TMdbExprNode {
 public:
  explicit TMdbExprNodeConst(TMdbExpression* aParentExpr) : TMdbExprNode(aParentExpr, doUNDEFINED, true, false) {}
  const char* ClassName() const override { return "TMdbExprNodeConst"; }
  TMdbVariant* GetDataValue() override { return &Value; }
  TMdbAdvancedFieldType GetDataType() override;
  // A parameter notes that its width was asked (FWidthRead).
  std::int32_t GetDataSize() override;
  bool IsTypeOpen() override { return false; }
  bool IsNullTyped() override { return Value.IsNull(); }
  TMdbExprNodePtr CreateEmptyNode(TMdbExpression* aParentExpr) const override;
  void Assign(const TMdbExprNode* Source) override;
  void SetDataValue(const TMdbVariant* NewValue, bool CopyFlag) { Value.Assign(NewValue, CopyFlag, true); }
  // The characters of a text value (0 for NULL and anything but text), without noting it was asked.
  std::int32_t ValueWidth() const;

  // A parameter whose width something sized itself by (a text result's column, COALESCE's or CASE's
  // result): a value of another width is a new question to the statement, as another type is. Set on
  // the copies of such a node too, which carry what was worked out from it.
  bool FWidthRead = false;
  // Where a parameter's value stood in the list that gave it last (a hint: the name decides).
  std::int32_t FParamAt = -1;
};

// The stand-in for an enclosing query's column in a sub-query's plan: each run fills its value. Its
// type and size are the column's, known when the sub-query is planned, so that the expressions over
// it are typed as they are over the column itself (and not by whatever a NULL stand-in would say).
class TMdbExprNodeOuterValue : public TMdbExprNodeConst {
 public:
  TMdbExprNodeOuterValue(TMdbExpression* aParentExpr, TMdbAdvancedFieldType Type, std::int32_t Size)
      : TMdbExprNodeConst(aParentExpr), FType(Type), FSize(Size) {}
  const char* ClassName() const override { return "TMdbExprNodeOuterValue"; }
  TMdbAdvancedFieldType GetDataType() override;
  std::int32_t GetDataSize() override;
  bool IsTypeOpen() override { return FType == aftUnknown; }
  bool IsNullTyped() override { return false; }
  TMdbExprNodePtr CreateEmptyNode(TMdbExpression* aParentExpr) const override;
  void Assign(const TMdbExprNode* Source) override;

 private:
  TMdbAdvancedFieldType FType;  // aftUnknown: the value's own
  std::int32_t FSize;
};

class TMdbExprNodeComparison : public TMdbExprNode {
 public:
  TMdbExprNodeComparison(TMdbExpression* aParentExpr, TMdbDataOperator Op, TMdbExprNodePtr Node1, TMdbExprNodePtr Node2,
                         bool TrueFalseNullLogic, bool CaseInsensitive, bool PartialKey);
  const char* ClassName() const override { return "TMdbExprNodeComparison"; }
  void AdjustConstantTypes() override;
  TMdbVariant* GetDataValue() override;
  TMdbTruth GetTruth() override;
  TMdbAdvancedFieldType GetDataType() override { return aftBoolean; }
  std::int32_t GetDataSize() override { return 0; }
  bool IsTypeOpen() override { return false; }
  TMdbExprNodePtr CreateEmptyNode(TMdbExpression* aParentExpr) const override;
  void Assign(const TMdbExprNode* Source) override;

  // An equality of two columns, each found in one of the two operators.
  bool IsJoinCondition(TMdbConditionTarget* AO1, TMdbConditionTarget* AO2) override;
  bool CanUseIndex(const TMdbIndexDef* IndexDef) const;
  // The same for operands the caller found among the children already (IndexOperands' choice).
  bool CanUseIndex(const TMdbIndexDef* IndexDef, const TMdbExprNodeField* F, const TMdbExprNode* V) const;
  // Appends the scan condition and the record of the node taken out (the caller detaches it).
  void AddAsIndexScanCondition(TMdbScanSearchConditionArray* ScanConditions, const TMdbIndexDef* IndexDef,
                               TList* ExtractedConditionsInfo, TMdbBaseExpression* Expression);
  bool IsIncompatible() const;
  bool IsIncompatible(const TMdbExprNodeField* F, const TMdbExprNode* V) const;
  TMdbExprNode* GetFieldNode() const { return FNode1; }
  TMdbExprNode* GetParameterNode() const { return FNode2; }

  bool F3ValueLogic = true;
  TMdbExprNode* FNode1 = nullptr;
  TMdbExprNode* FNode2 = nullptr;

  // Finds the two operands among the children again (after one was replaced in its slot).
  void SetRoles();

 private:
  // The field operand and the value operand for an index condition; nullptr when either is missing.
  void IndexOperands(TMdbExprNodeField*& Field, TMdbExprNode*& Val) const;
};

// NOT, AND, OR, [NOT] IN, [NOT] BETWEEN, [NOT] LIKE [ESCAPE], IS [NOT] NULL.
class TMdbExprNodeBoolean : public TMdbExprNode {
 public:
  TMdbExprNodeBoolean(TMdbExpression* aParentExpr, TMdbDataOperator Op, bool CaseInsensitive, bool PartialKey)
      : TMdbExprNode(aParentExpr, Op, CaseInsensitive, PartialKey) {}
  const char* ClassName() const override { return "TMdbExprNodeBoolean"; }
  TMdbVariant* GetDataValue() override;
  TMdbTruth GetTruth() override;
  TMdbAdvancedFieldType GetDataType() override;
  std::int32_t GetDataSize() override;
  // A truth value's type is always known; "||" waits for what its operands decide.
  bool IsTypeOpen() override { return Operator == doOR && JoinMeaning(Children) == TMdbJoinMeaning::Open; }
  TMdbExprNodePtr CreateEmptyNode(TMdbExpression* aParentExpr) const override;
  void Assign(const TMdbExprNode* Source) override;

 private:
  // "a || b" read where the operands' types were not known yet (columns of a query): once an operand
  // is text, it is the concatenation it reads as (JoinMeaning), decided once their types are.
  bool ConcatenatesText();
  TMdbJoinMeaning FMeaning = TMdbJoinMeaning::Open;
  TMdbTruth InTest();
  TMdbTruth BetweenTest();
  TMdbTruth LikeTest();
  std::string FAnsi1, FAnsi2;
  std::u16string FWide1, FWide2;
};

// The value operation an arithmetic node of operator Op over Count operands runs (the first operand
// the value itself); False for those that run none of them (PI, RANDOM, CUMSUM, CUMPROD).
bool ArithmeticValueOp(TMdbDataOperator Op, std::size_t Count, TMdbValueOp& ValueOp);

// The one answer to the type of the values an arithmetic node of operator Op yields over present
// operands of these types: the node's own type, its result column's, and the one the type pass
// follows. aftUnknown where an operand's type is unknown (a NULL literal, a value whose type its row
// decides). Raises what the value operations raise for such operands whatever the values
// (ValueOperationType), as the rows would.
TMdbAdvancedFieldType ArithmeticResultType(TMdbDataOperator Op, const TMdbAdvancedFieldType* Operands, std::size_t Count);

// Arithmetic, bitwise and mathematical operators, all delegated to the value's own operations.
// CUMSUM and CUMPROD keep a running total over the rows in the order they are evaluated.
class TMdbExprNodeArithmetic : public TMdbExprNode {
 public:
  using TMdbExprNode::TMdbExprNode;
  const char* ClassName() const override { return "TMdbExprNodeArithmetic"; }
  TMdbVariant* GetDataValue() override;
  TMdbAdvancedFieldType GetDataType() override;
  std::int32_t GetDataSize() override;
  bool IsNullTyped() override;
  TMdbExprNodePtr CreateEmptyNode(TMdbExpression* aParentExpr) const override;
  // A copy restarts its running total.
  void Assign(const TMdbExprNode* Source) override;

 private:
  // "+": from the left, each operand joined to the text so far where either is text, added otherwise;
  // a NULL anywhere makes NULL.
  void Sum();
  void RunningTotal();
  TMdbVariant FTemp;
  std::u16string FText1, FText2;
  bool FStarted = false;  // CUMSUM / CUMPROD: a first row was evaluated
};

class TMdbExprNodeStringFunction : public TMdbExprNode {
 public:
  TMdbExprNodeStringFunction(TMdbExpression* aParentExpr, TMdbDataOperator Op, bool CaseInsensitive, bool PartialKey,
                             TMdbTrimType TrimType = attBoth)
      : TMdbExprNode(aParentExpr, Op, CaseInsensitive, PartialKey), FTrimType(TrimType) {}
  const char* ClassName() const override { return "TMdbExprNodeStringFunction"; }
  TMdbVariant* GetDataValue() override;
  TMdbAdvancedFieldType GetDataType() override;
  std::int32_t GetDataSize() override;
  TMdbExprNodePtr CreateEmptyNode(TMdbExpression* aParentExpr) const override;
  void Assign(const TMdbExprNode* Source) override;

  TMdbTrimType FTrimType;

 private:
  bool Wide();
  std::u16string FWide1, FWide2, FResult;
};

// Value := the texts of Parts' values one after the other, wide text when Wide: a NULL first part
// makes it NULL, a later one appends nothing; an empty result is NULL.
void ConcatenateValues(TMdbVariant& Value, const std::vector<TMdbExprNodePtr>& Parts, bool Wide, std::u16string& Scratch,
                       std::u16string& Result);

// ISNULL(x) (a Boolean) and ISNULL(x, y).
class TMdbExprNodeIsNullFunction : public TMdbExprNode {
 public:
  using TMdbExprNode::TMdbExprNode;
  const char* ClassName() const override { return "TMdbExprNodeIsNullFunction"; }
  TMdbVariant* GetDataValue() override;
  TMdbAdvancedFieldType GetDataType() override;
  std::int32_t GetDataSize() override;
  bool IsNullTyped() override;
  TMdbExprNodePtr CreateEmptyNode(TMdbExpression* aParentExpr) const override;
};

class TMdbExprNodeNullIfFunction : public TMdbExprNode {
 public:
  using TMdbExprNode::TMdbExprNode;
  const char* ClassName() const override { return "TMdbExprNodeNullIfFunction"; }
  TMdbVariant* GetDataValue() override;
  TMdbAdvancedFieldType GetDataType() override;
  std::int32_t GetDataSize() override;
  bool IsNullTyped() override { return !Children.empty() && IsNullTypedOperand(*Child(0)); }
  TMdbExprNodePtr CreateEmptyNode(TMdbExpression* aParentExpr) const override;
};

// COALESCE and CASE: one result type over their alternative results.
class TMdbExprNodeVarcharResultFunction : public TMdbExprNode {
 public:
  using TMdbExprNode::TMdbExprNode;
  TMdbAdvancedFieldType GetDataType() override;
  std::int32_t GetDataSize() override;
  // Every result is NULL-typed (a CASE of NULL and HEX(NULL) is a NULL beside anything).
  bool IsNullTyped() override;
  void Assign(const TMdbExprNode* Source) override;
  virtual bool IsNonResultChild(std::int32_t) const { return false; }
  // The function as its refusals name it.
  virtual const char16_t* FunctionName() const { return u"COALESCE"; }
  void DetectResultType();

  TMdbBaseFieldType FBaseType = bftUnknown;
  TMdbAdvancedFieldType FType = aftUnknown;
  std::int32_t FSize = 0;
  // The three above hold for good: every result's type was known when they were worked out.
  bool FTypeSettled = false;
};

class TMdbExprNodeCoalesceFunction : public TMdbExprNodeVarcharResultFunction {
 public:
  explicit TMdbExprNodeCoalesceFunction(TMdbExpression* aParentExpr)
      : TMdbExprNodeVarcharResultFunction(aParentExpr, doUNDEFINED, true, false) {}
  const char* ClassName() const override { return "TMdbExprNodeCoalesceFunction"; }
  TMdbVariant* GetDataValue() override;
  TMdbExprNodePtr CreateEmptyNode(TMdbExpression* aParentExpr) const override;
};

class TMdbExprNodeCase : public TMdbExprNodeVarcharResultFunction {
 public:
  // CaseInsensitive: how the simple form compares text with its WHEN values (the expression's mode).
  TMdbExprNodeCase(TMdbExpression* aParentExpr, bool aSimpleForm, std::int32_t aNumWhen, bool CaseInsensitive)
      : TMdbExprNodeVarcharResultFunction(aParentExpr, doUNDEFINED, CaseInsensitive, false),
        FSimpleForm(aSimpleForm),
        FNumWhen(aNumWhen) {}
  const char* ClassName() const override { return "TMdbExprNodeCase"; }
  TMdbVariant* GetDataValue() override;
  TMdbExprNodePtr CreateEmptyNode(TMdbExpression* aParentExpr) const override;
  void Assign(const TMdbExprNode* Source) override;
  bool IsNonResultChild(std::int32_t Index) const override;
  const char16_t* FunctionName() const override { return u"CASE"; }

  bool FSimpleForm;
  std::int32_t FNumWhen;
};

// CAST(x AS type [(size)]): the value cast to the type, text cut to the size when one is given.
class TMdbExprNodeCast : public TMdbExprNode {
 public:
  TMdbExprNodeCast(TMdbExpression* aParentExpr, TMdbAdvancedFieldType CastType)
      : TMdbExprNode(aParentExpr, doCAST, true, false), FCastType(CastType) {}
  const char* ClassName() const override { return "TMdbExprNodeCast"; }
  TMdbVariant* GetDataValue() override;
  TMdbAdvancedFieldType GetDataType() override { return FCastType; }
  TMdbExprNodePtr CreateEmptyNode(TMdbExpression* aParentExpr) const override;
  void Assign(const TMdbExprNode* Source) override;

  TMdbAdvancedFieldType FCastType;
};

// TOBLOB('text' [, HEX | MIME64]): the decoded bytes as a BLOB constant, decoded once when parsed.
class TMdbExprNodeBLOBFunction : public TMdbExprNode {
 public:
  explicit TMdbExprNodeBLOBFunction(TMdbExpression* aParentExpr) : TMdbExprNode(aParentExpr, doTOBLOB, true, false) {}
  const char* ClassName() const override { return "TMdbExprNodeBLOBFunction"; }
  TMdbVariant* GetDataValue() override { return &Value; }
  TMdbAdvancedFieldType GetDataType() override { return aftBlob; }
  std::int32_t GetDataSize() override { return 0; }
  TMdbExprNodePtr CreateEmptyNode(TMdbExpression* aParentExpr) const override;
  // 11344 when Text does not decode.
  void SetBLOBValue(std::string_view Text, TMdbBLOBValueFormat Format);
};

// SYSDATE, CURRENT_DATE, CURRENT_TIME, the date parts YEAR ... MSECOND, DAYOFYEAR, WEEKDAY (Sunday 1),
// DAYOFWEEK (Monday 1), WEEK, ISOWEEK, the English DAYNAME and MONTHNAME, and the mask conversions
// TODATE(text, mask) and TOSTRING(date, mask), whose mask is parsed once here, not per row.
class TMdbExprNodeDateFunction : public TMdbExprNode {
 public:
  TMdbExprNodeDateFunction(TMdbExpression* aParentExpr, TMdbDataOperator Op, bool CaseInsensitive, bool PartialKey,
                           std::u16string_view FormatStr = {})
      : TMdbExprNode(aParentExpr, Op, CaseInsensitive, PartialKey), DateFormater(FormatStr) {}
  const char* ClassName() const override { return "TMdbExprNodeDateFunction"; }
  TMdbVariant* GetDataValue() override;
  TMdbAdvancedFieldType GetDataType() override;
  std::int32_t GetDataSize() override;
  TMdbExprNodePtr CreateEmptyNode(TMdbExpression* aParentExpr) const override;
  void Assign(const TMdbExprNode* Source) override;

  TDateFormater DateFormater;
};

// LASTAUTOINC(table, column): the table's last autoincrement value of the column. The node keeps the
// table open for its whole life, so every evaluation reads the current value.
class TMdbExprNodeSystem : public TMdbExprNode {
 public:
  // Opens the table read-only; 30337 when it has no such column.
  TMdbExprNodeSystem(TMdbExpression* aParentExpr, TMdbDataOperator Op, const String& TableName, const String& ColumnName,
                     bool InMemory, const AnsiString& SessionName, const AnsiString& DatabaseName);
  explicit TMdbExprNodeSystem(TMdbExpression* aParentExpr);
  ~TMdbExprNodeSystem() override;
  const char* ClassName() const override { return "TMdbExprNodeSystem"; }
  TMdbVariant* GetDataValue() override;
  TMdbAdvancedFieldType GetDataType() override { return FFieldType; }
  std::int32_t GetDataSize() override { return 0; }
  TMdbExprNodePtr CreateEmptyNode(TMdbExpression* aParentExpr) const override;
  void Assign(const TMdbExprNode* Source) override;

  AnsiString FSessionName, FDatabaseName;
  String FTableName, FColumnName;
  bool FInMemory = false;
  TMdbAdvancedFieldType FFieldType = aftUnknown;

 private:
  void OpenTable();
  std::unique_ptr<TMdbTable> FTable;
};

// COUNT(*), COUNT, SUM, AVG, MIN, MAX, GROUP_CONCAT and STDDEV, each optionally over DISTINCT values.
// The grouping operator drives it: Init before each group, Accumulate for the group's rows, then one
// read of the value. A row takes part exactly when its argument is not NULL. COUNT, SUM, AVG, MIN and
// MAX keep constant state; DISTINCT, GROUP_CONCAT and STDDEV keep the group's accepted values in
// memory (a hashed set decides what is new; GROUP_CONCAT orders its values when read, so its text is
// built once per group). Read outside a group (a filter, a plain value) the node raises "not
// available": an aggregate has no value for one row.
//
// A grouping that meets its groups' rows interleaved (hashed) keeps several groups open at once:
// SelectGroup(n) makes group n the one Init, Accumulate and GetDataValue work on; without it every
// call works on group 0. ResetGroups forgets them all.
class TMdbExprNodeAggregated : public TMdbExprNode {
 public:
  // CaseInsensitive: how MIN and MAX compare text (the expression's mode).
  TMdbExprNodeAggregated(TMdbExpression* aParentExpr, TMdbDataOperator Op, bool CaseInsensitive, bool aDistinct = false,
                         bool aDesc = false)
      : TMdbExprNode(aParentExpr, Op, CaseInsensitive, false), distinct(aDistinct), desc(aDesc) {}
  const char* ClassName() const override { return "TMdbExprNodeAggregated"; }
  TMdbVariant* GetDataValue() override;
  TMdbAdvancedFieldType GetDataType() override;
  // SUM, MIN and MAX of NULLs.
  bool IsNullTyped() override;
  bool IsAggregated() override { return true; }
  bool IsCountAll() override { return Operator == doCOUNTALL; }
  void Init() override;
  void Accumulate(std::int32_t Increment) override;
  TMdbExprNodePtr CreateEmptyNode(TMdbExpression* aParentExpr) const override;
  void Assign(const TMdbExprNode* Source) override;
  void SelectGroup(std::size_t Group);
  void ResetGroups();

  bool distinct;
  bool desc;

 private:
  // The group's accepted values (DISTINCT, GROUP_CONCAT, STDDEV) and their hashes; only groups of
  // those aggregates make one.
  struct TCollected {
    std::deque<TMdbVariant> Values;
    std::unordered_multimap<std::uint64_t, std::size_t> Seen;
    std::vector<double> Numbers;  // STDDEV
  };
  struct TGroupState {
    std::int32_t count = 0;  // rows or values counted (COUNT, COUNT(*), AVG, STDDEV)
    double Sum = 0;          // AVG of floats, and STDDEV
    // SUM and AVG of integers and MONEY: the exact sum, whole numbers or MONEY's ten-thousandths
    // (Scale), rounded once when the value is read.
    __int128 Exact = 0;
    Int64 Scale = 0;  // 0: nothing summed exactly yet; 1: whole numbers; 10,000: ten-thousandths
    TMdbVariant Running;     // SUM, MIN and MAX so far
    std::unique_ptr<TCollected> Collected;
    bool InGroup = false;
  };

  TGroupState& State();
  // Whether X (present) was not yet accepted in this group; a new one is remembered.
  bool IsNewValue(const TMdbVariant& X);
  void BuildConcatenation();

  // A deque: a state stays where it is while later groups are added.
  std::deque<TGroupState> FGroups;
  TGroupState* FState = nullptr;
  std::size_t FSelected = 0;
  bool FSeparatorSet = false;
  String FSeparator;
  TMdbVariant FArg{bftUnknown};
};

// DATEADD(part, number, date) and DATEDIFF(part, start, end).
class TMdbExprNodeDateArithmetic : public TMdbExprNode {
 public:
  TMdbExprNodeDateArithmetic(TMdbExpression* aParentExpr, bool Diff, TMdbDatePart DatePart)
      : TMdbExprNode(aParentExpr, doUNDEFINED, true, false), FDiff(Diff), FDatePart(DatePart) {}
  const char* ClassName() const override { return "TMdbExprNodeDateArithmetic"; }
  TMdbVariant* GetDataValue() override;
  TMdbAdvancedFieldType GetDataType() override;
  std::int32_t GetDataSize() override { return 0; }
  TMdbExprNodePtr CreateEmptyNode(TMdbExpression* aParentExpr) const override;
  void Assign(const TMdbExprNode* Source) override;

  bool FDiff;
  TMdbDatePart FDatePart;

 private:
  TMdbVariant FStart, FEnd;
};

String DumpExpressionTree(const TMdbExprNode* Node);

// ---- conjuncts -------------------------------------------------------------------------------------
// A condition's conjuncts are the operands of its top-level AND, or the condition itself when it is no
// AND. Every pass that splits a condition at its ANDs (WHERE and ON spread over a plan, filters pushed
// into operators, join columns, a search's index conditions) takes them from here.

inline bool IsAndNode(const TMdbExprNode* N) {
  return N != nullptr && N->Operator == doAND && dynamic_cast<const TMdbExprNodeBoolean*>(N) != nullptr;
}

// Calls Visit on each conjunct of Root, in order (nothing for a nil Root).
template <class TNode, class F>
void ForEachConjunct(TNode* Root, F&& Visit) {
  if (Root == nullptr) return;
  if (!IsAndNode(Root)) {
    Visit(Root);
    return;
  }
  for (auto& C : Root->Children)
    if (C) Visit(C.get());
}

// Takes the conjuncts of Root that Wanted accepts (asked once each, in order) out of it, in order; Root
// is left nil when all of it went (or an emptied conjunction remains).
template <class Pred>
std::vector<TMdbExprNodePtr> TakeConjuncts(TMdbExprNodePtr& Root, Pred&& Wanted) {
  std::vector<TMdbExprNodePtr> Taken;
  std::vector<TMdbExprNode*> Chosen;
  ForEachConjunct(Root.get(), [&](TMdbExprNode* C) {
    if (Wanted(C)) Chosen.push_back(C);
  });
  if (!Chosen.empty() && Chosen.front() == Root.get()) {
    Taken.push_back(std::move(Root));
    return Taken;
  }
  Taken.reserve(Chosen.size());
  for (TMdbExprNode* C : Chosen) Taken.push_back(Root->DetachChild(C));
  if (IsAndNode(Root.get()) && Root->Children.empty()) Root.reset();
  return Taken;
}

}  // namespace mdbsql
