#include "app/run_work.h"

#include <algorithm>

namespace marloway {

bool RunWorkIsOver(RunContext& run, const ThreadHandle& splitter) {
  // The order of the reads matters: each worker sets what is read here after
  // posting the steps of its last work, so that the steps counted last
  // include every step of the work seen over.
  if (!splitter.HasEnded()) return false;
  for (const ThreadSlot& slot : run.WorkThreads()) {
    if (!slot.Get().HasEnded()) return false;
  }
  if (!run.Tally().searchRanksDone.load()) return false;
  if (LinksLeft(run) > 0) return false;
  return run.Tally().stepsPosted.load() == run.Tally().stepsTaken.load();
}

int LinksLeft(RunContext& run) {
  // Answered first: an answer follows its address's arrival.
  const int answered = run.Tally().linksAnswered.load();
  return std::max(static_cast<int>(run.Queue().Appended()) - answered, 0);
}

void RunClock::Start(std::int64_t nowMs) {
  startedMs_ = nowMs;
  pausedMs_ = 0;
  pausedSinceMs_ = -1;
}

void RunClock::Pause(std::int64_t nowMs) {
  if (pausedSinceMs_ < 0) pausedSinceMs_ = nowMs;
}

void RunClock::Resume(std::int64_t nowMs) {
  if (pausedSinceMs_ < 0) return;
  pausedMs_ += std::max<std::int64_t>(nowMs - pausedSinceMs_, 0);
  pausedSinceMs_ = -1;
}

std::int64_t RunClock::ElapsedMs(std::int64_t nowMs) const {
  const std::int64_t until = pausedSinceMs_ < 0 ? nowMs : pausedSinceMs_;
  return std::max<std::int64_t>(until - startedMs_ - pausedMs_, 0);
}

}  // namespace marloway
