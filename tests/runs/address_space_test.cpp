#include <QLabel>

#include <sys/resource.h>

#include <cstdio>
#include <fstream>

#include "app/band_lines.h"
#include "app/process_limits.h"
#include "child_process.h"
#include "run_fixture.h"

// Each case runs in a child process started with its limit on address space
// set; the DISABLED_ test is the child's half. The slow server is this
// process's, so that its threads count in neither the child's limit nor its
// figures.

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MARLOWAY_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define MARLOWAY_SANITIZED 1
#endif
#endif

namespace marloway::testing {
namespace {

// A figure of /proc/self/status in kB, such as "VmSize".
long StatusKb(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

class AddressSpaceChild : public RunTest {
 protected:
  std::string RunStateLine() const { return form->Band().RunStateLine()->text().toStdString(); }
  int EmptyRows() const {
    int empty = 0;
    for (int row = 1; row < form->TableRowCount; ++row)
      empty += Cell(SiteKind::kLens, kResultColumn, row).empty() ? 1 : 0;
    return empty;
  }
  int LiveThreads() const {
    int live = 0;
    for (const ThreadHandle& t : RunThreads()) live += t.HasEnded() ? 0 : 1;
    return live;
  }
};

// 301 workers, each holding a connection to a server that answers after
// 2 s: every row ends with a result (or, where its worker could not start,
// a failed-check mark, which 600 MB no longer calls for); the run ends with
// "Done." and the process normally.
TEST_F(AddressSpaceChild, DISABLED_ThreeHundredOneWorkersOnAServerOutside) {
  PrepareProcessForWorkers();
  SiteAddresses addresses = web->Addresses();
  addresses.LensPageBase = ChildVariable("MARLOWAY_TEST_LENS_BASE");
  addresses.LensDomainMark = ChildVariable("MARLOWAY_TEST_LENS_MARK");
  ASSERT_FALSE(addresses.LensPageBase.empty());
  MakeForm(FasterSeams(20, HttpTimeouts{5000, 10000, 2000, 4000}), addresses);
  form->CheckBox2->setChecked(false);
  form->CheckBox4->setChecked(false);
  form->CheckBox5->setChecked(false);
  form->RadioButton3->setChecked(true);
  form->Edit2->setText("301");
  Start(Lines("k", 301));
  long peakSize = 0;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        peakSize = std::max(peakSize, StatusKb("VmSize"));
        return form->ProgressPosition() >= form->ProgressTarget() &&
               RunStateLine().find("Done.") == 0;
      },
      60000))
      << RunStateLine() << " at " << form->ProgressPosition() << " of " << form->ProgressTarget()
      << ", " << EmptyRows() << " rows empty, " << LiveThreads() << " threads going";
  const std::string results = ReadResults();
  int exists = 0, marked = 0;
  for (int k = 0; k < 301; ++k) {
    const std::string name = "k" + std::to_string(k);
    const std::string result = Cell(SiteKind::kLens, kResultColumn, k + 1);
    exists += result == "Exists" ? 1 : 0;
    marked += result == "Error" ? 1 : 0;
    EXPECT_TRUE(result == "Exists" ||
                (result == "Error" && Cell(SiteKind::kLens, kLinkColumn, k + 1) == "Timeout"))
        << name << ": " << result;
    EXPECT_NE(results.find(name + "," + result + ","), std::string::npos) << name;
  }
  std::printf(
      "301 workers: VmPeak %ld kB, VmSize at most %ld kB, VmHWM %ld kB; %d Exists, %d "
      "marked; %s\n",
      StatusKb("VmPeak"), peakSize, StatusKb("VmHWM"), exists, marked, RunStateLine().c_str());
  PressStop(*form);
}

TEST(AddressSpaceTest, ThreeHundredOneWorkersEndNormallyUnderAnAddressSpaceLimit) {
#ifdef MARLOWAY_SANITIZED
  GTEST_SKIP() << "ASan and TSan reserve terabytes of shadow memory up front: no address-space "
                  "limit leaves them room to start";
#endif
  FakeWeb web;
  web.SetDefault(WebService::kLens, FakeWeb::Delayed(FakeWeb::Page(FakeWeb::TakenPage()),
                                                     std::chrono::milliseconds(2000)));
  constexpr rlim_t kMb = rlim_t{1024} * 1024;
  struct Case {
    const char* limit;
    std::optional<rlim_t> bytes;
  };
  const Case cases[] = {
      {"none", std::nullopt}, {"600 MB", 600 * kMb}, {"1.5 GB", 1536 * kMb}, {"3 GB", 3072 * kMb}};
  for (const Case& c : cases) {
    std::vector<ChildLimit> limits;
    if (c.bytes) limits.push_back({RLIMIT_AS, *c.bytes, std::nullopt});
    std::printf("address-space limit %s:\n", c.limit);
    std::fflush(stdout);
    const int code =
        RunChildTest("AddressSpaceChild.DISABLED_ThreeHundredOneWorkersOnAServerOutside", limits,
                     {"MARLOWAY_TEST_LENS_BASE=" + web.Addresses().LensPageBase,
                      "MARLOWAY_TEST_LENS_MARK=" + web.Addresses().LensDomainMark});
    EXPECT_EQ(code, 0) << c.limit << ": " << DescribeChildExit(code);
  }
}

}  // namespace
}  // namespace marloway::testing
