#include "app/progress_pacer.h"

#include <QTimer>

#include <algorithm>

namespace marloway {

ProgressPacer::ProgressPacer(int intervalMs, Clock clock, Show show)
    : intervalMs_(intervalMs),
      clock_(std::move(clock)),
      show_(std::move(show)),
      timer_(std::make_unique<QTimer>()) {
  timer_->setSingleShot(true);
  // A coarse timer may fire early, and an early fire would cost a second
  // wake-up to find the interval not yet over.
  timer_->setTimerType(Qt::PreciseTimer);
  QObject::connect(timer_.get(), &QTimer::timeout, timer_.get(), [this] { Fire(); });
}

ProgressPacer::~ProgressPacer() = default;

bool ProgressPacer::Due(std::int64_t now) const {
  // A twentieth early: a batch that comes once per interval, timed from a
  // moment just before the last show, finds the show due rather than
  // owed, which would cost a wake-up of its own a moment later.
  return !shownOnce_ || now - lastShownMs_ >= intervalMs_ - intervalMs_ / 20;
}

void ProgressPacer::Behind() {
  const std::int64_t now = clock_();
  if (Due(now)) {
    ShowNow();
  } else if (!owed_) {
    owed_ = true;
    Arm(now);
  }
}

void ProgressPacer::ShowNow() {
  Shown();
  show_();
}

void ProgressPacer::Flush() {
  if (owed_) ShowNow();
}

void ProgressPacer::Shown() {
  owed_ = false;
  timer_->stop();
  lastShownMs_ = clock_();
  shownOnce_ = true;
}

void ProgressPacer::Arm(std::int64_t now) {
  timer_->start(static_cast<int>(std::max<std::int64_t>(lastShownMs_ + intervalMs_ - now, 1)));
}

void ProgressPacer::Fire() {
  if (!owed_) return;
  // The pacing clock, not the timer, says when the interval is over.
  const std::int64_t now = clock_();
  if (Due(now)) {
    ShowNow();
  } else {
    Arm(now);
  }
}

}  // namespace marloway
