#pragma once

#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <functional>

namespace marloway::testing {

// The longest iteration of the calling thread's event loop while it lives,
// as the longest gap between the ticks of a timer that is due every
// millisecond: a handler that holds the loop delays the next tick.
class LongestIteration {
 public:
  LongestIteration() {
    tick_.setTimerType(Qt::PreciseTimer);
    tick_.setInterval(1);
    QObject::connect(&tick_, &QTimer::timeout, [this] {
      const Clock::time_point now = Clock::now();
      longest_ = std::max(longest_, now - last_);
      last_ = now;
    });
    tick_.start();
  }

  std::chrono::milliseconds Longest() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(longest_);
  }

 private:
  using Clock = std::chrono::steady_clock;
  QTimer tick_;
  Clock::time_point last_ = Clock::now();
  Clock::duration longest_{};
};

// Runs the calling thread's event loop, and nothing else, until `done` holds
// (looked at every few milliseconds) or the deadline passes; returns `done`.
inline bool RunLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
  QEventLoop loop;
  QTimer look;
  look.setInterval(5);
  QObject::connect(&look, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  QTimer::singleShot(deadline, &loop, &QEventLoop::quit);
  look.start();
  if (!done()) loop.exec();
  return done();
}

}  // namespace marloway::testing
