#include "app/process_limits.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>

namespace marloway {

namespace {

// Written once before any thread starts, read in forked children.
rlimit startedWith{};
bool raised = false;

void RestoreInChild() { GiveChildTheStartingLimit(); }

}  // namespace

void GiveChildTheStartingLimit() {
  if (raised) ::setrlimit(RLIMIT_NOFILE, &startedWith);
}

void RaiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  startedWith = limit;
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  raised = true;
  static const bool restoring = [] {
    return ::pthread_atfork(nullptr, nullptr, RestoreInChild) == 0;
  }();
  (void)restoring;
}

void PrepareProcessForWorkers() {
  RaiseOpenFileLimit();
  ::mallopt(M_ARENA_MAX, kMallocArenas);
}

std::optional<std::uint64_t> OpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return std::nullopt;
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

std::int64_t ThreadsWithinOpenFileLimit(std::uint64_t limit) {
  const std::uint64_t others = kDescriptorReserve + 2;
  return limit > others ? static_cast<std::int64_t>(limit - others) : 0;
}

}  // namespace marloway
