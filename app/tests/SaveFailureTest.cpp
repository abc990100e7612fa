// A SaveToFile that fails part-way, in every column: the disk "fills" through a file-size limit while
// the new data file is written, or, with the compression box ticked, while its archive is. The old data
// file and its zip companion must come through byte for byte, no temporary may stay behind, the user
// sees the error and its cause, and the window goes on working. Under the limit alone, with SIGXFSZ
// left as the program sets it, the window must not end.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/tests/AppTestSupport.h"
#include "platform/classes/Files.h"
#include "platform/classes/testing/FileFaults.h"
#include "platform/db/DB.h"
#include "platform/zip/Zip.h"

namespace {

namespace ct = classestesting;

// The rows of the first save, and those added before the one that fails: twenty times as many, so the
// new file outgrows a limit of four times the old one in every engine's format.
constexpr int kFirstRows = 150;
constexpr int kMoreRows = 20 * kFirstRows;

class SaveFailure : public ShownWindowTest {
 protected:
  // Saves kFirstRows rows, adds kMoreRows, and saves again under a limit of four times the first file.
  // Returns what went wrong, empty when nothing did.
  std::string FailedSaveKeepsTheOldFile(const TColumnButtons& c, bool compress, ct::TFileSizeSignal signal) {
    TDataSet* ds = form->DataSetOf(c.kind);
    if (ds == nullptr) return {};  // not built
    const std::string engine = StringToUTF8(ds->ClassName()) + (compress ? " (zip)" : "");
    std::string problems;
    const auto expect = [&](bool ok, const std::string& what) {
      if (!ok) problems += engine + ": " + what + "\n";
    };
    form->chkCompressionDecompressionFile->SetChecked(compress);
    const String dat = form->DataFileName(ds);
    const String zip = ChangeFileExt(dat, u".zip");

    form->seAppend->SetValue(kFirstRows + 1);
    Click(Button(c.append));
    Click(Button(c.saveToFile));
    const std::vector<Byte> oldDat = ct::FileBytes(dat);
    const std::vector<Byte> oldZip = compress ? ct::FileBytes(zip) : std::vector<Byte>{};
    expect(!oldDat.empty() && shown.empty(), "the first save wrote the data file");
    const std::vector<std::string> names = ct::FolderNames(DataDir());

    form->seAppend->SetValue(kMoreRows + 1);
    Click(Button(c.append));
    shown.clear();
    {
      const ct::TFileSizeLimit limit(4 * oldDat.size(), signal);
      Click(Button(c.saveToFile));
    }
    expect(shown.size() == 1, "one error shown, not " + std::to_string(shown.size()));
    if (shown.size() == 1) {
      const std::string box = StringToUTF8(shown[0]);
      expect(box.find("the file would pass the file-size limit") != std::string::npos, "the error says why: " + box);
      const std::string named = "\"" + StringToUTF8(dat) + "\"";
      expect(box.find(named) != std::string::npos && box.find(named) == box.rfind(named),
             "the error names the file once: " + box);
    }
    expect(ct::FileBytes(dat) == oldDat, "the old data file is kept byte for byte");
    if (compress) expect(ct::FileBytes(zip) == oldZip, "the old archive is kept byte for byte");
    expect(ct::FolderNames(DataDir()) == names, "no temporary is left and no file is lost");
    expect(Button(c.saveToFile)->Enabled() && ShowsTime(Button(c.saveToFile)->Caption(), "SaveToFile"),
           "the button is back and shows its time");

    // The engine kept its rows, and the next save, with room again, writes them all.
    shown.clear();
    Click(Button(c.saveToFile));
    Click(Button(c.empty));
    Click(Button(c.loadFromFile));
    expect(shown.empty(), "a save with room works again");
    expect(Rows(ds) == kFirstRows + kMoreRows, "all rows saved and loaded again");
    Click(Button(c.empty));
    return problems;
  }
};

// While it lives, the zip archives are written stored in deflate blocks (level 0): each is a little
// larger than the data file it holds, so a file-size limit can let a data file through and stop its
// archive, as a disk does that fills up between the two. The window's own handler comes back after.
class TStoredArchives {
 public:
  TStoredArchives() {
    TZipFile::RegisterCompressionHandler(
        zcDeflate, [](TStream& Input, TStream& Output) { ZipDeflateRaw(Input, Output, 0); },
        [](TStream& Input, TStream& Output) { ZipInflateRaw(Input, Output); });
  }
  ~TStoredArchives() { InitializeEnforceMaxZipFileCompression(); }
  TStoredArchives(const TStoredArchives&) = delete;
  TStoredArchives& operator=(const TStoredArchives&) = delete;
};

class ArchiveStepFailure : public SaveFailure {
 protected:
  // A compressed save whose disk fills at the archive step: the new data file fits, its archive does
  // not. Both old files must come through byte for byte, and the next compressed load gives the rows
  // of the save before. Returns what went wrong, empty when nothing did.
  std::string FailedArchiveKeepsBothFiles(const TColumnButtons& c) {
    TDataSet* ds = form->DataSetOf(c.kind);
    if (ds == nullptr) return {};  // not built
    const std::string engine = StringToUTF8(ds->ClassName());
    std::string problems;
    const auto expect = [&](bool ok, const std::string& what) {
      if (!ok) problems += engine + ": " + what + "\n";
    };
    form->chkCompressionDecompressionFile->SetChecked(true);
    const String dat = form->DataFileName(ds);
    const String zip = ChangeFileExt(dat, u".zip");
    const TStoredArchives stored;

    form->seAppend->SetValue(kFirstRows + 1);
    Click(Button(c.empty));
    Click(Button(c.append));
    Click(Button(c.saveToFile));
    const std::vector<Byte> oldDat = ct::FileBytes(dat);
    const std::vector<Byte> oldZip = ct::FileBytes(zip);
    expect(!oldDat.empty() && !oldZip.empty() && shown.empty(), "the first save wrote both files");
    const std::vector<std::string> names = ct::FolderNames(DataDir());

    // The size the new data file will have, from a save that goes through; the old files are put back.
    form->seAppend->SetValue(kMoreRows + 1);
    Click(Button(c.append));
    Click(Button(c.saveToFile));
    const std::size_t newDat = ct::FileBytes(dat).size();
    expect(ct::FileBytes(zip).size() > newDat, "the stored archive is larger than its data file");
    ct::WriteFileBytes(dat, oldDat);
    ct::WriteFileBytes(zip, oldZip);
    shown.clear();
    {
      const ct::TFileSizeLimit limit(newDat + 8);
      Click(Button(c.saveToFile));
    }
    expect(shown.size() == 1, "one error shown, not " + std::to_string(shown.size()));
    if (shown.size() == 1) {
      const std::string box = StringToUTF8(shown[0]);
      const std::string named = "\"" + StringToUTF8(zip) + "\"";
      expect(box.find("could not write the archive " + named + ": the file would pass the file-size limit") !=
                 std::string::npos,
             "the error names the archive step and says why: " + box);
      expect(box.find(named) == box.rfind(named) && box.find(StringToUTF8(dat)) == std::string::npos,
             "the error names the archive once and nothing else: " + box);
    }
    expect(ct::FileBytes(dat) == oldDat, "the old data file is kept byte for byte");
    expect(ct::FileBytes(zip) == oldZip, "the old archive is kept byte for byte");
    expect(ct::FolderNames(DataDir()) == names, "no temporary is left and no file is lost");

    // The data file and its archive still agree: the compressed load gives the rows saved before.
    shown.clear();
    Click(Button(c.empty));
    Click(Button(c.loadFromFile));
    expect(shown.empty() && Rows(ds) == kFirstRows, "the compressed load gives the rows of the save before");
    Click(Button(c.empty));
    return problems;
  }
};

TEST_F(ArchiveStepFailure, ACompressedSaveThatFailsAtTheArchiveKeepsBothOldFilesInEveryColumn) {
  for (const TColumnButtons& c : kColumnButtons) EXPECT_EQ(FailedArchiveKeepsBothFiles(c), "");
}

TEST_F(SaveFailure, ASaveThatFailsPartWayKeepsTheOldFileInEveryColumn) {
  for (bool compress : {false, true})
    for (const TColumnButtons& c : kColumnButtons)
      EXPECT_EQ(FailedSaveKeepsTheOldFile(c, compress, ct::TFileSizeSignal::Ignored), "");
}

// The window's start-up leaves a write past the file-size limit failing with its error instead of
// ending the process. Run in a child process of its own: on a failure the limit's signal ends it.
TEST_F(SaveFailure, AFileSizeLimitFailsTheSaveInsteadOfEndingTheWindow) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::string problems;
        for (const TColumnButtons& c : kColumnButtons)
          problems += FailedSaveKeepsTheOldFile(c, false, ct::TFileSizeSignal::AsTheProgramSetIt);
        std::fputs(problems.c_str(), stderr);
        std::fflush(stderr);
        ::_exit(problems.empty() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
