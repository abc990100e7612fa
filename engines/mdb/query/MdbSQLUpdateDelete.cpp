#include <cstring>

#include "engines/mdb/components/MdbDataSet.h"
#include "engines/mdb/components/MdbDatabase.h"
#include "engines/mdb/query/MdbExprSubQuery.h"
#include "engines/mdb/query/MdbExprTypeCheck.h"
#include "engines/mdb/query/MdbQueryConst.h"
#include "engines/mdb/query/MdbSQLDataChange.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbTypeTable.h"
#include "engines/mdb/storage/MdbFieldDefs.h"
#include "platform/db/Fields.h"
#include "platform/rtl/SysUtils.h"

namespace mdbsql {

namespace {

// A dataset bookmark is the record id as the record buffer holds it: Int32 page, UInt16 item.
constexpr std::size_t kRecordIDSize = 6;

// A value that is the same for every row: literals and parameters, and arithmetic and casts over
// them. Anything reading a row, a table or the clock is not.
bool IsConstant(TMdbExprNode* Root) {
  bool Constant = Root != nullptr;
  ForEachNode(Root, [&](TMdbExprNode* N) {
    Constant = Constant && (dynamic_cast<TMdbExprNodeConst*>(N) != nullptr ||
                            dynamic_cast<TMdbExprNodeArithmetic*>(N) != nullptr ||
                            dynamic_cast<TMdbExprNodeCast*>(N) != nullptr);
  });
  return Constant;
}

// A value computed from the row being changed alone: its columns (no BLOB, which is read through the
// record's blocks), constants and the operators and built-in functions over them. Sub-queries, stored
// functions, routine variables, aggregates and table reads may see other rows, or change them, while
// the statement runs.
bool ReadsOnlyItsRow(TMdbExprNode* Root) {
  bool Local = Root != nullptr;
  ForEachNode(Root, [&](TMdbExprNode* N) {
    if (!Local) return;
    if (auto* F = dynamic_cast<TMdbExprNodeField*>(N)) {
      Local = F->FFieldNo >= 0 && !F->FIsBlob && !F->CallsFunction();
      return;
    }
    Local = (dynamic_cast<TMdbExprNodeConst*>(N) != nullptr && dynamic_cast<TMdbExprNodeOuterValue*>(N) == nullptr) ||
            dynamic_cast<TMdbExprNodeArithmetic*>(N) != nullptr || dynamic_cast<TMdbExprNodeCast*>(N) != nullptr ||
            dynamic_cast<TMdbExprNodeComparison*>(N) != nullptr || dynamic_cast<TMdbExprNodeBoolean*>(N) != nullptr ||
            dynamic_cast<TMdbExprNodeStringFunction*>(N) != nullptr ||
            dynamic_cast<TMdbExprNodeIsNullFunction*>(N) != nullptr ||
            dynamic_cast<TMdbExprNodeNullIfFunction*>(N) != nullptr ||
            dynamic_cast<TMdbExprNodeVarcharResultFunction*>(N) != nullptr ||
            dynamic_cast<TMdbExprNodeDateFunction*>(N) != nullptr ||
            dynamic_cast<TMdbExprNodeDateArithmetic*>(N) != nullptr;
  });
  return Local;
}

// Whether a value of type Value reaches a field of type Field in one storage step as it would through
// the field: numbers into numbers, text into text, dates and times into their own kind, Booleans into
// Booleans. Anything else (text parsed as a number, numbers formatted as text, bytes cut to size)
// goes through the field.
bool StoresAsTheFieldWould(TMdbAdvancedFieldType Value, TFieldType Field) {
  const TMdbBaseFieldType V = AdvancedToBaseFieldType(Value);
  const bool Text = IsStringBaseType(V) || IsWideStringBaseType(V);
  switch (Field) {
    case ftSmallint:
    case ftWord:
    case ftShortint:
    case ftByte:
    case ftInteger:
    case ftFloat: return IsNumericBaseType(V) && !Text;
    case ftLargeint: return IsIntegerBaseType(V);
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftFixedWideChar: return Text;
    case ftDate: return V == bftDate;
    case ftTime: return V == bftTime;
    case ftDateTime:
    case ftTimeStamp: return V == bftDateTime;
    case ftBoolean: return V == bftLogical;
    default: return false;
  }
}

}  // namespace

// ==== TMdbSQLRowChange ===============================================================================

TMdbSQLRowChange::~TMdbSQLRowChange() = default;

void TMdbSQLRowChange::BuildSelecter(std::int32_t From, const TToken& At) {
  const TSQLCommand& Command = LLex->CurrentCommand();
  std::vector<TToken> Tokens;
  Tokens.reserve(static_cast<std::size_t>(8 + std::max(Command.NumTokens - From, 0)));
  const auto Add = [&](TTokenType Type, TReservedWord Word, const String& Text) {
    TToken& T = Tokens.emplace_back();
    T.TokenType = Type;
    T.ReservedWord = Word;
    T.Text = Text;
    T.LineNum = At.LineNum;
    T.ColumnNum = At.ColumnNum;
  };
  Add(tktReservedWord, rwSELECT, u"select");
  Add(tktString, rwNone, u"*");
  Add(tktReservedWord, rwFROM, u"from");
  if (IntoMemory) Add(tktReservedWord, rwMEMORY, u"MEMORY");
  if (!DatabaseName.empty() && !SameText(AnsiToString(DatabaseName), u"MEMORY")) {
    Add(tktString, rwNone, AnsiToString(DatabaseName));
    Add(tktDot, rwNone, u".");
  }
  Add(tktString, rwNone, TableName);
  if (!TableAlias.empty()) Add(tktString, rwNone, TableAlias);
  for (std::int32_t i = From; i < Command.NumTokens; ++i) Tokens.push_back(Command.Tokens[static_cast<std::size_t>(i)]);
  LLex->ReplaceCurrentCommandTokens(std::move(Tokens));
  InternalSelecter = Parsed(std::make_unique<TMdbSQLSelect>(LLex, FDatabaseParams, LStoredFunction));
  FAtEnd = true;
}

void TMdbSQLRowChange::CheckSelecterShape(const char16_t* Statement) const {
  const TMdbSQLSelect& S = *InternalSelecter;
  const char16_t* What = nullptr;
  if (S.FromTables.size() != 1) What = u"a second table";
  else if (S.FromTables[0]->TableType == attJoinedTable) What = u"JOIN";
  else if (S.FromTables[0]->TableType == attSubQuery) What = u"a derived table";
  else if (!S.GroupByFields.empty()) What = u"GROUP BY";
  else if (S.HavingCondition) What = u"HAVING";
  else if (!S.OrderBySpecs.empty() || !S.OrderByIndex.empty()) What = u"ORDER BY";
  if (What != nullptr) throw EMdbException(EDmlOnlyWhere, {String(Statement), String(What)});
}

void TMdbSQLRowChange::PlanRows() {
  if (!InternalSelecter) throw EMdbException(EMdbNilPointer12424);
  TMdbSQLSelect& Q = *InternalSelecter;
  Q.FReopen = FReopen;
  Q.FLockTablesInWriteMode = true;
  Q.LParams = LParams;
  Q.PlanAhead(true);
}

TMdbDataSet* TMdbSQLRowChange::OpenRows(TMdbPlanRun& Plan, bool& ReadOnly, const char16_t* Statement) {
  if (!InternalSelecter) throw EMdbException(EMdbNilPointer12424);
  TMdbSQLSelect& Q = *InternalSelecter;
  // The internal query is the root of its own run whoever runs the statement: only a root result
  // can stay a live view of the table, and a copy of the rows is never the table.
  bool QueryReadOnly = false;
  {
    const TMdbKeptPlanRun Kept(Q, Plan);
    Q.ExecSQL(true, true, QueryReadOnly);
  }
  auto* Rows = Q.RootAO && Q.RootAO->IsLive() ? dynamic_cast<TMdbDataSet*>(Q.RootAO->ResultDataset()) : nullptr;
  // A view over a join or a grouping is a copy of its rows: a change there would be lost.
  if (Rows == nullptr || QueryReadOnly || IsCopiedView(Rows))
    throw EMdbException(EDmlReadOnlyResult, {String(Statement), TableName});
  // A row WHERE chose that a function it calls removed since is neither changed nor counted.
  Rows->Handle()->HideRemovedStartRows();
  ReadOnly = false;
  return Rows;
}

void TMdbSQLRowChange::NoteWrites(TMdbBaseSession* Session, TMdbWrittenTables& Written) {
  TMdbSQLDataChange::NoteWrites(Session, Written);
  if (InternalSelecter) InternalSelecter->NoteWrites(Session, Written);
}

TMdbSQLCommand::TChanges TMdbSQLRowChange::PlanMayChange(TMdbBaseSession* Session) {
  const TChanges Values = TMdbSQLDataChange::PlanMayChange(Session);
  return InternalSelecter ? MostChanges(Values, InternalSelecter->PlanMayChange(Session)) : Values;
}

bool TMdbSQLRowChange::UpdateParams(TMdbSQLParams* SQLParams) {
  const bool Stands = TMdbSQLCommand::UpdateParams(SQLParams);
  return (!InternalSelecter || InternalSelecter->UpdateParams(SQLParams)) && Stands;
}

void TMdbSQLRowChange::UpdateExpressionParams() { RebindWith(InternalSelecter.get()); }

void TMdbSQLRowChange::ParkTables(bool /*ResultRead*/) {
  if (InternalSelecter) InternalSelecter->ParkPlanTables(true);
  UnprepareValueSubQueries();
}

void TMdbSQLRowChange::CopySelecter(const TMdbSQLRowChange& Source) {
  IntoMemory = Source.IntoMemory;
  TableAlias = Source.TableAlias;
  InternalSelecter.reset();
  if (!Source.InternalSelecter) return;
  InternalSelecter = std::make_unique<TMdbSQLSelect>(nullptr, FDatabaseParams, LStoredFunction);
  InternalSelecter->Assign(Source.InternalSelecter.get());
}

// ==== TMdbSQLUpdate ==================================================================================

TMdbSQLUpdate::TMdbSQLUpdate(TMdbLexer* Lexer, const TMdbSQLDatabaseParams& aDatabaseParams, TMdbLocalNames* aStoredFunction)
    : TMdbSQLRowChange(Lexer, aDatabaseParams, aStoredFunction) {
  if (LLex != nullptr) Parse();
}

TMdbSQLUpdate::~TMdbSQLUpdate() = default;

std::unique_ptr<TMdbSQLCommand> TMdbSQLUpdate::CreateCopy() const {
  return std::make_unique<TMdbSQLUpdate>(nullptr, FDatabaseParams, LStoredFunction);
}

void TMdbSQLUpdate::Assign(const TMdbSQLCommand* Source) {
  TMdbSQLCommand::Assign(Source);
  const auto* S = static_cast<const TMdbSQLUpdate*>(Source);
  CopyValues(*S);
  CopySelecter(*S);
}

void TMdbSQLUpdate::Clear() {
  FieldNames.Clear();
  FieldValues.Clear();
  CollectValueNodes();
}

void TMdbSQLUpdate::Parse() {
  if (!ReadCurrentToken()) throw EMdbException(EExprBlankCommand30216);
  const TToken Start = Token;
  ExpectNextToken(kNameOrReservedTokens, 30217, SSQLTableNameExpected);
  IntoMemory = false;
  ParseTableName();
  if (FAtEnd) RaiseUnexpectedEnd();
  if (!IsWord(rwSET))
    throw EMdbException(EExprTokenExpected30220, {String(u"SET"), Token.Text, Token.LineNum, Token.ColumnNum});
  for (;;) {
    if (!ReadNextToken()) RaiseUnexpectedEnd();
    FieldNames.Add(Token.Text, false);
    if (!ReadNextToken()) RaiseUnexpectedEnd();
    if (!IsTokenText(Token, u"="))
      throw EMdbException(EExprTokenExpected30221, {String(u"="), Token.Text, Token.LineNum, Token.ColumnNum});
    if (!ReadNextToken()) RaiseUnexpectedEnd();
    ParseValue(30218);
    if (FAtEnd || IsWord(rwWHERE)) break;
    if (Token.TokenType != tktComma)
      throw EMdbException(EExprTokenExpected30222, {String(u","), Token.Text, Token.LineNum, Token.ColumnNum});
    TToken Next;
    if (!LLex->LookNextToken(Next)) throw EMdbException(EExprUnexpectedEnd30223, {Token.LineNum, Token.ColumnNum});
  }
  CheckEachNameOnce(u"UPDATE");
  CollectValueNodes();
  const std::int32_t Where = FAtEnd ? LLex->CurrentCommand().NumTokens : LLex->GetCurrentTokenNo();
  BuildSelecter(Where, Start);
  CheckSelecterShape(u"UPDATE");
}

void TMdbSQLUpdate::ExecSQL(bool /*IsRoot*/, bool /*RequestLive*/, bool& ReadOnly) {
  RowsAffected = 0;
  ReadOnly = false;
  if (!InternalSelecter) throw EMdbException(EMdbNilPointer12424);
  // The tables the values' sub-queries read are taken with the rows' (see TMdbPlanRun::Lock).
  PlanValueSubQueries();
  PlanRows();
  // Begun before the rows are opened: the table joins the change when the query takes its lock.
  RunInWholeChange(true, [&](std::optional<TMdbPlanRun>& Run) {
    TMdbDataSet* Rows = OpenRows(Run.emplace(*InternalSelecter, this), ReadOnly, u"UPDATE");
    if (CanUpdateInBulk(Rows)) UpdateInBulk(Rows);
    else UpdateRowByRow(Rows);
  });
}

bool TMdbSQLUpdate::CanUpdateInBulk(TMdbDataSet* Rows) {
  TMdbCursor* C = Rows->Handle();
  for (std::int32_t i = 0; i < FieldValues.GetCount(); ++i) {
    TMdbExpression* E = FieldValues.GetValue(i);
    E->AssignCursor(C);
    // Bound, a value's columns have their types: what those refuse is refused before any row changes,
    // the column's writer's refusal of the value's type among them. A kept statement run again meets
    // the types its last run met: values of other types, or a table changed since, make the statement
    // anew.
    if (!FReopen) {
      const TMdbAdvancedFieldType Type = CheckExpressionTypes(E->Root());
      if (const TMdbAdvFieldDef* Def = Rows->AdvFieldDefs().Find(FieldNames.Strings(i)))
        CheckAssignable(Type, AdvancedToBaseFieldType(Def->DataType));
    }
    // A kept statement runs again: its sub-queries' results are those of the last run.
    if (ValuesHaveSubQueries())
      ForEachNode(E->Root(), [](TMdbExprNode* N) {
        if (auto* Q = dynamic_cast<TMdbExprNodeSubQuery*>(N)) Q->Invalidate();
      });
  }
  // Update events are fired by the dataset, one row at a time.
  if (!Rows->AllowsDirect(TMdbDataSet::TDirectAccess::Update)) return false;
  FPerRowValues = false;
  for (std::int32_t i = 0; i < FieldValues.GetCount(); ++i) {
    TMdbExprNode* Root = FieldValues.GetValue(i)->Root();
    const bool Constant = IsConstant(Root);
    if (!Constant && !ReadsOnlyItsRow(Root)) return false;
    FPerRowValues = FPerRowValues || !Constant;
    const TMdbAdvFieldDef* Def = Rows->AdvFieldDefs().Find(FieldNames.Strings(i));
    if (Def == nullptr) throw EMdbException(EDmlCannotFindField, {FieldNames.Strings(i), TableName});
    TField* F = Rows->FieldByName(FieldNames.Strings(i));
    if (!Constant && !StoresAsTheFieldWould(Root->GetDataType(), F->DataType())) return false;
    // A BLOB value is written through the record's BLOB blocks, which the bulk step does not do.
    if (IsBLOBAdvancedType(Def->DataType) && (!Constant || !FieldValues.GetValue(i)->GetValue(true)->IsNull()))
      return false;
  }
  return true;
}

void TMdbSQLUpdate::UpdateInBulk(TMdbDataSet* Rows) {
  const std::int32_t Count = FieldValues.GetCount();
  std::vector<TMdbVariant> Copies(static_cast<std::size_t>(Count));
  std::vector<TMdbVariant*> Values;
  Values.reserve(Copies.size());
  // Each value is taken before the row changes (SET a = b, b = a swaps).
  const auto Evaluate = [&](const Byte* Row) {
    for (std::int32_t i = 0; i < Count; ++i) {
      TMdbExpression* E = FieldValues.GetValue(i);
      TMdbVariant& V = Copies[static_cast<std::size_t>(i)];
      if (Row != nullptr) E->AssignCursorBuffer(Row);
      TMdbVariant* Value = E->GetValue(true);
      // Converted, checked and refused by the column's writer, as on every other path.
      if (Row == nullptr) V.Assign(Value, true, false);
      else if (Value->IsNull()) V.SetNull();
      // Into the buffer of the last row's value where the size is the same (numbers, dates).
      else V.SetData(Value->PData(), Value->DataSize(), Value->DataType(), true, false);
    }
  };
  for (std::int32_t i = 0; i < Count; ++i) Values.push_back(&Copies[static_cast<std::size_t>(i)]);
  if (!FPerRowValues) Evaluate(nullptr);
  RowsAffected += Rows->UpdateVisibleRecords(&FieldNames, Values, FPerRowValues ? TMdbRowValues(Evaluate) : TMdbRowValues());
}

void TMdbSQLUpdate::UpdateRowByRow(TMdbDataSet* Rows) {
  const std::int32_t Count = FieldValues.GetCount();
  // Fields and buffers once per statement; a row costs no allocation beyond a value outgrowing the
  // last one of its column.
  std::vector<TField*> Fields;
  Fields.reserve(static_cast<std::size_t>(Count));
  for (std::int32_t i = 0; i < Count; ++i) Fields.push_back(Rows->FieldByName(FieldNames.Strings(i)));
  std::vector<TMdbVariant> Values(static_cast<std::size_t>(Count));
  const std::size_t BookmarkAt = static_cast<std::size_t>(Rows->Handle()->Layout().BookmarkOffset);
  // The rows the statement changes are those WHERE chose before the first change: a changed row may
  // move within the index answering WHERE, or into WHERE, and must be neither met again nor counted
  // twice; one that leaves WHERE must not make the walk skip its neighbour.
  std::vector<TMdbRecordID> Chosen;
  Chosen.reserve(static_cast<std::size_t>(std::max<Int64>(Rows->Handle()->GetRecordCount(), 0)));
  for (Rows->First(); !Rows->Eof(); Rows->Next()) {
    Chosen.push_back(TMdbCursor::RecordIDOfBookmark(Rows->ActiveBuffer() + BookmarkAt));
  }
  // A function the statement calls may remove rows of the table: a row gone before the statement
  // comes to it, or while its new values are computed, is passed over, neither changed nor counted.
  bool CallsRoutines = InternalSelecter->FCallsRoutines;
  for (std::int32_t i = 0; i < Count && !CallsRoutines; ++i) {
    std::vector<TMdbExprNode*> Nodes;
    CollectStatementNodes(FieldValues.GetValue(i)->Root(), Nodes);
    CallsRoutines = std::any_of(Nodes.begin(), Nodes.end(), [](TMdbExprNode* N) { return N->IsRoutineCall(); });
  }
  TMdbCursor* Cursor = Rows->Handle();
  const auto Gone = [&](const TMdbRecordID& Id) { return CallsRoutines && Cursor->IsStartRowGone(Id); };
  TBookmark Bookmark(kRecordIDSize, 0);
  const auto GoTo = [&](const TMdbRecordID& Id) {
    std::memcpy(Bookmark.data(), &Id.PageNo, sizeof Id.PageNo);
    std::memcpy(Bookmark.data() + sizeof Id.PageNo, &Id.PageItemNo, sizeof Id.PageItemNo);
    Rows->GotoBookmark(Bookmark);
  };
  // Every value reads the row as it was before this statement touched it (SET a = b, b = a swaps).
  const auto Evaluate = [&](TMdbVariant* Out) {
    const Byte* Row = Rows->ActiveBuffer();
    for (std::int32_t i = 0; i < Count; ++i) {
      TMdbExpression* E = FieldValues.GetValue(i);
      E->AssignCursorBuffer(Row);
      Out[i].Assign(E->GetValue(true), true, false);
    }
  };
  // A correlated sub-query reads other rows of the table as well, and would see those this statement
  // changed before: then every row's values are taken before the first change.
  bool ReadsOtherRows = false;
  for (std::int32_t i = 0; i < Count; ++i)
    ForEachNode(FieldValues.GetValue(i)->Root(), [&](TMdbExprNode* N) {
      if (auto* Q = dynamic_cast<TMdbExprNodeSubQuery*>(N); Q != nullptr && Q->Correlated()) ReadsOtherRows = true;
    });
  std::vector<TMdbVariant> Taken(ReadsOtherRows ? Chosen.size() * Values.size() : 0);
  if (ReadsOtherRows)
    for (std::size_t k = 0; k < Chosen.size(); ++k) {
      if (Gone(Chosen[k])) continue;
      GoTo(Chosen[k]);
      Evaluate(&Taken[k * Values.size()]);
    }
  for (std::size_t k = 0; k < Chosen.size(); ++k) {
    if (Gone(Chosen[k])) continue;
    GoTo(Chosen[k]);
    TMdbVariant* Row = ReadsOtherRows ? &Taken[k * Values.size()] : Values.data();
    if (!ReadsOtherRows) Evaluate(Row);
    if (Gone(Chosen[k])) continue;
    Rows->Edit();
    for (std::int32_t i = 0; i < Count; ++i) AssignVariantToField(&Row[i], Fields[static_cast<std::size_t>(i)]);
    Rows->Post();
    ++RowsAffected;
  }
}

// ==== TMdbSQLDelete ==================================================================================

TMdbSQLDelete::TMdbSQLDelete(TMdbLexer* Lexer, const TMdbSQLDatabaseParams& aDatabaseParams, TMdbLocalNames* aStoredFunction)
    : TMdbSQLRowChange(Lexer, aDatabaseParams, aStoredFunction) {
  if (LLex != nullptr) Parse();
}

TMdbSQLDelete::~TMdbSQLDelete() = default;

std::unique_ptr<TMdbSQLCommand> TMdbSQLDelete::CreateCopy() const {
  return std::make_unique<TMdbSQLDelete>(nullptr, FDatabaseParams, LStoredFunction);
}

void TMdbSQLDelete::Assign(const TMdbSQLCommand* Source) {
  TMdbSQLCommand::Assign(Source);
  CopySelecter(*static_cast<const TMdbSQLDelete*>(Source));
}

void TMdbSQLDelete::Parse() {
  if (!ReadCurrentToken()) throw EMdbException(EExprBlankCommand30224);
  const TToken Start = Token;
  if (!ReadNextToken()) throw EMdbException(EExprUnexpectedEnd30224, {Start.LineNum, Start.ColumnNum});
  // «DELETE FROM t ...» reads as «select * FROM t ...»: the FROM clause and what follows are the
  // SELECT's.
  const TSQLCommand& Command = LLex->CurrentCommand();
  std::vector<TToken> Tokens;
  Tokens.reserve(static_cast<std::size_t>(Command.NumTokens) + 1);
  TToken& Select = Tokens.emplace_back(Start);
  Select.TokenType = tktReservedWord;
  Select.ReservedWord = rwSELECT;
  Select.Text = u"select";
  Select.ParamValue = nullptr;
  TToken& All = Tokens.emplace_back(Start);
  All.TokenType = tktString;
  All.ReservedWord = rwNone;
  All.Text = u"*";
  All.ParamValue = nullptr;
  // DELETE need not open the command: in a routine's body the command also holds the BEGIN before it.
  for (std::int32_t i = LLex->GetCurrentTokenNo(); i < Command.NumTokens; ++i)
    Tokens.push_back(Command.Tokens[static_cast<std::size_t>(i)]);
  LLex->ReplaceCurrentCommandTokens(std::move(Tokens));
  InternalSelecter = Parsed(std::make_unique<TMdbSQLSelect>(LLex, FDatabaseParams, LStoredFunction));
  FAtEnd = true;
  CheckSelecterShape(u"DELETE");
  const TMdbTableReference& Table = *InternalSelecter->FromTables[0];
  TableName = Table.TableName;
  DatabaseName = Table.DatabaseName;
  IntoMemory = Table.InMemory;
  TableAlias = Table.Pseudonym;
}

void TMdbSQLDelete::ExecSQL(bool /*IsRoot*/, bool /*RequestLive*/, bool& ReadOnly) {
  RowsAffected = 0;
  ReadOnly = false;
  if (!InternalSelecter) throw EMdbException(EMdbNilPointer12424);
  PlanRows();
  RunInWholeChange(true, [&](std::optional<TMdbPlanRun>& Run) { DeleteRows(Run, ReadOnly); });
}

void TMdbSQLDelete::DeleteRows(std::optional<TMdbPlanRun>& Run, bool& ReadOnly) {
  TMdbDataSet* Rows = OpenRows(Run.emplace(*InternalSelecter, this), ReadOnly, u"DELETE");
  if (!Rows->AllowsDirect(TMdbDataSet::TDirectAccess::Delete)) {
    // Delete events are fired by the dataset, one row at a time.
    for (Rows->First(); !Rows->Eof();) {
      Rows->Delete();
      ++RowsAffected;
    }
  } else {
    RowsAffected = Rows->DeleteVisibleRecords();
  }
}

}  // namespace mdbsql
