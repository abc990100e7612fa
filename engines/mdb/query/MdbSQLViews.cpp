#include "engines/mdb/query/MdbSQLViews.h"

#include "engines/mdb/query/MdbQueryConst.h"
#include "engines/mdb/runtime/MdbContainers.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbUtils.h"
#include "engines/mdb/storage/MdbMetaDefs.h"
#include "engines/mdb/storage/MdbSession.h"

namespace mdbsql {

// ==== CREATE VIEW =====================================================================================

TMdbDDLCreateView::TMdbDDLCreateView(TMdbLexer* Lexer, const TMdbSQLDatabaseParams& aDatabaseParams,
                                     TMdbLocalNames* aStoredFunction)
    : TMdbDDLTableManipulation(Lexer, aDatabaseParams, aStoredFunction) {
  if (Lexer != nullptr) ParseView();
}

TMdbDDLCreateView::~TMdbDDLCreateView() = default;

void TMdbDDLCreateView::ParseView() {
  if (!ReadNextToken()) throw EMdbException(EExprBlankCommand12585);
  FIfNotExists = ParseIfExists(12586, 12587);
  ParseViewName(12599, SQryViewNameExpected);
  TToken Last = Token;
  if (!ReadNextToken()) throw EMdbException(EExprUnexpectedEnd12600, {Last.LineNum, Last.ColumnNum});
  if (Token.TokenType == tktLeftParenthesis) ParseColumnNames();
  if (!IsWord(rwAS)) RaiseExpected(12593, u"AS");
  Last = Token;
  if (!ReadNextToken()) throw EMdbException(EExprUnexpectedEnd12594, {Last.LineNum, Last.ColumnNum});
  if (!IsWord(rwSELECT)) RaiseExpected(12595, u"SELECT");
  ParseSelectText();
  ParseTableComment();
  Parse();
}

void TMdbDDLCreateView::ParseColumnNames() {
  FColumnNames = std::make_unique<TMdbWideStringList>();
  TToken Last = Token;
  if (!ReadNextToken()) throw EMdbException(EExprUnexpectedEnd12588, {Last.LineNum, Last.ColumnNum});
  while (Token.TokenType != tktRightParenthesis) {
    if (Token.TokenType == tktComma) {
      Last = Token;
      if (!ReadNextToken()) throw EMdbException(EExprUnexpectedEnd12589, {Last.LineNum, Last.ColumnNum});
    }
    if (!IsInMask(Token, kNameTokens)) RaiseTokenError(12591, SQryViewColumnSeparatorExpected, Token);
    FColumnNames->Add(Token.Text, false);
    Last = Token;
    if (!ReadNextToken()) throw EMdbException(EExprUnexpectedEnd12590, {Last.LineNum, Last.ColumnNum});
    if (Token.TokenType != tktComma && Token.TokenType != tktRightParenthesis)
      RaiseTokenError(12591, SQryViewColumnSeparatorExpected, Token);
  }
  Last = Token;
  if (!ReadNextToken()) throw EMdbException(EExprUnexpectedEnd12592, {Last.LineNum, Last.ColumnNum});
  if (FColumnNames->Count() == 0) FColumnNames.reset();
}

// The text is the SELECT's tokens joined by single blanks, each written so that it reads back the
// same: a string keeps its quotes, a bracketed name its brackets, a parameter its colon. The cursor
// stops on COMMENT or at the end.
void TMdbDDLCreateView::ParseSelectText() {
  FSelectStatement.clear();
  AppendTokenText(FSelectStatement, Token);
  while (ReadNextToken() && !IsWord(rwCOMMENT)) {
    if (IsWord(rwWITH)) {
      const TToken With = Token;
      if (!ReadNextToken()) throw EMdbException(EExprUnexpectedEnd12596, {With.LineNum, With.ColumnNum});
      if (IsWord(rwCHECK)) {
        const TToken Check = Token;
        if (!ReadNextToken()) throw EMdbException(EExprUnexpectedEnd12597, {Check.LineNum, Check.ColumnNum});
        // No SELECT holds WITH CHECK: anything but OPTION is a misspelt option, refused here rather
        // than stored into a text that cannot run.
        if (!IsWord(rwOPTION)) RaiseExpected(12597, u"OPTION");
        FWithCheckOption = true;
        // The option closes the SELECT: only the comment may follow, so no word after it can slip
        // into the stored text as an alias.
        ReadNextToken();
        return;
      }
      FSelectStatement += u" WITH";
    }
    FSelectStatement += u' ';
    AppendTokenText(FSelectStatement, Token);
  }
}

void TMdbDDLCreateView::ExecSQL(bool, bool, bool&) {
  RefuseInsideTransaction(10838);
  TMdbBaseSession* S = FDatabaseParams.Session;
  if (S == nullptr) throw EMdbException(EMdbNilPointer12598);
  if (FIfNotExists && S->TableExists(TableName)) return;
  S->CreateView(TableName, FSelectStatement, FColumnNames.get(), FWithCheckOption, FComment);
}

std::unique_ptr<TMdbSQLCommand> TMdbDDLCreateView::CreateCopy() const {
  return std::make_unique<TMdbDDLCreateView>(nullptr, FDatabaseParams, LStoredFunction);
}

void TMdbDDLCreateView::Assign(const TMdbSQLCommand* Source) {
  TMdbDDLTableManipulation::Assign(Source);
  const auto* S = static_cast<const TMdbDDLCreateView*>(Source);
  FIfNotExists = S->FIfNotExists;
  FWithCheckOption = S->FWithCheckOption;
  FSelectStatement = S->FSelectStatement;
  FColumnNames.reset();
  if (S->FColumnNames) {
    FColumnNames = std::make_unique<TMdbWideStringList>();
    FColumnNames->Assign(S->FColumnNames.get());
  }
}

// ==== DROP VIEW =======================================================================================

TMdbDDLDropView::TMdbDDLDropView(TMdbLexer* Lexer, const TMdbSQLDatabaseParams& aDatabaseParams,
                                 TMdbLocalNames* aStoredFunction)
    : TMdbDDLTableManipulation(Lexer, aDatabaseParams, aStoredFunction) {
  if (Lexer != nullptr) ParseView();
}

void TMdbDDLDropView::ParseView() {
  if (!ReadNextToken()) throw EMdbException(EExprBlankCommand12601);
  FIfExists = ParseIfExists(0, 12602);
  ParseViewName(12604, SQryViewNameExpected);
  if (ReadNextToken()) {
    if (IsWord(rwCASCADE)) FCascade = true;
    if (IsWord(rwCASCADE) || IsWord(rwRESTRICT)) ReadNextToken();
  }
  Parse();
}

void TMdbDDLDropView::ExecSQL(bool, bool, bool&) {
  RefuseInsideTransaction(10838);
  TMdbBaseSession* S = FDatabaseParams.Session;
  if (S == nullptr) throw EMdbException(EMdbNilPointer12605);
  // The database drops a table's name as if it were a view without a word: only a view is dropped.
  if (!S->FindView(TableName)) {
    if (FIfExists) return;
    throw EMdbException(EMdbViewNotFound, {TableName});
  }
  S->DropView(TableName, FCascade);
}

std::unique_ptr<TMdbSQLCommand> TMdbDDLDropView::CreateCopy() const {
  return std::make_unique<TMdbDDLDropView>(nullptr, FDatabaseParams, LStoredFunction);
}

void TMdbDDLDropView::Assign(const TMdbSQLCommand* Source) {
  TMdbDDLTableManipulation::Assign(Source);
  const auto* S = static_cast<const TMdbDDLDropView*>(Source);
  FIfExists = S->FIfExists;
  FCascade = S->FCascade;
}

}  // namespace mdbsql
