// How SQL text is read outside its tokens: where a comment or a quoted part starts and ends. The lexer
// (MdbLexer.cpp) reads comments and quote characters through these, and so do the helpers that look at
// SQL before (or without) the lexer: finding parameters, positional markers, the table and order of a
// statement. One set of rules, so a helper never finds a parameter the lexer reads as a comment.
//
// - Comments: "--" and "//" run to the end of the line, "/*" to the next "*/" (to the end of the text
//   when there is none).
// - Quoted parts: '...' is a text, "...", `...` and [...] are names. A doubled closing character stands
//   for itself ('it''s'); a part that is not closed runs to the end of the text.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/rtl/String.h"

// The position after the comment starting at i (its line break not included), or i when none starts
// there.
std::size_t MdbSQLCommentEnd(std::u16string_view SQL, std::size_t i);
// The closing character of a quoted part that C opens; 0 when C opens none.
char16_t MdbSQLQuoteClose(char16_t C);
// The position after the quoted part opening at i (SQL[i] opens one). Text, when given, receives what
// the part stands for: its characters between the quotes, doubled closing characters made single.
std::size_t MdbSQLQuotedEnd(std::u16string_view SQL, std::size_t i, String* Text = nullptr);

// Walks SQL with these rules: comments are skipped, Quoted(i) is called where a quoted part opens and
// returns the position after it (MdbSQLQuotedEnd, keeping its text if it wants), and Visit(i) is called
// for every other character and returns how many characters it used (0 counts as 1).
template <class Q, class V>
void MdbSQLScan(std::u16string_view SQL, Q&& Quoted, V&& Visit) {
  std::size_t i = 0;
  while (i < SQL.size()) {
    if (const std::size_t End = MdbSQLCommentEnd(SQL, i); End != i) {
      i = End;
    } else if (MdbSQLQuoteClose(SQL[i]) != 0) {
      i = Quoted(i);
    } else {
      const std::size_t Used = Visit(i);
      i += Used == 0 ? 1 : Used;
    }
  }
}
