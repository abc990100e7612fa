// The test-all driver's command line: what it takes, what it refuses and what it says when it does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "app/EngineTable.h"
#include "app/FailureText.h"
#include "app/Unit1.h"
#include "bench/TestAllOptions.h"
#include "platform/classes/testing/FileFaults.h"
#include "platform/sys/testing/OrdinaryUser.h"

namespace {

struct TParsed {
  TTestAllCommand Command;
  TTestAllOptions Options;
  std::string Error;
};

TParsed Parse(std::vector<const char*> args) {
  args.insert(args.begin(), "testall");
  TParsed out;
  out.Command = ParseTestAllArgs(static_cast<int>(args.size()), args.data(), out.Options, out.Error);
  return out;
}

const std::string kRows = "2 to " + std::to_string(TForm1::MaxRowCount());
const std::string kColumns =
    "TFDMemTable, TClientDataSet, TvlxMemTable, TADODataSet, TMdbTable, TMemTableKv, TVirtTable, TIdMemDataSet";

TEST(TestAllOptions, RefusalsSayWhatTheOptionTakes) {
  struct Case {
    std::vector<const char*> args;
    std::string error;
  };
  const Case cases[] = {
      // Whole numbers past the range, however large, are refused by the range.
      {{"--insert", "3000000000"}, "--insert takes " + kRows + " rows, not 3000000000"},
      {{"--append", "99999999999"}, "--append takes " + kRows + " rows, not 99999999999"},
      {{"--append", "99999999999999999999999"}, "--append takes " + kRows + " rows, not 99999999999999999999999"},
      {{"--append", "-5"}, "--append takes " + kRows + " rows, not -5"},
      {{"--insert", "1"}, "--insert takes " + kRows + " rows, not 1"},
      {{"--runs", "0"}, "--runs takes 1 to 2147483647 runs, not 0"},
      {{"--runs", "2147483648"}, "--runs takes 1 to 2147483647 runs, not 2147483648"},
      // Text that is no whole number says so.
      {{"--append", "12x3"}, "--append needs a whole number from " + kRows},
      {{"--append", "1e6"}, "--append needs a whole number from " + kRows},
      {{"--insert", "-"}, "--insert needs a whole number from " + kRows},
      {{"--insert"}, "--insert needs a whole number from " + kRows},
      {{"--runs", ""}, "--runs needs a whole number from 1 to 2147483647"},
      // A column that is not there: the columns there are.
      {{"--only", "Nope"}, "--only takes an engine column: " + kColumns + ", not Nope"},
      {{"--only", "tmdbtable"}, "--only takes an engine column: " + kColumns + ", not tmdbtable"},
      {{"--only"}, "--only takes an engine column: " + kColumns},
      {{"--screenshot"}, "--screenshot needs a file name"},
      {{"--screenshot", ""}, "--screenshot needs a file name; the one given is empty"},
      // A screenshot that cannot be written is refused before the runs, with the reason.
      {{"--screenshot", "/nonexistent/x.png"},
       "--screenshot cannot write /nonexistent/x.png: the file or its folder does not exist"},
      // What stands at the name is said in the window's words, the name given once.
      {{"--screenshot", "/"}, "--screenshot cannot write /: it is a folder, not a regular file"},
      {{"--fast"}, "unknown argument --fast"},
  };
  for (const Case& c : cases) {
    const TParsed parsed = Parse(c.args);
    EXPECT_EQ(parsed.Command, TTestAllCommand::Refused) << c.error;
    EXPECT_EQ(parsed.Error, c.error);
  }
}

TEST(TestAllOptions, AScreenshotUnderAFileIsRefused) {
  const std::filesystem::path file = std::filesystem::temp_directory_path() / "testall-options-not-a-folder";
  std::ofstream(file) << "x";
  const std::string path = (file / "x.png").string();
  const TParsed parsed = Parse({"--screenshot", path.c_str()});
  std::filesystem::remove(file);
  EXPECT_EQ(parsed.Command, TTestAllCommand::Refused);
  EXPECT_EQ(parsed.Error, "--screenshot cannot write " + path + ": a part of the path is not a folder");
}

// The screenshot's file is tried as the save will open it, before any run: a folder that takes no new
// file is refused at once, and the try leaves behind no file and no changed bytes.
TEST(TestAllOptions, AScreenshotFileIsTriedBeforeAnyRun) {
  namespace fs = std::filesystem;
  const TParsed proc = Parse({"--screenshot", "/proc/x.png"});
  EXPECT_EQ(proc.Command, TTestAllCommand::Refused);
  EXPECT_EQ(proc.Error, "--screenshot cannot write /proc/x.png: the file or its folder does not exist");

  const fs::path folder = fs::temp_directory_path() / ("testall-options-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const std::string fresh = (folder / "new.png").string();
  const std::string kept = (folder / "kept.png").string();
  std::ofstream(kept) << "old bytes";
  for (const std::string& path : {fresh, kept}) {
    const TParsed parsed = Parse({"--screenshot", path.c_str()});
    EXPECT_EQ(parsed.Command, TTestAllCommand::Run) << path << ": " << parsed.Error;
    EXPECT_EQ(parsed.Options.Screenshot, path);
  }
  EXPECT_FALSE(fs::exists(fresh)) << "the try made the file and removed it again";
  std::ifstream in(kept);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old bytes");
  fs::remove_all(folder);
}

// A file that exists but would not hold the picture is refused before any run too: one on a file system
// where no file can be made beside it for the replacement, and one that is no plain file.
TEST(TestAllOptions, AScreenshotFileThatWouldNotHoldThePictureIsRefusedBeforeAnyRun) {
  const std::string pipe =
      (std::filesystem::temp_directory_path() / ("testall-options-pipe-" + std::to_string(::getpid()))).string();
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
  struct Case {
    const char* path;
    std::string error;  // the start of the refusal
  };
  const Case cases[] = {
      {"/proc/self/comm",
       "--screenshot cannot write /proc/self/comm: its folder takes no new file, so it cannot be replaced whole"},
      {"/dev/null", "--screenshot cannot write /dev/null: it is a device, not a regular file"},
      {pipe.c_str(), "--screenshot cannot write " + pipe + ": it is a named pipe, not a regular file"},
  };
  for (const Case& c : cases) {
    const TParsed parsed = Parse({"--screenshot", c.path});
    EXPECT_EQ(parsed.Command, TTestAllCommand::Refused) << c.path;
    EXPECT_EQ(parsed.Error.rfind(c.error, 0), 0u) << parsed.Error;
    EXPECT_EQ(parsed.Error.find('('), std::string::npos) << "the system's words go on the sentence: " << parsed.Error;
    const std::string named = std::string(" ") + c.path;
    EXPECT_EQ(parsed.Error.find(named), parsed.Error.rfind(named)) << "the path is named once: " << parsed.Error;
  }
  std::filesystem::remove(pipe);
}

// What the file system refuses after the check, at the write itself, is said in the words of the check,
// which are the window's: the file named once, by the driver's sentence.
TEST(TestAllOptions, AScreenshotFolderGoneBeforeTheWriteIsSaidInWords) {
  namespace ct = classestesting;
  const std::vector<unsigned char> png(64, 0x89);
  std::string missing;
  {
    const ct::TScratchFolder folder;
    missing = StringToUTF8(folder.File("gone"));
  }
  EXPECT_EQ(WriteScreenshot(missing + "/shot.png", png), "the file or its folder does not exist");
  const ct::TScratchFolder folder;
  const std::string file = StringToUTF8(folder.File("a file"));
  ct::WriteFileBytes(folder.File("a file"), {'x'});
  EXPECT_EQ(WriteScreenshot(file + "/shot.png", png), "a part of the path is not a folder");
}

// The picture replaces its file whole and is read back: a file that does not then hold the PNG is said
// with the reason, and a write that fails keeps the old file and leaves no temporary.
TEST(TestAllOptions, TheScreenshotIsWrittenWholeOrSaidWhyNot) {
  namespace ct = classestesting;
  const ct::TScratchFolder folder;
  const std::vector<unsigned char> png(4096, 0x89);
  const std::string fresh = StringToUTF8(folder.File("new.png"));
  const std::string kept = StringToUTF8(folder.File("kept.png"));
  const std::vector<Byte> old{'o', 'l', 'd'};
  ct::WriteFileBytes(folder.File("kept.png"), old);
  std::ifstream comm("/proc/self/comm");
  const std::string name(std::istreambuf_iterator<char>(comm), {});

  EXPECT_EQ(WriteScreenshot(fresh, png), "");
  EXPECT_EQ(ct::FileBytes(folder.File("new.png")), png);
  EXPECT_EQ(WriteScreenshot(kept, png), "");
  EXPECT_EQ(ct::FileBytes(folder.File("kept.png")), png);
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"kept.png", "new.png"}));

  // Tried again before the write: a device or a pipe put there during the runs is refused as before
  // them, not written into (a pipe with no reader would hold the driver for good).
  EXPECT_EQ(WriteScreenshot("/dev/null", png), "it is a device, not a regular file");
  EXPECT_NE(WriteScreenshot("/proc/self/comm", png), "");
  std::ifstream commAfter("/proc/self/comm");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(commAfter), {}), name) << "the process's name is untouched";

  ct::WriteFileBytes(folder.File("kept.png"), old);
  {
    const ct::TFileSizeLimit limit(1000);
    // In the window's words, the file named once by the driver's own sentence.
    EXPECT_EQ(WriteScreenshot(kept, png), "the file would pass the file-size limit");
  }
  EXPECT_EQ(ct::FileBytes(folder.File("kept.png")), old);
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"kept.png", "new.png"})) << "no temporary is left";
}

using testusers::TAsAnOrdinaryUser;

// Every path the driver refuses a screenshot at, before the runs and at the write after them, is said in
// the words the window's boxes use for the same cause (the system's error in SystemErrorWords, what
// stands at the name in the words of a load refused for it): the path once, by the refusal, and no
// other path, position or size in the words.
TEST(TestAllOptions, EveryRefusedScreenshotPathIsSaidInTheWindowsWords) {
  namespace ct = classestesting;
  namespace fs = std::filesystem;
  const ct::TScratchFolder scratch;
  const std::string folder = StringToUTF8(scratch.File(""));
  const std::string aFile = folder + "a file";
  ct::WriteFileBytes(UTF8ToString(aFile), {'x'});
  const std::string readOnlyFolder = folder + "read-only";
  fs::create_directory(readOnlyFolder);
  const std::string readOnlyFile = folder + "read-only.png";
  ct::WriteFileBytes(UTF8ToString(readOnlyFile), {'o', 'l', 'd'});
  const std::string pipe = folder + "a pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
  // The scratch folder is the test's (root's): an ordinary user goes through it, and may write none
  // of these.
  ::chmod(folder.c_str(), 0755);
  ::chmod(readOnlyFolder.c_str(), 0555);
  ::chmod(readOnlyFile.c_str(), 0444);

  enum class TAs { Root, OrdinaryUser };
  struct TCase {
    const char* name;
    std::string path;
    std::string words;  // what follows "cannot write <path>: "
    TAs as = TAs::Root;
  };
  const TCase cases[] = {
      {"a missing folder", "/nonexistent/dir/shot.png", SystemErrorWords(ENOENT)},
      {"a folder gone from the scratch folder", folder + "gone/shot.png", SystemErrorWords(ENOENT)},
      {"a file as a folder of the path", aFile + "/shot.png", SystemErrorWords(ENOTDIR)},
      {"a folder that takes no file", "/proc/shot.png", SystemErrorWords(ENOENT)},
      {"an existing file whose folder takes no new file", "/proc/self/comm",
       "its folder takes no new file, so it cannot be replaced whole"},
      {"a read-only folder", readOnlyFolder + "/shot.png", SystemErrorWords(EACCES), TAs::OrdinaryUser},
      {"a read-only file", readOnlyFile, SystemErrorWords(EACCES), TAs::OrdinaryUser},
      {"a folder", folder + "read-only", StringToUTF8(CauseWords({TFailureKind::fkFolder}))},
      {"a device", "/dev/null", StringToUTF8(CauseWords({TFailureKind::fkDevice}))},
      {"a named pipe", pipe, StringToUTF8(CauseWords({TFailureKind::fkPipe}))},
  };
  const std::vector<unsigned char> png(64, 0x89);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string refusal, written;
    {
      std::optional<TAsAnOrdinaryUser> user;
      if (c.as == TAs::OrdinaryUser) user.emplace();
      if (user && !user->Acting()) {
        std::printf("[ skipped  ] %s: no ordinary user to act as\n", c.name);
        continue;
      }
      refusal = Parse({"--screenshot", c.path.c_str()}).Error;
      written = WriteScreenshot(c.path, png);
    }
    EXPECT_EQ(refusal, "--screenshot cannot write " + c.path + ": " + c.words);
    EXPECT_EQ(written, c.words);
    const std::string words = refusal.substr(std::min(refusal.size(), ("--screenshot cannot write " + c.path + ": ").size()));
    EXPECT_EQ(words.find('/'), std::string::npos) << "another path in the words: " << refusal;
    EXPECT_EQ(std::find_if(words.begin(), words.end(), [](char ch) { return std::isdigit(static_cast<unsigned char>(ch)) != 0; }),
              words.end())
        << "a number in the words: " << refusal;
  }
  EXPECT_EQ(ct::FileBytes(UTF8ToString(readOnlyFile)), (std::vector<Byte>{'o', 'l', 'd'})) << "the tries wrote nothing";
  ::chmod(readOnlyFolder.c_str(), 0755);
  ::chmod(readOnlyFile.c_str(), 0644);
}

TEST(TestAllOptions, TakesWhatTheWindowTakes) {
  const std::string most = std::to_string(TForm1::MaxRowCount());
  const TParsed parsed = Parse({"--append", "2", "--insert", most.c_str(), "--runs", "3", "--compress", "--floor",
                                "--only", "TMdbTable", "--only", "TIdMemDataSet", "--screenshot", "shot.png"});
  ASSERT_EQ(parsed.Command, TTestAllCommand::Run) << parsed.Error;
  EXPECT_EQ(parsed.Options.Append, 2);
  EXPECT_EQ(parsed.Options.Insert, TForm1::MaxRowCount());
  EXPECT_EQ(parsed.Options.Runs, 3);
  EXPECT_TRUE(parsed.Options.Compress);
  EXPECT_TRUE(parsed.Options.Floor);
  EXPECT_EQ(parsed.Options.Only, (std::vector<std::string>{"TMdbTable", "TIdMemDataSet"}));
  EXPECT_EQ(parsed.Options.Screenshot, "shot.png");

  const TParsed none = Parse({});
  EXPECT_EQ(none.Command, TTestAllCommand::Run);
  EXPECT_FALSE(none.Options.Append.has_value());
  EXPECT_EQ(none.Options.Runs, 1);
}

TEST(TestAllOptions, HelpGivesEveryOptionALineOfMeaning) {
  for (const char* asked : {"--help", "-h"}) EXPECT_EQ(Parse({"--append", "100", asked}).Command, TTestAllCommand::Help);
  const std::string help = TestAllHelp();
  EXPECT_EQ(help.rfind(TestAllUsage(), 0), 0u) << "the usage line first";
  for (const char* option : {"--append N", "--insert N", "--compress", "--runs K", "--screenshot FILE", "--floor",
                             "--only ENGINE", "--help"}) {
    // An option's own line, after the usage: its name, then its meaning on the same line.
    const std::size_t at = help.find(std::string("\n  ") + option, TestAllUsage().size());
    ASSERT_NE(at, std::string::npos) << option;
    const std::string line = help.substr(at + 3, help.find('\n', at + 1) - at - 3);
    EXPECT_GT(line.size(), std::string(option).size() + 8) << option << ": " << line;
  }
  EXPECT_NE(help.find(kRows), std::string::npos) << "the row range";
  for (const char* column : TestAllColumnNames()) EXPECT_NE(help.find(column), std::string::npos) << column;
  EXPECT_NE(help.find("Exit code"), std::string::npos);
  // A "-" in the table is explained: the walk's own rule for the Kv Insert.
  const TEngineRow* kv = EngineRowFor(TEngineKind::ekKv);
  if (kv != nullptr && kv->TestAllSkipsInsertAbove > 0) {
    const std::string rule = "above " + std::to_string(kv->TestAllSkipsInsertAbove) + ", a rule of the window's";
    EXPECT_NE(help.find(rule), std::string::npos) << help;
  }
}

}  // namespace
