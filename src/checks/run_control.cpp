/*
 * Steers one run: one side pauses, resumes or stops it, while its threads look in through
 * CheckPoint, Wait and Delay. state_ under mutex_ decides, the two atomics mirror it for looks
 * without a lock, and changed_ wakes sleepers to read state_ again. Stop also triggers cancel_,
 * which reaches threads blocked in a network poll rather than on changed_.
 */
#include "checks/run_control.h"

namespace marloway {

RunControl::RunControl(std::recursive_mutex& writeLock, WaitLength length)
    : writeLock_(writeLock), length_(std::move(length)) {}

void RunControl::Pause() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ == RunState::Running) state_ = RunState::Paused;
  running_.store(false, std::memory_order_release);
}

void RunControl::Resume() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != RunState::Paused) return;
    state_ = RunState::Running;
    running_.store(true, std::memory_order_release);
  }
  changed_.notify_all();
}

void RunControl::Stop() {
  // Taken before mutex_; the reverse order could deadlock with a writer that asks for State inside
  // UnlessStopped.
  std::lock_guard<std::recursive_mutex> write(writeLock_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = RunState::Stopped;
    stopped_.store(true, std::memory_order_release);
    running_.store(false, std::memory_order_release);
  }
  cancel_.Trigger();
  changed_.notify_all();
}

RunState RunControl::State() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

bool RunControl::IsStopped() const { return stopped_.load(std::memory_order_acquire); }

bool RunControl::CheckPoint() {
  // Every worker passes here before each request; while the run goes on it
  // costs no lock that all of them share.
  if (running_.load(std::memory_order_acquire)) return true;
  // Resume may have come since the look at running_, so state_ is read again under the mutex.
  std::unique_lock<std::mutex> lock(mutex_);
  return HoldWhilePaused(lock);
}

bool RunControl::Wait(std::chrono::milliseconds duration) {
  const std::chrono::milliseconds length = Length(TimedWait::kWait, duration);
  std::unique_lock<std::mutex> lock(mutex_);
  // Resume's wake-up fails this test, so only Stop cuts the sleep short. A 3000 ms wait paused
  // from 1000 to 2000 still ends at 3000; paused until 5000, it ends at 5000.
  changed_.wait_for(lock, length, [this] { return state_ == RunState::Stopped; });
  return HoldWhilePaused(lock);
}

bool RunControl::Delay(std::chrono::milliseconds duration) {
  const std::chrono::milliseconds length = Length(TimedWait::kDelay, duration);
  std::unique_lock<std::mutex> lock(mutex_);
  // wait_for returns the test's own value, so true means stopped, also when Stop came before the
  // call.
  return !changed_.wait_for(lock, length, [this] { return state_ == RunState::Stopped; });
}

std::chrono::milliseconds RunControl::Length(TimedWait kind,
                                             std::chrono::milliseconds asked) const {
  return length_ ? length_(kind, asked) : asked;
}

int RunControl::ParkedCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return parked_;
}

bool RunControl::HoldWhilePaused(std::unique_lock<std::mutex>& lock) {
  if (state_ == RunState::Paused) {
    ++parked_;
    changed_.wait(lock, [this] { return state_ != RunState::Paused; });
    --parked_;
  }
  return state_ != RunState::Stopped;
}

}  // namespace marloway
