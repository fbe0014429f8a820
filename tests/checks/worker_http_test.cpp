#include "checks/worker_http.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "checks/cancel_signal.h"
#include "support/loopback_listener.h"
#include "support/scripted_server.h"
#include "support/socket_waits.h"

namespace marloway {
namespace {

using namespace std::chrono_literals;
using testing::ConnectionScript;
using testing::HeardSocketWaits;
using testing::Reply;
using testing::ScriptedServer;
using testing::StalledListener;
using testing::Step;

// Short waits keep the table quick; the real defaults have tests of their own.
constexpr HttpTimeouts kQuick{500, 300, 200, 400};

std::string ReplacePort(std::string text, int port) {
  const std::string mark = "{PORT}";
  for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark)) {
    text.replace(at, mark.size(), std::to_string(port));
  }
  return text;
}

// Builds the exact bytes expected of a request. They are compared as one text, so a change in the
// order, spelling or spacing of the client's headers fails the rows that use it. The port stays a
// mark until ReplacePort fills it in, and the empty line that ends the headers comes last.
std::string RequestFor(const std::string& target, const std::string& cookie = {}) {
  std::string r = "GET " + target + " HTTP/1.1\r\n";
  r += "Content-Type: text/html\r\nHost: 127.0.0.1:{PORT}\r\nAccept: text/html, */*\r\n";
  r += "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n";
  if (!cookie.empty()) r += "Cookie: " + cookie + "\r\n";
  return r + "\r\n";
}

// Script for one request and one reply. It has no Close step, and the connection then stays open:
// the "never answering" row relies on that to run into the read timeout instead of a closed
// connection.
ConnectionScript Answer(std::string bytes) {
  return {Step::ReadRequest(), Step::Send(std::move(bytes))};
}

// One fetch and its outcome. An error of {} means the fetch must succeed, while "" means it must
// fail with an empty message, as for the empty first line. An empty list of requests means they
// aren't checked.
struct FetchCase {
  const char* name;
  std::vector<ConnectionScript> scripts;
  std::string path;
  std::string body;                   // expected when no error
  std::optional<std::string> error;   // expected message
  std::vector<std::string> requests;  // expected raw requests, {PORT} replaced
};

// One byte over the 16384 that a line may have.
const std::string kLong(16385, 'a');
// The "X: " before it takes 3 bytes, so the whole header line comes to exactly 16384 and must
// still pass.
const std::string kJustFits(16384 - 3, 'b');

const FetchCase kFetchCases[] = {
    {"plain page",
     {Answer(Reply("200 OK", "hello"))},
     "/dog-food",
     "hello",
     {},
     {RequestFor("/dog-food")}},
    {"query kept, fragment dropped, backslash as slash",
     {Answer(Reply("200 OK", "q"))},
     "\\hub\\x?p=1#frag",
     "q",
     {},
     {RequestFor("/hub/x?p=1")}},
    {"empty path", {Answer(Reply("200 OK", "root"))}, "", "root", {}, {RequestFor("/")}},
    {"404 fails with its status line",
     {Answer(Reply("404 Not Found", "missing"))},
     "/x",
     "",
     "HTTP/1.1 404 Not Found",
     {RequestFor("/x")}},
    {"304 counts as unsuccessful",
     {Answer("HTTP/1.1 304 Not Modified\r\n\r\n")},
     "/x",
     "",
     "HTTP/1.1 304 Not Modified",
     {}},
    {"Content-Length 0", {Answer(Reply("200 OK", ""))}, "/x", "", {}, {}},
    {"204 without length", {Answer("HTTP/1.1 204 No Content\r\n\r\n")}, "/x", "", {}, {}},
    {"chunked body",
     {Answer("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
             "4\r\nWiki\r\n5;ext=1\r\npedia\r\n0\r\nTrailer: x\r\n\r\n")},
     "/x",
     "Wikipedia",
     {},
     {}},
    {"body up to the close",
     {{Step::ReadRequest(), Step::Send("HTTP/1.1 200 OK\r\n\r\nuntil close"), Step::Close()}},
     "/x",
     "until close",
     {},
     {}},
    {"a body cut short of its length",
     {{Step::ReadRequest(), Step::Send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"),
       Step::Close()}},
     "/x",
     "",
     "Not Connected",
     {}},
    {"status 100 skipped",
     {Answer("HTTP/1.1 100 Continue\r\nX: y\r\n\r\n" + Reply("200 OK", "after"))},
     "/x",
     "after",
     {},
     {}},
    {"LF line ends", {Answer("HTTP/1.1 200 OK\nContent-Length: 2\n\nok")}, "/x", "ok", {}, {}},
    {"line without a code",
     {{Step::ReadRequest(), Step::Send("garbage here\r\n\r\n"), Step::Close()}},
     "/x",
     "",
     "garbage here",
     {}},
    {"empty first line gives an empty message",
     {{Step::ReadRequest(), Step::Send("\r\n\r\n"), Step::Close()}},
     "/x",
     "",
     "",
     {}},
    {"never answering", {{Step::ReadRequest()}}, "/x", "", "Read Timeout", {}},
    {"stops mid-headers",
     {{Step::ReadRequest(), Step::Send("HTTP/1.1 200 OK\r\nContent-")}},
     "/x",
     "",
     "Read Timeout",
     {}},
    {"slow but within the wait",
     {{Step::ReadRequest(), Step::Pause(150), Step::Send(Reply("200 OK", "slow"))}},
     "/x",
     "slow",
     {},
     {}},
    {"trickling longer than one wait",
     {{Step::ReadRequest(), Step::Trickle(Reply("200 OK", "trickled body"), 15)}},
     "/x",
     "trickled body",
     {},
     {}},
    {"closes before replying",
     {{Step::ReadRequest(), Step::Close()}},
     "/x",
     "",
     "Connection Closed Gracefully.",
     {}},
    {"closes mid-headers",
     {{Step::ReadRequest(), Step::Send("HTTP/1.1 200 OK\r\nContent-"), Step::Close()}},
     "/x",
     "",
     "Connection Closed Gracefully.",
     {}},
    {"chunked body cut off",
     {{Step::ReadRequest(),
       Step::Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nabc"), Step::Close()}},
     "/x",
     "",
     "Not Connected",
     {}},
    {"reset mid-reply",
     {{Step::ReadRequest(), Step::Send("HTTP/1.1 200 OK\r\n"), Step::Reset()}},
     "/x",
     "",
     "Socket Error # 104\r\nConnection reset by peer.",
     {}},
    {"status line too long",
     {Answer(kLong + "\r\n\r\n")},
     "/x",
     "",
     "Max line length exceeded.",
     {}},
    {"header line too long",
     {Answer("HTTP/1.1 200 OK\r\nX: " + kLong + "\r\n\r\n")},
     "/x",
     "",
     "Max line length exceeded.",
     {}},
    {"header line at the limit",
     {Answer("HTTP/1.1 200 OK\r\nX: " + kJustFits + "\r\nContent-Length: 1\r\n\r\n!")},
     "/x",
     "!",
     {},
     {}},
    {"body too large",
     {Answer("HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n")},
     "/x",
     "",
     "Reply body too large.",
     {}},
    {"two redirects followed",
     {{Step::ReadRequest(), Step::Send(Reply("302 Found", "moved", {"Location: /b"})),
       Step::ReadRequest(),
       Step::Send(Reply("301 Moved", "", {"Location: http://127.0.0.1:{PORT}/c"})),
       Step::ReadRequest(), Step::Send(Reply("200 OK", "final"))}},
     "/a",
     "final",
     {},
     {RequestFor("/a"), RequestFor("/b"), RequestFor("/c")}},
    {"third redirect ends with an empty text",
     {{Step::ReadRequest(), Step::Send(Reply("302 Found", "", {"Location: /b"})),
       Step::ReadRequest(), Step::Send(Reply("302 Found", "", {"Location: /c"})),
       Step::ReadRequest(), Step::Send(Reply("302 Found", "third", {"Location: /d"}))}},
     "/a",
     "",
     {},
     {RequestFor("/a"), RequestFor("/b"), RequestFor("/c")}},
    {"third reply a redirect without Location ends with an empty text",
     {{Step::ReadRequest(), Step::Send(Reply("302 Found", "", {"Location: /b"})),
       Step::ReadRequest(), Step::Send(Reply("302 Found", "", {"Location: /c"})),
       Step::ReadRequest(), Step::Send(Reply("303 See Other", "third"))}},
     "/a",
     "",
     {},
     {RequestFor("/a"), RequestFor("/b"), RequestFor("/c")}},
    {"dot segments of a location removed",
     {{Step::ReadRequest(), Step::Send(Reply("302 Found", "", {"Location: ../up/./x"})),
       Step::ReadRequest(), Step::Send(Reply("200 OK", "up"))}},
     "/a/b",
     "up",
     {},
     {RequestFor("/a/b"), RequestFor("/up/x")}},
    {"the worker's own address goes out as it is",
     {Answer(Reply("200 OK", "dots"))},
     "/a/../b/./..",
     "dots",
     {},
     {RequestFor("/a/../b/./..")}},
    {"Location on a 200 is a redirect",
     {{Step::ReadRequest(), Step::Send(Reply("200 OK", "first", {"Location: /b"})),
       Step::ReadRequest(), Step::Send(Reply("200 OK", "second"))}},
     "/a",
     "second",
     {},
     {RequestFor("/a"), RequestFor("/b")}},
    {"relative location",
     {{Step::ReadRequest(), Step::Send(Reply("302 Found", "", {"Location: c?x=1"})),
       Step::ReadRequest(), Step::Send(Reply("200 OK", "rel"))}},
     "/a/b?q",
     "rel",
     {},
     {RequestFor("/a/b?q"), RequestFor("/a/c?x=1")}},
    {"redirect to https",
     {Answer(Reply("302 Found", "", {"Location: https://127.0.0.1/secure"}))},
     "/a",
     "",
     "IOHandler value is not valid",
     {}},
    {"3xx without Location fails",
     {Answer(Reply("301 Moved Permanently", ""))},
     "/a",
     "",
     "HTTP/1.1 301 Moved Permanently",
     {}},
    {"request line bytes escaped",
     {Answer(Reply("200 OK", "safe"))},
     "/dog food\t\r\nX: 1\x7F",
     "safe",
     {},
     {RequestFor("/dog%20food%09%0D%0AX:%201%7F")}},
};

TEST(WorkerHttpTest, FetchesByTheTable) {
  for (const auto& c : kFetchCases) {
    ScriptedServer real(c.scripts);
    auto http = CreateWorkerHttp({}, nullptr, kQuick);
    std::string body;
    std::optional<std::string> error;
    try {
      body = http->FetchPage(ReplacePort(real.Url(c.path), real.Port()));
    } catch (const HttpError& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_EQ(body, c.body) << c.name;
    if (!c.requests.empty()) {
      std::vector<std::string> expected;
      for (const auto& r : c.requests) expected.push_back(ReplacePort(r, real.Port()));
      EXPECT_EQ(real.Requests(), expected) << c.name;
    }
  }
}

TEST(WorkerHttpTest, UnsuccessfulStatusCarriesCodeAndBody) {
  ScriptedServer server({Answer(Reply("404 Not Found", "no such hub"))});
  auto http = CreateWorkerHttp({}, nullptr, kQuick);
  try {
    http->FetchPage(server.Url("/hub/x"));
    FAIL() << "no failure";
  } catch (const HttpError& e) {
    EXPECT_NE(std::string(e.what()).find("404"), std::string::npos);
    EXPECT_TRUE(e.HasStatusLine());
    EXPECT_EQ(e.StatusCode(), 404);
    EXPECT_EQ(e.Body(), "no such hub");
    EXPECT_EQ(e.Kind(), std::nullopt);
  }
}

TEST(WorkerHttpTest, ReusesTheConnectionWhileTheServerKeepsIt) {
  // All four exchanges are in one script, so they must arrive on one connection. An empty body and
  // a 404 come in the middle to show that neither ends it nor leaks into the next result.
  ScriptedServer server({{Step::ReadRequest(), Step::Send(Reply("200 OK", "one")),
                          Step::ReadRequest(), Step::Send(Reply("200 OK", "")), Step::ReadRequest(),
                          Step::Send(Reply("404 Not Found", "")), Step::ReadRequest(),
                          Step::Send(Reply("200 OK", "four"))}});
  auto http = CreateWorkerHttp({}, nullptr, kQuick);
  EXPECT_EQ(http->FetchPage(server.Url("/1")), "one");
  // A reply without a body never brings back an earlier one.
  EXPECT_EQ(http->FetchPage(server.Url("/2")), "");
  EXPECT_THROW(http->FetchPage(server.Url("/3")), HttpError);
  EXPECT_EQ(http->FetchPage(server.Url("/4")), "four");
  EXPECT_EQ(server.Connections(), 1);
  EXPECT_EQ(http->ConnectionsOpened(), 1);
}

// In each case the first connection ends in a different way, and the second script can answer only
// if the client connects again. The odd spacing and capital in "Connection:  Close " require the
// value to be trimmed and compared without regard to case.
TEST(WorkerHttpTest, ReconnectsAfterCloseHeadersOrTheServersClose) {
  struct CloseCase {
    const char* name;
    ConnectionScript first;
  };
  const CloseCase cases[] = {
      {"Connection: close", Answer(Reply("200 OK", "a", {"Connection:  Close "}))},
      {"Proxy-Connection: close", Answer(Reply("200 OK", "a", {"Proxy-Connection: close"}))},
      {"closed by the server",
       {Step::ReadRequest(), Step::Send(Reply("200 OK", "a")), Step::Close()}},
  };
  for (const auto& c : cases) {
    ScriptedServer server({c.first, Answer(Reply("200 OK", "b"))});
    auto http = CreateWorkerHttp({}, nullptr, kQuick);
    EXPECT_EQ(http->FetchPage(server.Url("/1")), "a") << c.name;
    // Index 0 is the first connection. Waiting for its script to end makes sure that, in the third
    // case, the server has closed before the second fetch could try the old socket.
    ASSERT_TRUE(server.WaitForScriptEnd(0, 5s)) << c.name;
    EXPECT_EQ(http->FetchPage(server.Url("/2")), "b") << c.name;
    EXPECT_EQ(server.Connections(), 2) << c.name;
    EXPECT_EQ(server.Requests().size(), 2u) << c.name;
  }
}

TEST(WorkerHttpTest, ChangeOfTargetClosesTheOldConnection) {
  ScriptedServer lens({Answer(Reply("200 OK", "lens"))});
  ScriptedServer hub({Answer(Reply("200 OK", "hub"))});
  auto http = CreateWorkerHttp({}, nullptr, kQuick);
  EXPECT_EQ(http->FetchPage(lens.Url("/a")), "lens");
  EXPECT_EQ(http->FetchPage(hub.Url("/b")), "hub");
  // The client keeps one connection at a time: turning to hub must have closed the one to lens,
  // while the client itself lives on.
  EXPECT_TRUE(lens.WaitForClientClose(0, 5s));
  // Going back therefore needs a second connection, which the single script answers in the same
  // way as the first.
  EXPECT_EQ(http->FetchPage(lens.Url("/c")), "lens");
  EXPECT_EQ(lens.Connections(), 2);
}

TEST(WorkerHttpTest, RedirectAllowanceIsPerFetch) {
  // Two redirects are the most that a fetch follows, so this sequence still reaches its page. It
  // is played last, after a failed fetch and one that spent its whole allowance.
  const ConnectionScript twoRedirects = {
      Step::ReadRequest(), Step::Send(Reply("302 Found", "", {"Location: /b"})),
      Step::ReadRequest(), Step::Send(Reply("302 Found", "", {"Location: /c"})),
      Step::ReadRequest(), Step::Send(Reply("200 OK", "c"))};
  ConnectionScript script = {
      Step::ReadRequest(), Step::Send(Reply("500 Oops", "")),
      Step::ReadRequest(), Step::Send(Reply("302 Found", "", {"Location: /b"})),
      Step::ReadRequest(), Step::Send(Reply("302 Found", "", {"Location: /c"})),
      Step::ReadRequest(), Step::Send(Reply("302 Found", "", {"Location: /d"}))};
  script.insert(script.end(), twoRedirects.begin(), twoRedirects.end());
  ScriptedServer server({script});
  auto http = CreateWorkerHttp({}, nullptr, kQuick);
  EXPECT_THROW(http->FetchPage(server.Url("/fail")), HttpError);
  EXPECT_EQ(http->FetchPage(server.Url("/a")), "");
  EXPECT_EQ(http->FetchPage(server.Url("/a")), "c");
  // One request for /fail, three for the fetch that gave up and three for the one that succeeded:
  // 1 + 3 + 3 = 7, with none for /d.
  EXPECT_EQ(server.Requests().size(), 7u);
}

// Each failed or discarded body has its own per-wait bound, shorter than the
// read wait; a wait that used the read bound would take the whole 20 s.
TEST(WorkerHttpTest, BodiesOfFailuresAndRedirectsHaveTheirOwnWaits) {
  // In order: connect, read, body of a failed reply, body of a redirect, all in milliseconds.
  const HttpTimeouts timeouts{500, 20000, 200, 300};
  {
    // Nine bytes are promised and three sent with the connection left open, so the client can only
    // wait for the rest.
    ScriptedServer server({{Step::ReadRequest(),
                            Step::Send("HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nabc")}});
    auto http = CreateWorkerHttp({}, nullptr, timeouts);
    const auto start = std::chrono::steady_clock::now();
    try {
      http->FetchPage(server.Url("/x"));
      FAIL() << "no failure";
    } catch (const HttpError& e) {
      EXPECT_STREQ(e.what(), "HTTP/1.1 404 Not Found");
      EXPECT_EQ(e.Body(), "abc");
    }
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 200ms);
    EXPECT_LT(took, 10s);
  }
  {
    // The redirect's body also stays short, 2 of 9 bytes. The client drops that connection,
    // because late body bytes would be taken for the start of the next reply, and so /next needs
    // the second script.
    ScriptedServer server(
        {{Step::ReadRequest(),
          Step::Send("HTTP/1.1 302 Found\r\nLocation: /next\r\nContent-Length: 9\r\n\r\nab")},
         Answer(Reply("200 OK", "next"))});
    auto http = CreateWorkerHttp({}, nullptr, timeouts);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(http->FetchPage(server.Url("/x")), "next");
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 10s);
    EXPECT_EQ(server.Connections(), 2);
  }
}

// The wait handed to poll pins the time-out from above, the time taken from
// below.
TEST(WorkerHttpTest, ReadTimeoutAtTheRealDefault) {
  ScriptedServer server({{Step::ReadRequest()}});
  auto http = CreateWorkerHttp({});
  HeardSocketWaits waits;
  const auto start = std::chrono::steady_clock::now();
  try {
    http->FetchPage(server.Url("/x"));
    FAIL() << "no failure";
  } catch (const HttpError& e) {
    EXPECT_STREQ(e.what(), "Read Timeout");
    EXPECT_EQ(e.Kind(), FetchFailure::kReadTimeout);
    EXPECT_EQ(e.StatusCode(), 0);
  }
  EXPECT_GE(std::chrono::steady_clock::now() - start, 2900ms);
  // The longest read wait has to lie between 2900 and 3000 ms: the 100 ms leave room for time
  // already spent before the poll, and no read may wait longer than the 3 s default.
  EXPECT_GE(waits.LongestFor(POLLIN), 2900);
  EXPECT_LE(waits.LongestFor(POLLIN), 3000);
}

// A peer that takes no bytes: the request stops fitting into the socket
// buffers, and the wait for room ends with the read timeout's text.
TEST(WorkerHttpTest, AWriteThatTimesOutReadsAsReadTimeout) {
  ScriptedServer server({{Step::Pause(60000)}});
  auto http = CreateWorkerHttp({}, nullptr, kQuick);
  try {
    // 16 << 20 makes a path of 16777216 bytes, while the server reads nothing for 60 s.
    http->FetchPage(server.Url("/" + std::string(std::size_t{16} << 20, 'w')));
    FAIL() << "no failure";
  } catch (const HttpError& e) {
    EXPECT_STREQ(e.what(), "Read Timeout");
    // Only the kind tells this from a read timeout, since the text is the same.
    EXPECT_EQ(e.Kind(), FetchFailure::kWriteTimeout);
  }
}

TEST(WorkerHttpTest, SocketFailures) {
  int closedPort;
  {
    ScriptedServer gone({});
    closedPort = gone.Port();
  }
  struct FailureCase {
    std::string address;
    std::string error;
    std::optional<FetchFailure> kind;
  };
  const FailureCase cases[] = {
      {"http://127.0.0.1:" + std::to_string(closedPort) + "/",
       "Socket Error # 111\r\nConnection refused.", FetchFailure::kSocketError},
      // An empty host is never looked up, so no query leaves this machine.
      {"http:///page", "Socket Error # 11001\r\nHost not found.", FetchFailure::kSocketError},
      {"http://127.0.0.1:99999/", "Invalid address.", FetchFailure::kInvalidAddress},
      {"http://127.0.0.1:12ab/", "Invalid address.", FetchFailure::kInvalidAddress},
      {"http://127.0.0.1:0x50/", "Invalid address.", FetchFailure::kInvalidAddress},
      {"http://127.0.0.1:+80/", "Invalid address.", FetchFailure::kInvalidAddress},
      {"http://127.0.0.1:0/", "Invalid address.", FetchFailure::kInvalidAddress},
      {"http://u:p@127.0.0.1/", "Invalid address.", FetchFailure::kInvalidAddress},
      {"https://127.0.0.1/", "IOHandler value is not valid", FetchFailure::kHttpsNotSupported},
      {"ftp://127.0.0.1/", "Invalid address.", FetchFailure::kInvalidAddress},
      {"http://bad host/", "Invalid character in host name.", FetchFailure::kInvalidHostCharacters},
      {"http://bad\r\nhost/", "Invalid character in host name.",
       FetchFailure::kInvalidHostCharacters},
  };
  for (const auto& c : cases) {
    auto http = CreateWorkerHttp({}, nullptr, kQuick);
    try {
      http->FetchPage(c.address);
      ADD_FAILURE() << "no failure for " << c.address;
    } catch (const HttpError& e) {
      EXPECT_EQ(std::string(e.what()), c.error) << c.address;
      EXPECT_EQ(e.Kind(), c.kind) << c.address;
      EXPECT_EQ(e.StatusCode(), 0) << c.address;
      EXPECT_FALSE(e.HasStatusLine()) << c.address;
    }
  }
}

// Counts the entries that Linux lists for the process's open descriptors. The directory being read
// adds one of its own, so only the difference between two calls means anything.
std::ptrdiff_t OpenDescriptors() {
  return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                       std::filesystem::directory_iterator());
}

// Every way a connect gives up closes the socket it made: 301 workers
// retrying dead hosts would otherwise run out of descriptors.
TEST(WorkerHttpTest, FailedConnectsLeaveNoDescriptorOpen) {
  int closedPort;
  {
    ScriptedServer gone({});
    closedPort = gone.Port();
  }
  StalledListener stalled;
  CancelSignal cancel;
  const HttpTimeouts quickConnect{50, 300, 200, 400};
  auto http = CreateWorkerHttp({}, &cancel, quickConnect);
  // Taken after the listener, the signal and the client exist, so that only sockets made by the
  // fetches can change the count.
  const std::ptrdiff_t before = OpenDescriptors();
  for (int i = 0; i < 20; ++i) {
    EXPECT_THROW(http->FetchPage("http://127.0.0.1:" + std::to_string(closedPort) + "/"),
                 HttpError);
  }
  // The refused connects above fail at once, these only after the 50 ms connect bound, so the
  // socket has to be closed on both paths.
  for (int i = 0; i < 3; ++i) {
    EXPECT_THROW(http->FetchPage("http://127.0.0.1:" + std::to_string(stalled.Port()) + "/"),
                 HttpError);
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
}  // namespace marloway
