#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <QTest>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "app/band_lines.h"
#include "form_fixture.h"
#include "support/scratch_folder.h"

namespace marloway::testing {
namespace {

namespace fs = std::filesystem;

// A run whose network workers all end before their first request (the
// proxy port is no integer), so that only the test makes progress steps.
class ProgressTest : public FormTest {
 protected:
  void SetUp() override {
    FormTest::SetUp();
    ChooseFile(QString::fromStdString(file_.string()));
    form->Edit5->setText("proxy:none");
  }
  void StartRun(const QString& keywords, bool bothSites) {
    form->Memo1->setPlainText(keywords);
    form->CheckBox2->setChecked(bothSites);
    PressStart(*form);
    ASSERT_TRUE(seen.messages.empty());
    ASSERT_TRUE(seen.errors.empty());
  }
  // The saves at the target are written by the writer thread.
  bool Saved() {
    form->FlushSaves();
    return fs::exists(file_);
  }
  std::string ReadFile() {
    form->FlushSaves();
    std::ifstream in(file_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  ScratchFolder folder_{"marloway-progress"};
  fs::path file_ = folder_ / "results.csv";
};

// The save that the target's step hands to the writer is still waiting or
// being written when Pause saves: Pause's newer results are the ones that
// stay in the file.
TEST_F(ProgressTest, APauseSaveAfterAQueuedSaveLeavesThePauseResults) {
  StartRun("a", false);
  ASSERT_EQ(form->ProgressTarget(), 3);
  form->StepProgress(3);
  form->Tables().SetResultCell(SiteKind::kLens, kResultColumn, 1, "Exists");
  PressPauseOrResume(*form);
  ASSERT_TRUE(seen.errors.empty());
  EXPECT_EQ(ReadFile(), "a,Exists,http://127.0.0.1:1/a,,\r\n,,http://127.0.0.1:2/hub/,,\r\n");
}

TEST_F(ProgressTest, StepsMoveTheBarAndLabelsAndSaveAtTheTarget) {
  StartRun("a\nb", false);
  ASSERT_EQ(form->ProgressTarget(), 6);
  const int steps[] = {2, 1, 1, 1, 1};
  const char* positions[] = {"2", "3", "4", "5", "6"};
  for (int i = 0; i < 5; ++i) {
    form->StepProgress(steps[i]);
    EXPECT_EQ(form->Label14->text(), positions[i]);
    EXPECT_EQ(form->Label15->text(), "6");
    EXPECT_EQ(form->ProgressBar1->value(), QString(positions[i]).toInt());
    EXPECT_EQ(Saved(), i == 4) << "after step " << i;
  }
  EXPECT_EQ(ReadFile(),
            "a,,http://127.0.0.1:1/a,,\r\nb,,http://127.0.0.1:1/b,,\r\n"
            ",,http://127.0.0.1:2/hub/,,\r\n,,http://127.0.0.1:2/hub/,,\r\n");
}

TEST_F(ProgressTest, TheBarStopsAtTheTargetAndLaterStepsSaveAgain) {
  StartRun("a", false);
  ASSERT_EQ(form->ProgressTarget(), 3);
  form->StepProgress(1);
  form->StepProgress(2 - 0);
  EXPECT_EQ(form->ProgressPosition(), 3);
  ASSERT_TRUE(Saved());
  fs::remove(file_);
  form->StepProgress(2);
  EXPECT_EQ(form->ProgressPosition(), 3);
  EXPECT_EQ(form->Label14->text(), "3");
  EXPECT_EQ(form->ProgressBar1->value(), 3);
  EXPECT_TRUE(Saved()) << "every step at the target saves";
}

TEST_F(ProgressTest, AStepOfTwoOneBelowTheTargetStopsAtIt) {
  StartRun("a", false);
  form->StepProgress(2);
  EXPECT_FALSE(Saved());
  form->StepProgress(2);
  EXPECT_EQ(form->Label14->text(), "3");
  EXPECT_EQ(form->Label15->text(), "3");
  EXPECT_TRUE(Saved());
}

TEST_F(ProgressTest, StepsOfAStoppedRunAreNotApplied) {
  StartRun("a\nb", true);
  const std::shared_ptr<RunContext> stopped = form->CurrentRun();
  std::thread([stopped] {
    for (int i = 0; i < 5; ++i) stopped->StepProgress(1);
  }).join();
  PressStop(*form);  // the five steps are still queued
  // A step of the next run, queued behind them: once it shows, the stopped
  // run's steps have had their turn.
  StartRun("a\nb", true);
  const std::shared_ptr<RunContext> next = form->CurrentRun();
  ASSERT_NE(next, stopped);
  std::thread([next] { next->StepProgress(2); }).join();
  // The bar and the labels follow the count within a tenth of a second.
  ASSERT_TRUE(QTest::qWaitFor([&] { return form->ProgressBar1->value() > 0; }, 5000));
  EXPECT_EQ(form->ProgressPosition(), 2);
  EXPECT_EQ(form->Label14->text(), "2");
  EXPECT_EQ(form->ProgressBar1->value(), 2);
}

// Steps from a worker reach the window in one batch here, since the window
// takes no event while the worker posts them. Each is still its own action
// in arrival order: the clamping at 0 and at the target makes any other
// order, or the steps taken as one sum, end elsewhere; and the step that
// reaches the target saves although later ones leave the position below
// it. The bar and the labels are set once, for the whole batch.
TEST_F(ProgressTest, StepsFromWorkersAreEachTakenInOrderAndTheBarMovesOncePerBatch) {
  QStringList names;
  for (int i = 0; i < 12; ++i) names << QString("k%1").arg(i);
  StartRun(names.join('\n'), true);
  ASSERT_EQ(form->ProgressTarget(), 72);
  struct Round {
    std::vector<int> steps;
    int position;  // after the round
    bool saved;    // by one of its steps
  };
  const Round rounds[] = {
      {{5, -9, 1, 9, -3, 11}, 18, false},     // 5, 0, 1, 10, 7, 18
      {{40, 20, -6, 30, -25, -4}, 43, true},  // 58, 72 (saved), 66, 72, 47, 43
      {{-50, 3}, 3, false},
  };
  std::vector<int> shown;
  QObject listening;  // ends the connection with the test
  QObject::connect(form->ProgressBar1, &QProgressBar::valueChanged, &listening,
                   [&shown](int v) { shown.push_back(v); });
  std::shared_ptr<RunContext> run = form->CurrentRun();
  std::vector<int> expectedShown;
  for (const Round& round : rounds) {
    std::thread([run, &round] {
      for (int step : round.steps) run->StepProgress(step);
    }).join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.size() > expectedShown.size(); }, 5000));
    expectedShown.push_back(round.position);
    EXPECT_EQ(form->ProgressPosition(), round.position);
    EXPECT_EQ(form->Label14->text(), QString::number(round.position));
    EXPECT_EQ(form->Label15->text(), "72");
    EXPECT_EQ(Saved(), round.saved) << "after the round that ends at " << round.position;
    fs::remove(file_);
  }
  EXPECT_EQ(shown, expectedShown);
}

// The same run on a pacing clock of the test's own: every step still moves
// the count, but the bar and the labels follow at most ten times a second
// of that clock, and at once at each command.
class PacedProgressTest : public ProgressTest {
 protected:
  void SetUp() override {
    FormSeams seams = RecordingSeams(&seen);
    seams.pacingMilliseconds = [this] { return pacingMs.load(); };
    form = std::make_unique<TForm1>(TestAddresses(), seams);
    form->show();
    QApplication::processEvents();
    ChooseFile(QString::fromStdString(file_.string()));
    form->Edit5->setText("proxy:none");
  }
  // Updates of what the user sees, each counted where its text or value
  // changed.
  struct Updates {
    int labels = 0;
    int bar = 0;
    int runState = 0;
  };
  void Note(Updates& u) {
    const QString texts[] = {form->Label14->text(), form->Label15->text(),
                             form->Band().RunStateLine()->text()};
    u.labels += int(texts[0] != shown_[0]) + int(texts[1] != shown_[1]);
    u.runState += int(texts[2] != shown_[2]);
    std::copy(std::begin(texts), std::end(texts), shown_);
  }
  QString shown_[3];
  std::atomic<std::int64_t> pacingMs{1'000'000};
};

TEST_F(PacedProgressTest, AThousandStepsInTwoSecondsShowAtMostTwentyTimesPlusEachCommand) {
  QStringList names;
  for (int i = 0; i < 400; ++i) names << QString("n%1").arg(i);
  StartRun(names.join('\n'), false);
  ASSERT_EQ(form->ProgressTarget(), 1200);
  Updates u;
  Note(u);
  u = {};
  QObject listening;
  QObject::connect(form->ProgressBar1, &QProgressBar::valueChanged, &listening,
                   [&u](int) { ++u.bar; });
  const std::shared_ptr<RunContext> run = form->CurrentRun();
  for (int i = 1; i <= 1000; ++i) {
    pacingMs += 2;
    run->StepProgress(1);
    form->TakeWorkerNews();
    ASSERT_EQ(form->ProgressPosition(), i) << "every step is counted at once";
    // Each command shows the count as it is, at once.
    if (i == 500 || i == 700) {
      PressPauseOrResume(*form);
      ASSERT_TRUE(seen.errors.empty());
      EXPECT_EQ(form->Label14->text(), QString::number(i));
      EXPECT_EQ(form->ProgressBar1->value(), i);
    }
    Note(u);
  }
  const int commands = 2;
  EXPECT_LE(u.labels, 20 + commands);
  EXPECT_LE(u.bar, 20 + commands);
  EXPECT_LE(u.runState, 20 + commands);
  EXPECT_GE(u.labels, 10) << "the labels followed the steps while they came";

  // The last steps are shown once the interval is over, with no step after them.
  pacingMs += 100;
  EXPECT_TRUE(QTest::qWaitFor([&] { return form->Label14->text() == "1000"; }, 5000));
  EXPECT_EQ(form->ProgressBar1->value(), 1000);
}

// A show that is owed when a command comes is made by the command: none
// made later undoes it. After Stop the labels say where the run ended and
// the bar stays empty.
TEST_F(PacedProgressTest, StopShowsWhereTheRunEndedAndTheEmptyBarStands) {
  StartRun("a\nb", true);
  const std::shared_ptr<RunContext> run = form->CurrentRun();
  pacingMs += 150;
  run->StepProgress(2);
  form->TakeWorkerNews();
  EXPECT_EQ(form->Label14->text(), "2") << "the interval since Start is over";
  pacingMs += 10;
  run->StepProgress(3);
  form->TakeWorkerNews();
  EXPECT_EQ(form->Label14->text(), "2") << "owed";
  PressStop(*form);
  EXPECT_EQ(form->Label14->text(), "5");
  EXPECT_EQ(form->Label15->text(), "12");
  EXPECT_EQ(form->ProgressBar1->value(), 0);
  // Steps of the stopped run, and time for any show that might be left.
  pacingMs += 1000;
  run->StepProgress(1);
  form->TakeWorkerNews();
  QApplication::processEvents();
  EXPECT_EQ(form->ProgressBar1->value(), 0);
  EXPECT_EQ(form->Label14->text(), "5");
}

TEST_F(PacedProgressTest, TheTargetIsShownAtOnce) {
  StartRun("a", false);
  const std::shared_ptr<RunContext> run = form->CurrentRun();
  pacingMs += 10;
  run->StepProgress(1);
  form->TakeWorkerNews();
  EXPECT_EQ(form->Label14->text(), "0") << "owed";
  run->StepProgress(2);
  form->TakeWorkerNews();
  EXPECT_EQ(form->Label14->text(), "3");
  EXPECT_EQ(form->ProgressBar1->value(), 3);
  EXPECT_TRUE(Saved());
}

TEST_F(ProgressTest, PauseSavesFirstAndTogglesTheCaption) {
  StartRun("a", true);
  PressPauseOrResume(*form);
  EXPECT_EQ(form->Button2->text(), "Resume");
  EXPECT_TRUE(Saved());
  EXPECT_EQ(form->CurrentRun()->Run().State(), RunState::Paused);
  PressPauseOrResume(*form);
  EXPECT_EQ(form->Button2->text(), "Pause");
  EXPECT_EQ(form->CurrentRun()->Run().State(), RunState::Running);
}

TEST_F(ProgressTest, PauseThatCannotSaveKeepsTheRunGoing) {
  StartRun("a", true);
  fs::create_directory(file_);
  PressPauseOrResume(*form);
  form->FlushSaves();
  ASSERT_EQ(seen.errors.size(), 1u);
  EXPECT_EQ(seen.errors[0], QString::fromStdString("Cannot create file \"" + file_.string() +
                                                   "\". Is a directory."));
  EXPECT_EQ(form->Button2->text(), "Pause");
  EXPECT_EQ(form->CurrentRun()->Run().State(), RunState::Running);
}

TEST_F(ProgressTest, StopEnablesStartSavesStopsAndEmptiesTheBar) {
  StartRun("a\nb", true);
  form->StepProgress(5);
  PressPauseOrResume(*form);  // paused
  PressStop(*form);
  EXPECT_TRUE(form->Button1->isEnabled());
  EXPECT_TRUE(Saved());
  EXPECT_EQ(form->CurrentRun()->Run().State(), RunState::Stopped);
  EXPECT_EQ(form->ProgressBar1->value(), 0);
  EXPECT_EQ(form->Label14->text(), "5") << "Stop leaves the labels";
  EXPECT_EQ(form->Label15->text(), "12");
  EXPECT_EQ(form->Button2->text(), "Resume") << "Stop leaves the caption";
  // Stop twice: the file is written again, nothing else changes.
  fs::remove(file_);
  PressStop(*form);
  EXPECT_TRUE(Saved());
  EXPECT_TRUE(seen.errors.empty());
  // The next run starts from 0; its first Pause press only resumes.
  form->Memo1->setPlainText("x");
  PressStart(*form);
  EXPECT_EQ(form->Label14->text(), "0");
  EXPECT_EQ(form->Label15->text(), "6");
  EXPECT_EQ(form->ProgressPosition(), 0);
  PressPauseOrResume(*form);
  EXPECT_EQ(form->Button2->text(), "Pause");
  EXPECT_EQ(form->CurrentRun()->Run().State(), RunState::Running);
}

TEST_F(ProgressTest, StopThatCannotSaveStillStopsThenShowsTheError) {
  StartRun("a", true);
  form->StepProgress(2);
  fs::create_directory(file_);
  PressStop(*form);
  EXPECT_EQ(form->CurrentRun()->Run().State(), RunState::Stopped);
  EXPECT_EQ(form->ProgressBar1->value(), 0);
  EXPECT_TRUE(form->Button1->isEnabled());
  form->FlushSaves();
  ASSERT_EQ(seen.errors.size(), 1u);
}

TEST_F(ProgressTest, StopAfterCompletionWritesTheSameFileAgain) {
  StartRun("a", false);
  form->StepProgress(3);
  const std::string complete = ReadFile();
  fs::remove(file_);
  PressStop(*form);
  EXPECT_EQ(ReadFile(), complete);
  EXPECT_EQ(form->ProgressBar1->value(), 0);
  EXPECT_EQ(form->Label14->text(), "3");
  EXPECT_EQ(form->Label15->text(), "3");
}

TEST(ProgressBeforeAnyRun, PauseAndStopWorkWithoutARun) {
  SeenByUser seen;
  TForm1 form(TestAddresses(), RecordingSeams(&seen));
  form.show();
  PressPauseOrResume(form);  // no file chosen yet
  form.FlushSaves();
  ASSERT_EQ(seen.errors.size(), 1u);
  EXPECT_EQ(seen.errors[0], "Cannot create file \"\". No such file or directory.");
  EXPECT_EQ(form.Button2->text(), "Pause");
  const ScratchFolder folder("marloway-before-run");
  const fs::path file = folder / "results.csv";
  seen.dialogAnswers.push_back(QString::fromStdString(file.string()));
  PressBrowse(form);
  PressPauseOrResume(form);
  EXPECT_EQ(form.Button2->text(), "Resume");
  PressPauseOrResume(form);
  EXPECT_EQ(form.Button2->text(), "Pause");
  PressStop(form);
  EXPECT_TRUE(form.Button1->isEnabled());
  form.FlushSaves();
  EXPECT_EQ(fs::file_size(file), 0u) << "no rows yet: an empty file";
  EXPECT_EQ(form.ProgressBar1->value(), 0);
}

}  // namespace
}  // namespace marloway::testing
