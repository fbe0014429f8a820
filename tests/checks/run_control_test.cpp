/*
 * Checks how a RunControl steers threads: pausing parks them at check points, resuming lets them
 * go on, and stopping ends them for good. A table first runs command sequences on one thread; the
 * later tests put groups of threads into check points, waits, delays and polls. The test thread
 * waits for a counter or for ParkedCount to show where the threads are, gives the next command,
 * and then compares what they did. The lock passed to RunControl also guards data that the threads
 * write.
 */
#include "checks/run_control.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "checks/worker_thread.h"
#include "support/function_thread.h"
#include "tables/unique_fd.h"

namespace marloway {
namespace {

using namespace std::chrono_literals;
using testing::Counter;
using testing::Eventually;
using testing::OnExit;
using testing::StartFunction;

enum class Command { Pause, Resume, Stop };

// Turns a state into text so that a failed comparison prints a word instead of a raw enum value; a
// value outside the three enumerators gives "?".
std::string StateName(RunState state) {
  switch (state) {
    case RunState::Running: return "Running";
    case RunState::Paused: return "Paused";
    case RunState::Stopped: return "Stopped";
  }
  return "?";
}

TEST(RunControlTest, CommandsMoveTheStateAndStopIsFinal) {
  struct Case {
    const char* name;
    std::vector<Command> commands;
    RunState state;
  };
  static const Case kCases[] = {
      {"fresh run", {}, RunState::Running},
      {"pause", {Command::Pause}, RunState::Paused},
      {"pause twice", {Command::Pause, Command::Pause}, RunState::Paused},
      {"pause, resume", {Command::Pause, Command::Resume}, RunState::Running},
      {"resume a running run", {Command::Resume}, RunState::Running},
      {"stop", {Command::Stop}, RunState::Stopped},
      {"stop twice", {Command::Stop, Command::Stop}, RunState::Stopped},
      {"pause, stop", {Command::Pause, Command::Stop}, RunState::Stopped},
      {"pause, stop, resume", {Command::Pause, Command::Stop, Command::Resume}, RunState::Stopped},
      {"stop, pause", {Command::Stop, Command::Pause}, RunState::Stopped},
  };
  // A new lock and control for each row keep one row's final stop from reaching the next. In
  // "pause, stop, resume" the last command changes nothing, so the row still ends in Stopped.
  for (const Case& c : kCases) {
    std::recursive_mutex tableLock;
    RunControl run(tableLock);
    for (Command command : c.commands) {
      switch (command) {
        case Command::Pause: run.Pause(); break;
        case Command::Resume: run.Resume(); break;
        case Command::Stop: run.Stop(); break;
      }
    }
    EXPECT_EQ(StateName(run.State()), StateName(c.state)) << c.name;
    EXPECT_EQ(run.IsStopped(), c.state == RunState::Stopped) << c.name;
    EXPECT_EQ(run.Cancel().IsTriggered(), c.state == RunState::Stopped) << c.name;
    // Rows that end paused get no such calls: CheckPoint would hold this thread, the only one that
    // could call Resume.
    if (c.state == RunState::Running) {
      EXPECT_TRUE(run.CheckPoint()) << c.name;
      EXPECT_TRUE(run.Wait(0ms)) << c.name;
    }
    if (c.state == RunState::Stopped) {
      EXPECT_FALSE(run.CheckPoint()) << c.name;
      // The hour is there to be cut short: a call that ignored the stop would hang the test rather
      // than return false.
      EXPECT_FALSE(run.Wait(1h)) << c.name;
      EXPECT_FALSE(run.Delay(1h)) << c.name;
      EXPECT_FALSE(run.UnlessStopped([] {})) << c.name;
    }
  }
}

// Threads passing check points as fast as they can, half of them through
// CheckPoint and half through short waits.
TEST(RunControlTest, PauseHoldsEveryThreadAndResumeReleasesThem) {
  constexpr int kThreads = 40;
  std::recursive_mutex tableLock;
  auto run = std::make_shared<RunControl>(tableLock);
  // One slot per thread, starting at zero. Atomics can't be moved, so the vector gets its full
  // size here and never grows.
  std::vector<std::atomic<int>> passes(kThreads);
  ThreadGroup group;
  // Declared after the group and so destroyed before it: when a failed ASSERT leaves the test
  // early, the run is stopped first and threads held at a check point can end.
  OnExit stop([&] { run->Stop(); });
  for (std::size_t i = 0; i < kThreads; ++i) {
    StartFunction(group, [run, &passes, i] {
      for (;;) {
        const bool going = i % 2 == 0 ? run->CheckPoint() : run->Wait(1ms);
        if (!going) return;
        ++passes[i];
        std::this_thread::yield();
      }
    });
  }
  ASSERT_TRUE(Eventually([&] {
    for (const auto& p : passes)
      if (p.load() == 0) return false;
    return true;
  }));

  run->Pause();
  // With all 40 parked no thread is between its check point and its increment, so the counts
  // copied next stand still.
  ASSERT_TRUE(Eventually([&] { return run->ParkedCount() == kThreads; }));
  std::vector<int> atPause(kThreads);
  for (std::size_t i = 0; i < kThreads; ++i) atPause[i] = passes[i].load();

  run->Resume();
  ASSERT_TRUE(Eventually([&] {
    for (std::size_t i = 0; i < kThreads; ++i)
      if (passes[i].load() == atPause[i]) return false;
    return true;
  })) << "every held thread goes on after Resume";

  // This time the run is stopped while paused: the held calls must return false, so the counts may
  // not rise above this second copy.
  run->Pause();
  ASSERT_TRUE(Eventually([&] { return run->ParkedCount() == kThreads; }));
  std::vector<int> atSecondPause(kThreads);
  for (std::size_t i = 0; i < kThreads; ++i) atSecondPause[i] = passes[i].load();
  run->Stop();
  group.JoinAll();
  for (std::size_t i = 0; i < kThreads; ++i)
    EXPECT_EQ(passes[i].load(), atSecondPause[i])
        << "thread " << i << " passed a check point while held";
  EXPECT_EQ(run->ParkedCount(), 0);
}

TEST(RunControlTest, ThreadMidWorkAtPauseFinishesItsPieceFirst) {
  std::recursive_mutex tableLock;
  auto run = std::make_shared<RunControl>(tableLock);
  Counter inWork, gate, afterCheckPoint;
  bool pieceWritten = false;  // guarded by tableLock
  ThreadGroup group;
  OnExit stop([&] { run->Stop(); });
  // Passes one check point, signals, and blocks on the gate so that the pause lands in the middle
  // of its work. UnlessStopped must still run its function during the pause, since only a stop
  // refuses it; the second check point is where the thread parks.
  StartFunction(group, [&, run] {
    if (!run->CheckPoint()) return;
    inWork.Add();
    gate.WaitFor(1);  // the request under way
    run->UnlessStopped([&] { pieceWritten = true; });
    if (run->CheckPoint()) afterCheckPoint.Add();
  });

  ASSERT_TRUE(inWork.WaitFor(1));
  // Pause has to come before the gate opens, or the thread could slip past its second check point
  // while the run still goes.
  run->Pause();
  gate.Add();
  ASSERT_TRUE(Eventually([&] { return run->ParkedCount() == 1; }));
  {
    std::lock_guard<std::recursive_mutex> hold(tableLock);
    EXPECT_TRUE(pieceWritten);
  }
  EXPECT_EQ(afterCheckPoint.Value(), 0);

  run->Resume();
  EXPECT_TRUE(afterCheckPoint.WaitFor(1));
  run->Stop();
  group.JoinAll();
}

// A wait's time runs on while paused; at its end the thread holds until
// Resume.
TEST(RunControlTest, WaitThatEndsWhilePausedHoldsUntilResume) {
  std::recursive_mutex tableLock;
  RunControl run(tableLock);
  Counter returned;
  std::atomic<bool> result{false};
  run.Pause();
  ThreadGroup group;
  OnExit stop([&] { run.Stop(); });
  StartFunction(group, [&] {
    // The result is stored before the count goes up, so once WaitFor returns the test reads the
    // value of this wait and not the initial false.
    result = run.Wait(5ms);
    returned.Add();
  });
  ASSERT_TRUE(Eventually([&] { return run.ParkedCount() == 1; }));
  EXPECT_EQ(returned.Value(), 0);
  run.Resume();
  ASSERT_TRUE(returned.WaitFor(1));
  EXPECT_TRUE(result.load());
  group.JoinAll();
}

TEST(RunControlTest, DelayIsNotHeldByPause) {
  std::recursive_mutex tableLock;
  RunControl run(tableLock);
  run.Pause();
  Counter delays;
  ThreadGroup group;
  OnExit stop([&] { run.Stop(); });
  // Three delays in a row must finish although Resume is never called; Wait would hold the thread
  // at the end of its first one.
  StartFunction(group, [&] {
    for (int i = 0; i < 3; ++i)
      if (run.Delay(1ms)) delays.Add();
  });
  EXPECT_TRUE(delays.WaitFor(3));
  EXPECT_EQ(run.ParkedCount(), 0);
}

// A listening loopback socket that the kernel completes connections to
// without anyone accepting them; nothing is ever sent.
class SilentServer {
 public:
  // Binds to port 0 so that the kernel picks a free port, then reads the chosen one back with
  // getsockname for Connect to use. The && chain stops at the first call that fails and leaves ok_
  // false.
  SilentServer() {
    fd_.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    ok_ = fd_ && ::bind(fd_.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
          ::listen(fd_.Get(), SOMAXCONN) == 0 &&
          ::getsockname(fd_.Get(), reinterpret_cast<sockaddr*>(&addr), &len) == 0;
    addr_ = addr;
  }
  bool ok() const { return ok_; }
  UniqueFd Connect() const {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd && ::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&addr_), sizeof addr_) != 0)
      fd.Reset();
    return fd;
  }

 private:
  UniqueFd fd_;
  bool ok_ = false;
  sockaddr_in addr_{};
};

// One kind of wait per case, each held by many threads: Stop must end all
// of them at once, not after their time.
TEST(RunControlTest, StopWakesEveryWaitAtOnce) {
  enum class Mode {
    HeldAtCheckPoint,
    LongWait,
    LongWaitWhilePaused,
    LongDelay,
    PollCancel,
    PollLoopback
  };
  struct Case {
    const char* name;
    Mode mode;
  };
  static const Case kCases[] = {
      {"check point while paused", Mode::HeldAtCheckPoint},
      {"long wait", Mode::LongWait},
      {"long wait while paused", Mode::LongWaitWhilePaused},
      {"long delay", Mode::LongDelay},
      {"poll on the cancel descriptor", Mode::PollCancel},
      {"poll on a silent loopback socket and the cancel descriptor", Mode::PollLoopback},
  };
  constexpr int kThreads = 60;
  SilentServer server;
  ASSERT_TRUE(server.ok());

  for (const Case& c : kCases) {
    std::recursive_mutex tableLock;
    RunControl run(tableLock);
    // These modes need the pause in place before a thread starts; an unpaused CheckPoint would
    // return true at once and count as a wrong wake.
    if (c.mode == Mode::HeldAtCheckPoint || c.mode == Mode::LongWaitWhilePaused) run.Pause();
    Counter entered, woke;
    std::atomic<int> wrongWakes{0};
    ThreadGroup group;
    OnExit stop([&] { run.Stop(); });
    for (int i = 0; i < kThreads; ++i) {
      StartFunction(group, [&] {
        bool going = true;
        switch (c.mode) {
          case Mode::HeldAtCheckPoint:
            entered.Add();
            going = run.CheckPoint();
            break;
          case Mode::LongWait:
          case Mode::LongWaitWhilePaused:
            entered.Add();
            going = run.Wait(1h);
            break;
          case Mode::LongDelay:
            entered.Add();
            going = run.Delay(1h);
            break;
          case Mode::PollCancel: {
            pollfd fds[1] = {{run.Cancel().Descriptor(), POLLIN, 0}};
            entered.Add();
            going = !(::poll(fds, 1, -1) == 1 && (fds[0].revents & POLLIN));
            break;
          }
          case Mode::PollLoopback: {
            const UniqueFd sock = server.Connect();
            // A failed connect still counts as entered, or the test thread would wait for 60
            // entries that never come.
            if (!sock) {
              ++wrongWakes;
              entered.Add();
              break;
            }
            pollfd fds[2] = {{sock.Get(), POLLIN, 0}, {run.Cancel().Descriptor(), POLLIN, 0}};
            entered.Add();
            const int n = ::poll(fds, 2, -1);
            // Right only if exactly one descriptor is ready and it is the cancel one; the -1 above
            // sets no time limit, so no time-out can end the poll.
            going = !(n == 1 && (fds[1].revents & POLLIN) && fds[0].revents == 0);
            break;
          }
        }
        if (going) ++wrongWakes;
        woke.Add();
      });
    }
    ASSERT_TRUE(entered.WaitFor(kThreads)) << c.name;
    if (c.mode == Mode::HeldAtCheckPoint) {
      ASSERT_TRUE(Eventually([&] { return run.ParkedCount() == kThreads; })) << c.name;
    }
    EXPECT_EQ(woke.Value(), 0) << c.name;
    run.Stop();
    EXPECT_TRUE(woke.WaitFor(kThreads)) << c.name;
    group.JoinAll();
    EXPECT_EQ(wrongWakes.load(), 0) << c.name;
  }
}

TEST(RunControlTest, PauseThenStopEndsHeldThreadsWithoutAnotherPiece) {
  constexpr int kThreads = 30;
  std::recursive_mutex tableLock;
  auto run = std::make_shared<RunControl>(tableLock);
  std::atomic<int> pieces{0};
  Counter started;
  ThreadGroup group;
  OnExit stop([&] { run->Stop(); });
  for (int i = 0; i < kThreads; ++i) {
    StartFunction(group, [&, run] {
      started.Add();
      while (run->CheckPoint()) {
        run->UnlessStopped([&] { ++pieces; });
        if (!run->Wait(1ms)) return;
      }
    });
  }
  ASSERT_TRUE(started.WaitFor(kThreads));
  run->Pause();
  ASSERT_TRUE(Eventually([&] { return run->ParkedCount() == kThreads; }));
  // All 30 threads are parked here, so the count is settled and a later rise could only come from
  // a piece begun after this point.
  const int atPause = pieces.load();
  run->Stop();
  group.JoinAll();
  EXPECT_EQ(pieces.load(), atPause);
  EXPECT_EQ(StateName(run->State()), "Stopped");
}

// The stop guarantee, hammered: runs follow each other without waiting for
// the previous run's threads, all writing one shared cell under one lock, as
// the workers write the site tables. Right after each Stop returns the test
// marks that run stopped, without taking the lock; a write of the run that
// still sees the mark when it ends has outlived Stop. Some runs are paused
// first, and half of the writers use the explicit lock-and-check pattern
// instead of UnlessStopped.
TEST(RunControlTest, NoWriteOfARunAppearsOnceItsStopHasReturned) {
  constexpr int kRuns = 150;
  constexpr int kThreadsPerRun = 8;
  std::recursive_mutex tableLock;
  // Guarded by tableLock.
  struct Cell {
    std::size_t run = 0;
    long sequence = 0;
  } cell;
  int lateWrites = 0;
  long totalWrites = 0;
  std::vector<std::atomic<bool>> markedStopped(kRuns);

  std::vector<std::shared_ptr<RunControl>> runs;
  ThreadGroup group;
  OnExit stop([&] {
    for (const auto& run : runs) run->Stop();
  });
  for (std::size_t k = 0; k < kRuns; ++k) {
    group.ReapEnded();
    auto run = std::make_shared<RunControl>(tableLock);
    runs.push_back(run);
    // Threads of earlier runs may still be going when the loop moves on, so the counter is shared
    // with the closures instead of living in this loop body.
    auto writes = std::make_shared<std::atomic<int>>(0);
    const auto write = [&, k, writes] {
      cell.run = k;
      std::this_thread::yield();  // a write takes a while, as a row search does
      ++cell.sequence;
      ++totalWrites;
      ++*writes;
      // Looked at last, after the yield, so a write that began before Stop and ended after it is
      // caught as well.
      if (markedStopped[k].load()) ++lateWrites;
    };
    for (int t = 0; t < kThreadsPerRun; ++t) {
      StartFunction(group, [run, write, t, &tableLock] {
        while (run->CheckPoint()) {
          if (t % 2 == 0) {
            if (!run->UnlessStopped(write)) return;
          } else {
            // The check must follow the locking and share its scope with the write; checked
            // before, the run could be stopped between check and write.
            std::lock_guard<std::recursive_mutex> hold(tableLock);
            if (run->IsStopped()) return;
            write();
          }
        }
      });
    }
    ASSERT_TRUE(Eventually([&] { return writes->load() >= 2 * kThreadsPerRun; })) << "run " << k;
    if (k % 3 == 1) run->Pause();
    run->Stop();
    markedStopped[k] = true;
  }
  group.JoinAll();
  std::lock_guard<std::recursive_mutex> hold(tableLock);
  EXPECT_EQ(lateWrites, 0);
  EXPECT_EQ(cell.sequence, totalWrites);
  // Each run was let go only after 16 writes, so the total is at least 150 * 2 * 8 = 2400.
  EXPECT_GE(totalWrites, long{kRuns} * 2 * kThreadsPerRun);
}

}  // namespace
}  // namespace marloway
