// Pause and Stop hand their save to the writer thread: a results file that
// is a pipe with a slow or stalled reader never holds the window.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "app/band_lines.h"
#include "form_fixture.h"
#include "support/loop_iterations.h"
#include "support/scratch_folder.h"
#include "support/trickle_reader.h"
#include "tables/results_file.h"

namespace marloway::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// An iteration that long would be seen as a freeze; a save through the
// readers below takes many times longer, so a window that waited for it
// could not stay under it.
constexpr milliseconds kLongestIterationAllowed{250};

class PressSaveTest : public FormTest {
 protected:
  // As the program does first thing: a reader that goes fails the save
  // rather than ending the program.
  void SetUp() override {
    IgnoreSignalsOfFailedWrites();
    FormTest::SetUp();
  }
  // A run whose workers end before their first request, with enough rows
  // that the results fill the pipe many times over.
  void StartRun() {
    ChooseFile(QString::fromStdString(fifo_.string()));
    form->Edit5->setText("proxy:none");
    form->CheckBox2->setChecked(true);
    QString keywords;
    for (int i = 0; i < 300; ++i) keywords += QString("keyword number %1 with a tail\n").arg(i);
    form->Memo1->setPlainText(keywords);
    PressStart(*form);
    ASSERT_TRUE(seen.messages.empty());
    ASSERT_TRUE(seen.errors.empty());
  }
  std::size_t ResultsSize() {
    return FormatResults(form->Tables(), form->TableRowCount, form->Edit3->text().toStdString())
        .size();
  }
  // A press made from the event loop, as the user's is, so that the loop's
  // iterations take in the handler; returns how long the press took.
  template <typename Press>
  milliseconds Timed(Press press) {
    std::optional<milliseconds> took;
    QTimer::singleShot(0, form.get(), [&] {
      const auto began = std::chrono::steady_clock::now();
      press(*form);
      took = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - began);
    });
    EXPECT_TRUE(RunLoopUntil([&] { return took.has_value(); }, milliseconds(60000)));
    return took.value_or(milliseconds::max());
  }

  std::string RunStateLine() {
    return form->Band().RunStateLine()->accessibleDescription().toStdString();
  }

  ScratchFolder folder_{"marloway-press-save"};
  fs::path fifo_ = folder_ / "results.csv";
};

TEST_F(PressSaveTest, PauseToATricklingReaderHoldsTheRunAtOnceAndTheWindowNeverWaits) {
  TrickleReader reader(fifo_.string(), 4096, milliseconds(20));
  ASSERT_TRUE(reader.IsOpen());
  StartRun();
  const std::size_t size = ResultsSize();
  ASSERT_GT(size, 16u * 4096u) << "the save outlasts many of the reader's pieces";

  LongestIteration iterations;
  const milliseconds press = Timed(PressPauseOrResume);
  EXPECT_LT(reader.BytesRead(), size) << "the press returned before the save was written";
  EXPECT_EQ(form->CurrentRun()->Run().State(), RunState::Paused);
  EXPECT_EQ(form->Button2->text(), "Resume");
  EXPECT_EQ(RunStateLine(), "Paused.") << "the save is under way";
  ASSERT_TRUE(RunLoopUntil([&] { return reader.BytesRead() == size; }, milliseconds(20000)))
      << reader.BytesRead() << " of " << size;
  std::printf("[ figure  ] press %lld ms, longest iteration while the save waited %lld ms\n",
              static_cast<long long>(press.count()),
              static_cast<long long>(iterations.Longest().count()));
  EXPECT_LT(press, kLongestIterationAllowed);
  EXPECT_LT(iterations.Longest(), kLongestIterationAllowed);

  form->FlushSaves();
  EXPECT_TRUE(seen.errors.empty());
  EXPECT_EQ(RunStateLine(), "Paused. Results saved to " + fifo_.string() + ".");
  EXPECT_EQ(form->Button2->text(), "Resume");
  EXPECT_EQ(form->CurrentRun()->Run().State(), RunState::Paused);
}

// The stalled reader goes after a while: the save fails then, and only then
// the box shows and the Pause is taken back.
TEST_F(PressSaveTest, APauseWhoseSaveFailsLaterShowsItsBoxThenAndTheRunGoesOn) {
  TrickleReader reader(fifo_.string(), 0, milliseconds(20));
  ASSERT_TRUE(reader.IsOpen());
  StartRun();

  LongestIteration iterations;
  const milliseconds press = Timed(PressPauseOrResume);
  EXPECT_EQ(form->CurrentRun()->Run().State(), RunState::Paused);
  EXPECT_EQ(form->Button2->text(), "Resume");
  // The window goes on while the save waits for the reader.
  const auto since = std::chrono::steady_clock::now();
  RunLoopUntil([&] { return std::chrono::steady_clock::now() - since > milliseconds(300); },
               milliseconds(1000));
  EXPECT_TRUE(seen.errors.empty()) << "no outcome yet";
  EXPECT_LT(press, kLongestIterationAllowed);
  EXPECT_LT(iterations.Longest(), kLongestIterationAllowed);

  reader.Close();
  ASSERT_TRUE(RunLoopUntil([&] { return !seen.errors.empty(); }, milliseconds(20000)));
  ASSERT_EQ(seen.errors.size(), 1u);
  EXPECT_EQ(seen.errors[0], "Stream write error.");
  EXPECT_EQ(form->Button2->text(), "Pause");
  EXPECT_EQ(form->CurrentRun()->Run().State(), RunState::Running);
}

// Stop while the save at the target waits on a stalled reader: Stop's own
// effects are at once, a Start right after starts at once, and Stop's box
// shows when its save fails.
TEST_F(PressSaveTest, StopBehindAStalledSaveStopsAtOnceAndStartNeedNotWait) {
  TrickleReader reader(fifo_.string(), 0, milliseconds(20));
  ASSERT_TRUE(reader.IsOpen());
  StartRun();
  form->StepProgress(form->ProgressTarget());  // the save at the target, now stalled
  const auto stopped = form->CurrentRun();

  LongestIteration iterations;
  const milliseconds stop = Timed(PressStop);
  EXPECT_EQ(stopped->Run().State(), RunState::Stopped);
  EXPECT_EQ(form->ProgressBar1->value(), 0);
  EXPECT_TRUE(form->Button1->isEnabled());
  EXPECT_TRUE(seen.errors.empty()) << "no outcome yet";

  form->Memo1->setPlainText("next");
  const milliseconds start = Timed(PressStart);
  EXPECT_NE(form->CurrentRun(), stopped) << "a new run";
  EXPECT_EQ(form->CurrentRun()->Run().State(), RunState::Running);
  EXPECT_LT(stop, kLongestIterationAllowed);
  EXPECT_LT(start, kLongestIterationAllowed);
  EXPECT_TRUE(seen.errors.empty());

  reader.Close();
  ASSERT_TRUE(RunLoopUntil([&] { return !seen.errors.empty(); }, milliseconds(20000)));
  EXPECT_LT(iterations.Longest(), kLongestIterationAllowed);
  form->FlushSaves();
  ASSERT_EQ(seen.errors.size(), 1u) << "the target's save shows no box, Stop's does";
  // Stop's snapshot met the reader's going, or replaced the target's before
  // that one began and met the stall itself.
  const std::string box = seen.errors[0].toStdString();
  EXPECT_TRUE(box == "Cannot create file \"" + fifo_.string() + "\". No such device or address." ||
              box == "Stream write error.")
      << box;
  EXPECT_EQ(form->CurrentRun()->Run().State(), RunState::Running);
}

}  // namespace
}  // namespace marloway::testing
