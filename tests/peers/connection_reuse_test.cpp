// A server may close a kept connection whenever it is idle, and many do so
// right after a reply or a moment later. The worker's next request then
// meets a closed connection; it must reach the server anyway, on every path
// a worker's requests take, and the close must never read as a failed
// check. A server that is really down still fails each fetch after one
// connection attempt.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "checks/worker_http.h"
#include "support/peers.h"
#include "support/relay_proxy.h"
#include "support/scripted_server.h"

namespace marloway {
namespace {

using namespace std::chrono_literals;
using testing::ConnectionScript;
using testing::DantePeer;
using testing::RelayProxy;
using testing::ScriptedRequest;
using testing::ScriptedServer;
using testing::Step;
using testing::TinyproxyPeer;

// How the server leaves the connection after each reply.
enum class CloseTiming { kAtOnce, kAfter30Ms, kOnTheNextRequest };

// The reply forms that keep or end a connection, taken in turn.
struct ReplyForm {
  const char* name;
  std::string statusLine;
  // Whole lines, each with its own CRLF, or empty: they are pasted between the status line and
  // Content-Length.
  std::string fields;
};

const ReplyForm kForms[] = {
    {"HTTP/1.1 without Connection", "HTTP/1.1 200 OK", ""},
    {"keep-alive, close", "HTTP/1.1 200 OK", "Connection: keep-alive, close\r\n"},
    {"close, TE", "HTTP/1.1 200 OK", "Connection: close, TE\r\n"},
    {"Proxy-Connection list", "HTTP/1.1 200 OK", "Proxy-Connection: keep-alive, close\r\n"},
    {"explicit keep-alive", "HTTP/1.1 200 OK", "Connection: keep-alive\r\n"},
    {"HTTP/1.0", "HTTP/1.0 200 OK", ""},
    {"HTTP/1.0 with keep-alive", "HTTP/1.0 200 OK", "Connection: keep-alive\r\n"},
};

// Page i's body is "page i", so a reply given to the wrong request shows.
std::unique_ptr<ScriptedServer> ClosingServer(CloseTiming timing) {
  return ScriptedServer::Answering([timing](const ScriptedRequest& request) {
    const std::size_t number = std::stoul(request.target.substr(request.target.rfind('/') + 1));
    // Page 9 takes form 9 % 7 = 2, "close, TE". A resent request names the same page and so gets
    // the same form and body.
    const auto& form = kForms[number % std::size(kForms)];
    const std::string body = "page " + std::to_string(number);
    // Content-Length lets the client find the body's end without waiting for the close, whatever
    // the timing: page 12 has 7 bytes.
    ConnectionScript steps = {Step::Send(form.statusLine + "\r\n" + form.fields +
                                         "Content-Length: " + std::to_string(body.size()) +
                                         "\r\n\r\n" + body)};
    switch (timing) {
      case CloseTiming::kAtOnce: break;
      case CloseTiming::kAfter30Ms: steps.push_back(Step::Pause(30)); break;
      // The next request is read and then dropped without a reply byte, which the client cannot
      // foresee; it has to send that request again on a new connection.
      case CloseTiming::kOnTheNextRequest: steps.push_back(Step::ReadRequest()); break;
    }
    steps.push_back(Step::Close());
    return steps;
  });
}

const char* TimingName(CloseTiming timing) {
  switch (timing) {
    case CloseTiming::kAtOnce: return "closes at once";
    case CloseTiming::kAfter30Ms: return "closes after 30 ms";
    case CloseTiming::kOnTheNextRequest: return "closes on the next request";
  }
  // Reached only by a value outside the enumeration, as the switch returns for each named one.
  return "";
}

// One run's result, written by that run's thread alone and read after the join.
struct PathOutcome {
  std::string name;
  int failures = 0;
  std::string firstFailure;
};

TEST(ConnectionReuseTest, ARoutineCloseNeverFailsTheNextRequest) {
  // Declared ahead of the threads and joined before they go, the proxies outlive the runs; the
  // three timings of a path share its proxy.
  DantePeer dante;
  TinyproxyPeer tinyproxy;
  RelayProxy relay;
  struct Path {
    const char* name;
    ProxySetting proxy;
  };
  const Path paths[] = {
      {"direct", {"", 2}},
      {"SOCKS v5 through danted", {"127.0.0.1:" + std::to_string(dante.Port()), 1}},
      {"HTTP through a relaying proxy", {relay.HostPort(), 2}},
      {"HTTP through tinyproxy", {"127.0.0.1:" + std::to_string(tinyproxy.Port()), 2}},
  };
  const CloseTiming timings[] = {CloseTiming::kAtOnce, CloseTiming::kAfter30Ms,
                                 CloseTiming::kOnTheNextRequest};
  // Enough to take each of the seven forms 28 or 29 times in every run.
  constexpr int kRequests = 200;
  // Full size from the start, since the threads hold references into it and growth would move the
  // elements. Four paths by three timings make 12.
  std::vector<PathOutcome> outcomes(std::size(paths) * std::size(timings));
  std::vector<std::thread> runs;
  for (std::size_t p = 0; p < std::size(paths); ++p) {
    for (std::size_t t = 0; t < std::size(timings); ++t) {
      // Path 2 with timing 1 gets slot 2 * 3 + 1 = 7, so no two threads share one and no lock is
      // needed.
      PathOutcome& outcome = outcomes[p * std::size(timings) + t];
      outcome.name = std::string(paths[p].name) + ", " + TimingName(timings[t]);
      runs.emplace_back([&outcome, &path = paths[p], timing = timings[t]] {
        // A server and a client of its own keep one run's closes away from another run's
        // connections.
        auto server = ClosingServer(timing);
        auto http = CreateWorkerHttp(path.proxy);
        for (int i = 0; i < kRequests; ++i) {
          const std::string target = "/page/" + std::to_string(i);
          try {
            const std::string body = http->FetchPage(server->Url(target));
            if (body == "page " + std::to_string(i)) continue;
            // A wrong body counts as a failure too, since it may be the reply to another request.
            // Only the first failure's text is kept, for the message.
            if (outcome.failures++ == 0) outcome.firstFailure = target + ": body " + body;
          } catch (const HttpError& e) {
            if (outcome.failures++ == 0) {
              outcome.firstFailure = target + " (" +
                                     kForms[static_cast<std::size_t>(i) % std::size(kForms)].name +
                                     "): " + e.what();
            }
          }
        }
      });
    }
  }
  // Must come before the outcomes are read; besides, destroying a thread that was not joined would
  // end the program.
  for (auto& run : runs) run.join();
  for (const auto& outcome : outcomes) {
    EXPECT_EQ(outcome.failures, 0) << outcome.name << ", first " << outcome.firstFailure;
  }
}

// Turns a fetch into a text to compare. A fetch that succeeds gives "no failure", which matches no
// expected error, so it shows as a mismatch.
std::string FailureOf(WorkerHttp& http, const std::string& address) {
  try {
    http.FetchPage(address);
  } catch (const HttpError& e) {
    return e.what();
  }
  return "no failure";
}

// Has no Close step at its end, so a case can go on with further steps on the same connection.
const ConnectionScript kFirstPageThenKept = {
    Step::ReadRequest(), Step::Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")};

ConnectionScript FirstPageThen(std::vector<Step> then) {
  ConnectionScript script = kFirstPageThenKept;
  script.insert(script.end(), then.begin(), then.end());
  return script;
}

// The one resend is for a kept connection that ended before any reply
// byte; then, and on every fresh connection, the failure stands.
TEST(ConnectionReuseTest, AKeptConnectionIsResentOnceAndOnlyWhenNoReplyByteCame) {
  struct ResendCase {
    const char* name;
    // One script per connection, in turn. The first case expects three connections from two
    // scripts, so the last script has to serve the later ones as well.
    std::vector<ConnectionScript> scripts;
    std::string error;
    // With a resend, the kept connection and one fresh one make 2; without one the count stays at
    // 1.
    int connectionsAfterSecond;
    // The third fetch has no kept connection left. It opens one and fails there without a resend,
    // so the count rises by exactly one.
    int connectionsAfterThird;
  };
  const ResendCase cases[] = {
      {"the server resets every new connection",
       {FirstPageThen({Step::ReadRequest(), Step::Reset()}), {Step::Reset()}},
       "Socket Error # 104\r\nConnection reset by peer.",
       2,
       3},
      {"the server closes every new connection",
       {FirstPageThen({Step::ReadRequest(), Step::Close()}), {Step::Close()}},
       "Connection Closed Gracefully.",
       2,
       3},
      {"a reply byte came before the close",
       {FirstPageThen({Step::ReadRequest(), Step::Send("H"), Step::Close()}),
        {Step::ReadRequest(), Step::Send("H"), Step::Close()}},
       "Connection Closed Gracefully.",
       1,
       2},
      {"the read timed out",
       {FirstPageThen({Step::ReadRequest(), Step::Hang()}), {Step::ReadRequest(), Step::Hang()}},
       "Read Timeout",
       1,
       2},
  };
  for (const auto& c : cases) {
    ScriptedServer server(c.scripts);
    // Short time-outs let the case that hangs end in a fraction of a second.
    auto http = CreateWorkerHttp({}, nullptr, {500, 300, 200, 400});
    // Has to succeed, as it leaves behind the kept connection that the second fetch meets.
    EXPECT_EQ(http->FetchPage(server.Url("/1")), "ok") << c.name;
    EXPECT_EQ(FailureOf(*http, server.Url("/2")), c.error) << c.name;
    EXPECT_EQ(server.Connections(), c.connectionsAfterSecond) << c.name;
    EXPECT_EQ(FailureOf(*http, server.Url("/3")), c.error) << c.name;
    EXPECT_EQ(server.Connections(), c.connectionsAfterThird) << c.name;
  }
}

TEST(ConnectionReuseTest, AServerThatIsGoneGivesItsTextAfterOneAttempt) {
  auto server = std::make_unique<ScriptedServer>(std::vector<ConnectionScript>{kFirstPageThenKept});
  // Taken now, because the server object that supplies it is gone when the address is used.
  const std::string address = server->Url("/2");
  auto http = CreateWorkerHttp({});
  EXPECT_EQ(http->FetchPage(server->Url("/1")), "ok");
  // Ends the kept connection and the listener, so each later connect is refused.
  server.reset();
  // The first round still has the dead kept connection to get past, the other two start without
  // one; the text must be the same.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(FailureOf(*http, address), "Socket Error # 111\r\nConnection refused.");
  }
  // Still the one from the first page: a refused attempt does not count as an opened connection.
  EXPECT_EQ(http->ConnectionsOpened(), 1);
}

}  // namespace
}  // namespace marloway
