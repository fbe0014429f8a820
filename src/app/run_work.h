#pragma once

#include <cstdint>

#include "checks/run_context.h"
#include "checks/worker_thread.h"

namespace marloway {

// Whether a run's work is over: the splitter and every availability worker
// have ended, every page queued for link popularity has been answered, the
// search-rank worker has passed its last keyword, and the window has carried
// out every step the workers posted. Known from what the workers set, without
// a look at the tables. Steps past the progress target do not say it: repeated
// names and keywords reach the target while names are still unchecked.
bool RunWorkIsOver(RunContext& run, const ThreadHandle& splitter);

// The pages queued for link popularity and not yet answered, the one in hand
// included.
int LinksLeft(RunContext& run);

// The time a run has been going on, Pause to Resume left out: the estimates
// of the time left work from it.
class RunClock {
 public:
  void Start(std::int64_t nowMs);
  void Pause(std::int64_t nowMs);
  void Resume(std::int64_t nowMs);
  std::int64_t ElapsedMs(std::int64_t nowMs) const;

 private:
  std::int64_t startedMs_ = 0;
  std::int64_t pausedMs_ = 0;
  std::int64_t pausedSinceMs_ = -1;  // -1 while not paused
};

}  // namespace marloway
