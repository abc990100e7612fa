#include <gtest/gtest.h>

#include "engines/mdb/runtime/MdbSQLText.h"
#include "platform/sys/Utf.h"

namespace {

TEST(MdbSQLText, CommentsAndQuotedParts) {
  struct Case {
    std::u16string SQL;
    std::size_t At;
    std::size_t End;         // where the comment or quoted part ends; At when none starts there
    std::u16string Text;     // a quoted part's text
  };
  const Case Cases[] = {
      {u"a -- b\nc", 2, 6, u""},
      {u"a // b", 2, 6, u""},
      {u"a /* b\n */ c", 2, 10, u""},
      {u"a /* b", 2, 6, u""},
      {u"a - - b", 2, 2, u""},
      {u"a /", 2, 2, u""},
      {u"'it''s' x", 0, 7, u"it's"},
      {u"[a]]b] x", 0, 6, u"a]b"},
      {u"`a` x", 0, 3, u"a"},
      {u"\"a\"\"", 0, 4, u"a\""},  // not closed: to the end
      {u"'abc", 0, 4, u"abc"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(sys::Utf16ToUtf8(C.SQL));
    if (MdbSQLQuoteClose(C.SQL[C.At]) != 0) {
      String Text = u"old";
      EXPECT_EQ(MdbSQLQuotedEnd(C.SQL, C.At, &Text), C.End);
      EXPECT_EQ(Text, C.Text);
      EXPECT_EQ(MdbSQLCommentEnd(C.SQL, C.At), C.At);
    } else {
      EXPECT_EQ(MdbSQLCommentEnd(C.SQL, C.At), C.End);
    }
  }
}

}  // namespace
