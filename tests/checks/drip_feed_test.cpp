// A peer that sends a little just before every wait would end holds a fetch
// as long as it likes; the fetch's own bounds end it. The bounds here are
// the real ones scaled down fifty times, the byte count kept, so that each
// row takes a second or two instead of minutes; the rows run side by side.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "checks/fetch_failure.h"
#include "checks/run_pacing.h"
#include "checks/worker_http.h"
#include "support/scripted_server.h"

namespace marloway {
namespace {

using namespace std::chrono_literals;
using testing::ConnectionScript;
using testing::Reply;
using testing::ScriptedServer;
using testing::Step;

constexpr int kScale = 50;
constexpr int kWindowMs = kFetchWindowMs / kScale;  // 30 s: 600 ms
constexpr int kTotalMs = kFetchTotalMs / kScale;    // 120 s: 2400 ms
// The per-wait bounds stay as they are: no wait here comes near them.
constexpr HttpTimeouts kScaled{
    kConnectTimeoutMs, kReadTimeoutMs, kFailedBodyTimeoutMs, kRedirectBodyTimeoutMs, kWindowMs,
    kFetchWindowBytes, kTotalMs};

int PiecesIn(int ms) { return ms * 32 / kWindowMs; }

std::size_t PacedBodySize(std::size_t bytesPerWindow, int ms) {
  return bytesPerWindow / 32 * static_cast<std::size_t>(PiecesIn(ms));
}

// `bytesPerWindow` every window, in 32 even pieces, for `ms`, as the body
// of a reply with `status` and `fields`: the head first, then the pieces.
ConnectionScript Paced(const std::string& status, const std::vector<std::string>& fields,
                       std::size_t bytesPerWindow, int ms, char fill) {
  const std::size_t bodySize = PacedBodySize(bytesPerWindow, ms);
  const std::string whole = Reply(status, std::string(bodySize, fill), fields);
  ConnectionScript script = {Step::ReadRequest(),
                             Step::Send(whole.substr(0, whole.size() - bodySize))};
  const std::string piece(bytesPerWindow / 32, fill);
  for (int i = 0; i < PiecesIn(ms); ++i) {
    script.push_back(Step::Pause(kWindowMs / 32));
    script.push_back(Step::Send(piece));
  }
  return script;
}

ConnectionScript ThreeHops(std::size_t bytesPerWindow, int msEach) {
  ConnectionScript script;
  const std::vector<std::string> hops[] = {{"Location: /b"}, {"Location: /c"}, {}};
  for (std::size_t i = 0; i < 3; ++i) {
    const ConnectionScript hop =
        Paced(i < 2 ? "302 Found" : "200 OK", hops[i], bytesPerWindow, msEach, 'h');
    script.insert(script.end(), hop.begin(), hop.end());
  }
  return script;
}

// A SOCKS 5 proxy that answers its handshake one byte every `ms`.
ConnectionScript DrippingSocks5(int ms) {
  return {Step::ReadBytes(3), Step::Trickle(std::string("\x05\x00", 2), ms), Step::ReadBytes(16),
          Step::Trickle(std::string("\x05\x00\x00\x01\x7f\x00\x00\x01\x1f\x90", 10), ms)};
}

struct DripCase {
  const char* name;
  ConnectionScript script;
  bool socks;
  std::size_t bodySize;                 // expected when read whole
  std::optional<FetchFailure> failure;  // else this
  int endsAfterMs;                      // not before this; within a window after it
};

TEST(DripFeedTest, AFetchEndsAtItsWindowOrItsTotal) {
  // 2 KiB per 30 s for 100 s; one byte every 2.9 s; 4 KiB per 30 s for
  // 150 s; a SOCKS 5 handshake at one byte every 2.9 s; three replies at
  // 2 KiB per 30 s, 45 s each.
  const int dripMs = 2900 / kScale;
  const DripCase cases[] = {
      {"2 KiB per window is read whole", Paced("200 OK", {}, 2048, 100000 / kScale, 'p'), false,
       PacedBodySize(2048, 100000 / kScale), std::nullopt, 0},
      {"one byte every 2.9 s ends at the window",
       {Step::ReadRequest(), Step::Trickle(Reply("200 OK", std::string(200, 'd')), dripMs)},
       false,
       0,
       FetchFailure::kFetchTimeout,
       kWindowMs},
      {"a fast reply ends at the total", Paced("200 OK", {}, 4096, 150000 / kScale, 'f'), false, 0,
       FetchFailure::kFetchTimeout, kTotalMs},
      {"a dripping SOCKS 5 handshake ends at the window", DrippingSocks5(dripMs), true, 0,
       FetchFailure::kFetchTimeout, kWindowMs},
      {"redirects count toward the total", ThreeHops(2048, 45000 / kScale), false, 0,
       FetchFailure::kFetchTimeout, kTotalMs},
  };
  struct Seen {
    std::string body;
    std::optional<FetchFailure> failure;
    std::string text;
    std::chrono::milliseconds took{};
  };
  std::vector<Seen> seen(std::size(cases));
  std::vector<std::thread> fetches;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    fetches.emplace_back([&c = cases[i], &s = seen[i]] {
      ScriptedServer server({c.script});
      const ProxySetting proxy = c.socks ? ProxySetting{server.HostPort(), 1} : ProxySetting{};
      auto http = CreateWorkerHttp(proxy, nullptr, kScaled);
      const auto start = std::chrono::steady_clock::now();
      try {
        s.body = http->FetchPage(c.socks ? "http://127.0.0.1/page" : server.Url("/a"));
      } catch (const HttpError& e) {
        s.failure = e.Kind();
        s.text = e.what();
      }
      s.took = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - start);
    });
  }
  for (auto& f : fetches) f.join();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const DripCase& c = cases[i];
    const Seen& s = seen[i];
    EXPECT_EQ(s.failure, c.failure) << c.name << ": " << s.text;
    if (c.failure) {
      EXPECT_EQ(s.text, "Read Timeout") << c.name;
      EXPECT_GE(s.took.count(), c.endsAfterMs) << c.name;
      EXPECT_LT(s.took.count(), c.endsAfterMs + kWindowMs) << c.name;
    } else {
      EXPECT_EQ(s.body.size(), c.bodySize) << c.name;
    }
  }
}

}  // namespace
}  // namespace marloway
