#include <QLabel>
#include <QPushButton>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "app/band_lines.h"
#include "app/process_limits.h"
#include "child_process.h"
#include "run_fixture.h"

// A pids cgroup limits the threads of every process in it: each case runs
// in a child process that enters a cgroup of the test's own, with a slow
// server of this process, whose threads count in no limit. The DISABLED_
// test is the child's half; it holds no server of its own.

namespace marloway::testing {
namespace {

// Under MARLOWAY_TEST_EXPECT "refused", Start cannot start the run's own
// threads and says so; under "ends", the run ends with every row holding a
// result or a failed-check mark, and the line says how many workers could
// not start.
TEST(PidsLimitChild, DISABLED_ThreeHundredOneWorkersUnderAPidsLimit) {
  PrepareProcessForWorkers();
  const std::string expect = ChildVariable("MARLOWAY_TEST_EXPECT");
  SiteAddresses addresses;
  addresses.LensPageBase = ChildVariable("MARLOWAY_TEST_LENS_BASE");
  addresses.LensDomainMark = ChildVariable("MARLOWAY_TEST_LENS_MARK");
  ASSERT_FALSE(addresses.LensPageBase.empty());
  ScratchFolder folder{"marloway-pids"};
  const std::filesystem::path file = folder / "results.csv";
  SeenByUser seen;
  FormSeams seams = RecordingSeams(&seen, {.saveTo = QString::fromStdString(file.string())});
  seams.workers = FasterSeams(20, HttpTimeouts{5000, 10000, 2000, 4000});
  TForm1 form(addresses, std::move(seams));
  PressBrowse(form);
  form.CheckBox2->setChecked(false);
  form.CheckBox4->setChecked(false);
  form.CheckBox5->setChecked(false);
  form.RadioButton3->setChecked(true);
  form.Edit2->setText("301");
  form.Memo1->setPlainText(Lines("k", 301));
  PressStart(form);
  const auto line = [&form] { return form.Band().RunStateLine()->text().toStdString(); };
  if (expect == "refused") {
    ASSERT_EQ(seen.errors.size(), 1u);
    EXPECT_EQ(seen.errors.front().toStdString(),
              std::string("The run could not start its threads: ") + std::strerror(EAGAIN) + ".");
    EXPECT_TRUE(form.Button1->isEnabled());
    EXPECT_EQ(form.Threads().Count(), 0u);
    std::printf("refused: %s\n", qPrintable(seen.errors.front()));
    return;
  }
  ASSERT_EQ(expect, "ends");
  ASSERT_TRUE(seen.errors.empty()) << seen.errors.front().toStdString();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return form.ProgressPosition() >= form.ProgressTarget() && line().find("Done.") == 0; },
      120000))
      << line() << " at " << form.ProgressPosition() << " of " << form.ProgressTarget();
  form.FlushSaves();
  std::ifstream in(file, std::ios::binary);
  const std::string results((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  int exists = 0, marked = 0;
  for (int k = 0; k < 301; ++k) {
    const std::string name = "k" + std::to_string(k);
    const std::string result = form.Tables().GetResultCell(SiteKind::kLens, kResultColumn, k + 1);
    exists += result == "Exists" ? 1 : 0;
    marked += result == "Error" ? 1 : 0;
    EXPECT_TRUE(result == "Exists" || result == "Error") << name << ": " << result;
    EXPECT_NE(results.find(name + "," + result + ","), std::string::npos) << name;
  }
  EXPECT_EQ(line().find("ended before their first request"), std::string::npos) << line();
  if (marked > 0) {
    EXPECT_NE(line().find("could not start"), std::string::npos) << line();
  }
  std::printf("%d Exists, %d marked; %s\n", exists, marked, line().c_str());
  PressStop(form);
}

TEST(PidsLimitTest, ThreeHundredOneWorkersUnderAPidsLimitEndNormally) {
  const std::string cgroup = "/sys/fs/cgroup/pids/marloway-test-" + std::to_string(::getpid());
  if (::mkdir(cgroup.c_str(), 0755) != 0) {
    GTEST_SKIP() << "no pids cgroup this test may make (" << cgroup << ": " << std::strerror(errno)
                 << ")";
  }
  FakeWeb web;
  web.SetDefault(WebService::kLens, FakeWeb::Delayed(FakeWeb::Page(FakeWeb::TakenPage()),
                                                     std::chrono::milliseconds(2000)));
  struct Case {
    int pids;
    const char* expect;
  };
  // Four tasks leave no room for the run's own threads in an offscreen
  // window; eight leave room for them and a few workers.
  const Case cases[] = {{4, "refused"}, {8, "ends"}, {50, "ends"}, {200, "ends"}};
  for (const Case& c : cases) {
    {
      std::ofstream max(cgroup + "/pids.max");
      max << c.pids;
    }
    std::printf("pids limit %d:\n", c.pids);
    std::fflush(stdout);
    const int code =
        RunChildTest("PidsLimitChild.DISABLED_ThreeHundredOneWorkersUnderAPidsLimit", {},
                     {"MARLOWAY_TEST_LENS_BASE=" + web.Addresses().LensPageBase,
                      "MARLOWAY_TEST_LENS_MARK=" + web.Addresses().LensDomainMark,
                      std::string("MARLOWAY_TEST_EXPECT=") + c.expect},
                     std::chrono::seconds(180), cgroup + "/cgroup.procs");
    EXPECT_EQ(code, 0) << c.pids << " pids: " << DescribeChildExit(code);
  }
  ::rmdir(cgroup.c_str());
}

}  // namespace
}  // namespace marloway::testing
