// What a user sees and does around a test-all run: the progress bar on top, captions that fit their
// buttons, Enter from the row counts, and where the keyboard focus rests afterwards.
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QFontMetrics>
#include <QImage>
#include <QKeyEvent>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOption>

#include <functional>
#include <span>
#include <vector>

#include "app/tests/AppTestSupport.h"
#include "platform/gui/testing/UserInput.h"
#include "platform/rtl/Format.h"

namespace {

class WindowUse : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // Recorders instead of the engines: what is observed is the window, not the operations.
    for (int i = 0; i < form->Panel1->ControlCount(); ++i)
      if (auto* b = dynamic_cast<TButton*>(form->Panel1->Controls(i)))
        b->OnClick = [this](TObject* sender) {
          if (duringRun) duringRun();
          if (static_cast<TButton*>(sender)->Name() == failAt) throw EDatabaseError(u"engine failed");
        };
    form->Show();
  }
  void TearDown() override {
    form->Hide();
    AppTest::TearDown();
  }
  // A key pressed while Target has the focus, delivered the way Qt delivers it.
  void Press(TControl* Target, int Key) {
    Target->SetFocus();
    QKeyEvent press(QEvent::KeyPress, Key, Qt::NoModifier);
    QApplication::sendEvent(form->Widget()->focusWidget(), &press);
  }
  static QPoint Centre(const TControl* c) { return QPoint(c->Left() + c->Width() / 2, c->Top() + c->Height() / 2); }

  std::function<void()> duringRun;
  String failAt;
};

TEST_F(WindowUse, TheProgressBarIsWhatTheUserSeesOverTheTestAllButton) {
  int checked = 0;
  duringRun = [&] {
    if (checked++ == 0) {
      EXPECT_EQ(form->Widget()->childAt(Centre(form->btnTestAll)), form->ProgressBar1->Widget());
    }
  };
  static_cast<QPushButton*>(form->btnTestAll->Widget())->click();
  ASSERT_GT(checked, 0);
  EXPECT_EQ(form->Widget()->childAt(Centre(form->btnTestAll)), form->btnTestAll->Widget()) << "hidden again";
}

TEST_F(WindowUse, DuringARunThePanelLooksDisabledAndShowsOnlyThisRunsTimes) {
  const QImage enabled = form->btnFDSaveToFile->Widget()->grab().toImage();
  for (TButton* b : {form->btnFDSaveToFile, form->btnMdbLoadFromStream}) b->SetCaption(b->Caption() + u"-99 ms");
  int checked = 0;
  duringRun = [&] {
    if (checked++ > 0) return;
    EXPECT_FALSE(form->btnFDSaveToFile->Widget()->isEnabled()) << "input is blocked";
    EXPECT_NE(form->btnFDSaveToFile->Widget()->grab().toImage(), enabled) << "and the button shows it";
    EXPECT_EQ(form->btnMdbLoadFromStream->Caption(), u"LoadFromStream") << "an earlier run's time is gone";
  };
  form->btnTestAll->Click();
  EXPECT_GT(checked, 0);
  EXPECT_EQ(form->btnFDSaveToFile->Widget()->grab().toImage(), enabled) << "enabled again after the run";
}

TEST_F(WindowUse, TheFocusStaysOnTheButtonTheUserRan) {
  // A real run: the recorders do not time; the window's own handlers do.
  for (TButton* b : {form->btnMdbLoadFromFile, form->btnMdbSaveToStream, form->Button1}) {
    const std::string operation = StringToUTF8(b->Caption());
    b->OnClick = [this](TObject* sender) { form->StartTiming(sender); form->StopTiming(sender); };
    Press(b, Qt::Key_Space);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier);
    QApplication::sendEvent(b->Widget(), &release);
    EXPECT_TRUE(ShowsTime(b->Caption(), operation)) << StringToUTF8(b->Name()) << " ran";
    EXPECT_TRUE(b->Focused()) << StringToUTF8(b->Name());
  }
}

TEST_F(WindowUse, RowCountsStayWithinWhatARunCanDo) {
  for (TSpinEdit* s : {form->seAppend, form->seInsert}) {
    EXPECT_EQ(s->MinValue(), TForm1::kMinRowCount) << "a count of 1 adds no row";
    EXPECT_GE(s->MaxValue(), 50000);
    EXPECT_LE(s->MaxValue(), TForm1::kMaxRowCountCeiling);
    for (int typed : {0, -5, -100}) {
      s->SetValue(typed);
      EXPECT_EQ(s->Value(), TForm1::kMinRowCount) << typed;
    }
    s->SetValue(999'999'999);
    EXPECT_EQ(s->Value(), s->MaxValue());
  }
}

// A count the field will not take as typed, or changes, says why at once, whatever ends the editing.
TEST_F(WindowUse, ACountFieldSaysAtOnceWhyItChangesWhatIsTyped) {
  const String range = Format(u"行数须在 %d 到 %d 之间，上限按启动时的空闲内存", {Int64(2), Int64(TForm1::MaxRowCount())});
  const String digits = Format(u"行数只能是数字，须在 %d 到 %d 之间", {Int64(2), Int64(TForm1::MaxRowCount())});
  struct Case {
    TSpinEdit* field;
    const char* typed;
    int end;  // 0: none, else the key that ends the editing
    int expected;
    String hint;
  };
  // The window has the keyboard, as the one the user types into does: focus changes reach the fields.
  app->ProcessMessages();
  ASSERT_EQ(QApplication::activeWindow(), form->Widget());
  // A field keeps its hint for a while: each case says another one than the field's case before.
  const Case cases[] = {
      {form->seAppend, "12x3", 0, 123, digits},
      {form->seAppend, "1", Qt::Key_Tab, 2, range},
      // A comma is not taken as a thousands separator, anywhere: the digits hint says why.
      {form->seAppend, "5,5", 0, 55, digits},
      {form->seInsert, "0", Qt::Key_Return, 2, range},
      {form->seInsert, "x", 0, 2, digits},
      {form->seInsert, "-5", 0, 5, range},
      // Digits of other scripts are not the field's digits.
      {form->seInsert, "\u0665\u0660", 0, 5, digits},
      {form->seAppend, "-", 0, 55, range},
      {form->seAppend, "12,345", Qt::Key_Tab, 12345, digits},
      {form->seInsert, "-", 0, 5, range},
      {form->seInsert, "\uFF15\uFF10", 0, 5, digits},
      {form->seAppend, "-", 0, 12345, range},
      // Nor a blank, which the field would otherwise drop unsaid and join the digits around it.
      {form->seAppend, "5 5", Qt::Key_Tab, 55, digits},
      {form->seInsert, "-", 0, 5, range},
      {form->seInsert, "12\u00A034", 0, 1234, digits},
  };
  // The window's controls a hint must leave uncovered: everything shown but the containers.
  std::vector<TControl*> controls;
  const std::function<void(TWinControl*)> collect = [&](TWinControl* parent) {
    for (int i = 0; i < parent->ControlCount(); ++i) {
      TControl* c = parent->Controls(i);
      if (!c->Widget()->isVisibleTo(form->Widget())) continue;
      auto* container = dynamic_cast<TWinControl*>(c);
      if (container != nullptr && container->ControlCount() > 0) collect(container);
      else controls.push_back(c);
    }
  };
  collect(form);
  const auto inWindow = [&](TControl* c) {
    const QPoint at = c->Widget()->mapTo(form->Widget(), QPoint(0, 0));
    return Bounds(at.x(), at.y(), c->Width(), c->Height());
  };
  const auto overlaps = [](const TRect& a, const TRect& b) {
    return a.Left < b.Right && b.Left < a.Right && a.Top < b.Bottom && b.Top < a.Bottom;
  };
  for (const Case& c : cases) {
    form->btnTestAll->SetCaption(u"测试");
    c.field->SetFocus();
    static_cast<QSpinBox*>(c.field->Widget())->selectAll();
    guitesting::Type(c.field->Widget(), c.typed);
    if (c.end != 0) guitesting::PressKey(c.field->Widget(), c.end);
    EXPECT_EQ(c.field->Value(), c.expected) << c.typed;
    EXPECT_EQ(StringToUTF8(c.field->HintShown()), StringToUTF8(c.hint)) << c.typed;
    EXPECT_EQ(form->btnTestAll->Caption(), u"测试") << c.typed << ": nothing ran with a count the user did not type";
    // The hint hides no control: a click on the compression box beneath one would tick it unseen.
    for (TControl* other : controls) {
      if (other == c.field) continue;
      EXPECT_FALSE(overlaps(c.field->HintBounds(), inWindow(other))) << c.typed << " over " << StringToUTF8(other->Name());
    }
  }
  // The corrected count is there to see; the next Enter runs with it.
  Press(form->seInsert, Qt::Key_Return);
  EXPECT_TRUE(ShowsTotal(form->btnTestAll->Caption()));
}

// The button whose operation runs looks disabled on the screen for as long as the run holds the window,
// in a single run and through a test-all run's empty sweep and walk.
TEST_F(WindowUse, TheButtonThatRunsLooksDisabledOnTheScreenDuringItsRun) {
  app->ProcessMessages();
  struct Case {
    const char* what;
    TButton* button;
    QImage disabled;  // the button's look on the screen, disabled outside a run
    int seen = 0;
  };
  Case cases[] = {
      {"a single run", form->Button1, {}},
      {"the test-all run's empty sweep", form->btnFDEmptyDataSet, {}},
      {"the test-all walk's first button", form->btnFDAppend, {}},
      {"the test-all walk's last button", form->Button6, {}},
  };
  for (Case& c : cases) {
    c.button->SetEnabled(false);
    form->Widget()->repaint();
    c.disabled = guitesting::OnScreen(c.button->Widget());
    c.button->SetEnabled(true);
    form->Widget()->repaint();
    ASSERT_TRUE(guitesting::OnScreen(c.button->Widget()) != c.disabled) << c.what;
  }
  const auto check = [](Case& c) {
    if (c.seen++ == 0) {
      EXPECT_TRUE(guitesting::OnScreen(c.button->Widget()) == c.disabled) << c.what;
    }
  };
  // A real single run, watched from inside the engine's rows.
  form->seAppend->SetValue(3);
  Case& single = cases[0];
  form->Button1->OnClick = [this](TObject* sender) { form->Button1Click(sender); };
  TDataSet* rows = form->DataSetOf(TEngineKind::ekIdMem);
  ASSERT_NE(rows, nullptr);
  rows->AfterPost = [&](TDataSet&) { check(single); };
  static_cast<QPushButton*>(form->Button1->Widget())->click();
  rows->AfterPost = nullptr;
  EXPECT_TRUE(ShowsTime(form->Button1->Caption(), "Append")) << "the run ended";

  for (Case& c : std::span(cases).subspan(1)) c.button->OnClick = [&](TObject*) { check(c); };
  static_cast<QPushButton*>(form->btnTestAll->Widget())->click();
  for (const Case& c : cases) EXPECT_GT(c.seen, 0) << c.what;
}

// During a run the window shows the busy cursor, and what the user clicks or types meanwhile does not
// start further runs once it is over.
TEST_F(WindowUse, InputMadeDuringARunStartsNothingAfterIt) {
  form->seAppend->SetValue(3);
  TDataSet* rows = form->DataSetOf(TEngineKind::ekIdMem);
  ASSERT_NE(rows, nullptr);
  int runs = 0, otherClicks = 0;
  bool busyCursor = false;
  const auto busy = [] {
    const QCursor* cursor = QGuiApplication::overrideCursor();
    return cursor != nullptr && cursor->shape() == Qt::WaitCursor;
  };
  form->Button1->OnClick = [&](TObject* sender) {
    ++runs;
    form->Button1Click(sender);
  };
  form->btnVtAppend->OnClick = [&](TObject*) { ++otherClicks; };
  rows->AfterPost = [&](TDataSet&) {
    if (runs != 1 || busyCursor) return;
    busyCursor = busy();
    // Two Space presses on the button that runs, a click on another one.
    guitesting::PostSpace(form->Button1->Widget());
    guitesting::PostSpace(form->Button1->Widget());
    guitesting::PostClick(form->btnVtAppend->Widget());
  };
  static_cast<QPushButton*>(form->Button1->Widget())->click();
  app->ProcessMessages();
  rows->AfterPost = nullptr;
  EXPECT_TRUE(busyCursor);
  EXPECT_FALSE(busy()) << "the cursor is back after the run";
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(otherClicks, 0);
  EXPECT_TRUE(ShowsTime(form->Button1->Caption(), "Append"));

  // The test-all walk is busy from its first operation to its total.
  int checked = 0;
  duringRun = [&] { checked += busy() ? 1 : 0; };
  form->btnTestAll->Click();
  EXPECT_GT(checked, 0);
  EXPECT_FALSE(busy());
}

// The close button's click made during a single button's run closes the window when the run ends, as
// the window's own close command does; it is not dropped with the rest of the input.
TEST_F(WindowUse, TheCloseButtonClickedDuringARunClosesTheWindowWhenTheRunEnds) {
  for (bool titleBar : {false, true}) {
    exitCodes.clear();
    form->Button1->OnClick = [&](TObject*) {
      const TBusyScope busy;
      if (titleBar) QCoreApplication::postEvent(form->Widget(), new QCloseEvent());
      else guitesting::PostClick(form->btnClose->Widget());
    };
    static_cast<QPushButton*>(form->Button1->Widget())->click();
    app->ProcessMessages();
    EXPECT_EQ(exitCodes, std::vector<int>{0}) << "title bar: " << titleBar;
  }
}

TEST_F(WindowUse, FiveDigitTimesAndLongRowCountsFitTheirControls) {
  auto fits = [](const TControl* c, const String& text) {
    QStyleOptionButton option;
    option.initFrom(c->Widget());
    option.rect = QRect(0, 0, c->Width(), c->Height());
    const QRect room = c->Widget()->style()->subElementRect(QStyle::SE_PushButtonContents, &option, c->Widget());
    const int needed = QFontMetrics(c->Widget()->font()).horizontalAdvance(QString::fromStdU16String(text));
    EXPECT_LE(needed, room.width()) << StringToUTF8(c->Name()) << " \"" << StringToUTF8(text) << "\"";
  };
  for (int i = 0; i < form->Panel1->ControlCount(); ++i)
    if (auto* b = dynamic_cast<TButton*>(form->Panel1->Controls(i))) fits(b, b->Caption() + u"-12345 ms");
  fits(form->btnTestAll, u"测试 - 12345 ms");

  for (TSpinEdit* s : {form->seAppend, form->seInsert}) {
    auto* spin = static_cast<QSpinBox*>(s->Widget());
    QStyleOptionSpinBox option;
    option.initFrom(spin);
    option.rect = QRect(0, 0, s->Width(), s->Height());
    option.frame = true;
    option.subControls = QStyle::SC_All;
    const QRect edit = spin->style()->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxEditField, spin);
    const int needed = QFontMetrics(spin->font()).horizontalAdvance(QString::number(TForm1::kMaxRowCountCeiling));
    EXPECT_LE(needed + 4, edit.width()) << StringToUTF8(s->Name()) << ": the largest count, with the edit's margins";
  }
}

TEST_F(WindowUse, EnterInARowCountStartsARun) {
  form->seAppend->SetValue(20000);
  for (TControl* from : std::initializer_list<TControl*>{form->seAppend, form->seInsert,
                                                         form->chkCompressionDecompressionFile}) {
    form->btnTestAll->SetCaption(u"测试");
    Press(from, Qt::Key_Return);
    EXPECT_TRUE(ShowsTotal(form->btnTestAll->Caption())) << StringToUTF8(from->Name());
  }
  EXPECT_TRUE(exitCodes.empty()) << "the close button, also a default button, is not clicked";
}

TEST_F(WindowUse, TheWindowOpensWithTheFocusOnTheTestAllButton) {
  EXPECT_TRUE(form->btnTestAll->Focused());
  EXPECT_TRUE(static_cast<QPushButton*>(form->btnTestAll->Widget())->isDefault());
  EXPECT_FALSE(static_cast<QPushButton*>(form->btnClose->Widget())->isDefault()) << "one button draws as default";
}

TEST_F(WindowUse, FocusReturnsToTheTestAllButtonAfterARun) {
  struct Case {
    const char* what;
    TControl* startFrom;
    const char16_t* failAt;
  };
  const Case cases[] = {
      {"a click on the button", form->btnTestAll, u""},
      {"Enter in the Append count", form->seAppend, u""},
      {"a run stopped by an engine's error", form->btnTestAll, u"btnFDSaveToFile"},
  };
  for (const Case& c : cases) {
    failAt = c.failAt;
    shown.clear();
    int checked = 0;
    duringRun = [&] {
      if (checked++ == 0) {
        EXPECT_FALSE(form->btnTestAll->Focused()) << c.what << ": the disabled button lost it";
      }
    };
    Press(c.startFrom, Qt::Key_Return);
    EXPECT_GT(checked, 0) << c.what;
    EXPECT_TRUE(form->btnTestAll->Focused()) << c.what;
    EXPECT_FALSE(form->seAppend->Focused()) << c.what;
    EXPECT_EQ(shown.size(), c.failAt[0] != 0 ? 1u : 0u) << c.what;
  }
}

}  // namespace
