// The batch that carries grid refreshes and progress steps from the workers
// to the window's thread.
#include <QCoreApplication>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "app/cross_thread_batch.h"

namespace marloway {
namespace {

struct Posted {
  int thread;
  int sequence;
};

TEST(CrossThreadBatch, EveryItemArrivesOnceInEachPostersOrderOnTheDrainingThread) {
  constexpr int kThreads = 8;
  constexpr int kEach = 2000;
  const std::thread::id drainingThread = std::this_thread::get_id();
  std::vector<Posted> seen;
  bool drainedElsewhere = false;
  CrossThreadBatch<Posted> batch(15, [&](std::vector<Posted>& items) {
    drainedElsewhere |= std::this_thread::get_id() != drainingThread;
    seen.insert(seen.end(), items.begin(), items.end());
  });

  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&batch, t] {
      for (int i = 0; i < kEach; ++i) batch.Post({t, i});
    });
  }
  for (std::thread& poster : posters) poster.join();
  ASSERT_TRUE(QTest::qWaitFor([&] { return seen.size() == std::size_t{kThreads * kEach}; }, 10000));

  EXPECT_FALSE(drainedElsewhere);
  std::vector<int> next(kThreads, 0);
  for (const Posted& item : seen) {
    ASSERT_EQ(item.sequence, next[static_cast<std::size_t>(item.thread)]) << "thread " << item.thread;
    ++next[static_cast<std::size_t>(item.thread)];
  }
}

TEST(CrossThreadBatch, AFloodBeforeTheThreadWakesIsOneDrain) {
  int drains = 0;
  std::size_t items = 0;
  CrossThreadBatch<int> batch(15, [&](std::vector<int>& posted) {
    ++drains;
    items += posted.size();
  });
  std::thread poster([&batch] {
    for (int i = 0; i < 50000; ++i) batch.Post(i);
  });
  poster.join();
  ASSERT_TRUE(QTest::qWaitFor([&] { return items == 50000; }, 10000));
  EXPECT_EQ(drains, 1);

  // The next post wakes the thread again.
  std::thread([&batch] { batch.Post(7); }).join();
  ASSERT_TRUE(QTest::qWaitFor([&] { return items == 50001; }, 10000));
  EXPECT_EQ(drains, 2);
}

TEST(CrossThreadBatch, DrainNowHandsOverAtOnceAndTheTimerFindsNothingLeft) {
  std::vector<int> seen;
  int drains = 0;
  CrossThreadBatch<int> batch(15, [&](std::vector<int>& posted) {
    ++drains;
    seen.insert(seen.end(), posted.begin(), posted.end());
  });
  batch.PostWith([](std::vector<int>& pending) {
    pending.push_back(1);
    pending.push_back(2);
  });
  batch.DrainNow();
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
  // The timer that the post asked for still runs out, and must find nothing
  // to hand over: once it is started, a longer timer of the test's own
  // comes after it.
  QCoreApplication::sendPostedEvents();
  bool later = false;
  QTimer::singleShot(60, Qt::PreciseTimer, [&later] { later = true; });
  ASSERT_TRUE(QTest::qWaitFor([&later] { return later; }, 10000));
  EXPECT_EQ(drains, 1);
}

}  // namespace
}  // namespace marloway
