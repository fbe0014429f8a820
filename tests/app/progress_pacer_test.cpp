#include <gtest/gtest.h>
#include <QTest>

#include <atomic>
#include <cstdint>

#include "app/progress_pacer.h"

namespace marloway {
namespace {

// A timeline on the pacing clock: what the window asks of the pacer at each
// moment, and how many shows there have been once it has.
TEST(ProgressPacer, ShowsAtMostOncePerIntervalAndAtOnceWhenAsked) {
  enum class Ask { kBehind, kShowNow, kFlush, kShown };
  struct Moment {
    std::int64_t ms;
    Ask ask;
    int shows;  // after it
    bool owed;  // after it
    const char* why;
  };
  const Moment timeline[] = {
      {1000, Ask::kBehind, 1, false, "the first is shown at once"},
      {1010, Ask::kBehind, 1, true, "within the interval: owed"},
      {1050, Ask::kBehind, 1, true, "still owed, once"},
      {1100, Ask::kBehind, 2, false, "the interval is over"},
      {1150, Ask::kFlush, 2, false, "nothing owed: a flush shows nothing"},
      {1160, Ask::kBehind, 2, true, "owed again"},
      {1170, Ask::kFlush, 3, false, "a command shows what is owed"},
      {1180, Ask::kBehind, 3, true, "the interval runs from the flush"},
      {1190, Ask::kShowNow, 4, false, "the target is shown at once"},
      {1200, Ask::kBehind, 4, true, "owed"},
      {1210, Ask::kShown, 4, false, "shown by other means: nothing owed"},
      {1305, Ask::kFlush, 4, false, "and nothing comes of it later"},
      {1310, Ask::kBehind, 5, false, "the interval since the other show is over"},
      {1404, Ask::kBehind, 5, true, "a twentieth early is early enough; sooner is not"},
      {1405, Ask::kBehind, 6, false, "a twentieth early"},
  };
  std::int64_t now = 0;
  int shows = 0;
  ProgressPacer pacer(
      100, [&now] { return now; }, [&shows] { ++shows; });
  for (const Moment& m : timeline) {
    now = m.ms;
    switch (m.ask) {
      case Ask::kBehind: pacer.Behind(); break;
      case Ask::kShowNow: pacer.ShowNow(); break;
      case Ask::kFlush: pacer.Flush(); break;
      case Ask::kShown: pacer.Shown(); break;
    }
    EXPECT_EQ(shows, m.shows) << "at " << m.ms << ": " << m.why;
    EXPECT_EQ(pacer.Owed(), m.owed) << "at " << m.ms << ": " << m.why;
  }
}

// An owed show comes by itself once the clock says the interval is over,
// and shows what is counted then, not what was counted when it was owed.
TEST(ProgressPacer, AnOwedShowComesByItselfWithTheLatestValue) {
  std::atomic<std::int64_t> now{5000};
  int counted = 1;
  std::vector<int> shown;
  ProgressPacer pacer(
      100, [&now] { return now.load(); }, [&] { shown.push_back(counted); });
  pacer.Behind();
  counted = 2;
  now += 10;
  pacer.Behind();
  ASSERT_EQ(shown, std::vector<int>{1});
  counted = 3;
  now += 90;
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown.size() == 2; }, 5000));
  EXPECT_EQ(shown, (std::vector<int>{1, 3}));
  EXPECT_FALSE(pacer.Owed());
}

}  // namespace
}  // namespace marloway
