#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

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
  ASSERT_TRUE(QTest::qWaitFor([&] { return form->ProgressPosition() > 0; }, 5000));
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
