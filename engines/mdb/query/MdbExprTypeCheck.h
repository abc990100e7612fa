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
// - Arithmetic, bitwise operators and the numeric functions refuse what the value's own operation
//   refuses whatever the values (RefuseOperandTypes): operands with no common type, naming them
//   (10341); text subtracted, multiplied or divided, a date negated, a bitwise operator over dates,
//   ABS or SQRT of a BOOLEAN, each with the operation's own code. "+" with text joins texts, and a
//   text read as a date or a number is its value's to decide.
// - MIN, MAX and GROUP_CONCAT, which order their argument's values, are refused over a byte string
//   (30370).
//
// A type is known for columns, constants (a NULL literal has none, and meets everything), CASTs,
// TOBLOB, sub-query columns and the built-in functions and operators over known types. A parameter has
// its bound value's type (none while it is NULL), as a literal of that type has: a statement kept for
// its parameters meets the pass again at each run whose values are of other types than those it last
// met it with (TMdbLocalSQLProcessor::UpdateParams). A variable or a stored function's call has no
// type here, nor has anything over it: the pass passes such a subtree by, and the comparison refuses
// it when a row brings the values (MdbCompare.cpp). A comparison is decided by the type its operands' values have,
// which the pass trusts only where every value a node yields is of the type it reports (a column, a
// constant, a CAST, a sub-query, COALESCE, CASE, a comparison, arithmetic over numbers or dates, the
// date functions): "+" over text keeps its left operand's type, a function of a BLOB may yield NULL,
// and ISNULL yields its first operand's type whatever the type of the column it makes.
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

// Walks the tree under Root and raises the first refusal the types decide. Columns gives the types of
// fields not bound yet (none: such a field has no type); they are lent to the fields for the walk
// only, and the tree is left as it was (a CASE or COALESCE keeps the result type it worked out).
void CheckExpressionTypes(TMdbExprNode* Root, const TMdbColumnTypes& Columns = nullptr);

// Two values of these types compared (Left the side the comparison names first): 30044 when both are
// known and have no common type.
void CheckComparable(TMdbAdvancedFieldType Left, TMdbAdvancedFieldType Right);

}  // namespace mdbsql
