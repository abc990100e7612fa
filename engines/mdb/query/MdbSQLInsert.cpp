#include <algorithm>

#include "engines/mdb/components/MdbComponentsConst.h"
#include "engines/mdb/components/MdbCopyRecords.h"
#include "engines/mdb/components/MdbDatabase.h"
#include "engines/mdb/components/MdbTable.h"
#include "engines/mdb/query/MdbExprSubQuery.h"
#include "engines/mdb/query/MdbExprTypeCheck.h"
#include "engines/mdb/query/MdbQueryConst.h"
#include "engines/mdb/query/MdbSQLDataChange.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbTypeTable.h"
#include "engines/mdb/storage/MdbAdvancedTableData.h"
#include "engines/mdb/storage/MdbFieldDefs.h"
#include "engines/mdb/storage/MdbLocalCursor.h"
#include "engines/mdb/storage/MdbRecordManager.h"
#include "engines/mdb/storage/MdbRowWriter.h"
#include "platform/db/FieldTypes.h"
#include "platform/db/Fields.h"
#include "platform/rtl/SysUtils.h"

namespace mdbsql {

namespace {

// Counted through the table's cursor, which raises what stops the count (a refused lock), where
// RecordCount would give 0 for it.
std::int32_t RowCount(TMdbTable& T) { return static_cast<std::int32_t>(T.Handle()->GetRecordCount()); }

}  // namespace

TMdbSQLInsert::TMdbSQLInsert(TMdbLexer* Lexer, const TMdbSQLDatabaseParams& aDatabaseParams, TMdbLocalNames* aStoredFunction)
    : TMdbSQLDataChange(Lexer, aDatabaseParams, aStoredFunction) {
  if (LLex != nullptr) Parse();
}

TMdbSQLInsert::~TMdbSQLInsert() = default;

std::unique_ptr<TMdbSQLCommand> TMdbSQLInsert::CreateCopy() const {
  return std::make_unique<TMdbSQLInsert>(nullptr, FDatabaseParams, LStoredFunction);
}

void TMdbSQLInsert::Assign(const TMdbSQLCommand* Source) {
  TMdbSQLCommand::Assign(Source);
  const auto* S = static_cast<const TMdbSQLInsert*>(Source);
  FTable.reset();
  FValueFields.clear();
  FRowPath = TRowPath::Unknown;
  IntoMemory = S->IntoMemory;
  TableAlias = S->TableAlias;
  CopyValues(*S);
  InternalSelecter.reset();
  if (S->InternalSelecter) {
    InternalSelecter = std::make_unique<TMdbSQLUnion>(nullptr, FDatabaseParams, LStoredFunction);
    InternalSelecter->Assign(S->InternalSelecter.get());
  }
}

void TMdbSQLInsert::UpdateExpressionParams() { RebindWith(InternalSelecter.get()); }

void TMdbSQLInsert::NoteWrites(TMdbBaseSession* Session, TMdbWrittenTables& Written) {
  TMdbSQLDataChange::NoteWrites(Session, Written);
  if (InternalSelecter) InternalSelecter->NoteWrites(Session, Written);
}

TMdbSQLCommand::TChanges TMdbSQLInsert::PlanMayChange(TMdbBaseSession* Session) {
  const TChanges Values =
      MostChanges(ReadMayChange(Session, DatabaseName, false, TableName), TMdbSQLDataChange::PlanMayChange(Session));
  return InternalSelecter ? MostChanges(Values, InternalSelecter->PlanMayChange(Session)) : Values;
}

bool TMdbSQLInsert::UpdateParams(TMdbSQLParams* SQLParams) {
  const bool Stands = TMdbSQLCommand::UpdateParams(SQLParams);
  return (!InternalSelecter || InternalSelecter->UpdateParams(SQLParams)) && Stands;
}

// The VALUES form parks its own table at the end of each run; the query form parks its query's plan,
// whose rows are in the table by then.
void TMdbSQLInsert::ParkTables(bool /*ResultRead*/) {
  if (InternalSelecter) InternalSelecter->ParkPlanTables(true);
  UnprepareValueSubQueries();
}

bool TMdbSQLInsert::UnparkTables() { return !InternalSelecter || InternalSelecter->UnparkTables(); }

void TMdbSQLInsert::Parse() {
  if (!ReadCurrentToken()) throw EMdbException(EExprBlankCommand30204);
  if (!ReadNextToken()) throw EMdbException(EExprUnexpectedEnd30205, {Token.LineNum, Token.ColumnNum});
  if (!IsReservedWord(Token, rwINTO))
    throw EMdbException(EExprTokenExpected30206, {String(u"INTO"), Token.Text, Token.LineNum, Token.ColumnNum});
  if (!ReadNextToken()) RaiseUnexpectedEnd();
  // The target is in memory when MEMORY says so or the query's database is.
  IntoMemory = false;
  ParseTableName();
  const auto EndHere = [&](int Code) { throw EMdbException(Code, SExprUnexpectedEnd, {Token.LineNum, Token.ColumnNum}); };
  if (FAtEnd) EndHere(30213);
  if (Token.TokenType == tktLeftParenthesis) {
    for (;;) {
      if (!ReadNextToken()) RaiseUnexpectedEnd();
      if (!IsInMask(Token, kNameOrReservedTokens)) RaiseTokenError(2156, SSQLFieldNameExpected, Token);
      FieldNames.Add(Token.Text, false);
      if (!ReadNextToken()) RaiseUnexpectedEnd();
      if (Token.TokenType == tktRightParenthesis) break;
      if (Token.TokenType != tktComma) RaiseTokenError(30212, SDmlCommaOrParenthesisExpected, Token);
    }
    if (!ReadNextToken()) EndHere(30213);
    CheckEachNameOnce(u"INSERT");
  }
  if (IsWord(rwSELECT)) {
    // The query expression reads the rest of the command and refuses what it does not understand.
    InternalSelecter = Parsed(std::make_unique<TMdbSQLUnion>(LLex, FDatabaseParams, LStoredFunction));
    return;
  }
  if (IsWord(rwVALUES)) {
    if (!ReadNextToken()) RaiseUnexpectedEnd();
    if (Token.TokenType != tktLeftParenthesis) RaiseTokenError(30214, SDmlLeftParenthesisExpected, Token);
    for (;;) {
      if (!ReadNextToken()) EndHere(30203);
      ParseValue(30357);
      if (FAtEnd) EndHere(30203);
      if (Token.TokenType == tktRightParenthesis) break;
      // A value is followed by "," or ")": anything else would be dropped unseen, and the values
      // after it would land in the wrong columns.
      if (Token.TokenType != tktComma) RaiseTokenError(30207, SDmlCommaOrParenthesisExpected, Token);
    }
    ReadNextToken();
  } else if (IsWord(rwDEFAULT)) {
    if (!ReadNextToken()) RaiseUnexpectedEnd();
    if (!IsWord(rwVALUES))
      throw EMdbException(EExprTokenExpected30210, {String(u"VALUES"), Token.Text, Token.LineNum, Token.ColumnNum});
    ReadNextToken();
  } else {
    RaiseTokenError(30209, SDmlSourceExpected, Token);
  }
  // A second row list, or anything else after the statement, is refused rather than ignored.
  if (!FAtEnd) RaiseTokenError(30208, SSQLUnexpectedToken, Token);
  if (FieldNames.Count() > 0 && FieldNames.Count() != FieldValues.GetCount())
    throw EMdbException(EDmlCountMismatch, {FieldNames.Count(), FieldValues.GetCount()});
  CollectValueNodes();
}

void TMdbSQLInsert::ExecSQL(bool IsRoot, bool /*RequestLive*/, bool& ReadOnly) {
  RowsAffected = 0;
  // A statement with parameters runs again: its table stays open between runs, parked (MdbTable.h),
  // and the next run finds it as it left it unless DDL on the table closed it meanwhile.
  const bool Keep = !InternalSelecter && std::any_of(LParamExprNodes.begin(), LParamExprNodes.end(),
                                                     [](const TMdbExprNode* N) { return N->FIsParameter; });
  bool Reopen = !FTable || !FTable->Unpark();
  if (!Reopen && FDatabaseParams.Session != nullptr && FTable->GetBaseSession() != FDatabaseParams.Session) Reopen = true;
  struct TRelease {
    std::unique_ptr<TMdbTable>& Table;
    bool Park = false;
    ~TRelease() {
      if (Park && Table->Park()) return;
      try {
        if (Table) Table->Close();
      } catch (...) {
      }
      Table.reset();
    }
  } Release{FTable};
  if (Reopen) {
    FTable.reset();
    FValueFields.clear();
    FRowPath = TRowPath::Unknown;
    FTable = std::make_unique<TMdbTable>(nullptr);
    SetupTableComponent(FTable.get());
    // Opened before the statement takes its tables: a look, as its plan's reads are.
    const TMdbPlanLooks Looks(FDatabaseParams.Session);
    FTable->Open();
  }
  if (IsCopiedView(FTable.get())) throw EMdbException(EDmlReadOnlyResult, {String(u"INSERT"), TableName});
  if (InternalSelecter) {
    // Planned before the whole change begins (TMdbSQLCursorCommand::PlanAhead).
    TMdbSQLUnion& Q = *InternalSelecter;
    Q.FReopen = FReopen;
    Q.LParams = LParams;
    Q.PlanAhead(false);
    CheckSelectedTypes();
  }
  // One row posted is whole by itself, unless its values run stored functions that change rows (a
  // sub-query counts as one). Then the target, the tables the sub-queries read and what the functions
  // may write are held together, in the one order, before the values are made, and until the change
  // has ended (declared before it begins).
  std::optional<TMdbStatementHolds> ValueHolds;
  if (!InternalSelecter && ValuesHaveSubQueries()) PlanValueSubQueries();
  RunInWholeChange(InternalSelecter != nullptr || ValuesCallStoredFunctions(), [&](std::optional<TMdbPlanRun>& Run) {
    if (InternalSelecter) return InsertSelected(Run, IsRoot, ReadOnly);
    if (ValuesCallStoredFunctions()) {
      FValueHoldLists.RunTables.assign(1, {FTable->Handle(), true, false});
      ValueHolds.emplace(FValueHoldLists).Take(FDatabaseParams.Session, GetDefaultInMemory(), &LParamExprNodes, nullptr);
    }
    InsertValues();
  });
  Release.Park = Keep;
}

void TMdbSQLInsert::InsertValues() {
  TMdbTable& T = *FTable;
  const std::int32_t Count = FieldValues.GetCount();
  // Read under the list's lock: settled once with the fields.
  if (FValueFields.empty()) FValuesByName = FieldNames.Count() > 0 && FieldNames.Count() == Count;
  const bool ByName = FValuesByName;
  // Checked once per opening of the table, and at every run where a sub-query's plan gives a value.
  const bool Check = FValueFields.empty() || ValuesHaveSubQueries();
  if (FValueFields.empty()) {
    if (!ByName && Count > T.Fields().Count())
      throw EMdbException(EDmlTooManyValues, {Count, T.Fields().Count(), TableName});
    // Looked up once for the open table: a kept statement's next runs find them here.
    std::vector<TField*> Fields;
    Fields.reserve(static_cast<std::size_t>(Count));
    for (std::int32_t i = 0; i < Count; ++i) Fields.push_back(ByName ? T.FieldByName(FieldNames.Strings(i)) : T.Fields()[i]);
    FValueFields = std::move(Fields);
  }
  if (Check) CheckValueTypes();
  // A kept statement runs again: its sub-queries' results are those of the last run. (Values without
  // a sub-query, which counts as a call, have none to look for.)
  if (ValuesCallStoredFunctions())
    for (TMdbExprNode* N : LParamExprNodes)
      if (auto* Q = dynamic_cast<TMdbExprNodeSubQuery*>(N)) Q->Invalidate();
  if (FRowPath == TRowPath::Unknown) PrepareRowPath();
  if (FRowPath == TRowPath::Usable) {
    FRowValues.clear();
    for (std::int32_t i = 0; i < Count; ++i) FRowValues.push_back(FieldValues.GetValue(i)->GetValue(true));
    if (InsertRow()) {
      RowsAffected = 1;
      return;
    }
  }
  // Insert places the new row at the component's active row: it is shown again first after rows the
  // row path posted behind its back.
  if (FResyncPending) {
    FResyncPending = false;
    T.Resync(0);
  }
  T.Insert();
  try {
    for (std::int32_t i = 0; i < Count; ++i) {
      TField* F = FValueFields[static_cast<std::size_t>(i)];
      TMdbVariant* V = FieldValues.GetValue(i)->GetValue(true);
      if (V == nullptr)
        throw EMdbException(EDmlParameterUndefined,
                            {ByName ? FieldNames.Strings(i) : F->FieldName(),
                             AnsiToString(AdvancedFieldTypeName(FieldTypeToAdvancedFieldType(F->DataType())))});
      AssignVariantToField(V, F);
    }
    T.Post();
  } catch (...) {
    if (T.State() == dsInsert) T.Cancel();
    throw;
  }
  RowsAffected = 1;
}

void TMdbSQLInsert::CheckValueTypes() {
  // A sub-query's column is known once it is planned.
  if (ValuesHaveSubQueries()) PlanValueSubQueries();
  TMdbTable& T = *FTable;
  for (std::size_t i = 0; i < FValueFields.size(); ++i) {
    const TMdbAdvFieldDef* Def = T.AdvFieldDefs().Find(FValueFields[i]->FieldName());
    if (Def == nullptr) continue;
    const auto Value = static_cast<std::int32_t>(i);
    CheckAssignable(CheckExpressionTypes(FieldValues.GetValue(Value)->Root()), AdvancedToBaseFieldType(Def->DataType));
  }
}

void TMdbSQLInsert::CheckSelectedTypes() {
  TMdbAO* Root = InternalSelecter->PlanRoot();
  if (Root == nullptr) return;
  TMdbTable& T = *FTable;
  // The result's columns, in order (all of the operator's where it chose none).
  std::vector<const TMdbFieldLink*> Links;
  for (std::int32_t p = 0; p < Root->ResultFieldCount(); ++p) Links.push_back(&Root->ResultFieldLink(p));
  if (Links.empty()) Links = Root->VisibleLinks();
  for (std::size_t i = 0; i < Links.size(); ++i) {
    const auto Column = static_cast<std::int32_t>(i);
    TField* F = FieldNames.Count() > 0 ? (Column < FieldNames.Count() ? T.FindField(FieldNames.Strings(Column)) : nullptr)
                                       : (Column < T.Fields().Count() ? T.Fields()[Column] : nullptr);
    // (A column that goes nowhere is refused where the copy starts.)
    const TMdbAdvFieldDef* Def = F != nullptr ? T.AdvFieldDefs().Find(F->FieldName()) : nullptr;
    if (Def == nullptr) continue;
    // A computed column's values are its expression's, as they go into the table.
    const TMdbFieldLink& L = *Links[i];
    const TMdbAdvancedFieldType Type = L.IsExpression && L.Expr != nullptr ? CheckExpressionTypes(L.Expr->Root()) : L.FieldType;
    CheckAssignable(Type, AdvancedToBaseFieldType(Def->DataType));
  }
}

void TMdbSQLInsert::PrepareRowPath() {
  FRowPath = TRowPath::Unusable;
  FWriter.reset();
  FRow.reset();
  FValueColumns.clear();
  TMdbTable& T = *FTable;
  if (!T.AllowsDirect(TMdbDataSet::TDirectAccess::Insert) || !T.RequiredFieldsForDirect(FRequiredFields)) return;
  TMdbCursor* C = T.Handle();
  FRow = C->AllocateRecordBuffer();
  FWriter = std::make_unique<TMdbRowWriter>(*C, FRow.get());
  for (TField* F : FValueFields) {
    const TMdbRowWriter::TFieldRule Rule = T.DirectFieldRule(F);
    if (Rule.Values == TMdbRowWriter::TFieldValues::None) return;
    const std::int32_t Column = T.TableColumnOf(F);
    FWriter->SetFieldRule(Column, Rule);
    FValueColumns.push_back(Column);
  }
  FRowPath = TRowPath::Usable;
}

bool TMdbSQLInsert::InsertRow() {
  TMdbTable& T = *FTable;
  for (const TMdbVariant* V : FRowValues)
    if (V == nullptr) return false;
  Byte* Row = FRow.get();
  TMdbCursor* C = T.Handle();
  T.InitNewRow(Row);
  // A row given up before its post (left to the dataset's path, or a value refused) gives back the
  // blocks its BLOB defaults took, as a cancel does.
  const auto GiveUpRow = [&] {
    const TMdbRecordBufferLoan Loan(*C, Row);
    C->InternalCancel(true);
  };
  bool Taken = true;
  try {
    for (std::size_t i = 0; Taken && i < FRowValues.size(); ++i)
      Taken = FWriter->SetAsField(FValueColumns[i], *FRowValues[i]);
    for (std::size_t i = 0; Taken && i < FRequiredFields.size(); ++i)
      Taken = T.ReadRecordFieldData(FRequiredFields[i], Row, TValueBuffer{});
  } catch (...) {
    GiveUpRow();
    throw;
  }
  if (!Taken) {
    GiveUpRow();
    return false;
  }
  const TMdbRecordBufferLoan Loan(*C, Row);
  C->InternalInsert();
  FResyncPending = true;
  // Raised as the component's Post raises it, and the new row cancelled as its Cancel would.
  try {
    PostCursorRecord(*C, true);
  } catch (const Exception&) {
    try {
      C->InternalCancel(true);
    } catch (const EMdbRecordRefused&) {
    }
    throw;
  }
  return true;
}

void TMdbSQLInsert::InsertSelected(std::optional<TMdbPlanRun>& Run, bool IsRoot, bool& ReadOnly) {
  TMdbSQLUnion& Q = *InternalSelecter;
  TMdbTable& T = *FTable;
  TMdbWideStringList* Names = FieldNames.Count() > 0 ? &FieldNames : nullptr;
  std::int32_t Before = 0;
  String Log;
  // Any refusal fails the statement, which then puts back the rows copied before it: the copy stops
  // at the first.
  TMdbCopyRefusal Refusal;
  // Where the query reads no table it writes, its rows go into the target as they are made, without
  // a copy in the query's result first; the copy's checks and texts are the same either way.
  bool Inserted = false;
  const TMdbAO::TResultSink Sink = [&](TMdbAO& Root, TDataSet* Shape, const TMdbRowProducer& Produce) {
    const std::int32_t Columns = Shape->Fields().Count();
    if (Names != nullptr ? FieldNames.Count() != Columns : Columns > T.Fields().Count()) return false;
    for (std::int32_t i = 0; i < FieldNames.Count(); ++i)
      if (T.FindField(FieldNames.Strings(i)) == nullptr) return false;
    // A sub-query or a stored function may read the target whatever the leaves are.
    for (const TMdbExprNode* N : Q.LParamExprNodes)
      if (!N->FIsParameter) return false;
    auto* Target = dynamic_cast<TMdbLocalCursor*>(T.Handle());
    if (Target == nullptr || Target->TableData() == nullptr || !Root.ReadsOnlyTablesOtherThan(Target->TableData()))
      return false;
    Before = RowCount(T);
    Inserted = CopyProducedRecords(Shape, &T, tbopCopy, Names, Produce, Log, &Refusal);
    return Inserted;
  };
  struct TSinkScope {
    TMdbSQLUnion& Query;
    ~TSinkScope() {
      Query.SetResultSink(nullptr);
      Query.FWriteTarget = nullptr;
    }
  } Scope{Q};
  Q.SetResultSink(&Sink);
  // The sink fills the target while the query runs: the run takes it with its own tables.
  Q.FWriteTarget = T.Handle();
  // Otherwise the rows are copied out of the query's own result, so a query over the target itself
  // reads the table as it was before the first insert. The query's locks and holds stay until the
  // change has ended (RunInWholeChange), and the rows are counted under them.
  TMdbPlanRun& Plan = Run.emplace(Q, this);
  const TMdbKeptPlanRun Kept(Q, Plan);
  Q.ExecSQL(IsRoot, false, ReadOnly);
  if (!Inserted) {
    TDataSet* Source = Q.GetResultDataset();
    if (Source == nullptr) throw EMdbException(EMdbNilPointer12424);
    // Checked before the first row: a column list that does not match the query would put values
    // into the wrong columns, or silently drop some.
    const std::int32_t Columns = Source->Fields().Count();
    if (FieldNames.Count() > 0 && FieldNames.Count() != Columns)
      throw EMdbException(EDmlCountMismatch, {FieldNames.Count(), Columns});
    if (FieldNames.Count() == 0 && Columns > T.Fields().Count())
      throw EMdbException(EDmlTooManyValues, {Columns, T.Fields().Count(), TableName});
    // The copy skips a column it cannot find; a name the table lacks fails here, as it does for VALUES.
    for (std::int32_t i = 0; i < FieldNames.Count(); ++i) T.FieldByName(FieldNames.Strings(i));
    Before = RowCount(T);
    CopyTableRecords(Source, &T, true, tbopCopy, false, Names, Log, &Refusal);
  }
  RowsAffected = RowCount(T) - Before;
  if (Refusal.Record != 0 && !Refusal.Column.empty())
    throw EMdbException(EDmlInsertSelectValueRefused, {T.TableName(), Refusal.Record, Refusal.Column, Refusal.Reason});
  if (Refusal.Record != 0) throw EMdbException(EDmlInsertSelectRowRefused, {T.TableName(), Refusal.Record, Refusal.Reason});
  // A source that could not be read on, or a progress handler that aborted.
  if (!Log.empty()) throw EMdbException(EDmlInsertSelectFailed, {T.TableName(), Trim(Log)});
}

}  // namespace mdbsql
