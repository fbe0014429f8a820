// A worker's cookie store under a flood: replies of 2500 new cookies each
// (what fits in a reply's head), each followed by the next request's Cookie
// header. Storing costs the same per reply however many came before.
// Prints `figure: value unit` lines after the Google Benchmark report.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "figure_reporter.h"
#include "checks/cookie_store.h"

namespace marloway {
namespace {

constexpr int kCookiesPerReply = 2500;

std::vector<std::vector<std::string>> FloodReplies(int replies) {
  std::vector<std::vector<std::string>> out(static_cast<std::size_t>(replies));
  for (int r = 0; r < replies; ++r) {
    for (int i = 0; i < kCookiesPerReply; ++i) {
      out[static_cast<std::size_t>(r)].push_back("r" + std::to_string(r) + "c" + std::to_string(i) +
                                                 "=0123456789abcdef; Path=/");
    }
  }
  return out;
}

void Flood(benchmark::State& state) {
  const int replies = static_cast<int>(state.range(0));
  const auto flood = FloodReplies(replies);
  const auto now = CookieStore::Clock::now();
  std::size_t headerBytes = 0;
  for (auto _ : state) {
    CookieStore store;
    for (const auto& reply : flood) {
      for (const auto& value : reply) store.StoreSetCookie(value, "hub.example", "/hub/x", now);
      headerBytes = store.HeaderFor("hub.example", "/hub/y", now).size();
    }
    benchmark::DoNotOptimize(headerBytes);
  }
  state.counters["header-bytes"] = static_cast<double>(headerBytes);
}

}  // namespace
}  // namespace marloway

int main(int argc, char** argv) {
  using namespace marloway;
  benchmark::RegisterBenchmark("flood", Flood)->Arg(1)->Arg(30)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  // Keyed by reply count.
  bench::FigureReporter reporter([](const benchmark::BenchmarkReporter::Run& run) { return run.run_name.args; });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const auto one = reporter.times.find("1");
  const auto thirty = reporter.times.find("30");
  if (one == reporter.times.end() || thirty == reporter.times.end()) return 0;
  const double first = one->second;
  const double each = thirty->second / 30;
  std::printf("store-one-reply: %.3f ms\n", first);
  std::printf("store-per-reply-of-30: %.3f ms\n", each);
  std::printf("per-reply-of-30-over-one-reply: %.2f x\n", each / first);
  return 0;
}
