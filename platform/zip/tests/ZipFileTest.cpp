/*
 * Tests TZipFile and its handler table against zlib and the published ZIP layout: archives are
 * written into memory streams or temporary files, their raw bytes are checked field by field, then
 * read back. Helpers build sample data, compress it directly with zlib for comparison, and decode
 * the first local header. The fixture gives each test its own folder and calls InitializeZipUnit
 * both before and after, so a test that registers its own handler cannot affect the next one.
 * Other tests feed archives that are missing, cut short, damaged, hostile or unreadable, and check
 * which exception and cause come out.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/classes/testing/FileFaults.h"
#include "platform/zip/Zip.h"

namespace {

namespace fs = std::filesystem;

// 400 copies of a 50-byte line, each followed by one varying byte, give 400 × 51 = 20400 bytes.
// The data compresses well but is not a pure repeat, so different zlib levels can give different
// output.
std::vector<Byte> SampleBytes() {
  std::vector<Byte> data;
  const std::string line = "CustomerID;ContactName;Birthdate;Salary 12345.678\n";
  for (int i = 0; i < 400; ++i) {
    data.insert(data.end(), line.begin(), line.end());
    // The product is truncated to a byte: i = 7 gives 259, which is stored as 3.
    data.push_back(static_cast<Byte>(i * 37));
  }
  return data;
}

// Raw deflate as zlib produces it, with no header or trailer (window bits -15) and memory level 8.
// These are the parameters the header gives for ZipDeflateRaw, so the result is the byte-for-byte
// reference for a handler at the same level.
std::vector<Byte> ZlibRaw(const std::vector<Byte>& input, int level) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound makes the output buffer large enough for one Z_FINISH call to finish the stream.
  // That is why Z_STREAM_END is expected after a single call.
  std::vector<Byte> out(deflateBound(&z, input.size()));
  z.next_in = const_cast<Byte*>(input.data());
  z.avail_in = static_cast<uInt>(input.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Little-endian reads as ZIP stores its fields. The top byte is cast to Cardinal before the 24-bit
// shift so that a byte of 0x80 or more does not shift into the sign bit of int.
Cardinal Le32(const std::vector<Byte>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<Cardinal>(b[at + 3]) << 24);
}
Word Le16(const std::vector<Byte>& b, size_t at) { return static_cast<Word>(b[at] | (b[at + 1] << 8)); }

// The first local header of an archive and the entry data behind it.
struct LocalEntry {
  Word Method;
  Cardinal Crc;
  Cardinal Compressed;
  Cardinal Uncompressed;
  std::string Name;
  std::vector<Byte> Data;
};

// Decodes the fixed 30-byte local header at offset 0: the method at 8, the CRC-32 at 14, the sizes
// at 18 and 22, and the name and extra-field lengths at 26 and 28. It relies on the local header
// carrying the real compressed size, because that size bounds Data.
LocalEntry FirstLocalEntry(const std::vector<Byte>& archive) {
  EXPECT_GE(archive.size(), 30u);
  EXPECT_EQ(Le32(archive, 0), 0x04034b50u);
  LocalEntry e;
  e.Method = Le16(archive, 8);
  e.Crc = Le32(archive, 14);
  e.Compressed = Le32(archive, 18);
  e.Uncompressed = Le32(archive, 22);
  const size_t name_len = Le16(archive, 26);
  const size_t extra_len = Le16(archive, 28);
  e.Name.assign(archive.begin() + 30, archive.begin() + 30 + static_cast<long>(name_len));
  // The entry's data begins after the fixed header, the name and the extra field.
  const size_t data_at = 30 + name_len + extra_len;
  e.Data.assign(archive.begin() + static_cast<long>(data_at), archive.begin() + static_cast<long>(data_at + e.Compressed));
  return e;
}

// The inner scope destroys the TZipFile before the bytes are taken, and Close has already written
// the directory and end record into the stream by then.
std::vector<Byte> WriteArchive(const std::vector<Byte>& data, const String& name, TZipCompression method) {
  TBytesStream archive;
  {
    TZipFile zip;
    zip.Open(&archive, TZipMode::zmWrite);
    TBytesStream source(data);
    zip.Add(source, name, method);
    zip.Close();
  }
  return archive.Bytes();
}

// The archive must hold exactly one entry. Reading it goes through the registered decompressor and
// the size and CRC-32 checks.
std::vector<Byte> ReadOnlyEntry(const std::vector<Byte>& archive) {
  TBytesStream in(archive);
  TZipFile zip;
  zip.Open(&in, TZipMode::zmRead);
  EXPECT_EQ(zip.FileCount(), 1);
  return zip.ReadEntry(0);
}

using classestesting::FolderNames;

class ZipFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tests replace the handlers of methods 0 and 8, so every test starts from the platform's own
    // handlers.
    InitializeZipUnit();
    // The folder name combines the process id and the test name, so concurrent runs and different
    // tests never share a folder. remove_all clears whatever an interrupted run left behind.
    Folder = fs::temp_directory_path() / ("vellum_zip_" + std::to_string(::getpid()) + "_" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(Folder);
    fs::create_directories(Folder);
  }
  void TearDown() override {
    fs::remove_all(Folder);
    InitializeZipUnit();  // later tests see the platform's handlers again
  }
  String Path(const std::string& name) const { return UTF8ToString((Folder / name).string()); }
  static void WriteFile(const fs::path& p, const std::vector<Byte>& bytes) {
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  static std::vector<Byte> ReadFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<Byte>(std::istreambuf_iterator<char>(f), {});
  }
  fs::path Folder;
};

// A level-9 handler must land in the archive unchanged: the entry data equals zlib's own level-9
// output, while the CRC-32 and uncompressed size come from the original bytes.
TEST_F(ZipFileTest, LevelNineHandlerWritesExactlyZlibRawLevelNine) {
  TZipFile::RegisterCompressionHandler(
      zcDeflate, [](TStream& in, TStream& out) { ZipDeflateRaw(in, out, 9); },
      [](TStream& in, TStream& out) { ZipInflateRaw(in, out); });
  const std::vector<Byte> data = SampleBytes();
  const std::vector<Byte> archive = WriteArchive(data, u"TFDMemTable.dat", zcDeflate);

  const LocalEntry e = FirstLocalEntry(archive);
  EXPECT_EQ(e.Method, 8);
  EXPECT_EQ(e.Name, "TFDMemTable.dat");
  EXPECT_EQ(e.Crc, crc32(0, data.data(), static_cast<uInt>(data.size())));
  EXPECT_EQ(e.Uncompressed, data.size());
  EXPECT_EQ(e.Data, ZlibRaw(data, 9));
  EXPECT_EQ(ReadOnlyEntry(archive), data);
}

TEST_F(ZipFileTest, DefaultHandlersAreStoredAndRawDeflateAtTheDefaultLevel) {
  const std::vector<Byte> data = SampleBytes();
  struct Case {
    TZipCompression Method;
    std::vector<Byte> Expected;
  };
  // The stored entry must be the original bytes exactly. The deflate entry must match zlib at
  // Z_DEFAULT_COMPRESSION.
  const Case cases[] = {{zcDeflate, ZlibRaw(data, Z_DEFAULT_COMPRESSION)}, {zcStored, data}};
  for (const Case& c : cases) {
    const std::vector<Byte> archive = WriteArchive(data, u"a.dat", c.Method);
    const LocalEntry e = FirstLocalEntry(archive);
    EXPECT_EQ(e.Method, c.Method);
    EXPECT_EQ(e.Data, c.Expected) << "method " << c.Method;
    EXPECT_EQ(ReadOnlyEntry(archive), data) << "method " << c.Method;
  }
  // Default and level 9 differ on this sample, so the test above tells the handlers apart.
  EXPECT_NE(ZlibRaw(data, Z_DEFAULT_COMPRESSION), ZlibRaw(data, 9));
}

// Zero input bytes must produce an entry that reads back as empty, for both methods.
TEST_F(ZipFileTest, EmptyEntryRoundTrips) {
  for (TZipCompression method : {zcStored, zcDeflate}) {
    const std::vector<Byte> archive = WriteArchive({}, u"empty.dat", method);
    EXPECT_TRUE(ReadOnlyEntry(archive).empty()) << method;
  }
}

// Two registrations for method 8. The archive's bytes and the counters show that only the second
// pair is used, for writing and for reading alike.
TEST_F(ZipFileTest, LaterRegistrationReplacesEarlier) {
  int first_inflates = 0;
  int second_inflates = 0;
  TZipFile::RegisterCompressionHandler(
      zcDeflate, [](TStream& in, TStream& out) { ZipDeflateRaw(in, out, 1); },
      [&](TStream& in, TStream& out) { ++first_inflates; ZipInflateRaw(in, out); });
  TZipFile::RegisterCompressionHandler(
      zcDeflate, [](TStream& in, TStream& out) { ZipDeflateRaw(in, out, 9); },
      [&](TStream& in, TStream& out) { ++second_inflates; ZipInflateRaw(in, out); });
  const std::vector<Byte> data = SampleBytes();
  const std::vector<Byte> archive = WriteArchive(data, u"a.dat", zcDeflate);
  EXPECT_EQ(FirstLocalEntry(archive).Data, ZlibRaw(data, 9));
  EXPECT_EQ(ReadOnlyEntry(archive), data);
  EXPECT_EQ(first_inflates, 0);
  EXPECT_EQ(second_inflates, 1);
}

TEST_F(ZipFileTest, NonAsciiNamesAreMarkedUtf8AndReadBack) {
  const std::vector<Byte> archive = WriteArchive({1, 2}, u"数据.dat", zcStored);
  // Bit 11 (0x800) of the general purpose flags at offset 6 is set for a non-ASCII name and clear
  // for a plain ASCII one.
  EXPECT_EQ(Le16(archive, 6) & 0x800, 0x800);
  EXPECT_EQ(Le16(WriteArchive({1, 2}, u"plain.dat", zcStored), 6) & 0x800, 0);
  TBytesStream in(archive);
  TZipFile zip;
  zip.Open(&in, TZipMode::zmRead);
  EXPECT_EQ(zip.FileName(0), u"数据.dat");
}

// SetUp left handlers for methods 0 and 8 only, so method 12 has none and Add must raise.
TEST_F(ZipFileTest, MethodWithoutHandlerRaises) {
  TBytesStream archive;
  TZipFile zip;
  zip.Open(&archive, TZipMode::zmWrite);
  TBytesStream source(SampleBytes());
  EXPECT_THROW(zip.Add(source, u"a.dat", 12), EZipException);
}

// Add is given an empty archive name, so the entry is named after the file without its "src"
// folder. The 3-byte file written later at the target must be replaced by the extracted data.
TEST_F(ZipFileTest, AddFileWithEmptyNameUsesBareFileNameAndExtractReplaces) {
  const std::vector<Byte> data = SampleBytes();
  fs::create_directories(Folder / "src");
  WriteFile(Folder / "src" / "TClientDataSet.dat", data);
  {
    TZipFile zip;
    zip.Open(Path("TClientDataSet.zip"), TZipMode::zmWrite);
    zip.Add(Path("src/TClientDataSet.dat"), String(), zcDeflate);
  }  // freeing the object writes the directory
  WriteFile(Folder / "TClientDataSet.dat", {1, 2, 3});
  TZipFile zip;
  zip.Open(Path("TClientDataSet.zip"), TZipMode::zmRead);
  ASSERT_EQ(zip.FileCount(), 1);
  EXPECT_EQ(zip.FileName(0), u"TClientDataSet.dat");
  zip.ExtractAll(UTF8ToString(Folder.string()));
  zip.Close();
  EXPECT_EQ(ReadFile(Folder / "TClientDataSet.dat"), data);
  // Extraction leaves no temporary ".unzipping" file behind, and the folder then holds only the
  // three expected names.
  EXPECT_FALSE(fs::exists(Folder / "TClientDataSet.dat.unzipping"));
  EXPECT_EQ(FolderNames(Folder), (std::vector<std::string>{"TClientDataSet.dat", "TClientDataSet.zip", "src"}));
}

// The old file is 5000 bytes and the new archive is smaller, so the file was replaced rather than
// overwritten in place.
TEST_F(ZipFileTest, OpenForWritingReplacesAnExistingFile) {
  WriteFile(Folder / "a.zip", std::vector<Byte>(5000, 0xAB));
  {
    TZipFile zip;
    zip.Open(Path("a.zip"), TZipMode::zmWrite);
    TBytesStream source(std::vector<Byte>{1, 2, 3});
    zip.Add(source, u"x", zcStored);
  }
  TZipFile zip;
  zip.Open(Path("a.zip"), TZipMode::zmRead);
  EXPECT_EQ(zip.ReadEntry(0), (std::vector<Byte>{1, 2, 3}));
  EXPECT_LT(fs::file_size(Folder / "a.zip"), 5000u);
}

// An archive that cannot be written whole (the disk fills up while its entries or its directory go
// out) raises and leaves the old archive as it was, and nothing beside it.
TEST_F(ZipFileTest, AnArchiveThatCannotBeWrittenKeepsTheOldOne) {
  const std::vector<Byte> old(5000, 0xAB);
  WriteFile(Folder / "a.zip", old);
  const std::vector<Byte> data = SampleBytes();
  {
    TZipFile zip;
    zip.Open(Path("a.zip"), TZipMode::zmWrite);
    // The limit is set after Open, so it only affects writing the entry and the directory. It is
    // half of 20400, which is 10200 bytes.
    const classestesting::TFileSizeLimit full(data.size() / 2);
    // Either Add or Close may be the call that raises, depending on where the limit is reached.
    EXPECT_ANY_THROW({
      TBytesStream source(data);
      zip.Add(source, u"x", zcStored);
      zip.Close();
    });
  }
  EXPECT_EQ(ReadFile(Folder / "a.zip"), old);
  EXPECT_EQ(FolderNames(Folder), std::vector<std::string>{"a.zip"});
}

// A write the disk refuses, while an entry or the directory goes out, raises the system's refusal (its
// error number and the archive, with the archive's own words), and the old archive stays.
TEST_F(ZipFileTest, AWriteTheDiskRefusesRaisesTheSystemsCause) {
  const std::vector<Byte> old(100, 0xAB);
  const std::vector<Byte> data = SampleBytes();
  // 30 + 1 + 20400 = 20431. A limit 8 bytes past that lets the whole entry out, so the failure
  // falls on the directory.
  const std::size_t entryEnd = 30 + 1 + data.size();  // the local header, the name "x", the stored bytes
  struct Case {
    const char* What;
    std::size_t Limit;
    const char16_t* Said;
  };
  const Case cases[] = {
      {"the entry's bytes", data.size() / 2, u"Cannot write \"x\" into the zip archive"},
      {"the directory", entryEnd + 8, u"Cannot write the zip archive's directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // Each case starts again from the same 100-byte old archive.
    WriteFile(Folder / "a.zip", old);
    try {
      TZipFile zip;
      zip.Open(Path("a.zip"), TZipMode::zmWrite);
      const classestesting::TFileSizeLimit full(c.Limit);
      TBytesStream source(data);
      zip.Add(source, u"x", zcStored);
      zip.Close();
      ADD_FAILURE() << "nothing raised";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Cause().Kind, TFailureKind::fkSystem) << StringToUTF8(e.Message());
      EXPECT_EQ(e.Cause().SystemError, EFBIG);
      EXPECT_EQ(StringToUTF8(e.Cause().FileName), StringToUTF8(Path("a.zip")));
      EXPECT_EQ(StringToUTF8(e.Cause().Summary), StringToUTF8(c.Said));
    }
    EXPECT_EQ(ReadFile(Folder / "a.zip"), old);
    EXPECT_EQ(FolderNames(Folder), std::vector<std::string>{"a.zip"});
  }
}

// What a read meets is carried as data: an archive that is not there, something else at its name, one
// that starts as an archive and ends before its directory (cut short), and any other that fails its
// checks (damaged).
TEST_F(ZipFileTest, AReadsErrorSaysWhatItMet) {
  const std::vector<Byte> good = WriteArchive(SampleBytes(), u"a.dat", zcDeflate);
  const LocalEntry e = FirstLocalEntry(good);
  std::vector<Byte> flippedData = good;
  // Flips a byte in the middle of the compressed data. The index assumes the local header has no
  // extra field.
  flippedData[30 + e.Name.size() + e.Data.size() / 2] ^= 0x5A;
  std::vector<Byte> flippedCrc = good;
  // Offset 14 is the local header's CRC-32, so the data stays intact but the check against it
  // fails.
  flippedCrc[14] ^= 0x01;
  fs::create_directory(Folder / "folder.zip");
  struct Case {
    const char* What;
    std::vector<Byte> Bytes;  // written to "case.zip"; none: the name below is opened as it is
    const char* Name;
    TFailureKind Kind;
  };
  const std::string text = "no archive at all, just text that is long enough";
  // Cases with empty Bytes open their name as it stands. The three cut cases start as an archive,
  // so they are cut short. Text and flipped bytes are damaged.
  const Case cases[] = {
      {"no archive there", {}, "none.zip", TFailureKind::fkSystem},
      {"a folder in its place", {}, "folder.zip", TFailureKind::fkFolder},
      {"its first byte", {good.begin(), good.begin() + 1}, "case.zip", TFailureKind::fkCutShort},
      {"cut in half", {good.begin(), good.begin() + static_cast<long>(good.size() / 2)}, "case.zip", TFailureKind::fkCutShort},
      {"its last byte cut", {good.begin(), good.end() - 1}, "case.zip", TFailureKind::fkCutShort},
      {"other bytes", {text.begin(), text.end()}, "case.zip", TFailureKind::fkDamaged},
      {"a byte of the data flipped", flippedData, "case.zip", TFailureKind::fkDamaged},
      {"a CRC flipped", flippedCrc, "case.zip", TFailureKind::fkDamaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // Only "case.zip" is rewritten; "none.zip" stays absent and "folder.zip" stays a folder.
    if (std::string(c.Name) == "case.zip") WriteFile(Folder / c.Name, c.Bytes);
    try {
      TZipFile zip;
      zip.Open(Path(c.Name), TZipMode::zmRead);
      zip.ExtractAll(UTF8ToString(Folder.string()));
      ADD_FAILURE() << "nothing raised";
    } catch (const EZipException& ex) {
      EXPECT_EQ(ex.Cause().Kind, c.Kind) << StringToUTF8(ex.Message());
    }
  }
}

// ".." is refused only as a whole component, so "a..b" and "..a" pass. A drive prefix is refused
// with or without a separator after it. A name holding a NUL character is refused.
TEST(ZipEntryNameTest, OnlyNamesBeneathTheFolderAreSafe) {
  struct Case {
    std::u16string Name;
    bool Safe;
  };
  const Case cases[] = {
      {u"TFDMemTable.dat", true}, {u"sub/a.dat", true},     {u"a..b", true},         {u"..a", true},
      {u"./a", true},             {u"", false},             {u"..", false},          {u"../evil", false},
      {u"a/../../evil", false},   {u"sub/..", false},       {u"..\\evil", false},    {u"a\\..\\..\\x", false},
      {u"/etc/passwd", false},    {u"\\root\\x", false}, {u"C:/x", false},        {u"C:x", false},
      {u"c:\\x", false},          {std::u16string(u"a\0b", 3), false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsSafeZipEntryName(c.Name), c.Safe) << StringToUTF8(c.Name);
}

// Each archive holds a safe entry before the hostile one. Extraction must check every name before
// writing anything, so "out" stays empty and nothing appears outside it.
TEST_F(ZipFileTest, HostileEntryNameIsRefusedAndNothingIsWritten) {
  const std::u16string hostile[] = {u"../escape.dat", u"/tmp/vellum_zip_abs.dat", u"C:evil.dat", u"sub/../../escape.dat"};
  fs::create_directories(Folder / "out");
  for (const std::u16string& name : hostile) {
    TBytesStream archive;
    {
      TZipFile zip;
      zip.Open(&archive, TZipMode::zmWrite);
      TBytesStream good(std::vector<Byte>{7});
      zip.Add(good, u"good.dat", zcStored);  // a safe entry first: it must not be written either
      TBytesStream bad(std::vector<Byte>{9});
      zip.Add(bad, name, zcStored);
    }
    // The written archive is read back from the same stream, so its position goes back to the
    // start first.
    archive.SetPosition(0);
    TZipFile zip;
    zip.Open(&archive, TZipMode::zmRead);
    EXPECT_THROW(zip.ExtractAll(UTF8ToString((Folder / "out").string())), EZipException) << StringToUTF8(name);
  }
  EXPECT_TRUE(fs::is_empty(Folder / "out"));
  EXPECT_FALSE(fs::exists(Folder / "escape.dat"));
  EXPECT_FALSE(fs::exists("/tmp/vellum_zip_abs.dat"));
}

TEST_F(ZipFileTest, TruncatedArchiveRaises) {
  const std::vector<Byte> archive = WriteArchive(SampleBytes(), u"a.dat", zcDeflate);
  // The archive is cut to nothing, to 4 bytes, to one fixed local header, to half its size, to its
  // full size less the 22-byte end record, and to one byte short. Each must raise at Open or at
  // ReadEntry.
  for (size_t keep : {size_t{0}, size_t{4}, size_t{30}, archive.size() / 2, archive.size() - 22, archive.size() - 1}) {
    TBytesStream in(std::vector<Byte>(archive.begin(), archive.begin() + static_cast<long>(keep)));
    TZipFile zip;
    EXPECT_THROW(
        {
          zip.Open(&in, TZipMode::zmRead);
          zip.ReadEntry(0);
        },
        EZipException)
        << "kept " << keep;
  }
}

TEST_F(ZipFileTest, MissingArchiveRaisesZipError) {
  TZipFile zip;
  EXPECT_THROW(zip.Open(Path("none.zip"), TZipMode::zmRead), EZipException);
  // IsValid answers false for a missing file rather than raising.
  EXPECT_FALSE(TZipFile::IsValid(Path("none.zip")));
}

// Something else in the archive's place is refused for what it is, not as a missing archive, and a
// pipe is not opened: no writer would ever come.
TEST_F(ZipFileTest, AFolderOrAPipeInTheArchivesPlaceIsSaidAsItIs) {
  fs::create_directory(Folder / "folder.zip");
  // mkfifo creates a named pipe. Opening one for reading would wait for a writer, so Open must
  // refuse it by its type before opening it.
  ASSERT_EQ(::mkfifo((Folder / "pipe.zip").c_str(), 0644), 0);
  struct Case {
    const char* name;
    std::u16string message;
  };
  const Case cases[] = {
      {"none.zip", u"\" does not exist"},
      {"folder.zip", u"\" cannot be read. Is a folder, not a regular file"},
      {"pipe.zip", u"\" cannot be read. Is a named pipe, not a regular file"},
  };
  for (const Case& c : cases) {
    TZipFile zip;
    try {
      zip.Open(Path(c.name), TZipMode::zmRead);
      ADD_FAILURE() << c.name;
    } catch (const EZipException& e) {
      EXPECT_EQ(e.Message(), u"Zip archive \"" + Path(c.name) + c.message) << c.name;
    }
  }
}

TEST_F(ZipFileTest, DamagedEntryRaisesAndLeavesTheOldFile) {
  const std::vector<Byte> data = SampleBytes();
  const std::vector<Byte> good = WriteArchive(data, u"a.dat", zcDeflate);
  const LocalEntry e = FirstLocalEntry(good);
  const size_t data_at = 30 + e.Name.size();
  struct Case {
    const char* What;
    size_t Offset;
    Byte Xor;
  };
  // With one entry, the directory record sits just before the 22-byte end record. Its fixed part
  // is 46 bytes and the name follows it, and the record's CRC-32 and uncompressed size lie 16 and
  // 24 bytes into it. These offsets, like data_at, count on no extra field or comment.
  const Case cases[] = {
      {"compressed byte", data_at + e.Compressed / 2, 0x55},
      {"CRC in the directory", good.size() - 22 - 46 - e.Name.size() + 16, 0x01},
      {"size in the directory", good.size() - 22 - 46 - e.Name.size() + 24, 0x01},
  };
  for (const Case& c : cases) {
    std::vector<Byte> bad = good;
    bad[c.Offset] ^= c.Xor;
    WriteFile(Folder / "a.zip", bad);
    // Each case puts the 3-byte target back, so each case shows on its own that a failed entry
    // leaves the existing file unchanged.
    WriteFile(Folder / "a.dat", {1, 2, 3});
    TZipFile zip;
    EXPECT_THROW(
        {
          zip.Open(Path("a.zip"), TZipMode::zmRead);
          zip.ExtractAll(UTF8ToString(Folder.string()));
        },
        EZipException)
        << c.What;
    EXPECT_EQ(ReadFile(Folder / "a.dat"), (std::vector<Byte>{1, 2, 3})) << c.What;
    EXPECT_FALSE(fs::exists(Folder / "a.dat.unzipping")) << c.What;
    EXPECT_EQ(FolderNames(Folder), (std::vector<std::string>{"a.dat", "a.zip"})) << c.What;
  }
}

TEST_F(ZipFileTest, DecompressorWritingPastTheDeclaredSizeIsStopped) {
  // A stored handler whose decompressor writes 4096 zero bytes past the original data. The bound
  // on Output must stop it with EZipException.
  TZipFile::RegisterCompressionHandler(
      zcStored, [](TStream& in, TStream& out) { out.CopyFrom(&in, 0); },
      [](TStream& in, TStream& out) {
        out.CopyFrom(&in, 0);
        const Byte extra[4096] = {};
        out.WriteBuffer(extra, sizeof extra);
      });
  const std::vector<Byte> archive = WriteArchive(SampleBytes(), u"a.dat", zcStored);
  EXPECT_THROW(ReadOnlyEntry(archive), EZipException);
}

}  // namespace

namespace {

// A stream that raises from the given call onwards: the error must come out of TZipFile as its own,
// never through the C library underneath.
class FailingStream : public TBytesStream {
 public:
  // FLeft counts the Read and Seek calls still allowed. With FailFromCall 2, the first two calls
  // pass (2, then 1, is not ≤ 0), and the third sees 0 and raises.
  FailingStream(const std::vector<Byte>& Bytes, int FailFromCall) : TBytesStream(Bytes), FLeft(FailFromCall) {}
  Int64 Read(void* Buffer, Int64 Count) override {
    Tick();
    return TBytesStream::Read(Buffer, Count);
  }
  Int64 Seek(Int64 Offset, TSeekOrigin Origin) override {
    Tick();
    return TBytesStream::Seek(Offset, Origin);
  }

 private:
  void Tick() {
    if (FLeft-- <= 0) throw EStreamError(u"the medium is gone");
  }
  int FLeft;
};

}  // namespace

TEST_F(ZipFileTest, ARaisingStreamRaisesZipError) {
  const std::vector<Byte> archive = WriteArchive(SampleBytes(), u"a.dat", zcDeflate);
  // failFrom 0 fails on the first stream call during Open. Later values move the failure into
  // reading the directory or the entry, and the loop keeps calling ReadEntry so the stream is
  // reached again. In every case the error must come out as EZipException, not as the stream's
  // EStreamError.
  for (int failFrom : {0, 1, 2, 3, 5, 8}) {
    FailingStream in(archive, failFrom);
    TZipFile zip;
    EXPECT_THROW(
        {
          zip.Open(&in, TZipMode::zmRead);
          for (int i = 0; i < 1000; ++i) zip.ReadEntry(0);
        },
        EZipException)
        << "failing from call " << failFrom;
  }
}
