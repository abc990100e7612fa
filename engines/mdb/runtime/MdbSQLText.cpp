/*
 * Scans SQL text from a given position. Each function returns the index just past a comment or
 * quoted item, or the same index when none starts there.
 */
#include "engines/mdb/runtime/MdbSQLText.h"

std::size_t MdbSQLCommentEnd(std::u16string_view SQL, std::size_t i) {
  if (i + 1 >= SQL.size()) return i;
  const char16_t C = SQL[i], Next = SQL[i + 1];
  if ((C == u'-' && Next == u'-') || (C == u'/' && Next == u'/')) {
    const std::size_t End = SQL.find(u'\n', i + 2);
    // A line comment stops at its newline and leaves it to the caller. An unterminated comment
    // runs to the end.
    return End == std::u16string_view::npos ? SQL.size() : End;
  }
  if (C == u'/' && Next == u'*') {
    const std::size_t End = SQL.find(u"*/", i + 2);
    return End == std::u16string_view::npos ? SQL.size() : End + 2;
  }
  return i;
}

char16_t MdbSQLQuoteClose(char16_t C) {
  switch (C) {
    case u'\'': case u'"': case u'`': return C;
    case u'[': return u']';
    default: return 0;
  }
}

std::size_t MdbSQLQuotedEnd(std::u16string_view SQL, std::size_t i, String* Text) {
  const char16_t Close = MdbSQLQuoteClose(SQL[i]);
  if (Text) Text->clear();
  for (++i; i < SQL.size(); ++i) {
    if (SQL[i] == Close) {
      // A doubled closing character stands for one, so 'it''s' yields it's.
      if (i + 1 < SQL.size() && SQL[i + 1] == Close) {
        if (Text) *Text += Close;
        ++i;
        continue;
      }
      return i + 1;
    }
    if (Text) *Text += SQL[i];
  }
  return SQL.size();
}
