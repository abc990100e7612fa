// Writes the streams the engine saves into the folder given, as the storage harnesses' seed corpora:
// <folder>/table: the streams of tables T and U with each body compression; <folder>/database: the
// database stream with each body compression.
#include <cstdio>
#include <filesystem>
#include <string>

#include "engines/mdb/storage/tests/fuzz/MdbFuzzDatabase.h"

namespace {

void Write(const std::filesystem::path& Folder, const std::string& Name, const std::vector<Byte>& Bytes) {
  std::filesystem::create_directories(Folder);
  const std::string Path = (Folder / Name).string();
  if (std::FILE* F = std::fopen(Path.c_str(), "wb")) {
    std::fwrite(Bytes.data(), 1, Bytes.size(), F);
    std::fclose(F);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path Folder = argv[1];
  mdbfuzz::TFuzzDatabase Db;
  const struct {
    const char* Name;
    TMdbCompressionAlgorithm Alg;
  } Bodies[] = {{"plain", acaNone}, {"zlib", acaZLIB}, {"bzip2", acaBZIP}, {"ppm", acaPPM}};
  for (const auto& B : Bodies) {
    Write(Folder / "table", std::string("T-") + B.Name + ".acs", Db.SaveTable(u"T", B.Alg));
    Write(Folder / "table", std::string("U-") + B.Name + ".acs", Db.SaveTable(u"U", B.Alg));
    Write(Folder / "database", std::string(B.Name) + ".mdb", Db.SaveDatabase(B.Alg));
  }
  return 0;
}
