#pragma once

#include <QObject>

class QKeyEvent;
class QPlainTextEdit;

namespace marloway {

// The window's default-button key: Enter or keypad Enter with neither Ctrl,
// Alt nor Meta held (the keypad's own modifier does not count).
bool IsDefaultButtonKey(const QKeyEvent& event);

// Enter in the keyword box: Enter and Shift+Enter start a new keyword line,
// Enter with Ctrl, Alt or Meta does nothing, so that no chord starts a run
// by accident. Shift+Enter makes an ordinary new line, not a line break
// inside one line, so that every keyword line is exactly one paragraph.
class KeywordBoxKeys : public QObject {
 public:
  explicit KeywordBoxKeys(QPlainTextEdit* box);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPlainTextEdit* box_;
};

}  // namespace marloway
