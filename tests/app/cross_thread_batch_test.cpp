// The batch that carries grid refreshes and progress steps from the workers
// to the window's thread.
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QTest>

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
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return seen.size() == std::size_t{kThreads} * std::size_t{kEach}; }, 10000));

  EXPECT_FALSE(drainedElsewhere);
  std::vector<int> next(kThreads, 0);
  for (const Posted& item : seen) {
    ASSERT_EQ(item.sequence, next[static_cast<std::size_t>(item.thread)])
        << "thread " << item.thread;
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
  batch.Post(1);
  batch.Post(2);
  batch.DrainNow();
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
  // The timer that the post started finds nothing to hand over and stops.
  ASSERT_TRUE(QTest::qWaitFor([&] { return batch.IsIdle(); }, 5000));
  EXPECT_EQ(drains, 1);
}

TEST(CrossThreadBatch, AWakeDrainsOnceWithoutItems) {
  std::vector<std::size_t> drained;
  CrossThreadBatch<int> batch(15,
                              [&](std::vector<int>& posted) { drained.push_back(posted.size()); });
  std::thread([&batch] {
    batch.Wake();
    batch.Wake();
  }).join();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !drained.empty(); }, 5000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return batch.IsIdle(); }, 5000));
  EXPECT_EQ(drained, std::vector<std::size_t>{0});
  batch.Wake();
  batch.DrainNow();
  EXPECT_EQ(drained, (std::vector<std::size_t>{0, 0}));
  batch.DrainNow();
  EXPECT_EQ(drained.size(), 2u) << "nothing came: no drain";
}

// Counts the queued calls delivered anywhere in the application: the only
// ones in these tests are the batch's wake-ups.
class QueuedCallCounter : public QObject {
 public:
  QueuedCallCounter() { QCoreApplication::instance()->installEventFilter(this); }
  ~QueuedCallCounter() override { QCoreApplication::instance()->removeEventFilter(this); }
  int calls = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    calls += event->type() == QEvent::MetaCall;
    return false;
  }
};

// While the timer runs, the batch drains once per tick and posts cost no
// wake-up; once a tick finds nothing, the timer stops and the next post
// wakes the thread again.
TEST(CrossThreadBatch, OnlyAPostThatFindsTheBatchIdleWakesTheThread) {
  std::vector<int> seen;
  std::vector<std::size_t> drains;
  CrossThreadBatch<int>* self = nullptr;
  CrossThreadBatch<int> batch(15, [&](std::vector<int>& posted) {
    drains.push_back(posted.size());
    seen.insert(seen.end(), posted.begin(), posted.end());
    // A flood while the timer runs, from a worker, during the first drain.
    if (seen.size() == 1) {
      std::thread([self] {
        for (int i = 2; i <= 1000; ++i) self->Post(i);
      }).join();
    }
  });
  self = &batch;
  QueuedCallCounter counter;
  std::thread([&batch] { batch.Post(1); }).join();
  ASSERT_TRUE(QTest::qWaitFor([&] { return seen.size() == 1000; }, 5000));
  EXPECT_EQ(counter.calls, 1) << "posts to a running batch woke the thread";
  EXPECT_EQ(drains, (std::vector<std::size_t>{1, 999})) << "one drain per tick";

  ASSERT_TRUE(QTest::qWaitFor([&] { return batch.IsIdle(); }, 5000));
  std::thread([&batch] {
    batch.Post(7);
    batch.Post(8);
  }).join();
  ASSERT_TRUE(QTest::qWaitFor([&] { return seen.back() == 8; }, 5000));
  EXPECT_EQ(counter.calls, 2);
}

}  // namespace
}  // namespace marloway
