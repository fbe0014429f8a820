// The availability workers alone, without the window: the splitter and its
// workers check 10000 names on both sites, under two host names on one
// loopback nginx, as in a whole run; the figure is the process's CPU per page
// check (every thread but this one idles), beside ab's per request at the
// same concurrency, each on a new connection, in the same run.
//
// Arguments: worker counts (default 1 3 301), --rounds=N (default 3),
// --gap-ms=N, the splitter's gap between worker starts (default 100, as a
// run has it).

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "checks/control_copies.h"
#include "checks/run_context.h"
#include "checks/shared_random.h"
#include "checks/work_thread.h"
#include "support/host_mapping.h"
#include "support/peer_tools.h"
#include "support/scratch_folder.h"
#include "support/site_peers.h"
#include "tables/site_tables.h"

namespace marloway::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kNames = 10000;
// Each name is checked once on each of the two sites, so 10000 names make 20000 checks. This is
// also the number of requests ab is asked for, and the divisor of every per-check figure.
constexpr int kChecks = 2 * kNames;
constexpr const char* kLensHost = "lens.marloway.test";
constexpr const char* kHubHost = "hub.marloway.test";

// Running totals since the process began, so only the difference between two readings means
// anything.
struct ProcessUse {
  double userSeconds = 0;
  double systemSeconds = 0;
  long switches = 0;
};

// RUSAGE_SELF sums all threads of this process, ended ones included, but no child processes.
ProcessUse UseNow() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  // The values fill ProcessUse in the order its fields are declared. Switches are the voluntary
  // and the involuntary ones together.
  return {static_cast<double>(u.ru_utime.tv_sec) + static_cast<double>(u.ru_utime.tv_usec) / 1e6,
          static_cast<double>(u.ru_stime.tv_sec) + static_cast<double>(u.ru_stime.tv_usec) / 1e6,
          u.ru_nvcsw + u.ru_nivcsw};
}

struct RunFigures {
  double cpuPerCheckUs = 0;
  double userPerCheckUs = 0;
  double switchesPerCheck = 0;
  double wallMs = 0;
  int steps = 0;
};

// Runs one whole check of the names on tables and threads of its own, so nothing in them carries
// over between rounds, and blocks until the threads have ended.
RunFigures RunWorkers(const SiteAddresses& addresses, const std::vector<std::string>& names,
                      int workers, int gapMs) {
  SiteTables tables(addresses);
  for (SiteKind site : kSites) {
    // Rows count from 1 while names counts from 0: row 1 takes names[0]. Row 0 is not filled,
    // which is why TableRowCount below is kNames + 1.
    for (int row = 1; row <= kNames; ++row)
      tables.SetResultCell(site, kNameColumn, row, names[static_cast<std::size_t>(row - 1)]);
  }
  tables.TakeChanged();
  ControlCopies controls;
  ThreadGroup threads;
  SharedRandom random;
  WorkerSeams seams;
  // At 100 the seam keeps its default. Otherwise every kDelay wait lasts gapMs, whatever was
  // asked, and the other kinds keep their length.
  if (gapMs != 100) {
    seams.waitLength = [gapMs](TimedWait kind, std::chrono::milliseconds asked) {
      return kind == TimedWait::kDelay ? std::chrono::milliseconds(gapMs) : asked;
    };
  }
  RunData data;
  data.NameList = names;
  data.TableRowCount = kNames + 1;
  data.ThreadCount = workers;
  auto run = std::make_shared<RunContext>(tables, controls, threads, random, seams, data);
  // The poster holds a reference to this local, so the threads must be joined before the function
  // returns. The join also orders the relaxed increments before the load below.
  std::atomic<int> steps{0};
  run->SetStepPoster([&steps](int) { steps.fetch_add(1, std::memory_order_relaxed); });

  // Set-up is finished by now, so filling the tables stays out of the figures.
  const ProcessUse before = UseNow();
  const auto start = Clock::now();
  threads.Start(std::make_unique<TMainThread>(run));
  threads.JoinAll();
  RunFigures f;
  f.wallMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  const ProcessUse after = UseNow();
  // Seconds to microseconds, shared over the checks: 2 s of user time is 2 * 1e6 / 20000 = 100 us
  // per check.
  f.userPerCheckUs = (after.userSeconds - before.userSeconds) * 1e6 / kChecks;
  f.cpuPerCheckUs = f.userPerCheckUs + (after.systemSeconds - before.systemSeconds) * 1e6 / kChecks;
  f.switchesPerCheck = static_cast<double>(after.switches - before.switches) / kChecks;
  f.steps = steps.load();
  return f;
}

// Sorts its own copy, so the caller's rounds keep their order. An even count gives the upper
// middle value: index 2 of 4. Empty input gives 0, as for the ab figures when no ab run succeeded.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace
}  // namespace marloway::bench

int main(int argc, char** argv) {
  using namespace marloway;
  using namespace marloway::bench;
  std::vector<int> counts;
  int rounds = 3;
  int gapMs = 100;
  bool withAb = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--rounds=", 0) == 0) {
      // Both prefixes are 9 characters long, hence the offset. atoi gives 0 for text that is no
      // number, which becomes one round here and a gap of 0 below.
      rounds = std::max(1, std::atoi(a.c_str() + 9));
    } else if (a.rfind("--gap-ms=", 0) == 0) {
      gapMs = std::max(0, std::atoi(a.c_str() + 9));
    } else if (a == "--no-ab") {
      withAb = false;
    } else {
      counts.push_back(std::atoi(a.c_str()));
    }
  }
  if (counts.empty()) counts = {1, 3, 301};

  const testing::ScratchFolder folder("marloway-page-check-bench");
  // Declared after the folder, so it is destroyed before the folder is.
  const LoopbackNames mapped(folder.Path(), {kLensHost, kHubHost});
  if (mapped.Failure()) {
    std::printf("page-checks: not run (%s)\n", mapped.Failure()->c_str());
    return 1;
  }
  std::fflush(stdout);
  SitePagesPeer nginx;
  const std::string port = std::to_string(nginx.Port());
  SiteAddresses addresses;
  addresses.LensPageBase = std::string("http://") + kLensHost + ":" + port + "/";
  addresses.HubPageBase = std::string("http://") + kHubHost + ":" + port + "/hub/";
  std::vector<std::string> names;
  for (int i = 0; i < kNames; ++i) names.push_back("keyword-name-" + std::to_string(i));

  for (const int workers : counts) {
    std::vector<double> ours, ab, ratios;
    for (int round = 0; round < rounds; ++round) {
      // ab fetches one page name over and over, with as many concurrent requests as there are
      // workers, right before the run it is compared with.
      const AbFigures peer =
          withAb ? RunAb(addresses.LensPageBase + names[1], kChecks, workers) : AbFigures{};
      const RunFigures f = RunWorkers(addresses, names, workers, gapMs);
      // A differing step count is only reported: the round still counts, and its figures are still
      // divided by kChecks.
      if (f.steps != kChecks) std::printf("page-checks-%d-workers: %d steps\n", workers, f.steps);
      ours.push_back(f.cpuPerCheckUs);
      // A round without a good ab result still adds to ours, so ab and ratios can be shorter than
      // ours.
      if (peer.ok) {
        ab.push_back(peer.cpuPerRequestUs);
        ratios.push_back(f.cpuPerCheckUs / peer.cpuPerRequestUs);
      }
      std::printf(
          "page-checks-%d-workers-round: %.1f us per check (user %.1f), ab %.1f us, %.0f ms, "
          "%.2f switches per check\n",
          workers, f.cpuPerCheckUs, f.userPerCheckUs, peer.ok ? peer.cpuPerRequestUs : 0.0,
          f.wallMs, f.switchesPerCheck);
      std::fflush(stdout);
    }
    std::printf("page-checks-%d-workers-cpu-per-check: %.1f us  (median of %d)\n", workers,
                Median(ours), rounds);
    std::printf("page-checks-%d-workers-ab-cpu-per-request: %.1f us\n", workers, Median(ab));
    // The median of the rounds' ratios, not the ratio of the medians: 30, 40, 60 us against 20,
    // 40, 30 us gives 1.5, 1 and 2, so 1.50, where the medians would give 40 / 30 = 1.33.
    std::printf("page-checks-%d-workers-cpu-per-check-vs-ab: %.2f x\n", workers, Median(ratios));
    std::fflush(stdout);
  }
  return 0;
}
