#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "checks/run_context.h"

namespace marloway::testing {

// The workers' clock and pauses `speed` times faster, so that a paced run
// over a few names takes seconds instead of minutes. A pause keeps at least
// 1 ms, so that no worker spins. The time-outs stay as given; the pacing
// itself is tested on a fake clock elsewhere.
inline WorkerSeams FasterSeams(int speed, HttpTimeouts timeouts) {
  WorkerSeams seams;
  const auto start = std::chrono::steady_clock::now();
  seams.systemSeconds = [start, speed] {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    return static_cast<std::int64_t>(1'000'000 + elapsed.count() * speed / 1000);
  };
  const auto faster = [speed](std::chrono::milliseconds d) {
    return std::max(d / speed, std::chrono::milliseconds(1));
  };
  seams.waitLength = [faster](TimedWait, std::chrono::milliseconds d) { return faster(d); };
  seams.timeouts = timeouts;
  return seams;
}

// Twenty times faster, with time-outs of about a second.
inline WorkerSeams FastSeams() { return FasterSeams(20, HttpTimeouts{1000, 1000, 500, 500}); }

}  // namespace marloway::testing
