// LIKE matching of the SQL layer, in an 8-bit (system code page bytes) and a UTF-16 form, over the
// platform's one wildcard matcher (platform/sys/Wildcards.h). "%" matches any run of characters and
// "_" exactly one. An escape character (none when 0) makes the pattern character after it match only
// itself: with "!" the pattern "100!%" matches "100%", not "1000". A "%" that is not the pattern's last
// character must leave at least one value character for the rest of the pattern, so "abc" does not
// match "abc%%". Case-insensitive matching compares one character at a time through the platform's
// locale comparison.
// The 8-bit form works on the characters of the system code page: "_" takes a double-byte character
// whole, and a trail byte is never compared or folded on its own; its escape character is an ASCII
// one (a caller with another escape matches in the wide form). The wide form works on 16-bit units.
#pragma once

#include <string_view>

bool MatchLikePatternAnsi(const char* Value, const char* Pattern, bool CaseInsensitive);
bool MatchLikePatternWide(const char16_t* Value, const char16_t* Pattern, bool CaseInsensitive);
bool MatchLikeAnsi(std::string_view Value, std::string_view Pattern, bool CaseInsensitive, char Escape = 0);
bool MatchLikeWide(std::u16string_view Value, std::u16string_view Pattern, bool CaseInsensitive, char16_t Escape = 0);
