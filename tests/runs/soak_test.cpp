// Twenty runs of 2000 names with 301 workers in one window, one after the
// other, with Pause, Resume and Stop pressed at random moments. Afterwards no
// thread of any run is left, memory is back near its level after the first
// run, and every run that was not stopped wrote exactly the expected file.
#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>

#include "run_fixture.h"
#include "tables/results_file.h"

namespace marloway::testing {
namespace {

// 0 draws a new seed each time; put a printed seed here to repeat a soak.
constexpr std::uint64_t kSeed = 0;
constexpr int kRuns = 20;
constexpr int kWorkers = 301;

// Time for the workers runs a thousand times faster: the link explorer's
// pacing of 2 to 5 seconds takes milliseconds. Waits keep at least 1 ms so
// that no worker spins. The time-outs stay real: a loaded machine serving 301
// workers must not turn slow answers into failures.
WorkerSeams SoakSeams() { return FasterSeams(1000, HttpTimeouts{}); }

// AddressSanitizer keeps up to 256 MiB of freed blocks resident in its
// quarantine, which fills over the runs, and ThreadSanitizer's shadow and
// history grow with every block the runs touch: resident memory says nothing
// under either.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kResidentMemoryMeansSomething = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kResidentMemoryMeansSomething = false;
#else
constexpr bool kResidentMemoryMeansSomething = true;
#endif
#else
constexpr bool kResidentMemoryMeansSomething = true;
#endif

long StatusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  }
  return -1;
}

long TaskCount() {
  return static_cast<long>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                         std::filesystem::directory_iterator()));
}

struct Name {
  std::string text;
  bool lensExists;
  bool hubExists;
};

// 666 two-word keywords in three formats and two single words: 2000 names.
// One in fifty exists on each site, so the link explorer has work too.
std::vector<Name> SoakNames(QString& keywords) {
  std::vector<Name> names;
  auto add = [&](std::string text) {
    const int i = static_cast<int>(names.size());
    names.push_back({std::move(text), i % 50 == 0, i % 50 == 25});
  };
  for (int k = 0; k < 666; ++k) {
    const std::string word = "k" + std::to_string(k);
    keywords += QString::fromStdString(word + " s\n");
    add(word + "s");
    add(word + "-s");
    add(word + "_s");
  }
  for (const char* solo : {"solo0", "solo1"}) {
    keywords += QString(solo) + "\n";
    add(solo);
  }
  return names;
}

struct Line {
  std::string name, result, address, popularity, rank;
};

std::vector<Line> Expected(const std::vector<Name>& names, const SiteAddresses& a) {
  std::vector<Line> lines;
  for (SiteKind site : kSites) {
    for (const Name& n : names) {
      const bool exists = site == SiteKind::kLens ? n.lensExists : n.hubExists;
      const std::string& page = site == SiteKind::kLens ? a.LensPageBase : a.HubPageBase;
      const std::string& claim = site == SiteKind::kLens ? a.LensClaimBase : a.HubCreateBase;
      lines.push_back({n.text, exists ? "Exists" : "Available", (exists ? page : claim) + n.text,
                       exists ? "42" : "---", "---"});
    }
  }
  return lines;
}

std::vector<Line> Parse(const std::string& file) {
  std::vector<Line> lines;
  std::size_t at = 0;
  while (at < file.size()) {
    const std::size_t end = file.find("\r\n", at);
    if (end == std::string::npos) break;
    std::vector<std::string> fields;
    std::size_t from = at;
    for (;;) {
      const std::size_t comma = file.find(',', from);
      if (comma == std::string::npos || comma > end) {
        fields.push_back(file.substr(from, end - from));
        break;
      }
      fields.push_back(file.substr(from, comma - from));
      from = comma + 1;
    }
    fields.resize(5);
    lines.push_back({fields[0], fields[1], fields[2], fields[3], fields[4]});
    at = end + 2;
  }
  return lines;
}

// A stopped run's file: every row is named and each field is either not yet
// written or what the finished run would have written.
bool PartlyDone(const Line& got, const Line& want, const SiteAddresses& a, SiteKind site) {
  const std::string& page = site == SiteKind::kLens ? a.LensPageBase : a.HubPageBase;
  if (got.name != want.name) return false;
  if (got.result.empty()) {
    if (got.address != page + want.name) return false;
  } else if (got.result != want.result || got.address != want.address) {
    return false;
  }
  return (got.popularity.empty() || got.popularity == want.popularity) &&
         (got.rank.empty() || got.rank == want.rank);
}

class SoakTest : public RunTest {};

TEST_F(SoakTest, TwentyRunsOfTwoThousandNamesWithRandomPausesAndStops) {
  const std::uint64_t seed = kSeed != 0 ? kSeed : std::random_device{}();
  std::printf("soak seed: %llu\n", static_cast<unsigned long long>(seed));
  std::fflush(stdout);
  RecordProperty("seed", std::to_string(seed));
  std::mt19937_64 random(seed);
  auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(random) < p; };
  auto fraction = [&] { return std::uniform_real_distribution<double>(0, 1)(random); };

  QString keywords;
  const std::vector<Name> names = SoakNames(keywords);
  ASSERT_EQ(names.size(), 2000u);
  web->SetDefault(WebService::kLens, FakeWeb::Page(FakeWeb::FreeLensPage()));
  web->SetDefault(WebService::kHub, FakeWeb::Page(FakeWeb::FreeHubPage()));
  web->SetDefault(WebService::kExplorer, FakeWeb::Page(FakeWeb::ExplorerCountPage("42")));
  for (const Name& n : names) {
    if (n.lensExists) web->SetLens(n.text, FakeWeb::Page(FakeWeb::TakenPage()));
    if (n.hubExists) web->SetHub(n.text, FakeWeb::Page(FakeWeb::TakenPage()));
  }

  MakeForm(SoakSeams());
  form->CheckBox6->setChecked(true);
  form->RadioButton3->setChecked(true);
  form->Edit2->setText(QString::number(kWorkers));
  const std::vector<Line> expected = Expected(names, web->Addresses());
  const long tasksAtStart = TaskCount();
  long rssAfterFirst = 0;
  int completed = 0;

  for (int run = 0; run < kRuns; ++run) {
    // Stop in a third of the runs; pause in half, and sometimes stop while paused.
    const bool stop = chance(1.0 / 3);
    const bool pause = chance(0.5);
    const double pauseAt = fraction();
    const double stopAt = fraction();
    const int pauseMs = static_cast<int>(random() % 50);
    std::printf("run %d: %s%s\n", run, pause ? "pause, " : "", stop ? "stop" : "complete");
    std::fflush(stdout);
    SCOPED_TRACE("run " + std::to_string(run));

    web->Clear();
    std::string afterStop;
    Start(keywords);
    ASSERT_EQ(form->ProgressTarget(), 6 * 2000);
    auto reached = [&](double part) {
      const int mark = static_cast<int>(part * form->ProgressTarget());
      return QTest::qWaitFor([&] { return form->ProgressPosition() >= mark; }, 60000);
    };
    if (pause && (!stop || pauseAt < stopAt)) {
      ASSERT_TRUE(reached(pauseAt));
      PressPauseOrResume(*form);
      ASSERT_EQ(form->Button2->text(), "Resume");
      QTest::qWait(pauseMs);  // how long the user holds the run
      if (!stop || chance(0.5)) PressPauseOrResume(*form);
    }
    if (stop) {
      if (form->Button2->text() == "Pause") {
        ASSERT_TRUE(reached(stopAt));
      }
      PressStop(*form);
      afterStop = FormatResults(form->Tables(), form->TableRowCount, ",");
      const std::vector<Line> got = Parse(ReadResults());
      ASSERT_EQ(got.size(), expected.size());
      for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_TRUE(PartlyDone(got[i], expected[i], web->Addresses(),
                               i < 2000 ? SiteKind::kLens : SiteKind::kHub))
            << "line " << i << ": " << got[i].name << "," << got[i].result << "," << got[i].address
            << "," << got[i].popularity << "," << got[i].rank;
      }
    } else {
      ASSERT_TRUE(WaitForCompletion(60000))
          << form->ProgressPosition() << " of " << form->ProgressTarget();
      const std::vector<Line> got = Parse(ReadResults());
      ASSERT_EQ(got.size(), expected.size());
      for (std::size_t i = 0; i < got.size(); ++i) {
        const Line& g = got[i];
        const Line& e = expected[i];
        ASSERT_TRUE(g.name == e.name && g.result == e.result && g.address == e.address &&
                    g.popularity == e.popularity && g.rank == e.rank)
            << "line " << i << ": " << g.name << "," << g.result << "," << g.address << ","
            << g.popularity << "," << g.rank;
      }
      ++completed;
      PressStop(*form);
      afterStop = FormatResults(form->Tables(), form->TableRowCount, ",");
    }
    if (form->Button2->text() == "Resume")
      PressPauseOrResume(*form);  // the next run starts running
    ASSERT_TRUE(form->Button1->isEnabled());
    form->Threads().JoinAll();
    ASSERT_EQ(form->Threads().Count(), 0u);
    EXPECT_EQ(FormatResults(form->Tables(), form->TableRowCount, ","), afterStop)
        << "no cell changes once Stop has returned";
    if (run == 0) rssAfterFirst = StatusKb("VmRSS");
  }

  form->Threads().JoinAll();
  EXPECT_EQ(form->Threads().Count(), 0u);
  // The fake web's connection threads end once the workers' connections close.
  const bool tasksBack = QTest::qWaitFor([&] { return TaskCount() <= tasksAtStart; }, 10000);
  const long rssAtEnd = StatusKb("VmRSS");
  std::printf("threads: %ld at start, %ld at end\n", tasksAtStart, TaskCount());
  std::printf("resident memory: %ld KiB after the first run, %ld KiB after the last\n",
              rssAfterFirst, rssAtEnd);
  std::printf("runs completed: %d of %d\n", completed, kRuns);
  EXPECT_TRUE(tasksBack) << TaskCount() << " threads, " << tasksAtStart << " at start";
  if (kResidentMemoryMeansSomething) {
    EXPECT_LT(rssAtEnd - rssAfterFirst, 64L * 1024) << "KiB";
  }
}

}  // namespace
}  // namespace marloway::testing
