#include "checks/worker_thread.h"

#include <sys/resource.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "checks/run_control.h"
#include "support/function_thread.h"
#include "support/unprivileged_child.h"

namespace marloway {
namespace {

using namespace std::chrono_literals;
using testing::Counter;
using testing::Eventually;
using testing::FunctionThread;
using testing::OnExit;
using testing::StartFunction;

// Shaped like an availability worker: fields set by its creator between
// creation and start.
class ShareThread : public WorkerThread {
 public:
  int FirstIndex = 0;
  int LastIndex = -1;
  // Both pointers must be set before the start, since ThreadBody writes through them without a
  // null check, and their targets must outlive the thread.
  std::atomic<int>* seenFirst = nullptr;
  std::atomic<int>* seenLast = nullptr;

 protected:
  void ThreadBody() override {
    *seenFirst = FirstIndex;
    *seenLast = LastIndex;
  }
};

TEST(WorkerThreadTest, CreatedWithoutRunningSoItsCreatorSetsFieldsFirst) {
  std::atomic<int> seenFirst{-100}, seenLast{-100};
  auto thread = std::make_unique<ShareThread>();
  const ThreadHandle handle = thread->Handle();
  EXPECT_FALSE(handle.IsEmpty());
  EXPECT_FALSE(handle.HasEnded());
  thread->seenFirst = &seenFirst;
  thread->seenLast = &seenLast;
  thread->FirstIndex = 4;
  thread->LastIndex = 6;
  EXPECT_EQ(seenFirst.load(), -100) << "the body ran before the start";

  ThreadGroup group;
  const ThreadHandle started = group.Start(std::move(thread)).handle;
  group.JoinAll();
  EXPECT_EQ(seenFirst.load(), 4);
  EXPECT_EQ(seenLast.load(), 6);
  EXPECT_TRUE(handle.HasEnded());
  EXPECT_TRUE(started.HasEnded());
  EXPECT_EQ(group.Count(), 0u);
}

TEST(WorkerThreadTest, ObjectIsReleasedOnItsOwnThreadWhenTheBodyEndsHoweverItEnds) {
  struct Case {
    const char* name;
    void (*body)();
  };
  static const Case kCases[] = {
      {"returns", [] {}},
      {"throws a standard error",
       [] { throw std::runtime_error("'1080 ' is not a valid integer value"); }},
      {"throws a non-standard value", [] { throw 42; }},
  };
  for (const Case& c : kCases) {
    struct Record {
      std::mutex mutex;
      std::thread::id bodyThread, destroyThread;
      bool bodyStarted = false;
      bool destroyedAfterBody = false;
    } record;
    Counter destroyed;
    ThreadGroup group;
    const ThreadHandle handle = group
                                    .Start(std::make_unique<FunctionThread>(
                                        [&] {
                                          {
                                            std::lock_guard<std::mutex> lock(record.mutex);
                                            record.bodyThread = std::this_thread::get_id();
                                            record.bodyStarted = true;
                                          }
                                          c.body();
                                        },
                                        [&] {
                                          {
                                            std::lock_guard<std::mutex> lock(record.mutex);
                                            record.destroyThread = std::this_thread::get_id();
                                            record.destroyedAfterBody = record.bodyStarted;
                                          }
                                          destroyed.Add();
                                        }))
                                    .handle;
    EXPECT_TRUE(destroyed.WaitFor(1)) << c.name;
    group.JoinAll();
    std::lock_guard<std::mutex> lock(record.mutex);
    EXPECT_TRUE(record.destroyedAfterBody) << c.name;
    EXPECT_EQ(record.destroyThread, record.bodyThread) << c.name;
    EXPECT_NE(record.destroyThread, std::this_thread::get_id()) << c.name;
    EXPECT_TRUE(handle.HasEnded()) << c.name;
  }
}

TEST(WorkerThreadTest, HandlesOfNoThreadOrOfAnUnstartedReleasedObjectReportEnded) {
  const ThreadHandle empty;
  EXPECT_TRUE(empty.IsEmpty());
  EXPECT_TRUE(empty.HasEnded());

  const ThreadSlot slot;
  EXPECT_TRUE(slot.Get().IsEmpty());

  ThreadHandle unstarted;
  {
    FunctionThread never([] {});
    unstarted = never.Handle();
    // An object that exists but was not started counts as not ended; here its destruction, not a
    // run, turns the handle.
    EXPECT_FALSE(unstarted.HasEnded());
  }
  EXPECT_TRUE(unstarted.HasEnded());
}

TEST(WorkerThreadTest, ReapJoinsEndedThreadsAndLeavesRunningOnes) {
  constexpr int kQuick = 50;
  std::recursive_mutex tableLock;
  RunControl run(tableLock);
  // Paused before the thread starts, so that its CheckPoint parks it instead of letting it pass
  // straight through and end.
  run.Pause();
  ThreadGroup group;
  // Declared after the run and the group, so on an early return from an ASSERT it goes first and
  // lets the parked thread out.
  OnExit stop([&] { run.Stop(); });
  const ThreadHandle held = StartFunction(group, [&] { run.CheckPoint(); });
  std::vector<ThreadHandle> quick;
  for (int i = 0; i < kQuick; ++i) quick.push_back(StartFunction(group, [] {}));
  // A quick thread still running at the reap would rightly be kept and push the count below past
  // 1.
  ASSERT_TRUE(Eventually([&] {
    for (const ThreadHandle& h : quick)
      if (!h.HasEnded()) return false;
    return true;
  }));
  ASSERT_TRUE(Eventually([&] { return run.ParkedCount() == 1; }));

  // 51 threads were started and 50 have ended, so just the parked one may remain.
  group.ReapEnded();
  EXPECT_EQ(group.Count(), 1u);
  EXPECT_FALSE(held.HasEnded());

  run.Stop();
  group.JoinAll();
  EXPECT_EQ(group.Count(), 0u);
  EXPECT_TRUE(held.HasEnded());
}

// The window's run data, as far as the threads reach it.
struct WindowData {
  std::recursive_mutex tableLock;
  std::vector<int> cells = std::vector<int>(64, 0);  // guarded by tableLock
  std::array<ThreadSlot, 301> WorkThreads;
  // Declared last and therefore destroyed first, before the slots, cells and lock that the threads
  // use.
  ThreadGroup threads;
};

// A splitter that starts a worker into each slot, 1 ms apart, storing the
// slot only while the run goes on; each worker waits long, then writes.
std::unique_ptr<WorkerThread> MakeSplitter(WindowData& window,
                                           const std::shared_ptr<RunControl>& run,
                                           const std::shared_ptr<Counter>& started) {
  return std::make_unique<FunctionThread>([&window, run, started] {
    for (std::size_t i = 0; i < 301; ++i) {
      auto worker = std::make_unique<FunctionThread>([&window, run, i] {
        // An hour outlasts the test, so the worker leaves here when the run stops and Wait returns
        // false.
        if (!run->Wait(1h)) return;
        run->UnlessStopped([&] { ++window.cells[i % 64]; });
      });
      if (!run->UnlessStopped([&] { window.WorkThreads[i].Set(worker->Handle()); })) return;
      // A stop may fall between storing the slot and this call. The worker then starts in a
      // stopped run and ends at its Wait, and JoinAll has to take it in as well.
      window.threads.Start(std::move(worker));
      started->Add();
      if (!run->Delay(1ms)) return;
    }
  });
}

TEST(WorkerThreadTest, JoinAllAfterStopWaitsForASplitterStillStartingWorkers) {
  auto window = std::make_unique<WindowData>();
  auto run = std::make_shared<RunControl>(window->tableLock);
  OnExit stop([&] { run->Stop(); });
  auto started = std::make_shared<Counter>();
  const ThreadHandle splitter = window->threads.Start(MakeSplitter(*window, run, started)).handle;
  ASSERT_TRUE(started->WaitFor(40));

  run->Stop();
  int filledAtStop = 0;
  for (const ThreadSlot& slot : window->WorkThreads) filledAtStop += slot.Get().IsEmpty() ? 0 : 1;
  window->threads.JoinAll();

  EXPECT_TRUE(splitter.HasEnded());
  int filled = 0;
  for (const ThreadSlot& slot : window->WorkThreads) {
    const ThreadHandle handle = slot.Get();
    if (handle.IsEmpty()) continue;
    ++filled;
    EXPECT_TRUE(handle.HasEnded());
  }
  EXPECT_EQ(filled, filledAtStop) << "a slot was filled after Stop returned";
  EXPECT_LT(filled, 301);
  EXPECT_EQ(window->threads.Count(), 0u);
  for (int cell : window->cells) EXPECT_EQ(cell, 0);
}

// Closing the window in the middle of many runs: each run is stopped, every
// thread joined, and only then is the window data released. Threads keep
// their run object alive by themselves; the sanitizer build catches any
// thread that outlives the data it writes.
TEST(WorkerThreadTest, ClosingAfterManyRunsEndsEveryThreadBeforeTheDataGoes) {
  constexpr int kRuns = 30;
  auto window = std::make_unique<WindowData>();
  std::vector<std::shared_ptr<RunControl>> runs;
  OnExit stop([&] {
    for (const auto& run : runs) run->Stop();
  });
  for (int k = 0; k < kRuns; ++k) {
    window->threads.ReapEnded();
    auto run = std::make_shared<RunControl>(window->tableLock);
    runs.push_back(run);
    auto started = std::make_shared<Counter>();
    window->threads.Start(MakeSplitter(*window, run, started));
    ASSERT_TRUE(started->WaitFor(5)) << "run " << k;
    // Every other run is left going, as at a close during a run.
    if (k % 2 == 0) run->Stop();
  }
  for (const auto& run : runs) run->Stop();
  window->threads.JoinAll();
  window.reset();
  // Emptied because the exit handler still walks this list, and these runs were built on the lock
  // that has just gone with the window.
  runs.clear();
}

// A thread the system will not make is an outcome: the object is released
// on the caller's thread, its handle reports ended and the group holds
// nothing of it. Once by the gate, once by the system itself: a user
// allowed no more processes (root is exempt, so the child drops to nobody).
TEST(WorkerThreadTest, AThreadThatCannotBeMadeIsAnOutcomeNotAnException) {
  const auto startOnce = [](ThreadGroup& group) {
    Counter ran, destroyed;
    const ThreadStart start =
        group.Start(std::make_unique<FunctionThread>([&] { ran.Add(); }, [&] { destroyed.Add(); }));
    const bool released = destroyed.Value() == 1 && start.handle.HasEnded();
    group.JoinAll();
    return std::make_tuple(start.failure, released, ran.Value());
  };

  ThreadGroup gated;
  gated.SetStartGate([](const WorkerThread&) { return EAGAIN; });
  const auto [failure, released, ran] = startOnce(gated);
  EXPECT_EQ(failure, std::strerror(EAGAIN));
  EXPECT_TRUE(released);
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(gated.Count(), 0u);

  const int code = testing::RunUnprivileged([&startOnce] {
    const rlimit none{0, 0};
    if (::setrlimit(RLIMIT_NPROC, &none) != 0) return 1;
    ThreadGroup group;
    const auto [why, gone, runs] = startOnce(group);
    if (why != std::strerror(EAGAIN)) return 2;
    if (!gone || runs != 0 || group.Count() != 0) return 3;
    return 0;
  });
  EXPECT_EQ(code, 0) << testing::DescribeChildExit(code);
}

// Sized stacks keep 301 workers within a few hundred MB of address space;
// other threads of the process keep the system's default.
TEST(WorkerThreadTest, ThreadsOfTheGroupGetTheirOwnStackSizeAndOthersKeepTheDefault) {
  const auto stackOfThisThread = [] {
    pthread_attr_t attributes;
    std::size_t size = 0;
    if (::pthread_getattr_np(::pthread_self(), &attributes) == 0) {
      ::pthread_attr_getstacksize(&attributes, &size);
      ::pthread_attr_destroy(&attributes);
    }
    return size;
  };
  std::atomic<std::size_t> inGroup{0}, outside{0};
  ThreadGroup group;
  StartFunction(group, [&] { inGroup = stackOfThisThread(); });
  group.JoinAll();
  std::thread([&] { outside = stackOfThisThread(); }).join();
  EXPECT_EQ(inGroup.load(), kThreadStackBytes);
  EXPECT_GT(outside.load(), kThreadStackBytes);
}

}  // namespace
}  // namespace marloway
