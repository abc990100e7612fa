/*
 * Builds the benchmark window in code and drives each engine column's timed operations.
 * CreateControls lays out the controls from the kGrid and kPanelLabels tables. FormCreate then
 * makes one dataset per engine-table row, one memory stream per column and the data folder, and
 * disables the columns that have no dataset. Each click handler hands its column's dataset, and
 * its stream, to the shared operations, which StartTiming and StopTiming bracket to put the
 * elapsed milliseconds on the button. The test-all button empties every dataset and then clicks
 * each enabled panel button in tab order. RegisterAppUnits lists the start-up units and adds the
 * maximum-compression Deflate handler last.
 */
#include "app/Unit1.h"

#include <algorithm>
#include <csignal>

#include "app/EnforceMaxZipFileCompression.h"
#include "engines/fieldlist/IdDataSet.h"
#include "platform/classes/Files.h"
#include "platform/engines/Engines.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Init.h"
#include "platform/rtl/MemoryBudget.h"
#include "platform/rtl/Random.h"
#include "platform/zip/Zip.h"

TForm1* Form1 = nullptr;

// ---- the form definition ----

namespace {

// Every grid button is 135 by 21 pixels.
constexpr int kButtonWidth = 135;
constexpr int kButtonHeight = 21;

// One cell of the button grid, in Panel1's control order.
struct TGridButton {
  // A pointer to the TForm1 field that receives the made button, so one loop can fill all 63
  // fields.
  TButton* TForm1::*Field;
  const char16_t* Name;
  int Left;
  int Top;
  // Besides keyboard order, this sets the test-all order: the walk clicks the enabled button whose
  // TabOrder is 0, then 1, and so on, so the values 0 to 62 fix the run's sequence.
  int TabOrder;
  const char16_t* Caption;
  // Each Insert entry except Button7's names its column's Append handler, so one handler serves
  // both buttons and tells them apart only by Sender.
  void (TForm1::*Handler)(TObject*);
};

// The order of entries is Panel1's control order, which ClearTimes, ClickEmptyDataSetButtons and
// the walk's inner search go through; the tab order is set separately in each entry.
const TGridButton kGrid[] = {
    {&TForm1::btnFDAppend, u"btnFDAppend", 27, 31, 0, u"Append", &TForm1::btnFDAppendClick},
    {&TForm1::btnAppend, u"btnAppend", 168, 31, 2, u"Append", &TForm1::btnAppendClick},
    {&TForm1::btnFDEmptyDataSet, u"btnFDEmptyDataSet", 27, 130, 20, u"EmptyDataSet", &TForm1::btnFDEmptyDataSetClick},
    {&TForm1::btnEmptyDataSet, u"btnEmptyDataSet", 168, 130, 21, u"EmptyDataSet", &TForm1::btnEmptyDataSetClick},
    {&TForm1::btnSaveToFile, u"btnSaveToFile", 168, 81, 11, u"SaveToFile", &TForm1::btnSaveToFileClick},
    {&TForm1::btnFDSaveToFile, u"btnFDSaveToFile", 27, 81, 10, u"SaveToFile", &TForm1::btnFDSaveToFileClick},
    {&TForm1::btnLoadFromFile, u"btnLoadFromFile", 168, 155, 26, u"LoadFromFile", &TForm1::btnLoadFromFileClick},
    {&TForm1::btnFDLoadFromFile, u"btnFDLoadFromFile", 27, 155, 25, u"LoadFromFile", &TForm1::btnFDLoadFromFileClick},
    {&TForm1::btnSaveToStream, u"btnSaveToStream", 168, 105, 16, u"SaveToStream", &TForm1::btnSaveToStreamClick},
    {&TForm1::btnFDSaveToStream, u"btnFDSaveToStream", 27, 105, 15, u"SaveToStream", &TForm1::btnFDSaveToStreamClick},
    {&TForm1::btnFDLoadFromStream, u"btnFDLoadFromStream", 27, 180, 30, u"LoadFromStream", &TForm1::btnFDLoadFromStreamClick},
    {&TForm1::btnLoadFromStream, u"btnLoadFromStream", 168, 180, 31, u"LoadFromStream", &TForm1::btnLoadFromStreamClick},
    {&TForm1::btnvlxAppend, u"btnvlxAppend", 309, 31, 3, u"Append", &TForm1::btnvlxAppendClick},
    {&TForm1::btnvlxEmptyDataSet, u"btnvlxEmptyDataSet", 309, 130, 22, u"EmptyDataSet", &TForm1::btnvlxEmptyDataSetClick},
    {&TForm1::btnvlxSaveToFile, u"btnvlxSaveToFile", 309, 81, 12, u"SaveToFile", &TForm1::btnvlxSaveToFileClick},
    {&TForm1::btnvlxLoadFromFile, u"btnvlxLoadFromFile", 309, 155, 27, u"LoadFromFile", &TForm1::btnvlxLoadFromFileClick},
    {&TForm1::btnvlxSaveToStream, u"btnvlxSaveToStream", 309, 105, 17, u"SaveToStream", &TForm1::btnvlxSaveToStreamClick},
    {&TForm1::btnvlxLoadFromStream, u"btnvlxLoadFromStream", 309, 180, 32, u"LoadFromStream", &TForm1::btnvlxLoadFromStreamClick},
    {&TForm1::btnADOAppend, u"btnADOAppend", 450, 31, 4, u"Append", &TForm1::btnADOAppendClick},
    {&TForm1::btnADOEmptyDataSet, u"btnADOEmptyDataSet", 450, 130, 23, u"EmptyDataSet", &TForm1::btnADOEmptyDataSetClick},
    {&TForm1::btnADOSaveToFile, u"btnADOSaveToFile", 450, 81, 13, u"SaveToFile", &TForm1::btnADOSaveToFileClick},
    {&TForm1::btnADOLoadFromFile, u"btnADOLoadFromFile", 450, 155, 28, u"LoadFromFile", &TForm1::btnADOLoadFromFileClick},
    {&TForm1::btnADOSaveToStream, u"btnADOSaveToStream", 450, 105, 18, u"SaveToStream", &TForm1::btnADOSaveToStreamClick},
    {&TForm1::btnADOLoadFromStream, u"btnADOLoadFromStream", 450, 180, 33, u"LoadFromStream", &TForm1::btnADOLoadFromStreamClick},
    {&TForm1::btnFDInsert, u"btnFDInsert", 27, 56, 5, u"Insert", &TForm1::btnFDAppendClick},
    {&TForm1::btnCDSInsert, u"btnCDSInsert", 168, 56, 6, u"Insert", &TForm1::btnAppendClick},
    {&TForm1::btnvlxInsert, u"btnvlxInsert", 309, 56, 7, u"Insert", &TForm1::btnvlxAppendClick},
    {&TForm1::btnADOInsert, u"btnADOInsert", 450, 56, 8, u"Insert", &TForm1::btnADOAppendClick},
    {&TForm1::btnMdbAppend, u"btnMdbAppend", 27, 236, 35, u"Append", &TForm1::btnMdbAppendClick},
    {&TForm1::btnMdbTableEmptyDataSet, u"btnMdbTableEmptyDataSet", 27, 333, 51, u"EmptyDataSet", &TForm1::btnMdbTableEmptyDataSetClick},
    {&TForm1::btnMdbSaveToFile, u"btnMdbSaveToFile", 27, 285, 43, u"SaveToFile", &TForm1::btnMdbSaveToFileClick},
    {&TForm1::btnMdbLoadFromFile, u"btnMdbLoadFromFile", 27, 358, 55, u"LoadFromFile", &TForm1::btnMdbLoadFromFileClick},
    {&TForm1::btnMdbSaveToStream, u"btnMdbSaveToStream", 27, 309, 47, u"SaveToStream", &TForm1::btnMdbSaveToStreamClick},
    {&TForm1::btnMdbLoadFromStream, u"btnMdbLoadFromStream", 27, 382, 59, u"LoadFromStream", &TForm1::btnMdbLoadFromStreamClick},
    {&TForm1::btnMdbInsert, u"btnMdbInsert", 27, 260, 39, u"Insert", &TForm1::btnMdbAppendClick},
    {&TForm1::btnMemTableKvAppend, u"btnMemTableKvAppend", 168, 260, 40, u"Append", &TForm1::btnMemTableKvAppendClick},
    {&TForm1::btnMemTableKvEmptyDataSet, u"btnMemTableKvEmptyDataSet", 168, 333, 52, u"EmptyDataSet", &TForm1::btnMemTableKvEmptyDataSetClick},
    {&TForm1::btnKvSaveToFile, u"btnKvSaveToFile", 168, 285, 44, u"SaveToFile", &TForm1::btnKvSaveToFileClick},
    {&TForm1::btnMemTableKvLoadFromFile, u"btnMemTableKvLoadFromFile", 168, 358, 56, u"LoadFromFile", &TForm1::btnMemTableKvLoadFromFileClick},
    {&TForm1::btnMemTableKvSaveToStream, u"btnMemTableKvSaveToStream", 168, 309, 48, u"SaveToStream", &TForm1::btnMemTableKvSaveToStreamClick},
    {&TForm1::btnMemTableKvLoadFromStream, u"btnMemTableKvLoadFromStream", 168, 382, 60, u"LoadFromStream", &TForm1::btnMemTableKvLoadFromStreamClick},
    {&TForm1::btnMemTableKvInsert, u"btnMemTableKvInsert", 168, 236, 36, u"Insert", &TForm1::btnMemTableKvAppendClick},
    {&TForm1::btnQDataSetAppend, u"btnQDataSetAppend", 591, 31, 1, u"Append", &TForm1::btnQDataSetAppendClick},
    {&TForm1::btnQEmptyDataSet, u"btnQEmptyDataSet", 591, 130, 24, u"EmptyDataSet", &TForm1::btnQEmptyDataSetClick},
    {&TForm1::btnQSaveToFile, u"btnQSaveToFile", 591, 81, 14, u"SaveToFile", &TForm1::btnQSaveToFileClick},
    {&TForm1::btnQLoadFromFile, u"btnQLoadFromFile", 591, 155, 29, u"LoadFromFile", &TForm1::btnQLoadFromFileClick},
    {&TForm1::btnQSaveToStream, u"btnQSaveToStream", 591, 105, 19, u"SaveToStream", &TForm1::btnQSaveToStreamClick},
    {&TForm1::btnQLoadFromStream, u"btnQLoadFromStream", 591, 180, 34, u"LoadFromStream", &TForm1::btnQLoadFromStreamClick},
    {&TForm1::btn7, u"btn7", 591, 56, 9, u"Insert", &TForm1::btnQDataSetAppendClick},
    {&TForm1::btnVtAppend, u"btnVtAppend", 309, 236, 37, u"Append", &TForm1::btnVtAppendClick},
    {&TForm1::btnVtEmptyDataSet, u"btnVtEmptyDataSet", 309, 333, 53, u"EmptyDataSet", &TForm1::btnVtEmptyDataSetClick},
    {&TForm1::btnVtSaveToFile, u"btnVtSaveToFile", 309, 285, 45, u"SaveToFile", &TForm1::btnVtSaveToFileClick},
    {&TForm1::btnVtLoadFromFile, u"btnVtLoadFromFile", 309, 358, 57, u"LoadFromFile", &TForm1::btnVtLoadFromFileClick},
    {&TForm1::btnVtSaveToStream, u"btnVtSaveToStream", 309, 309, 49, u"SaveToStream", &TForm1::btnVtSaveToStreamClick},
    {&TForm1::btnVtLoadFromStream, u"btnVtLoadFromStream", 309, 382, 61, u"LoadFromStream", &TForm1::btnVtLoadFromStreamClick},
    {&TForm1::btnVtInsert, u"btnVtInsert", 309, 260, 41, u"Insert", &TForm1::btnVtAppendClick},
    {&TForm1::Button1, u"Button1", 450, 236, 38, u"Append", &TForm1::Button1Click},
    {&TForm1::Button2, u"Button2", 450, 333, 54, u"EmptyDataSet", &TForm1::Button2Click},
    {&TForm1::Button3, u"Button3", 450, 285, 46, u"SaveToFile", &TForm1::Button3Click},
    {&TForm1::Button4, u"Button4", 450, 358, 58, u"LoadFromFile", &TForm1::Button4Click},
    {&TForm1::Button5, u"Button5", 450, 309, 50, u"SaveToStream", &TForm1::Button5Click},
    {&TForm1::Button6, u"Button6", 450, 382, 62, u"LoadFromStream", &TForm1::Button6Click},
    {&TForm1::Button7, u"Button7", 450, 260, 42, u"Insert", &TForm1::Button7Click},
};

struct TPanelLabel {
  TLabel* TForm1::*Field;
  const char16_t* Name;
  const char16_t* Caption;
  int Left;
  int Top;
  // False only for the ninth column's label.
  bool Visible;
};

const TPanelLabel kPanelLabels[] = {
    {&TForm1::lblClientDataset, u"lblClientDataset", u"TClientDataSet", 193, 14, true},
    {&TForm1::lblFDMemTable, u"lblFDMemTable", u"TFDMemTable", 55, 14, true},
    {&TForm1::lblvlxMemTable, u"lblvlxMemTable", u"TvlxMemTable", 324, 14, true},
    {&TForm1::lblADODataSet, u"lblADODataSet", u"TADODataSet", 484, 14, true},
    {&TForm1::lblMdbTable, u"lblMdbTable", u"TMdbTable", 45, 220, true},
    {&TForm1::lblMemTableKv, u"lblMemTableKv", u"TMemTableKv", 190, 220, true},
    {&TForm1::lblQDataSet, u"lblQDataSet", u"TQDataSet", 635, 15, false},
    {&TForm1::Label1, u"Label1", u"TVirtTable", 325, 220, true},
    {&TForm1::Label2, u"Label2", u"TIdMemDataSet", 479, 220, true},
};

// The suffix names the build the process runs as.
constexpr const char16_t* kBitnessSuffix = sizeof(void*) == 8 ? u" (64-bit)" : u" (32-bit)";

}  // namespace

// Delegates with the executable's folder; the second constructor lets a caller choose where the
// data folder is made.
TForm1::TForm1(TComponent* AOwner) : TForm1(AOwner, ExecutableFolder()) {}

TForm1::TForm1(TComponent* AOwner, const String& ExecutableFolder)
    : TForm(AOwner), FExecutableFolder(ExecutableFolder) {
  // The controls must exist before FormCreate, because EnableBuiltColumns disables their buttons.
  CreateControls();
  FormCreate(this);
}

// FormDestroy frees the streams and datasets before the base destructor frees the remaining owned
// components.
TForm1::~TForm1() { FormDestroy(this); }

void TForm1::CreateControls() {
  SetName(u"Form1");
  // FormCreate later appends " with V10.1" and the bitness suffix to this caption.
  SetCaption(u"Vellum 内存表性能测试");
  SetBorderStyle(TFormBorderStyle::bsSingle);
  SetBorderIcons(biSystemMenu | biMinimize);
  SetPosition(TFormPosition::poScreenCenter);
  SetClientSize(598, 490);
  // Every close of the window goes through FormClose, which ends the process.
  OnClose = [this](TObject* Sender, TCloseAction& Action) { FormClose(Sender, Action); };

  // Labels get only a position here; their width and height are given as 0.
  auto label = [this](TWinControl* parent, const char16_t* name, const char16_t* caption, int left, int top) {
    auto* l = new TLabel(this);
    l->SetName(name);
    l->SetParent(parent);
    l->SetBounds(left, top, 0, 0);
    l->SetCaption(caption);
    return l;
  };
  auto spin = [this](const char16_t* name, int left, int top, int tabOrder) {
    auto* s = new TSpinEdit(this);
    s->SetName(name);
    s->SetParent(this);
    s->SetBounds(left, top, 70, 22);
    s->SetMinValue(kMinRowCount);
    // MaxRowCount is fixed at its first call, so both spin edits share one upper limit for the
    // whole process.
    s->SetMaxValue(MaxRowCount());
    s->SetRangeHint(u"行数须在 %d 到 %d 之间，上限按启动时的空闲内存");
    s->SetDigitsHint(u"行数只能是数字，须在 %d 到 %d 之间");
    s->SetIncrement(10000);
    // The default of 50,000 equals the Kv row's TestAllSkipsInsertAbove, and 50,000 > 50,000 is
    // false, so the Kv Insert stays in a default test-all run.
    s->SetValue(50000);
    s->SetTabOrder(tabOrder);
    return s;
  };
  auto button = [this](TWinControl* parent, const char16_t* name, const TRect& r, int tabOrder, const char16_t* caption,
                       void (TForm1::*handler)(TObject*)) {
    auto* b = new TButton(this);
    b->SetName(name);
    b->SetParent(parent);
    b->SetBoundsRect(r);
    b->SetTabOrder(tabOrder);
    b->SetCaption(caption);
    // The lambda captures the member-function pointer, so the handler runs on this form with the
    // clicked button as Sender.
    b->OnClick = [this, handler](TObject* Sender) { (this->*handler)(Sender); };
    return b;
  };

  lblRecordCount = label(this, u"lblRecordCount", u"Append 行数", 14, 13);
  seAppend = spin(u"seAppend", 82, 9, 1);
  Label3 = label(this, u"Label3", u"Insert 行数", 22, 42);
  seInsert = spin(u"seInsert", 82, 37, 5);

  chkCompressionDecompressionFile = new TCheckBox(this);
  chkCompressionDecompressionFile->SetName(u"chkCompressionDecompressionFile");
  chkCompressionDecompressionFile->SetParent(this);
  chkCompressionDecompressionFile->SetBounds(158, 11, 251, 17);
  chkCompressionDecompressionFile->SetCaption(u"压缩/解压缩文件（SaveToFile/LoadFromFile）");
  chkCompressionDecompressionFile->SetTabOrder(2);

  ProgressBar1 = new TProgressBar(this);
  ProgressBar1->SetName(u"ProgressBar1");
  ProgressBar1->SetParent(this);
  ProgressBar1->SetBounds(158, 34, 155, 17);
  ProgressBar1->SetTabOrder(3);
  // Stays hidden until a test-all run places it over the test button.
  ProgressBar1->SetVisible(false);

  btnTestAll = button(this, u"btnTestAll", Bounds(441, 8, 135, 21), 0, u"测试", &TForm1::btnTestAllClick);
  btnTestAll->SetFontBold(true);
  btnTestAll->SetDefault(true);
  btnClose = button(this, u"btnClose", Bounds(441, 35, 135, 21), 4, u"关闭", &TForm1::btnCloseClick);
  btnClose->SetFontBold(true);
  btnClose->SetDefault(true);
  // The window's own close command is honoured when a run ends; a click on this button the same.
  btnClose->SetClickableWhileBusy(true);

  bvl1 = new TBevel(this);
  bvl1->SetName(u"bvl1");
  bvl1->SetParent(this);
  bvl1->SetBounds(-7, 71, 612, 2);
  bvl1->SetAnchors(akLeft | akTop | akRight);

  Panel1 = new TPanel(this);
  Panel1->SetName(u"Panel1");
  Panel1->SetParent(this);
  Panel1->SetBounds(-9, 70, 753, 419);
  Panel1->SetBevelOuter(TPanelBevel::bvNone);
  Panel1->SetTabOrder(6);

  for (const TPanelLabel& l : kPanelLabels) {
    TLabel* made = label(Panel1, l.Name, l.Caption, l.Left, l.Top);
    made->SetVisible(l.Visible);
    // Stores the made label in the field that the entry's member pointer names.
    this->*l.Field = made;
  }
  for (const TGridButton& g : kGrid) {
    this->*g.Field = button(Panel1, g.Name, Bounds(g.Left, g.Top, kButtonWidth, kButtonHeight), g.TabOrder, g.Caption,
                            g.Handler);
  }
  // The ninth column is kept in the grid but never offered.
  for (TButton* b : {btnQDataSetAppend, btn7, btnQSaveToFile, btnQSaveToStream, btnQEmptyDataSet, btnQLoadFromFile,
                     btnQLoadFromStream}) {
    // Disabled buttons are passed over by ClearTimes, the EmptyDataSet pass and the test-all walk.
    b->SetVisible(false);
    b->SetEnabled(false);
  }
}

// ---- start-up and shut-down ----

namespace {

// The window's engine columns: each column's buttons in the order Append, Insert, SaveToFile,
// SaveToStream, EmptyDataSet, LoadFromFile, LoadFromStream. This is the window's fixed layout; which
// columns have an engine is the engine table's business.
struct TEngineColumn {
  TEngineKind Kind;
  // Seven slots in the fixed order above; slot 1 (kInsertButton) is what TestAllSkips compares
  // against.
  TButton* TForm1::*Buttons[7];
};

// These entries are only ever searched by Kind, so their order has no effect.
const TEngineColumn kEngineColumns[] = {
    {TEngineKind::ekFDMemTable, {&TForm1::btnFDAppend, &TForm1::btnFDInsert, &TForm1::btnFDSaveToFile,
                                 &TForm1::btnFDSaveToStream, &TForm1::btnFDEmptyDataSet, &TForm1::btnFDLoadFromFile,
                                 &TForm1::btnFDLoadFromStream}},
    {TEngineKind::ekClientDataSet, {&TForm1::btnAppend, &TForm1::btnCDSInsert, &TForm1::btnSaveToFile,
                                    &TForm1::btnSaveToStream, &TForm1::btnEmptyDataSet, &TForm1::btnLoadFromFile,
                                    &TForm1::btnLoadFromStream}},
    {TEngineKind::ekvlx, {&TForm1::btnvlxAppend, &TForm1::btnvlxInsert, &TForm1::btnvlxSaveToFile,
                          &TForm1::btnvlxSaveToStream, &TForm1::btnvlxEmptyDataSet, &TForm1::btnvlxLoadFromFile,
                          &TForm1::btnvlxLoadFromStream}},
    {TEngineKind::ekADO, {&TForm1::btnADOAppend, &TForm1::btnADOInsert, &TForm1::btnADOSaveToFile,
                          &TForm1::btnADOSaveToStream, &TForm1::btnADOEmptyDataSet, &TForm1::btnADOLoadFromFile,
                          &TForm1::btnADOLoadFromStream}},
    {TEngineKind::ekMdb, {&TForm1::btnMdbAppend, &TForm1::btnMdbInsert, &TForm1::btnMdbSaveToFile,
                          &TForm1::btnMdbSaveToStream, &TForm1::btnMdbTableEmptyDataSet, &TForm1::btnMdbLoadFromFile,
                          &TForm1::btnMdbLoadFromStream}},
    {TEngineKind::ekKv, {&TForm1::btnMemTableKvAppend, &TForm1::btnMemTableKvInsert, &TForm1::btnKvSaveToFile,
                         &TForm1::btnMemTableKvSaveToStream, &TForm1::btnMemTableKvEmptyDataSet,
                         &TForm1::btnMemTableKvLoadFromFile, &TForm1::btnMemTableKvLoadFromStream}},
    {TEngineKind::ekVirtTable, {&TForm1::btnVtAppend, &TForm1::btnVtInsert, &TForm1::btnVtSaveToFile,
                                &TForm1::btnVtSaveToStream, &TForm1::btnVtEmptyDataSet, &TForm1::btnVtLoadFromFile,
                                &TForm1::btnVtLoadFromStream}},
    {TEngineKind::ekIdMem, {&TForm1::Button1, &TForm1::Button7, &TForm1::Button3, &TForm1::Button5, &TForm1::Button2,
                            &TForm1::Button4, &TForm1::Button6}},
};
constexpr int kInsertButton = 1;

}  // namespace

void TForm1::FormCreate(TObject*) {
  // Every engine the table knows gets its column's dataset, in the table's order.
  for (const TEngineRow* row : EngineRows()) FDataSets[static_cast<std::size_t>(row->Kind)] = row->Create(this);

  // One stream per column, including the hidden ninth column's FQDataSetStream, which
  // MemoryStreamOf never returns.
  FADOStream = std::make_unique<TMemoryStream>();
  FCDSStream = std::make_unique<TMemoryStream>();
  FFDStream = std::make_unique<TMemoryStream>();
  FvlxStream = std::make_unique<TMemoryStream>();
  FMdbStream = std::make_unique<TMemoryStream>();
  FQDataSetStream = std::make_unique<TMemoryStream>();
  FVtStream = std::make_unique<TMemoryStream>();
  FKvlibStream = std::make_unique<TMemoryStream>();
  FIdMemStream = std::make_unique<TMemoryStream>();

  FFilePath = IncludeTrailingPathDelimiter(FExecutableFolder);
  SetCaption(Caption() + u" with V10.1");
  // Data files are kept in the folder BinaryStreamV10.1 inside the executable's folder.
  FFilePath += u"BinaryStreamV10.1";
  // A folder that cannot be made shows up as the first save's own file error.
  if (!DirectoryExists(FFilePath)) ForceDirectories(FFilePath);
  // The trailing delimiter lets DataFileName append the class name directly.
  FFilePath = IncludeTrailingPathDelimiter(FFilePath);
  // The caption ends up as "<title> with V10.1 (64-bit)" in a 64-bit build.
  SetCaption(Caption() + kBitnessSuffix);

  // Must follow dataset creation, because it looks each column up through DataSetOf.
  EnableBuiltColumns();
}

// Relies on DataSetOf returning null for a kind that has no dataset.
void TForm1::EnableBuiltColumns() {
  // A column whose engine is not built has no dataset: its buttons stay on the grid, disabled, so the
  // test-all walk passes them over.
  for (const TEngineColumn& c : kEngineColumns)
    if (DataSetOf(c.Kind) == nullptr)
      for (TButton* TForm1::*b : c.Buttons) (this->*b)->SetEnabled(false);
}

void TForm1::FormDestroy(TObject*) {
  // Freeing a component detaches it from its owner, so the window does not free it again; the rest
  // of the components go with the owner.
  FFDStream.reset();
  FCDSStream.reset();
  FADOStream.reset();
  FvlxStream.reset();
  FMdbStream.reset();
  FQDataSetStream.reset();
  FKvlibStream.reset();
  FVtStream.reset();
  // Nulling each slot leaves DataSetOf returning null for every kind afterwards.
  for (TDataSet*& dataSet : FDataSets) {
    delete dataSet;
    dataSet = nullptr;
  }
  FIdMemStream.reset();
}

// These are plain casts of the table slots, valid only while the engine row for that kind creates
// that class.
TFDMemTable* TForm1::FDMemTable() const { return static_cast<TFDMemTable*>(DataSetOf(TEngineKind::ekFDMemTable)); }
TClientDataSet* TForm1::ClientDataSet() const {
  return static_cast<TClientDataSet*>(DataSetOf(TEngineKind::ekClientDataSet));
}
TADODataSet* TForm1::ADODataSet() const { return static_cast<TADODataSet*>(DataSetOf(TEngineKind::ekADO)); }
TIdMemDataSet* TForm1::IdMemTable() const { return static_cast<TIdMemDataSet*>(DataSetOf(TEngineKind::ekIdMem)); }

// ekNone, and any value outside the cases, gives null.
TMemoryStream* TForm1::MemoryStreamOf(TEngineKind Kind) const {
  switch (Kind) {
    case TEngineKind::ekADO: return FADOStream.get();
    case TEngineKind::ekClientDataSet: return FCDSStream.get();
    case TEngineKind::ekFDMemTable: return FFDStream.get();
    case TEngineKind::ekvlx: return FvlxStream.get();
    case TEngineKind::ekMdb: return FMdbStream.get();
    case TEngineKind::ekKv: return FKvlibStream.get();
    case TEngineKind::ekVirtTable: return FVtStream.get();
    case TEngineKind::ekIdMem: return FIdMemStream.get();
    case TEngineKind::ekNone: break;
  }
  return nullptr;
}

void TForm1::FormClose(TObject*, TCloseAction&) {
  // Ends the process at once with exit code 0: nothing is freed and no finalisation runs.
  TerminateProcessNow();
}

// Close leads to FormClose, so this button ends the process.
void TForm1::btnCloseClick(TObject*) { Close(); }

// ---- click handlers ----

void TForm1::btnFDAppendClick(TObject* Sender) { AppendOrInsertRows(Sender, DataSetOf(TEngineKind::ekFDMemTable)); }
// Every column handler passes the dataset from its slot; for an engine that is not built that
// dataset is null, and its buttons have been disabled.
void TForm1::btnFDSaveToFileClick(TObject* Sender) { SaveEngineToFile(Sender, DataSetOf(TEngineKind::ekFDMemTable)); }
void TForm1::btnFDSaveToStreamClick(TObject* Sender) { SaveEngineToStream(Sender, DataSetOf(TEngineKind::ekFDMemTable), FFDStream.get()); }
void TForm1::btnFDEmptyDataSetClick(TObject* Sender) { EmptyEngine(Sender, DataSetOf(TEngineKind::ekFDMemTable)); }
void TForm1::btnFDLoadFromFileClick(TObject* Sender) { LoadEngineFromFile(Sender, DataSetOf(TEngineKind::ekFDMemTable)); }
void TForm1::btnFDLoadFromStreamClick(TObject* Sender) { LoadEngineFromStream(Sender, DataSetOf(TEngineKind::ekFDMemTable), FFDStream.get()); }

void TForm1::btnAppendClick(TObject* Sender) { AppendOrInsertRows(Sender, DataSetOf(TEngineKind::ekClientDataSet)); }
void TForm1::btnSaveToFileClick(TObject* Sender) { SaveEngineToFile(Sender, DataSetOf(TEngineKind::ekClientDataSet)); }
void TForm1::btnSaveToStreamClick(TObject* Sender) { SaveEngineToStream(Sender, DataSetOf(TEngineKind::ekClientDataSet), FCDSStream.get()); }
void TForm1::btnEmptyDataSetClick(TObject* Sender) { EmptyEngine(Sender, DataSetOf(TEngineKind::ekClientDataSet)); }
void TForm1::btnLoadFromFileClick(TObject* Sender) { LoadEngineFromFile(Sender, DataSetOf(TEngineKind::ekClientDataSet)); }
void TForm1::btnLoadFromStreamClick(TObject* Sender) { LoadEngineFromStream(Sender, DataSetOf(TEngineKind::ekClientDataSet), FCDSStream.get()); }

void TForm1::btnvlxAppendClick(TObject* Sender) { AppendOrInsertRows(Sender, DataSetOf(TEngineKind::ekvlx)); }
void TForm1::btnvlxSaveToFileClick(TObject* Sender) { SaveEngineToFile(Sender, DataSetOf(TEngineKind::ekvlx)); }
void TForm1::btnvlxSaveToStreamClick(TObject* Sender) { SaveEngineToStream(Sender, DataSetOf(TEngineKind::ekvlx), FvlxStream.get()); }
void TForm1::btnvlxEmptyDataSetClick(TObject* Sender) { EmptyEngine(Sender, DataSetOf(TEngineKind::ekvlx)); }
void TForm1::btnvlxLoadFromFileClick(TObject* Sender) { LoadEngineFromFile(Sender, DataSetOf(TEngineKind::ekvlx)); }
void TForm1::btnvlxLoadFromStreamClick(TObject* Sender) { LoadEngineFromStream(Sender, DataSetOf(TEngineKind::ekvlx), FvlxStream.get()); }

void TForm1::btnADOAppendClick(TObject* Sender) { AppendOrInsertRows(Sender, DataSetOf(TEngineKind::ekADO)); }
void TForm1::btnADOSaveToFileClick(TObject* Sender) { SaveEngineToFile(Sender, DataSetOf(TEngineKind::ekADO)); }
void TForm1::btnADOSaveToStreamClick(TObject* Sender) { SaveEngineToStream(Sender, DataSetOf(TEngineKind::ekADO), FADOStream.get()); }
void TForm1::btnADOEmptyDataSetClick(TObject* Sender) { EmptyEngine(Sender, DataSetOf(TEngineKind::ekADO)); }
void TForm1::btnADOLoadFromFileClick(TObject* Sender) { LoadEngineFromFile(Sender, DataSetOf(TEngineKind::ekADO)); }
void TForm1::btnADOLoadFromStreamClick(TObject* Sender) { LoadEngineFromStream(Sender, DataSetOf(TEngineKind::ekADO), FADOStream.get()); }

// The hidden ninth column's buttons are disabled and do nothing.
void TForm1::btnQDataSetAppendClick(TObject*) {}
// These empty handlers exist only so that kGrid can name a handler for each hidden button.
void TForm1::btnQSaveToFileClick(TObject*) {}
void TForm1::btnQSaveToStreamClick(TObject*) {}
void TForm1::btnQEmptyDataSetClick(TObject*) {}
void TForm1::btnQLoadFromFileClick(TObject*) {}
void TForm1::btnQLoadFromStreamClick(TObject*) {}

void TForm1::btnMdbAppendClick(TObject* Sender) { AppendOrInsertRows(Sender, DataSetOf(TEngineKind::ekMdb)); }
void TForm1::btnMdbSaveToFileClick(TObject* Sender) { SaveEngineToFile(Sender, DataSetOf(TEngineKind::ekMdb)); }
void TForm1::btnMdbSaveToStreamClick(TObject* Sender) { SaveEngineToStream(Sender, DataSetOf(TEngineKind::ekMdb), FMdbStream.get()); }
void TForm1::btnMdbTableEmptyDataSetClick(TObject* Sender) { EmptyEngine(Sender, DataSetOf(TEngineKind::ekMdb)); }
void TForm1::btnMdbLoadFromFileClick(TObject* Sender) { LoadEngineFromFile(Sender, DataSetOf(TEngineKind::ekMdb)); }
void TForm1::btnMdbLoadFromStreamClick(TObject* Sender) { LoadEngineFromStream(Sender, DataSetOf(TEngineKind::ekMdb), FMdbStream.get()); }

void TForm1::btnMemTableKvAppendClick(TObject* Sender) { AppendOrInsertRows(Sender, DataSetOf(TEngineKind::ekKv)); }
void TForm1::btnKvSaveToFileClick(TObject* Sender) { SaveEngineToFile(Sender, DataSetOf(TEngineKind::ekKv)); }
void TForm1::btnMemTableKvSaveToStreamClick(TObject* Sender) { SaveEngineToStream(Sender, DataSetOf(TEngineKind::ekKv), FKvlibStream.get()); }
void TForm1::btnMemTableKvEmptyDataSetClick(TObject* Sender) { EmptyEngine(Sender, DataSetOf(TEngineKind::ekKv)); }
void TForm1::btnMemTableKvLoadFromFileClick(TObject* Sender) { LoadEngineFromFile(Sender, DataSetOf(TEngineKind::ekKv)); }
void TForm1::btnMemTableKvLoadFromStreamClick(TObject* Sender) { LoadEngineFromStream(Sender, DataSetOf(TEngineKind::ekKv), FKvlibStream.get()); }

void TForm1::btnVtAppendClick(TObject* Sender) { AppendOrInsertRows(Sender, DataSetOf(TEngineKind::ekVirtTable)); }
void TForm1::btnVtSaveToFileClick(TObject* Sender) { SaveEngineToFile(Sender, DataSetOf(TEngineKind::ekVirtTable)); }
void TForm1::btnVtSaveToStreamClick(TObject* Sender) { SaveEngineToStream(Sender, DataSetOf(TEngineKind::ekVirtTable), FVtStream.get()); }
void TForm1::btnVtEmptyDataSetClick(TObject* Sender) { EmptyEngine(Sender, DataSetOf(TEngineKind::ekVirtTable)); }
void TForm1::btnVtLoadFromFileClick(TObject* Sender) { LoadEngineFromFile(Sender, DataSetOf(TEngineKind::ekVirtTable)); }
void TForm1::btnVtLoadFromStreamClick(TObject* Sender) { LoadEngineFromStream(Sender, DataSetOf(TEngineKind::ekVirtTable), FVtStream.get()); }

void TForm1::Button1Click(TObject* Sender) { AppendOrInsertRows(Sender, DataSetOf(TEngineKind::ekIdMem)); }
// This is identical to Button1Click: the shared operation tells Append from Insert by Sender.
void TForm1::Button7Click(TObject* Sender) { AppendOrInsertRows(Sender, DataSetOf(TEngineKind::ekIdMem)); }
void TForm1::Button3Click(TObject* Sender) { SaveEngineToFile(Sender, DataSetOf(TEngineKind::ekIdMem)); }
void TForm1::Button5Click(TObject* Sender) { SaveEngineToStream(Sender, DataSetOf(TEngineKind::ekIdMem), FIdMemStream.get()); }
void TForm1::Button2Click(TObject* Sender) { EmptyEngine(Sender, DataSetOf(TEngineKind::ekIdMem)); }
void TForm1::Button4Click(TObject* Sender) { LoadEngineFromFile(Sender, DataSetOf(TEngineKind::ekIdMem)); }
void TForm1::Button6Click(TObject* Sender) { LoadEngineFromStream(Sender, DataSetOf(TEngineKind::ekIdMem), FIdMemStream.get()); }

// ---- timing ----

namespace {

// A caption that already shows a time keeps only the operation's name; a leading "-" is part of it.
String OperationName(String Caption) {
  // For example, "SaveToFile-123 ms" becomes "SaveToFile". Because dash must be greater than 0, a
  // caption that starts with "-" is kept whole.
  const std::size_t dash = Caption.find(u'-');
  if (dash != String::npos && dash > 0) Caption.resize(dash);
  return Caption;
}

}  // namespace

void TForm1::StartTiming(TObject* Sender) {
  // A sender that is not a control still starts the clock, but no button is disabled or refocused.
  if (auto* control = dynamic_cast<TControl*>(Sender)) {
    // Disabling the button moves the focus on to the next one in tab order, often another engine's; a
    // following Space would run that one.
    FRefocus = control->Focused() ? control : nullptr;
    control->SetEnabled(false);
  }
  // A single stopwatch is shared by all buttons, so starting one timing restarts it for any other.
  FStopwatch = TStopwatch::StartNew();
}

void TForm1::StopTiming(TObject* Sender) {
  auto* button = dynamic_cast<TButton*>(Sender);
  // A sender that is not a button gets no caption and is never re-enabled here.
  if (button == nullptr) return;
  // Any earlier time is stripped first, so repeated runs show "Append-812 ms" rather than piling
  // up suffixes.
  button->SetCaption(Format(u"%s-%d ms", {OperationName(button->Caption()),
                                           static_cast<Int64>(FStopwatch.ElapsedMilliseconds())}));
  button->SetEnabled(true);
  // Focus returns only to a button that had it before StartTiming.
  if (FRefocus == button && button->CanFocus()) button->SetFocus();
  FRefocus = nullptr;
}

// Worked example: 16 GiB free gives 17,179,869,184 / 2 / 4096 = 2,097,152, rounded down to
// 2,090,000, then clamped to between 50,000 and kMaxRowCountCeiling.
int TForm1::MaxRowCount() {
  // What one row costs across every engine of a test-all run at once, rounded up: about 2,900 bytes
  // resident (measured between 200,000 and 600,000 rows), and the engines' data files in the file cache.
  constexpr std::size_t kBytesPerRowEveryEngine = 4096;
  // Taken once a process, when first asked: free memory moves all the time, and the fields, the driver
  // checking its arguments and a second window must all hold the same limit.
  static const int limit = [] {
    // Each count may take half of what is free, so both at their largest still leave room.
    const std::size_t available = AvailableMemory();
    // When free memory reads as zero, 1,000,000 is used as it stands, without the clamp below.
    if (available == 0) return 1'000'000;
    // Rounds down to a multiple of 10,000, the spin edits' step.
    const std::size_t rows = available / 2 / kBytesPerRowEveryEngine / 10000 * 10000;
    return static_cast<int>(std::clamp<std::size_t>(rows, 50'000, kMaxRowCountCeiling));
  }();
  return limit;
}

void TForm1::ClearTimes() {
  // A run's grid shows only its own figures: a button not reached yet shows no time from before.
  for (int i = 0; i < Panel1->ControlCount(); ++i) {
    auto* b = dynamic_cast<TButton*>(Panel1->Controls(i));
    // Disabled buttons keep their caption, so the hidden column and unbuilt engines are left
    // untouched.
    if (b == nullptr || !b->Enabled()) continue;
    b->SetCaption(OperationName(b->Caption()));
  }
}

// ---- data files and their zip companions ----

String TForm1::DataFileName(const TDataSet* DataSet) const { return FFilePath + DataSet->ClassName() + u".dat"; }

// Adds Source under EntryName with zcDeflate, which goes through this program's level-9 handler
// once its unit has started.
void TForm1::WriteZipCompanion(TStream& Archive, const String& Source, const String& EntryName) {
  TZipFile zip;
  zip.Open(&Archive, TZipMode::zmWrite);
  zip.Add(Source, EntryName, zcDeflate);
  // Close writes the directory; calling it here lets its failure reach the caller.
  zip.Close();
}

void TForm1::ZipDataFile(const String& FileName) {
  // "X.dat" gets the companion "X.zip", whose one entry has the bare name "X.dat", so extraction
  // puts it back beside the archive.
  SaveFileReplacing(ChangeFileExt(FileName, u".zip"),
                    [&](TStream& Archive) { WriteZipCompanion(Archive, FileName, ExtractFileName(FileName)); });
}

void TForm1::UnzipDataFile(const String& ZipFileName) {
  TZipFile zip;
  zip.Open(ZipFileName, TZipMode::zmRead);
  // Extracts into the archive's own folder, where ZipDataFile's entry name places the data file.
  zip.ExtractAll(ExtractFilePath(ZipFileName));
  zip.Close();
}

// ---- test-all ----

void TForm1::SetBoundsFromRect(TControl* Control, const TRect& Rect) {
  Control->SetBounds(Rect.Left, Rect.Top, Rect.Width(), Rect.Height());
}

// The bar covers the given control's bounds. Its maximum is the panel's control count (72), but it
// steps only for clicked buttons, so it may stop short of the end.
void TForm1::ShowProgressBar(TControl* Control, int Count) {
  SetBoundsFromRect(ProgressBar1, Control->BoundsRect());
  ProgressBar1->SetMax(Count);
  ProgressBar1->SetPosition(0);
  ProgressBar1->Show();
  // Made before the buttons, the bar would otherwise stay hidden under the one it stands over.
  ProgressBar1->BringToFront();
}

void TForm1::ClickEmptyDataSetButtons() {
  for (int i = 0; i < Panel1->ControlCount(); ++i) {
    auto* b = dynamic_cast<TButton*>(Panel1->Controls(i));
    // Matched by caption substring, which still matches once a time is added ("EmptyDataSet-12
    // ms"). Click runs the handler, so each emptying is timed as well.
    if (b != nullptr && b->Enabled() && b->Caption().find(u"EmptyDataSet") != String::npos) b->Click();
  }
}

namespace {

// Runs its action when the scope ends, normally or by an exception.
template <class F>
class TFinally {
 public:
  explicit TFinally(F f) : FAction(std::move(f)) {}
  // This runs during exception unwinding too; an exception thrown from the action at that point
  // would end the program.
  ~TFinally() { FAction(); }
  TFinally(const TFinally&) = delete;
  TFinally& operator=(const TFinally&) = delete;

 private:
  F FAction;
};

}  // namespace

bool TForm1::TestAllSkips(const TButton* Button) const {
  // An engine's row may leave its Insert out of the walk above an Append count (the Kv engine's rule).
  for (const TEngineColumn& c : kEngineColumns) {
    // Finds the column whose Insert slot holds this button; other buttons fall through to false.
    if (this->*c.Buttons[kInsertButton] != Button) continue;
    const TEngineRow* row = EngineRowFor(c.Kind);
    // For example, with Append at 60,000 and Kv's limit of 50,000, Kv's Insert is skipped; rows
    // whose limit is 0 never skip.
    return row != nullptr && row->TestAllSkipsInsertAbove > 0 && seAppend->Value() > row->TestAllSkipsInsertAbove;
  }
  return false;
}

void TForm1::btnTestAllClick(TObject* Sender) {
  auto* sender = dynamic_cast<TControl*>(Sender);
  if (sender == nullptr) return;
  // Made first, so it ends last: input made during the walk is dropped after the window is restored.
  const TBusyScope busy;
  // 72 controls (9 labels and 63 buttons) set both the bar's maximum and the range of tab orders
  // searched, which covers the grid's 0 to 62.
  const int count = Panel1->ControlCount();
  ShowProgressBar(sender, count);
  // The whole run is timed with ticks, separately from the per-button stopwatch that each click
  // restarts.
  const Cardinal start = GetTickCount();
  ClearTimes();
  Panel1->SetEnabled(false);
  sender->SetEnabled(false);
  // Declared after busy, so this runs first when the scope ends, whether normally or because a
  // click threw.
  TFinally restore([&] {
    ProgressBar1->Hide();
    Panel1->SetEnabled(true);
    sender->SetEnabled(true);
    sender->SetCaption(Format(u"测试 - %d ms", {static_cast<Int64>(TickDiff(start, GetTickCount()))}));
    // Disabling the button pushed the focus on into the Append count, where a stray key would replace
    // the count and Enter would no longer start a run.
    if (sender->CanFocus()) sender->SetFocus();
  });

  // Every enabled dataset is emptied first, so the appends start from empty tables.
  ClickEmptyDataSetButtons();
  // For each tab order, the inner loop finds the first enabled button with that order, which is
  // quadratic in the control count.
  for (int t = 0; t < count; ++t) {
    for (int i = 0; i < count; ++i) {
      TControl* c = Panel1->Controls(i);
      auto* b = dynamic_cast<TButton*>(c);
      // A button that its own click disabled is enabled again by StopTiming before the walk moves
      // on.
      if (b != nullptr && b->Enabled() && b->TabOrder() == t) {
        if (!TestAllSkips(b)) {
          b->Click();
          ProgressBar1->StepIt();
        }
        // Stops at the first matching button, whether it was clicked or skipped.
        break;
      }
      // Lets the window repaint between runs.
      if (Application != nullptr) Application->ProcessMessages();
    }
  }
}

// ---- start-up list ----

namespace {

// A write past the process's file-size limit (ulimit -f) raises SIGXFSZ, whose default ends the process
// on the spot, mid-save, with no word to the user. Ignored, the write fails with EFBIG instead, and the
// save fails as on a full disk: its error is shown and the old file is kept.
void (*KeptFileSizeSignal)(int) = SIG_DFL;
// Keeps the previous handler so that RestoreFileSizeSignal can put it back when the units finish.
void IgnoreFileSizeSignal() { KeptFileSizeSignal = std::signal(SIGXFSZ, SIG_IGN); }
void RestoreFileSizeSignal() { std::signal(SIGXFSZ, KeptFileSizeSignal); }

}  // namespace

void RegisterAppUnits(TUnitList& Units) {
  // The runtime and zip units come first: the compression handler added last replaces the zip
  // unit's handler.
  RegisterRtlUnit(Units);
  RegisterZipUnit(Units);
  // The signal is ignored from start-up to shutdown, so every save in between meets EFBIG instead
  // of the signal.
  Units.Add({"FileSizeSignal", &IgnoreFileSizeSignal, &RestoreFileSizeSignal});
  for (const TEngineRow* row : EngineRows())
    if (row->RegisterUnits != nullptr) row->RegisterUnits(Units);
  // After the zip unit: its Deflate handler replaces the platform's.
  Units.Add({"EnforceMaxZipFileCompression", &InitializeEnforceMaxZipFileCompression, nullptr});
}
