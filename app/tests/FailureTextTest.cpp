// The sentence of a failed operation for the causes the window and the driver meet, each made by the
// code that raises it where that can be done here: the file named once, the system's error in the one
// set of plain words, an empty source called empty, and an engine's own message and native code kept
// after the plain cause.
#include <cerrno>
#include <cstring>
#include <string>

#include "app/FailureText.h"
#include "app/tests/AppTestSupport.h"
#include "engines/mdb/runtime/MdbStreams.h"
#include "platform/classes/Files.h"
#include "platform/classes/testing/FileFaults.h"
#include "platform/rtl/Format.h"

namespace {

namespace ct = classestesting;

// The message Raise raises; empty when it raises nothing.
template <class F>
String MessageOf(F&& Raise) {
  try {
    Raise();
  } catch (const Exception& e) {
    return e.Message();
  }
  return {};
}

String SystemText(int Error) { return UTF8ToString(std::strerror(Error)); }

std::size_t Count(const String& Text, const String& What) {
  std::size_t n = 0;
  for (std::size_t at = Text.find(What); at != String::npos; at = Text.find(What, at + What.size())) ++n;
  return n;
}

TEST_F(AppTest, AFailureIsOneSentenceInPlainWordsThatNamesItsFileOnce) {
  const ct::TScratchFolder folder;
  const String file = folder.File("TMdbTable.dat");
  const String zip = folder.File("TMdbTable.zip");
  const String big(5000, u'x');
  const auto write = [&](TStream& s) { s.WriteBuffer(big.data(), static_cast<Int64>(big.size() * 2)); };
  struct Case {
    const char* What;
    String Message;
    const char16_t* Action;
    String FileName;
    const char16_t* Empty;
    String Cause;
  };
  const Case cases[] = {
      {"a folder in the way", Format(u"Cannot open file \"%s\". %s", {file, NotAFileReason(folder.File(""))}), u"load",
       file, nullptr, u"it is a folder, not a regular file"},
      {"a file the process may not read", Format(u"Cannot open file \"%s\". %s", {file, SystemText(EACCES)}), u"load",
       file, nullptr, u"permission is denied"},
      {"a full disk", Format(u"Cannot create file \"%s\". %s", {file, SystemText(ENOSPC)}), u"write", file, nullptr,
       u"the disk is full"},
      {"the file-size limit",
       MessageOf([&] {
         const ct::TFileSizeLimit limit(1000);
         SaveFileReplacing(file, write);
       }),
       u"write", file, nullptr, u"the file would pass the file-size limit"},
      {"the file-size limit, in the Mdb engine's words and code",
       MessageOf([&] {
         const ct::TFileSizeLimit limit(1000);
         MdbSaveFileReplacing(file, write);
       }),
       u"write", file, nullptr, u"the file would pass the file-size limit (Cannot create file - Native error: 10104)"},
      {"no such file, in the Mdb engine's words and code",
       MessageOf([&] { TMdbFileStream(file, 0); }), u"load", file, nullptr,
       u"the file or its folder does not exist (Cannot open file. Mode = 0 - Native error: 10105)"},
      {"a file in use",
       Format(u"Cannot open file \"%s\". The process cannot access the file \"%s\" because it is being used by "
              u"another process",
              {file, file}),
       u"load", file, nullptr, u"the process cannot access it because it is being used by another process"},
      {"an empty file, in the engine's words", u"Stream read error", u"load", file, u"the file is empty",
       u"the file is empty (Stream read error)"},
      {"an empty file, in the Mdb engine's words and code",
       u"Cannot read from stream. Position = 0, Stream size = 0, Block size = 42, Bytes Read = 0 - Native error: 10160",
       u"load", file, u"the file is empty",
       u"the file is empty (Cannot read from stream. Position = 0, Stream size = 0, Block size = 42, Bytes Read = 0 - "
       u"Native error: 10160)"},
      {"an empty file, the engine saying so itself", u"Invalid data file: it is empty", u"load", file,
       u"the file is empty", u"the file is empty"},
      {"a missing archive",
       MessageOf([&] {
         TZipFile z;
         z.Open(zip, TZipMode::zmRead);
       }),
       u"extract the archive", zip, nullptr, u"the archive does not exist"},
      {"an engine's own cause", u"The stream is incorrect", u"load", file, nullptr, u"The stream is incorrect"},
      {"an engine's own cause and code", u"Cannot cast from 'DATE' to 'DATE' - Native error: 30051", nullptr, String(),
       nullptr, u"Cannot cast from 'DATE' to 'DATE' - Native error: 30051"},
      {"another file, named as the engine names it",
       Format(u"Cannot open file \"%s\". %s", {zip, SystemText(EACCES)}), u"load", file, nullptr,
       Format(u"permission is denied (Cannot open file \"%s\")", {zip})},
      {"an empty memory stream", u"Stream read error", u"load", String(), u"the stream is empty",
       u"the stream is empty (Stream read error)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    ASSERT_FALSE(c.Message.empty()) << "the cause was raised";
    TColumnStep step = c.FileName.empty() ? StreamStep(c.Action) : FileStep(c.Action, c.FileName);
    step.Empty = c.Empty;
    EXPECT_EQ(StringToUTF8(FailureCause(c.Message, step)), StringToUTF8(c.Cause)) << StringToUTF8(c.Message);
    const String sentence = ColumnFailure(u"LoadFromFile", u"TMdbTable", step, FailureCause(c.Message, step));
    if (!c.FileName.empty()) {
      EXPECT_EQ(Count(sentence, c.FileName), 1u) << StringToUTF8(sentence);
    }
    EXPECT_EQ(sentence.find(u'\n'), String::npos);
  }
}

// The system's error numbers the window and the driver meet, each in its words: what happened.
TEST(FailureText, TheSystemsErrorsAreSaidInPlainWords) {
  struct Case {
    int Error;
    const char* Words;
  };
  const Case cases[] = {
      {ENOSPC, "the disk is full"},
      {EFBIG, "the file would pass the file-size limit"},
      {EACCES, "permission is denied"},
      {ENOENT, "the file or its folder does not exist"},
      {EROFS, "the file system is read-only"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SystemErrorWords(c.Error), c.Words);
    // Met in the platform's message, the system's own text becomes those words.
    const String file = u"/x/y.dat";
    EXPECT_EQ(StringToUTF8(FailureCause(Format(u"Cannot create file \"%s\". %s", {file, SystemText(c.Error)}),
                                        FileStep(u"write", file))),
              c.Words);
  }
}

}  // namespace
