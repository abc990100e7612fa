// Writes the SQL harness's seeds into the folder given: <folder>/seeds holds one script per file of
// the SQL corpus (its statements and queries, each a text of its own, in the corpus's order, after
// the corpus's fixture tables made as SQL), and <folder>/sql.dict the keywords, type names and
// symbols of the dialect as a libFuzzer dictionary.
//
// usage: MdbSQLSeeds <folder> [<corpus folder>]   (the corpus folder defaults to the source tree's)
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../corpus/MdbSqlCorpusFile.h"
#include "engines/mdb/runtime/MdbConst.h"
#include "engines/mdb/runtime/MdbTypeTable.h"
#include "platform/rtl/String.h"

#ifndef MDB_SQL_CORPUS_DIR
#define MDB_SQL_CORPUS_DIR ""
#endif

namespace {

using mdbcorpus::Trim;

// "fixture t (a INTEGER, b STRING(10))" and its rows as CREATE TABLE and INSERT texts.
void FixtureAsSQL(const std::string& Head, const std::vector<std::string>& Rows, std::string& Out) {
  const auto Open = Head.find('(');
  if (Open == std::string::npos) return;
  const std::string Table = Trim(Head.substr(7, Open - 7));
  Out += "CREATE TABLE " + Table + " " + Head.substr(Open) + "\n\n";
  for (const std::string& Row : Rows) {
    std::istringstream In(Row);
    std::string Values;
    for (std::string V; In >> V;) {
      const bool Number = V.find_first_not_of("0123456789.-") == std::string::npos || V == "NULL";
      std::string Quoted;
      for (char c : V) Quoted += c == '\'' ? std::string("''") : std::string(1, c);
      Values += (Values.empty() ? "" : ", ") + (Number ? V : "'" + Quoted + "'");
    }
    Out += "INSERT INTO " + Table + " VALUES (" + Values + ")\n\n";
  }
}

// The script of one corpus file: fixtures as SQL, then every statement and query text.
std::string ScriptOf(const std::filesystem::path& File) {
  std::vector<mdbcorpus::TRecord> Records;
  mdbcorpus::ReadRecords(File.string(), Records);
  std::string Out;
  for (const mdbcorpus::TRecord& R : Records) {
    const std::string& Head = R.Head;
    const std::vector<std::string>& Body = R.Body;
    if (Head.rfind("fixture", 0) == 0) {
      FixtureAsSQL(Head, Body, Out);
    } else if (Head.rfind("statement", 0) == 0 || Head.rfind("query", 0) == 0) {
      for (const std::string& L : Body) {
        if (Trim(L) == "----") break;
        Out += L + "\n";
      }
      Out += "\n";
    } else if (Head.rfind("eval", 0) == 0 && !Body.empty()) {
      Out += "SELECT " + Body[0] + " FROM dept\n\n";
    }
  }
  return Out;
}

void WriteFile(const std::filesystem::path& Path, const std::string& Text) {
  std::ofstream(Path, std::ios::binary) << Text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s <folder> [<corpus folder>]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path Folder = argv[1];
  const std::filesystem::path Corpus = argc == 3 ? argv[2] : MDB_SQL_CORPUS_DIR;
  std::filesystem::create_directories(Folder / "seeds");
  int Seeds = 0;
  if (!Corpus.empty() && std::filesystem::is_directory(Corpus))
    for (const auto& Entry : std::filesystem::directory_iterator(Corpus))
      if (Entry.path().extension() == ".test") {
        WriteFile(Folder / "seeds" / (Entry.path().stem().string() + ".sql"), ScriptOf(Entry.path()));
        ++Seeds;
      }

  std::set<std::string> Words;
  for (const char16_t* W : ReservedWords) Words.insert(StringToUTF8(W));
  for (const TSQLFieldType& T : SQLFieldTypes) Words.insert(T.SqlName);
  for (const char* S : {"(", ")", ",", ";", ":=", "||", "<>", ">=", "<=", "'", "''", "[", "]", "`", "@", ":",
                        "?", "*", "/", "%", "--", "/*", "*/", "\n\n", "2147483647", "9223372036854775807",
                        "-9223372036854775808", "1e308", "0.0", "'2024-03-15'", "x'00ff'"})
    Words.insert(S);
  std::ofstream Dict(Folder / "sql.dict", std::ios::binary);
  for (const std::string& W : Words) {
    Dict << '"';
    for (unsigned char c : W) {
      if (c == '"' || c == '\\') Dict << '\\' << c;
      else if (c < 0x20 || c >= 0x7f) {
        char B[8];
        std::snprintf(B, sizeof B, "\\x%02X", c);
        Dict << B;
      } else Dict << c;
    }
    Dict << "\"\n";
  }
  std::printf("%d seeds, %zu dictionary words\n", Seeds, Words.size());
  return Seeds > 0 ? 0 : 1;
}
