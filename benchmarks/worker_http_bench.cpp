// Requests per second of WorkerHttp against a loopback nginx over keep-alive,
// one client per thread, beside wrk with as many connections in the same run.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "checks/worker_http.h"
#include "support/peers.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double OurRate(const std::string& url, int threads, std::chrono::seconds duration) {
  std::atomic<bool> go{false};
  std::atomic<bool> stop{false};
  std::atomic<long> done{0};
  std::atomic<long> failed{0};
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i) {
    pool.emplace_back([&] {
      auto http = marloway::CreateWorkerHttp({});
      while (!go.load()) std::this_thread::yield();
      long n = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        try {
          http->FetchPage(url);
          ++n;
        } catch (const marloway::HttpError&) {
          ++failed;
        }
      }
      done += n;
    });
  }
  const auto start = Clock::now();
  go = true;
  std::this_thread::sleep_for(duration);
  stop = true;
  for (auto& t : pool) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (failed > 0) std::fprintf(stderr, "%ld failed requests at %d threads\n", failed.load(), threads);
  return done / seconds;
}

double WrkRate(const std::string& url, int connections, std::chrono::seconds duration) {
  const int wrkThreads = connections < 8 ? connections : 8;
  const std::string command = "/usr/bin/wrk -t" + std::to_string(wrkThreads) + " -c" + std::to_string(connections) +
                              " -d" + std::to_string(duration.count()) + "s " + url + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return 0;
  char line[512];
  double rate = 0;
  while (std::fgets(line, sizeof line, pipe)) {
    std::sscanf(line, "Requests/sec: %lf", &rate);
  }
  ::pclose(pipe);
  return rate;
}

}  // namespace

int main() {
  marloway::testing::NginxPeer nginx(4);
  const std::string url = nginx.Url("/small.html");
  const auto duration = 3s;
  for (const int threads : {1, 8, 64, 128, 301}) {
    const double ours = OurRate(url, threads, duration);
    const double wrk = WrkRate(url, threads, duration);
    std::printf("worker_http_%d_threads: %.0f requests/s\n", threads, ours);
    std::printf("wrk_%d_connections: %.0f requests/s\n", threads, wrk);
    std::printf("ratio_%d: %.2f ours/wrk\n", threads, wrk > 0 ? ours / wrk : 0.0);
    std::fflush(stdout);
  }
  return 0;
}
