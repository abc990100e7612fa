// The definition parser of stored functions and the parser of a call's arguments. A definition spans
// several commands of the lexer (the header, the VAR declarations, then the body's statements), so
// the parser moves from command to command itself.
#include <algorithm>

#include "engines/mdb/query/MdbQueryConst.h"
#include "engines/mdb/query/MdbStoredFunction.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbLexer.h"
#include "engines/mdb/runtime/MdbSQLText.h"
#include "engines/mdb/runtime/MdbTypeTable.h"
#include "engines/mdb/runtime/MdbUtils.h"
#include "platform/rtl/SysUtils.h"

namespace mdbsql {

namespace {

// Throws Code with Message at the line and column of T. Callers use it where the message carries
// no token text, mostly when input ends early.
[[noreturn]] void RaiseAt(int Code, const char16_t* Message, const TToken& T) {
  throw EMdbException(Code, Message, {T.LineNum, T.ColumnNum});
}

class TDefinitionParser {
 public:
  TDefinitionParser(TMdbLexer& Lexer, TToken& Token) : L(Lexer), T(Token) {}

  // Moves within the current command only and returns false at its end. Each ";" starts a new
  // command, which NextCommand-style calls must reach.
  bool Advance() { return L.GetNextToken(T); }
  bool NextCommand() { return L.GetNextCommand() && L.GetCurrentToken(T); }

  // Needs CREATE, then FUNCTION or PROCEDURE, in the first command. It leaves T on that keyword,
  // which is the same place the ParseFromCurrent path starts from, so ParseFunctionName works for
  // both.
  void ParseCreateKeywords() {
    if (!L.GetNextCommand()) throw EMdbException(EExprBlankCommand12021);
    if (!L.GetCurrentToken(T)) throw EMdbException(EExprBlankCommand12022);
    if (!IsReservedWord(T, rwCREATE))
      throw EMdbException(EExprTokenExpected12023, {u"CREATE", T.Text, T.LineNum, T.ColumnNum});
    if (!Advance()) RaiseAt(12024, SExprUnexpectedEnd, T);
    if (!IsReservedWord(T, rwFUNCTION) && !IsReservedWord(T, rwPROCEDURE))
      throw EMdbException(EExprTokenExpected12025, {u"FUNCTION", T.Text, T.LineNum, T.ColumnNum});
  }

  // The name is the token after FUNCTION/PROCEDURE and must be a name token (kNameTokens); T stays
  // on it.
  String ParseFunctionName() {
    if (!Advance()) RaiseAt(12026, SSFFunctionNameExpected, T);
    if (!IsInMask(T, kNameTokens)) RaiseTypeError(12027);
    return T.Text;
  }

  // The message names the lexer's token type and the token's text and position.
  [[noreturn]] void RaiseTypeError(int Code) {
    throw EMdbException(Code, SSFInvalidTokenType, {TokenTypeNames[T.TokenType], T.Text, T.LineNum, T.ColumnNum});
  }

  // A ":" glued to the following word is lexed as a parameter token whose text is the type name.
  // Callers therefore treat a parameter token as colon and type together, and only a bare ":"
  // counts here.
  bool IsColon() const { return T.TokenType != tktParameter && T.Text == u":"; }

  // The parameter list (IsParams) or the VAR section, added to Params.
  void ParseDeclarations(bool IsParams, std::unique_ptr<TMdbSQLParams>& Params) {
    // Parameter lists end when the parentheses balance. For "(a, b: INTEGER = 5, c: VARCHAR(10))":
    // a and b both get INTEGER with default 5, ParseTypeSize consumes "(10)" itself, and the final
    // ")" makes the counts 1 and 1.
    std::int32_t LeftCount = 0, RightCount = 0;
    if (IsParams) {
      // Without "(", a colon or parameter token means the result type follows directly. The
      // function returns with T unmoved, so ParseResultType sees that token.
      if (IsColon() || T.TokenType == tktParameter) return;
      if (T.TokenType != tktLeftParenthesis) throw EMdbException(ESFLeftParenthesisExpected12028, {T.Text, T.LineNum, T.ColumnNum});
      LeftCount = 1;
    } else {
      // The VAR section is optional: a header command followed straight by BEGIN declares no
      // variables.
      if (IsReservedWord(T, rwBEGIN)) return;
      if (!IsReservedWord(T, rwVAR)) throw EMdbException(EExprTokenExpected12044, {u"VAR", T.Text, T.LineNum, T.ColumnNum});
    }
    // Pending collects names until their type arrives, so "a, b: INTEGER" gives every pending name
    // the same type, size and default.
    bool ExpectName = true, ExpectType = false;
    std::vector<String> Pending;
    // A VAR section spans commands (one per ";"), so it runs until a command starts with BEGIN.
    const auto GoOn = [&] { return IsParams ? LeftCount != RightCount : !IsReservedWord(T, rwBEGIN); };
    while (GoOn()) {
      // At the end of a command, parsing moves on to the next one. When commands run out, the loop
      // stops and the balance checks below report it. An empty command is skipped.
      if (!Advance()) {
        if (!L.GetNextCommand()) break;
        if (!L.GetCurrentToken(T)) continue;
      }
      // Stops on BEGIN before it can be read as a name, leaving T on it for ParseFunctionBody.
      if (!IsParams && !GoOn()) break;
      if (T.TokenType == tktLeftParenthesis) {
        ++LeftCount;
      } else if (T.TokenType == tktRightParenthesis) {
        ++RightCount;
      } else if (T.TokenType == tktComma) {
      } else if (IsColon()) {
        // After the colon, the next word, reserved word or parameter token is the type.
        ExpectName = false;
        ExpectType = true;
      } else if (ExpectName && T.TokenType != tktParameter) {
        // A name must be a plain word token; quoted strings and numbers are refused.
        if (T.TokenType != tktString) RaiseTypeError(12030);
        Pending.push_back(T.Text);
      } else if (ExpectType || T.TokenType == tktParameter || T.TokenType == tktReservedWord) {
        // A parameter token carries the type as its text (the glued ":type" form).
        if (T.TokenType != tktString && T.TokenType != tktParameter && T.TokenType != tktReservedWord)
          throw EMdbException(ESFTypeExpected, {T.Text, T.LineNum, T.ColumnNum});
        const TMdbBaseFieldType Type = SQLTypeNameToBaseFieldType(StringToAnsi(T.Text));
        // Size and default are read by lookahead, so each consumes tokens only when present.
        const std::int32_t Size = ParseTypeSize();
        std::unique_ptr<TMdbSQLParam> Default = ParseDefaultValue();
        // The list is created on the first declaration. With none, it stays nil, ParamCount is 0
        // and GetParams returns nil.
        if (!Params) Params = std::make_unique<TMdbSQLParams>();
        AddDeclaredNames(Pending, Type, *Params, Default.get(), Size);
        ExpectName = true;
        ExpectType = false;
      }
    }
    if (IsParams) {
      // Counts can only be unequal here when the commands ran out. With names still awaited, the
      // report is a missing ":"; otherwise it is the missing ")".
      if (ExpectName && LeftCount != RightCount)
        throw EMdbException(EExprTokenExpected12032, {u":", T.Text, T.LineNum, T.ColumnNum});
      if (LeftCount != RightCount)
        throw EMdbException(ESFRightParenthesisNotFound, {T.Text, T.LineNum, T.ColumnNum, LeftCount, RightCount});
    }
    // Names that had a colon but no type token before the list ended are still declared, with type
    // bftUnknown and no default.
    if (ExpectType && !Pending.empty()) {
      if (!Params) Params = std::make_unique<TMdbSQLParams>();
      AddDeclaredNames(Pending, bftUnknown, *Params, nullptr, 0);
    }
  }

  // Reads an optional "(" integer ")" right after a type name. For "VARCHAR(10)" it returns 10 and
  // leaves T on ")". Without "(" it returns 0 and T stays on the type. Text that does not convert
  // gives 0 through StrToIntDef.
  std::int32_t ParseTypeSize() {
    TToken Look;
    if (!L.LookNextToken(Look) || Look.TokenType != tktLeftParenthesis) return 0;
    Advance();
    if (!Advance()) throw EMdbException(ESFSizeExpected12033, {T.Text, T.LineNum, T.ColumnNum});
    if (T.TokenType != tktInt) throw EMdbException(ESFSizeExpected12034, {T.Text, T.LineNum, T.ColumnNum});
    const std::int32_t Size = StrToIntDef(T.Text, 0);
    if (!Advance()) throw EMdbException(ESFRightParenthesisExpected12035, {T.Text, T.LineNum, T.ColumnNum});
    if (T.TokenType != tktRightParenthesis)
      throw EMdbException(ESFRightParenthesisExpected12036, {T.Text, T.LineNum, T.ColumnNum});
    return Size;
  }

  // Reads an optional "=" followed by a quoted string, an integer or a float. Every default is
  // kept as wide text here; AddDeclaredNames casts it to the declared type.
  std::unique_ptr<TMdbSQLParam> ParseDefaultValue() {
    TToken Look;
    if (!L.LookNextToken(Look) || !IsTokenText(Look, u"=")) return nullptr;
    Advance();
    if (!Advance()) throw EMdbException(ESFDefaultExpected12038, {T.Text, T.LineNum, T.ColumnNum});
    if (T.TokenType != tktQuotedString && T.TokenType != tktInt && T.TokenType != tktFloat)
      throw EMdbException(ESFDefaultExpected12039, {T.Text, T.LineNum, T.ColumnNum});
    auto Default = std::make_unique<TMdbSQLParam>(bftWideChar);
    Default->SetAsWideString(T.Text);
    return Default;
  }

  // Parameters and variables share one list, so a VAR entry cannot reuse a parameter's name. For
  // "x: INTEGER = 5", x receives the wide text "5" and is then cast to the integer type. A bad
  // literal fails at that cast. Pending is emptied for the next group.
  static void AddDeclaredNames(std::vector<String>& Pending, TMdbBaseFieldType Type, TMdbSQLParams& Params,
                               const TMdbSQLParam* Default, std::int32_t Size) {
    for (const String& Name : Pending) {
      if (Params.GetParamByName(Name) != nullptr) throw EMdbException(ESFRedeclared, {Name});
      TMdbSQLParam* P = Params.AddCreated();
      if (Default != nullptr) {
        P->Assign(Default, true, true);
        // A character default stays wide text; other types take the declared type (or fail here).
        if (Type != bftUnknown && Type != Default->DataType() && !IsStringBaseType(Type)) P->Cast(Type);
      } else {
        P->SetNull();
      }
      P->SetName(Name);
      if (Size > 0) P->SetMaxStrLen(Size);
    }
    Pending.clear();
  }

  // Runs with T on a colon or a glued parameter token when a result type is given, else on the
  // last header token (a procedure). Nothing may follow the result type and its size in the header
  // command. GUID becomes bftChar of 38.
  void ParseResultType(TMdbBaseFieldType& ResultType, std::int32_t& ResultSize) {
    ResultType = bftUnknown;
    ResultSize = 0;
    if (IsColon() || T.TokenType == tktParameter) {
      if (IsColon() && !Advance()) RaiseAt(12040, SExprUnexpectedEnd, T);
      if (UpperCaseWide(T.Text) == u"GUID") {
        ResultType = bftChar;
        ResultSize = 38;
        Advance();
      } else {
        ResultType = SQLTypeNameToBaseFieldType(StringToAnsi(T.Text));
        if (ResultType == bftUnknown) throw EMdbException(ESFResultTypeExpected, {T.Text, T.LineNum, T.ColumnNum});
        // After a non-GUID type, the only token allowed is "(" opening a size.
        if (Advance()) {
          if (T.TokenType != tktLeftParenthesis)
            throw EMdbException(ESFLeftParenthesisExpected12064, {T.Text, T.LineNum, T.ColumnNum});
          if (!Advance() || T.TokenType != tktInt)
            throw EMdbException(ESFResultSizeExpected, {T.Text, T.LineNum, T.ColumnNum});
          ResultSize = StrToIntDef(T.Text, 0);
          if (!Advance() || T.TokenType != tktRightParenthesis)
            throw EMdbException(ESFRightParenthesisExpected12065, {T.Text, T.LineNum, T.ColumnNum});
          if (Advance()) throw EMdbException(ESQLUnexpectedToken12043, {T.Text, T.LineNum, T.ColumnNum});
        }
      }
    } else {
      TToken Look;
      if (L.LookNextToken(Look)) throw EMdbException(ESQLUnexpectedToken12061, {T.Text, T.LineNum, T.ColumnNum});
    }
    // A string result without a size gets 1024: ": VARCHAR" gives 1024, ": VARCHAR(20)" gives 20.
    if (IsStringBaseType(ResultType) && ResultSize <= 0) ResultSize = 1024;
  }

  // The body is one statement per command, read until a command starts with END. "BEGIN END;"
  // gives an empty list.
  std::vector<std::unique_ptr<TMdbSQLCommand>> ParseFunctionBody(TMdbBaseSession* Session, TMdbStoredFunction* F) {
    std::vector<std::unique_ptr<TMdbSQLCommand>> List;
    if (!IsReservedWord(T, rwBEGIN)) throw EMdbException(EExprTokenExpected12048, {u"BEGIN", T.Text, T.LineNum, T.ColumnNum});
    // The first statement stands in BEGIN's own command.
    if (!Advance()) RaiseAt(12049, SSFBodyExpected, T);
    // An END in BEGIN's own command means an empty body.
    if (IsReservedWord(T, rwEND)) return List;
    // Statements parse with the session's database settings; without a session, the defaults of
    // TMdbSQLDatabaseParams apply.
    TMdbSQLDatabaseParams Settings;
    if (Session != nullptr) Session->SetDatabaseParams(Settings);
    while (!IsReservedWord(T, rwEND)) {
      TToken Look;
      // Nested CREATE FUNCTION or CREATE PROCEDURE is refused inside a body.
      if (IsReservedWord(T, rwCREATE) && L.LookNextToken(Look) &&
          (IsReservedWord(Look, rwFUNCTION) || IsReservedWord(Look, rwPROCEDURE)))
        throw EMdbException(ESFCreateInBody);
      // Copied because ParseStatement moves T; the error message needs where the statement began.
      const TToken First = T;
      // The statements resolve their names against F's list.
      std::unique_ptr<TMdbSQLCommand> S = ParseStatement(&L, T, Settings, F);
      if (!S) throw EMdbException(ESFCannotParseCommand, {First.Text, First.LineNum, First.ColumnNum});
      List.push_back(std::move(S));
      // Each statement must be followed by another command. Running out before END reports the
      // missing END.
      if (!L.GetNextCommand()) RaiseAt(12052, SSFMissingEnd, T);
      if (!L.GetCurrentToken(T)) RaiseAt(12053, SSFMissingEnd, T);
    }
    return List;
  }

 private:
  TMdbLexer& L;
  TToken& T;
};

// Pops in its destructor, so the stack is restored even when parsing the body throws.
struct TParsingScope {
  TParsingScope(std::vector<const TMdbStoredFunction*>& Stack, const TMdbStoredFunction* F) : S(Stack) { S.push_back(F); }
  ~TParsingScope() { S.pop_back(); }
  TParsingScope(const TParsingScope&) = delete;
  TParsingScope& operator=(const TParsingScope&) = delete;
  std::vector<const TMdbStoredFunction*>& S;
};

}  // namespace

// Kept per thread, so definitions parsed in other sessions at the same time stay apart.
std::vector<const TMdbStoredFunction*>& DefinitionsBeingParsed() {
  thread_local std::vector<const TMdbStoredFunction*> Stack;
  return Stack;
}

std::unique_ptr<TMdbStoredFunction> ParseDefinition(bool ParseFromCurrent, TMdbBaseSession* Session, TMdbLexer* Lexer,
                                                    TToken& Token, String& SQLScript, String& ErrorText) {
  SQLScript.clear();
  ErrorText.clear();
  std::unique_ptr<TMdbStoredFunction> F;
  String Name;
  try {
    if (Lexer == nullptr) throw EMdbException(EExprBlankCommand12021);
    TDefinitionParser P(*Lexer, Token);
    // With ParseFromCurrent, the lexer already stands on FUNCTION or PROCEDURE, so the CREATE
    // check is skipped.
    if (!ParseFromCurrent) P.ParseCreateKeywords();
    Name = P.ParseFunctionName();
    std::unique_ptr<TMdbSQLParams> Params;
    std::int32_t ParamCount = 0, ResultSize = 0;
    TMdbBaseFieldType ResultType = bftUnknown;
    // False when the name ends the header command: this is the short form, with no parameters, no
    // result and no VAR section.
    if (P.Advance()) {
      P.ParseDeclarations(true, Params);
      // Counted before the VAR entries are appended to the same list. FParamCount is what
      // separates parameters from variables, and only parameters take arguments.
      ParamCount = Params ? Params->Count() : 0;
      // After a parameter list, T stands on its ")"; a result type may follow in the same command.
      // Without a list, T is already on the colon or the last header token.
      if (Token.TokenType == tktRightParenthesis) {
        if (P.Advance()) P.ParseResultType(ResultType, ResultSize);
      } else {
        P.ParseResultType(ResultType, ResultSize);
      }
      // The header command must be followed by VAR or BEGIN.
      if (!Lexer->GetNextCommand()) RaiseAt(12063, SExprUnexpectedEnd, Token);
      if (!Lexer->GetCurrentToken(Token)) RaiseAt(12066, SExprUnexpectedEnd, Token);
      P.ParseDeclarations(false, Params);
    } else {
      // The short form: the body follows the header directly.
      if (!Lexer->GetNextCommand()) RaiseAt(12062, SSFBodyExpected, Token);
      Lexer->GetCurrentToken(Token);
    }
    // The definition is built before its body because the statements resolve names against its
    // list, including the RESULT entry the constructor adds for a function.
    F = std::make_unique<TMdbStoredFunction>(Name, std::move(Params), ParamCount, ResultType, ResultSize);
    // While the body parses, a call to this same name finds the header here instead of the
    // registry.
    TParsingScope Scope(DefinitionsBeingParsed(), F.get());
    F->FCommands = P.ParseFunctionBody(Session, F.get());
    // The definition lasts as long as the registry keeps it, and every run copies its statements: what
    // parsing opened (a sub-query planned for its type) goes now, so a table the body reads is not
    // held open by the definition, and can be dropped and made again.
    for (const auto& C : F->FCommands) C->ParkTables(false);
  } catch (const Exception& E) {
    // Every failure becomes ErrorText, and the partly built definition is discarded.
    ErrorText = E.Message();
    F.reset();
  }
  // The captured text is taken whether or not parsing succeeded.
  if (ParseFromCurrent && Lexer != nullptr) SQLScript = Lexer->StopSaveScript(true);
  WipeWideString(Name, true);
  return F;
}

// A fresh lexer over the whole text, so the CREATE keywords are checked; nothing is captured.
std::unique_ptr<TMdbStoredFunction> ParseDefinitionText(TMdbBaseSession* Session, const String& SQLScript,
                                                        String& ErrorText) {
  TMdbLexer Lexer(SQLScript);
  TToken Token;
  String Unused;
  return ParseDefinition(false, Session, &Lexer, Token, Unused, ErrorText);
}

std::unique_ptr<TMdbExpressions> ParseCallArguments(TMdbBaseSession* Session, TMdbLexer* Lexer,
                                                    const TMdbStoredFunction* F, TToken& Token,
                                                    TMdbStoredFunction* ParentFunction) {
  std::unique_ptr<TMdbExpressions> Args;
  TToken Look;
  // Token stands on the function's name. Only a "(" directly after it opens arguments. "()" is
  // consumed as a whole and yields nil.
  if (Lexer->GetNextToken(Token) && Token.TokenType == tktLeftParenthesis) {
    if (Lexer->LookNextToken(Look) && Look.TokenType == tktRightParenthesis) {
      Lexer->GetNextToken(Token);
      Lexer->GetNextToken(Token);
    } else {
      Args = std::make_unique<TMdbExpressions>();
      // For "f(1, x)": each pass reads past "(" or ",", parses one value expression, and then must
      // stand on "," or ")". The final read steps past ")".
      while (Token.TokenType != tktRightParenthesis) {
        if (!Lexer->GetNextToken(Token)) RaiseAt(12091, SSFArgumentExpected, Token);
        TMdbExpression* A = Args->AddCreated(Session, nullptr);
        // The arguments read the variables of the function whose body holds the call.
        A->LStoredFunction = ParentFunction;
        A->ParseForValueExpression(Lexer);
        if (!Lexer->GetCurrentToken(Token)) RaiseAt(12096, SSFArgumentExpected, Token);
        if (Token.TokenType != tktRightParenthesis && Token.TokenType != tktComma)
          throw EMdbException(ESFCommaExpected, {Token.Text, Token.LineNum, Token.ColumnNum});
      }
      Lexer->GetNextToken(Token);
    }
  }
  const std::int32_t n = Args ? Args->GetCount() : 0;
  // More arguments than parameters fail with 12119. Variables and RESULT are not parameters, so
  // they never take arguments.
  if (F->FParamCount < n) throw EMdbException(ESFInvalidParamCount12119, {F->FFunctionName, n, F->FParamCount});
  // Each left-out parameter must hold a typed value, that is, a default. With "f(a, b: INTEGER =
  // 1)", f(5) passes and f() fails on a.
  for (std::int32_t i = n; i < F->FParamCount; ++i)
    if (F->FParams->GetValue(i)->DataType() == bftUnknown)
      throw EMdbException(ESFMissingParameter, {i + 1, F->FFunctionName, F->FParamCount, Token.LineNum, Token.ColumnNum});
  return Args;
}

namespace {

// Offset in Text of the character at 1-based Line and Column (the lexer's count: LF starts a line,
// CR counts nothing); -1 when there is none.
std::int32_t OffsetOf(const String& Text, std::int32_t Line, std::int32_t Column) {
  std::int32_t L = 1, C = 1;
  for (std::size_t i = 0; i < Text.size(); ++i) {
    if (L == Line && C == Column && Text[i] != u'\r') return static_cast<std::int32_t>(i);
    if (Text[i] == u'\n') {
      ++L;
      C = 1;
    } else if (Text[i] != u'\r') {
      ++C;
    }
  }
  return -1;
}

// The length in Text of the name token starting at Start; a quoted or bracketed one ends where the
// lexer ends it (a doubled closing character inside stands for one).
std::size_t NameTokenLength(const String& Text, std::size_t Start) {
  // A quoted or bracketed name runs to its closing character.
  if (MdbSQLQuoteClose(Text[Start]) != 0) return MdbSQLQuotedEnd(Text, Start) - Start;
  // A plain name ends at whitespace, "(", ":" or ";". In "f(x: INTEGER)" its length is 1.
  std::size_t i = Start;
  while (i < Text.size() && !IsWhiteSpace(Text[i]) && Text[i] != u'(' && Text[i] != u':' && Text[i] != u';') ++i;
  return i - Start;
}

// The name read by the lexer at the definition's name position, with its token.
bool FindNameToken(const String& Text, TToken& Name) {
  // Only the first command is inspected, exactly as ParseCreateKeywords and ParseFunctionName read
  // it. Name's line and column then locate it in the text.
  TMdbLexer L(Text);
  TToken T;
  if (!L.GetNextCommand() || !L.GetCurrentToken(T) || !IsReservedWord(T, rwCREATE)) return false;
  if (!L.GetNextToken(T) || !(IsReservedWord(T, rwFUNCTION) || IsReservedWord(T, rwPROCEDURE))) return false;
  if (!L.GetNextToken(Name) || !IsInMask(Name, kNameTokens)) return false;
  return true;
}

}  // namespace

// Only the name's characters change; spacing, comments and the body keep their text. "CREATE
// FUNCTION f(x: INTEGER)" renamed to g reads "CREATE FUNCTION g(x: INTEGER)".
String RenameInDefinitionText(const String& SQLScript, const String& NewName) {
  TToken Name;
  if (!FindNameToken(SQLScript, Name)) return SQLScript;
  const std::int32_t At = OffsetOf(SQLScript, Name.LineNum, Name.ColumnNum);
  if (At < 0) return SQLScript;
  const auto Start = static_cast<std::size_t>(At);
  // Quoted when NewName is no plain word, so the lexer reads it back as one name token.
  const String Written = SQLNameText(NewName, false);
  String Result = SQLScript.substr(0, Start) + Written + SQLScript.substr(Start + NameTokenLength(SQLScript, Start));
  // The text must read back with the new name; otherwise the old text is kept as it stands.
  TToken Check;
  // The result is lexed again, and the original text is returned unless its name token now reads
  // exactly NewName.
  if (!FindNameToken(Result, Check) || Check.Text != NewName) return SQLScript;
  return Result;
}

}  // namespace mdbsql
