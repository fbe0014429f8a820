#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "checks/run_control.h"
#include "checks/worker_http.h"
#include "checks/worker_thread.h"

namespace marloway {

// The system clock in whole seconds since 1970-01-01 00:00 UTC: the end of
// summer time steps local time back an hour, and that is no set-back of it.
std::int64_t SystemSecondsNow();

// The clock, the pauses and the random draws of the workers. The program
// always uses the real ones; tests put in a fake clock or short pauses.
struct WorkerSeams {
  // The link-popularity worker's seconds clock.
  std::function<std::int64_t()> systemSeconds = SystemSecondsNow;
  // A whole number from 0 to bound - 1; unset, the run's shared generator.
  std::function<int(int bound)> randomBelow;
  // How long the run's pauses (RunControl::Wait) and the splitter's gaps
  // between worker starts (RunControl::Delay) really last; unset, what the
  // workers ask.
  WaitLength waitLength;
  // Seeds the shared generator when the search-rank worker starts.
  std::function<std::uint64_t()> seed = [] {
    return static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
  };
  HttpTimeouts timeouts;
  // Fails chosen thread starts, as a system out of threads would; unset,
  // every start goes to the system.
  ThreadGroup::StartGate threadStart;
};

}  // namespace marloway
