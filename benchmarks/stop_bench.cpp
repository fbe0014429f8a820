// How fast Pause holds, and Stop ends, a full run: 301 threads, some passing
// check points in their prescribed waits, the rest blocked reading loopback
// connections that never send, polling the run's cancel descriptor beside
// their socket as the HTTP client does.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "checks/run_control.h"
#include "checks/worker_thread.h"

namespace marloway {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kThreads = 301;
constexpr int kReaders = 151;
constexpr int kCheckPointThreads = kThreads - kReaders;
constexpr int kRounds = 7;

class BodyThread : public WorkerThread {
 public:
  explicit BodyThread(std::function<void()> body) : body_(std::move(body)) {}

 protected:
  void ThreadBody() override { body_(); }

 private:
  std::function<void()> body_;
};

double Milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

template <class Condition>
void Await(Condition condition) {
  while (!condition()) std::this_thread::yield();
}

struct Round {
  double pauseToAllParked;
  double stopToLastThreadEnded;
};

Round RunOnce(const sockaddr_in& server, int listener) {
  std::recursive_mutex tableLock;
  auto run = std::make_shared<RunControl>(tableLock);
  std::atomic<int> passing{0}, reading{0}, failed{0};
  ThreadGroup group;

  for (int i = 0; i < kCheckPointThreads; ++i) {
    group.Start(std::make_unique<BodyThread>([run, &passing] {
      bool counted = false;
      while (run->Wait(1ms)) {
        if (!counted) ++passing;
        counted = true;
      }
    }));
  }
  for (int i = 0; i < kReaders; ++i) {
    group.Start(std::make_unique<BodyThread>([run, &server, &reading, &failed] {
      const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (sock < 0 || ::connect(sock, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) {
        ++failed;
        if (sock >= 0) ::close(sock);
        return;
      }
      pollfd fds[2] = {{sock, POLLIN, 0}, {run->Cancel().Descriptor(), POLLIN, 0}};
      ++reading;
      while (run->CheckPoint()) {
        if (::poll(fds, 2, -1) > 0 && (fds[0].revents & POLLIN)) break;
      }
      ::close(sock);
    }));
  }
  std::vector<int> accepted;
  while (static_cast<int>(accepted.size()) + failed.load() < kReaders) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) accepted.push_back(fd);
  }
  Await([&] { return passing.load() == kCheckPointThreads && reading.load() + failed.load() == kReaders; });
  if (failed.load() != 0) std::fprintf(stderr, "%d loopback connections failed\n", failed.load());

  const auto pressPause = Clock::now();
  run->Pause();
  Await([&] { return run->ParkedCount() == kCheckPointThreads; });
  const auto allParked = Clock::now();

  const auto pressStop = Clock::now();
  run->Stop();
  group.JoinAll();
  const auto lastEnded = Clock::now();

  for (int fd : accepted) ::close(fd);
  return {Milliseconds(allParked - pressPause), Milliseconds(lastEnded - pressStop)};
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

int Main() {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof server;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0 ||
      ::listen(listener, SOMAXCONN) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&server), &len) != 0) {
    std::perror("loopback listener");
    return 1;
  }

  std::vector<double> parked, ended;
  for (int round = 0; round < kRounds; ++round) {
    const Round r = RunOnce(server, listener);
    parked.push_back(r.pauseToAllParked);
    ended.push_back(r.stopToLastThreadEnded);
  }
  ::close(listener);

  std::printf("threads: %d\n", kThreads);
  std::printf("pause-to-all-parked: %.2f ms\n", Median(parked));
  std::printf("stop-to-last-thread-ended: %.2f ms\n", Median(ended));
  std::printf("stop-to-last-thread-ended-worst: %.2f ms\n", *std::max_element(ended.begin(), ended.end()));
  return 0;
}

}  // namespace
}  // namespace marloway

int main() { return marloway::Main(); }
