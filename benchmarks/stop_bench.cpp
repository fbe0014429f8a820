// How fast Pause holds, and Stop ends, a full run: 301 threads, some passing
// check points in their prescribed waits, the rest blocked reading loopback
// connections that never send, polling the run's cancel descriptor beside
// their socket as the HTTP client does.

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "bench_figures.h"
#include "checks/run_control.h"
#include "checks/worker_thread.h"
#include "support/function_thread.h"
#include "support/loopback_listener.h"

namespace marloway::bench {
namespace {

using namespace std::chrono_literals;

constexpr int kThreads = 301;
constexpr int kReaders = 151;
constexpr int kCheckPointThreads = kThreads - kReaders;
constexpr int kRounds = 7;

// A round that cannot set itself up ends the benchmark rather than hang it.
template <class Condition>
void Await(Condition condition, const char* what) {
  if (!testing::Eventually(condition, 60s)) throw std::runtime_error(what);
}

struct Round {
  double pauseToAllParked;
  double stopToLastThreadEnded;
};

Round RunOnce(int port, const UniqueFd& listener) {
  std::recursive_mutex tableLock;
  auto run = std::make_shared<RunControl>(tableLock);
  // The threads hold these counters by reference, so they must all be joined before this function
  // returns; each thread shares ownership of `run`.
  std::atomic<int> passing{0}, reading{0}, failed{0};
  ThreadGroup group;

  for (int i = 0; i < kCheckPointThreads; ++i) {
    testing::StartFunction(group, [run, &passing] {
      // Counts each thread once, after its first completed wait, so `passing` settles at exactly
      // 301 - 151 = 150 when all of them have got through one.
      bool counted = false;
      while (run->Wait(1ms)) {
        if (!counted) ++passing;
        counted = true;
      }
    });
  }
  for (int i = 0; i < kReaders; ++i) {
    testing::StartFunction(group, [run, port, &reading, &failed] {
      const UniqueFd sock = testing::ConnectToLoopback(port);
      if (!sock) {
        ++failed;
        return;
      }
      pollfd fds[2] = {{sock.Get(), POLLIN, 0}, {run->Cancel().Descriptor(), POLLIN, 0}};
      ++reading;
      while (run->CheckPoint()) {
        // The poll has no timeout, so a quiet socket holds the thread until the cancel descriptor
        // becomes readable. That wake leaves POLLIN clear on the socket, and the loop returns to
        // CheckPoint, which decides whether the thread goes on.
        if (::poll(fds, 2, -1) > 0 && (fds[0].revents & POLLIN)) break;
      }
    });
  }
  // The accepted ends are kept open until the round is over: closing one would make its reader's
  // socket readable and end that thread early. Failed connections count towards the total, as no
  // accept will come for them.
  std::vector<UniqueFd> accepted;
  while (static_cast<int>(accepted.size()) + failed.load() < kReaders) {
    UniqueFd fd(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (fd) accepted.push_back(std::move(fd));
  }
  Await(
      [&] {
        return passing.load() == kCheckPointThreads && reading.load() + failed.load() == kReaders;
      },
      "the threads did not all start");
  if (failed.load() != 0) std::fprintf(stderr, "%d loopback connections failed\n", failed.load());

  const auto pressPause = Clock::now();
  run->Pause();
  // Only the check-point threads are expected to park, since the readers are held inside poll.
  Await([&] { return run->ParkedCount() == kCheckPointThreads; },
        "Pause did not park every thread");
  const auto allParked = Clock::now();

  // Stop is pressed with the check-point threads parked and the readers in poll, so the time to
  // join covers waking both kinds.
  const auto pressStop = Clock::now();
  run->Stop();
  group.JoinAll();
  const auto lastEnded = Clock::now();

  return {Ms(allParked - pressPause), Ms(lastEnded - pressStop)};
}

int Main() {
  int port = 0;
  // One listener serves all the rounds; the large backlog suits 151 readers connecting at about
  // the same time.
  const UniqueFd listener = testing::ListenOnLoopback(port, "stop benchmark", SOMAXCONN);
  std::vector<double> parked, ended;
  for (int round = 0; round < kRounds; ++round) {
    const Round r = RunOnce(port, listener);
    parked.push_back(r.pauseToAllParked);
    ended.push_back(r.stopToLastThreadEnded);
  }

  std::printf("threads: %d\n", kThreads);
  std::printf("pause-to-all-parked: %.2f ms\n", Median(parked));
  std::printf("stop-to-last-thread-ended: %.2f ms\n", Median(ended));
  std::printf("stop-to-last-thread-ended-worst: %.2f ms\n",
              *std::max_element(ended.begin(), ended.end()));
  return 0;
}

}  // namespace
}  // namespace marloway::bench

int main() {
  try {
    return marloway::bench::Main();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "stop_bench: %s\n", e.what());
    return 1;
  }
}
