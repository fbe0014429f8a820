#include <QLabel>
#include <QPushButton>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "app/band_lines.h"
#include "app/process_limits.h"
#include "child_process.h"
#include "run_fixture.h"

// Each case runs in a child process started with its limit on open files
// set; the DISABLED_ tests are the child's half.

namespace marloway::testing {
namespace {

// Counting needs a descriptor of its own: none left counts as nothing.
int OpenDescriptors() {
  std::error_code error;
  int count = 0;
  for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end;
       it.increment(error))
    ++count;
  return count;
}

rlim_t SoftLimit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  return limit.rlim_cur;
}

class OpenFileLimitChild : public RunTest {
 protected:
  std::string RunStateLine() const { return form->Band().RunStateLine()->text().toStdString(); }
};

// The child of a run started under a low soft limit: the program raises it
// at start-up, 301 workers hold a connection each to a slow server (whose
// 301 connections count in this process too), every row gets its result
// and a process forked by the program gets the starting limit back.
TEST_F(OpenFileLimitChild, DISABLED_ThreeHundredWorkersUnderALowSoftLimit) {
  const rlim_t given = SoftLimit();
  ASSERT_LE(given, 256u);
  RaiseOpenFileLimit();
  rlimit raised{};
  ::getrlimit(RLIMIT_NOFILE, &raised);
  EXPECT_EQ(raised.rlim_cur, raised.rlim_max);
  const pid_t child = ::fork();
  if (child == 0) ::_exit(SoftLimit() == given ? 0 : 1);
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a forked child kept the raise";

  MakeForm(FasterSeams(20, HttpTimeouts{5000, 10000, 2000, 4000}));
  web->SetDefault(WebService::kLens, FakeWeb::Delayed(FakeWeb::Page(FakeWeb::TakenPage()),
                                                      std::chrono::milliseconds(2000)));
  form->CheckBox2->setChecked(false);
  form->CheckBox4->setChecked(false);
  form->CheckBox5->setChecked(false);
  form->RadioButton3->setChecked(true);
  form->Edit2->setText("301");
  const int idle = OpenDescriptors();
  Start(Lines("k", 301));
  int peak = idle;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        peak = std::max(peak, OpenDescriptors());
        return form->ProgressPosition() >= form->ProgressTarget() &&
               RunStateLine().find("Done.") == 0;
      },
      120000))
      << RunStateLine();
  std::printf("descriptors: %d idle, %d at the peak of 301 connections both ways\n", idle, peak);
  // Client and server ends together, so well past both the starting limit
  // and the worker count whenever most connections were open at once.
  EXPECT_GT(peak, std::max(static_cast<int>(given), 301))
      << "the connections were never open at once past the starting limit";
  const std::string results = ReadResults();
  for (int k = 0; k < 301; ++k) {
    const std::string name = "k" + std::to_string(k);
    EXPECT_EQ(Cell(SiteKind::kLens, kResultColumn, k + 1), "Exists") << name;
    EXPECT_NE(results.find(name + ",Exists," + LensPage(name) + ","), std::string::npos) << name;
  }
  PressStop(*form);
}

// The child of a run whose hard limit is 192: Start refuses 301 threads
// before anything of the run is set up, naming the limit and the most it
// allows, and takes that many.
TEST_F(OpenFileLimitChild, DISABLED_StartRefusesMoreThreadsThanAHardLimitOf192Allows) {
  RaiseOpenFileLimit();
  ASSERT_EQ(SoftLimit(), 192u);
  web->SetDefault(WebService::kLens, FakeWeb::Page(FakeWeb::TakenPage()));
  form->CheckBox2->setChecked(false);
  form->RadioButton3->setChecked(true);
  const std::int64_t most = ThreadsWithinOpenFileLimit(192);
  form->Edit2->setText(QString::number(most + 1));
  form->Memo1->setPlainText("apple\nplum");
  PressStart(*form);
  ASSERT_EQ(seen.messages.size(), 1u);
  EXPECT_EQ(seen.messages.front().toStdString(),
            "The limit on open files is 192, enough for at most " + std::to_string(most) +
                " threads. Please enter fewer threads or raise the limit (ulimit -n).");
  EXPECT_TRUE(form->Button1->isEnabled());
  EXPECT_EQ(form->CurrentRun(), nullptr);
  EXPECT_EQ(Cell(SiteKind::kLens, kNameColumn, 1), "");

  seen.messages.clear();
  form->Edit2->setText(QString::number(most));
  Start("apple\nplum");
  ASSERT_TRUE(WaitForCompletion());
  EXPECT_EQ(Cell(SiteKind::kLens, kResultColumn, 1), "Exists");
  PressStop(*form);
}

TEST(OpenFileLimitTest, ThreeHundredWorkersUnderALowSoftLimitEndNormally) {
  for (const rlim_t soft : {rlim_t{64}, rlim_t{128}, rlim_t{256}}) {
    SCOPED_TRACE(soft);
    const int code =
        RunChildTest("OpenFileLimitChild.DISABLED_ThreeHundredWorkersUnderALowSoftLimit",
                     {{RLIMIT_NOFILE, soft, std::nullopt}});
    EXPECT_EQ(code, 0) << DescribeChildExit(code);
  }
}

TEST(OpenFileLimitTest, StartRefusesMoreThreadsThanTheHardLimitAllows) {
  const int code =
      RunChildTest("OpenFileLimitChild.DISABLED_StartRefusesMoreThreadsThanAHardLimitOf192Allows",
                   {{RLIMIT_NOFILE, 192, 192}});
  EXPECT_EQ(code, 0) << DescribeChildExit(code);
}

}  // namespace
}  // namespace marloway::testing
