#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "checks/run_context.h"

namespace marloway {

// Whether a page says its name is free: either site's marker, exact bytes.
bool IsNameAvailable(std::string_view page);

// What the check of one name on one site found.
enum class AvailabilityOutcome { kAvailable, kExists, kFailed, kAbandoned };

// The outcome of a fetch that failed. The system reads a free name out of
// the status line: "404" anywhere in it means Available, so a status whose
// reason phrase says 404 counts as well; a failure that brought no status
// line is never Available. A fetch cut short by Stop decides nothing, and
// nothing is written for it.
AvailabilityOutcome AvailabilityOutcomeOf(const HttpError& failure);

// How often the splitter tries a worker's start again, kAvailabilityStartSpacing
// apart, before it marks the worker's share as failed checks.
inline constexpr int kWorkerStartRetries = 10;

// The splitter: shares the names among ThreadCount availability workers and
// starts them 100 ms apart.
class TMainThread : public WorkerThread {
 public:
  explicit TMainThread(std::shared_ptr<RunContext> context) : context_(std::move(context)) {}

 protected:
  void ThreadBody() override;

 private:
  std::shared_ptr<RunContext> context_;
};

// Checks a consecutive share of the names on each selected site.
class TWorkThread : public WorkerThread {
 public:
  explicit TWorkThread(std::shared_ptr<RunContext> context) : context_(std::move(context)) {}

  std::int32_t FirstIndex = 0;
  std::int32_t LastIndex = -1;
  // The worker's WorkThreads slot, which names its thread ("avail-" slot + 1).
  int Slot = 0;

 protected:
  void ThreadBody() override;

 private:
  void CheckShare();
  // False when the worker is to end: the run was stopped.
  bool CheckName(SiteKind site, const std::string& name, const std::string& address,
                 const char* claimText);

  std::shared_ptr<RunContext> context_;
  std::unique_ptr<WorkerHttp> http_;
  // The check under way, where a worker that runs out of memory stops.
  std::int32_t next_ = 0;
  SiteKind nextSite_ = SiteKind::kLens;
};

}  // namespace marloway
