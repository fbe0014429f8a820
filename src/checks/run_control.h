#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "checks/cancel_signal.h"

namespace marloway {

enum class RunState { Running, Paused, Stopped };

// The run's two timed waits: Wait, a check point, and Delay, which is not.
enum class TimedWait { kWait, kDelay };

// How long a timed wait really lasts for the duration asked. Unset, it lasts
// what is asked. It is called at the wait itself, so tests read here what
// every pause of a run asks for, and may shorten it.
using WaitLength = std::function<std::chrono::milliseconds(TimedWait, std::chrono::milliseconds)>;

// The state of one run, shared by all of the run's threads. Start makes a new
// one per run, so the threads of an earlier run keep observing their own,
// stopped, object.
//
// Pause, Resume and Stop are called on the window's thread; the rest from the
// run's threads. CheckPoint, Wait and Delay block: callers must not hold
// TableLock (or any lock another thread may need) while calling them.
//
// The stop guarantee: once Stop returns, no write made through
// UnlessStopped (or under the write lock after an IsStopped check) happens.
// Stop marks the run stopped while holding the write lock, so a writer that
// holds it either finishes before Stop returns or sees the stop.
class RunControl {
 public:
  // writeLock is the lock under which the run's threads write shared results:
  // the site tables' TableLock.
  explicit RunControl(std::recursive_mutex& writeLock, WaitLength length = {});
  RunControl(const RunControl&) = delete;
  RunControl& operator=(const RunControl&) = delete;

  // Running becomes paused; otherwise nothing changes.
  void Pause();
  // Paused becomes running; otherwise nothing changes.
  void Resume();
  // Running or paused becomes stopped, for good. Wakes every waiter and
  // triggers Cancel(). Idempotent.
  void Stop();

  RunState State() const;
  bool IsStopped() const;

  // Holds while the run is paused. False once the run is stopped: the
  // thread should end.
  bool CheckPoint();

  // A prescribed pause between requests, and a check point. The time keeps
  // running while the run is paused; when it is over and the run is still
  // paused, the thread holds until Resume. So a Pause shorter than the wait
  // does not lengthen it, and a longer one ends it at Resume. False, at
  // once, on Stop.
  bool Wait(std::chrono::milliseconds duration);

  // A wait that is not a check point: it ignores Pause (the splitter goes on
  // starting workers while the run is paused). False, at once, on Stop.
  bool Delay(std::chrono::milliseconds duration);

  // Runs write under the write lock unless the run is stopped; returns
  // whether it ran. Runs while paused too: a request under way at Pause is
  // written. write must not call CheckPoint, Wait or Delay.
  template <class Write>
  bool UnlessStopped(Write&& write) {
    std::lock_guard<std::recursive_mutex> hold(writeLock_);
    if (IsStopped()) return false;
    write();
    return true;
  }

  // Readable once the run is stopped: network waits poll it beside their
  // socket.
  const CancelSignal& Cancel() const { return cancel_; }

  // How many threads are held at a check point by a pause right now.
  int ParkedCount() const;

 private:
  bool HoldWhilePaused(std::unique_lock<std::mutex>& lock);
  std::chrono::milliseconds Length(TimedWait kind, std::chrono::milliseconds asked) const;

  std::recursive_mutex& writeLock_;
  const WaitLength length_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  RunState state_ = RunState::Running;
  // Mirror state_ == Stopped and state_ == Running for the workers' frequent
  // looks, without the mutex.
  std::atomic<bool> stopped_{false};
  std::atomic<bool> running_{true};
  int parked_ = 0;
  CancelSignal cancel_;
};

}  // namespace marloway
