#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "checks/worker_thread.h"

namespace marloway::testing {

// A worker thread whose body is a function, for driving the machinery.
class FunctionThread : public WorkerThread {
 public:
  explicit FunctionThread(std::function<void()> body, std::function<void()> onDestroy = {})
      : body_(std::move(body)), onDestroy_(std::move(onDestroy)) {}
  ~FunctionThread() override {
    if (onDestroy_) onDestroy_();
  }

 protected:
  void ThreadBody() override { body_(); }

 private:
  std::function<void()> body_;
  std::function<void()> onDestroy_;
};

inline ThreadHandle StartFunction(ThreadGroup& group, std::function<void()> body) {
  return group.Start(std::make_unique<FunctionThread>(std::move(body))).handle;
}

// Runs an action when the scope ends. Declared after a ThreadGroup, it stops
// the test's runs before the group joins their threads, so that a failed
// assertion ends the test instead of hanging it.
class OnExit {
 public:
  explicit OnExit(std::function<void()> action) : action_(std::move(action)) {}
  ~OnExit() { action_(); }
  OnExit(const OnExit&) = delete;
  OnExit& operator=(const OnExit&) = delete;

 private:
  std::function<void()> action_;
};

// A count that tests wait on with a deadline instead of sleeping.
class Counter {
 public:
  void Add(int n = 1) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      value_ += n;
    }
    changed_.notify_all();
  }
  int Value() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return value_;
  }
  // True once the count is at least target, false if the deadline passed.
  bool WaitFor(int target, std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, deadline, [&] { return value_ >= target; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int value_ = 0;
};

// Polls a condition that nothing signals (a count kept by the code under
// test) until it holds or the deadline passes.
template <class Condition>
bool Eventually(Condition condition,
                std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace marloway::testing
