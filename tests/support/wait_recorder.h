#pragma once

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "checks/run_control.h"
#include "tables/thread_name.h"

namespace marloway::testing {

// Every timed wait a run's threads ask for, with the name of the thread
// that asks; each lasts `speed` times less (at least 1 ms), so a test reads
// the prescribed pauses without sitting through them.
class WaitRecorder {
 public:
  struct Asked {
    std::string thread;
    TimedWait kind;
    std::chrono::milliseconds duration;
  };

  explicit WaitRecorder(int speed = 20) : state_(std::make_shared<State>()), speed_(speed) {}

  WaitLength Length() const {
    return [state = state_, speed = speed_](TimedWait kind, std::chrono::milliseconds d) {
      {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->asked.push_back({ThisThreadName(), kind, d});
      }
      return std::max(d / speed, std::chrono::milliseconds(1));
    };
  }

  // What the thread of this name asked for, in order, as {kind, ms} pairs
  // written out for an easy comparison.
  std::vector<std::string> AskedBy(const std::string& thread) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    std::vector<std::string> asked;
    for (const Asked& a : state_->asked) {
      if (a.thread != thread) continue;
      asked.push_back(std::string(a.kind == TimedWait::kWait ? "wait " : "delay ") +
                      std::to_string(a.duration.count()));
    }
    return asked;
  }

 private:
  struct State {
    std::mutex mutex;
    std::vector<Asked> asked;
  };
  std::shared_ptr<State> state_;
  int speed_;
};

}  // namespace marloway::testing
