#include "engines/mdb/runtime/MdbLexer.h"

#include <algorithm>

#include "engines/mdb/runtime/MdbConst.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbSQLText.h"
#include "engines/mdb/runtime/MdbUtils.h"

const char16_t* const TokenTypeNames[kTokenTypeCount] = {
    u"tktNone",   u"tktString",          u"tktQuotedString",     u"tktBracketedString", u"tktInt",
    u"tktFloat",  u"tktReservedWord",    u"tktParameter",        u"tktLeftParenthesis", u"tktRightParenthesis",
    u"tktComma",  u"tktDot",             u"tktBackQuotedString", u"tktAssign"};

namespace {

bool IsDigit(char16_t C) { return C >= u'0' && C <= u'9'; }
bool IsHexLetter(char16_t C) { return (C >= u'A' && C <= u'F') || (C >= u'a' && C <= u'f'); }

// Characters that end any token in progress and begin one of their own.
bool AlwaysBreaks(char16_t C) {
  switch (C) {
    case u'>': case u'<': case u'=': case u'(': case u')': case u',': case u'/': case u'*': case u':': case u'|':
      return true;
    default:
      return false;
  }
}

bool IsQuoteOpener(char16_t C) { return MdbSQLQuoteClose(C) != 0; }
char16_t QuoteCloser(char16_t Opener) { return MdbSQLQuoteClose(Opener); }

// F43: a keyword is a keyword only when its text matches, not merely its hash.
TReservedWord LookupReservedWord(std::u16string_view Text) {
  const std::uint32_t Crc = NameCRC32Wide(Text, true);
  if (Crc == 0) return rwNone;
  String Upper;
  for (int i = 0; i < kReservedWordCount; ++i) {
    if (ReservedWordCRCs[i] != Crc) continue;
    if (Upper.empty()) Upper = UpperCaseWide(Text);
    if (Upper == ReservedWords[i]) return static_cast<TReservedWord>(i);
  }
  return rwNone;
}

String Int64ToText(Int64 V) {
  std::string S = std::to_string(V);
  return String(S.begin(), S.end());
}

}  // namespace

bool IsReservedWord(const TToken& Token, TReservedWord rw) {
  return Token.TokenType == tktReservedWord && (Token.ReservedWord == rw || rw == rwNone);
}
bool IsTokenText(const TToken& Token, std::u16string_view Text) {
  return Token.Text == Text && Token.TokenType != tktQuotedString && Token.TokenType != tktBracketedString &&
         Token.TokenType != tktBackQuotedString;
}
bool IsStringToken(const TToken& Token) {
  return Token.TokenType == tktString || Token.TokenType == tktQuotedString || Token.TokenType == tktBracketedString ||
         Token.TokenType == tktBackQuotedString;
}
bool IsQuotedStringToken(const TToken& Token) {
  return Token.TokenType == tktQuotedString || Token.TokenType == tktBackQuotedString;
}
bool IsEmptyQuotedString(const TToken& Token) { return Token.TokenType == tktQuotedString && Token.Text.empty(); }
bool IsWhiteSpace(char16_t C) { return C == u'\t' || C == u'\r' || C == u'\n' || C == u' '; }

Int64 HexToInt64(std::u16string_view Text) {
  std::uint64_t R = 0;
  for (char16_t C : Text) {
    std::uint64_t D = 0;
    if (C >= u'1' && C <= u'9') D = C - u'0';
    else if (C >= u'A' && C <= u'F') D = C - u'A' + 10;
    else if (C >= u'a' && C <= u'f') D = C - u'a' + 10;
    R = (R << 4) | D;
  }
  return static_cast<Int64>(R);
}

TMdbLexer::TMdbLexer(std::u16string_view SQLScript, TMdbSQLParams* SQLParams)
    : FSQL(SQLScript), FSQLParams(SQLParams), FSQLScriptLength(static_cast<std::int32_t>(SQLScript.size())) {}

TMdbLexer::~TMdbLexer() {
  ClearCommand();
  WipeWideString(FSQL, true);
}

void TMdbLexer::ClearCommand() {
  for (TToken& T : FCurrentCommand.Tokens) {
    T.ParamValue = nullptr;
    WipeWideString(T.Text, true);
  }
  FParamValues.clear();
  FCurrentCommand.Tokens.clear();
  FCurrentCommand.NumTokens = 0;
  FCurrentCommand.CurrentTokenNo = 0;
}

bool TMdbLexer::GetNextCommand() {
  if (FCurrentCommandNo >= 0) ClearCommand();
  ++FCurrentCommandNo;
  // Empty commands (";;") are skipped rather than ending the script.
  bool Found = false;
  while (!Found && FCurrentPos < FSQLScriptLength) Found = ScanCommand();
  FCurrentCommand.CurrentTokenNo = 0;
  return Found;
}

bool TMdbLexer::GetCurrentToken(TToken& Token) const {
  const TSQLCommand& C = FCurrentCommand;
  if (C.CurrentTokenNo < 0 || C.CurrentTokenNo >= C.NumTokens) {
    Token.TokenType = tktNone;
    return false;
  }
  Token = C.Tokens[C.CurrentTokenNo];
  return true;
}

bool TMdbLexer::GetNextToken(TToken& Token) {
  const bool R = LookNextToken(Token);
  ++FCurrentCommand.CurrentTokenNo;
  return R;
}

bool TMdbLexer::LookNextToken(TToken& Token) const {
  const TSQLCommand& C = FCurrentCommand;
  const std::int32_t n = C.CurrentTokenNo + 1;
  if (n < 0 || n >= C.NumTokens) {
    Token.TokenType = tktNone;
    return false;
  }
  Token = C.Tokens[n];
  return true;
}

bool TMdbLexer::SetCurrentTokenNo(std::int32_t TokenNo, TToken& Token) {
  FCurrentCommand.CurrentTokenNo = TokenNo;
  return GetCurrentToken(Token);
}

void TMdbLexer::SetNumTokensInCurrentCommand(std::int32_t NewNumTokens) {
  if (NewNumTokens < 0) NewNumTokens = 0;
  FCurrentCommand.Tokens.resize(static_cast<std::size_t>(NewNumTokens));
  FCurrentCommand.NumTokens = NewNumTokens;
  FCurrentCommand.CurrentTokenNo = 0;
}

void TMdbLexer::ReplaceCurrentCommandTokens(std::vector<TToken> Tokens) {
  FCurrentCommand.NumTokens = static_cast<std::int32_t>(Tokens.size());
  FCurrentCommand.Tokens = std::move(Tokens);
  FCurrentCommand.CurrentTokenNo = 0;
}

void TMdbLexer::StartSaveScript() {
  if (FSaveScript) return;
  std::int32_t P = FCurrentPos;
  while (P < FSQLScriptLength && (FSQL[P] == u';' || IsWhiteSpace(FSQL[P]))) ++P;
  FSaveScript = true;
  FSaveScriptStart = P;
}

String TMdbLexer::StopSaveScript(bool GetResult) {
  String R;
  if (FSaveScript && GetResult && FSaveScriptStart >= 0 && FSaveScriptStart < FSQLScriptLength) {
    std::int32_t End = std::min(FCurrentPos + 1, FSQLScriptLength);  // exclusive
    if (End < FSQLScriptLength && End > FSaveScriptStart && FSQL[End - 1] == u';') ++End;
    if (End < FSQLScriptLength && End > FSaveScriptStart && FSQL[End - 1] == u'\r') ++End;
    if (End > FSaveScriptStart) R = FSQL.substr(FSaveScriptStart, End - FSaveScriptStart);
  }
  FSaveScript = false;
  FSaveScriptStart = -1;
  return R;
}

// One command's scan: where it stands in the script, the token in progress (its quote, its hex
// digits) and the parentheses still open. Each kind of character has its step; ScanCommand reads
// the characters and hands each to its step.
class TMdbLexer::TCommandScan {
 public:
  explicit TCommandScan(TMdbLexer& Lexer)
      : L(Lexer), Tokens(Lexer.FCurrentCommand.Tokens), S(Lexer.FSQL), Len(Lexer.FSQLScriptLength), i(Lexer.FCurrentPos) {}

  bool AtEnd() const { return i >= Len; }
  std::int32_t Position() const { return i; }

  // Hands the next character to its step; True at a ";" that ends the command.
  bool Step() {
    const char16_t C = S[i];
    const char16_t Next = i + 1 < Len ? S[i + 1] : u'\0';
    if (QuoteEnd != 0) {
      QuotedStep(C, Next);
      return false;
    }
    if (C == u';') {
      if (Depth == 0) return true;
      // Inside parentheses a ";" neither ends the command nor separates anything: it is passed over
      // and the token in progress goes on after it, so "(a: INTEGER; b: INTEGER)" is one list.
      Advance(C);
      ++i;
      return false;
    }
    if (SkipComment(Next)) return false;
    if (IsWhiteSpace(C)) {
      Finish();
      Advance(C);
      ++i;
      return false;
    }
    if (Extends(C)) {
      Extend(C);
      return false;
    }
    Finish();
    BeginToken(C, Next);
    return false;
  }

  // The command ends here: the token in progress is done, and no quote or parenthesis is left open.
  void Stop() {
    Finish();
    if (QuoteEnd != 0) {
      const TToken& T = Tokens.back();
      throw EMdbException(EUnterminatedString, {T.LineNum, T.ColumnNum});
    }
    if (Depth > 0) throw EMdbException(EMissingRightParenthesis30059, {OpenLine, OpenColumn});
  }

 private:
  void Advance(char16_t C) {
    if (C == u'\n') {
      ++L.line;
      L.column = 1;
    } else if (C != u'\r') {
      ++L.column;
    }
    Prev = C;
  }

  // Settles the token in progress: a number's form, a parameter's value, a keyword.
  void Finish() {
    if (!InToken) return;
    InToken = false;
    TToken& T = Tokens.back();
    if (T.TokenType == tktInt) {
      if (Hex) {
        T.Text = Int64ToText(HexToInt64(T.Text));
      } else if (T.Text.find_first_of(u".eE") != String::npos) {
        T.TokenType = tktFloat;
      }
    }
    Hex = false;
    if (T.Parameter == 1 &&
        (T.TokenType == tktString || T.TokenType == tktQuotedString || T.TokenType == tktBackQuotedString)) {
      T.TokenType = tktParameter;
      if (!T.Text.empty() && T.Text[0] == u':') T.Text.erase(0, 1);
      if (L.FSQLParams) {
        auto V = std::make_unique<TMdbVariant>(bftUnknown);
        if (TMdbSQLParam* P = L.FSQLParams->GetParamByName(T.Text)) V->Assign(P, true, false);
        T.ParamValue = V.get();
        L.FParamValues.push_back(std::move(V));
      }
      return;
    }
    if (T.TokenType == tktString) {
      const TReservedWord W = LookupReservedWord(T.Text);
      if (W != rwNone) {
        T.TokenType = tktReservedWord;
        T.ReservedWord = W;
      }
    }
  }

  TToken& Begin(char16_t C) {
    TToken T;
    T.Text.assign(1, C);
    T.LineNum = L.line;
    T.ColumnNum = L.column;
    Tokens.push_back(std::move(T));
    InToken = true;
    return Tokens.back();
  }

  // Inside a quoted token: a doubled closing quote stands for one, a single one ends the token.
  void QuotedStep(char16_t C, char16_t Next) {
    TToken& T = Tokens.back();
    if (C == QuoteEnd) {
      if (Next == QuoteEnd) {
        T.Text += C;
        Advance(C);
        Advance(Next);
        i += 2;
        return;
      }
      QuoteEnd = 0;
      Advance(C);
      ++i;
      Finish();
      return;
    }
    T.Text += C;
    Advance(C);
    ++i;
  }

  // Comments end where the SQL text helpers say (MdbSQLText.h), so the helpers that read SQL without
  // the lexer skip exactly what it skips. A line comment's line break is read as white space.
  bool SkipComment(char16_t Next) {
    const auto End = static_cast<std::int32_t>(MdbSQLCommentEnd(S, static_cast<std::size_t>(i)));
    if (End == i) return false;
    Finish();
    if (Next == u'*') {
      for (; i < End; ++i) Advance(S[i]);
    } else {
      i = End;
    }
    return true;
  }

  // Whether C goes on with the token in progress rather than beginning one.
  bool Extends(char16_t C) const {
    if (!InToken) return false;
    const TToken& T = Tokens.back();
    if (AlwaysBreaks(C)) return false;
    if (C == u'.' && T.TokenType != tktInt) return false;
    if (T.TokenType == tktDot && !IsDigit(C)) return false;
    if (T.TokenType == tktString && (C == u'+' || C == u'-')) return false;
    if (T.TokenType == tktInt && (C == u'+' || C == u'-') && Prev != u'e' && Prev != u'E') return false;
    return true;
  }

  void Extend(char16_t C) {
    TToken& T = Tokens.back();
    if (T.TokenType == tktDot) {
      T.TokenType = tktInt;  // ".5"
    } else if (T.TokenType == tktInt) {
      const bool Sign = (C == u'+' || C == u'-') && (Prev == u'e' || Prev == u'E');
      if (C == u'x') {
        T.Text.clear();
        Hex = true;
        Advance(C);
        ++i;
        return;
      }
      if (!IsDigit(C) && C != u'.' && !IsHexLetter(C) && !Sign)
        throw EMdbException(EInvalidNumericSymbol, {String(1, C), L.line, L.column});
    }
    T.Text += C;
    Advance(C);
    ++i;
  }

  void BeginToken(char16_t C, char16_t Next) {
    TToken& T = Begin(C);
    if (C == u':') return BeginColon(T);
    Advance(C);
    ++i;
    if (IsQuoteOpener(C)) {
      T.TokenType = C == u'[' ? tktBracketedString : (C == u'`' ? tktBackQuotedString : tktQuotedString);
      T.Text.clear();
      QuoteEnd = QuoteCloser(C);
      return;
    }
    if (BeginPunctuation(T, C, Next)) return;
    T.TokenType = IsDigit(C) ? tktInt : tktString;
    BeginOperator(T, C, Next);
  }

  // ":" begins an assignment (":="), or a parameter: named, quoted, or without a name.
  void BeginColon(TToken& T) {
    Advance(u':');
    ++i;
    while (i < Len - 1 && IsWhiteSpace(S[i])) Advance(S[i++]);
    const char16_t D = i < Len ? S[i] : u'\0';
    if (D == u'=') {
      T.Text = u":=";
      T.TokenType = tktAssign;
      Advance(D);
      ++i;
      Finish();  // an assignment never runs into the value after it
      return;
    }
    T.TokenType = tktString;
    if (D == u'\0' || IsWhiteSpace(D) || D == u';' || D == u'(' || D == u')' || D == u',') {
      T.Parameter = 1;  // ":" alone: a parameter without a name
      return;
    }
    Advance(D);
    ++i;
    if (IsQuoteOpener(D)) {
      T.TokenType = D == u'[' ? tktBracketedString : (D == u'`' ? tktBackQuotedString : tktQuotedString);
      T.Parameter = D == u'[' ? 0 : 1;
      T.Text = u":";
      QuoteEnd = QuoteCloser(D);
      return;
    }
    T.Parameter = 1;
    T.Text += D;
  }

  // A hex number's "$", "!" and "!=", "~", parentheses, the comma and the dot; False for any other C.
  bool BeginPunctuation(TToken& T, char16_t C, char16_t Next) {
    switch (C) {
      case u'$':
        T.TokenType = tktInt;
        T.Text.clear();
        Hex = true;
        return true;
      case u'!':
        T.TokenType = tktString;
        if (Next == u'=') {
          T.Text = u"!=";
          Advance(Next);
          ++i;
        }
        Finish();
        return true;
      case u'~':
        T.TokenType = tktString;
        Finish();
        return true;
      case u'(':
        T.TokenType = tktLeftParenthesis;
        ++Depth;
        OpenLine = T.LineNum;
        OpenColumn = T.ColumnNum;
        Finish();
        return true;
      case u')':
        T.TokenType = tktRightParenthesis;
        // A ")" without its "(" is reported where it stands, even when a later "(" would even the count.
        if (--Depth < 0) throw EMdbException(EUnexpectedRightParenthesis, {T.LineNum, T.ColumnNum});
        Finish();
        return true;
      case u',':
        T.TokenType = tktComma;
        Finish();
        return true;
      case u'.':
        T.TokenType = tktDot;
        return true;
      default:
        return false;
    }
  }

  // An operator of one or two characters ends at once ("&" alone goes on with what follows); a
  // digit or a letter begins a number or a name.
  void BeginOperator(TToken& T, char16_t C, char16_t Next) {
    const auto Pair = [&](std::u16string_view Text) {
      T.Text = Text;
      Advance(Next);
      ++i;
    };
    switch (C) {
      case u'-': case u'+': case u'*': case u'/':
        break;
      case u'|':
        if (Next == u'|') Pair(u"||");
        break;
      case u'<':
        if (Next == u'=' || Next == u'>' || Next == u'<') Pair(String{C, Next});
        break;
      case u'>':
        if (Next == u'=' || Next == u'>') Pair(String{C, Next});
        break;
      case u'=':
        if (Next == u'=') Pair(u"==");
        break;
      case u'&':
        if (Next != u'&') return;
        Pair(u"&&");
        break;
      default:
        return;
    }
    Finish();
  }

  TMdbLexer& L;
  std::vector<TToken>& Tokens;
  const String& S;
  const std::int32_t Len;
  std::int32_t i;
  bool InToken = false;
  bool Hex = false;
  char16_t QuoteEnd = 0;  // the closing character of the quoted token in progress, 0 when none
  std::int32_t Depth = 0;
  std::int32_t OpenLine = 0, OpenColumn = 0;
  char16_t Prev = u' ';
};

bool TMdbLexer::ScanCommand() {
  ClearCommand();
  column = 1;
  TCommandScan Scan(*this);
  bool Ended = false;
  while (!Scan.AtEnd() && !Ended) Ended = Scan.Step();
  // A script that ends inside a quote or a parenthesis has been read whole when that is reported.
  if (!Ended) FCurrentPos = FSQLScriptLength;
  Scan.Stop();
  if (Ended) FCurrentPos = Scan.Position() + 1;
  FCurrentCommand.NumTokens = static_cast<std::int32_t>(FCurrentCommand.Tokens.size());
  return !FCurrentCommand.Tokens.empty();
}

namespace {

// Text between Open and Close, each Close inside doubled, so the lexer reads it back as it was.
void AppendQuoted(String& R, std::u16string_view Text, char16_t Open, char16_t Close) {
  R += Open;
  for (char16_t C : Text) {
    R += C;
    if (C == Close) R += C;
  }
  R += Close;
}

}  // namespace

void AppendTokenText(String& Out, const TToken& T) {
  if (T.TokenType == tktParameter) {
    Out += u':';
    AppendQuoted(Out, T.Text, u'`', u'`');
  } else if (T.TokenType == tktQuotedString) {
    AppendQuoted(Out, T.Text, u'"', u'"');
  } else if (T.TokenType == tktBackQuotedString) {
    AppendQuoted(Out, T.Text, u'`', u'`');
  } else if (T.TokenType == tktBracketedString) {
    AppendQuoted(Out, T.Text, u'[', u']');
  } else {
    Out += T.Text;
  }
}

String SQLNameText(std::u16string_view Name, bool Brackets) {
  const auto Plain = [](char16_t C) {
    return C == u'_' || C >= 0x80 || IsDigit(C) || (C >= u'A' && C <= u'Z') || (C >= u'a' && C <= u'z');
  };
  const bool Bare = !Brackets && !Name.empty() && !IsDigit(Name[0]) && std::all_of(Name.begin(), Name.end(), Plain) &&
                    LookupReservedWord(Name) == rwNone;
  String Out;
  if (Bare) {
    Out = Name;
  } else {
    Out.reserve(Name.size() + 2);
    AppendQuoted(Out, Name, u'[', u']');
  }
  return Out;
}

namespace {

// Writes every command of Script again, token by token (AppendTokenText), each token followed by one
// blank and each command by CommandEnd. Special(Tokens, i, R) writes the token at i its own way (it
// may consume more tokens by moving i) and returns True.
template <class F>
String ReemitScript(std::u16string_view Script, std::u16string_view CommandEnd, F&& Special) {
  TMdbLexer L(Script, nullptr);
  String R;
  while (L.GetNextCommand()) {
    const std::vector<TToken>& Tokens = L.CurrentCommand().Tokens;
    for (std::size_t i = 0; i < Tokens.size(); ++i) {
      const TToken& T = Tokens[i];
      if (!Special(Tokens, i, R)) AppendTokenText(R, T);
      R += u' ';
    }
    R += CommandEnd;
  }
  return R;
}

bool IsAtSign(const TToken& T) { return T.TokenType == tktString && T.Text == u"@"; }

}  // namespace

String ProviderSQLToSQL(std::u16string_view Script) {
  return ReemitScript(Script, u";\r\n", [](const std::vector<TToken>& Tokens, std::size_t& i, String& Out) {
    const TToken& T = Tokens[i];
    // A provider quotes identifiers between at signs; the engine reads them in brackets.
    if (IsAtSign(T) && i + 2 < Tokens.size() && IsAtSign(Tokens[i + 2])) {
      AppendQuoted(Out, Tokens[i + 1].Text, u'[', u']');
      i += 2;
      return true;
    }
    return T.TokenType == tktNone;
  });
}
