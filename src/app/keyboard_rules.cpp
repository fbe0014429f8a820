/*
 * Decides what Enter does in the window and in a text box. Both rules share one set of chord
 * modifiers, which leaves out Shift, so Shift+Enter still counts as a default-button key; the
 * box's filter takes it first.
 */
#include "app/keyboard_rules.h"

#include <QKeyEvent>
#include <QPlainTextEdit>

namespace marloway {

namespace {

bool IsEnter(const QKeyEvent& event) {
  return event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter;
}

constexpr Qt::KeyboardModifiers kChordModifiers =
    Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

}  // namespace

bool IsDefaultButtonKey(const QKeyEvent& event) {
  return IsEnter(event) && !(event.modifiers() & kChordModifiers);
}

KeywordBoxKeys::KeywordBoxKeys(QPlainTextEdit* box) : QObject(box), box_(box) {
  box->installEventFilter(this);
}

bool KeywordBoxKeys::eventFilter(QObject* watched, QEvent* event) {
  if (watched == box_ && event->type() == QEvent::KeyPress) {
    const auto& key = static_cast<const QKeyEvent&>(*event);
    if (IsEnter(key)) {
      // Tested before Shift, so Ctrl+Shift+Enter is swallowed and adds no line.
      if (key.modifiers() & kChordModifiers) return true;
      if (key.modifiers() & Qt::ShiftModifier) {
        box_->textCursor().insertBlock();
        box_->ensureCursorVisible();
        return true;
      }
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace marloway
