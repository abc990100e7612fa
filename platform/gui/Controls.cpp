#include "platform/gui/Controls.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <functional>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QKeyEvent>
#include <QStyleOption>
#include <QTimer>
#include <QToolTip>

#include "platform/gui/Forms.h"
#include "platform/rtl/Format.h"

namespace {

QString ToQString(const String& S) {
  return QString::fromUtf16(S.data(), static_cast<qsizetype>(S.size()));
}

// A spin box that says why it refuses or corrects what is typed: Qt drops a keystroke it cannot take
// and puts a number below the range (or none) back to the least one when editing ends, both without a
// word.
class SpinBoxWidget : public QSpinBox {
 public:
  std::function<void(TSpinEdit::THintReason)> Refused;

 protected:
  QValidator::State validate(QString& Text, int& Pos) const override {
    // Qt's own reading takes the locale's group separator anywhere ("5,5" would be 55) and digits of
    // other scripts; a count is typed with a sign and the digits 0 to 9 alone.
    if (!SignAndDigits(Text)) {
      if (Refused) Refused(TSpinEdit::THintReason::hrDigits);
      return QValidator::Invalid;
    }
    const QValidator::State state = QSpinBox::validate(Text, Pos);
    // Qt asks about every change the user makes before it takes it; one it will not take is dropped.
    if (state == QValidator::Invalid && Refused) Refused(ReasonFor(Text));
    return state;
  }
  void focusOutEvent(QFocusEvent* Event) override {
    const QString typed = lineEdit()->text();
    const bool acceptable = Acceptable(typed);
    QSpinBox::focusOutEvent(Event);
    if (!acceptable && lineEdit()->text() != typed && Refused) Refused(TSpinEdit::THintReason::hrRange);
  }
  void keyPressEvent(QKeyEvent* Event) override {
    const bool enter = Event->key() == Qt::Key_Return || Event->key() == Qt::Key_Enter;
    const QString typed = lineEdit()->text();
    const bool acceptable = !enter || Acceptable(typed);
    QSpinBox::keyPressEvent(Event);
    if (acceptable || lineEdit()->text() == typed) return;
    // The user sees the count the field made of the text before anything runs with it.
    Event->accept();
    if (Refused) Refused(TSpinEdit::THintReason::hrRange);
  }

 private:
  bool Acceptable(QString Text) const {
    int pos = 0;
    return QSpinBox::validate(Text, pos) == QValidator::Acceptable;
  }
  // An optional sign, then the digits 0 to 9. A blank anywhere is refused too: Qt would trim one at
  // either end and so drop it from the next keystroke's text without a word ("5 5" read as 55).
  static bool SignAndDigits(const QString& Text) {
    qsizetype i = !Text.isEmpty() && (Text[0] == u'-' || Text[0] == u'+') ? 1 : 0;
    for (; i < Text.size(); ++i)
      if (Text[i] < u'0' || Text[i] > u'9') return false;
    return true;
  }
  // A sign and digits only: a number the range refuses (a minus sign where no count is negative);
  // anything else is not a number at all.
  static TSpinEdit::THintReason ReasonFor(const QString& Text) {
    return SignAndDigits(Text) ? TSpinEdit::THintReason::hrRange : TSpinEdit::THintReason::hrDigits;
  }
};

// What a field says about what was typed: a plain label on the field's window, drawn as the platform
// draws a tooltip, beside the field. Unlike a tooltip it stays through the next key or click, which is
// often the one that made the field correct itself; it goes after kShowMilliseconds of the event loop
// running, counted from when the loop first runs after it was said (work started by the same click
// keeps the loop waiting and does not use up the time).
class FieldHint : public QLabel {
 public:
  static constexpr int kShowMilliseconds = 6000;
  static constexpr int kGap = 4;

  explicit FieldHint(QWidget* Window) : QLabel(Window) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setAutoFillBackground(true);
    setPalette(QToolTip::palette());
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setMargin(1);
    FExpiry.setSingleShot(true);
    QObject::connect(&FExpiry, &QTimer::timeout, this, &QWidget::hide);
    hide();
  }

  // Says Text beside Field (in the window's coordinates), as near to it as the window has room that
  // covers no other control: a hint over a check box would take the click meant for the box unseen.
  void Say(const QString& Text, QWidget* FieldWidget, const QRect& Field) {
    setText(Text);
    resize(sizeHint());
    move(Place(FieldWidget, Field));
    raise();
    show();
    FExpiry.stop();
    QTimer::singleShot(0, this, [this] { FExpiry.start(kShowMilliseconds); });
  }

 private:
  // The visible controls of the window other than the field, in the window's coordinates: the widgets
  // with nothing visible inside them (a panel or a spin box is what its children show).
  std::vector<QRect> Obstacles(QWidget* FieldWidget) const {
    QWidget* window = parentWidget();
    std::vector<QRect> rects;
    for (QWidget* w : window->findChildren<QWidget*>()) {
      if (w == this || w == FieldWidget || FieldWidget->isAncestorOf(w) || !w->isVisibleTo(window)) continue;
      const bool container = std::any_of(w->children().begin(), w->children().end(), [&](QObject* child) {
        auto* c = qobject_cast<QWidget*>(child);
        return c != nullptr && c->isVisibleTo(window);
      });
      if (!container) rects.emplace_back(w->mapTo(window, QPoint(0, 0)), w->size());
    }
    return rects;
  }

  // To the right of the field when that is free, else the free place nearest to it (a step's search
  // over the window); where nothing is free, to the right all the same.
  QPoint Place(QWidget* FieldWidget, const QRect& Field) const {
    const QRect room = parentWidget()->rect();
    const std::vector<QRect> obstacles = Obstacles(FieldWidget);
    const QRect keepOff = Field.adjusted(-kGap, -kGap, kGap, kGap);
    const auto free = [&](const QRect& r) {
      if (!room.contains(r) || r.intersects(keepOff)) return false;
      return std::none_of(obstacles.begin(), obstacles.end(), [&](const QRect& o) { return o.intersects(r); });
    };
    const QPoint right(Field.right() + 1 + kGap, Field.top() + (Field.height() - height()) / 2);
    if (free(QRect(right, size()))) return right;
    constexpr int kStep = 2;
    QPoint best = right;
    long long bestDistance = -1;
    for (int y = 0; y + height() <= room.height(); y += kStep) {
      for (int x = 0; x + width() <= room.width(); x += kStep) {
        const QRect r(QPoint(x, y), size());
        const int dx = std::max({0, Field.left() - r.right(), r.left() - Field.right()});
        const int dy = std::max({0, Field.top() - r.bottom(), r.top() - Field.bottom()});
        const long long distance = 1LL * dx * dx + 1LL * dy * dy;
        if ((bestDistance < 0 || distance < bestDistance) && free(r)) {
          best = r.topLeft();
          bestDistance = distance;
        }
      }
    }
    return best;
  }

  QTimer FExpiry;
};

}  // namespace

// ---- TControl ----

TControl::TControl(TComponent* AOwner) : TComponent(AOwner) {}

TControl::~TControl() {
  if (FParent != nullptr) FParent->RemoveControl(this);
  // A parent widget that went first has already deleted ours; QPointer then reads null.
  delete FWidget.data();
}

void TControl::AttachWidget(QWidget* AWidget) {
  FWidget = AWidget;
  AWidget->setObjectName(ToQString(Name()));
}

void TControl::SetName(const String& NewName) {
  TComponent::SetName(NewName);
  if (FWidget) FWidget->setObjectName(ToQString(NewName));
}

void TControl::SetParent(TWinControl* AParent) {
  if (AParent == FParent) return;
  if (FParent != nullptr) FParent->RemoveControl(this);
  FParent = nullptr;
  if (AParent != nullptr) AParent->InsertControl(this);
  FParent = AParent;
  if (FWidget) {
    FWidget->setParent(AParent != nullptr ? AParent->Widget() : nullptr);
    FWidget->setGeometry(FLeft, FTop, FWidth, FHeight);
    FWidget->setEnabled(FEnabled);
    // Reparenting hides a widget; a widget without a parent would be a window of its own, so it stays
    // hidden until it has one.
    if (AParent != nullptr) FWidget->setVisible(FVisible);
  }
}

void TControl::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
  FLeft = ALeft;
  FTop = ATop;
  FWidth = AWidth;
  FHeight = AHeight;
  if (FWidget) FWidget->setGeometry(FLeft, FTop, FWidth, FHeight);
}

void TControl::SetVisible(bool Value) {
  FVisible = Value;
  if (FWidget && FWidget->parentWidget() != nullptr) FWidget->setVisible(Value);
}

void TControl::SetEnabled(bool Value) {
  FEnabled = Value;
  if (!FWidget) return;
  const bool looked = FWidget->isEnabled();
  FWidget->setEnabled(Value);
  // A run that holds the event loop leaves nothing to paint the change: the button it disabled would
  // look ready to click until the run ends.
  if (FWidget->isEnabled() != looked && TBusyScope::Busy()) FWidget->repaint();
}

void TControl::BringToFront() {
  if (FWidget) FWidget->raise();
}

bool TControl::CanFocus() const {
  if (!FWidget || FWidget->focusPolicy() == Qt::NoFocus || !FWidget->isEnabled()) return false;
  return FWidget->isVisibleTo(FWidget->window());
}

void TControl::SetFocus() {
  if (!CanFocus()) throw EInvalidOperation(u"Cannot focus a disabled or invisible control");
  FWidget->setFocus(Qt::OtherFocusReason);
}

bool TControl::Focused() const { return FWidget && FWidget->window()->focusWidget() == FWidget; }

void TControl::SetCaption(const String& Value) {
  FCaption = Value;
  CaptionChanged();
  AdjustSize();
}

void TControl::SetFontBold(bool Value) {
  FFontBold = Value;
  if (FWidget) {
    QFont f = FWidget->font();
    f.setBold(Value);
    FWidget->setFont(f);
  }
  AdjustSize();
}

void TControl::Click() {
  if (OnClick) OnClick(this);
}

bool TControl::ClickableWhileBusy() const {
  return Widget() != nullptr && Widget()->property(kClickableWhileBusyProperty).toBool();
}

void TControl::SetClickableWhileBusy(bool Value) {
  if (Widget() != nullptr) Widget()->setProperty(kClickableWhileBusyProperty, Value);
}

void TControl::RunFromEventLoop(const std::function<void()>& Handler) {
  try {
    Handler();
  } catch (...) {
    if (Application != nullptr) {
      Application->HandleException(this);
    } else {
      // No application to show it: still never let an exception unwind through Qt's event dispatch.
      std::fputs(StringToUTF8(ExceptionMessage(std::current_exception())).c_str(), stderr);
      std::fputc('\n', stderr);
    }
  }
}

// ---- TWinControl ----

TWinControl::TWinControl(TComponent* AOwner) : TControl(AOwner) {}

TWinControl::~TWinControl() {
  for (TControl* c : FControls) c->FParent = nullptr;
  FControls.clear();
}

TControl* TWinControl::Controls(int Index) const {
  if (Index < 0 || Index >= ControlCount()) throw EListError(Format(msg::SListIndexError, {Index}));
  return FControls[static_cast<std::size_t>(Index)];
}

void TWinControl::InsertControl(TControl* AControl) { FControls.push_back(AControl); }

void TWinControl::RemoveControl(TControl* AControl) {
  auto it = std::find(FControls.begin(), FControls.end(), AControl);
  if (it != FControls.end()) FControls.erase(it);
}

void TWinControl::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
  const int oldWidth = Width();
  const int oldHeight = Height();
  TControl::SetBounds(ALeft, ATop, AWidth, AHeight);
  ApplyAnchors(oldWidth, oldHeight);
}

void TWinControl::ApplyAnchors(int OldWidth, int OldHeight) {
  const int dw = Width() - OldWidth;
  const int dh = Height() - OldHeight;
  if (dw == 0 && dh == 0) return;
  for (TControl* c : FControls) {
    const TAnchors a = c->Anchors();
    int l = c->Left(), t = c->Top(), w = c->Width(), h = c->Height();
    if (a & akRight) {
      if (a & akLeft) w += dw;
      else l += dw;
    }
    if (a & akBottom) {
      if (a & akTop) h += dh;
      else t += dh;
    }
    if (l != c->Left() || t != c->Top() || w != c->Width() || h != c->Height()) c->SetBounds(l, t, w, h);
  }
}

// ---- TLabel ----

TLabel::TLabel(TComponent* AOwner) : TControl(AOwner) { AttachWidget(new QLabel()); }

void TLabel::CaptionChanged() {
  if (auto* w = static_cast<QLabel*>(Widget())) w->setText(ToQString(Caption()));
}

void TLabel::AdjustSize() {
  if (QWidget* w = Widget()) {
    const QSize s = w->sizeHint();
    SetBounds(Left(), Top(), s.width(), s.height());
  }
}

// ---- TButton ----

TButton::TButton(TComponent* AOwner) : TControl(AOwner) {
  auto* button = new QPushButton();
  button->setAutoDefault(false);
  AttachWidget(button);
  // Qt emits clicked only for an enabled widget, which is what a user's click should do.
  QObject::connect(button, &QPushButton::clicked, [this] { RunFromEventLoop([this] { Click(); }); });
}

void TButton::SetDefault(bool Value) {
  FDefault = Value;
  const TControl* top = this;
  while (top->Parent() != nullptr) top = top->Parent();
  if (auto* form = dynamic_cast<const TForm*>(top)) form->ShowDefaultButton();
}

void TButton::CaptionChanged() {
  if (auto* w = static_cast<QPushButton*>(Widget())) w->setText(ToQString(Caption()));
}

// ---- TCheckBox ----

TCheckBox::TCheckBox(TComponent* AOwner) : TControl(AOwner) {
  auto* box = new QCheckBox();
  AttachWidget(box);
  QObject::connect(box, &QCheckBox::clicked, [this] { RunFromEventLoop([this] { Click(); }); });
}

bool TCheckBox::Checked() const { return static_cast<QCheckBox*>(Widget())->isChecked(); }

void TCheckBox::SetChecked(bool Value) { static_cast<QCheckBox*>(Widget())->setChecked(Value); }

void TCheckBox::CaptionChanged() {
  if (auto* w = static_cast<QCheckBox*>(Widget())) w->setText(ToQString(Caption()));
}

// ---- TSpinEdit ----

TSpinEdit::TSpinEdit(TComponent* AOwner) : TControl(AOwner) {
  auto* spin = new SpinBoxWidget();
  // The count is written in the digits the field takes, 0 to 9: the user's locale may write numbers in
  // the digits of its own script (Arabic-Indic, Persian), which the field would then refuse to edit.
  spin->setLocale(QLocale::c());
  // A number below the range becomes the least one, not the one held before: what the user sees next
  // is the nearest count the field takes, with the reason beside it.
  spin->setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
  spin->Refused = [this](THintReason Reason) { ShowHint(Reason); };
  AttachWidget(spin);
  ApplyRange();
  QObject::connect(spin, &QSpinBox::valueChanged, [this] {
    if (OnChange) RunFromEventLoop([this] { OnChange(this); });
  });
}

TSpinEdit::~TSpinEdit() { delete FHint.data(); }

int TSpinEdit::Value() const { return static_cast<QSpinBox*>(Widget())->value(); }

void TSpinEdit::SetValue(int AValue) { static_cast<QSpinBox*>(Widget())->setValue(AValue); }

void TSpinEdit::SetIncrement(int AValue) {
  FIncrement = AValue;
  static_cast<QSpinBox*>(Widget())->setSingleStep(AValue);
}

void TSpinEdit::SetMinValue(int AValue) {
  FMinValue = AValue;
  ApplyRange();
}

void TSpinEdit::SetMaxValue(int AValue) {
  FMaxValue = AValue;
  ApplyRange();
}

void TSpinEdit::ShowHint(THintReason Reason) {
  FRangeHintShown = true;
  const String& pattern = Reason == THintReason::hrDigits && !FDigitsHint.empty() ? FDigitsHint : FRangeHint;
  QWidget* field = Widget();
  if (pattern.empty() || field == nullptr || field->window() == field) return;
  QWidget* window = field->window();
  auto* hint = static_cast<FieldHint*>(FHint.data());
  if (hint == nullptr || hint->parentWidget() != window) {
    delete FHint.data();
    hint = new FieldHint(window);
    FHint = hint;
  }
  const QString text = ToQString(Format(pattern, {static_cast<Int64>(FMinValue), static_cast<Int64>(FMaxValue)}));
  hint->Say(text, field, QRect(field->mapTo(window, QPoint(0, 0)), field->size()));
}

TRect TSpinEdit::HintBounds() const {
  if (FHint.isNull() || FHint->isHidden()) return TRect{};
  const QRect r = FHint->geometry();
  return Bounds(r.x(), r.y(), r.width(), r.height());
}

String TSpinEdit::HintShown() const {
  if (FHint.isNull() || FHint->isHidden()) return String();
  const QString text = static_cast<const QLabel*>(FHint.data())->text();
  return String(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size()));
}

void TSpinEdit::ApplyRange() {
  auto* spin = static_cast<QSpinBox*>(Widget());
  if (FMinValue == 0 && FMaxValue == 0) spin->setRange(INT_MIN, INT_MAX);
  else spin->setRange(FMinValue, std::max(FMinValue, FMaxValue));
}

// ---- TPanel ----

TPanel::TPanel(TComponent* AOwner) : TWinControl(AOwner) {
  auto* frame = new QFrame();
  AttachWidget(frame);
  SetBevelOuter(FBevelOuter);
}

void TPanel::SetBevelOuter(TPanelBevel Value) {
  FBevelOuter = Value;
  auto* frame = static_cast<QFrame*>(Widget());
  switch (Value) {
    case TPanelBevel::bvNone: frame->setFrameStyle(QFrame::NoFrame); break;
    case TPanelBevel::bvLowered: frame->setFrameStyle(QFrame::Panel | QFrame::Sunken); break;
    case TPanelBevel::bvRaised: frame->setFrameStyle(QFrame::Panel | QFrame::Raised); break;
  }
}

// ---- TBevel ----

TBevel::TBevel(TComponent* AOwner) : TControl(AOwner) {
  auto* frame = new QFrame();
  frame->setFrameStyle(QFrame::Box | QFrame::Sunken);
  AttachWidget(frame);
}

// ---- TProgressBar ----

TProgressBar::TProgressBar(TComponent* AOwner) : TControl(AOwner) {
  auto* bar = new QProgressBar();
  bar->setTextVisible(false);
  AttachWidget(bar);
  Apply();
}

void TProgressBar::SetMin(int Value) {
  FMin = Value;
  if (FMax < FMin) FMax = FMin;
  SetPosition(FPosition);
}

void TProgressBar::SetMax(int Value) {
  FMax = Value;
  if (FMin > FMax) FMin = FMax;
  SetPosition(FPosition);
}

void TProgressBar::SetPosition(int Value) {
  FPosition = std::clamp(Value, FMin, FMax);
  Apply();
}

void TProgressBar::Apply() {
  auto* bar = static_cast<QProgressBar*>(Widget());
  bar->setRange(FMin, FMax);
  bar->setValue(FPosition);
}
