#include <QApplication>
#include <QFontInfo>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QCursor>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QPushButton>
#include <QWindow>
#include <QScreen>
#include <QSpinBox>
#include <climits>
#include <gtest/gtest.h>

#include "platform/classes/ExceptionRoute.h"
#include "platform/gui/Forms.h"
#include "platform/gui/testing/UserInput.h"

namespace {

// One Qt application per test suite, made here rather than statically so Qt starts after main.
class GuiTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "vellum_gui_tests";
    static char* argv[] = {name, nullptr};
    app = new TApplication(argc, argv);
  }
  static void TearDownTestSuite() {
    delete app;
    app = nullptr;
  }
  void SetUp() override {
    form = new TForm(app);
    form->SetClientSize(300, 200);
    panel = new TPanel(form);
    panel->SetParent(form);
    panel->SetBounds(0, 0, 300, 200);
  }
  void TearDown() override { delete form; }

  TButton* AddButton(TWinControl* parent, const String& name, int tabOrder) {
    auto* b = new TButton(form);
    b->SetName(name);
    b->SetParent(parent);
    b->SetTabOrder(tabOrder);
    return b;
  }

  static TApplication* app;
  TForm* form = nullptr;
  TPanel* panel = nullptr;
};
TApplication* GuiTest::app = nullptr;

TEST_F(GuiTest, EnabledIsTheControlsOwnFlag) {
  TButton* b = AddButton(panel, u"b", 0);
  TButton* off = AddButton(panel, u"off", 1);
  off->SetEnabled(false);

  panel->SetEnabled(false);
  EXPECT_TRUE(b->Enabled()) << "a disabled parent must not change the child's own flag";
  EXPECT_FALSE(b->Widget()->isEnabled()) << "but the user cannot reach it";

  panel->SetEnabled(true);
  EXPECT_TRUE(b->Widget()->isEnabled());
  EXPECT_FALSE(off->Enabled());
  EXPECT_FALSE(off->Widget()->isEnabled()) << "enabling the parent must not enable a disabled child";
}

TEST_F(GuiTest, ClickRunsTheHandlerWhateverTheParentsState) {
  TButton* b = AddButton(panel, u"b", 0);
  int clicks = 0;
  TObject* sender = nullptr;
  b->OnClick = [&](TObject* s) {
    ++clicks;
    sender = s;
  };
  panel->SetEnabled(false);

  b->Click();
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(sender, b);

  // The trap this layer avoids: Qt's own click does nothing on a widget it sees as disabled.
  static_cast<QPushButton*>(b->Widget())->click();
  EXPECT_EQ(clicks, 1);

  panel->SetEnabled(true);
  static_cast<QPushButton*>(b->Widget())->click();
  EXPECT_EQ(clicks, 2) << "a user's click on an enabled button reaches the handler";
}

TEST_F(GuiTest, ClickPropagatesTheHandlersException) {
  TButton* b = AddButton(panel, u"b", 0);
  b->OnClick = [](TObject*) { throw EInvalidOperation("boom"); };
  EXPECT_THROW(b->Click(), EInvalidOperation);
}

TEST_F(GuiTest, AnExceptionFromAUsersClickGoesToTheApplication) {
  TButton* b = AddButton(panel, u"b", 0);
  b->OnClick = [](TObject*) { throw EInvalidOperation("boom"); };
  String seen;
  TObject* seenSender = nullptr;
  app->OnException = [&](TObject* s, std::exception_ptr e) {
    seenSender = s;
    seen = ExceptionMessage(e);
  };
  static_cast<QPushButton*>(b->Widget())->click();
  app->OnException = nullptr;
  EXPECT_EQ(seen, u"boom");
  EXPECT_EQ(seenSender, b);
}

TEST_F(GuiTest, TheApplicationTakesTheDatasetFrameworksUnhandledExceptions) {
  std::vector<String> seen;
  app->OnException = [&](TObject*, std::exception_ptr e) { seen.push_back(ExceptionMessage(e)); };
  HandleDefaultException(nullptr, EDatabaseError(u"outside a catch"));
  try {
    throw EDatabaseError(u"inside a catch");
  } catch (...) {
    HandleCurrentException(nullptr);
  }
  try {
    throw EInvalidOperation("being handled");
  } catch (...) {
    HandleDefaultException(nullptr, EDatabaseError(u"another one"));  // not the one being handled
  }
  HandleDefaultException(nullptr, EAbort(u"silent"));
  app->OnException = nullptr;
  EXPECT_EQ(seen, (std::vector<String>{u"outside a catch", u"inside a catch", u"another one"}));
}

TEST_F(GuiTest, TabOrdersAreKeptAsAssigned) {
  struct Case {
    const char16_t* name;
    int tabOrder;
  };
  // Gaps, a repeat and a reversed sequence: none of them may be renumbered.
  const Case cases[] = {{u"a", 5}, {u"b", 0}, {u"c", 5}, {u"d", 40}, {u"e", 1}, {u"f", -1}};
  std::vector<TButton*> buttons;
  for (const Case& c : cases) buttons.push_back(AddButton(panel, c.name, c.tabOrder));
  form->Show();
  panel->SetEnabled(false);
  panel->SetEnabled(true);
  for (std::size_t i = 0; i < buttons.size(); ++i) EXPECT_EQ(buttons[i]->TabOrder(), cases[i].tabOrder) << i;
  form->Hide();
}

TEST_F(GuiTest, TheKeyboardVisitsControlsByTabOrder) {
  // Created out of tab order, so Qt's own creation-order chain would differ.
  TButton* first = AddButton(panel, u"first", 0);
  TButton* second = AddButton(panel, u"second", 2);
  TButton* middle = AddButton(panel, u"middle", 1);
  form->Show();
  // Qt's chain also holds widgets that take no focus; the keyboard skips them.
  std::vector<QWidget*> visited;
  QWidget* w = first->Widget();
  do {
    if (w->focusPolicy() & Qt::TabFocus) visited.push_back(w);
    w = w->nextInFocusChain();
  } while (w != first->Widget() && visited.size() < 10);
  EXPECT_EQ(visited, (std::vector<QWidget*>{first->Widget(), middle->Widget(), second->Widget()}));
  form->Hide();
}

TEST_F(GuiTest, ThePanelListsItsControlsInInsertionOrder) {
  auto* label = new TLabel(form);
  label->SetParent(panel);
  TButton* b1 = AddButton(panel, u"b1", 3);
  TButton* b2 = AddButton(panel, u"b2", 1);
  TButton* b3 = AddButton(panel, u"b3", 2);
  ASSERT_EQ(panel->ControlCount(), 4);
  EXPECT_EQ(panel->Controls(0), label);
  EXPECT_EQ(panel->Controls(1), b1);
  EXPECT_EQ(panel->Controls(2), b2);
  EXPECT_EQ(panel->Controls(3), b3);

  b2->SetParent(form);  // leaves the panel's list, joins the form's at its end
  ASSERT_EQ(panel->ControlCount(), 3);
  EXPECT_EQ(panel->Controls(2), b3);
  EXPECT_EQ(form->Controls(form->ControlCount() - 1), b2);

  delete b1;  // a freed control leaves its parent's list
  ASSERT_EQ(panel->ControlCount(), 2);
  EXPECT_EQ(panel->Controls(1), b3);
  EXPECT_THROW(panel->Controls(2), EListError);
}

TEST_F(GuiTest, FreeingAPanelBeforeItsChildrenIsSafe) {
  TButton* b = AddButton(panel, u"b", 0);
  delete panel;
  panel = nullptr;
  EXPECT_EQ(b->Parent(), nullptr);
  EXPECT_EQ(b->Widget(), nullptr);  // Qt deleted it with the panel's widget
  delete b;
}

TEST_F(GuiTest, ControlsKeepTheirOwnState) {
  TButton* b = AddButton(panel, u"btnTest", 7);
  b->SetBounds(-9, 70, 135, 21);
  b->SetCaption(u"测试");
  b->SetFontBold(true);
  b->SetDefault(true);
  b->SetVisible(false);
  EXPECT_EQ(b->Name(), u"btnTest");
  EXPECT_EQ(b->Parent(), panel);
  EXPECT_EQ(b->BoundsRect(), Bounds(-9, 70, 135, 21));
  EXPECT_EQ(b->Caption(), u"测试");
  EXPECT_TRUE(b->FontBold());
  EXPECT_TRUE(b->Widget()->font().bold());
  EXPECT_TRUE(b->Default());
  EXPECT_FALSE(b->Visible());
  EXPECT_EQ(b->Widget()->geometry(), QRect(-9, 70, 135, 21));
  EXPECT_EQ(static_cast<QPushButton*>(b->Widget())->text(), QString::fromUtf8("测试"));
}

TEST_F(GuiTest, SpinEditBounds) {
  struct Case {
    int min, max, set, expected;
  };
  const Case cases[] = {
      {0, 0, 2000000000, 2000000000},  // 0/0: no bounds at all
      {0, 0, -5, -5},
      {0, 0, INT_MIN, INT_MIN},
      {1, 10, 50, 10},
      {1, 10, -3, 1},
  };
  for (const Case& c : cases) {
    auto* se = new TSpinEdit(form);
    se->SetParent(panel);
    se->SetMinValue(c.min);
    se->SetMaxValue(c.max);
    se->SetValue(c.set);
    EXPECT_EQ(se->Value(), c.expected) << c.min << ".." << c.max << " set " << c.set;
    delete se;
  }
  auto* se = new TSpinEdit(form);
  se->SetIncrement(10000);
  se->SetValue(50000);
  static_cast<QSpinBox*>(se->Widget())->stepUp();
  EXPECT_EQ(se->Value(), 60000);
  EXPECT_EQ(se->Increment(), 10000);
}

TEST_F(GuiTest, ProgressBarStepsByOneAndClamps) {
  auto* bar = new TProgressBar(form);
  bar->SetParent(panel);
  bar->SetMax(72);
  bar->SetPosition(0);
  for (int i = 0; i < 56; ++i) bar->StepIt();
  EXPECT_EQ(bar->Position(), 56);
  bar->SetPosition(100);
  EXPECT_EQ(bar->Position(), 72);
  bar->SetPosition(-1);
  EXPECT_EQ(bar->Position(), 0);
}

TEST_F(GuiTest, AnchoredControlsFollowTheirParentsWidth) {
  auto* bevel = new TBevel(form);
  bevel->SetParent(panel);
  bevel->SetBounds(-7, 71, 312, 2);
  bevel->SetAnchors(akLeft | akTop | akRight);
  auto* pinned = new TLabel(form);
  pinned->SetParent(panel);
  pinned->SetAnchors(akTop | akRight);
  pinned->SetBounds(250, 5, 40, 13);
  panel->SetBounds(0, 0, 400, 200);
  EXPECT_EQ(bevel->BoundsRect(), Bounds(-7, 71, 412, 2));
  EXPECT_EQ(pinned->Left(), 350);
  EXPECT_EQ(pinned->Width(), 40);
}

TEST_F(GuiTest, FormCloseRunsOnCloseAndHonoursCaNone) {
  int closes = 0;
  TCloseAction answer = TCloseAction::caNone;
  form->OnClose = [&](TObject* sender, TCloseAction& action) {
    EXPECT_EQ(sender, form);
    EXPECT_EQ(action, TCloseAction::caHide);
    action = answer;
    ++closes;
  };
  form->Show();
  form->Close();
  EXPECT_EQ(closes, 1);
  EXPECT_TRUE(form->Visible());
  answer = TCloseAction::caHide;
  form->Widget()->close();  // the window system's close request takes the same path
  EXPECT_EQ(closes, 2);
  EXPECT_FALSE(form->Visible());
}

TEST_F(GuiTest, FormIsFixedAndCentred) {
  form->SetBorderStyle(TFormBorderStyle::bsSingle);
  form->SetBorderIcons(biSystemMenu | biMinimize);
  form->SetPosition(TFormPosition::poScreenCenter);
  form->SetClientSize(598, 490);
  form->SetCaption(u"Vellum 内存表性能测试");
  form->Show();
  QWidget* w = form->Widget();
  EXPECT_EQ(w->size(), QSize(598, 490));
  EXPECT_EQ(w->minimumSize(), w->maximumSize());
  EXPECT_FALSE(w->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(w->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_EQ(w->windowTitle(), QString::fromUtf8("Vellum 内存表性能测试"));
  EXPECT_EQ(w->font().pixelSize(), 11);
  // The whole window, frame and title bar included, stands in the middle of the screen.
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  const QRect frame = w->frameGeometry();
  EXPECT_GT(frame.width(), 598) << "the offscreen platform draws a frame; without one this test shows nothing";
  EXPECT_EQ(frame.left() - area.left(), area.right() - frame.right());
  EXPECT_EQ(frame.top() - area.top(), area.bottom() - frame.bottom());
  EXPECT_EQ(QPoint(form->Left(), form->Top()), w->geometry().topLeft()) << "the bounds are the client area's";
  form->Hide();
}

QImage Look(const TControl* c) { return c->Widget()->grab().toImage(); }

TEST_F(GuiTest, AControlInADisabledContainerLooksDisabledAndKeepsItsOwnFlag) {
  TButton* on = AddButton(panel, u"on", 0);
  TButton* off = AddButton(panel, u"off", 1);
  for (TButton* b : {on, off}) {
    b->SetCaption(u"LoadFromStream");
    b->SetBounds(0, b == on ? 0 : 30, 135, 21);
  }
  off->SetEnabled(false);
  form->Show();
  const QImage onLook = Look(on), offLook = Look(off);
  ASSERT_NE(onLook, offLook) << "a control's own flag greys it";

  panel->SetEnabled(false);
  EXPECT_FALSE(on->Widget()->isEnabled()) << "input is blocked";
  EXPECT_TRUE(on->Enabled()) << "its own flag stays";
  EXPECT_EQ(Look(on), offLook) << "and it looks as blocked as it is";

  off->SetEnabled(true);  // changed while the container is disabled
  EXPECT_EQ(Look(off), offLook);
  off->SetEnabled(false);
  panel->SetEnabled(true);
  EXPECT_EQ(Look(off), offLook) << "its own flag still greys it";
  EXPECT_EQ(Look(on), onLook);
  form->Hide();
}

TEST_F(GuiTest, EveryKindOfControlLooksDisabledInADisabledContainer) {
  auto* check = new TCheckBox(form);
  check->SetCaption(u"压缩/解压缩文件");
  auto* spin = new TSpinEdit(form);
  spin->SetValue(50000);
  auto* button = new TButton(form);
  button->SetCaption(u"Append");
  int top = 0;
  for (TControl* c : std::initializer_list<TControl*>{check, spin, button}) {
    c->SetParent(panel);
    c->SetBounds(0, top, 150, 22);
    top += 25;
  }
  form->Show();
  const std::vector<TControl*> all{check, spin, button};
  std::vector<QImage> enabled, disabled;
  for (TControl* c : all) enabled.push_back(Look(c));
  panel->SetEnabled(false);
  for (TControl* c : all) disabled.push_back(Look(c));
  panel->SetEnabled(true);
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_NE(disabled[i], enabled[i]) << StringToUTF8(all[i]->ClassName());
    EXPECT_EQ(Look(all[i]), enabled[i]) << StringToUTF8(all[i]->ClassName()) << " comes back";
  }
  form->Hide();
}

// What the user types into a bounded spin field: taken when it fits, refused with the reason when it
// passes the range (Qt would drop the keystroke without a word), corrected to the least value with the
// reason when it is below it.
TEST_F(GuiTest, ASpinFieldSaysWhyItRefusesWhatIsTyped) {
  struct Case {
    const char* typed;
    int expected;
    bool hint;
  };
  const Case cases[] = {
      {"12345", 12345, false},
      {"3000000000", 300000000, true},  // the last keystroke would pass the range
      {"99999999999", 999999999, true},
      {"1", 2, true},  // below the range, corrected when editing ends
      {"0", 2, true},
  };
  for (const Case& c : cases) {
    auto* spin = new TSpinEdit(form);
    spin->SetParent(panel);
    spin->SetBounds(0, 0, 120, 22);
    spin->SetMinValue(2);
    spin->SetMaxValue(999999999);
    spin->SetRangeHint(u"%d .. %d");
    form->Show();
    auto* box = static_cast<QSpinBox*>(spin->Widget());
    spin->SetFocus();
    box->selectAll();
    for (const char* k = c.typed; *k != 0; ++k) {
      QKeyEvent press(QEvent::KeyPress, Qt::Key_0 + (*k - '0'), Qt::NoModifier, QString(QChar(*k)));
      QApplication::sendEvent(box, &press);
    }
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(box, &enter);
    EXPECT_EQ(spin->Value(), c.expected) << c.typed;
    EXPECT_EQ(spin->RangeHintShown(), c.hint) << c.typed;
    form->Hide();
    delete spin;
  }
}

// Whatever the field does to what the user types, the reason is beside it at that moment, without an
// Enter, and stays through the next key or click elsewhere (which a tooltip would not).
TEST_F(GuiTest, ASpinFieldSaysAtOnceWhyItChangesWhatIsTyped) {
  enum class TEnd { None, Tab, ClickElsewhere, Enter };
  struct Case {
    const char* typed;  // over the whole text; empty: the text deleted
    TEnd end;
    int expected;
    const char16_t* hint;  // empty: none
    bool enterRuns;        // for an Enter: whether the form's default button was clicked
    bool pasted = false;   // the text pasted at once instead of typed key by key
  };
  const char16_t* const range = u"range 2 .. 999999999";
  const char16_t* const digits = u"digits 2 .. 999999999";
  const Case cases[] = {
      {"12345", TEnd::Tab, 12345, u"", false},
      {"-5", TEnd::None, 5, range, false},  // the minus sign is not taken
      {"12x3", TEnd::None, 123, digits, false},
      // A comma is no separator the field guesses at, and digits of other scripts are not its digits.
      {"5,5", TEnd::Tab, 55, digits, false},
      {"12,34", TEnd::None, 1234, digits, false},
      {"\u0665\u0660", TEnd::None, 50000, digits, false},  // Arabic-Indic 50: nothing taken
      {"\uFF15\uFF10", TEnd::None, 50000, digits, false},  // full-width 50
      {"5\uFF10", TEnd::None, 5, digits, false},
      // Nor is a blank, typed anywhere or pasted: Qt would drop it unsaid and join the digits.
      {"5 5", TEnd::Tab, 55, digits, false},
      {"12 34", TEnd::None, 1234, digits, false},
      {" 5", TEnd::None, 5, digits, false},
      {"5 ", TEnd::None, 5, digits, false},
      {"5\u00A05", TEnd::None, 55, digits, false},  // no-break space
      {"5\u20095", TEnd::None, 55, digits, false},  // thin space
      {"5\u30005", TEnd::None, 55, digits, false},  // ideographic space
      {"1 000", TEnd::None, 50000, digits, false, true},
      {" 123", TEnd::None, 50000, digits, false, true},
      {"123", TEnd::Tab, 123, u"", false, true},
      {"3000000000", TEnd::None, 300000000, range, false},
      {"1", TEnd::Tab, 2, range, false},
      {"1", TEnd::ClickElsewhere, 2, range, false},
      {"", TEnd::Tab, 2, range, false},
      {"0", TEnd::Enter, 2, range, false},  // corrected: this Enter starts nothing
      {"5", TEnd::Enter, 5, u"", true},
  };
  TButton* run = AddButton(form, u"run", 0);
  run->SetDefault(true);
  int runs = 0;
  run->OnClick = [&](TObject*) { ++runs; };
  auto* other = new TCheckBox(form);
  other->SetParent(form);
  other->SetBounds(0, 100, 100, 20);
  other->SetTabOrder(2);
  form->Show();
  // The window has the keyboard, as the one the user types into does: focus changes reach the field.
  app->ProcessMessages();
  ASSERT_EQ(QApplication::activeWindow(), form->Widget());
  for (const Case& c : cases) {
    auto* spin = new TSpinEdit(form);
    spin->SetParent(form);
    spin->SetBounds(10, 10, 80, 22);
    spin->SetTabOrder(1);
    spin->SetMinValue(2);
    spin->SetMaxValue(999999999);
    spin->SetValue(50000);
    spin->SetRangeHint(u"range %d .. %d");
    spin->SetDigitsHint(u"digits %d .. %d");
    runs = 0;
    auto* box = static_cast<QSpinBox*>(spin->Widget());
    spin->SetFocus();
    box->selectAll();
    if (*c.typed == 0) guitesting::PressKey(box, Qt::Key_Delete);
    if (c.pasted) guitesting::Paste(box, c.typed);
    else guitesting::Type(box, c.typed);
    switch (c.end) {
      case TEnd::None: break;
      case TEnd::Tab: guitesting::PressKey(box, Qt::Key_Tab); break;
      case TEnd::ClickElsewhere: other->SetFocus(); break;
      case TEnd::Enter: guitesting::PressKey(box, Qt::Key_Return); break;
    }
    EXPECT_EQ(spin->Value(), c.expected) << c.typed;
    EXPECT_EQ(spin->HintShown(), String(c.hint)) << c.typed;
    if (c.end == TEnd::Tab || c.end == TEnd::ClickElsewhere) {
      EXPECT_FALSE(spin->Focused()) << c.typed << ": the focus moved on";
    }
    if (c.end == TEnd::Enter) {
      EXPECT_EQ(runs, c.enterRuns ? 1 : 0) << c.typed;
    }
    // A key pressed and a click made elsewhere leave the hint where it is.
    other->SetFocus();
    guitesting::PressKey(other->Widget(), Qt::Key_Shift);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(other->Widget(), &press);
    QApplication::sendEvent(other->Widget(), &release);
    EXPECT_EQ(spin->HintShown(), String(c.hint)) << c.typed << ": after a key and a click elsewhere";
    delete spin;
  }
  form->Hide();
}

// The field takes the digits 0 to 9 alone, so it shows its count in them too, whatever script the
// user's locale writes numbers in: a count shown in other digits could not be edited at all.
TEST_F(GuiTest, ASpinFieldShowsItsCountInTheDigitsItTakesInEveryLocale) {
  const QLocale before;
  for (const QLocale& locale : {QLocale(QLocale::Arabic, QLocale::Egypt), QLocale(QLocale::Persian, QLocale::Iran),
                                QLocale(QLocale::English, QLocale::UnitedStates)}) {
    const std::string name = locale.name().toStdString();
    // The user's locale, as the program has it from the system.
    QLocale::setDefault(locale);
    auto* window = new TForm(app);
    auto* spin = new TSpinEdit(window);
    window->SetClientSize(200, 50);
    spin->SetParent(window);
    spin->SetBounds(10, 10, 80, 22);
    spin->SetMinValue(2);
    spin->SetMaxValue(999999999);
    spin->SetDigitsHint(u"digits");
    spin->SetValue(50000);
    window->Show();
    auto* box = static_cast<QSpinBox*>(spin->Widget());
    EXPECT_EQ(box->text(), QStringLiteral("50000")) << name;
    spin->SetFocus();
    box->findChild<QLineEdit*>()->end(false);
    guitesting::Type(box, "1");
    EXPECT_EQ(spin->Value(), 500001) << name;
    EXPECT_EQ(spin->HintShown(), String()) << name;
    delete window;
    QLocale::setDefault(before);
  }
}

// The hint stands beside the field where it covers no other control, even where the field's right is
// taken: a hint over a check box hides the click that ticks it.
TEST_F(GuiTest, ASpinFieldsHintCoversNoOtherControl) {
  form->SetClientSize(400, 200);
  panel->SetBounds(0, 0, 400, 200);
  auto* spin = new TSpinEdit(form);
  spin->SetParent(panel);
  spin->SetBounds(80, 10, 70, 22);
  spin->SetMinValue(2);
  spin->SetMaxValue(999999999);
  spin->SetRangeHint(u"the count is from %d to %d rows");
  auto* box = new TCheckBox(form);
  box->SetParent(panel);
  box->SetBounds(156, 12, 230, 17);
  box->SetCaption(u"a check box right of the field");
  auto* below = new TSpinEdit(form);
  below->SetParent(panel);
  below->SetBounds(80, 38, 70, 22);
  form->Show();
  spin->SetFocus();
  static_cast<QSpinBox*>(spin->Widget())->selectAll();
  guitesting::Type(spin->Widget(), "-");
  ASSERT_FALSE(spin->HintShown().empty());
  const TRect hint = spin->HintBounds();
  const auto overlaps = [](const TRect& a, const TRect& b) {
    return a.Left < b.Right && b.Left < a.Right && a.Top < b.Bottom && b.Top < a.Bottom;
  };
  for (TControl* c : std::initializer_list<TControl*>{spin, box, below})
    EXPECT_FALSE(overlaps(hint, c->BoundsRect())) << StringToUTF8(c->Name());
  EXPECT_LT(hint.Top, 80) << "near the field, not anywhere";
  form->Hide();
  for (TControl* c : std::initializer_list<TControl*>{spin, box, below}) delete c;
}

TEST_F(GuiTest, ABusyRunShowsTheBusyCursorAndDropsTheInputMadeDuringIt) {
  TButton* b = AddButton(panel, u"b", 0);
  TButton* other = AddButton(panel, u"other", 1);
  b->SetBounds(0, 0, 100, 22);
  other->SetBounds(0, 30, 100, 22);
  form->Show();
  int runs = 0, otherClicks = 0;
  bool busyCursor = false;
  b->OnClick = [&](TObject*) {
    ++runs;
    const TBusyScope busy;
    const QCursor* cursor = QGuiApplication::overrideCursor();
    busyCursor = cursor != nullptr && cursor->shape() == Qt::WaitCursor;
    // What the user does while the run holds the loop: two Space presses on the button, a click on
    // another one.
    if (runs == 1) {
      guitesting::PostSpace(b->Widget());
      guitesting::PostSpace(b->Widget());
      guitesting::PostClick(other->Widget());
    }
  };
  other->OnClick = [&](TObject*) { ++otherClicks; };
  static_cast<QPushButton*>(b->Widget())->click();
  app->ProcessMessages();
  EXPECT_TRUE(busyCursor);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "the cursor is back";
  EXPECT_FALSE(TBusyScope::Busy());
  EXPECT_EQ(runs, 1) << "no further run";
  EXPECT_EQ(otherClicks, 0);
  // Input made after the run is taken as always.
  guitesting::PostSpace(b->Widget());
  guitesting::PostClick(other->Widget());
  app->ProcessMessages();
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(otherClicks, 1);
  form->Hide();
}

// A run holds the event loop, so nothing else paints what it changes: a control it disables or enables
// is painted at once, whether it is the clicked button itself, another one, or inside a panel it
// disables.
TEST_F(GuiTest, AControlEnabledOrDisabledDuringABusyRunIsPaintedAtOnce) {
  TButton* b = AddButton(panel, u"b", 0);
  TButton* other = AddButton(panel, u"other", 1);
  auto* inner = new TPanel(form);
  inner->SetParent(panel);
  inner->SetBounds(0, 60, 200, 40);
  TButton* child = AddButton(inner, u"child", 0);
  b->SetBounds(0, 0, 100, 22);
  other->SetBounds(0, 30, 100, 22);
  child->SetBounds(10, 10, 100, 22);
  struct Case {
    const char* what;
    TControl* switched;
    TControl* watched;
  };
  const Case cases[] = {
      {"the clicked button", b, b},
      {"another button", other, other},
      {"a button in a panel", inner, child},
  };
  form->Show();
  app->ProcessMessages();
  for (const Case& c : cases) {
    QWidget* watched = c.watched->Widget();
    // How the control looks on the screen each way, painted at once as nothing holds the loop here.
    c.switched->SetEnabled(false);
    form->Widget()->repaint();
    const QImage disabled = guitesting::OnScreen(watched);
    c.switched->SetEnabled(true);
    form->Widget()->repaint();
    const QImage enabled = guitesting::OnScreen(watched);
    ASSERT_TRUE(disabled != enabled) << c.what;
    int runs = 0;
    b->OnClick = [&](TObject*) {
      ++runs;
      const TBusyScope busy;
      c.switched->SetEnabled(false);
      EXPECT_TRUE(guitesting::OnScreen(watched) == disabled) << c.what << ": shown disabled during the run";
      c.switched->SetEnabled(true);
      EXPECT_TRUE(guitesting::OnScreen(watched) == enabled) << c.what << ": and enabled again";
    };
    static_cast<QPushButton*>(b->Widget())->click();
    EXPECT_EQ(runs, 1) << c.what;
  }
  form->Hide();
}

// A close button's click made during a run is kept, as the window's own close command is, and takes
// effect when the run ends; other clicks are still dropped. Clicks reach a control through its window
// (what the window system sends) or straight (what a test posts); both are kept.
TEST_F(GuiTest, AClickOnAControlClickableWhileBusyTakesEffectAfterTheRun) {
  TButton* b = AddButton(panel, u"b", 0);
  TButton* other = AddButton(panel, u"other", 1);
  TButton* close = AddButton(form, u"close", 2);
  b->SetBounds(0, 0, 100, 22);
  other->SetBounds(0, 30, 100, 22);
  close->SetBounds(200, 0, 100, 22);
  close->SetClickableWhileBusy(true);
  EXPECT_TRUE(close->ClickableWhileBusy());
  EXPECT_FALSE(other->ClickableWhileBusy());
  form->Show();
  app->ProcessMessages();
  int closeClicks = 0, otherClicks = 0;
  close->OnClick = [&](TObject*) { ++closeClicks; };
  other->OnClick = [&](TObject*) { ++otherClicks; };
  for (bool throughWindow : {false, true}) {
    closeClicks = otherClicks = 0;
    b->OnClick = [&](TObject*) {
      const TBusyScope busy;
      guitesting::PostClick(other->Widget());
      if (!throughWindow) {
        guitesting::PostClick(close->Widget());
      } else {
        const QPointF at = close->Widget()->mapTo(form->Widget(), QPointF(5, 5));
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
          QCoreApplication::postEvent(form->Widget()->windowHandle(),
                                      new QMouseEvent(type, at, at, Qt::LeftButton,
                                                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                                                      Qt::NoModifier));
      }
    };
    static_cast<QPushButton*>(b->Widget())->click();
    app->ProcessMessages();
    EXPECT_EQ(closeClicks, 1) << "through the window: " << throughWindow;
    EXPECT_EQ(otherClicks, 0) << throughWindow;
  }
  form->Hide();
}

TEST_F(GuiTest, BringToFrontPutsAControlOnTopAndKeepsTheList) {
  TButton* under = AddButton(panel, u"under", 0);
  TButton* over = AddButton(panel, u"over", 1);
  under->SetBounds(10, 10, 135, 21);
  over->SetBounds(10, 10, 135, 21);
  const QPoint centre(10 + 135 / 2, 10 + 21 / 2);
  EXPECT_EQ(panel->Widget()->childAt(centre), over->Widget()) << "the later sibling starts on top";
  under->BringToFront();
  EXPECT_EQ(panel->Widget()->childAt(centre), under->Widget());
  EXPECT_EQ(panel->Controls(0), under);
  EXPECT_EQ(panel->Controls(1), over);
}

TEST_F(GuiTest, FocusGoesOnlyWhereTheKeyboardCanReach) {
  TButton* b = AddButton(panel, u"b", 0);
  TButton* other = AddButton(panel, u"other", 1);
  form->Show();
  b->SetFocus();
  EXPECT_TRUE(b->Focused());
  EXPECT_FALSE(other->Focused());

  struct Case {
    const char* what;
    std::function<void()> block, unblock;
  };
  const Case cases[] = {
      {"own flag", [&] { other->SetEnabled(false); }, [&] { other->SetEnabled(true); }},
      {"hidden", [&] { other->Hide(); }, [&] { other->Show(); }},
      {"container disabled", [&] { panel->SetEnabled(false); }, [&] { panel->SetEnabled(true); }},
  };
  for (const Case& c : cases) {
    c.block();
    EXPECT_FALSE(other->CanFocus()) << c.what;
    EXPECT_THROW(other->SetFocus(), EInvalidOperation) << c.what;
    c.unblock();
    EXPECT_TRUE(other->CanFocus()) << c.what;
  }
  form->Hide();
}

class DialogKeyTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    // The benchmark window's shape: two default buttons on the form, an edit, a check box, and a grid
    // of ordinary buttons in a panel.
    run = AddButton(form, u"run", 0);
    close = AddButton(form, u"close", 4);
    for (TButton* b : {run, close}) b->SetDefault(true);
    edit = new TSpinEdit(form);
    edit->SetParent(form);
    edit->SetTabOrder(1);
    check = new TCheckBox(form);
    check->SetParent(form);
    check->SetTabOrder(2);
    cell = AddButton(panel, u"cell", 0);
    for (TButton* b : {run, close, cell})
      b->OnClick = [this](TObject* s) { clicked.push_back(static_cast<TButton*>(s)->Name()); };
    form->Show();
  }
  void TearDown() override {
    form->Hide();
    GuiTest::TearDown();
  }
  // A key the user presses while Target has the focus, delivered as Qt delivers it.
  void Press(TControl* Target, int Key, Qt::KeyboardModifiers Modifiers = Qt::NoModifier) {
    Target->SetFocus();
    QKeyEvent press(QEvent::KeyPress, Key, Modifiers);
    QApplication::sendEvent(form->Widget()->focusWidget(), &press);
  }

  TButton *run = nullptr, *close = nullptr, *cell = nullptr;
  TSpinEdit* edit = nullptr;
  TCheckBox* check = nullptr;
  std::vector<String> clicked;
};

TEST_F(DialogKeyTest, EnterClicksTheFirstDefaultButtonFromAnyControlButAnotherButton) {
  struct Case {
    const char* what;
    std::function<TControl*()> focus;
    int key;
    Qt::KeyboardModifiers modifiers;
    std::vector<String> expected;
  };
  const Case cases[] = {
      {"Enter in the edit", [&] { return edit; }, Qt::Key_Return, Qt::NoModifier, {u"run"}},
      {"keypad Enter in the edit", [&] { return edit; }, Qt::Key_Enter, Qt::KeypadModifier, {u"run"}},
      {"Enter on the check box", [&] { return check; }, Qt::Key_Return, Qt::NoModifier, {u"run"}},
      {"Enter on a grid button clicks that button", [&] { return cell; }, Qt::Key_Return, Qt::NoModifier, {u"cell"}},
      {"Enter on the second default button", [&] { return close; }, Qt::Key_Return, Qt::NoModifier, {u"close"}},
      {"Ctrl+Enter is not Enter", [&] { return edit; }, Qt::Key_Return, Qt::ControlModifier, {}},
      {"no Cancel button: Escape does nothing", [&] { return edit; }, Qt::Key_Escape, Qt::NoModifier, {}},
  };
  for (const Case& c : cases) {
    clicked.clear();
    Press(c.focus(), c.key, c.modifiers);
    EXPECT_EQ(clicked, c.expected) << c.what;
  }
}

TEST_F(DialogKeyTest, OnlyTheButtonEnterGoesToDrawsAsTheDefault) {
  EXPECT_TRUE(static_cast<QPushButton*>(run->Widget())->isDefault());
  EXPECT_FALSE(static_cast<QPushButton*>(close->Widget())->isDefault());
  EXPECT_TRUE(close->Default()) << "the control keeps what it was told";
  run->SetDefault(false);
  EXPECT_TRUE(static_cast<QPushButton*>(close->Widget())->isDefault());
  Press(edit, Qt::Key_Return);
  EXPECT_EQ(clicked, std::vector<String>{u"close"});
}

TEST_F(GuiTest, TheKeyboardStartsAtTheLowestTabOrderThatCanTakeIt) {
  struct Case {
    bool firstEnabled;
    const char16_t* expected;
  };
  for (const Case& c : {Case{true, u"first"}, Case{false, u"second"}}) {
    auto* f = new TForm(app);
    f->SetClientSize(200, 100);
    auto* edit = new TSpinEdit(f);  // made first: Qt alone would start here
    edit->SetName(u"edit");
    edit->SetParent(f);
    edit->SetTabOrder(2);
    TButton* first = nullptr;
    for (const char16_t* name : {u"first", u"second"}) {
      auto* b = new TButton(f);
      b->SetName(name);
      b->SetParent(f);
      b->SetTabOrder(name == std::u16string_view(u"first") ? 0 : 1);
      if (first == nullptr) first = b;
    }
    first->SetEnabled(c.firstEnabled);
    f->Show();
    QWidget* focus = f->Widget()->focusWidget();
    ASSERT_NE(focus, nullptr);
    EXPECT_EQ(focus->objectName(), QString::fromStdU16String(c.expected));
    delete f;
  }
}

TEST_F(DialogKeyTest, WhileTheDefaultButtonIsDisabledEnterClicksNothing) {
  run->SetEnabled(false);
  Press(edit, Qt::Key_Return);
  EXPECT_TRUE(clicked.empty()) << "the key must not fall through to the next default button";
  run->SetEnabled(true);
  Press(edit, Qt::Key_Return);
  EXPECT_EQ(clicked, std::vector<String>{u"run"});
}

TEST_F(DialogKeyTest, EscapeClicksTheCancelButton) {
  close->SetCancel(true);
  Press(check, Qt::Key_Escape);
  Press(edit, Qt::Key_Escape);
  EXPECT_EQ(clicked, (std::vector<String>{u"close", u"close"}));
}

TEST_F(GuiTest, TheFormFontDrawsLatinInALatinFaceAndChineseInTheFallback) {
  const QFont font = DefaultFormFont();
  EXPECT_EQ(font.pixelSize(), 11);
  const QString face = QFontInfo(font).family();
  EXPECT_TRUE(face == QLatin1String(kDesignFace) || face == QLatin1String(kDesignFaceStandIn))
      << face.toStdString() << ": the CJK face would draw Latin text too wide";
  const QFontMetrics metrics(font);
  EXPECT_TRUE(metrics.inFont(QChar(u'测'))) << "Chinese captions still draw";
}

TEST_F(GuiTest, ProcessMessagesRunsWhatIsPendingAndReturnsWithNothingPending) {
  int runs = 0;
  QMetaObject::invokeMethod(qApp, [&] { ++runs; }, Qt::QueuedConnection);
  QMetaObject::invokeMethod(qApp, [&] { ++runs; }, Qt::QueuedConnection);
  EXPECT_EQ(runs, 0);  // posted, not yet run
  app->ProcessMessages();
  EXPECT_EQ(runs, 2);
  app->ProcessMessages();  // nothing pending: returns at once and runs nothing again
  EXPECT_EQ(runs, 2);
}

}  // namespace
