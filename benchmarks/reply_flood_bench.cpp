// What hostile replies cost the workers. 301 workers, in a child process
// of their own so that its peak memory is theirs alone, each fetch one
// reply from a loopback server in this process that stops one byte short
// of the end and holds, so that all of them hold what they read at once:
// a head of tiny fields, a head of continuation lines, and bodies near the
// body's bound framed by length, by chunks and by the close. Beside them
// the same run with a reply of two bytes, whose peak is the run's own. Then
// the CPU of reading a folded head beside a plain one of the same size.
// Prints `figure: value unit` lines.

#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_figures.h"
#include "checks/reply_reader.h"
#include "checks/worker_http.h"
#include "support/scripted_server.h"

namespace marloway::bench {
namespace {

using testing::ConnectionScript;
using testing::ScriptedRequest;
using testing::ScriptedServer;
using testing::Step;

constexpr int kWorkers = 301;
// Long enough that every worker has read its flood before the first gives
// up waiting for the byte that never comes.
constexpr int kHoldMs = 15000;
constexpr std::size_t kBody = kMaxFetchBody - (std::size_t{64} << 10);
constexpr std::size_t kUnit = 4096;

std::string Lines(const std::string& line, std::size_t bytes) {
  std::string out;
  out.reserve(bytes);
  while (out.size() + line.size() <= bytes) out += line;
  return out;
}

const std::string kOk = "HTTP/1.1 200 OK\r\n";
const std::string kHeadRoom = Lines("a:\r\n", kMaxReplyHead - 64);

struct Flood {
  const char* name;
  ConnectionScript (*steps)();
};

ConnectionScript Held(ConnectionScript steps) {
  steps.push_back(Step::Hang());
  return steps;
}

const Flood kFloods[] = {
    {"idle", [] { return Held({Step::Send(kOk + "Content-Length: 2\r\n\r\nx")}); }},
    {"head-of-tiny-fields", [] { return Held({Step::Send(kOk + kHeadRoom)}); }},
    {"head-of-folded-lines",
     [] { return Held({Step::Send(kOk + "X: a\r\n" + Lines(" b\r\n", kMaxReplyHead - 64))}); }},
    {"body-by-length",
     [] {
       return Held({Step::Send(kOk + "Content-Length: " + std::to_string(kBody) + "\r\n\r\n"),
                    Step::Repeat(std::string(kUnit, 'l'), kBody / kUnit - 1),
                    Step::Send(std::string(kUnit - 1, 'l'))});
     }},
    {"body-by-chunks",
     [] {
       char size[16];
       std::snprintf(size, sizeof size, "%zx\r\n", kUnit);
       return Held({Step::Send(kOk + "Transfer-Encoding: chunked\r\n\r\n"),
                    Step::Repeat(size + std::string(kUnit, 'c') + "\r\n", kBody / kUnit)});
     }},
    {"body-to-the-close",
     [] {
       return Held(
           {Step::Send(kOk + "\r\n"), Step::Repeat(std::string(kUnit, 't'), kBody / kUnit)});
     }},
};

// The child: every worker fetches once, all at the same time.
int RunWorkers(const std::string& address) {
  std::vector<std::thread> workers;
  workers.reserve(kWorkers);
  for (int i = 0; i < kWorkers; ++i) {
    workers.emplace_back([&address] {
      auto http = CreateWorkerHttp({}, nullptr, {3000, kHoldMs, kHoldMs, kHoldMs});
      try {
        http->FetchPage(address);
      } catch (const HttpError&) {
      }
    });
  }
  for (auto& w : workers) w.join();
  return 0;
}

// This program again, as the workers' child; its peak resident memory.
double PeakRssMib(const Flood& flood) {
  auto server =
      ScriptedServer::Answering([&flood](const ScriptedRequest&) { return flood.steps(); });
  const std::string address = server->Url("/flood");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl("/proc/self/exe", "reply_flood_bench", "--workers", address.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "the %s run failed\n", flood.name);
    std::exit(1);
  }
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

double ThreadCpuMs() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// CPU of one thread reading a head, the median of a few fetches.
double HeadCpuMs(const std::string& head) {
  auto server = ScriptedServer::Answering([&head](const ScriptedRequest&) {
    return ConnectionScript{Step::Send(kOk + head + "Content-Length: 2\r\n\r\nok")};
  });
  std::vector<double> ms;
  for (int i = 0; i < 9; ++i) {
    auto http = CreateWorkerHttp({});
    const double before = ThreadCpuMs();
    const std::string page = http->FetchPage(server->Url("/head"));
    ms.push_back(ThreadCpuMs() - before);
    if (page != "ok") {
      std::fprintf(stderr, "a head was not read whole\n");
      std::exit(1);
    }
  }
  return Median(ms);
}

}  // namespace
}  // namespace marloway::bench

int main(int argc, char** argv) {
  using namespace marloway;
  using namespace marloway::bench;
  if (argc == 3 && std::string(argv[1]) == "--workers") return RunWorkers(argv[2]);

  double idle = 0;
  double worst = 0;
  for (const Flood& flood : kFloods) {
    const double peak = PeakRssMib(flood);
    std::printf("peak-rss-%d-workers-%s: %.1f MiB\n", kWorkers, flood.name, peak);
    std::fflush(stdout);
    if (std::string(flood.name) == "idle") {
      idle = peak;
    } else {
      worst = std::max(worst, peak);
    }
  }
  const double perWorker = static_cast<double>(kMaxFetchBody + kMaxReplyHead) / (1 << 20);
  std::printf("peak-rss-above-idle-worst: %.1f MiB\n", worst - idle);
  std::printf("peak-rss-above-idle-per-worker: %.2f MiB\n", (worst - idle) / kWorkers);
  std::printf("peak-rss-bound: %.1f MiB\n", 1.1 * kWorkers * perWorker + idle);

  // Heads both read whole: 128 KiB of 100-byte lines, as fields or as
  // continuation lines of one field; and the 256 KiB of short continuation
  // lines that was quadratic.
  const std::string line(98, 'v');
  const double plain = HeadCpuMs(Lines("a:" + line.substr(2) + "\r\n", std::size_t{128} << 10));
  const double folded =
      HeadCpuMs("X: a\r\n" + Lines(" " + line.substr(1) + "\r\n", std::size_t{128} << 10));
  std::printf("cpu-plain-head-128k: %.2f ms\n", plain);
  std::printf("cpu-folded-head-128k: %.2f ms\n", folded);
  std::printf("cpu-folded-over-plain: %.2f ratio\n", folded / plain);
  std::printf("cpu-folded-head-256k-short-lines: %.2f ms\n",
              HeadCpuMs("X: a\r\n" + Lines(" b\r\n", kMaxReplyHead - 512)));
  return 0;
}
