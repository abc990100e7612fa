// Variables in expressions: a session variable ("@name", kept by the session for its lifetime) or a
// name local to the routine whose body holds the expression (its parameters, its variables and, for a
// function, RESULT). The node reads the entry itself, not a copy: the assignment statement writes
// through it (MdbSQLProcedural.h).
//
// Local names: a routine body is parsed with the routine's local names as the statements' and
// expressions' LStoredFunction; names resolve against them to an index into the run list its run
// binds the body's copies to (TMdbExpression::LParams); a name it does not know is no variable.
// Without such a routine (top level, nil) only session variables exist.
#pragma once

#include <cstdint>
#include <string_view>

#include "engines/mdb/query/MdbExprNodes.h"

class TObject;
class TMdbSQLParam;

namespace mdbsql {

// What a routine offers the statements of its body: the index of a parameter, variable or RESULT in
// the list each run works on (declaration order), or -1 when it has no such name.
class TMdbLocalNames {
 public:
  virtual ~TMdbLocalNames() = default;
  virtual std::int32_t GetParamIndex(std::u16string_view Name) const = 0;
};

// True when Name is a session variable's ("@" first).
bool IsSessionVariableName(std::u16string_view Name);

class TMdbExprNodeVariable : public TMdbExprNode {
 public:
  // aStoredFunction nil with an "@" name: a session variable (aParamIndex -1).
  TMdbExprNodeVariable(TMdbExpression* aParentExpr, const String& aName, TMdbLocalNames* aStoredFunction,
                       std::int32_t aParamIndex);
  ~TMdbExprNodeVariable() override;
  const char* ClassName() const override { return "TMdbExprNodeVariable"; }

  // The entry itself: the session's variable (created null on first use) or the run list's entry.
  TMdbVariant* GetDataValue() override;
  // A local's type is aftUnknown while no run list is bound (as while the body is parsed).
  TMdbAdvancedFieldType GetDataType() override;
  std::int32_t GetDataSize() override;
  // Its type is its value's, run by run.
  bool IsTypeOpen() override { return true; }
  TMdbExprNodePtr CreateEmptyNode(TMdbExpression* aParentExpr) const override;
  void Assign(const TMdbExprNode* Source) override;

  // The entry an assignment writes, found or created the same way as GetDataValue.
  TMdbSQLParam* Target();

  String FName;
  bool FIsSessionVar = false;
  TMdbLocalNames* LStoredFunction = nullptr;
  std::int32_t FParamIndex = -1;

 private:
  TMdbSQLParam* SessionVariable(int NoParentCode);
  TMdbSQLParam* LocalEntry(int NoParentCode, int NoListCode, int BadIndexCode);
};

}  // namespace mdbsql
