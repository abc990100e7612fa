// Writes the streams the engine saves into the folder given, as the storage harnesses' seed corpora:
// <folder>/table: the streams of tables T and U with each body compression; <folder>/database: the
// database stream with each body compression.
#include <filesystem>
#include <string>

#include "engines/mdb/storage/tests/fuzz/MdbFuzzDatabase.h"
#include "platform/sys/testing/SeedFiles.h"

int main(int argc, char** argv) {
  const auto Argument = seeds::FolderArgument(argc, argv);
  if (!Argument) return 2;
  const std::filesystem::path& Folder = *Argument;
  mdbfuzz::TFuzzDatabase Db;
  const struct {
    const char* Name;
    TMdbCompressionAlgorithm Alg;
  } Bodies[] = {{"plain", acaNone}, {"zlib", acaZLIB}, {"bzip2", acaBZIP}, {"ppm", acaPPM}};
  for (const auto& B : Bodies) {
    seeds::WriteSeed(Folder / "table", std::string("T-") + B.Name + ".acs", Db.SaveTable(u"T", B.Alg));
    seeds::WriteSeed(Folder / "table", std::string("U-") + B.Name + ".acs", Db.SaveTable(u"U", B.Alg));
    seeds::WriteSeed(Folder / "database", std::string(B.Name) + ".mdb", Db.SaveDatabase(B.Alg));
  }
  return 0;
}
