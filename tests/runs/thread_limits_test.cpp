#include <QLabel>
#include <QPushButton>

#include <cerrno>
#include <cstring>
#include <memory>
#include <set>

#include "app/band_lines.h"
#include "checks/google_thread.h"
#include "checks/query_encoder.h"
#include "checks/work_thread.h"
#include "checks/yahoo_thread.h"
#include "run_fixture.h"

namespace marloway::testing {
namespace {

const std::string kNoThreads = std::strerror(EAGAIN);

// How many starts of one availability worker the gate was asked for, and
// how many of them it failed as a system out of threads would.
struct SlotStarts {
  int slot;
  int failures;
  std::shared_ptr<std::atomic<int>> tries = std::make_shared<std::atomic<int>>(0);

  ThreadGroup::StartGate Gate() const {
    return [slot = slot, failures = failures, tries = tries](const WorkerThread& thread) {
      const auto* worker = dynamic_cast<const TWorkThread*>(&thread);
      if (worker == nullptr || worker->Slot != slot) return 0;
      return tries->fetch_add(1) < failures ? EAGAIN : 0;
    };
  }
};

class ThreadLimitTest : public RunTest {
 protected:
  std::string RunStateLine() const { return form->Band().RunStateLine()->text().toStdString(); }
};

// Ten names over three workers: shares w0-w3, w4-w6 and w7-w9; the middle
// worker's starts fail. Ten failures are carried by the retries; an
// eleventh marks its share as failed checks, each name stepped without a
// request of its own and without a link query.
TEST_F(ThreadLimitTest, AWorkerThatCannotStartIsTriedTenTimesMoreThenItsShareIsMarked) {
  struct Case {
    int failures;
    bool marked;
  };
  const Case cases[] = {{3, false}, {10, false}, {11, true}, {1000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.failures) + " failed starts");
    const SlotStarts starts{1, c.failures};
    WorkerSeams seams = FastSeams();
    seams.threadStart = starts.Gate();
    MakeForm(seams);
    web->Clear();
    web->SetDefault(WebService::kLens, FakeWeb::Page(FakeWeb::TakenPage()));
    web->SetDefault(WebService::kExplorer, FakeWeb::Page(FakeWeb::ExplorerCountPage("5")));
    form->CheckBox2->setChecked(false);
    form->CheckBox4->setChecked(false);
    form->CheckBox5->setChecked(false);
    form->CheckBox6->setChecked(true);
    form->RadioButton3->setChecked(true);
    form->Edit2->setText("3");
    Start(Lines("w", 10));
    ASSERT_TRUE(WaitForCompletion());
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->MainThread.HasEnded(); }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return RunStateLine().find("Done.") == 0; }, 10000))
        << RunStateLine();
    EXPECT_EQ(starts.tries->load(), std::min(c.failures + 1, kWorkerStartRetries + 1));

    std::set<std::string> asked;
    for (const auto& r : web->RequestsTo(WebService::kLens)) asked.insert(r.target.substr(1));
    std::set<std::string> queried;
    for (const auto& r : web->RequestsTo(WebService::kExplorer)) queried.insert(r.target);
    const std::string results = ReadResults();
    for (int k = 0; k < 10; ++k) {
      const std::string name = "w" + std::to_string(k);
      const bool ofFailedShare = c.marked && k >= 4 && k <= 6;
      const int row = k + 1;
      SCOPED_TRACE(name);
      EXPECT_EQ(Cell(SiteKind::kLens, kNameColumn, row), name);
      if (ofFailedShare) {
        EXPECT_EQ(Cell(SiteKind::kLens, kResultColumn, row), "Error");
        EXPECT_EQ(Cell(SiteKind::kLens, kLinkColumn, row), "Timeout");
        EXPECT_EQ(Cell(SiteKind::kLens, kPopularityColumn, row), "---");
        EXPECT_EQ(asked.count(name), 0u);
        EXPECT_NE(results.find(name + ",Error," + LensPage(name) + ",---,"), std::string::npos)
            << results;
      } else {
        EXPECT_EQ(Cell(SiteKind::kLens, kResultColumn, row), "Exists");
        EXPECT_EQ(Cell(SiteKind::kLens, kPopularityColumn, row), "5");
        EXPECT_EQ(asked.count(name), 1u);
        EXPECT_NE(results.find(name + ",Exists," + LensPage(name) + ",5,"), std::string::npos)
            << results;
      }
      const bool linkQueried = queried.count("/search?p=" + EncodeQuery(LensPage(name)) +
                                             "&bwm=i&bwms=p&bwmf=u&fr=sexp-rd&fr2=seo-rd-se") == 1;
      EXPECT_EQ(linkQueried, !ofFailedShare);
    }
    const std::string line = RunStateLine();
    EXPECT_NE(line.find("Done."), std::string::npos) << line;
    const std::string notStarted = "1 worker could not start: " + kNoThreads + ".";
    EXPECT_EQ(line.find(notStarted) != std::string::npos, c.marked) << line;
    EXPECT_EQ(line.find("ended before their first request"), std::string::npos) << line;
    PressStop(*form);
  }
}

// Every worker's start fails for good: the whole list is marked, the bar
// reaches its target and the line counts the workers.
TEST_F(ThreadLimitTest, NoWorkerStartingStillMarksEveryNameAndSaysHowMany) {
  WorkerSeams seams = FastSeams();
  seams.threadStart = [](const WorkerThread& thread) {
    return dynamic_cast<const TWorkThread*>(&thread) ? EAGAIN : 0;
  };
  MakeForm(seams);
  web->SetDefault(WebService::kSearch, FakeWeb::Page(FakeWeb::SearchPage({})));
  form->CheckBox5->setChecked(false);
  form->Edit2->setText("4");
  Start("apple pie\nplum\nplum");
  ASSERT_TRUE(WaitForCompletion());
  ASSERT_TRUE(QTest::qWaitFor([&] { return RunStateLine().find("Done.") == 0; }, 10000))
      << RunStateLine();
  EXPECT_TRUE(web->RequestsTo(WebService::kLens).empty());
  EXPECT_TRUE(web->RequestsTo(WebService::kHub).empty());
  for (SiteKind site : kSites) {
    for (int row = 1; row < form->TableRowCount; ++row) {
      EXPECT_EQ(Cell(site, kResultColumn, row), "Error") << row;
      EXPECT_EQ(Cell(site, kLinkColumn, row), "Timeout") << row;
    }
  }
  const std::string line = RunStateLine();
  EXPECT_NE(line.find("4 workers could not start: " + kNoThreads + "."), std::string::npos) << line;
  EXPECT_EQ(line.find("ended before their first request"), std::string::npos) << line;
  PressStop(*form);
}

TEST_F(ThreadLimitTest, StopEndsTheWaitBeforeTheNextTryAtOnce) {
  const SlotStarts starts{0, 1000};
  WorkerSeams seams = FastSeams();
  // The wait between tries would outlast the test by far.
  seams.waitLength = [](TimedWait, std::chrono::milliseconds) { return std::chrono::hours(1); };
  seams.threadStart = starts.Gate();
  MakeForm(seams);
  form->Edit2->setText("1");
  Start("apple");
  ASSERT_TRUE(QTest::qWaitFor([&] { return starts.tries->load() == 1; }, 10000));
  PressStop(*form);
  EXPECT_TRUE(QTest::qWaitFor([&] { return form->MainThread.HasEnded(); }, 10000));
  EXPECT_EQ(starts.tries->load(), 1);
  EXPECT_EQ(Cell(SiteKind::kLens, kResultColumn, 1), "");
}

// The splitter, the search-rank worker or the link-popularity worker that
// cannot start fails Start: an error box with the system's words, no
// thread of the run left going, Start enabled for the next try.
TEST_F(ThreadLimitTest, StartThatCannotStartOneOfItsOwnThreadsSaysWhyAndLeavesNothingGoing) {
  struct Case {
    const char* thread;
    bool (*is)(const WorkerThread&);
  };
  const Case cases[] = {
      {"splitter", [](const WorkerThread& t) { return !!dynamic_cast<const TMainThread*>(&t); }},
      {"search ranks",
       [](const WorkerThread& t) { return !!dynamic_cast<const TGoogleThread*>(&t); }},
      {"link popularity",
       [](const WorkerThread& t) { return !!dynamic_cast<const TYahooThread*>(&t); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.thread);
    auto fail = std::make_shared<std::atomic<bool>>(true);
    WorkerSeams seams = FastSeams();
    seams.threadStart = [fail, is = c.is](const WorkerThread& thread) {
      return fail->load() && is(thread) ? EAGAIN : 0;
    };
    MakeForm(seams);
    web->Clear();
    web->SetDefault(WebService::kLens, FakeWeb::Page(FakeWeb::TakenPage()));
    web->SetDefault(WebService::kHub, FakeWeb::Page(FakeWeb::TakenPage()));
    form->RadioButton3->setChecked(true);
    form->Memo1->setPlainText("apple\nplum");
    PressStart(*form);
    ASSERT_EQ(seen.errors.size(), 1u);
    EXPECT_EQ(seen.errors.front().toStdString(),
              "The run could not start its threads: " + kNoThreads + ".");
    EXPECT_TRUE(form->Button1->isEnabled());
    EXPECT_EQ(form->Threads().Count(), 0u);
    for (const ThreadHandle& t : RunThreads()) EXPECT_TRUE(t.HasEnded());

    // Once threads can be made again, the same window runs to the end.
    seen.errors.clear();
    fail->store(false);
    PressStart(*form);
    EXPECT_TRUE(seen.errors.empty());
    ASSERT_TRUE(WaitForCompletion());
    EXPECT_EQ(Cell(SiteKind::kHub, kResultColumn, 2), "Exists");
    PressStop(*form);
  }
}

}  // namespace
}  // namespace marloway::testing
