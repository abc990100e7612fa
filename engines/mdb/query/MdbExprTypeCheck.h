// The types an expression's values will have, worked out where a statement is planned, and the
// refusals they decide before any row is read. A refusal that follows from the types alone must not
// wait for a row: over no rows, or rows of NULLs, the statement would answer, and fail once a value
// came. So every clause of every statement goes through one pass as it is parsed, planned or bound:
//
// - A comparison of a byte string (BLOB, GRAPHIC, BYTES, VARBYTES) with any value, one of its own kind
//   included, is refused as the comparison itself refuses it (30044, naming the two types in the
//   order it names them): "=", "<>", "<", "<=", ">", ">=", IN lists, BETWEEN, the simple CASE, NULLIF,
//   and IN, ANY and ALL over a sub-query's column; and LIKE, which finds no text in one (30120).
// - COALESCE (IFNULL), ISNULL and CASE whose values have no common type are refused naming the two
//   types and the function (10341), wherever they stand.
//
// A type is known for columns, constants (a NULL literal has none, and meets everything), CASTs,
// TOBLOB, sub-query columns and the built-in functions and operators over known types. A variable, a
// parameter (its value may change between runs) or a stored function's call has no type here, nor has
// anything over it: the pass passes such a subtree by, and the comparison refuses it when a row
// brings the values (MdbCompare.cpp). A byte-string type is trusted only where the value passes
// through unchanged (a column, a constant, a CAST, a sub-query, COALESCE, CASE, NULLIF): a function
// that reports its operand's type may make something else of it, or NULL.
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

// Two values of these types compared (Left the side the comparison names first): 30044 when either
// is a byte string and both are known.
void CheckComparable(TMdbAdvancedFieldType Left, TMdbAdvancedFieldType Right);

}  // namespace mdbsql
