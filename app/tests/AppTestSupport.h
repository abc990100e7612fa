// The fixture of the application's tests: one application object per suite (made after main, not
// statically), a fresh temporary executable folder per test, the real window made over it, the process
// end replaced by a recorder, and escaped exceptions collected instead of shown.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/Unit1.h"
#include "engines/kv/MemTableDataKv.h"
#include "engines/mdb/components/MdbSessions.h"
#include "platform/rtl/Init.h"
#include "platform/rtl/Stopwatch.h"
#include "platform/zip/Zip.h"
#include "app/EnforceMaxZipFileCompression.h"

// The buttons of one engine column that the file tests press, by the engine's kind.
struct TColumnButtons {
  TEngineKind kind;
  TButton* TForm1::*append;
  TButton* TForm1::*saveToFile;
  TButton* TForm1::*empty;
  TButton* TForm1::*loadFromFile;
};

inline const TColumnButtons kColumnButtons[] = {
    {TEngineKind::ekFDMemTable, &TForm1::btnFDAppend, &TForm1::btnFDSaveToFile, &TForm1::btnFDEmptyDataSet,
     &TForm1::btnFDLoadFromFile},
    {TEngineKind::ekClientDataSet, &TForm1::btnAppend, &TForm1::btnSaveToFile, &TForm1::btnEmptyDataSet,
     &TForm1::btnLoadFromFile},
    {TEngineKind::ekvlx, &TForm1::btnvlxAppend, &TForm1::btnvlxSaveToFile, &TForm1::btnvlxEmptyDataSet,
     &TForm1::btnvlxLoadFromFile},
    {TEngineKind::ekADO, &TForm1::btnADOAppend, &TForm1::btnADOSaveToFile, &TForm1::btnADOEmptyDataSet,
     &TForm1::btnADOLoadFromFile},
    {TEngineKind::ekMdb, &TForm1::btnMdbAppend, &TForm1::btnMdbSaveToFile, &TForm1::btnMdbTableEmptyDataSet,
     &TForm1::btnMdbLoadFromFile},
    {TEngineKind::ekKv, &TForm1::btnMemTableKvAppend, &TForm1::btnKvSaveToFile, &TForm1::btnMemTableKvEmptyDataSet,
     &TForm1::btnMemTableKvLoadFromFile},
    {TEngineKind::ekVirtTable, &TForm1::btnVtAppend, &TForm1::btnVtSaveToFile, &TForm1::btnVtEmptyDataSet,
     &TForm1::btnVtLoadFromFile},
    {TEngineKind::ekIdMem, &TForm1::Button1, &TForm1::Button3, &TForm1::Button2, &TForm1::Button4},
};

class AppTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "vellum_app_tests";
    static char* argv[] = {name, nullptr};
    app = new TApplication(argc, argv);
    // The real program's start-up list, so the window under test has every unit it has in use.
    units = new TUnitList;
    RegisterAppUnits(*units);
    units->Initialize();
  }
  static void TearDownTestSuite() {
    delete units;
    units = nullptr;
    delete app;
    app = nullptr;
  }

  void SetUp() override {
    exeDir = std::filesystem::temp_directory_path() /
             ("vellum_app_" + std::to_string(::getpid()) + "_" +
              testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(exeDir);
    std::filesystem::create_directories(exeDir);
    SetTerminateProcessHook([this](int code) { exitCodes.push_back(code); });
    app->OnException = [this](TObject*, std::exception_ptr e) { shown.push_back(ExceptionMessage(e)); };
    form = NewForm();
  }
  void TearDown() override {
    delete form;
    app->OnException = nullptr;
    SetTerminateProcessHook(nullptr);
    std::filesystem::remove_all(exeDir);
  }

  // A click as the user makes it: what escapes is shown (collected in `shown`), not raised here.
  static void Click(TButton* b) { static_cast<QAbstractButton*>(b->Widget())->click(); }

  TForm1* NewForm() { return new TForm1(app, UTF8ToString(exeDir.string())); }
  std::filesystem::path DataDir() const { return exeDir / "BinaryStreamV10.1"; }

  // Every button of the grid, by name.
  TButton* GridButton(const String& name) const {
    for (int i = 0; i < form->Panel1->ControlCount(); ++i)
      if (form->Panel1->Controls(i)->Name() == name) return dynamic_cast<TButton*>(form->Panel1->Controls(i));
    return nullptr;
  }

  // True when text is Lead, one or more decimal digits, then " ms".
  static bool ReadsMilliseconds(const std::string& text, const std::string& lead) {
    if (text.size() <= lead.size() + 3 || text.compare(0, lead.size(), lead) != 0) return false;
    if (text.compare(text.size() - 3, 3, " ms") != 0) return false;
    const std::string digits = text.substr(lead.size(), text.size() - lead.size() - 3);
    return !digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos;
  }

  // True when the caption reads Prefix, "-", a number of milliseconds and " ms".
  static bool ShowsTime(const String& caption, const std::string& prefix) {
    return ReadsMilliseconds(StringToUTF8(caption), prefix + "-");
  }

  // True when the caption reads "测试 - ", a number of milliseconds and " ms".
  static bool ShowsTotal(const String& caption) { return ReadsMilliseconds(StringToUTF8(caption), "测试 - "); }

  static TApplication* app;
  static TUnitList* units;
  std::filesystem::path exeDir;
  TForm1* form = nullptr;
  std::vector<int> exitCodes;
  std::vector<String> shown;
};

inline TApplication* AppTest::app = nullptr;
inline TUnitList* AppTest::units = nullptr;

// The window shown, as the user has it, for the tests that press a column's buttons.
class ShownWindowTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    form->Show();
  }
  void TearDown() override {
    form->Hide();
    AppTest::TearDown();
  }

  TButton* Button(TButton* TForm1::*b) const { return form->*b; }

  // The rows a column holds. The Mdb table is closed by its timed operations: it is counted open. Any
  // other column is counted as it stands.
  static int Rows(TDataSet* ds) {
    if (EngineKindOf(ds) == TEngineKind::ekMdb && !ds->Active()) ds->Open();
    return ds->RecordCount();
  }
};
