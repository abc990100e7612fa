// The one wildcard (LIKE / mask) matcher of the tree. Every engine's LIKE differs only in which
// characters are wildcards, whether an escape character exists, how case is folded and a few edge
// rules; those are the fields of TWildcardRules, and the walk over text and pattern is this one.
//
// Pattern items: the any-run character (and an optional second one) matches any run of characters,
// none included; the any-one character matches exactly one; with Sets, "[abc]", "[a-z]" and "[!a]"
// match one character of (or, after "!", outside) the set, and a "[" without a closing "]" is an
// ordinary character; after the escape character the next pattern character is ordinary (an escape
// character at the pattern's end stands for itself); every other character must equal the text's.
//
// A character is what the text form makes it: a UTF-16 unit or a whole surrogate pair (CodeUnits),
// or in the 8-bit form a character of the system code page (a lead byte with its trail byte is one
// character, so "_" takes it whole and a trail byte is never compared or folded alone).
//
// Matching is greedy with one backtrack point (the last any-run seen): no recursion, no allocation,
// at most pattern length x text length steps, usually linear.
#pragma once

#include <cstdint>
#include <string_view>

namespace sys {

enum class TWildcardCase : std::uint8_t {
  Exact,      // characters equal unit for unit
  Ascii,      // a-z equal A-Z; nothing else folds
  Upper,      // equal after the locale's per-character upper-casing (UpperCaseInPlace)
  Collation,  // the locale comparison of the two characters, ignoring case (CompareStringW with
              // NORM_IGNORECASE | SORT_STRINGSORT under the user's default locale)
};

struct TWildcardRules {
  char16_t AnyRun = u'%';
  char16_t AnyRunAlt = 0;  // a second any-run character; 0 for none
  char16_t AnyOne = u'_';
  char16_t Escape = 0;     // 0 for none
  bool Sets = false;
  // A last pattern character that is AnyRunAlt is an ordinary character (a trailing "*" that partial
  // comparison would otherwise read as "any rest").
  bool AltRunLiteralAtEnd = false;
  // An any-run that is not the pattern's last item needs a character of the text left: once the text
  // is used up, only an empty rest or a single final any-run matches ("abc" does not match "abc%%").
  bool RunNeedsTextLeft = false;
  // "_" takes one UTF-16 unit; otherwise a surrogate pair is one character. Only the UTF-16 form reads it.
  bool CodeUnits = false;
  TWildcardCase Case = TWildcardCase::Exact;
};

bool MatchWildcards(std::u16string_view Text, std::u16string_view Pattern, const TWildcardRules& Rules);
// Text and pattern in the system code page. Wildcard and escape characters are ASCII here: one outside
// ASCII is never met (a caller with such an escape matches in the UTF-16 form).
bool MatchWildcardsAnsi(std::string_view Text, std::string_view Pattern, const TWildcardRules& Rules);

}  // namespace sys
