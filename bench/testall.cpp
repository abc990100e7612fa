// The headless test-all driver: starts the real benchmark window offscreen, sets the row counts and the
// compression box as a user would, clicks the test-all button one or more times and prints, per engine
// column, the milliseconds each operation's button shows, then the total and the data folder used.
//
//   testall [--append N] [--insert N] [--compress] [--runs K] [--screenshot FILE] [--floor]
//           [--only ENGINE]...
//
// A developer tool, not part of the window: it reads the same captions a user reads. With --floor, each
// run ends with the same seven operations done by a plain vector of structs (bench/RawFloor.h), printed
// as one more row: what the work costs on this machine, in the same run. The floor never compresses.
// --only (repeatable) disables the other columns' buttons, as if their engines were not built, to
// measure one engine alone.
#include <QBuffer>
#include <QByteArray>
#include <QPixmap>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/Unit1.h"
#include "bench/RawFloor.h"
#include "bench/TestAllOptions.h"
#include "platform/rtl/Init.h"

namespace {

// The engine columns as the window shows them, each with its buttons in operation order.
struct TColumn {
  const char* Engine;
  std::vector<TButton*> Buttons;
};

const char* const kOperations[] = {"Append", "Insert", "SaveToFile", "SaveToStream", "EmptyDataSet", "LoadFromFile",
                                   "LoadFromStream"};

std::vector<TColumn> Columns(TForm1* f) {
  const std::span<const char* const> name = TestAllColumnNames();
  return {
      {name[0], {f->btnFDAppend, f->btnFDInsert, f->btnFDSaveToFile, f->btnFDSaveToStream, f->btnFDEmptyDataSet,
                       f->btnFDLoadFromFile, f->btnFDLoadFromStream}},
      {name[1], {f->btnAppend, f->btnCDSInsert, f->btnSaveToFile, f->btnSaveToStream, f->btnEmptyDataSet,
                          f->btnLoadFromFile, f->btnLoadFromStream}},
      {name[2], {f->btnvlxAppend, f->btnvlxInsert, f->btnvlxSaveToFile, f->btnvlxSaveToStream,
                        f->btnvlxEmptyDataSet, f->btnvlxLoadFromFile, f->btnvlxLoadFromStream}},
      {name[3], {f->btnADOAppend, f->btnADOInsert, f->btnADOSaveToFile, f->btnADOSaveToStream,
                       f->btnADOEmptyDataSet, f->btnADOLoadFromFile, f->btnADOLoadFromStream}},
      {name[4], {f->btnMdbAppend, f->btnMdbInsert, f->btnMdbSaveToFile, f->btnMdbSaveToStream,
                     f->btnMdbTableEmptyDataSet, f->btnMdbLoadFromFile, f->btnMdbLoadFromStream}},
      {name[5], {f->btnMemTableKvAppend, f->btnMemTableKvInsert, f->btnKvSaveToFile,
                       f->btnMemTableKvSaveToStream, f->btnMemTableKvEmptyDataSet, f->btnMemTableKvLoadFromFile,
                       f->btnMemTableKvLoadFromStream}},
      {name[6], {f->btnVtAppend, f->btnVtInsert, f->btnVtSaveToFile, f->btnVtSaveToStream, f->btnVtEmptyDataSet,
                      f->btnVtLoadFromFile, f->btnVtLoadFromStream}},
      {name[7], {f->Button1, f->Button7, f->Button3, f->Button5, f->Button2, f->Button4, f->Button6}},
  };
}

// The milliseconds a caption shows ("Name-123 ms"), or an empty text when it shows none.
std::string CaptionMs(const String& caption) {
  const std::string text = StringToUTF8(caption);
  const std::size_t dash = text.rfind('-');
  if (dash == std::string::npos || text.size() < dash + 5 || text.compare(text.size() - 3, 3, " ms") != 0) return {};
  return text.substr(dash + 1, text.size() - 3 - dash - 1);
}

void PrintTable(TForm1* form) {
  std::printf("%-16s", "engine");
  for (const char* op : kOperations) std::printf(" %14s", op);
  std::printf("\n");
  for (const TColumn& column : Columns(form)) {
    std::printf("%-16s", column.Engine);
    bool any = false;
    for (TButton* b : column.Buttons) any = any || b->Enabled();
    for (TButton* b : column.Buttons) {
      std::string ms = CaptionMs(b->Caption());
      if (ms.empty()) ms = any ? "-" : "not built";
      std::printf(" %14s", ms.c_str());
    }
    std::printf("\n");
  }
  std::printf("total: %s\n", StringToUTF8(form->btnTestAll->Caption()).c_str());
}

// Times the floor's seven operations in the window's order, with the window's counts.
std::vector<long long> RunFloor(TRawFloor& floor, int append, int insert, const std::string& fileName) {
  std::vector<long long> ms;
  auto timed = [&](auto&& step) {
    const TStopwatch watch = TStopwatch::StartNew();
    step();
    ms.push_back(static_cast<long long>(watch.ElapsedMilliseconds()));
  };
  floor.Empty();  // the window's walk empties every engine first
  timed([&] { floor.Append(append); });
  timed([&] { floor.Insert(insert); });
  timed([&] { floor.SaveToFile(fileName); });
  timed([&] { floor.SaveToStream(); });
  timed([&] { floor.Empty(); });
  timed([&] { floor.LoadFromFile(fileName); });
  timed([&] { floor.LoadFromStream(); });
  return ms;
}

void PrintFloor(const std::vector<long long>& ms, const TRawFloor& floor, const std::string& engineFile) {
  std::printf("%-16s", "raw floor");
  for (long long v : ms) std::printf(" %14lld", v);
  std::printf("\n");
  std::error_code error;
  const auto engineBytes = std::filesystem::file_size(engineFile, error);
  std::printf("raw floor: %zu rows, %zu bytes saved", floor.RowCount(), floor.StreamSize());
  if (!error) std::printf(" (TIdMemDataSet file: %llu bytes)", static_cast<unsigned long long>(engineBytes));
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  TTestAllOptions options;
  std::string error;
  switch (ParseTestAllArgs(argc, argv, options, error)) {
    case TTestAllCommand::Run: break;
    case TTestAllCommand::Help: std::fputs(TestAllHelp().c_str(), stdout); return 0;
    case TTestAllCommand::Refused:
      std::fprintf(stderr, "testall: %s\n%s", error.c_str(), TestAllUsage().c_str());
      return 2;
  }
  // The window is real but never shown on a screen.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);

  TUnitList units;
  RegisterAppUnits(units);
  units.Initialize();

  int argcQt = 1;
  TApplication application(argcQt, argv);
  Application->Initialize();
  Application->CreateForm(Form1);
  Form1->Show();
  Application->ProcessMessages();

  if (options.Append) Form1->seAppend->SetValue(*options.Append);
  if (options.Insert) Form1->seInsert->SetValue(*options.Insert);
  if (options.Compress) Form1->chkCompressionDecompressionFile->SetChecked(true);

  if (!options.Only.empty()) {
    for (const TColumn& column : Columns(Form1))
      if (std::find(options.Only.begin(), options.Only.end(), column.Engine) == options.Only.end())
        for (TButton* b : column.Buttons) b->SetEnabled(false);
  }

  int status = 0;
  TRawFloor floor;
  for (int run = 1; run <= options.Runs; ++run) {
    std::printf("run %d of %d: append %d, insert %d, compression %s\n", run, options.Runs, Form1->seAppend->Value(),
                Form1->seInsert->Value(), Form1->chkCompressionDecompressionFile->Checked() ? "on" : "off");
    try {
      Form1->btnTestAll->Click();
    } catch (...) {
      std::fprintf(stderr, "testall: the run stopped: %s\n",
                   StringToUTF8(ExceptionMessage(std::current_exception())).c_str());
      status = 1;
    }
    Application->ProcessMessages();
    PrintTable(Form1);
    if (status != 0) break;
    if (options.Floor) {
      const std::string folder = StringToUTF8(Form1->FilePath());
      try {
        PrintFloor(RunFloor(floor, Form1->seAppend->Value(), Form1->seInsert->Value(), folder + "RawFloor.dat"), floor,
                   folder + "TIdMemDataSet.dat");
      } catch (const std::exception& e) {
        std::fprintf(stderr, "testall: the floor stopped: %s\n", e.what());
        status = 1;
        break;
      }
    }
  }
  std::printf("data folder: %s\n", StringToUTF8(Form1->FilePath()).c_str());

  if (!options.Screenshot.empty()) {
    Application->ProcessMessages();
    const QPixmap shot = Form1->Widget()->grab();
    // The path was checked before the runs; what can still go wrong (a full disk, a file-size limit, a
    // file system that keeps other bytes than those written) is said with its reason.
    QByteArray png;
    QBuffer buffer(&png);
    std::string problem;
    if (!buffer.open(QIODevice::WriteOnly) || !shot.save(&buffer, "PNG"))
      problem = "the window could not be made a PNG";
    else
      problem = WriteScreenshot(options.Screenshot, std::vector<unsigned char>(png.begin(), png.end()));
    if (!problem.empty()) {
      std::fprintf(stderr, "testall: cannot write the screenshot %s: %s\n", options.Screenshot.c_str(),
                   problem.c_str());
      status = 3;
    } else {
      std::printf("screenshot: %s\n", options.Screenshot.c_str());
    }
  }
  std::fflush(stdout);
  return status;
}
