#include "checks/work_thread.h"

#include <cerrno>
#include <new>
#include <optional>
#include <system_error>

#include "checks/fetch_failure.h"
#include "checks/run_pacing.h"
#include "tables/thread_name.h"

namespace marloway {

namespace {

constexpr std::string_view kHubMissingMarker = "<h1>Sorry that hub does not exist.</h1>";
// The leading quote and bracket tie the match to link text right after a tag's last attribute, so
// the same words elsewhere do not count.
constexpr std::string_view kLensClaimMarker = "\">Claim this lens</a>";

std::string OutOfMemoryText() { return std::generic_category().message(ENOMEM) + "."; }

enum class Unchecked { kWorkerNotStarted, kWorkerOutOfMemory };

// Writes names that no check will answer as failed checks, from `site` of
// name `first` on, and steps each by its page step and its link step at
// once: no page was asked for, so there is no link count to ask. Rows that
// already hold a result (a row of the same name elsewhere) keep it. False
// when the run was stopped.
bool MarkUnchecked(RunContext& context, std::int32_t first, std::int32_t last, SiteKind site,
                   Unchecked why) {
  SiteTables& tables = context.Tables();
  for (std::int32_t k = first; k <= last; ++k) {
    const std::string& name = context.Data().NameList[static_cast<std::size_t>(k)];
    for (SiteKind s : kSites) {
      if (k == first && s < site) continue;
      if (!tables.IsSiteSelected(s)) continue;
      // Short of memory, it tries again as the splitter does a start: other
      // threads ending give memory back.
      for (int attempt = 0; attempt <= kWorkerStartRetries; ++attempt) {
        if (attempt > 0 && !context.Run().Delay(kAvailabilityStartSpacing)) return false;
        try {
          const bool written = context.Run().UnlessStopped([&] {
            tables.ForEachRowNamed(s, name, context.Data().TableRowCount, [&](int row) {
              if (!tables.GetResultCell(s, kResultColumn, row).empty()) return;
              tables.SetResultCell(s, kResultColumn, row, "Error");
              tables.SetResultCell(s, kLinkColumn, row, "Timeout");
              tables.SetResultCell(s, kPopularityColumn, row, "---");
            });
          });
          if (!written) return false;
          if (why == Unchecked::kWorkerNotStarted) {
            context.Tally().workerStarts.AddPage();
          } else {
            context.Tally().pageFailures.Add(OutOfMemoryText());
            context.Tally().pagesChecked.fetch_add(1, std::memory_order_relaxed);
          }
          context.StepProgress(2);
          break;
        } catch (const std::bad_alloc&) {
        }
      }
    }
  }
  return true;
}

}  // namespace

bool IsNameAvailable(std::string_view page) {
  return page.find(kHubMissingMarker) != std::string_view::npos ||
         page.find(kLensClaimMarker) != std::string_view::npos;
}

AvailabilityOutcome AvailabilityOutcomeOf(const HttpError& failure) {
  if (failure.Kind() == FetchFailure::kCancelled) return AvailabilityOutcome::kAbandoned;
  return failure.HasStatusLine() &&
                 std::string_view(failure.what()).find("404") != std::string_view::npos
             ? AvailabilityOutcome::kAvailable
             : AvailabilityOutcome::kFailed;
}

void TMainThread::ThreadBody() {
  NameThisThread("splitter");
  RunContext& context = *context_;
  const std::int64_t n = static_cast<std::int64_t>(context.Data().NameList.size());
  const std::int32_t threads = context.Data().ThreadCount;
  if (threads < 1) return;
  const int count = std::min<int>(threads, kMaxWorkThreads);

  std::vector<std::int32_t> shares(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    shares[static_cast<std::size_t>(i)] =
        static_cast<std::int32_t>(n / threads + (i < n % threads ? 1 : 0));
  }

  std::int32_t next = 0;
  for (int i = 0; i < count; ++i) {
    const std::int32_t first = next;
    const std::int32_t last = next + shares[static_cast<std::size_t>(i)] - 1;
    next = last + 1;
    std::optional<std::string> failure;
    for (int attempt = 0; attempt <= kWorkerStartRetries; ++attempt) {
      if (attempt > 0 && !context.Run().Delay(kAvailabilityStartSpacing)) return;
      ThreadStart start;
      try {
        auto worker = std::make_unique<TWorkThread>(context_);
        worker->Slot = i;
        worker->FirstIndex = first;
        worker->LastIndex = last;
        // Under the stop lock, so that no worker starts once Stop has returned.
        const bool going = context.Run().UnlessStopped([&] {
          context.WorkThreads()[static_cast<std::size_t>(i)].Set(worker->Handle());
          start = context.Threads().Start(std::move(worker));
        });
        if (!going) return;
      } catch (const std::bad_alloc&) {
        start.failure = OutOfMemoryText();
      }
      failure = std::move(start.failure);
      if (!failure) break;
    }
    if (failure) {
      context.Tally().workerStarts.AddWorker(*failure);
      if (!MarkUnchecked(context, first, last, kSites.front(), Unchecked::kWorkerNotStarted))
        return;
    }
    if (!context.Run().Delay(kAvailabilityStartSpacing)) return;
  }
}

void TWorkThread::ThreadBody() {
  NameThisThread("avail-" + std::to_string(Slot + 1));
  next_ = FirstIndex;
  try {
    CheckShare();
  } catch (const std::bad_alloc&) {
    // A worker that runs out of memory between checks ends; the names it
    // had left are marked, not left empty for a run that never completes.
    MarkUnchecked(*context_, next_, LastIndex, nextSite_, Unchecked::kWorkerOutOfMemory);
  }
}

void TWorkThread::CheckShare() {
  RunContext& context = *context_;
  const bool lens = context.Tables().IsSiteSelected(SiteKind::kLens);
  const bool hub = context.Tables().IsSiteSelected(SiteKind::kHub);
  http_ = context.CreateHttp();
  if (LastIndex < FirstIndex) return;
  const SiteAddresses& addresses = context.Addresses();
  // One buffer for every page address of the worker, so that it keeps its room.
  std::string address;
  for (std::int32_t k = FirstIndex; k <= LastIndex; ++k) {
    const std::string& name = context.Data().NameList[static_cast<std::size_t>(k)];
    next_ = k;
    nextSite_ = SiteKind::kLens;
    if (lens && !CheckName(SiteKind::kLens, name,
                           address.assign(addresses.LensPageBase).append(name), kClaimLensText))
      return;
    nextSite_ = SiteKind::kHub;
    if (hub && !CheckName(SiteKind::kHub, name, address.assign(addresses.HubPageBase).append(name),
                          kClaimHubText))
      return;
  }
  next_ = LastIndex + 1;
}

bool TWorkThread::CheckName(SiteKind site, const std::string& name, const std::string& address,
                            const char* claimText) {
  RunContext& context = *context_;
  if (!context.Run().CheckPoint()) return false;

  AvailabilityOutcome outcome;
  std::string failureText;
  bool connectionFailure = false;
  try {
    outcome = IsNameAvailable(http_->FetchPage(address)) ? AvailabilityOutcome::kAvailable
                                                         : AvailabilityOutcome::kExists;
  } catch (const HttpError& e) {
    outcome = AvailabilityOutcomeOf(e);
    if (outcome == AvailabilityOutcome::kFailed) {
      failureText = e.what();
      connectionFailure = e.Kind() && IsConnectionFailure(*e.Kind());
    }
  } catch (const std::bad_alloc&) {
    // Memory short for one page: that check fails, the worker goes on.
    outcome = AvailabilityOutcome::kFailed;
    failureText = OutOfMemoryText();
  }
  if (outcome == AvailabilityOutcome::kAbandoned) return false;

  // Every row of the name gets the outcome, not only the first: a name
  // listed twice would otherwise leave its second row unanswered.
  SiteTables& tables = context.Tables();
  // The row writer captures one pointer, so the std::function that carries
  // it needs no allocation of its own.
  const struct {
    SiteTables& tables;
    SiteKind site;
    AvailabilityOutcome outcome;
    const char* claimText;
    void operator()(int row) const {
      switch (outcome) {
        case AvailabilityOutcome::kAvailable:
          tables.SetResultCell(site, kResultColumn, row, "Available");
          tables.SetResultCell(site, kLinkColumn, row, claimText);
          tables.SetResultCell(site, kPopularityColumn, row, "---");
          break;
        case AvailabilityOutcome::kExists:
          tables.SetResultCell(site, kResultColumn, row, "Exists");
          tables.SetResultCell(site, kLinkColumn, row, "Visit");
          break;
        case AvailabilityOutcome::kFailed:
          tables.SetResultCell(site, kResultColumn, row, "Error");
          tables.SetResultCell(site, kLinkColumn, row, "Timeout");
          tables.SetResultCell(site, kPopularityColumn, row, "---");
          break;
        case AvailabilityOutcome::kAbandoned: break;
      }
    }
  } writeRow{tables, site, outcome, claimText};
  const bool written = context.Run().UnlessStopped([&] {
    tables.ForEachRowNamed(site, name, context.Data().TableRowCount,
                           [&writeRow](int row) { writeRow(row); });
  });
  if (!written) return false;

  if (outcome == AvailabilityOutcome::kFailed)
    context.Tally().pageFailures.Add(failureText, connectionFailure);
  context.Tally().pagesChecked.fetch_add(1, std::memory_order_relaxed);
  context.StepProgress(outcome == AvailabilityOutcome::kAvailable ? 2 : 1);
  if (outcome != AvailabilityOutcome::kAvailable) {
    try {
      context.QueueLinkCheck(address);
    } catch (const std::bad_alloc&) {
      // No link count will come for it: its step comes now.
      context.StepProgress(1);
    }
  }
  return true;
}

}  // namespace marloway
