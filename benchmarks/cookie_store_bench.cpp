// A worker's cookie store under floods from hostile sites: 30 replies of
// 2500 Set-Cookie fields each (what fits in a reply's head), of which the
// worker reads the first 50, each reply followed by the next request's
// Cookie header. The floods: one site's new cookies; a host of ten labels
// with cookies of 4000 bytes for each of its parent domains; cookies for a
// public suffix ("com"); and cookies of 4000 bytes from a new site with every
// reply. Storing costs the same per reply however many came before, and the
// header and the store stay within their bounds.
// Prints `figure: value unit` lines after the Google Benchmark report.

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "checks/cookie_store.h"
#include "figure_reporter.h"

namespace marloway {
namespace {

constexpr int kFieldsPerReply = 2500;
constexpr int kReplies = 30;

struct Reply {
  std::string host;                 // that the reply came from
  std::vector<std::string> fields;  // Set-Cookie values
};

struct Flood {
  const char* name;
  std::vector<Reply> (*make)(int replies);
  const char* requestHost;  // of the request after each reply; empty: the reply's own
};

std::vector<Reply> OneSite(int replies) {
  std::vector<Reply> out(static_cast<std::size_t>(replies), Reply{"hub.example", {}});
  for (std::size_t r = 0; r < out.size(); ++r) {
    for (int i = 0; i < kFieldsPerReply; ++i) {
      out[r].fields.push_back("r" + std::to_string(r) + "c" + std::to_string(i) +
                              "=0123456789abcdef; Path=/");
    }
  }
  return out;
}

const std::string kLongHost = "a.b.c.d.e.f.g.h.i.example.com";

std::vector<Reply> ManyLabels(int replies) {
  std::vector<std::string> domains;
  for (std::size_t dot = 0; dot != std::string::npos; dot = kLongHost.find('.', dot + 1)) {
    domains.push_back(kLongHost.substr(dot == 0 ? 0 : dot + 1));
  }
  std::vector<Reply> out(static_cast<std::size_t>(replies), Reply{kLongHost, {}});
  for (std::size_t r = 0; r < out.size(); ++r) {
    for (int i = 0; i < kFieldsPerReply; ++i) {
      out[r].fields.push_back("r" + std::to_string(r) + "c" + std::to_string(i) + "=" +
                              std::string(4000, 'v') +
                              "; Domain=" + domains[static_cast<std::size_t>(i) % domains.size()]);
    }
  }
  return out;
}

std::vector<Reply> PublicSuffix(int replies) {
  std::vector<Reply> out(static_cast<std::size_t>(replies), Reply{"www.example.com", {}});
  for (std::size_t r = 0; r < out.size(); ++r) {
    for (int i = 0; i < kFieldsPerReply; ++i) {
      out[r].fields.push_back("r" + std::to_string(r) + "c" + std::to_string(i) + "=" +
                              std::string(4000, 'v') + "; Domain=com");
    }
  }
  return out;
}

std::vector<Reply> NewSites(int replies) {
  std::vector<Reply> out;
  for (int r = 0; r < replies; ++r) {
    Reply reply{"site" + std::to_string(r) + ".com", {}};
    for (int i = 0; i < kFieldsPerReply; ++i) {
      reply.fields.push_back("c" + std::to_string(i) + "=" + std::string(4000, 'v'));
    }
    out.push_back(std::move(reply));
  }
  return out;
}

const Flood kFloods[] = {
    {"one-site", OneSite, ""},
    {"ten-labels", ManyLabels, ""},
    {"public-suffix", PublicSuffix, "victim.com"},
    {"new-sites", NewSites, ""},
};

struct Largest {
  std::size_t header = 0;
  std::size_t store = 0;
  double cpuPerReplyUs = 0;
};

double ProcessCpuUs() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}
std::map<std::string, Largest> largest;

void Run(benchmark::State& state, const Flood& flood) {
  const int replies = static_cast<int>(state.range(0));
  const auto made = flood.make(replies);
  const auto now = CookieStore::Clock::now();
  Largest seen;
  const double cpuStart = ProcessCpuUs();
  for (auto _ : state) {
    CookieStore store;
    for (const auto& reply : made) {
      for (std::size_t i = 0; i < reply.fields.size() && i < CookieStore::kMaxFieldsPerReply; ++i) {
        store.StoreSetCookie(reply.fields[i], reply.host, "/hub/x", now);
      }
      const std::string header =
          store.HeaderFor(*flood.requestHost ? flood.requestHost : reply.host, "/hub/y", now);
      seen.header = std::max(seen.header, header.size());
      seen.store = std::max(seen.store, store.Bytes());
    }
  }
  seen.cpuPerReplyUs =
      (ProcessCpuUs() - cpuStart) / static_cast<double>(state.iterations() * replies);
  largest[std::string(flood.name) + "/" + std::to_string(replies)] = seen;
  state.counters["header-bytes"] = static_cast<double>(seen.header);
  state.counters["store-bytes"] = static_cast<double>(seen.store);
}

}  // namespace
}  // namespace marloway

int main(int argc, char** argv) {
  using namespace marloway;
  for (const Flood& flood : kFloods) {
    benchmark::RegisterBenchmark(flood.name, [&flood](benchmark::State& s) { Run(s, flood); })
        ->Arg(1)
        ->Arg(kReplies)
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::Initialize(&argc, argv);
  bench::FigureReporter reporter([](const benchmark::BenchmarkReporter::Run& run) {
    return run.run_name.function_name + "/" + run.run_name.args;
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  for (const Flood& flood : kFloods) {
    const std::string name = flood.name;
    const auto one = reporter.times.find(name + "/1");
    const auto many = reporter.times.find(name + "/" + std::to_string(kReplies));
    if (one == reporter.times.end() || many == reporter.times.end()) continue;
    const double each = many->second / kReplies;
    const Largest& seen = largest[name + "/" + std::to_string(kReplies)];
    std::printf("%s-per-reply-of-%d: %.1f us\n", name.c_str(), kReplies, each);
    std::printf("%s-cpu-per-reply-of-%d: %.1f us\n", name.c_str(), kReplies, seen.cpuPerReplyUs);
    std::printf("%s-per-reply-of-%d-over-one-reply: %.2f x\n", name.c_str(), kReplies,
                each / one->second);
    std::printf("%s-largest-cookie-header: %zu bytes\n", name.c_str(), seen.header);
    std::printf("%s-largest-store: %zu bytes\n", name.c_str(), seen.store);
  }
  return 0;
}
