#pragma once

#include <cstdint>
#include <functional>
#include <memory>

class QTimer;

namespace marloway {

// When the window's progress controls catch up with the progress counted:
// at most once per interval of the pacing clock (less a twentieth of it, the
// timers' jitter), and at once when asked.
// A show always shows what is counted at that moment, never a value kept
// from when it was deferred, so it cannot undo a command that came between.
// Lives on the window's thread; its timer runs only while a show is owed.
class ProgressPacer {
 public:
  using Clock = std::function<std::int64_t()>;  // milliseconds, never going back
  using Show = std::function<void()>;

  ProgressPacer(int intervalMs, Clock clock, Show show);
  ~ProgressPacer();
  ProgressPacer(const ProgressPacer&) = delete;
  ProgressPacer& operator=(const ProgressPacer&) = delete;

  // The counted progress has moved past what is shown: shows it now when the
  // interval since the last show has passed, else once it has.
  void Behind();
  // Shows now, whatever the interval.
  void ShowNow();
  // Shows now if a show is owed.
  void Flush();
  // What is counted has just been shown by other means: nothing is owed.
  void Shown();

  bool Owed() const { return owed_; }

 private:
  bool Due(std::int64_t now) const;
  void Arm(std::int64_t now);
  void Fire();

  const int intervalMs_;
  Clock clock_;
  Show show_;
  std::unique_ptr<QTimer> timer_;
  std::int64_t lastShownMs_ = 0;
  bool shownOnce_ = false;
  bool owed_ = false;
};

}  // namespace marloway
