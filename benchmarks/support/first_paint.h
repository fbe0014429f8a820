#pragma once

#include <QObject>

#include <functional>

class QWidget;

namespace marloway::bench {

// Calls `then` once, at the first paint event of `window` itself (its
// children are painted in the same pass, before the window is flushed).
class FirstPaintWatch : public QObject {
 public:
  FirstPaintWatch(QWidget* window, std::function<void()> then);
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* window_;
  std::function<void()> then_;
};

// The child's side of the first-paint figures: the window (`form`, or else
// a minimal QWidget of `width` x `height`) made and shown as the program does
// at its start, and "key value" lines of what it measured on stdout:
// from `forkNs` (the parent's steady clock just before the fork) to the end
// of the event-loop iteration that painted the window first, and the
// resident memory once it has been idle for a second.
int FirstPaintMain(bool form, long long forkNs, int width, int height, int argc, char** argv);

}  // namespace marloway::bench
