// The kinds of value the type sweeps set against one another: a column of each type and one of its
// values as a literal, and the table columns and row they make.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

struct TMdbValueKind {
  const char* Column;
  const char* Sql;
  const char* Value;  // one of its values, as a literal
};

inline constexpr TMdbValueKind kMdbValueKinds[] = {
    {"i", "INTEGER", "5"},
    {"l", "LARGEINT", "6"},
    {"f", "DOUBLE", "2.5"},
    {"sg", "SINGLE", "1.5"},
    {"m", "MONEY", "7.25"},
    {"bo", "BOOLEAN", "TRUE"},
    {"vc", "VARCHAR(20)", "'1'"},
    {"ws", "WIDESTRING(20)", "'1'"},
    {"d", "DATE", "CAST('2024/03/15' AS DATE)"},
    {"tm", "TIME", "CAST('10:11:12' AS TIME)"},
    {"dt", "DATETIME", "CAST('2024/03/15 10:11:12' AS DATETIME)"},
    {"ts", "TIMESTAMP", "CAST('2024/03/16 00:00:00' AS DATETIME)"},
    {"me", "MEMO", "'1'"},
    {"wm", "WIDEMEMO", "'1'"},
    {"bl", "BLOB", "TOBLOB('31', HEX)"},
    {"gr", "GRAPHIC", "TOBLOB('32', HEX)"},
    {"bt", "BYTES(2)", "TOBLOB('3334', HEX)"},
    {"vb", "VARBYTES(4)", "TOBLOB('35', HEX)"},
};

// ", i INTEGER, l LARGEINT, ..." and ", 5, 6, ...": the kinds' columns and values after an id's.
template <class TKinds>
std::string ValueKindColumns(const TKinds& Kinds) {
  std::string R;
  for (const TMdbValueKind& K : Kinds) R += std::string(", ") + K.Column + " " + K.Sql;
  return R;
}
template <class TKinds>
std::string ValueKindValues(const TKinds& Kinds) {
  std::string R;
  for (const TMdbValueKind& K : Kinds) R += std::string(", ") + K.Value;
  return R;
}

// The kinds of these columns, in this order.
inline std::vector<TMdbValueKind> ValueKindsOf(std::initializer_list<std::string_view> Columns) {
  std::vector<TMdbValueKind> R;
  for (std::string_view C : Columns)
    for (const TMdbValueKind& K : kMdbValueKinds)
      if (C == K.Column) R.push_back(K);
  return R;
}
