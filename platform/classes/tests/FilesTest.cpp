/*
 * Tests the file layer: opening and creating files with share modes and the errors that name the
 * file, what stands at a name that is no regular file, replacing a file whole (SaveFileReplacing,
 * TFileReplacement, a memory stream's save) and replacing two files together (CommitReplacements),
 * and the file-name helpers. The FilesTest fixture gives each TEST_F a fresh folder under /tmp,
 * removed in TearDown; the replacement tests use a TScratchFolder instead. Faults are made by a
 * TFileSizeLimit (writes past it fail with EFBIG), by a second stream whose share mode refuses,
 * and by deleting a replacement's temporary. After a failure each test checks the target's bytes
 * and the folder's listing, so a temporary left behind or a cut file fails it.
 */
#include "platform/classes/Files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <fstream>

#include "platform/classes/testing/FileFaults.h"
#include "platform/sys/CodePage.h"

namespace {

using Bytes = std::vector<Byte>;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array; ASSERT_NE
    // ends SetUp when no folder could be made.
    char tmpl[] = "/tmp/vellum_files_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    // The trailing delimiter lets each test append a bare name, as in FDir + u"data.dat".
    FDir = IncludeTrailingPathDelimiter(UTF8ToString(tmpl));
  }
  void TearDown() override {
    // The error_code form keeps a failed removal from throwing out of TearDown.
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
    // The second fmCreate truncates the three bytes already there, so the size checked below is 2,
    // not 3.
    TFileStream f(name, fmCreate);  // create replaces
    f.WriteBuffer("xy", 2);
  }
  TFileStream f(name, fmOpenRead | fmShareDenyWrite);
  EXPECT_EQ(f.Size(), 2);
  char buf[2];
  f.ReadBuffer(buf, 2);
  EXPECT_EQ(std::string(buf, 2), "xy");
  // Both bytes have been read and the position is at the end, so asking for one more byte must
  // raise EReadError instead of returning short.
  EXPECT_THROW(f.ReadBuffer(buf, 1), EReadError);
}

TEST_F(FilesTest, ErrorsNameTheFile) {
  const String missing = FDir + u"missing.dat";
  try {
    TFileStream f(missing, fmOpenRead);
    ADD_FAILURE();
  } catch (const EFOpenError& e) {
    // rfind(prefix, 0) == 0 only checks that the message starts with the quoted name, so any
    // reason after it is allowed.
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
  // A link named "loop" whose target is "loop" resolves to itself, which gives the "Too many
  // levels of symbolic links" reason.
  fs::create_symlink("loop", dir / "loop");
  struct Case {
    std::string name;
    std::u16string reason;
    bool exists;
  };
  // Files, links to files and names with nothing behind them, including a name under a regular
  // file, give an empty reason; FileExists is true only for the first two rows.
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
  // Each row holds the first stream open and then tries the second. A deny-write reader lets other
  // readers in but refuses writers and fmCreate. An open writer refuses a later deny-write reader.
  // Exclusive refuses even a plain reader.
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
    // `first` is destroyed at the end of each pass, so every row starts with no lock held; the
    // exclusive open after the loop checks this.
    TFileStream first(name, c.first);
    if (c.second_opens) {
      // The temporary stream is built and destroyed at once: only whether its constructor throws
      // is tested.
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
  // Create would truncate, so it is refused before anything is cut: the held reader still sees 4
  // bytes.
  EXPECT_THROW(TFileStream(name, fmCreate), EFCreateError);
  EXPECT_EQ(reader.Size(), 4);
}

TEST_F(FilesTest, EightBitNamesAreDecodedThroughTheSystemCodePage) {
  const unsigned old_page = sys::GetSystemCodePage();
  // The 8-bit name is decoded through code page 936 while it is set; the old page is restored
  // before the check, which uses a UTF-16 name.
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
// 10000 bytes is more than the 4096-byte limit used below, so writing kNew always crosses it.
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
      // The limit lives only inside the try block, so it is lifted before the catch and before the
      // old bytes are read back.
      if (c.Limit != 0) limit = std::make_unique<TFileSizeLimit>(c.Limit);
      SaveFileReplacing(target, c.Write);
      ADD_FAILURE() << "no exception";
    } catch (const EFCreateError& e) {
      EXPECT_EQ(e.Message(), u"Cannot create file \"" + target + u"\"" + c.MessageStart);
    } catch (const Exception& e) {
      EXPECT_EQ(String(c.MessageStart), u"") << StringToUTF8(e.Message());
    }
    EXPECT_EQ(FileBytes(target), kOld);
    // Only the target is left: no temporary stays beside it after any failure.
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"data.bin"});
  }
}

TEST(SaveFileReplacing, RefusesWhatACreateInPlaceWouldBeRefused) {
  TScratchFolder folder;
  const String target = folder.File("held.bin");
  WriteFileBytes(target, kOld);
  {
    TFileStream reader(target, fmOpenRead | fmShareDenyWrite);
    // A reader that denies writes refuses the replacement, just as fmCreate in place is refused;
    // the braces close that reader before the bytes are checked.
    EXPECT_THROW(SaveFileReplacing(target, WriteNew), EFCreateError);
  }
  EXPECT_EQ(FileBytes(target), kOld);
  // A target in a missing folder is refused too, and no file is made in the scratch folder.
  EXPECT_THROW(SaveFileReplacing(folder.File("no/such/folder.bin"), WriteNew), EFCreateError);
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"held.bin"});
  // A reader that lets others write does not stop it.
  TFileStream reader(target, fmOpenRead | fmShareDenyNone);
  // The deny-none reader is still open while this replacement succeeds.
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
  // Saving through the link writes the file it names: the link stays a link, and data.bin gets the
  // new bytes and keeps mode 0640.
  SaveFileReplacing(UTF8ToString(link.string()), WriteNew);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(FileBytes(target), kNew);
  struct stat st {};
  ASSERT_EQ(::stat(StringToUTF8(target).c_str(), &st), 0);
  // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
  // file-type bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"data.bin", "link.bin"}));
}

TEST(SaveFileReplacing, ADeviceIsWrittenNotReplaced) {
  // After the save, /dev/null must still be a character device and not a regular file put at its
  // name.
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
    // The replacement is destroyed without being committed: the target keeps its bytes and no
    // temporary remains.
    TFileReplacement replacement(target);
    WriteNew(replacement.Stream());
  }
  EXPECT_EQ(FileBytes(target), kOld);
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"data.bin"});
  // A memory stream's save goes the same way.
  TMemoryStream memory;
  WriteNew(memory);
  {
    // `full` ends with its block, so the second SaveToFile runs with no limit and succeeds.
    const TFileSizeLimit full(4096);
    EXPECT_THROW(memory.SaveToFile(target), EFCreateError);
  }
  EXPECT_EQ(FileBytes(target), kOld);
  memory.SaveToFile(target);
  EXPECT_EQ(FileBytes(target), kNew);
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"data.bin"});
}

// Every refusal of the file layer carries what it met as data: the system's error number and the file,
// what stands at a name that is no regular file, a file another stream holds; a short read says the
// bytes ended too soon. A box is made from these, never from the message's text.
TEST_F(FilesTest, TheFileErrorsCarryTheirCause) {
  namespace fs = std::filesystem;
  const String file = FDir + u"file.dat";
  const String folder = FDir + u"folder";
  const String pipe = FDir + u"pipe";
  const String missing = FDir + u"missing.dat";
  const String underMissing = FDir + u"no/such/x.dat";
  classestesting::WriteFileBytes(file, {'x'});
  fs::create_directory(StringToUTF8(folder));
  ASSERT_EQ(::mkfifo(StringToUTF8(pipe).c_str(), 0644), 0);
  struct Case {
    const char* What;
    std::function<void()> Raise;
    TFailureKind Kind;
    int SystemError;
    String FileName;
    String Summary;
  };
  const Bytes big(10000, 'n');
  const Case cases[] = {
      {"a missing file opened", [&] { TFileStream f(missing, fmOpenRead); }, TFailureKind::fkSystem, ENOENT, missing, u""},
      {"a file made in a missing folder", [&] { TFileStream f(underMissing, fmCreate); }, TFailureKind::fkSystem, ENOENT,
       underMissing, u""},
      {"a file another stream keeps from writers",
       [&] {
         TFileStream reader(file, fmOpenRead | fmShareDenyWrite);
         // The writer is opened while the reader denies writes: the cause is fkInUse with no
         // system error number.
         TFileStream writer(file, fmOpenReadWrite);
       },
       TFailureKind::fkInUse, 0, file, u""},
      {"a folder where a file is read", [&] { RequireFileOrNothing(folder, false); }, TFailureKind::fkFolder, 0, folder,
       u""},
      {"a named pipe where a file is made", [&] { RequireFileOrNothing(pipe, true); }, TFailureKind::fkPipe, 0, pipe, u""},
      {"a device where a file is read", [&] { RequireFileOrNothing(u"/dev/null", false); }, TFailureKind::fkDevice, 0,
       u"/dev/null", u""},
      {"a replacement past the file-size limit: the stream's own error adds nothing",
       [&] {
         // Here the stream's own EWriteError reaches the caller with an empty Summary. In the next
         // row the writer rethrows with its own words, which become the Summary. Both rows keep
         // fkSystem, EFBIG and the target's name.
         const classestesting::TFileSizeLimit limit(4096);
         SaveFileReplacing(file, [&](TStream& S) { S.WriteBuffer(big.data(), static_cast<Int64>(big.size())); });
       },
       TFailureKind::fkSystem, EFBIG, file, u""},
      {"a replacement past the file-size limit, with the writer's words",
       [&] {
         const classestesting::TFileSizeLimit limit(4096);
         SaveFileReplacing(file, [&](TStream& S) {
           try {
             S.WriteBuffer(big.data(), static_cast<Int64>(big.size()));
           } catch (const EWriteError&) {
             throw Exception(u"Cannot write the rows");
           }
         });
       },
       TFailureKind::fkSystem, EFBIG, file, u"Cannot write the rows"},
      {"a read past the end of a stream",
       [&] {
         TMemoryStream m;
         Byte b[4];
         // Reading 4 bytes from an empty memory stream gives fkCutShort, with no file name and
         // msg::SReadError as the summary.
         m.ReadBuffer(b, 4);
       },
       TFailureKind::fkCutShort, 0, u"", msg::SReadError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    try {
      c.Raise();
      ADD_FAILURE() << "nothing raised";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Cause().Kind, c.Kind) << StringToUTF8(e.Message());
      EXPECT_EQ(e.Cause().SystemError, c.SystemError);
      // The names are compared as UTF-8 so that a mismatch prints readable text.
      EXPECT_EQ(StringToUTF8(e.Cause().FileName), StringToUTF8(c.FileName));
      EXPECT_EQ(StringToUTF8(e.Cause().Summary), StringToUTF8(c.Summary));
    }
  }
  // A regular file and nothing at all are no refusal.
  EXPECT_NO_THROW(RequireFileOrNothing(file, true));
  EXPECT_NO_THROW(RequireFileOrNothing(missing, false));
  // Nothing stands under a missing folder, so the kind is fkNone.
  EXPECT_EQ(NotAFileCause(underMissing).Kind, TFailureKind::fkNone);
}

// ---- files replaced together ----

const Bytes kOldArchive = {'o', 'l', 'd', 'z'};
const Bytes kNewArchive(300, 'z');

// Two files that belong together are replaced both or neither, whatever step fails: the writing of
// either, the flush of the second, a name that cannot be taken. Nothing is left beside them.
TEST(CommitReplacements, TwoFilesTakeTheirNamesTogetherOrNotAtAll) {
  enum class TFault { None, FirstWriterRaises, SecondWriteIgnoredShort, SecondNameCannotBeTaken };
  struct Case {
    const char* What;
    TFault Fault;
    bool OldFilesThere;
  };
  const Case cases[] = {
      {"nothing fails", TFault::None, true},
      {"nothing fails, no old files", TFault::None, false},
      {"the first writer raises", TFault::FirstWriterRaises, true},
      {"the second file cannot be flushed whole", TFault::SecondWriteIgnoredShort, true},
      {"the second name cannot be taken", TFault::SecondNameCannotBeTaken, true},
      {"the second name cannot be taken, no old files", TFault::SecondNameCannotBeTaken, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TScratchFolder folder;
    const String data = folder.File("data.dat");
    const String archive = folder.File("data.zip");
    if (c.OldFilesThere) {
      WriteFileBytes(data, kOld);
      WriteFileBytes(archive, kOldArchive);
    }
    // The listing before the attempt is the expected listing after any failure; it is empty in the
    // rows without old files.
    const std::vector<std::string> before = folder.Names();
    bool raised = false;
    try {
      // Both replacements are declared inside the try, so a throw destroys them uncommitted before
      // the checks run.
      TFileReplacement first(data);
      // The first is written by name, as a writer that replaces the file whole in its turn does.
      first.WriteNamed([&](const String& Name) {
        // The writer replaces the temporary whole by its name; the fault is raised after that save
        // finished, so a complete temporary must still not take the target's name.
        SaveFileReplacing(Name, WriteNew);
        if (c.Fault == TFault::FirstWriterRaises) throw EConvertError(u"the writer's own");
      });
      TFileReplacement second(archive);
      {
        std::unique_ptr<TFileSizeLimit> limit;
        // A limit of 100 bytes is below the archive's 300, and S.Write ignores the short count.
        // The failure must still come out, at the latest by the commit, and name the archive.
        if (c.Fault == TFault::SecondWriteIgnoredShort) limit = std::make_unique<TFileSizeLimit>(100);
        second.Write([&](TStream& S) { S.Write(kNewArchive.data(), static_cast<Int64>(kNewArchive.size())); });
      }
      // With the second temporary gone, the commit cannot give the second file its name. The first
      // file must still end with its old bytes.
      if (c.Fault == TFault::SecondNameCannotBeTaken) ::unlink(StringToUTF8(second.TemporaryName()).c_str());
      TFileReplacement* const both[] = {&first, &second};
      CommitReplacements(both);
    } catch (const Exception& e) {
      raised = true;
      if (c.Fault == TFault::SecondWriteIgnoredShort || c.Fault == TFault::SecondNameCannotBeTaken) {
        // For these two faults the cause names the archive target, not its temporary.
        EXPECT_EQ(StringToUTF8(e.Cause().FileName), StringToUTF8(archive));
      }
    }
    // Only the row with no fault gets through the commit without raising.
    EXPECT_EQ(raised, c.Fault != TFault::None);
    if (c.Fault == TFault::None) {
      EXPECT_EQ(FileBytes(data), kNew);
      EXPECT_EQ(FileBytes(archive), kNewArchive);
      EXPECT_EQ(folder.Names(), (std::vector<std::string>{"data.dat", "data.zip"}));
    } else {
      if (c.OldFilesThere) {
        EXPECT_EQ(FileBytes(data), kOld);
        EXPECT_EQ(FileBytes(archive), kOldArchive);
      }
      EXPECT_EQ(folder.Names(), before) << "no temporary is left, no file is lost or made";
    }
  }
}

// A writer that takes a name writes the replacement's temporary; a failure it raises naming that
// temporary is said of the target, which keeps its bytes.
TEST(CommitReplacements, AFailureOfAWriterByNameIsSaidOfTheTarget) {
  TScratchFolder folder;
  const String data = folder.File("data.dat");
  WriteFileBytes(data, kOld);
  try {
    TFileReplacement file(data);
    file.WriteNamed([&](const String& Name) {
      // The name handed to the writer is the replacement's temporary, never the target itself.
      EXPECT_NE(Name, data);
      // The limit is scoped to the writer, so it is lifted as soon as the writer returns or
      // throws.
      const TFileSizeLimit limit(4096);
      SaveFileReplacing(Name, WriteNew);
    });
    ADD_FAILURE() << "nothing raised";
  } catch (const EFCreateError& e) {
    EXPECT_EQ(e.Cause().Kind, TFailureKind::fkSystem);
    EXPECT_EQ(e.Cause().SystemError, EFBIG);
    // The failure was raised naming the temporary but is reported with the target's name.
    EXPECT_EQ(StringToUTF8(e.Cause().FileName), StringToUTF8(data));
  }
  EXPECT_EQ(FileBytes(data), kOld);
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"data.dat"});
}

TEST(FileNames, Helpers) {
  // Only the last part of the path is changed: the dot in the folder "b.c" is passed over, and a
  // name with no extension gets one added.
  EXPECT_EQ(ChangeFileExt(u"/a/b.c/name.dat", u".zip"), u"/a/b.c/name.zip");
  EXPECT_EQ(ChangeFileExt(u"/a/b.c/name", u".zip"), u"/a/b.c/name.zip");
  EXPECT_EQ(ExtractFilePath(u"/a/b/name.dat"), u"/a/b/");
  EXPECT_EQ(ExtractFileName(u"/a/b/name.dat"), u"name.dat");
  // The only dot is in a folder's name, so the extension is empty.
  EXPECT_EQ(ExtractFileExt(u"/a.b/name"), u"");
  EXPECT_EQ(IncludeTrailingPathDelimiter(u"/a"), u"/a/");
  EXPECT_EQ(ExcludeTrailingPathDelimiter(u"/a/"), u"/a");
}

}  // namespace
