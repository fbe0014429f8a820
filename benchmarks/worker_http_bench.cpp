// Requests per second of WorkerHttp against a loopback nginx over keep-alive,
// one client per thread, beside wrk with as many connections in the same run.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "checks/worker_http.h"
#include "support/peer_tools.h"
#include "support/peers.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Each client belongs to the thread that made it, and the url is only read, so the threads share
// nothing but the atomics. Failed requests are counted apart and take up time without adding to
// the rate.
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
      // A plain local count, added to the shared total once at the end, so that the threads do not
      // contend for one atomic on every request.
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
  // Measured after the joins: a request in flight when stop was set still counts in done, so the
  // time it took to finish has to count too.
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (failed > 0)
    std::fprintf(stderr, "%ld failed requests at %d threads\n", failed.load(), threads);
  return static_cast<double>(done.load()) / seconds;
}

}  // namespace

int main() {
  marloway::testing::NginxPeer nginx(4);
  const std::string url = nginx.Url("/small.html");
  const auto duration = 3s;
  for (const int threads : {1, 8, 64, 128, 301}) {
    const double ours = OurRate(url, threads, duration);
    // The second argument stops growing at 8 while the third follows our thread count: 301 threads
    // here pass 8 and 301.
    const double wrk = marloway::bench::WrkRate(url, std::min(threads, 8), threads,
                                                static_cast<int>(duration.count()));
    std::printf("worker-http-%d-threads: %.0f requests/s\n", threads, ours);
    std::printf("wrk-%d-connections: %.0f requests/s\n", threads, wrk);
    // A wrk rate of zero prints 0.00 instead of dividing by it.
    std::printf("worker-http-vs-wrk-%d: %.2f x\n", threads, wrk > 0 ? ours / wrk : 0.0);
    std::fflush(stdout);
  }
  return 0;
}
