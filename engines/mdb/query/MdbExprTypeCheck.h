// The types an expression's values will have, worked out where a statement is planned, and the
// refusals they decide before any row is read. A refusal that follows from the types alone must not
// wait for a row: over no rows, or rows of NULLs, the statement would answer, and fail once a value
// came. So every clause of every statement goes through one pass as it is parsed, planned or bound:
//
// - A comparison of two values whose types have no common type is refused as the comparison itself
//   refuses it (30044, naming the two types in the order it names them): a byte string (BLOB,
//   GRAPHIC, BYTES, VARBYTES) with any value, one of its own kind included; a MEMO or WIDEMEMO with
//   anything but text; a BOOLEAN or a MONEY with a date, a time or a time stamp; a BOOLEAN with a
//   MONEY. So are "=", "<>", "<", "<=", ">", ">=", IN lists, BETWEEN, the simple CASE, NULLIF, and IN,
//   ANY and ALL over a sub-query's column; LIKE, whose operands must meet in text, is refused with
//   30120 where they do not (a date, a byte string).
// - COALESCE (IFNULL), ISNULL and CASE whose values have no common type are refused naming the two
//   types and the function (10341), wherever they stand.
// - Every implicit conversion is held against the one conversion table the values' own reads use
//   (CanReadAs, over the matrix of MdbConvert.cpp), from each operand's type as the pass works it out:
//   a function's argument (UPPER, LENGTH, SUBSTRING, REPEAT and the other text functions read text,
//   YEAR and TOSTRING a date-time, ROUND an Extended, CHR and SUBSTRING's positions integers, CAST
//   its type), a condition (WHERE, ON, HAVING, NOT, AND, OR, a CASE's WHEN read truth values), the
//   values CASE, COALESCE and ISNULL cast to their result type, and a value written into a column
//   (CheckAssignable, as the column's writer takes it): a pair no value of which converts is refused
//   as the read refuses it (30052, naming the two types).
// - Arithmetic, bitwise operators and the numeric functions refuse what the value's own operation
//   refuses whatever the values, by the one rule the operations raise their refusals through
//   (ValueOperationType): operands with no common type as the cast to none (30052); text subtracted,
//   multiplied or divided, a date negated, a bitwise operator over dates, ABS or SQRT of a BOOLEAN,
//   SQR of a text, CUMSUM of a date, each with the operation's own code. "+" with text joins texts,
//   and a text read as a date or a number is its value's to decide.
// - MIN, MAX and GROUP_CONCAT, which order their argument's values, are refused over a byte string
//   (30370).
//
// A type is known for columns, constants (a NULL literal has none, and meets everything), and every
// operator and function over known types: the type of the values it yields, as the value operations
// make them (ValueOperationType: MOD a LARGEINT, ROUND with places a text, ~ of a BOOLEAN a BOOLEAN,
// DATEADD of a number a date-time, EXP of a text a text), which is the type the node itself reports
// (ArithmeticResultType and each node's GetDataType): its column's, and what a COALESCE, an ISNULL or a
// CASE around it casts to. A
// parameter has its bound value's type, as a literal of that type has (a NULL one none, as a NULL
// literal): a statement kept for its parameters meets the pass again at each run whose values are of
// other types than those it last met it with (TMdbLocalSQLProcessor::UpdateParams). A variable or a
// stored function's call has no type here, nor has anything over it: the pass passes such a subtree
// by, and the rows refuse it when they bring the values (MdbCompare.cpp).
#pragma once

#include <cstdint>
#include <functional>

#include "engines/mdb/query/MdbExprNodes.h"

namespace mdbsql {

// The type and size a column not bound yet will have where it is bound; Type aftUnknown when the
// column is not known there (an enclosing query's, an alias, an unknown name) or not as one column.
struct TMdbColumnType {
  TMdbAdvancedFieldType Type = aftUnknown;
  std::int32_t Size = 0;
};
using TMdbColumnTypes = std::function<TMdbColumnType(const TMdbExprNodeField&)>;

// How the statement reads the tree's value: a condition's (WHERE, ON, HAVING, IF) is read as a truth
// value.
enum class TMdbTypeUse { Value, Condition };

// Walks the tree under Root and raises the first refusal the types decide; returns the type of every
// value but NULL it yields (aftUnknown where none is known). Columns gives the types of fields not
// bound yet (none: such a field has no type); they are lent to the fields for the walk only, and the
// tree is left as it was (a CASE or COALESCE keeps the result type it worked out).
TMdbAdvancedFieldType CheckExpressionTypes(TMdbExprNode* Root, const TMdbColumnTypes& Columns = nullptr,
                                           TMdbTypeUse Use = TMdbTypeUse::Value);

// Two values of these types compared (Left the side the comparison names first): 30044 when both are
// known and have no common type.
void CheckComparable(TMdbAdvancedFieldType Left, TMdbAdvancedFieldType Right);

// A value of type Value (as CheckExpressionTypes gives it) written into a column of base type Column:
// 30052 where the column's writer takes no value of the type (ColumnTakesType), as it refuses the rows'.
void CheckAssignable(TMdbAdvancedFieldType Value, TMdbBaseFieldType Column);

}  // namespace mdbsql
