// The records of one SQL corpus file, as the corpus runner and the fuzz seed writer both read them: a
// head line, then the lines up to the next blank one; lines starting with "#" are comments.
#pragma once

#include <cstddef>
#include <fstream>
#include <string>
#include <vector>

namespace mdbcorpus {

inline std::string Trim(const std::string& S) {
  const auto a = S.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  const auto b = S.find_last_not_of(" \t\r");
  return S.substr(a, b - a + 1);
}

struct TRecord {
  std::size_t Line = 0;  // of the head, 1-based
  std::string Head;      // trimmed
  std::vector<std::string> Body;
};

// False when the file cannot be opened.
inline bool ReadRecords(const std::string& FileName, std::vector<TRecord>& Records) {
  std::ifstream In(FileName);
  if (!In) return false;
  std::vector<std::string> Lines;
  for (std::string L; std::getline(In, L);) Lines.push_back(L);
  std::size_t i = 0;
  while (i < Lines.size()) {
    const std::string Head = Trim(Lines[i]);
    if (Head.empty() || Head[0] == '#') {
      ++i;
      continue;
    }
    TRecord& R = Records.emplace_back();
    R.Line = i + 1;
    R.Head = Head;
    for (++i; i < Lines.size() && !Trim(Lines[i]).empty(); ++i)
      if (Trim(Lines[i])[0] != '#') R.Body.push_back(Lines[i]);
  }
  return true;
}

}  // namespace mdbcorpus
