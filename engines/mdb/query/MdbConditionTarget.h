// What an expression asks of the relational operator it hands conditions to: its inputs and join
// kind (conditions descend into the inputs an outer join allows), which of its columns a reference
// names, its filter, and for a table operator the cursor of its source dataset. The SQL statements'
// operators implement it; the expression services' tree surgery (ApplyFilterParts, join-condition
// and source-condition extraction, MdbExpression.h) and the nodes' CanBeAssigned, IsJoinCondition and
// IsAssignedToSourceDataset use nothing else of them.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/rtl/String.h"

class TMdbCursor;

namespace mdbsql {

class TMdbExpression;

enum class TMdbJoinKind : std::uint8_t { None, Inner, LeftOuter, RightOuter, FullOuter };

class TMdbConditionTarget {
 public:
  virtual ~TMdbConditionTarget() = default;

  virtual TMdbJoinKind JoinKind() const { return TMdbJoinKind::None; }
  virtual TMdbConditionTarget* LeftInput() const { return nullptr; }
  virtual TMdbConditionTarget* RightInput() const { return nullptr; }
  // How many of the operator's columns the reference names (an empty table name matches any table).
  // Unhide also counts columns the operator keeps hidden.
  virtual std::int32_t CountColumns(const String& FieldName, const String& TableName, bool Unhide) const = 0;
  // The operator's own filter, nullptr without one; SetFilter replaces it (nullptr removes it).
  virtual TMdbExpression* FilterExpression() const = 0;
  virtual void SetFilter(std::unique_ptr<TMdbExpression> Filter) = 0;
  // A table operator's cursor over its source dataset; nullptr for every other operator.
  virtual TMdbCursor* SourceCursor() const { return nullptr; }
};

// One side of an equi-join condition taken out of a tree.
struct TMdbJoinField {
  String TableName;
  String FieldName;
};

}  // namespace mdbsql
