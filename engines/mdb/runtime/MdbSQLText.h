// How SQL text is read outside its tokens: where a comment or a quoted part starts and ends. The
// lexer's rules, for the helpers that look at SQL before (or without) the lexer: finding parameters,
// positional markers, the table and order of a statement.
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
