// TMdbLexer, the tokenizer every SQL reader of the engine goes through: the query module's parsers
// and the components' provider helpers. It needs nothing above the runtime. A script is
// split into commands at ";" outside parentheses (empty commands are skipped); a command is an array
// of tokens walked with a cursor. Keywords are found by the CRC-32 name hash of the upper-cased text
// and confirmed by comparing the text, so a hash collision never turns a name into a keyword.
// Positions are 1-based lines and columns; CR counts nothing, LF starts a line.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "engines/mdb/runtime/MdbConst.h"
#include "engines/mdb/runtime/MdbSQLParams.h"
#include "engines/mdb/runtime/MdbVariant.h"

// The lexer's messages (the parsers raise the first one too).
inline constexpr char16_t SMissingRightParenthesis[] = u"Missing symbol ')' at line %d, column %d";
inline constexpr char16_t SUnexpectedRightParenthesis[] = u"Unexpected symbol ')' found at line %d, column %d";
inline constexpr char16_t SUnterminatedString[] = u"Unterminated string at line %d, column %d";
inline constexpr char16_t SInvalidNumericSymbol[] = u"Invalid numeric symbol '%s' at line %d, column %d";
// Their codes.
inline constexpr TMdbError EInvalidNumericSymbol{30062, SInvalidNumericSymbol};
inline constexpr TMdbError EMissingRightParenthesis30059{30059, SMissingRightParenthesis};
inline constexpr TMdbError EUnexpectedRightParenthesis{30060, SUnexpectedRightParenthesis};
inline constexpr TMdbError EUnterminatedString{30061, SUnterminatedString};

enum TTokenType : Byte {
  tktNone, tktString, tktQuotedString, tktBracketedString, tktInt, tktFloat, tktReservedWord, tktParameter,
  tktLeftParenthesis, tktRightParenthesis, tktComma, tktDot, tktBackQuotedString, tktAssign
};
inline constexpr int kTokenTypeCount = 14;
extern const char16_t* const TokenTypeNames[kTokenTypeCount];

struct TToken {
  TTokenType TokenType = tktNone;
  // 1 while a token begun by ":" may become a parameter; stays 1 on parameter tokens.
  Byte Parameter = 0;
  TReservedWord ReservedWord = rwNone;
  String Text;
  // A parameter token of a lexer with a parameter list: the lexer's own copy of the value (owned by
  // the lexer, valid until the next command is scanned).
  TMdbVariant* ParamValue = nullptr;
  std::int32_t LineNum = 0;
  std::int32_t ColumnNum = 0;
};

struct TSQLCommand {
  std::vector<TToken> Tokens;
  std::int32_t NumTokens = 0;
  std::int32_t CurrentTokenNo = 0;
};

class TMdbLexer {
 public:
  // SQLParams may be nil; it is not owned.
  explicit TMdbLexer(std::u16string_view SQLScript, TMdbSQLParams* SQLParams = nullptr);
  ~TMdbLexer();
  TMdbLexer(const TMdbLexer&) = delete;
  TMdbLexer& operator=(const TMdbLexer&) = delete;

  // Scans the next non-empty command; False when the script holds no further token.
  bool GetNextCommand();
  bool GetCurrentToken(TToken& Token) const;
  bool GetNextToken(TToken& Token);
  bool LookNextToken(TToken& Token) const;
  std::int32_t GetCurrentTokenNo() const { return FCurrentCommand.CurrentTokenNo; }
  bool SetCurrentTokenNo(std::int32_t TokenNo, TToken& Token);
  void SetNumTokensInCurrentCommand(std::int32_t NewNumTokens);
  // Puts Tokens in place of the current command's tokens and rewinds to the first (UPDATE and DELETE
  // turn themselves into the SELECT they run); the parameter values the old tokens named stay owned
  // by the lexer.
  void ReplaceCurrentCommandTokens(std::vector<TToken> Tokens);
  const TSQLCommand& CurrentCommand() const { return FCurrentCommand; }
  std::int32_t CurrentCommandNo() const { return FCurrentCommandNo; }

  void StartSaveScript();
  String StopSaveScript(bool GetResult);

 private:
  class TCommandScan;
  // Scans the tokens up to the next ";" outside quotes, or to the end of the script.
  bool ScanCommand();
  void ClearCommand();

  String FSQL;
  TMdbSQLParams* FSQLParams;
  std::int32_t FSQLScriptLength;
  std::int32_t FCurrentPos = 0;
  std::int32_t FCurrentCommandNo = -1;
  TSQLCommand FCurrentCommand;
  bool FSaveScript = false;
  std::int32_t FSaveScriptStart = -1;
  std::int32_t line = 1;
  std::int32_t column = 1;
  std::vector<std::unique_ptr<TMdbVariant>> FParamValues;
};

bool IsReservedWord(const TToken& Token, TReservedWord rw);
// Exact text of an unquoted token (operator symbols).
bool IsTokenText(const TToken& Token, std::u16string_view Text);
bool IsStringToken(const TToken& Token);
bool IsQuotedStringToken(const TToken& Token);
bool IsEmptyQuotedString(const TToken& Token);
bool IsWhiteSpace(char16_t C);
// Hexadecimal digits to a 64-bit pattern; any character that is no digit counts 0; beyond 16 digits
// the low 64 bits are kept.
Int64 HexToInt64(std::u16string_view Text);
// Appends T so that the lexer reads the same token back: quoted texts in double quotes, back-quoted
// and bracketed names in their own quotes (a closing quote inside doubled), a parameter as ":" and its
// back-quoted name, anything else as its text.
void AppendTokenText(String& Out, const TToken& T);
// Name written so that the lexer reads it back as one name token holding Name exactly: bare when
// brackets are not asked for and the name reads back bare as a name (letters, digits, "_" and
// characters beyond ASCII, not beginning with a digit, and no keyword), else in brackets with every "]"
// inside doubled. Every statement the engine writes names a table, column or routine this way.
String SQLNameText(std::u16string_view Name, bool Brackets);
// A data provider's statement text in the engine's form: every command written again token by token
// (each token followed by a blank, each command by ";" CR LF), an identifier the provider quoted between
// at signs ("@ name @") in brackets, quoted texts in double quotes, back-quoted and bracketed names and
// parameters kept as they were.
String ProviderSQLToSQL(std::u16string_view Script);
