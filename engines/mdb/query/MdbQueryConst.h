// The message texts the query processing raises with its native codes.
#pragma once

inline constexpr char16_t SMissingRightParenthesis[] = u"Missing symbol ')' at line %d, column %d";
inline constexpr char16_t SUnexpectedRightParenthesis[] = u"Unexpected symbol ')' found at line %d, column %d";
inline constexpr char16_t SUnterminatedString[] = u"Unterminated string at line %d, column %d";
inline constexpr char16_t SInvalidNumericSymbol[] = u"Invalid numeric symbol '%s' at line %d, column %d";
