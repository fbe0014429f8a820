#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "checks/failure_tally.h"
#include "checks/page_names.h"
#include "checks/run_context.h"
#include "checks/run_pacing.h"
#include "checks/worker_http.h"

namespace marloway {

// The keyword lines of a run whose page names hold the results file's
// separator: each of their lines in the file has more than five fields.
struct SeparatorClash {
  int keywords = 0;
  std::string first;
  std::string separator;
};
SeparatorClash KeywordsHoldingSeparator(const std::vector<std::string>& keywordLines,
                                        NameFormats formats, const std::string& separator);
// The same from the names already made of those lines, in their order
// (NameCountOfKeyword of each line): Start has them at hand.
SeparatorClash KeywordsHoldingSeparator(const std::vector<std::string>& keywordLines,
                                        const std::vector<std::string>& names, NameFormats formats,
                                        const std::string& separator);

// Whether the proxy text has a port part that the integer rule cannot read,
// so that every network worker ends before its first request.
bool ProxyPortFails(const ProxySetting& proxy);

// What the run-state line in the top band says about a run.
struct RunFigures {
  enum class Phase {
    kNone,
    kRunning,
    kNoPageChecked,
    kPaused,
    kStopped,
    kDone,
    kStartStoppedAtThreads,
  };
  Phase phase = Phase::kNone;
  int pagesLeft = 0;
  int pagesTotal = 0;
  std::optional<std::int64_t> pagesSeconds;
  int keywordsLeft = 0;
  std::optional<std::int64_t> keywordsSeconds;
  int linksQueued = 0;  // the page in hand included
  std::optional<std::int64_t> linksSeconds;
  bool linkPopularityOn = true;  // off, the line says nothing of it
  // kDone: the file the last save wrote; kPaused and kStopped: the one the
  // press's save wrote, once that is reported, else empty.
  std::string resultsFile;
  // With resultsFile: that save rewrote it in place with no copy beside it.
  bool rewroteWithoutCopy = false;
  bool noAvailabilityWorker = false;  // kRunning: the thread count is below 1
  bool proxyPortFails = false;        // kNoPageChecked
  // kRunning and kDone: how the page checks went, and what Start saw.
  int pagesChecked = 0;
  FailureTally::Summary pageFailures;
  StartFailures::Summary workerStarts;
  bool proxyInUse = false;
  SeparatorClash separatorClash;
};

std::string RunStateText(const RunFigures& figures);

// "about 40 s", "about 26 min", "about 3 h 20 min": minutes rounded up.
std::string AboutHowLong(std::int64_t seconds);

// How long `left` more items take: at the rate seen so far once `done`
// items took `elapsedMs`, else at the prescribed `pacingMs` per item.
// Nothing when neither says anything.
std::optional<std::int64_t> SecondsLeft(int left, int done, std::int64_t elapsedMs,
                                        std::optional<std::int64_t> pacingMs);

}  // namespace marloway
