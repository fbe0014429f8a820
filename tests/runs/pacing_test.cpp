#include <QCheckBox>
#include <QRadioButton>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>

#include "run_fixture.h"
#include "support/wait_recorder.h"

namespace marloway::testing {
namespace {

// The pauses as the run's threads ask for them at the wait itself, read
// on shortened waits: the splitter's gaps, the search-rank pause (the
// smallest and the largest draw, or "Do not check") and the
// link-popularity worker's look, with the bounds of their random draws.
TEST_F(RunTest, EveryPauseOfARunIsAskedForAsPrescribed) {
  struct Case {
    bool doNotCheck;
    std::vector<std::string> search;
    std::vector<int> searchBounds;
  };
  const Case cases[] = {
      {false, {"wait 2000", "wait 5999"}, {4000, 4000}},
      {true, {"wait 2", "wait 2"}, {}},
  };
  for (const Case& c : cases) {
    WaitRecorder recorder;
    auto bounds = std::make_shared<std::map<std::string, std::vector<int>>>();
    auto mutex = std::make_shared<std::mutex>();
    WorkerSeams seams = FastSeams();
    seams.waitLength = recorder.Length();
    seams.randomBelow = [bounds, mutex](int bound) {
      std::lock_guard<std::mutex> lock(*mutex);
      std::vector<int>& asked = (*bounds)[ThisThreadName()];
      asked.push_back(bound);
      // The search-rank worker's draws: the smallest, then the largest.
      return bound == 4000 ? (asked.size() == 1 ? 0 : 3999) : 0;
    };
    MakeForm(seams);
    web->SetDefault(WebService::kLens, FakeWeb::Page(FakeWeb::FreeLensPage()));
    form->CheckBox2->setChecked(false);
    form->RadioButton3->setChecked(c.doNotCheck);
    if (!c.doNotCheck) form->RadioButton1->setChecked(true);
    form->Edit2->setText("3");
    Start("a\nb");
    ASSERT_TRUE(WaitForCompletion()) << c.doNotCheck;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return form->MainThread.HasEnded() && form->GoogleThread.HasEnded(); }, 10000));
    // One gap after each worker start, the empty share's too.
    EXPECT_EQ(recorder.AskedBy("splitter"),
              (std::vector<std::string>{"delay 100", "delay 100", "delay 100"}));
    EXPECT_EQ(recorder.AskedBy("search"), c.search) << c.doNotCheck;
    const std::vector<std::string> links = recorder.AskedBy("links");
    ASSERT_FALSE(links.empty());
    EXPECT_TRUE(std::all_of(links.begin(), links.end(), [](const std::string& w) {
      return w == "wait 700";
    })) << links.front();
    std::lock_guard<std::mutex> lock(*mutex);
    EXPECT_EQ((*bounds)["search"], c.searchBounds) << c.doNotCheck;
    const std::vector<int>& linkBounds = (*bounds)["links"];
    ASSERT_FALSE(linkBounds.empty());
    EXPECT_TRUE(std::all_of(linkBounds.begin(), linkBounds.end(), [](int b) { return b == 4; }));
    for (const auto& [thread, asked] : *bounds) {
      EXPECT_TRUE(thread == "search" || thread == "links") << thread << " drew";
    }
    PressStop(*form);
  }
}

// Each thread of a run says what it is; the splitter is held in its last
// gap and every request hangs, so that all of them are there at once.
TEST_F(RunTest, TheThreadsOfARunAreNamedForWhatTheyDo) {
  for (WebService s : {WebService::kLens, WebService::kHub, WebService::kSearch})
    web->SetDefault(s, FakeWeb::Hang());
  WorkerSeams seams = FastSeams();
  seams.waitLength = [gaps = std::make_shared<std::atomic<int>>(0)](TimedWait kind,
                                                                    std::chrono::milliseconds d) {
    if (kind == TimedWait::kDelay && ++*gaps >= 3)
      return std::chrono::milliseconds(std::chrono::hours(1));
    return std::max(d / 20, std::chrono::milliseconds(1));
  };
  MakeForm(seams);
  form->Edit2->setText("3");
  Start("a\nb\nc");
  const std::multiset<std::string> expected = {"splitter", "avail-1", "avail-2", "avail-3",
                                               "search",   "links",   "writer"};
  std::multiset<std::string> names;
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        names = ThreadNamesOfThisProcess();
        return std::all_of(expected.begin(), expected.end(),
                           [&](const std::string& n) { return names.count(n) == 1; });
      },
      10000));
  for (const std::string& n : expected) EXPECT_EQ(names.count(n), 1u) << n;
}

}  // namespace
}  // namespace marloway::testing
