// What a user types and clicks, as events for the tests of windows and controls, and what the user sees
// of a control on the screen (header only: Qt alone, no test framework). Typed keys are sent at once, as
// to the focused control; posted input waits in the queue, as input made while the event loop is held
// does.
#pragma once

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include <string_view>

namespace guitesting {

// Each character of Text (UTF-8) pressed on To: digits, letters and signs, with their own key codes.
inline void Type(QWidget* To, std::string_view Text) {
  for (QChar c : QString::fromUtf8(Text.data(), static_cast<qsizetype>(Text.size()))) {
    QKeyEvent press(QEvent::KeyPress, c.toUpper().unicode(), Qt::NoModifier, QString(c));
    QApplication::sendEvent(To, &press);
  }
}

// Text (UTF-8) put on the clipboard and pasted into To with Ctrl+V.
inline void Paste(QWidget* To, std::string_view Text) {
  QGuiApplication::clipboard()->setText(QString::fromUtf8(Text.data(), static_cast<qsizetype>(Text.size())));
  QKeyEvent press(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier, QStringLiteral("\x16"));
  QApplication::sendEvent(To, &press);
}

inline void PressKey(QWidget* To, int Key) {
  QKeyEvent press(QEvent::KeyPress, Key, Qt::NoModifier);
  QApplication::sendEvent(To, &press);
}

// A Space pressed and let go on To, left in the queue.
inline void PostSpace(QWidget* To) {
  for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease})
    QCoreApplication::postEvent(To, new QKeyEvent(type, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" ")));
}

// A left click inside To, left in the queue.
inline void PostClick(QWidget* To) {
  const QPointF at(5, 5);
  QCoreApplication::postEvent(To, new QMouseEvent(QEvent::MouseButtonPress, at, at, Qt::LeftButton, Qt::LeftButton,
                                                  Qt::NoModifier));
  QCoreApplication::postEvent(To, new QMouseEvent(QEvent::MouseButtonRelease, at, at, Qt::LeftButton, Qt::NoButton,
                                                  Qt::NoModifier));
}

// The pixels the window system holds for Of: what was last painted there, which is not what Of would
// paint now while nothing has painted it since it changed.
inline QImage OnScreen(const QWidget* Of) {
  const QWidget* window = Of->window();
  const QPoint at = Of->mapTo(window, QPoint(0, 0));
  return window->screen()
      ->grabWindow(window->winId(), at.x(), at.y(), Of->width(), Of->height())
      .toImage()
      .convertToFormat(QImage::Format_RGB32);
}

}  // namespace guitesting
