// The statement dispatcher: which statement a command starts. The processor parses its script
// through it, and the statement blocks (BEGIN ... END, IF, a routine's body) the statements inside.
#include "engines/mdb/query/MdbSQLCommand.h"

#include "engines/mdb/query/MdbParseNesting.h"
#include "engines/mdb/query/MdbQueryConst.h"
#include "engines/mdb/query/MdbSQLAdmin.h"
#include "engines/mdb/query/MdbSQLDataChange.h"
#include "engines/mdb/query/MdbSQLDDLTable.h"
#include "engines/mdb/query/MdbSQLProcedural.h"
#include "engines/mdb/query/MdbSQLStoredFunctionStatements.h"
#include "engines/mdb/query/MdbSQLUnion.h"
#include "engines/mdb/query/MdbSQLViews.h"
#include "engines/mdb/runtime/MdbExcept.h"

namespace mdbsql {

namespace {

// Chooses the statement class from the current token and builds it. Each constructor gets the same
// lexer, parameters and local-name scope and reads the rest of its statement. Token is passed by
// reference, so the second-word checks below leave it on the word they matched.
std::unique_ptr<TMdbSQLCommand> MakeStatement(TMdbLexer* Lexer, TToken& Token, const TMdbSQLDatabaseParams& P,
                                              TMdbLocalNames* LStoredFunction, bool ElseMayFollow) {
  // An IF's branch is parsed from here again.
  const TMdbNestingLevel Level;
  // A procedural statement checks that it used up its command (an IF's branch may end at ELSE).
  const auto Procedural = [&](std::unique_ptr<TMdbSQLCommand> S) {
    // Runs only after the statement is fully built, so the end check sees the token that follows
    // it; ElseMayFollow is passed through unchanged.
    ExpectCommandEnd(Lexer, ElseMayFollow);
    return S;
  };
  // A non-reserved word, or the reserved word RESULT, can only start an assignment or a
  // parenthesised query. Anything else here raises 30154, which is distinct from the 30153 raised
  // for an unknown reserved word.
  if (Token.TokenType != tktReservedWord || Token.ReservedWord == rwRESULT) {
    // The next token is only peeked, not consumed, so the assignment statement still starts
    // reading at the target name.
    TToken Look;
    if (Lexer->LookNextToken(Look) && Look.TokenType == tktAssign)
      return Procedural(std::make_unique<TMdbSQLAssign>(Lexer, P, LStoredFunction));
    // A parenthesised query is not wrapped in Procedural, so no command-end check is made for it
    // here.
    if (Token.TokenType == tktLeftParenthesis) return std::make_unique<TMdbSQLUnion>(Lexer, P, LStoredFunction);
    RaiseTokenError(30154, SSQLTokenExpected, Token);
  }
  // The words that need a second word: the codes for a wrong one and for none.
  const auto Second = [&](int WrongCode, int EndCode, std::initializer_list<TReservedWord> Words) -> TReservedWord {
    // Last keeps the first word's position, because GetNextToken overwrites Token; the
    // end-of-input error then points at the first word.
    TToken Last = Token;
    if (!Lexer->GetNextToken(Token)) throw EMdbException(EndCode, SExprUnexpectedEnd, {Last.LineNum, Last.ColumnNum});
    // The first listed word that matches is returned, so for "CREATE UNIQUE INDEX" W is rwUNIQUE
    // and Token is left on UNIQUE.
    for (TReservedWord W : Words)
      if (IsReservedWord(Token, W)) return W;
    RaiseTokenError(WrongCode, SSQLObjectTypeExpected, Token);
  };
  // Of the statements built below, only BEGIN and IF blocks go through Procedural; the rest get no
  // command-end check here.
  switch (Token.ReservedWord) {
    // SELECT and GET both start the same query statement class.
    case rwSELECT:
    case rwGET:
      return std::make_unique<TMdbSQLUnion>(Lexer, P, LStoredFunction);
    case rwINSERT:
      return std::make_unique<TMdbSQLInsert>(Lexer, P, LStoredFunction);
    case rwUPDATE:
      return std::make_unique<TMdbSQLUpdate>(Lexer, P, LStoredFunction);
    case rwDELETE:
      return std::make_unique<TMdbSQLDelete>(Lexer, P, LStoredFunction);
    case rwBEGIN: return Procedural(std::make_unique<TMdbRSQLBeginEndCommandsBlock>(Lexer, P, LStoredFunction));
    case rwIF: return Procedural(std::make_unique<TMdbSQLIfThenElse>(Lexer, P, LStoredFunction));
    case rwSTART: return std::make_unique<TMdbStartTransaction>(Lexer, P, LStoredFunction);
    case rwCOMMIT: return std::make_unique<TMdbCommit>(Lexer, P, LStoredFunction);
    case rwROLLBACK: return std::make_unique<TMdbRollback>(Lexer, P, LStoredFunction);
    case rwCREATE: {
      // Each of the seven accepted words is mapped below. UNIQUE and INDEX share one class, as do
      // FUNCTION and PROCEDURE.
      const TReservedWord W =
          Second(30147, 30148, {rwFUNCTION, rwPROCEDURE, rwTABLE, rwUNIQUE, rwINDEX, rwVIEW, rwDATABASE});
      if (W == rwTABLE) return std::make_unique<TMdbDDLCreateTable>(Lexer, P, LStoredFunction);
      if (W == rwUNIQUE || W == rwINDEX) return std::make_unique<TMdbDDLCreateIndex>(Lexer, P, LStoredFunction);
      if (W == rwDATABASE) return std::make_unique<TMdbCreateDatabase>(Lexer, P, LStoredFunction);
      if (W == rwVIEW) return std::make_unique<TMdbDDLCreateView>(Lexer, P, LStoredFunction);
      if (W == rwFUNCTION || W == rwPROCEDURE) return std::make_unique<TMdbCreateStoredFunction>(Lexer, P, LStoredFunction);
      RaiseSQLNotAvailable(u"CREATE " + Token.Text);
    }
    case rwDROP: {
      const TReservedWord W = Second(30149, 30150, {rwFUNCTION, rwPROCEDURE, rwTABLE, rwVIEW, rwINDEX, rwDATABASE});
      if (W == rwTABLE) return std::make_unique<TMdbDDLDropTable>(Lexer, P, LStoredFunction);
      if (W == rwINDEX) return std::make_unique<TMdbDDLDropIndex>(Lexer, P, LStoredFunction);
      if (W == rwDATABASE) return std::make_unique<TMdbDropDatabase>(Lexer, P, LStoredFunction);
      if (W == rwVIEW) return std::make_unique<TMdbDDLDropView>(Lexer, P, LStoredFunction);
      if (W == rwFUNCTION || W == rwPROCEDURE) return std::make_unique<TMdbDropStoredFunction>(Lexer, P, LStoredFunction);
      RaiseSQLNotAvailable(u"DROP " + Token.Text);
    }
    case rwALTER: {
      const TReservedWord W = Second(30151, 30152, {rwFUNCTION, rwPROCEDURE, rwTABLE});
      if (W == rwFUNCTION || W == rwPROCEDURE) return std::make_unique<TMdbAlterStoredFunction>(Lexer, P, LStoredFunction);
      if (W == rwTABLE) return std::make_unique<TMdbDDLAlterTable>(Lexer, P, LStoredFunction);
      RaiseSQLNotAvailable(u"ALTER " + Token.Text);
    }
    // The matched word is discarded. FUNCTION and PROCEDURE both build the same statement, so the
    // call only checks that one of them follows.
    case rwEXECUTE:
      Second(12176, 12177, {rwFUNCTION, rwPROCEDURE});
      return std::make_unique<TMdbExecuteStoredFunction>(Lexer, P, LStoredFunction);
    // EMPTY needs TABLE next; any other word raises 12459, and input ending here raises 12460.
    case rwEMPTY:
      Second(12459, 12460, {rwTABLE});
      return std::make_unique<TMdbDDLEmptyTable>(Lexer, P, LStoredFunction);
    case rwRENAME: {
      // Last is saved because LookNextToken writes into Token.
      TToken Last = Token;
      // Peeking leaves the lexer right after RENAME. Only a TABLE word is then consumed, so in
      // both cases the statement starts at the name.
      if (!Lexer->LookNextToken(Token)) throw EMdbException(EExprUnexpectedEnd30353, {Last.LineNum, Last.ColumnNum});
      // TABLE is optional; the statement starts reading after it.
      if (IsReservedWord(Token, rwTABLE)) Lexer->GetNextToken(Token);
      return std::make_unique<TMdbDDLRenameTable>(Lexer, P, LStoredFunction);
    }
    default:
      // Any reserved word with no case above, such as one that is valid only inside a statement,
      // ends up here.
      RaiseTokenError(30153, SSQLTokenExpected, Token);
  }
}

}  // namespace

// The public entry point used by the script processor and by the statement blocks. MakeStatement's
// result is handed through Parsed before it is returned.
std::unique_ptr<TMdbSQLCommand> ParseStatement(TMdbLexer* Lexer, TToken& Token, const TMdbSQLDatabaseParams& P,
                                               TMdbLocalNames* LStoredFunction, bool ElseMayFollow) {
  return Parsed(MakeStatement(Lexer, Token, P, LStoredFunction, ElseMayFollow));
}

}  // namespace mdbsql
