// Writes small archives (stored and deflated entries, a folder, a Chinese name) into the folder given.
#include <string>

#include "platform/sys/CodePage.h"
#include "platform/sys/testing/SeedFiles.h"
#include "platform/zip/Zip.h"

namespace {

// Builds one in-memory archive with three entries, all under the given compression: a 65-byte
// sentence, 300 'b' bytes under a folder path with a non-ASCII name, and a zero-length entry.
std::vector<Byte> Archive(TZipCompression Compression) {
  TBytesStream archive;
  TZipFile zip;
  zip.Open(&archive, TZipMode::zmWrite);
  const std::string text = "The quick brown fox jumps over the lazy dog. The quick brown fox.";
  TBytesStream a(std::vector<Byte>(text.begin(), text.end()));
  zip.Add(a, u"a.txt", Compression);
  TBytesStream b(std::vector<Byte>(300, 'b'));
  zip.Add(b, u"dir/\u6570\u636E.bin", Compression);
  TBytesStream empty;
  zip.Add(empty, u"empty", Compression);
  // Close comes before Bytes so the returned bytes include whatever Close writes to the stream.
  zip.Close();
  return archive.Bytes();
}

}  // namespace

int main(int argc, char** argv) {
  const auto folder = seeds::FolderArgument(argc, argv);
  // Without a folder, exit with code 2 and write no seeds.
  if (!folder) return 2;
  // Set before the zip unit is initialized and before any archive is built, so both run after the
  // code page change.
  sys::SetSystemCodePage(936);
  InitializeZipUnit();
  // Both seeds hold the same entries and differ only in compression.
  seeds::WriteSeed(*folder, "stored.zip", Archive(zcStored));
  seeds::WriteSeed(*folder, "deflated.zip", Archive(zcDeflate));
  return 0;
}
