// The parsed stored function, its run, and the manager that completes storage's registry.
#include "engines/mdb/query/MdbStoredFunction.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>

#include "engines/mdb/query/MdbQueryConst.h"
#include "engines/mdb/query/MdbRelationalAlgebra.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbTypeTable.h"
#include "engines/mdb/runtime/MdbUtils.h"
#include "engines/mdb/storage/MdbLocalSession.h"
#include "engines/mdb/storage/MdbCursor.h"
#include "engines/mdb/storage/MdbStorageConst.h"
#include "platform/rtl/SysUtils.h"

namespace {

// Calls running on this thread, innermost last: a self-calling function stops at the limit instead
// of exhausting the stack.
thread_local int GCallDepth = 0;

struct TCallDepthScope {
  explicit TCallDepthScope(const TMdbStoredFunction& F) {
    if (GCallDepth >= TMdbStoredFunction::kMaxCallDepth)
      throw EMdbException(ESFCallTooDeep, {F.FFunctionName, TMdbStoredFunction::kMaxCallDepth});
    ++GCallDepth;
  }
  ~TCallDepthScope() { --GCallDepth; }
  TCallDepthScope(const TCallDepthScope&) = delete;
  TCallDepthScope& operator=(const TCallDepthScope&) = delete;
};

// Runs Body, a run of F in Session, whole: inside the whole change under way in Session (the
// statement that calls F, which takes the run back with everything else it changed), or in one of
// its own when none is and F's body may change rows. A body that changes nothing needs none; one that
// changes what no whole change takes back (a table, a view, a routine) runs statement by statement,
// each whole by itself.
template <class F>
void RunRoutineWhole(const TMdbStoredFunction& Routine, TMdbBaseSession* Session, std::uint64_t Generation, F&& Body) {
  // Asked first: a call per row of a statement that runs whole finds one under way.
  const bool Whole = !TMdbWholeChange::UnderWay(Session) &&
                     mdbsql::RoutineMayChange(Routine, Session, Generation) == mdbsql::TMdbSQLCommand::TChanges::Rows;
  TMdbWholeChange Change(Session, Whole);
  Body();
  Change.Commit();
}

// The routines whose answer to RoutineMayChange this thread is making, innermost last.
thread_local std::vector<const TMdbStoredFunction*> GAsking;
// The same for RoutineNoteWrites.
thread_local std::vector<const TMdbStoredFunction*> GAskingWrites;

String PointerText(const void* P) {
  char Buf[32];
  std::snprintf(Buf, sizeof Buf, "%08llX", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(P)));
  return AnsiToString(Buf);
}

}  // namespace

// ---- TMdbStoredFunction --------------------------------------------------------------------------------

TMdbStoredFunction::TMdbStoredFunction(const String& aFunctionName, std::unique_ptr<TMdbSQLParams> aParams,
                                       std::int32_t aParamCount, TMdbBaseFieldType aResultType,
                                       std::int32_t aResultTypeSize)
    : FFunctionName(aFunctionName),
      FResultType(aResultType),
      FResultTypeSize(aResultTypeSize),
      FParams(std::move(aParams)),
      FParamCount(aParamCount) {
  if (FResultType == bftUnknown) return;
  if (!FParams) FParams = std::make_unique<TMdbSQLParams>();
  TMdbSQLParam* R = FParams->AddCreated();
  R->Clear(FResultType);
  if (FResultTypeSize > 0) R->SetMaxStrLen(FResultTypeSize);
  R->SetName(u"RESULT");
  FResultIndex = FParams->GetParamIndexByName(u"RESULT");
}

TMdbStoredFunction::~TMdbStoredFunction() {
  FCommands.clear();
  FParams.reset();
  WipeWideString(FFunctionName, true);
}

std::int32_t TMdbStoredFunction::GetParamIndex(std::u16string_view Name) const {
  return FParams ? FParams->GetParamIndexByName(Name) : -1;
}

std::unique_ptr<TMdbSQLParams> TMdbStoredFunction::GetParams() const {
  if (!FParams) return nullptr;
  auto Copy = std::make_unique<TMdbSQLParams>();
  for (std::int32_t i = 0; i < FParams->Count(); ++i) {
    TMdbSQLParam* P = Copy->AddCreated();
    P->Assign(FParams->GetValue(i), true, true);
    P->SetMaxStrLen(FParams->GetValue(i)->MaxStrLen());
  }
  return Copy;
}

void TMdbStoredFunction::Execute(TMdbBaseSession* Session, TMdbSQLParams* CallParams, TMdbVariant* ResultValue) {
  if (IsFunction() && ResultValue == nullptr) throw EMdbException(EMdbNilPointer12118);
  if (ResultValue != nullptr) ResultValue->Clear(FResultType);
  const std::int32_t Passed = CallParams ? CallParams->Count() : 0;
  const std::int32_t Declared = FParams ? FParams->Count() : 0;
  if (Passed != Declared) throw EMdbException(ESFInvalidParamCount12114, {FFunctionName, Passed, Declared});
  TCallDepthScope Depth(*this);
  bool ReadOnly = true;
  for (const auto& Command : FCommands) {
    std::unique_ptr<mdbsql::TMdbSQLCommand> Copy = Command->MakeCopy(Session, CallParams);
    if (!Copy)
      throw EMdbException(ESFCannotCopyCommand, {AnsiToString(Command->ClassName()), PointerText(Command.get())});
    ReadOnly = true;
    Copy->ExecSQL(true, true, ReadOnly);
  }
  if (!IsFunction()) return;
  TMdbSQLParam* R = CallParams != nullptr && FResultIndex >= 0 && FResultIndex < CallParams->Count()
                        ? CallParams->GetValue(FResultIndex)
                        : nullptr;
  if (R == nullptr) throw EMdbException(ESFNoResultVariable, {FFunctionName});
  ResultValue->Assign(R, true, false);
  if (ResultValue->DataType() != FResultType) CastAsResult(*ResultValue, FResultType);
}

namespace mdbsql {

// ---- the manager ---------------------------------------------------------------------------------------

std::shared_ptr<TMdbStoredFunctionManager> StoredFunctionManagerOf(TMdbBaseSession* Session) {
  auto* L = dynamic_cast<TMdbLocalSession*>(Session);
  if (L == nullptr || L->DatabaseData() == nullptr) return nullptr;
  return std::dynamic_pointer_cast<TMdbStoredFunctionManager>(L->DatabaseData()->StoredFunctionsManager());
}

TMdbUnparsedStoredFunctionManager::TFunctionPtr TMdbStoredFunctionManager::ParseDefinitionText(
    TMdbBaseSession* Session, const String& SQLScript, String& ErrorText) {
  return mdbsql::ParseDefinitionText(Session, SQLScript, ErrorText);
}

TMdbUnparsedStoredFunctionManager::TFunctionPtr TMdbStoredFunctionManager::Adopt(TMdbStoredFunction* StoredFunction) {
  return TFunctionPtr(StoredFunction);
}

String TMdbStoredFunctionManager::DefinitionName(const TMdbStoredFunction& StoredFunction) const {
  return StoredFunction.FFunctionName;
}

String TMdbStoredFunctionManager::RenameInDefinition(const String& SQLScript, const String& NewName) const {
  return RenameInDefinitionText(SQLScript, NewName);
}

void TMdbStoredFunctionManager::ParseStoredFunction(TMdbBaseSession* Session, TMdbLexer* Lexer, TToken* Token,
                                                    TMdbStoredFunction*& StoredFunction, String& SQLScript) {
  StoredFunction = nullptr;
  if (Lexer == nullptr || Token == nullptr) throw EMdbException(EMdbNilPointer12103);
  String ErrorText;
  std::unique_ptr<TMdbStoredFunction> F = ParseDefinition(true, Session, Lexer, *Token, SQLScript, ErrorText);
  if (!F) throw EMdbException(EMdbErrorParsingStoredFunction12103, {ErrorText, SQLScript});
  if (SQLScript.empty())
    throw EMdbException(ESFEmptyScript, {F->FFunctionName, Token->Text, Token->LineNum, Token->ColumnNum});
  StoredFunction = F.release();
}

bool TMdbStoredFunctionManager::ExecuteStoredFunction(TMdbBaseSession* Session, const String& FunctionName,
                                                      TMdbVariant* ResultValue, TMdbSQLParams* Params) {
  TFunctionPtr F = FindParsedFunction(FunctionName, Session);
  if (!F) return false;
  std::unique_ptr<TMdbSQLParams> Run = F->GetParams();
  if (Params != nullptr && Run)
    for (std::int32_t i = 0; i < Params->Count() && i < Run->Count(); ++i)
      Run->GetValue(i)->Assign(Params->GetValue(i), true, true);
  RunRoutineWhole(*F, Session, 0, [&] { F->Execute(Session, Run.get(), ResultValue); });
  return true;
}

const TMdbStoredFunction* TMdbStoredFunctionManager::FindCallee(const String& Name, TMdbBaseSession* Session,
                                                               TMdbStoredFunctionPtr& Registered) {
  Registered.reset();
  const String Upper = UpperCaseWide(Name);
  const auto& Parsing = DefinitionsBeingParsed();
  for (auto It = Parsing.rbegin(); It != Parsing.rend(); ++It)
    if (UpperCaseWide((*It)->FFunctionName) == Upper) return *It;
  Registered = FindParsedFunction(Name, Session);
  return Registered.get();
}

TMdbStoredFunctionPtr TMdbStoredFunctionManager::ParseCall(TMdbBaseSession* Session, TMdbLexer* Lexer,
                                                           TMdbStoredFunction* ParentFunction, TToken& Token,
                                                           std::unique_ptr<TMdbExpressions>& Params) {
  Params.reset();
  TMdbStoredFunctionPtr F;
  const TMdbStoredFunction* Header = FindCallee(Token.Text, Session, F);
  if (Header == nullptr) return nullptr;
  Params = ParseCallArguments(Session, Lexer, Header, Token, ParentFunction);
  // A call of a definition still being parsed is looked up by name when it runs.
  if (!F) F = TMdbStoredFunctionPtr(TMdbStoredFunctionPtr{}, const_cast<TMdbStoredFunction*>(Header));
  return F;
}

TMdbStoredFunction* TMdbStoredFunctionManager::ParseStoredFunctionParams(TMdbBaseSession* Session, TMdbLexer* Lexer,
                                                                         TMdbStoredFunction* ParentFunction,
                                                                         TToken* Token, ::TMdbExpressions*& Params) {
  Params = nullptr;
  if (Lexer == nullptr || Token == nullptr) return nullptr;
  std::unique_ptr<TMdbExpressions> Args;
  return ParseCall(Session, Lexer, ParentFunction, *Token, Args).get();
}

std::uint64_t RoutinesGeneration(TMdbBaseSession* Session) {
  // Asked by every statement: the generation the database publishes for the registry in place, read
  // without holding the registry (a lock and two counts) and without searching the session's class.
  const TMdbLocalSession* L = AsLocalSession(Session);
  const TMdbDatabaseData* D = L != nullptr ? L->DatabaseData() : nullptr;
  return D != nullptr ? D->RoutinesGeneration() : 0;
}

TMdbSQLCommand::TChanges RoutineMayChange(const TMdbStoredFunction& F, TMdbBaseSession* Session,
                                          std::uint64_t Generation) {
  using TChanges = TMdbSQLCommand::TChanges;
  if (std::find(GAsking.begin(), GAsking.end(), &F) != GAsking.end()) return TChanges::Nothing;
  // Only the outermost answer is whole: an inner one leaves out the routines being asked around it.
  const bool Outermost = GAsking.empty();
  if (!Outermost) Generation = 0;
  else if (Generation == 0) Generation = RoutinesGeneration(Session);
  if (Generation != 0) {
    const std::uint64_t Kept = F.FMayChangeAsked.load(std::memory_order_acquire);
    if ((Kept >> 2) == Generation) return static_cast<TChanges>(Kept & 3);
  }
  GAsking.push_back(&F);
  struct TPop {
    ~TPop() { GAsking.pop_back(); }
  } Pop;
  TChanges Most = TChanges::Nothing;
  for (std::size_t i = 0; Most != TChanges::Structure && i < F.FCommands.size(); ++i)
    Most = MostChanges(Most, F.FCommands[i]->MayChange(Session));
  if (Generation != 0) F.FMayChangeAsked.store((Generation << 2) | static_cast<std::uint64_t>(Most), std::memory_order_release);
  return Most;
}

TMdbSQLCommand::TChanges RoutineMayChange(const String& Name, TMdbBaseSession* Session) {
  const std::shared_ptr<TMdbStoredFunctionManager> M = StoredFunctionManagerOf(Session);
  if (M == nullptr) return TMdbSQLCommand::TChanges::Rows;
  TMdbStoredFunctionPtr F;
  const TMdbStoredFunction* Found = nullptr;
  try {
    Found = M->FindCallee(Name, Session, F);
  } catch (const EMdbException&) {
    return TMdbSQLCommand::TChanges::Rows;  // a definition that does not parse is refused as it runs
  }
  return Found != nullptr ? RoutineMayChange(*Found, Session) : TMdbSQLCommand::TChanges::Rows;
}

bool CallMayChange(const TMdbExprNode* N, TMdbBaseSession* Session) {
  return N->IsRoutineCall() &&
         RoutineMayChange(static_cast<const TMdbExprNodeStoredFunction*>(N)->FStoredFunctionName, Session) !=
             TMdbSQLCommand::TChanges::Nothing;
}

void RoutineNoteWrites(const String& Name, TMdbBaseSession* Session, TMdbWrittenTables& Written) {
  const std::shared_ptr<TMdbStoredFunctionManager> M = StoredFunctionManagerOf(Session);
  TMdbStoredFunctionPtr Registered;
  const TMdbStoredFunction* F = nullptr;
  try {
    if (M != nullptr) F = M->FindCallee(Name, Session, Registered);
  } catch (const EMdbException&) {
    F = nullptr;  // a definition that does not parse is refused as it runs
  }
  // A routine that cannot be found, or whose definition does not parse, is refused as it is called:
  // it writes nothing. One made, or changed, between this answer and the call writes as its writes
  // reach their tables, as any routine does that is altered under a running statement: a statement
  // never holds its tables for writing because a routine was being changed.
  if (F == nullptr) return;
  if (std::find(GAskingWrites.begin(), GAskingWrites.end(), F) != GAskingWrites.end()) return;
  // Only the outermost answer is whole: an inner one leaves out the routines being asked around it.
  const bool Outermost = GAskingWrites.empty();
  const std::uint64_t Generation = Outermost ? RoutinesGeneration(Session) : 0;
  if (Generation != 0) {
    const std::lock_guard G(F->FWritesLock);
    if (F->FWritesAsked == Generation) {
      Written.AddAll(F->FWrites);
      return;
    }
  }
  TMdbWrittenTables Own;
  {
    GAskingWrites.push_back(F);
    struct TPop {
      ~TPop() { GAskingWrites.pop_back(); }
    } Pop;
    for (std::size_t i = 0; !Own.Any && i < F->FCommands.size(); ++i) F->FCommands[i]->NoteWrites(Session, Own);
  }
  if (Generation != 0) {
    const std::lock_guard G(F->FWritesLock);
    F->FWrites = Own;
    F->FWritesAsked = Generation;
  }
  Written.AddAll(Own);
}

void RunStoredFunction(const TMdbStoredFunctionPtr& F, TMdbBaseSession* Session, std::int32_t ArgumentCount,
                       const std::function<TMdbVariant*(std::int32_t)>& Argument, TMdbVariant* Result,
                       std::uint64_t Generation) {
  // The arguments' routines run in the same whole change as the body.
  RunRoutineWhole(*F, Session, Generation, [&] {
    const std::int32_t n = ArgumentCount;
    // The definition may have changed since the call was parsed: check the arguments again.
    if (n > F->FParamCount) throw EMdbException(ESFInvalidParamCount12119, {F->FFunctionName, n, F->FParamCount});
    std::unique_ptr<TMdbSQLParams> Run = F->GetParams();
    for (std::int32_t i = n; i < F->FParamCount; ++i)
      if (Run->GetValue(i)->DataType() == bftUnknown)
        throw EMdbException(ESFMissingParameter, {i + 1, F->FFunctionName, F->FParamCount, 0, 0});
    for (std::int32_t i = 0; i < n; ++i) {
      TMdbVariant* V = Argument(i);
      // The value only: the entry keeps its own name, so a caller's variable passed as an argument
      // (RESULT included) never renames the callee's parameter.
      if (V != nullptr) Run->GetValue(i)->Assign(V, true, false);
      else Run->GetValue(i)->SetNull();
    }
    F->Execute(Session, Run.get(), Result);
  });
}

// ---- the call node -------------------------------------------------------------------------------------

TMdbExprNodeStoredFunction::TMdbExprNodeStoredFunction(TMdbExpression* aParentExpr, const String& aStoredFunctionName,
                                                       std::unique_ptr<TMdbExpressions> aParams)
    : TMdbExprNode(aParentExpr, doUNDEFINED, false, false), FStoredFunctionName(aStoredFunctionName) {
  // The arguments become the node's children, in this node's expression: binding to rows, copying
  // and parameter refreshes reach them as they reach any operand.
  if (aParams)
    for (std::int32_t i = 0; i < aParams->GetCount(); ++i)
      if (TMdbExprNode* Root = aParams->GetValue(i)->Root()) Children.push_back(Root->MakeCopy(aParentExpr));
}

TMdbExprNodeStoredFunction::~TMdbExprNodeStoredFunction() = default;

const TMdbStoredFunctionPtr& TMdbExprNodeStoredFunction::GetStoredFunction(int NotFoundCode) {
  static const TMdbStoredFunctionPtr None;
  if (LParentExpr == nullptr || LParentExpr->LSession == nullptr) return None;
  // Read before the lookup: a change racing with it makes the next evaluation look again.
  const std::uint64_t Generation = RoutinesGeneration(LParentExpr->LSession);
  if (FCached && Generation != 0 && Generation == FCachedGeneration) return FCached;
  FCached.reset();
  std::shared_ptr<TMdbStoredFunctionManager> M = StoredFunctionManagerOf(LParentExpr->LSession);
  if (M == nullptr) throw EMdbException(NotFoundCode, SMdbCannotFindFunction, {FStoredFunctionName});
  TMdbStoredFunctionPtr Found = M->FindParsedFunction(FStoredFunctionName, LParentExpr->LSession);
  if (!Found) throw EMdbException(NotFoundCode, SMdbCannotFindFunction, {FStoredFunctionName});
  FCached = std::move(Found);
  FCachedGeneration = Generation;
  return FCached;
}

TMdbVariant* TMdbExprNodeStoredFunction::GetDataValue() {
  if (LParentExpr == nullptr) throw EMdbException(EMdbNilPointer12122);
  // Held by the node while the call runs: the body's statements are copies, which never evaluate
  // this node, so nothing replaces it meanwhile.
  const TMdbStoredFunctionPtr& F = GetStoredFunction(12472);
  if (!F) throw EMdbException(EMdbCannotFindFunction12472, {FStoredFunctionName});
  // GetStoredFunction found F in the registry as it stands now (FCachedGeneration).
  RunStoredFunction(F, LParentExpr->LSession, GetChildrenCount(), [this](std::int32_t i) { return Child(i)->GetDataValue(); },
                    &Value, FCachedGeneration);
  return &Value;
}

bool TMdbExprNodeStoredFunction::IsAssignedToSourceDataset(TMdbConditionTarget*) {
  // A call runs SQL of its own: it is evaluated on the operator's rows, never inside a cursor's scan.
  return false;
}

TMdbAdvancedFieldType TMdbExprNodeStoredFunction::GetDataType() {
  TMdbStoredFunctionPtr F = GetStoredFunction(12473);
  if (!F) throw EMdbException(EMdbCannotFindFunction12473, {FStoredFunctionName});
  return BaseToAdvancedFieldType(F->FResultType);
}

std::int32_t TMdbExprNodeStoredFunction::GetDataSize() {
  TMdbStoredFunctionPtr F = GetStoredFunction(12474);
  if (!F) throw EMdbException(EMdbCannotFindFunction12474, {FStoredFunctionName});
  return F->FResultTypeSize;
}

TMdbExprNodePtr TMdbExprNodeStoredFunction::CreateEmptyNode(TMdbExpression* aParentExpr) const {
  return std::make_unique<TMdbExprNodeStoredFunction>(aParentExpr, String(), nullptr);
}

void TMdbExprNodeStoredFunction::Assign(const TMdbExprNode* Source) {
  TMdbExprNode::Assign(Source);
  FStoredFunctionName = static_cast<const TMdbExprNodeStoredFunction*>(Source)->FStoredFunctionName;
}

TMdbExprNodePtr TMdbExprNodeField::NewBareCall(TMdbExpression* aParentExpr) const {
  return std::make_unique<TMdbExprNodeStoredFunction>(aParentExpr, FFieldName, nullptr);
}

bool NamesBareRoutineCall(const TMdbExpression& E, const String& Name) {
  if (E.LCursor != nullptr) return false;
  const std::shared_ptr<TMdbStoredFunctionManager> M = StoredFunctionManagerOf(E.LSession);
  if (M == nullptr) return false;
  const TMdbStoredFunction* F = nullptr;
  TMdbStoredFunctionPtr Registered;
  try {
    F = M->FindCallee(Name, E.LSession, Registered);
  } catch (const EMdbException&) {
    return false;  // a definition that does not parse is no call: the word stays a column
  }
  if (F == nullptr) return false;
  for (std::int32_t i = 0; i < F->FParamCount; ++i)
    if (F->FParams->GetValue(i)->DataType() == bftUnknown) return false;
  return true;
}

TMdbExprNodePtr ParseRoutineCall(TMdbExpression& E, TMdbLexer& L, TToken& T) {
  const std::shared_ptr<TMdbStoredFunctionManager> M = StoredFunctionManagerOf(E.LSession);
  if (M == nullptr) return nullptr;
  const String Name = T.Text;
  std::unique_ptr<TMdbExpressions> Args;
  if (!M->ParseCall(E.LSession, &L, dynamic_cast<TMdbStoredFunction*>(E.LStoredFunction), T, Args)) return nullptr;
  if (!L.GetCurrentToken(T)) {
    T.TokenType = tktNone;
    T.Text.clear();
    T.ReservedWord = rwNone;
  }
  return std::make_unique<TMdbExprNodeStoredFunction>(&E, Name, std::move(Args));
}

}  // namespace mdbsql
