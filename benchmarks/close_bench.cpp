// How fast Stop, and closing the window, end every thread of a full run: 301
// availability workers blocked reading loopback pages that never come (and
// the search-rank worker likewise), with time-outs of ten minutes, so that
// an end that waited for a time-out would show. In the paused variants the
// run is paused while the workers are still being started, so the later
// ones are parked at their first check point.

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "bench_figures.h"
#include "bench_window.h"
#include "support/fake_web.h"
#include "support/scratch_folder.h"

namespace marloway::bench {
namespace {

using namespace std::chrono_literals;

constexpr int kWorkers = 301;
constexpr int kRounds = 5;
constexpr double kTargetMs = 100.0;

enum class Ending { kStop, kClose };

struct Round {
  bool ready = false;
  int parked = 0;
  double endMs = 0;
  std::size_t left = 0;
};

Round RunOnce(Ending ending, bool paused, const std::filesystem::path& resultsFile) {
  FakeWeb web;
  for (WebService s :
       {WebService::kLens, WebService::kHub, WebService::kSearch, WebService::kExplorer}) {
    web.SetDefault(s, FakeWeb::Hang());
  }
  FormSeams seams = ReportingSeams(resultsFile);
  // Workers start 1 ms apart instead of 100; every time-out is ten minutes.
  seams.workers.waitLength = [](TimedWait kind, std::chrono::milliseconds d) {
    return kind == TimedWait::kDelay ? d / 100 : d;
  };
  seams.workers.timeouts = HttpTimeouts{600'000, 600'000, 600'000, 600'000};
  auto form = std::make_unique<TForm1>(web.Addresses(), std::move(seams));
  form->Button3Click();
  QString keywords;
  for (int i = 0; i < 400; ++i) keywords += QString("c%1\n").arg(i);
  form->Memo1->setPlainText(keywords);
  form->Edit2->setText(QString::number(kWorkers));
  form->show();
  QApplication::processEvents();

  Round round;
  form->Button1Click();
  const auto lensRequests = [&] {
    return static_cast<int>(web.RequestsTo(WebService::kLens).size());
  };
  if (paused) {
    round.ready = web.WaitForRequestsTo(WebService::kLens, kWorkers / 2, 30s);
    form->Button2Click();
    // Every worker is either blocked in its read or parked before its first
    // request, and the link-popularity worker is parked in its polling.
    RunControl& run = form->CurrentRun()->Run();
    round.ready = round.ready && QTest::qWaitFor(
                                     [&] {
                                       return !form->WorkThread(kWorkers - 1).IsEmpty() &&
                                              lensRequests() + run.ParkedCount() == kWorkers + 1;
                                     },
                                     30000);
    round.parked = run.ParkedCount();
  } else {
    round.ready = web.WaitForRequestsTo(WebService::kLens, kWorkers, 30s) &&
                  web.WaitForRequestsTo(WebService::kSearch, 1, 30s);
  }
  QApplication::processEvents();

  const auto press = Clock::now();
  if (ending == Ending::kStop) {
    form->Button4Click();
    form->Threads().JoinAll();
  } else {
    form->close();
  }
  round.endMs = Ms(Clock::now() - press);
  round.left = form->Threads().Count();
  form.reset();
  return round;
}

int Main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const testing::ScratchFolder folder("marloway-close-bench");

  struct Variant {
    const char* figure;
    Ending ending;
    bool paused;
  };
  const Variant variants[] = {
      {"stop-to-last-thread-ended", Ending::kStop, false},
      {"stop-paused-to-last-thread-ended", Ending::kStop, true},
      {"close-to-last-thread-ended", Ending::kClose, false},
      {"close-paused-to-last-thread-ended", Ending::kClose, true},
  };
  std::printf("threads: %d availability workers\n", kWorkers);
  for (const Variant& v : variants) {
    std::vector<double> times;
    int parked = 0;
    bool allReady = true;
    std::size_t left = 0;
    for (int i = 0; i < kRounds; ++i) {
      const Round r = RunOnce(v.ending, v.paused, folder / "results.csv");
      times.push_back(r.endMs);
      parked = std::max(parked, r.parked);
      allReady = allReady && r.ready;
      left = std::max(left, r.left);
    }
    const double worst = *std::max_element(times.begin(), times.end());
    if (!allReady)
      std::printf("%s-set-up-complete: 0 (a round did not reach its blocked state)\n", v.figure);
    if (left != 0) std::printf("%s-threads-left: %zu\n", v.figure, left);
    if (v.paused) std::printf("%s-parked-threads: %d\n", v.figure, parked);
    std::printf("%s: %.2f ms  (median of %d)\n", v.figure, Median(times), kRounds);
    std::printf("%s-worst: %.2f ms  (target < %.0f: %s)\n", v.figure, worst, kTargetMs,
                worst < kTargetMs ? "met" : "MISSED");
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace
}  // namespace marloway::bench

int main(int argc, char** argv) { return marloway::bench::Main(argc, argv); }
