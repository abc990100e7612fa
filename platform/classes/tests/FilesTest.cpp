#include "platform/classes/Files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/classes/testing/FileFaults.h"
#include "platform/sys/CodePage.h"

namespace {

using Bytes = std::vector<Byte>;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vellum_files_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    FDir = IncludeTrailingPathDelimiter(UTF8ToString(tmpl));
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(StringToUTF8(FDir), ec);
  }
  String FDir;
};

TEST_F(FilesTest, CreateWritesAndOpenReads) {
  const String name = FDir + u"data.dat";
  {
    TFileStream f(name, fmCreate);
    f.WriteBuffer("abc", 3);
  }
  {
    TFileStream f(name, fmCreate);  // create replaces
    f.WriteBuffer("xy", 2);
  }
  TFileStream f(name, fmOpenRead | fmShareDenyWrite);
  EXPECT_EQ(f.Size(), 2);
  char buf[2];
  f.ReadBuffer(buf, 2);
  EXPECT_EQ(std::string(buf, 2), "xy");
  EXPECT_THROW(f.ReadBuffer(buf, 1), EReadError);
}

TEST_F(FilesTest, ErrorsNameTheFile) {
  const String missing = FDir + u"missing.dat";
  try {
    TFileStream f(missing, fmOpenRead);
    ADD_FAILURE();
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Message().rfind(u"Cannot open file \"" + missing + u"\"", 0), 0u);
  }
  const String bad_dir = FDir + u"no/such/dir/x.dat";
  try {
    TFileStream f(bad_dir, fmCreate);
    ADD_FAILURE();
  } catch (const EFCreateError& e) {
    EXPECT_EQ(e.Message().rfind(u"Cannot create file \"" + bad_dir + u"\"", 0), 0u);
  }
}

// What stands at a name that is no regular file is said as it is; nothing at all is no reason.
TEST_F(FilesTest, NotAFileReasonSaysWhatStandsAtTheName) {
  namespace fs = std::filesystem;
  const fs::path dir = StringToUTF8(FDir);
  std::ofstream(dir / "file.dat") << "x";
  fs::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
  fs::create_symlink("file.dat", dir / "link.dat");
  fs::create_symlink("loop", dir / "loop");
  struct Case {
    std::string name;
    std::u16string reason;
    bool exists;
  };
  const Case cases[] = {
      {(dir / "file.dat").string(), u"", true},
      {(dir / "link.dat").string(), u"", true},
      {(dir / "missing.dat").string(), u"", false},
      {(dir / "no/such/folder.dat").string(), u"", false},
      {(dir / "file.dat/under.dat").string(), u"", false},
      {(dir / "folder").string(), u"Is a folder, not a regular file", false},
      {(dir / "pipe").string(), u"Is a named pipe, not a regular file", false},
      {"/dev/null", u"Is a device, not a regular file", false},
      {(dir / "loop").string(), u"Too many levels of symbolic links", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NotAFileReason(UTF8ToString(c.name)), String(c.reason)) << c.name;
    EXPECT_EQ(FileExists(UTF8ToString(c.name)), c.exists) << c.name;
  }
}

TEST_F(FilesTest, ShareModes) {
  const String name = FDir + u"shared.dat";
  { TFileStream f(name, fmCreate); }
  struct Case {
    Word first;
    Word second;
    bool second_opens;
  };
  const Case cases[] = {
      {fmOpenRead | fmShareDenyWrite, fmOpenRead | fmShareDenyWrite, true},
      {fmOpenRead | fmShareDenyWrite, fmOpenWrite, false},
      {fmOpenRead | fmShareDenyWrite, fmOpenReadWrite | fmShareDenyNone, false},
      {fmOpenRead | fmShareDenyWrite, fmCreate, false},
      {fmOpenReadWrite, fmOpenRead | fmShareDenyWrite, false},
      {fmOpenRead | fmShareExclusive, fmOpenRead, false},
      {fmOpenRead, fmOpenRead | fmShareDenyNone, true},
      {fmOpenReadWrite | fmShareDenyNone, fmOpenReadWrite | fmShareDenyNone, true},
  };
  for (const Case& c : cases) {
    TFileStream first(name, c.first);
    if (c.second_opens) {
      EXPECT_NO_THROW(TFileStream(name, c.second)) << c.first << " then " << c.second;
    } else {
      EXPECT_ANY_THROW(TFileStream(name, c.second)) << c.first << " then " << c.second;
    }
  }
  // Every lock went with its stream.
  EXPECT_NO_THROW(TFileStream(name, fmOpenReadWrite | fmShareExclusive));
}

TEST_F(FilesTest, AProtectedFileKeepsItsDataWhenCreateIsRefused) {
  const String name = FDir + u"keep.dat";
  {
    TFileStream f(name, fmCreate);
    f.WriteBuffer("data", 4);
  }
  TFileStream reader(name, fmOpenRead | fmShareDenyWrite);
  EXPECT_THROW(TFileStream(name, fmCreate), EFCreateError);
  EXPECT_EQ(reader.Size(), 4);
}

TEST_F(FilesTest, EightBitNamesAreDecodedThroughTheSystemCodePage) {
  const unsigned old_page = sys::GetSystemCodePage();
  sys::SetSystemCodePage(936);
  const AnsiString gbk_name = StringToUTF8(FDir) + "\xD6\xD0.dat";  // U+4E2D in code page 936
  {
    TFileStream f(gbk_name, fmCreate);
    f.WriteBuffer("1", 1);
  }
  sys::SetSystemCodePage(old_page);
  EXPECT_TRUE(FileExists(FDir + u"\u4E2D.dat"));
}

// ---- replacing a file whole ----

using classestesting::FileBytes;
using classestesting::TFileSizeLimit;
using classestesting::TScratchFolder;
using classestesting::WriteFileBytes;

const Bytes kOld = {'o', 'l', 'd'};
const Bytes kNew(10000, 'n');

void WriteNew(TStream& S) { S.WriteBuffer(kNew.data(), static_cast<Int64>(kNew.size())); }

// Every way a replacement can fail: it raises, the old file keeps its bytes, and the folder holds
// nothing new.
TEST(SaveFileReplacing, AFailedReplacementKeepsTheOldFileAndLeavesNothing) {
  struct Case {
    const char* What;
    std::function<void(TStream&)> Write;
    rlim_t Limit;                  // 0: no limit
    const char16_t* MessageStart;  // after the file's quoted name; empty: the writer's own message
  };
  const Case cases[] = {
      {"the disk fills up", WriteNew, 4096, u". File too large"},
      {"the writer raises", [](TStream& S) { S.WriteBuffer("half", 4); throw EConvertError(u"the writer's own"); },
       0, u""},
      // A writer that ignores a short write does not get a cut file in place of the old one.
      {"a short write is ignored", [](TStream& S) { S.Write(kNew.data(), static_cast<Int64>(kNew.size())); }, 4096,
       u". File too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TScratchFolder folder;
    const String target = folder.File("data.bin");
    WriteFileBytes(target, kOld);
    try {
      std::unique_ptr<TFileSizeLimit> limit;
      if (c.Limit != 0) limit = std::make_unique<TFileSizeLimit>(c.Limit);
      SaveFileReplacing(target, c.Write);
      ADD_FAILURE() << "no exception";
    } catch (const EFCreateError& e) {
      EXPECT_EQ(e.Message(), u"Cannot create file \"" + target + u"\"" + c.MessageStart);
    } catch (const Exception& e) {
      EXPECT_EQ(String(c.MessageStart), u"") << StringToUTF8(e.Message());
    }
    EXPECT_EQ(FileBytes(target), kOld);
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"data.bin"});
  }
}

TEST(SaveFileReplacing, RefusesWhatACreateInPlaceWouldBeRefused) {
  TScratchFolder folder;
  const String target = folder.File("held.bin");
  WriteFileBytes(target, kOld);
  {
    TFileStream reader(target, fmOpenRead | fmShareDenyWrite);
    EXPECT_THROW(SaveFileReplacing(target, WriteNew), EFCreateError);
  }
  EXPECT_EQ(FileBytes(target), kOld);
  EXPECT_THROW(SaveFileReplacing(folder.File("no/such/folder.bin"), WriteNew), EFCreateError);
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"held.bin"});
  // A reader that lets others write does not stop it.
  TFileStream reader(target, fmOpenRead | fmShareDenyNone);
  SaveFileReplacing(target, WriteNew);
  EXPECT_EQ(FileBytes(target), kNew);
}

TEST(SaveFileReplacing, AReplacedFileKeepsWhatNamesItAndItsPermissions) {
  TScratchFolder folder;
  const String target = folder.File("data.bin");
  WriteFileBytes(target, kOld);
  ASSERT_EQ(::chmod(StringToUTF8(target).c_str(), 0640), 0);
  const std::filesystem::path link = folder.Path() / "link.bin";
  std::filesystem::create_symlink("data.bin", link);
  SaveFileReplacing(UTF8ToString(link.string()), WriteNew);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(FileBytes(target), kNew);
  struct stat st {};
  ASSERT_EQ(::stat(StringToUTF8(target).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"data.bin", "link.bin"}));
}

TEST(SaveFileReplacing, ADeviceIsWrittenNotReplaced) {
  SaveFileReplacing(u"/dev/null", WriteNew);
  struct stat st {};
  ASSERT_EQ(::stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST(SaveFileReplacing, AReplacementNotCommittedLeavesTheOldFile) {
  TScratchFolder folder;
  const String target = folder.File("data.bin");
  WriteFileBytes(target, kOld);
  {
    TFileReplacement replacement(target);
    WriteNew(replacement.Stream());
  }
  EXPECT_EQ(FileBytes(target), kOld);
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"data.bin"});
  // A memory stream's save goes the same way.
  TMemoryStream memory;
  WriteNew(memory);
  {
    const TFileSizeLimit full(4096);
    EXPECT_THROW(memory.SaveToFile(target), EFCreateError);
  }
  EXPECT_EQ(FileBytes(target), kOld);
  memory.SaveToFile(target);
  EXPECT_EQ(FileBytes(target), kNew);
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"data.bin"});
}

TEST(FileNames, Helpers) {
  EXPECT_EQ(ChangeFileExt(u"/a/b.c/name.dat", u".zip"), u"/a/b.c/name.zip");
  EXPECT_EQ(ChangeFileExt(u"/a/b.c/name", u".zip"), u"/a/b.c/name.zip");
  EXPECT_EQ(ExtractFilePath(u"/a/b/name.dat"), u"/a/b/");
  EXPECT_EQ(ExtractFileName(u"/a/b/name.dat"), u"name.dat");
  EXPECT_EQ(ExtractFileExt(u"/a.b/name"), u"");
  EXPECT_EQ(IncludeTrailingPathDelimiter(u"/a"), u"/a/");
  EXPECT_EQ(ExcludeTrailingPathDelimiter(u"/a/"), u"/a");
}

}  // namespace
