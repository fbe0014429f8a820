// The run-state line in the top band: what a run is doing, about how long it
// has left, and when it is paused, stopped or done.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <filesystem>
#include <thread>

#include "app/band_lines.h"
#include "app/run_state.h"
#include "form_fixture.h"

namespace marloway::testing {
namespace {

TEST(RunStateText, AboutHowLong) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "about 1 s"},       {40, "about 40 s"},     {59, "about 59 s"},
      {60, "about 1 min"},    {61, "about 2 min"},    {1560, "about 26 min"},
      {3600, "about 1 h"},    {3601, "about 1 h 1 min"}, {12000, "about 3 h 20 min"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(AboutHowLong(seconds), text) << seconds;
}

TEST(RunStateText, SecondsLeftFromTheRateSeenElseFromThePacing) {
  struct Case {
    int left, done;
    std::int64_t elapsedMs;
    std::optional<std::int64_t> pacingMs;
    std::optional<std::int64_t> seconds;
  } cases[] = {
      {3000, 0, 0, kSearchPacingMs, 12000},        // 3000 keywords at 4 s: 3 h 20 min
      {3000, 10, 50000, kSearchPacingMs, 15000},   // the 5 s seen so far win over the 4 s
      {450, 0, 0, kLinkPacingMs, 1733},            // 450 pages at 3.85 s
      {7, 3, 1000, std::nullopt, 3},               // 333 ms a page, rounded up
      {5, 0, 1000, std::nullopt, std::nullopt},    // nothing seen, no pacing
      {0, 0, 0, kSearchPacingMs, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SecondsLeft(c.left, c.done, c.elapsedMs, c.pacingMs), c.seconds)
        << c.left << " left, " << c.done << " done";
  }
}

RunFigures InPhase(RunFigures::Phase phase) {
  RunFigures figures;
  figures.phase = phase;
  return figures;
}

TEST(RunStateText, EachPhaseHasItsText) {
  using Phase = RunFigures::Phase;
  RunFigures running;
  running.phase = Phase::kRunning;
  running.pagesLeft = 1200;
  running.pagesTotal = 20000;
  running.keywordsLeft = 3000;
  running.keywordsSeconds = 12000;
  running.linksQueued = 450;
  running.linksSeconds = 1560;
  RunFigures ending = running;
  ending.pagesLeft = 0;
  ending.keywordsLeft = 1;
  ending.keywordsSeconds = 4;
  ending.linksQueued = 1;
  ending.linksSeconds = std::nullopt;
  RunFigures finishing = ending;
  finishing.keywordsLeft = 0;
  finishing.linksQueued = 0;
  RunFigures paced = running;
  paced.pagesSeconds = 75;
  RunFigures done;
  done.phase = Phase::kDone;
  done.resultsFile = "/home/w/results.csv";
  const std::pair<RunFigures, const char*> cases[] = {
      {RunFigures{}, ""},
      {running,
       "Pages: 1200 of 20000 left. Search ranks: 3000 keywords, about 3 h 20 min. Link "
       "popularity: 450 pages queued, about 26 min."},
      {paced,
       "Pages: 1200 of 20000 left, about 2 min. Search ranks: 3000 keywords, about 3 h 20 min. "
       "Link popularity: 450 pages queued, about 26 min."},
      {ending, "Pages: all checked. Search ranks: 1 keyword, about 4 s. Link popularity: 1 page "
               "queued."},
      {finishing, "Pages: all checked. Search ranks: done. Link popularity: nothing queued."},
      {InPhase(Phase::kPaused), "Paused."},
      {InPhase(Phase::kStopped), "Stopped."},
      {done, "Done. Results saved to /home/w/results.csv."},
  };
  for (const auto& [figures, text] : cases) EXPECT_EQ(RunStateText(figures), text);
  EXPECT_EQ(RunStateText(InPhase(Phase::kNoPageChecked)).rfind("No page is being checked", 0),
            0u);
}

// A run whose network workers end at their start (the proxy port is no
// number) while the splitter, held in its first gap, still counts as a page
// worker; the test plays the workers' tallies and steps on a clock of its own.
class RunStateTest : public FormTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder.isValid());
    FormSeams seams = RecordingSeams(&seen);
    seams.windowMilliseconds = [this] { return clockMs.load(); };
    seams.workers.delay = [this](RunControl& run, std::chrono::milliseconds) {
      return holdSplitter ? run.Delay(std::chrono::hours(1)) : true;
    };
    form = std::make_unique<TForm1>(TestAddresses(), seams);
    form->show();
    file = folder.filePath("results.csv").toStdString();
    ChooseFile(QString::fromStdString(file));
    form->Edit5->setText("proxy:none");
    form->CheckBox2->setChecked(false);
  }
  void Start(const QString& keywords) {
    form->Memo1->setPlainText(keywords);
    form->Button1Click();
    ASSERT_TRUE(seen.messages.empty());
    ASSERT_TRUE(seen.errors.empty());
  }
  QString Line() { return form->Band().RunStateLine()->text(); }
  // A step from a worker thread, applied through the window's batch.
  void PostStepAndWait() {
    const QString before = form->Label14->text();
    std::shared_ptr<RunContext> run = form->CurrentRun();
    std::thread([run] { run->StepProgress(1); }).join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->Label14->text() != before; }, 5000));
  }

  QTemporaryDir folder;
  std::string file;
  std::atomic<std::int64_t> clockMs{1'000'000};
  bool holdSplitter = true;
};

TEST_F(RunStateTest, CountsChangeTheLineAtMostOnceASecond) {
  Start("a\nb\nc\nd\ne\nf\ng\nh\ni\nj");
  EXPECT_TRUE(form->Band().RunStateLine()->isVisibleTo(form.get()));
  EXPECT_EQ(Line(), "Pages: 10 of 10 left. Search ranks: 10 keywords, about 40 s. Link popularity: "
                    "nothing queued.");

  form->CurrentRun()->Tally().pagesChecked += 3;
  clockMs += 999;
  PostStepAndWait();
  EXPECT_EQ(Line().left(21), "Pages: 10 of 10 left.") << "not a second yet";

  clockMs += 1;
  PostStepAndWait();
  EXPECT_EQ(Line(), "Pages: 7 of 10 left, about 3 s. Search ranks: 10 keywords, about 40 s. Link "
                    "popularity: nothing queued.");

  // With no step at all, the line still follows within a second.
  form->CurrentRun()->Tally().keywordsSearched += 5;
  form->CurrentRun()->Queue().Append("http://127.0.0.1:1/a");
  clockMs += 1000;
  ASSERT_TRUE(QTest::qWaitFor([&] { return Line().contains("5 keywords"); }, 5000)) << Line().toStdString();
  // 2 s for 5 keywords, 400 ms each; the link box is not ticked, so no time.
  EXPECT_EQ(Line(), "Pages: 7 of 10 left, about 5 s. Search ranks: 5 keywords, about 2 s. Link "
                    "popularity: 1 page queued.");
}

TEST_F(RunStateTest, PausedStoppedAndDoneAreSaidAtOnce) {
  Start("a");
  form->Button2Click();
  EXPECT_EQ(Line(), "Paused.");
  form->Button2Click();
  EXPECT_TRUE(Line().startsWith("Pages: 1 of 1 left.")) << Line().toStdString();

  form->StepProgress(3);
  form->FlushSaves();
  EXPECT_EQ(Line().toStdString(), "Done. Results saved to " + file + ".");

  form->Button4Click();
  EXPECT_EQ(Line(), "Stopped.");
}

// A new name from Browse has not been written yet: the line keeps naming
// the file that holds the results until a save writes the new one.
TEST_F(RunStateTest, DoneNamesTheFileTheLastSaveWrote) {
  Start("a");
  form->StepProgress(3);
  form->FlushSaves();
  const std::string next = folder.filePath("next.csv").toStdString();
  clockMs += 1000;
  ChooseFile(QString::fromStdString(next));
  EXPECT_EQ(Line().toStdString(), "Done. Results saved to " + file + ".");
  EXPECT_FALSE(std::filesystem::exists(next));

  clockMs += 1000;
  form->StepProgress(1);
  form->FlushSaves();
  EXPECT_EQ(Line().toStdString(), "Done. Results saved to " + next + ".");
}

TEST_F(RunStateTest, ATargetWhoseSaveFailedIsNotDoneAndTheNoticeTakesTheLine) {
  Start("a");
  std::filesystem::create_directory(file);
  form->StepProgress(3);
  form->FlushSaves();
  EXPECT_FALSE(Line().startsWith("Done")) << Line().toStdString();
  EXPECT_TRUE(form->Band().SaveNotice()->isVisibleTo(form.get()));
  EXPECT_FALSE(form->Band().RunStateLine()->isVisibleTo(form.get()));
  std::filesystem::remove(file);
  form->StepProgress(1);
  form->FlushSaves();
  EXPECT_FALSE(form->Band().SaveNotice()->isVisibleTo(form.get()));
  EXPECT_TRUE(form->Band().RunStateLine()->isVisibleTo(form.get()));
  EXPECT_TRUE(Line().startsWith("Done")) << Line().toStdString();
}

TEST_F(RunStateTest, ARunWhoseWorkersAllEndedAtTheirStartSaysNoPageIsChecked) {
  holdSplitter = false;
  Start("a\nb");
  ASSERT_TRUE(QTest::qWaitFor([&] { return Line().startsWith("No page is being checked"); }, 5000))
      << Line().toStdString();
}

}  // namespace
}  // namespace marloway::testing
