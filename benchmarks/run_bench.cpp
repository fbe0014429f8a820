// Whole runs of the window with the real pauses, against a loopback nginx:
// 10000 names on both sites, search ranks not checked, link popularity off,
// for 1, 3 and 301 availability workers, in the shape users run: the lens
// site and the hub site under two host names that the system's resolver
// finds in the hosts file, so that a worker reconnects at each change of
// site, on a real X display (Xvfb). Beside it: the same runs with both sites
// at one numeric host (one kept connection per worker), through an HTTP proxy
// that keeps its client connections, and on the offscreen platform; and, in
// the same round, ab's 20000 requests to one page name at the same
// concurrency, each on a new connection, with the ratios.
//
// The headline is the whole run, Start to the save at the target, as the CPU
// of the whole window process per page check beside ab's per request; the
// page checks alone stand beside it. The window's stalls are its event
// loop's own iteration times; first paint and idle memory stand beside a
// minimal Qt window of the same size, started the same way.
//
// Each window run is a child process of its own, so that its CPU, its peak
// memory and its platform are its own.
//
// Then the short list, 1000 names at 301 workers: a run that is mostly the
// start spacing, with the same figures.
//
// Arguments, for profiling one case: worker counts (default 1 3 301),
// --shape=NAME (short-list-1000-names for the short list alone), --rounds=N (rounds of the first
// shape, default 3; the others run once; the first paints take at least 5), --no-first-paint,
// --first-paint-only, and --wrap='strace -f -c -o FILE' to put the
// window run under a profiler (a full path).

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_figures.h"
#include "support/child_figures.h"
#include "support/child_process.h"
#include "support/first_paint.h"
#include "support/host_mapping.h"
#include "support/peer_tools.h"
#include "support/scratch_folder.h"
#include "support/site_peers.h"
#include "support/virtual_display.h"
#include "support/window_run.h"

namespace marloway::bench {
namespace {

constexpr int kAbRequests = kChecks;
constexpr double kWorkerGapMs = 100.0;
constexpr double kIterationTargetMs = 8.0;
constexpr double kStartHandlerTargetMs = 8.0;
constexpr double kFirstPaintTargetRatio = 1.3;
constexpr double kPeakRssTargetMb = 55.0;
constexpr const char* kLensHost = "lens.marloway.test";
constexpr const char* kHubHost = "hub.marloway.test";

const char* Verdict(bool met) { return met ? "met" : "MISSED"; }

// "1.2 3.4 5.6": each round's value, for the reader to see the spread.
std::string Each(const std::vector<double>& values, const char* format) {
  std::string text;
  for (double v : values) {
    char one[32];
    std::snprintf(one, sizeof one, format, v);
    text += (text.empty() ? "" : " ") + std::string(one);
  }
  return text;
}

// One figure over the rounds: the median, and each round's.
struct Spread {
  std::vector<double> values;  // NaN where a round did not measure it
  double median() const {
    std::vector<double> measured;
    std::copy_if(values.begin(), values.end(), std::back_inserter(measured),
                 [](double v) { return !std::isnan(v); });
    return measured.empty() ? NAN : Median(measured);
  }
};

// ---------------------------------------------------------------------------
// First paint and idle memory, the window beside a minimal one.

std::optional<Figures> RunFirstPaint(bool form, int width, int height,
                                     const std::vector<std::string>& env) {
  const ChildRun child =
      RunChild({SelfPath(), form ? "--first-paint-form" : "--first-paint-minimal", "fork-time",
                std::to_string(width), std::to_string(height)},
               env, true, 2);
  if (child.status != 0) return std::nullopt;
  return ParseFigures(child.output);
}

void FirstPaints(const std::string& prefix, const std::vector<std::string>& env, int rounds,
                 bool targets) {
  Spread paint, minimalPaint, ratio, idle, minimalIdle, idleRatio;
  // The steps of the start-up, each from the fork: main entered, the
  // application made, the window made, shown, its first paint event.
  const char* steps[] = {"main-ms", "application-made-ms", "window-made-ms", "shown-ms",
                         "first-paint-event-ms"};
  std::vector<Spread> formSteps(std::size(steps)), minimalSteps(std::size(steps));
  // A first start, not counted, warms the caches and gives the window's size.
  const std::optional<Figures> warm = RunFirstPaint(true, 0, 0, env);
  if (!warm) {
    std::printf("%sfirst-paint: failed\n", prefix.c_str());
    return;
  }
  const int width = static_cast<int>(warm->at("width")),
            height = static_cast<int>(warm->at("height"));
  auto start = [&](bool form) {
    // The display done with the last client before the next one comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return RunFirstPaint(form, width, height, env);
  };
  for (int round = 0; round < rounds; ++round) {
    // Each goes first in every other round.
    std::optional<Figures> f, minimal;
    if (round % 2 == 0) {
      f = start(true);
      minimal = start(false);
    } else {
      minimal = start(false);
      f = start(true);
    }
    if (!f || !minimal) continue;
    paint.values.push_back(f->at("first-paint-ms"));
    minimalPaint.values.push_back(minimal->at("first-paint-ms"));
    ratio.values.push_back(f->at("first-paint-ms") / minimal->at("first-paint-ms"));
    idle.values.push_back(f->at("idle-rss-mb"));
    minimalIdle.values.push_back(minimal->at("idle-rss-mb"));
    idleRatio.values.push_back(f->at("idle-rss-mb") / minimal->at("idle-rss-mb"));
    for (std::size_t i = 0; i < std::size(steps); ++i) {
      formSteps[i].values.push_back(f->at(steps[i]));
      minimalSteps[i].values.push_back(minimal->at(steps[i]));
    }
  }
  if (paint.values.empty()) {
    std::printf("%sfirst-paint: failed\n", prefix.c_str());
    return;
  }
  const int n = static_cast<int>(paint.values.size());
  std::printf(
      "%sfirst-paint-vs-minimal-window: %.2f x  (median of %d, each against its own minimal "
      "window: %s",
      prefix.c_str(), ratio.median(), n, Each(ratio.values, "%.2f").c_str());
  if (targets) {
    std::printf("; target <= %.1f: %s", kFirstPaintTargetRatio,
                Verdict(ratio.median() <= kFirstPaintTargetRatio));
  }
  std::printf(")\n");
  std::printf(
      "%sfirst-paint: %.1f ms  (fork to the end of the event-loop iteration that painted it: %s)\n",
      prefix.c_str(), paint.median(), Each(paint.values, "%.1f").c_str());
  std::printf("%sfirst-paint-minimal-window: %.1f ms  (%s)\n", prefix.c_str(),
              minimalPaint.median(), Each(minimalPaint.values, "%.1f").c_str());
  auto medians = [](const std::vector<Spread>& s) {
    std::vector<double> m;
    for (const Spread& one : s) m.push_back(one.median());
    return Each(m, "%.1f");
  };
  std::printf(
      "%sfirst-paint-steps: %s ms  (medians from the fork: main, application made, window made, "
      "shown, "
      "first paint event)\n",
      prefix.c_str(), medians(formSteps).c_str());
  std::printf("%sfirst-paint-steps-minimal-window: %s ms\n", prefix.c_str(),
              medians(minimalSteps).c_str());
  std::printf("%sidle-rss: %.1f MB  (one second after first paint: %s)\n", prefix.c_str(),
              idle.median(), Each(idle.values, "%.1f").c_str());
  std::printf("%sidle-rss-minimal-window: %.1f MB  (%s)\n", prefix.c_str(), minimalIdle.median(),
              Each(minimalIdle.values, "%.1f").c_str());
  std::printf("%sidle-rss-vs-minimal-window: %.2f x\n", prefix.c_str(), idleRatio.median());
  std::fflush(stdout);
}

// ---------------------------------------------------------------------------
// Whole runs.

struct Shape {
  std::string name;  // prefix of its figures
  WindowRunSetting setting;
  std::vector<std::string> env;
  bool hasTargets = false;
};

// `wrap`: a profiler's command line that the window run goes under.
std::optional<Figures> RunWindow(const Shape& shape, int workers,
                                 const std::vector<std::string>& wrap) {
  WindowRunSetting s = shape.setting;
  s.workers = workers;
  std::vector<std::string> args = wrap;
  args.insert(args.end(), {SelfPath(), "--window-run"});
  for (const std::string& a : s.Arguments()) args.push_back(a);
  const ChildRun child = RunChild(args, shape.env, true);
  if (child.status != 0) {
    std::printf("%s-%d-workers-run: failed (status %d)\n", shape.name.c_str(), workers,
                child.status);
    return std::nullopt;
  }
  Figures f = ParseFigures(child.output);
  if (f["completed"] == 0) {
    std::printf("%s-%d-workers-completed: 0 (gave up after 240 s)\n", shape.name.c_str(), workers);
    return std::nullopt;
  }
  return f;
}

struct Round {
  Figures window;
  AbFigures ab;
};

// The rounds' figures, each per page check where it is a CPU time.
class Rounds {
 public:
  Rounds(std::vector<Round> rounds, int checks) : rounds_(std::move(rounds)), checks_(checks) {}

  Spread Of(const std::function<double(const Round&)>& figure) const {
    Spread s;
    for (const Round& r : rounds_) s.values.push_back(figure(r));
    return s;
  }
  Spread PerCheckUs(const std::string& key) const {
    return Of([key, this](const Round& r) { return r.window.at(key) * 1e6 / checks_; });
  }
  Spread Ms(const std::string& key) const {
    return Of([key](const Round& r) { return r.window.count(key) ? r.window.at(key) : NAN; });
  }
  int Count() const { return static_cast<int>(rounds_.size()); }
  int Checks() const { return checks_; }

 private:
  std::vector<Round> rounds_;
  int checks_;
};

void PrintRounds(const Shape& shape, int workers, const Rounds& r, double requestMs,
                 long expectedFree) {
  const std::string t = shape.name + "-" + std::to_string(workers) + "-workers";
  const char* name = t.c_str();
  const bool targets = shape.hasTargets;
  const int n = r.Count();
  auto line = [&](const std::string& figure, const Spread& s, const char* unit, const char* format,
                  const std::string& note = "") {
    const std::string value = Each({s.median()}, format);
    std::printf("%s-%s: %s%s%s  (%s%s%s)\n", name, figure.c_str(), value.c_str(), *unit ? " " : "",
                unit,
                n > 1 ? ("median of " + std::to_string(n) + ": " + Each(s.values, format)).c_str()
                      : "one round",
                note.empty() ? "" : "; ", note.c_str());
  };
  auto target = [&](double value, double limit, const char* unit) {
    char text[96];
    std::snprintf(text, sizeof text, "target <= %g%s: %s", limit, unit, Verdict(value <= limit));
    return targets ? std::string(text) : std::string();
  };

  // The headline: the whole run against ab's requests, each round against
  // its own ab.
  const Spread wholeCpu = r.PerCheckUs("cpu-whole-run-s");
  const Spread abCpu = r.Of([](const Round& x) { return x.ab.cpuPerRequestUs; });
  const int checks = r.Checks();
  const Spread wholeRatio = r.Of([checks](const Round& x) {
    return x.window.at("cpu-whole-run-s") * 1e6 / checks / x.ab.cpuPerRequestUs;
  });
  const double ratioLimit = workers >= 301 ? 1.3 : 1.15;
  line("whole-run-cpu-per-check-vs-ab", wholeRatio, "x", "%.2f",
       "Start to the final save, the whole process, each round against its own ab" +
           (targets && (workers == 1 || workers == 3 || workers == 301)
                ? "; " + target(wholeRatio.median(), ratioLimit, " x")
                : std::string()));
  line("whole-run-cpu-per-check", wholeCpu, "us", "%.1f");
  line("ab-c" + std::to_string(workers) + "-cpu-per-request", abCpu, "us", "%.1f",
       "a new connection each");
  const Spread checksRatio = r.Of([checks](const Round& x) {
    return x.window.at("cpu-page-checks-s") * 1e6 / checks / x.ab.cpuPerRequestUs;
  });
  line("page-checks-cpu-per-check-vs-ab", checksRatio, "x", "%.2f",
       "Start to the last page check's result");
  line("page-checks-cpu-per-check", r.PerCheckUs("cpu-page-checks-s"), "us", "%.1f");

  // The window's thread and its event loop.
  const Spread windowCpu = r.PerCheckUs("window-cpu-whole-run-s");
  line("window-thread-cpu-per-check", windowCpu, "us", "%.1f",
       "whole run" +
           (targets ? "; " + target(windowCpu.median(), workers >= 301 ? 10.0 : 5.0, " us") : ""));
  line("window-thread-cpu-per-check-page-checks", r.PerCheckUs("window-cpu-page-checks-s"), "us",
       "%.1f");
  const Spread handler = r.Ms("start-handler-ms");
  line("start-handler", handler, "ms", "%.1f",
       "Button1Click, pressed through the button" +
           (targets ? "; " + target(handler.median(), kStartHandlerTargetMs, " ms") : ""));
  line("start-iteration", r.Ms("start-iteration-ms"), "ms", "%.1f",
       "the event-loop iteration that ran it");
  const Spread worst = r.Ms("worst-iteration-ms");
  if (!std::isnan(worst.median())) {
    const Spread at = r.Ms("worst-iteration-at-ms");
    line("worst-iteration", worst, "ms", "%.1f",
         "every other iteration of the run, at " + Each(at.values, "%.0f") + " ms after Start" +
             (targets ? "; " + target(worst.median(), kIterationTargetMs, " ms") : ""));
    line("iterations-over-16-ms", r.Ms("iterations-over-16-ms"), "", "%.0f", "Start's apart");
    line("worst-iteration-in-50-steps-past-the-target", r.Ms("past-target-worst-iteration-ms"),
         "ms", "%.1f",
         target(r.Ms("past-target-worst-iteration-ms").median(), kIterationTargetMs, " ms"));
  } else {
    std::printf("%s-worst-iteration: not measured (the event loop is not GLib's)\n", name);
  }
  line("label-paints", r.Ms("label-paints"), "", "%.0f",
       "Label14 and Label15, Start to the save at the target");
  line("bar-paints", r.Ms("bar-paints"), "", "%.0f");
  line("run-state-line-paints", r.Ms("run-state-paints"), "", "%.0f");
  line("grid-paints", r.Ms("grid-paints"), "", "%.0f", "both grids' viewports");
  for (const char* phase : {"start-spacing", "page-checks", "search-rank-tail"}) {
    const Spread wakes = r.Ms(std::string("wakes-per-s-") + phase);
    if (std::any_of(wakes.values.begin(), wakes.values.end(),
                    [](double v) { return !std::isnan(v); }))
      line(std::string("window-wake-ups-per-s-") + phase, wakes, "", "%.1f",
           "event-loop iterations of the window's thread");
  }
  line("iterations-per-check",
       r.Of([checks](const Round& x) { return x.window.at("iterations-whole-run") / checks; }), "",
       "%.2f", "whole run");

  // Wall times.
  const Spread checksMs = r.Ms("page-checks-ms");
  const Spread abMs = r.Of([](const Round& x) { return x.ab.wallMs; });
  line("whole-run", r.Ms("whole-run-ms"), "ms", "%.0f",
       "the search-rank worker's 2 ms per keyword included");
  line("page-checks", checksMs, "ms", "%.0f");
  // A worker's share of two requests per name cannot end before the last
  // worker has started, nor faster than one kept connection serves them.
  const double spacingMs = (workers - 1) * kWorkerGapMs;
  const double floorMs =
      spacingMs + std::ceil(static_cast<double>(checks) / 2 / workers) * 2 * requestMs;
  std::printf(
      "%s-page-checks-floor: %.0f ms  (start spacing, then the longest share at wrk's request "
      "time)\n",
      name, floorMs);
  line("ab-c" + std::to_string(workers) + "-wall", abMs, "ms", "%.0f");
  const Spread wallRatio =
      r.Of([](const Round& x) { return x.window.at("page-checks-ms") / x.ab.wallMs; });
  line("page-checks-vs-ab", wallRatio, "x", "%.2f", "wall time");
  if (targets && workers == 1) {
    std::printf("%s-page-checks-target: 1.2 x ab  (%s)\n", name,
                Verdict(wallRatio.median() <= 1.2));
  } else if (targets && workers == 3) {
    const Spread less = r.Of([spacingMs](const Round& x) {
      return (x.window.at("page-checks-ms") - spacingMs) / x.ab.wallMs;
    });
    std::printf("%s-page-checks-target: 1.2 x ab + start spacing  (%s)\n", name,
                Verdict(less.median() <= 1.2));
  } else if (targets && workers == 301) {
    const double ratio = checksMs.median() / spacingMs;
    std::printf("%s-page-checks-vs-start-spacing: %.3f x  (target <= 1.02: %s)\n", name, ratio,
                Verdict(ratio <= 1.02));
  }

  // The rest.
  line("context-switches-per-check",
       r.Of([checks](const Round& x) { return x.window.at("switches-whole-run") / checks; }), "",
       "%.2f", "whole run");
  line("bench-monitor-cpu-per-check", r.PerCheckUs("monitor-cpu-whole-run-s"), "us", "%.2f",
       "the bench's own thread, taken off the figures above");
  const Spread peak = r.Ms("peak-rss-mb");
  line("peak-rss", peak, "MB", "%.1f",
       targets && workers >= 301 ? target(peak.median(), kPeakRssTargetMb, " MB") : "");
  const Spread available = r.Ms("available-results");
  if (std::any_of(available.values.begin(), available.values.end(),
                  [&](double a) { return a != 2.0 * static_cast<double>(expectedFree); })) {
    std::printf("%s-available-results: %s  (WRONG: %ld expected)\n", name,
                Each(available.values, "%.0f").c_str(), 2 * expectedFree);
  }
  const Spread done = r.Ms("run-state-done");
  if (std::any_of(done.values.begin(), done.values.end(), [](double d) { return d != 1; })) {
    std::printf("%s-run-state-done: %s  (WRONG: the run-state line does not say the run is done)\n",
                name, Each(done.values, "%.0f").c_str());
  }
  std::fflush(stdout);
}

int Main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--window-run") == 0) {
    WindowRunSetting run;
    if (!run.Read(std::vector<std::string>(argv + 2, argv + argc))) return 2;
    return WindowRunMain(run, argc, argv);
  }
  if (argc == 5 && (std::strcmp(argv[1], "--first-paint-form") == 0 ||
                    std::strcmp(argv[1], "--first-paint-minimal") == 0)) {
    return FirstPaintMain(std::strcmp(argv[1], "--first-paint-form") == 0, std::atoll(argv[2]),
                          std::atoi(argv[3]), std::atoi(argv[4]), argc, argv);
  }
  const auto benchStart = Clock::now();

  std::vector<int> counts;
  std::string onlyShape;
  const char* shortList = "short-list-1000-names";
  std::vector<std::string> wrap;
  int rounds = 3;
  bool firstPaint = true;
  bool firstPaintOnly = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--shape=", 0) == 0) {
      onlyShape = a.substr(8);
    } else if (a.rfind("--rounds=", 0) == 0) {
      rounds = std::max(1, std::atoi(a.c_str() + 9));
    } else if (a == "--no-first-paint") {
      firstPaint = false;
    } else if (a == "--first-paint-only") {
      firstPaintOnly = true;
    } else if (a.rfind("--wrap=", 0) == 0) {
      std::istringstream words(a.substr(7));
      for (std::string w; words >> w;) wrap.push_back(w);
    } else {
      counts.push_back(std::atoi(a.c_str()));
    }
  }
  if (counts.empty()) counts = {1, 3, 301};

  const testing::ScratchFolder folder("marloway-run-bench");
  // Before any thread or child starts: the namespace is the whole process's.
  // After the folder, so that the mount goes before the hosts file does.
  const LoopbackNames mapped(folder.Path(), {kLensHost, kHubHost});
  const std::optional<std::string>& unmapped = mapped.Failure();
  if (unmapped)
    std::printf("named-sites: not run (%s); the numeric shape runs alone\n", unmapped->c_str());
  // The peers' children start with a copy of what is not yet written.
  std::fflush(stdout);

  SitePagesPeer nginx;
  const std::string port = std::to_string(nginx.Port());
  std::optional<ForwardProxyPeer> proxy;
  try {
    proxy.emplace(nginx.Port());
  } catch (const std::exception& e) {
    std::printf("http-proxy: not run (%s)\n", e.what());
  }
  std::fflush(stdout);
  VirtualDisplay display;
  const std::filesystem::path runtime = folder / "runtime";
  std::filesystem::create_directory(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  std::vector<std::string> realDisplay = {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + display.Display(),
                                          "XDG_RUNTIME_DIR=" + runtime.string()};
  if (display.Display().empty()) {
    std::printf("xcb: not run (%s); the window runs offscreen only\n", display.Failure().c_str());
    realDisplay = {"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + runtime.string()};
  }
  const std::vector<std::string> offscreen = {"QT_QPA_PLATFORM=offscreen",
                                              "XDG_RUNTIME_DIR=" + runtime.string()};

  if (firstPaint) {
    // Cheap, and the start of a process is noisy on a busy machine: more
    // rounds than the runs have.
    const int paintRounds = std::max(rounds, 5);
    FirstPaints("", realDisplay, paintRounds, true);
    if (!display.Display().empty()) FirstPaints("offscreen-", offscreen, paintRounds, false);
  }
  if (firstPaintOnly) return 0;

  const QString keywords = KeywordText();
  const std::vector<std::string> names = NamesOf(keywords);
  if (static_cast<int>(names.size()) != kNames) {
    std::fprintf(stderr, "expected %d names, got %zu\n", kNames, names.size());
    return 1;
  }
  const long freeNames = std::count_if(
      names.begin(), names.end(), [](const std::string& n) { return (n.back() - '0') % 2 == 0; });
  std::printf("names: %d\n", kNames);
  std::printf("names-free: %ld\n", freeNames);
  std::printf("page-checks: %d\n", kChecks);

  const std::string results = (folder / "results.csv").string();
  const std::string numericHost = "127.0.0.1:" + port;
  std::vector<Shape> shapes;
  if (!unmapped) {
    const std::string lens = std::string(kLensHost) + ":" + port;
    const std::string hub = std::string(kHubHost) + ":" + port;
    const WindowRunSetting named{
        "http://" + lens + "/", "http://" + hub + "/hub/", lens, hub, "", 0, results};
    shapes.push_back({"named-sites", named, realDisplay, true});
    if (!display.Display().empty())
      shapes.push_back({"named-sites-offscreen", named, offscreen, false});
    if (proxy) {
      WindowRunSetting proxied = named;
      proxied.proxyText = "127.0.0.1:" + std::to_string(proxy->Port());
      shapes.push_back({"http-proxy", proxied, realDisplay, false});
    }
  }
  const WindowRunSetting numeric{"http://" + numericHost + "/",
                                 "http://" + numericHost + "/hub/",
                                 numericHost,
                                 numericHost + "/hub/",
                                 "",
                                 0,
                                 results};
  shapes.push_back({"one-numeric-host", numeric, realDisplay, unmapped.has_value()});

  // The peers on the first shape's lens page of one taken name.
  const std::string probe = shapes.front().setting.lensBase + names[1];
  const double wrkOne = WrkRate(probe, 1, 1, 3);
  const double requestMs = wrkOne > 0 ? 1000.0 / wrkOne : 0;
  std::printf("wrk-1-connection: %.0f requests/s\n", wrkOne);
  std::printf("wrk-request-time: %.1f us\n", requestMs * 1000);
  {
    std::ofstream config(folder / "urls.txt");
    for (const std::string& name : names) {
      config << "url = \"" << shapes.front().setting.lensBase << name
             << "\"\noutput = \"/dev/null\"\n";
      config << "url = \"" << shapes.front().setting.hubBase << name
             << "\"\noutput = \"/dev/null\"\n";
    }
  }
  const ChildRun curl = RunChild({"/usr/bin/curl", "-s", "--parallel", "--parallel-max", "300",
                                  "-K", (folder / "urls.txt").string()});
  if (curl.status != 0) std::printf("curl-parallel-300: failed (status %d)\n", curl.status);
  std::printf("curl-parallel-300-connections-kept-wall: %.0f ms\n", curl.wallMs);
  std::printf("curl-parallel-300-connections-kept-cpu-per-request: %.1f us\n",
              curl.cpuSeconds * 1e6 / kChecks);
  std::fflush(stdout);

  for (const Shape& shape : shapes) {
    if (!onlyShape.empty() && shape.name != onlyShape) continue;
    const int shapeRounds = &shape == &shapes.front() ? rounds : 1;
    for (const int workers : counts) {
      std::vector<Round> done;
      for (int round = 0; round < shapeRounds; ++round) {
        // ab just before each window run: the machine may be shared, and the
        // ratio should compare the two under the same load.
        const AbFigures ab = RunAb(probe, kAbRequests, workers);
        if (!ab.ok) {
          std::printf("%s-%d-workers-ab-c%d: failed\n", shape.name.c_str(), workers, workers);
          continue;
        }
        if (std::optional<Figures> f = RunWindow(shape, workers, wrap))
          done.push_back({std::move(*f), ab});
      }
      if (!done.empty())
        PrintRounds(shape, workers, Rounds(std::move(done), kChecks), requestMs, freeNames);
    }
  }

  // The short list at 301 workers: most of its time is the start spacing,
  // where the workers are done and the window has nothing to show.
  if (onlyShape.empty() || onlyShape == shortList) {
    Shape shortShape = shapes.front();
    shortShape.name = shortList;
    shortShape.hasTargets = false;
    shortShape.setting.keywordsWithSpace = kShortListKeywordsWithSpace;
    const WindowRunSetting& s = shortShape.setting;
    const std::vector<std::string> shortNames = NamesOf(KeywordText(s.keywordsWithSpace));
    const long shortFree =
        std::count_if(shortNames.begin(), shortNames.end(),
                      [](const std::string& n) { return (n.back() - '0') % 2 == 0; });
    std::vector<Round> done;
    for (int round = 0; round < rounds; ++round) {
      const AbFigures ab = RunAb(probe, s.Checks(), 301);
      if (!ab.ok) {
        std::printf("%s-301-workers-ab-c301: failed\n", shortList);
        continue;
      }
      if (std::optional<Figures> f = RunWindow(shortShape, 301, wrap))
        done.push_back({std::move(*f), ab});
    }
    if (!done.empty()) {
      const Rounds r(std::move(done), s.Checks());
      PrintRounds(shortShape, 301, r, requestMs, shortFree);
      const double ratio =
          r.Of([&s](const Round& x) {
             return x.window.at("cpu-whole-run-s") * 1e6 / s.Checks() / x.ab.cpuPerRequestUs;
           }).median();
      std::printf("%s-301-workers-whole-run-target: 1.6 x ab  (%s)\n", shortList,
                  Verdict(ratio <= 1.6));
    }
  }

  std::printf("bench-duration: %.0f s\n", Ms(Clock::now() - benchStart) / 1000);
  return 0;
}

}  // namespace
}  // namespace marloway::bench

int main(int argc, char** argv) { return marloway::bench::Main(argc, argv); }
