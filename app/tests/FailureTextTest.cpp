// The sentence of a failed operation for the causes the window and the driver meet, each raised by the
// code that raises it where that can be done here (else made with the platform's own cause): the file
// named once, the system's error in the one set of plain words, an empty source called empty, what a
// reader met (cut short, damaged) said as that, and an engine's own words and native code kept after
// the plain cause in one bracket, without the positions and modes its message holds.
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "app/FailureText.h"
#include "app/tests/AppTestSupport.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbStreams.h"
#include "platform/classes/Files.h"
#include "platform/classes/testing/FileFaults.h"
#include "platform/engines/DataFile.h"
#include "platform/rtl/Format.h"

namespace {

namespace ct = classestesting;

// Turns strerror's text into a String, so a message carrying the system's own wording can be built
// and FailureCause shown to ignore it.
String SystemText(int Error) { return UTF8ToString(std::strerror(Error)); }

// Counts non-overlapping matches: after a hit, the search resumes past it, so "aa" is found once
// in "aaa".
std::size_t Count(const String& Text, const String& What) {
  std::size_t n = 0;
  for (std::size_t at = Text.find(What); at != String::npos; at = Text.find(What, at + What.size())) ++n;
  return n;
}

// Each case raises a real failure, maps it to a cause through FailureCause, and builds the full
// sentence. That sentence must name the step's file exactly once, fit on one line, and hold at
// most one bracket.
TEST_F(AppTest, AFailureIsOneSentenceInPlainWordsThatNamesItsFileOnce) {
  const ct::TScratchFolder folder;
  const String file = folder.File("TMdbTable.dat");
  const String zip = folder.File("TMdbTable.zip");
  const String emptyFile = folder.File("empty.bin");
  ct::WriteFileBytes(emptyFile, {});
  // 5000 UTF-16 characters are 10000 bytes, well past the 1000-byte limit set in the size-limit
  // cases.
  const String big(5000, u'x');
  const auto write = [&](TStream& s) { s.WriteBuffer(big.data(), static_cast<Int64>(big.size() * 2)); };
  struct Case {
    const char* What;
    std::function<void()> Raise;
    const char16_t* Action;
    String FileName;
    const char16_t* Source;
    bool Empty;
    String Cause;
  };
  const Case cases[] = {
      {"a folder in the way", [&] { RequireFileOrNothing(folder.File(""), false); }, u"load", folder.File(""),
       u"the file", false, u"it is a folder, not a regular file"},
      {"a file the process may not read",
       [&] { throw EFOpenError(u"Cannot open file", SystemFailure(EACCES, file)); }, u"load", file, u"the file", false,
       u"permission is denied"},
      {"a full disk", [&] { throw EFCreateError(u"Cannot create file", SystemFailure(ENOSPC, file)); }, u"write", file,
       u"the file", false, u"the disk is full"},
      {"the file-size limit",
       [&] {
         // The limit is held for the lambda's body only, while the 10000-byte write is attempted.
         const ct::TFileSizeLimit limit(1000);
         SaveFileReplacing(file, write);
       },
       u"write", file, u"the file", false, u"the file would pass the file-size limit"},
      {"the file-size limit, in the Mdb engine's words and code",
       [&] {
         const ct::TFileSizeLimit limit(1000);
         MdbSaveFileReplacing(file, write);
       },
       u"write", file, u"the file", false, u"the file would pass the file-size limit (Cannot create file - Native error: 10104)"},
      {"no such file, in the Mdb engine's words and code, without its mode", [&] { TMdbFileStream(file, 0); }, u"load",
       file, u"the file", false, u"the file or its folder does not exist (Cannot open file - Native error: 10105)"},
      {"a file in use",
       [&] {
         ct::WriteFileBytes(file, {'x'});
         // The reader holds the file open with fmShareDenyWrite, so replacing it must fail as a
         // file in use.
         TFileStream reader(file, fmOpenRead | fmShareDenyWrite);
         SaveFileReplacing(file, write);
       },
       u"write", file, u"the file", false, u"the process cannot access it because it is being used by another process"},
      {"an empty file, in the engine's words",
       [&] {
         TFileStream f(emptyFile, fmOpenRead);
         Byte b[4];
         f.ReadBuffer(b, 4);
       },
       u"load", emptyFile, u"the file", true, u"the file is empty (Stream read error)"},
      {"an empty file, in the Mdb engine's words and code, without its positions",
       [&] {
         TFileStream f(emptyFile, fmOpenRead);
         Byte b[42];
         // The 10160 passed here is the native code that must reappear in the cause's bracket.
         ReadBufferFromStream(b, 42, &f, 10160);
       },
       u"load", emptyFile, u"the file", true, u"the file is empty (Cannot read from stream - Native error: 10160)"},
      {"an empty file, the engine saying so itself",
       [&] {
         TMemoryStream m;
         ReadDataFile(m, kFDMemTableMagic);
       },
       u"load", file, u"the file", true, u"the file is empty"},
      {"a missing archive",
       [&] {
         TZipFile z;
         z.Open(zip, TZipMode::zmRead);
       },
       u"extract the archive", zip, u"the archive", false, u"the file or its folder does not exist"},
      {"an empty archive: one bracket, nothing against the cause",
       [&] {
         TZipFile z;
         z.Open(emptyFile, TZipMode::zmRead);
       },
       u"extract the archive", emptyFile, u"the archive", true, u"the archive is empty (Invalid zip archive: no readable directory)"},
      {"an archive cut short",
       [&] {
         // Six bytes, too few for a readable directory, so the archive is reported as cut short
         // rather than empty.
         ct::WriteFileBytes(zip, {'P', 'K', 3, 4, 20, 0});
         TZipFile z;
         z.Open(zip, TZipMode::zmRead);
       },
       u"extract the archive", zip, u"the archive", false, u"the archive is cut short (Invalid zip archive: no readable directory)"},
      {"an engine's own cause", [&] { throw Exception(u"The stream is incorrect"); }, u"load", file, u"the file", false,
       u"The stream is incorrect"},
      {"an engine's own cause and code", [&] { throw EMdbException(30051, u"Cannot cast from 'DATE' to 'DATE'"); },
       nullptr, String(), u"the file", false, u"Cannot cast from 'DATE' to 'DATE' - Native error: 30051"},
      {"another file than the step's",
       [&] { throw EFOpenError(u"Cannot open file", SystemFailure(EACCES, zip)); }, u"load", file, u"the file", false,
       u"permission is denied at \"" + zip + u"\""},
      {"an empty memory stream",
       [&] {
         TMemoryStream m;
         Byte b[4];
         m.ReadBuffer(b, 4);
       },
       u"load", String(), u"the stream", true, u"the stream is empty (Stream read error)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // An empty FileName selects a stream step. The engine's own cause with code uses a null action
    // and no file.
    TColumnStep step = c.FileName.empty() ? StreamStep(c.Action) : FileStep(c.Action, c.FileName, c.Source);
    // Empty is set from the case, and it is what turns a read error into "is empty" wording.
    step.Empty = c.Empty;
    String cause;
    try {
      c.Raise();
      // If Raise returns without throwing, the case is recorded as failed and its checks are
      // skipped.
      ADD_FAILURE() << "nothing raised";
      continue;
    } catch (const Exception& e) {
      cause = FailureCause(e, step);
    }
    EXPECT_EQ(StringToUTF8(cause), StringToUTF8(c.Cause));
    // The operation and engine names are fixed. Only the step and the cause vary between cases.
    const String sentence = ColumnFailure(u"LoadFromFile", u"TMdbTable", step, cause);
    if (!c.FileName.empty()) {
      EXPECT_EQ(Count(sentence, c.FileName), 1u) << StringToUTF8(sentence);
    }
    EXPECT_EQ(sentence.find(u'\n'), String::npos);
    // An engine's words and native code share one bracket, so a second "(" would mean the message
    // was not reduced.
    EXPECT_LE(Count(sentence, u"("), 1u) << StringToUTF8(sentence);
  }
}

// The system's error numbers the window and the driver meet, each in its words: what happened.
TEST(FailureText, TheSystemsErrorsAreSaidInPlainWords) {
  struct Case {
    int Error;
    const char* Words;
  };
  // These are errno values the window and driver meet. Each maps to one fixed phrase.
  const Case cases[] = {
      {ENOSPC, "the disk is full"},
      {EFBIG, "the file would pass the file-size limit"},
      {EACCES, "permission is denied"},
      {ENOENT, "the file or its folder does not exist"},
      {EROFS, "the file system is read-only"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SystemErrorWords(c.Error), c.Words);
    // Carried by the platform's file error, the number becomes those words, whatever the message says.
    const String file = u"/x/y.dat";
    // The message embeds the file and strerror's text, yet the cause must come out as the plain
    // phrase taken from the carried number.
    const EFCreateError e(Format(u"Cannot create file \"%s\". %s", {file, SystemText(c.Error)}), SystemFailure(c.Error, file));
    EXPECT_EQ(StringToUTF8(FailureCause(e, FileStep(u"write", file))), c.Words);
  }
}

}  // namespace
