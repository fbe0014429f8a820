// Whole runs against servers that misbehave: the lens site, the web search
// and the link explorer are all one hostile server (or a hostile proxy stands
// in front of the fake web), and every case checks the texts a user sees in
// the grid and the file, and that the run still ends.
#include <QComboBox>
#include <QPushButton>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>

#include "run_fixture.h"
#include "support/loopback_listener.h"
#include "support/scripted_server.h"

namespace marloway::testing {
namespace {

constexpr const char* kName = "hostile";

enum class Route { kLens, kSearch, kExplorer };

Route RouteOf(const std::string& target) {
  if (target.rfind("/search?q=", 0) == 0) return Route::kSearch;
  if (target.rfind("/search?p=", 0) == 0) return Route::kExplorer;
  return Route::kLens;
}

// The page each service would give for kName when all goes well: the lens
// page exists, the explorer counts 1234 links, the search ranks the lens 1st.
std::string GoodBody(const ScriptedRequest& r) {
  switch (RouteOf(r.target)) {
    case Route::kLens: return FakeWeb::TakenPage();
    case Route::kExplorer: return FakeWeb::ExplorerCountPage("1234");
    case Route::kSearch: return FakeWeb::SearchPage({r.origin + "/" + kName});
  }
  return {};
}

// The good reply with the last `bytes` of its head and of its body trickled,
// one byte every `ms`.
ConnectionScript TrickledReply(const std::string& wire, std::size_t bytes, int ms) {
  const std::size_t bodyStart = wire.find("\r\n\r\n") + 4;
  return {Step::Send(wire.substr(0, bodyStart - bytes)),
          Step::Trickle(wire.substr(bodyStart - bytes, bytes), ms),
          Step::Send(wire.substr(bodyStart, wire.size() - bodyStart - bytes)),
          Step::Trickle(wire.substr(wire.size() - bytes), ms)};
}

const std::string kZeros(65536, '\0');
constexpr std::size_t kHundredMegabytes = 1600;  // units of 64 KiB

std::string Lines(const std::string& line, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += line;
  return out;
}

// Peak resident memory since the last reset, in KiB.
long PeakRssKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Sets the peak back to the current resident size, so that a case measures
// its own peak and not one of an earlier test. False where the kernel cannot.
bool ResetPeakRss() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

// Well below the 100 MiB a server sends. Under AddressSanitizer freed blocks
// stay resident in its quarantine, so the same bounded reads look larger.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kPeakGrowthLimitKb = 96L * 1024;
#else
constexpr long kPeakGrowthLimitKb = 64L * 1024;
#endif

enum class Stage {
  kSites,         // lens site, search and explorer on the hostile server
  kStalledSites,  // the same on a port whose connects never complete
  kSocks4Proxy,   // the fake web behind a hostile "SOCKS v4" proxy
  kSocks5Proxy,   // the fake web behind a hostile "SOCKS v5" proxy
};

struct HostileCase {
  const char* what;
  Stage stage;
  ScriptedServer::Answer answer;  // kSites
  ConnectionScript proxyScript;   // proxies: every connection's
  HttpTimeouts timeouts;
  bool completes;  // false: the run is ended with Stop
  bool boundedMemory;
  // Lens Result and Link, Link Popularity (from the explorer), Google Top 10.
  const char* result;
  const char* link;
  const char* popularity;
  const char* rank;
};

constexpr HttpTimeouts kFast{1000, 1000, 500, 500};
constexpr HttpTimeouts kShortRead{1000, 300, 300, 300};
constexpr HttpTimeouts kShortConnect{300, 300, 300, 300};
constexpr HttpTimeouts kReal{};

const HostileCase kCases[] = {
    // One byte every 200 ms against a 300 ms read time-out: the time-out
    // bounds each wait, not the reply. The next case holds the real
    // time-out's own margin; a 10 ms margin here failed on a loaded machine.
    {"trickle below the read time-out",
     Stage::kSites,
     [](const ScriptedRequest& r) { return TrickledReply(Reply("200 OK", GoodBody(r)), 3, 200); },
     {},
     kShortRead,
     true,
     false,
     "Exists",
     "Visit",
     "1234",
     "1"},
    {"lens page trickled at 2.9 s, the real time-out",
     Stage::kSites,
     [](const ScriptedRequest& r) {
       const std::string wire = Reply("200 OK", GoodBody(r));
       if (RouteOf(r.target) != Route::kLens) return ConnectionScript{Step::Send(wire)};
       return TrickledReply(wire, 1, 2900);
     },
     {},
     kReal,
     true,
     false,
     "Exists",
     "Visit",
     "1234",
     "1"},
    {"never answers",
     Stage::kSites,
     [](const ScriptedRequest&) { return ConnectionScript{Step::Hang()}; },
     {},
     kShortRead,
     true,
     false,
     "Error",
     "Timeout",
     "Read Timeout",
     "Timeout"},
    {"never accepts the connection",
     Stage::kStalledSites,
     nullptr,
     {},
     kShortConnect,
     true,
     false,
     "Error",
     "Timeout",
     "Connect timed out.",
     "Timeout"},
    {"100 MB body with its length",
     Stage::kSites,
     [](const ScriptedRequest&) {
       return ConnectionScript{Step::Send("HTTP/1.1 200 OK\r\nContent-Length: 104857600\r\n\r\n"),
                               Step::Repeat(kZeros, kHundredMegabytes)};
     },
     {},
     kFast,
     true,
     true,
     "Error",
     "Timeout",
     "Reply body too large.",
     "Timeout"},
    {"100 MB body up to the close",
     Stage::kSites,
     [](const ScriptedRequest&) {
       return ConnectionScript{Step::Send("HTTP/1.1 200 OK\r\n\r\n"),
                               Step::Repeat(kZeros, kHundredMegabytes), Step::Close()};
     },
     {},
     kFast,
     true,
     true,
     "Error",
     "Timeout",
     "Reply body too large.",
     "Timeout"},
    {"100 MB body in chunks",
     Stage::kSites,
     [](const ScriptedRequest&) {
       return ConnectionScript{Step::Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"),
                               Step::Repeat("10000\r\n" + kZeros + "\r\n", kHundredMegabytes),
                               Step::Send("0\r\n\r\n")};
     },
     {},
     kFast,
     true,
     true,
     "Error",
     "Timeout",
     "Reply body too large.",
     "Timeout"},
    {"endless header lines",
     Stage::kSites,
     [](const ScriptedRequest&) {
       return ConnectionScript{Step::Send("HTTP/1.1 200 OK\r\n"),
                               Step::Endless(Lines("X-Flood: 0123456789abcdef\r\n", 1000))};
     },
     {},
     kFast,
     true,
     true,
     "Error",
     "Timeout",
     "Reply headers too large.",
     "Timeout"},
    {"endless 100 Continue heads",
     Stage::kSites,
     [](const ScriptedRequest&) {
       return ConnectionScript{Step::Endless(Lines("HTTP/1.1 100 Continue\r\n\r\n", 1000))};
     },
     {},
     kFast,
     true,
     false,
     "Error",
     "Timeout",
     "Too many interim replies.",
     "Timeout"},
    // Trailers count against the body's bound, as every byte after the head.
    {"endless chunk trailer",
     Stage::kSites,
     [](const ScriptedRequest&) {
       return ConnectionScript{
           Step::Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n"),
           Step::Endless(Lines("X-Trailer: 0123456789abcdef\r\n", 1000))};
     },
     {},
     kFast,
     true,
     true,
     "Error",
     "Timeout",
     "Reply body too large.",
     "Timeout"},
    {"one body byte per chunk line of 16 KiB",
     Stage::kSites,
     [](const ScriptedRequest&) {
       return ConnectionScript{Step::Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"),
                               Step::Endless("1;e=" + std::string(16370, 'x') + "\r\na\r\n")};
     },
     {},
     kFast,
     true,
     true,
     "Error",
     "Timeout",
     "Reply body too large.",
     "Timeout"},
    // Chunked only as the last coding: otherwise the page runs to the close,
    // and what looks like a last chunk before it is part of it.
    {"chunked before another coding",
     Stage::kSites,
     [](const ScriptedRequest& r) {
       return ConnectionScript{
           Step::Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\n\r\n0\r\n\r\n" +
                      GoodBody(r)),
           Step::Close()};
     },
     {},
     kFast,
     true,
     false,
     "Exists",
     "Visit",
     "1234",
     "1"},
    {"a chunk line that is no size",
     Stage::kSites,
     [](const ScriptedRequest& r) {
       return ConnectionScript{
           Step::Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0x5\r\n" + GoodBody(r) +
                      "\r\n0\r\n\r\n")};
     },
     {},
     kFast,
     true,
     false,
     "Error",
     "Timeout",
     "Invalid reply framing.",
     "Timeout"},
    {"a Content-Length with a sign",
     Stage::kSites,
     [](const ScriptedRequest& r) {
       const std::string page = GoodBody(r);
       return ConnectionScript{Step::Send("HTTP/1.1 200 OK\r\nContent-Length: +" +
                                          std::to_string(page.size()) + "\r\n\r\n" + page)};
     },
     {},
     kFast,
     true,
     false,
     "Error",
     "Timeout",
     "Invalid reply framing.",
     "Timeout"},
    {"a folded line that would read as Transfer-Encoding",
     Stage::kSites,
     [](const ScriptedRequest& r) {
       return ConnectionScript{
           Step::Send(Reply("200 OK", GoodBody(r), {"X-A: a", " Transfer-Encoding: chunked"}))};
     },
     {},
     kFast,
     true,
     false,
     "Exists",
     "Visit",
     "1234",
     "1"},
    {"103 Early Hints before each page",
     Stage::kSites,
     [](const ScriptedRequest& r) {
       return ConnectionScript{Step::Send("HTTP/1.1 103 Early Hints\r\nLink: </style.css>\r\n\r\n" +
                                          Reply("200 OK", GoodBody(r)))};
     },
     {},
     kFast,
     true,
     false,
     "Exists",
     "Visit",
     "1234",
     "1"},
    {"a Location port in hex",
     Stage::kSites,
     [](const ScriptedRequest&) {
       return ConnectionScript{
           Step::Send(Reply("302 Found", "", {"Location: //127.0.0.1:0x50/h"}))};
     },
     {},
     kFast,
     true,
     false,
     "Error",
     "Timeout",
     "Invalid address.",
     "Timeout"},
    // A failure without a status line is no free name, whatever its text.
    {"a Location port of letters holding 404",
     Stage::kSites,
     [](const ScriptedRequest&) {
       return ConnectionScript{
           Step::Send(Reply("302 Found", "", {"Location: //127.0.0.1:x404/h"}))};
     },
     {},
     kFast,
     true,
     false,
     "Error",
     "Timeout",
     "Invalid address.",
     "Timeout"},
    {"header line of 16385 bytes",
     Stage::kSites,
     [](const ScriptedRequest&) {
       return ConnectionScript{Step::Send("HTTP/1.1 200 OK\r\nX: " + std::string(16385 - 3, 'a') +
                                          "\r\nContent-Length: 0\r\n\r\n")};
     },
     {},
     kFast,
     true,
     false,
     "Error",
     "Timeout",
     "Max line length exceeded.",
     "Timeout"},
    {"status line of 16385 bytes",
     Stage::kSites,
     [](const ScriptedRequest&) {
       return ConnectionScript{Step::Send("HTTP/1.1 200 " + std::string(16385 - 13, 'O') +
                                          "\r\nContent-Length: 0\r\n\r\n")};
     },
     {},
     kFast,
     true,
     false,
     "Error",
     "Timeout",
     "Max line length exceeded.",
     "Timeout"},
    // 2^64 wraps to 0 in 64 bits, which a careless reader takes for the last chunk.
    {"chunk size of 2^64",
     Stage::kSites,
     [](const ScriptedRequest&) {
       return ConnectionScript{
           Step::Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                      "10000000000000000\r\nabc\r\n0\r\n\r\n")};
     },
     {},
     kFast,
     true,
     false,
     "Error",
     "Timeout",
     "Reply body too large.",
     "Timeout"},
    {"chunk size of 2^64 - 1",
     Stage::kSites,
     [](const ScriptedRequest&) {
       return ConnectionScript{
           Step::Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                      "FFFFFFFFFFFFFFFF\r\nabc\r\n0\r\n\r\n")};
     },
     {},
     kFast,
     true,
     false,
     "Error",
     "Timeout",
     "Reply body too large.",
     "Timeout"},
    // The third reply is a redirect again: an empty page, no failure. The lens
    // page "exists" and the explorer's count is empty.
    {"redirect loop",
     Stage::kSites,
     [](const ScriptedRequest& r) {
       return ConnectionScript{Step::Send("HTTP/1.1 302 Found\r\nLocation: " + r.target +
                                          "\r\nContent-Length: 0\r\n\r\n")};
     },
     {},
     kFast,
     true,
     false,
     "Exists",
     "Visit",
     "",
     "Timeout"},
    // 2500 new cookies with every redirect: without a bound on the store the
    // third request of each fetch would carry 5000 of them.
    {"a flood of cookies with every redirect",
     Stage::kSites,
     [](const ScriptedRequest& r) {
       static std::atomic<int> replies{0};
       const std::string prefix = "r" + std::to_string(replies++) + "c";
       std::string head = "HTTP/1.1 302 Found\r\nLocation: " + r.target + "\r\n";
       for (int i = 0; i < 2500; ++i)
         head += "Set-Cookie: " + prefix + std::to_string(i) + "=v\r\n";
       return ConnectionScript{Step::Send(head + "Content-Length: 0\r\n\r\n")};
     },
     {},
     kFast,
     true,
     false,
     "Exists",
     "Visit",
     "",
     "Timeout"},
    {"redirect to https",
     Stage::kSites,
     [](const ScriptedRequest&) {
       return ConnectionScript{
           Step::Send("HTTP/1.1 302 Found\r\nLocation: https://127.0.0.1:1/secure\r\n"
                      "Content-Length: 0\r\n\r\n")};
     },
     {},
     kFast,
     true,
     false,
     "Error",
     "Timeout",
     "IOHandler value is not valid",
     "Timeout"},
    {"reset mid-body",
     Stage::kSites,
     [](const ScriptedRequest&) {
       return ConnectionScript{
           Step::Send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(100, 'a')),
           Step::Reset()};
     },
     {},
     kFast,
     true,
     false,
     "Error",
     "Timeout",
     "Socket Error # 104\r\nConnection reset by peer.",
     "Timeout"},
    {"close after the status line",
     Stage::kSites,
     [](const ScriptedRequest&) {
       return ConnectionScript{Step::Send("HTTP/1.1 200 OK\r\n"), Step::Close()};
     },
     {},
     kFast,
     true,
     false,
     "Error",
     "Timeout",
     "Connection Closed Gracefully.",
     "Timeout"},
    // An empty status line gives a failure with an empty message, which the
    // explorer's cell shows as "Error".
    {"empty first line",
     Stage::kSites,
     [](const ScriptedRequest&) {
       return ConnectionScript{Step::Send("\r\n\r\n"), Step::Close()};
     },
     {},
     kFast,
     true,
     false,
     "Error",
     "Timeout",
     "Error",
     "Timeout"},
    {"SOCKS v5 greeting answered with garbage",
     Stage::kSocks5Proxy,
     nullptr,
     {Step::ReadBytes(3), Step::Send("HTTP/1.1 400 Bad Request\r\n\r\n"), Step::Close()},
     kFast,
     true,
     false,
     "Error",
     "Timeout",
     "Invalid socks authentication method.",
     "Timeout"},
    {"SOCKS v5 greeting answered by one byte",
     Stage::kSocks5Proxy,
     nullptr,
     {Step::ReadBytes(3), Step::Send("\x05"), Step::Close()},
     kFast,
     true,
     false,
     "Error",
     "Timeout",
     "Socks server did not respond.",
     "Timeout"},
    {"SOCKS v5 greeting never answered",
     Stage::kSocks5Proxy,
     nullptr,
     {Step::ReadBytes(3), Step::Hang()},
     kShortRead,
     true,
     false,
     "Error",
     "Timeout",
     "Socks server did not respond.",
     "Timeout"},
    {"SOCKS v4 request answered with garbage",
     Stage::kSocks4Proxy,
     nullptr,
     {Step::ReadBytes(9), Step::Send("HTTP/1.1 400 Bad Request\r\n\r\n"), Step::Close()},
     kFast,
     true,
     false,
     "Error",
     "Timeout",
     "Unknown socks error.",
     "Timeout"},
    // A reply that never ends yet never pauses long enough to time out: only
    // Stop ends it, and nothing is written.
    {"endless trickle, then Stop",
     Stage::kSites,
     [](const ScriptedRequest&) {
       return ConnectionScript{Step::Send("HTTP/1.1 200 OK\r\n\r\n"),
                               Step::Trickle(std::string(100000, 'a'), 20)};
     },
     {},
     kShortRead,
     false,
     false,
     "",
     "",
     "",
     ""},
};

class HostileTest : public RunTest {
 protected:
  // Every thread of the run has ended and been reaped.
  bool AllThreadsEnd(int timeoutMs) {
    const bool ended = QTest::qWaitFor(
        [this] {
          return form->MainThread.HasEnded() && form->GoogleThread.HasEnded() &&
                 form->YahooThread.HasEnded() && form->WorkThread(0).HasEnded();
        },
        timeoutMs);
    if (!ended) return false;
    form->Threads().JoinAll();
    return form->Threads().Count() == 0;
  }
};

// The lens site's addresses on another origin, keeping the hub's; the hub
// mark must not occur in a lens address, or the explorer's answers would be
// taken for hub rows.
std::optional<SiteAddresses> WithLensSearchAndExplorerAt(SiteAddresses a,
                                                         const std::string& hostPort) {
  if (("http://" + hostPort + "/").find(a.HubDomainMark) != std::string::npos) return std::nullopt;
  a.LensPageBase = "http://" + hostPort + "/";
  a.LensClaimBase = "http://" + hostPort + "/lensmaster/claim_lens/";
  a.LensDomainMark = hostPort;
  a.SearchQueryBase = "http://" + hostPort + "/search?q=";
  a.LinkExplorerQueryBase = "http://" + hostPort + "/search?p=";
  return a;
}

TEST_F(HostileTest, EveryRunEndsWithTheTextsAUserSees) {
  for (const HostileCase& c : kCases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<ScriptedServer> server;
    std::unique_ptr<StalledListener> stalled;
    SiteAddresses addresses = web->Addresses();
    QString proxy;
    int proxyType = 2;
    switch (c.stage) {
      case Stage::kSites:
        for (std::optional<SiteAddresses> at; !at;) {
          server = ScriptedServer::Answering(c.answer);
          at = WithLensSearchAndExplorerAt(addresses, server->HostPort());
          if (at) addresses = *at;
        }
        break;
      case Stage::kStalledSites:
        for (std::optional<SiteAddresses> at; !at;) {
          stalled = std::make_unique<StalledListener>();
          at = WithLensSearchAndExplorerAt(addresses,
                                           "127.0.0.1:" + std::to_string(stalled->Port()));
          if (at) addresses = *at;
        }
        break;
      case Stage::kSocks4Proxy:
      case Stage::kSocks5Proxy:
        server = std::make_unique<ScriptedServer>(std::vector<ConnectionScript>{c.proxyScript});
        proxy = QString::fromStdString(server->HostPort());
        proxyType = c.stage == Stage::kSocks4Proxy ? 0 : 1;
        break;
    }
    WorkerSeams seams = FastSeams();
    seams.timeouts = c.timeouts;
    MakeForm(seams, addresses);
    web->Clear();
    seen = {};
    form->CheckBox2->setChecked(false);
    form->CheckBox6->setChecked(true);
    form->Edit5->setText(proxy);
    form->ComboBox1->setCurrentIndex(proxyType);

    const bool measure = c.boundedMemory && ResetPeakRss();
    const long peakBefore = PeakRssKb();
    Start(kName);
    if (c.completes) {
      EXPECT_TRUE(WaitForCompletion(30000))
          << form->ProgressPosition() << " of " << form->ProgressTarget();
    } else {
      // A trickle of one byte per 20 ms on each of the run's connections to
      // the server (the lens page and the search): 150 bytes are at least
      // 1.5 s of it, five read time-outs, and no check has ended.
      EXPECT_TRUE(server->WaitForRequests(2, std::chrono::seconds(10)));
      EXPECT_TRUE(server->WaitForTrickledBytes(150, std::chrono::seconds(30)));
      EXPECT_LT(form->ProgressPosition(), form->ProgressTarget());
    }
    if (measure) {
      const long growth = PeakRssKb() - peakBefore;
      std::printf("[ %s ] peak resident memory grew by %ld KiB (from %ld KiB)\n", c.what, growth,
                  peakBefore);
      EXPECT_LT(growth, kPeakGrowthLimitKb) << "KiB";
    }

    EXPECT_EQ(Cell(SiteKind::kLens, kResultColumn, 1), c.result);
    EXPECT_EQ(Cell(SiteKind::kLens, kLinkColumn, 1), c.link);
    EXPECT_EQ(Cell(SiteKind::kLens, kPopularityColumn, 1), c.popularity);
    EXPECT_EQ(Cell(SiteKind::kLens, kRankColumn, 1), c.rank);
    EXPECT_EQ(GridCell(SiteKind::kLens, kPopularityColumn, 1), c.popularity);
    if (c.completes) {
      const std::string line = std::string(kName) + "," + c.result + "," + addresses.LensPageBase +
                               kName + "," + c.popularity + "," + c.rank + "\r\n";
      EXPECT_EQ(ReadResults().substr(0, line.size()), line);
    }
    if (c.stage == Stage::kSites) {
      std::size_t largest = 0;
      for (const std::string& request : server->Requests())
        largest = std::max(largest, request.size());
      EXPECT_LT(largest, 16384u) << "requests stay small whatever the server sets";
    }
    if (c.stage == Stage::kSocks4Proxy || c.stage == Stage::kSocks5Proxy) {
      EXPECT_TRUE(web->Requests().empty()) << "nothing passes a broken proxy";
      EXPECT_GE(server->Connections(), 3) << "each worker tried the proxy";
    }

    PressStop(*form);
    EXPECT_TRUE(AllThreadsEnd(5000)) << "Stop ends every thread";
    EXPECT_TRUE(form->Button1->isEnabled());
    EXPECT_TRUE(seen.errors.empty());
    form.reset();
  }
}

}  // namespace
}  // namespace marloway::testing
