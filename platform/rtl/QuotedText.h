// Quoting a text as SQL literals, filter texts and comma lists write it.
#pragma once

#include <string_view>

#include "platform/rtl/String.h"

// Appends Text to Out between two Quote characters, each Quote inside Text doubled: it's -> 'it''s'.
inline void AppendQuoted(String& Out, std::u16string_view Text, char16_t Quote = u'\'') {
  Out += Quote;
  for (char16_t c : Text) {
    if (c == Quote) Out += Quote;
    Out += c;
  }
  Out += Quote;
}
