#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "checks/control_copies.h"
#include "checks/failure_tally.h"
#include "checks/link_queue.h"
#include "checks/run_control.h"
#include "checks/shared_random.h"
#include "checks/worker_http.h"
#include "checks/worker_seams.h"
#include "checks/worker_thread.h"
#include "tables/site_addresses.h"
#include "tables/site_tables.h"

namespace marloway {

// The most availability workers one run starts; Start refuses a thread count
// above it.
inline constexpr int kMaxWorkThreads = 301;

// What Start fixes for a run before its first thread starts; read-only
// while the run lives.
struct RunData {
  std::vector<std::string> NameList;
  std::int32_t TableRowCount = 1;
  std::int32_t KeywordCount = 0;
  std::int32_t ThreadCount = 0;
};

// The availability workers that could not be started, even when tried again,
// and the pages of their shares, which the splitter marked as failed checks.
class StartFailures {
 public:
  struct Summary {
    int workers = 0;
    int pages = 0;
    std::string reason;  // the system's words, for the last worker
  };

  void AddWorker(std::string reason) {
    std::lock_guard lock(mutex_);
    ++summary_.workers;
    summary_.reason = std::move(reason);
  }
  void AddPage() {
    std::lock_guard lock(mutex_);
    ++summary_.pages;
  }
  Summary Read() const {
    std::lock_guard lock(mutex_);
    return summary_;
  }

 private:
  mutable std::mutex mutex_;
  Summary summary_;
};

// What each kind of worker has done so far, counted by the workers: the
// window's run-state line reads it, since progress steps do not say who
// made them.
struct RunTally {
  std::atomic<int> pagesChecked{0};
  std::atomic<int> keywordsSearched{0};
  // Counted after the address's step is posted: a reader that finds every
  // queued address answered also finds that step among stepsPosted.
  std::atomic<int> linksAnswered{0};
  // The search-rank worker has written and stepped its last keyword.
  std::atomic<bool> searchRanksDone{false};
  // Steps handed to the window, and those the window has carried out: the
  // run's work is over only once the two agree.
  std::atomic<int> stepsPosted{0};
  std::atomic<int> stepsTaken{0};
  // The page checks that failed, by their failure text.
  FailureTally pageFailures;
  StartFailures workerStarts;
};

// Everything one run's threads share. Each run has its own, so threads of a
// stopped run keep seeing their own stopped state while the next run starts.
class RunContext {
 public:
  RunContext(SiteTables& tables, const ControlCopies& controls, ThreadGroup& threads,
             SharedRandom& random, WorkerSeams seams, RunData data);

  // How steps reach the window's thread; set before the run's first thread.
  void SetStepPoster(std::function<void(int delta)> postStep) { postStep_ = std::move(postStep); }

  RunControl& Run() { return run_; }
  SiteTables& Tables() { return tables_; }
  const SiteAddresses& Addresses() const { return tables_.Addresses(); }
  const ControlCopies& Controls() const { return controls_; }
  ThreadGroup& Threads() { return threads_; }
  const WorkerSeams& Seams() const { return seams_; }
  const RunData& Data() const { return data_; }
  LinkQueue& Queue() { return queue_; }
  RunTally& Tally() { return tally_; }
  std::array<ThreadSlot, kMaxWorkThreads>& WorkThreads() { return workThreads_; }

  int RandomBelow(int bound);
  void SeedRandom();

  // Hands a progress step to the window's thread, without waiting; the
  // window drops steps of a stopped run.
  void StepProgress(int delta);
  // Appends to the link-popularity worker's queue unless the run is stopped.
  void QueueLinkCheck(const std::string& address);

  // A worker's HTTP client, set up from the proxy controls of this moment.
  std::unique_ptr<WorkerHttp> CreateHttp() const;

 private:
  SiteTables& tables_;
  const ControlCopies& controls_;
  ThreadGroup& threads_;
  SharedRandom& random_;
  const WorkerSeams seams_;
  const RunData data_;
  std::function<void(int)> postStep_;
  RunControl run_;
  LinkQueue queue_;
  RunTally tally_;
  std::array<ThreadSlot, kMaxWorkThreads> workThreads_;
};

}  // namespace marloway
