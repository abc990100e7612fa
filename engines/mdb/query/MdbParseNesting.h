// The bound on how deeply a statement may nest. The parsers and the builder of the operator tree are
// recursive descents: every parenthesised or negated operand, sub-query, derived table, joined table
// in parentheses and IF branch takes a few stack frames more. Without a bound a long enough script
// of "(((..." overflows the stack of whichever thread runs it; with one it is refused with kNestedTooDeep.
#pragma once

#include "engines/mdb/query/MdbQueryConst.h"
#include "engines/mdb/runtime/MdbExcept.h"

namespace mdbsql {

// One level of nesting, held for as long as the recursive step runs. The count is per thread, so
// nesting through several statements (a sub-query's own parse, a derived table built while the outer
// query builds) adds up as the stack does.
class TMdbNestingLevel {
 public:
  // A few hundred levels are far beyond what a written query uses and far within a thread's stack,
  // also in a sanitized build where frames are several times larger.
  static constexpr int kMaxNesting = 256;
  // A code of its own: the message tells the statement's author what to change.
  static constexpr int kNestedTooDeep = 30199;

  TMdbNestingLevel() {
    if (Depth() >= kMaxNesting) throw EMdbException(kNestedTooDeep, SSQLNestedTooDeep, {kMaxNesting});
    ++Depth();
  }
  ~TMdbNestingLevel() { --Depth(); }
  TMdbNestingLevel(const TMdbNestingLevel&) = delete;
  TMdbNestingLevel& operator=(const TMdbNestingLevel&) = delete;

 private:
  static int& Depth() {
    thread_local int Value = 0;
    return Value;
  }
};

}  // namespace mdbsql
