// Stored functions and procedures: the parsed definition (TMdbStoredFunction), the manager that
// completes storage's registry with parsing and running (mdbsql::TMdbStoredFunctionManager, installed
// as every memory database's manager by the module's start-up), the definition parser, and the node
// that calls a function from an expression.
//
// A definition text reads
//   CREATE FUNCTION|PROCEDURE name [ "(" declarations ")" ] [ ":" type [ "(" size ")" ] ] ";"
//   [ VAR declarations ";" ... ]  BEGIN statement ";" ... END ";"
// where declarations are  name { "," name } ":" type [ "(" size ")" ] [ "=" literal ]  (separated
// by "," in the parameter list, by ";" in the VAR section). A function declares a result type; a
// procedure does not. The VAR section needs a header with more than the name.
//
// Contract:
// - A definition's list (FParams) holds the parameters, then the variables, then "RESULT" for a
//   function; body statements and expression nodes address entries by index. Every run works on a
//   copy of that list (GetParams): arguments pass by value, variables start from their defaults.
// - Every run copies each body statement, binds the copy to the run's list and session, runs and frees
//   it, so a function may run in several sessions at once and calls may nest, up to kMaxCallDepth
//   deep per thread (12115 past it).
// - Whoever runs a function holds a shared reference to it (the registry's manager hands those out);
//   dropping or altering a running function frees it when the last run ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "engines/mdb/query/MdbExprNodes.h"
#include "engines/mdb/query/MdbExprVariable.h"
#include "engines/mdb/query/MdbSQLCommand.h"
#include "engines/mdb/storage/MdbQueryServices.h"

// Its list's names are the local names of its body's statements and expressions. Shared: the registry
// holds it, and so does every call site while its calls run; that count is the only one kept of its
// users (a count per call would be one more word the sessions calling it side by side pass back and
// forth at every row).
class TMdbStoredFunction : public TObject, public mdbsql::TMdbLocalNames {
  VELLUM_CLASS(TMdbStoredFunction)
 public:
  static constexpr int kMaxCallDepth = 64;

  // Appends the "RESULT" entry when aResultType is not bftUnknown (creating the list when nil).
  TMdbStoredFunction(const String& aFunctionName, std::unique_ptr<TMdbSQLParams> aParams, std::int32_t aParamCount,
                     TMdbBaseFieldType aResultType, std::int32_t aResultTypeSize);
  ~TMdbStoredFunction() override;

  // Index in FParams of the entry of that name (case ignored); -1 when none.
  std::int32_t GetParamIndex(std::u16string_view Name) const override;
  // A copy of every entry in order (names included); nil without a list.
  std::unique_ptr<TMdbSQLParams> GetParams() const;
  // Runs the body on CallParams (a GetParams copy); the result goes to ResultValue (12118 when a
  // function has none). A failing statement stops the run; what ran before it goes back with the
  // whole change the run is part of (RunStoredFunction).
  void Execute(TMdbBaseSession* Session, TMdbSQLParams* CallParams, TMdbVariant* ResultValue);
  bool IsFunction() const { return FResultType != bftUnknown; }

  // What a run may change (RoutineMayChange), as last asked: the registry's generation then
  // (RoutinesGeneration, never 0) above the answer's two bits; 0 before the first answer. One word,
  // read and written whole by the sessions that call the routine side by side.
  mutable std::atomic<std::uint64_t> FMayChangeAsked{0};
  // What a run may write (RoutineNoteWrites), as last asked, and the registry's generation then (0
  // before the first answer): asked once per statement run that calls the routine, not per row.
  mutable std::mutex FWritesLock;
  mutable std::uint64_t FWritesAsked = 0;             // guarded by FWritesLock
  mutable mdbsql::TMdbWrittenTables FWrites;          // guarded by FWritesLock

  String FFunctionName;
  TMdbBaseFieldType FResultType = bftUnknown;
  std::int32_t FResultTypeSize = 0;
  std::unique_ptr<TMdbSQLParams> FParams;
  std::vector<std::unique_ptr<mdbsql::TMdbSQLCommand>> FCommands;
  std::int32_t FParamCount = 0;

 private:
  // Where the "RESULT" entry stands in FParams, and so in every copy a call runs on; -1 without one.
  std::int32_t FResultIndex = -1;
};

namespace mdbsql {

using TMdbStoredFunctionPtr = std::shared_ptr<TMdbStoredFunction>;

// ---- the definition parser ---------------------------------------------------------------------------
// ParseFromCurrent: the lexer stands on the FUNCTION or PROCEDURE keyword of a CREATE statement and
// SQLScript receives the text it captured; otherwise it stands before a whole definition text. Errors
// are not raised: ErrorText gets the message and the result is nil.
std::unique_ptr<TMdbStoredFunction> ParseDefinition(bool ParseFromCurrent, TMdbBaseSession* Session, TMdbLexer* Lexer,
                                                    TToken& Token, String& SQLScript, String& ErrorText);
std::unique_ptr<TMdbStoredFunction> ParseDefinitionText(TMdbBaseSession* Session, const String& SQLScript,
                                                        String& ErrorText);
// The argument list after a function's name (Token); the lexer is left after it. Nil without
// arguments; 12119 for too many, 12097 for a left-out parameter without default.
std::unique_ptr<TMdbExpressions> ParseCallArguments(TMdbBaseSession* Session, TMdbLexer* Lexer,
                                                    const TMdbStoredFunction* F, TToken& Token,
                                                    TMdbStoredFunction* ParentFunction);
// The definitions being parsed on this thread, innermost last: a body that calls its own function (or
// one that calls back into it) finds the header here instead of parsing the text once more.
std::vector<const TMdbStoredFunction*>& DefinitionsBeingParsed();
// The definition text with the name after CREATE FUNCTION|PROCEDURE replaced by NewName (quoted when
// it is no plain word); the text unchanged when it holds no such header.
String RenameInDefinitionText(const String& SQLScript, const String& NewName);

class TMdbStoredFunctionManager : public TMdbUnparsedStoredFunctionManager {
  VELLUM_CLASS(TMdbStoredFunctionManager)
 public:
  using TMdbUnparsedStoredFunctionManager::TMdbUnparsedStoredFunctionManager;

  void ParseStoredFunction(TMdbBaseSession* Session, TMdbLexer* Lexer, TToken* Token, TMdbStoredFunction*& StoredFunction,
                           String& SQLScript) override;
  // False for an unknown name. Params (12198 for another class) give the first arguments; further
  // ones are ignored, missing ones keep the definition's values.
  bool ExecuteStoredFunction(TMdbBaseSession* Session, const String& FunctionName, TMdbVariant* ResultValue,
                             TMdbSQLParams* Params) override;
  // The function named by Token, its arguments parsed and checked; nil (the lexer unmoved) for an
  // unknown name. Storage's interface cannot carry the query module's argument list: Params comes
  // back nil, and the query module's callers use ParseCall, which hands the arguments over.
  TMdbStoredFunction* ParseStoredFunctionParams(TMdbBaseSession* Session, TMdbLexer* Lexer, TMdbStoredFunction* ParentFunction,
                                     TToken* Token, ::TMdbExpressions*& Params) override;
  // The definition a call of Name parsed now reaches: one being parsed on this thread (innermost
  // first), else the registry's, which Registered then holds; nil when there is none.
  const TMdbStoredFunction* FindCallee(const String& Name, TMdbBaseSession* Session, TMdbStoredFunctionPtr& Registered);
  // The same with owned arguments and a shared reference.
  TMdbStoredFunctionPtr ParseCall(TMdbBaseSession* Session, TMdbLexer* Lexer, TMdbStoredFunction* ParentFunction,
                                  TToken& Token, std::unique_ptr<TMdbExpressions>& Params);

 protected:
  TFunctionPtr ParseDefinitionText(TMdbBaseSession* Session, const String& SQLScript, String& ErrorText) override;
  TFunctionPtr Adopt(TMdbStoredFunction* StoredFunction) override;
  String DefinitionName(const TMdbStoredFunction& StoredFunction) const override;
  String RenameInDefinition(const String& SQLScript, const String& NewName) const override;
};

// The manager of Session's database when it is one of ours, held for the caller (a load may put
// another in its place meanwhile); nil otherwise.
std::shared_ptr<TMdbStoredFunctionManager> StoredFunctionManagerOf(TMdbBaseSession* Session);
// What a run of F in Session may change: the most any statement of its body may change, the routines
// they call included (TMdbSQLCommand::MayChange). A routine asked again while its own answer is being
// made (a body that calls itself, or calls back into it) adds nothing to it. Kept with F while the
// registry stands as it was, so that a call per row asks its body once. Generation: the registry's
// (RoutinesGeneration) when the caller has it at hand; 0 looks it up.
TMdbSQLCommand::TChanges RoutineMayChange(const TMdbStoredFunction& F, TMdbBaseSession* Session,
                                          std::uint64_t Generation = 0);
// The same for the routine Session finds under Name: Rows when there is none (its call is refused as
// it runs, or finds a routine made meanwhile, that may change rows).
TMdbSQLCommand::TChanges RoutineMayChange(const String& Name, TMdbBaseSession* Session);
// N calls a routine that may change something (RoutineMayChange): not nothing.
bool CallMayChange(const TMdbExprNode* N, TMdbBaseSession* Session);
// Adds to Written the tables a run of the routine Session finds under Name may write: what the
// statements of its body may write (TMdbSQLCommand::NoteWrites), the routines they call included. A
// routine asked again while its own answer is being made adds nothing to it, and so does one that
// cannot be found or parsed now (its call is refused). Kept with the routine while the registry
// stands as it was.
void RoutineNoteWrites(const String& Name, TMdbBaseSession* Session, TMdbWrittenTables& Written);
// The generation of the registry of Session's database (TMdbDatabaseData::RoutinesGeneration, read
// without its lock): the one reading every kept answer and found routine is checked against. Never 0
// for a registry; 0 without one (nothing is kept then).
std::uint64_t RoutinesGeneration(TMdbBaseSession* Session);

// Runs F in Session on the values Argument gives for 0 .. ArgumentCount - 1 (checked against F's
// parameters as it stands now); the result goes to Result when given. A run is whole: inside the whole
// change of the statement that calls it, or one of its own (the arguments' routines in it) when none
// is under way and its body changes nothing a whole change cannot take back; a refused run then
// changes nothing.
// Generation: as for RoutineMayChange.
void RunStoredFunction(const TMdbStoredFunctionPtr& F, TMdbBaseSession* Session, std::int32_t ArgumentCount,
                       const std::function<TMdbVariant*(std::int32_t)>& Argument, TMdbVariant* Result,
                       std::uint64_t Generation = 0);

// A call of a stored function in an expression. The function is looked up when the call is
// evaluated, and kept while the registry stays unchanged, so a call per row looks it up once. A call
// under way runs the function it found to its end, whatever replaces it meanwhile; the next one finds
// what stands then, its arguments checked against it.
class TMdbExprNodeStoredFunction : public TMdbExprNode {
 public:
  TMdbExprNodeStoredFunction(TMdbExpression* aParentExpr, const String& aStoredFunctionName,
                             std::unique_ptr<TMdbExpressions> aParams);
  ~TMdbExprNodeStoredFunction() override;
  const char* ClassName() const override { return "TMdbExprNodeStoredFunction"; }
  bool IsRoutineCall() const override { return true; }
  TMdbVariant* GetDataValue() override;
  TMdbAdvancedFieldType GetDataType() override;
  std::int32_t GetDataSize() override;
  bool IsAssignedToSourceDataset(TMdbConditionTarget* AO) override;
  TMdbExprNodePtr CreateEmptyNode(TMdbExpression* aParentExpr) const override;
  void Assign(const TMdbExprNode* Source) override;

  // nil when the expression has no session (12472 / 12473 / 12474 raised by the callers otherwise).
  // The node keeps what it returns until the registry changes: a call per row takes no reference of
  // its own.
  const TMdbStoredFunctionPtr& GetStoredFunction(int NotFoundCode);

  // The arguments are the node's children.
  String FStoredFunctionName;

 private:
  TMdbStoredFunctionPtr FCached;
  // The registry generation FCached was found in (TMdbDatabaseData::RoutinesGeneration): unique in the
  // process, so the database of the calling session answering it means the same registry, unchanged.
  std::uint64_t FCachedGeneration = 0;
};

}  // namespace mdbsql
