// Replies framed as hostile or careless servers frame them, each read as
// RFC 9112 reads it. After a reply that cannot be read one way only, the
// connection is never used again: bytes left on it would answer the next
// request.
#include "checks/reply_reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "checks/worker_http.h"
#include "support/peers.h"
#include "support/relay_proxy.h"
#include "support/scripted_server.h"

namespace marloway {
namespace {

using testing::ConnectionScript;
using testing::RelayProxy;
using testing::Reply;
using testing::ScriptedServer;
using testing::Step;
using testing::TinyproxyPeer;

constexpr HttpTimeouts kQuick{500, 300, 200, 400};

const std::string kOk = "HTTP/1.1 200 OK\r\n";
// One chunk of five bytes, then the zero chunk and an empty trailer. Read as chunked it gives
// "hello"; read to the close it gives the whole text, sizes included, so the body shows which
// framing was chosen.
const std::string kChunks = "5\r\nhello\r\n0\r\n\r\n";

std::string Times(const std::string& unit, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += unit;
  return out;
}

// Complete interim heads without bodies, to put in front of a final reply.
std::string Interim(int count) {
  return Times("HTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n\r\n", count);
}

// Long enough for a few lines to add up: nine header lines of 16005 bytes make about 144 kB, so
// two interim heads of nine lines carry about 288 kB. Three hundred chunk lines of this length
// carry about 4.8 MB around just 300 bytes of data.
const std::string kLongLine(16000, 'x');
// The body of the redirect. With the 2 MiB page that follows it, one fetch reads 5 MiB in total,
// which tests that the count is not started anew at a redirect.
const std::string kThreeMegabytes(std::size_t{3} << 20, 'r');
const std::string kTwoMegabytes(std::size_t{2} << 20, 'f');

// A well-formed reply whose body differs from "own", so a client that took it for the answer to
// its next request would fail the comparison.
const std::string kSmuggled = Reply("200 OK", "smuggled");

struct FramingCase {
  const char* name;
  std::string reply;
  bool closes;  // the server closes after the reply
  const char* body;
  std::optional<std::string> error;
  std::string next = {};  // to a second request on the same connection
  // The client closes after the reply though the server would go on.
  bool clientCloses = false;
};

const std::string kFive = "Content-Length: 5\r\n\r\nhello";

const FramingCase kFramingCases[] = {
    // Transfer-Encoding: one list over all its fields; chunked only last.
    {"chunked not last runs to the close",
     kOk + "Transfer-Encoding: chunked, gzip\r\n\r\n" + kChunks,
     true,
     "5\r\nhello\r\n0\r\n\r\n",
     {}},
    {"xchunked is no chunked",
     kOk + "Transfer-Encoding: xchunked\r\n\r\n" + kChunks,
     true,
     "5\r\nhello\r\n0\r\n\r\n",
     {}},
    {"notchunked is no chunked",
     kOk + "Transfer-Encoding: notchunked\r\n\r\n" + kChunks,
     true,
     "5\r\nhello\r\n0\r\n\r\n",
     {}},
    {"two fields are one list",
     kOk + "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" + kChunks,
     false,
     "hello",
     {}},
    {"chunked last in a list",
     kOk + "Transfer-Encoding: gzip, chunked\r\n\r\n" + kChunks,
     false,
     "hello",
     {}},
    {"chunked in any letter case",
     kOk + "Transfer-Encoding: Chunked\r\n\r\n" + kChunks,
     false,
     "hello",
     {}},
    {"chunked twice", kOk + "Transfer-Encoding: chunked, chunked\r\n\r\n" + kChunks, false, "",
     "Invalid reply framing."},
    {"chunked twice over two fields",
     kOk + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n" + kChunks, false, "",
     "Invalid reply framing."},
    {"chunked wins over a length, and the connection closes",
     kOk + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n" + kChunks,
     false,
     "hello",
     {},
     {},
     true},
    {"another coding wins over a length too",
     kOk + "Content-Length: 3\r\nTransfer-Encoding: gzip\r\n\r\nhello world",
     true,
     "hello world",
     {}},
    // Chunk-size lines: hex digits, any leading zeros, extensions.
    {"a blank before the size", kOk + "Transfer-Encoding: chunked\r\n\r\n 5\r\nhello\r\n0\r\n\r\n",
     false, "", "Invalid reply framing."},
    {"a size that is no hex", kOk + "Transfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n",
     false, "", "Invalid reply framing."},
    {"an empty size line", kOk + "Transfer-Encoding: chunked\r\n\r\n\r\nhello\r\n0\r\n\r\n", false,
     "", "Invalid reply framing."},
    {"a size written 0x5", kOk + "Transfer-Encoding: chunked\r\n\r\n0x5\r\nhello\r\n0\r\n\r\n",
     false, "", "Invalid reply framing."},
    {"a blank after the size", kOk + "Transfer-Encoding: chunked\r\n\r\n5 \r\nhello\r\n0\r\n\r\n",
     false, "", "Invalid reply framing."},
    {"an extension without a name",
     kOk + "Transfer-Encoding: chunked\r\n\r\n5;\r\nhello\r\n0\r\n\r\n", false, "",
     "Invalid reply framing."},
    {"extensions, one quoted",
     kOk + "Transfer-Encoding: chunked\r\n\r\n5 ; a ; b = \"x;\\\"y\"\r\nhello\r\n0;last\r\n\r\n",
     false,
     "hello",
     {}},
    {"leading zeros past sixteen digits",
     kOk + "Transfer-Encoding: chunked\r\n\r\n00000000000000000005\r\nhello\r\n0\r\n\r\n",
     false,
     "hello",
     {}},
    {"data longer than its size", kOk + "Transfer-Encoding: chunked\r\n\r\n3\r\nhello\r\n0\r\n\r\n",
     false, "", "Invalid reply framing."},
    {"no line end after the data", kOk + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello0\r\n\r\n",
     false, "", "Invalid reply framing."},
    // Content-Length: digits only, repeats of one value one value.
    {"a length with a plus", kOk + "Content-Length: +5\r\n\r\nhello", false, "",
     "Invalid reply framing."},
    {"a length in hex", kOk + "Content-Length: 0x5\r\n\r\nhello", false, "",
     "Invalid reply framing."},
    {"a length with a dollar", kOk + "Content-Length: $5\r\n\r\nhello", false, "",
     "Invalid reply framing."},
    {"a length with an x", kOk + "Content-Length: x5\r\n\r\nhello", false, "",
     "Invalid reply framing."},
    {"a negative length", kOk + "Content-Length: -1\r\n\r\nhello", true, "",
     "Invalid reply framing."},
    {"a length followed by a letter", kOk + "Content-Length: 5a\r\n\r\nhello", false, "",
     "Invalid reply framing."},
    {"an empty length", kOk + "Content-Length:\r\n\r\nhello", true, "", "Invalid reply framing."},
    {"two different lengths", kOk + "Content-Length: 5\r\nContent-Length: 6\r\n\r\nhello!", false,
     "", "Invalid reply framing."},
    {"a list of different lengths", kOk + "Content-Length: 5, 6\r\n\r\nhello!", false, "",
     "Invalid reply framing."},
    {"a length repeated",
     kOk + "Content-Length: 5\r\nContent-Length: 5\r\n\r\nhello",
     false,
     "hello",
     {}},
    {"a list of one length", kOk + "Content-Length: 5, 05 ,5\r\n\r\nhello", false, "hello", {}},
    // Continuation lines and blanks before the first field.
    {"a folded line is no field of its own",
     kOk + "Content-Length: 5\r\nX-A: a\r\n Transfer-Encoding: chunked\r\n\r\nhello",
     false,
     "hello",
     {}},
    {"a folded line joins its field",
     kOk + "Content-Length:\r\n\t5\r\n\r\nhello",
     false,
     "hello",
     {}},
    {"a blank before the first field", kOk + " Content-Length: 5\r\n\r\nhello", false, "",
     "Invalid reply framing."},
    // Interim replies.
    {"103 Early Hints skipped", Interim(1) + Reply("200 OK", "after"), false, "after", {}},
    {"eight interim replies skipped", Interim(8) + Reply("200 OK", "after"), false, "after", {}},
    {"a ninth interim reply", Interim(9) + Reply("200 OK", "after"), false, "",
     "Too many interim replies."},
    {"101 is no interim reply", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\n", false, "",
     "HTTP/1.1 101 Switching Protocols"},
    {"interim heads count against the head's bound",
     "HTTP/1.1 100 Continue\r\n" + Times("X: " + kLongLine + "\r\n", 9) + "\r\n" +
         "HTTP/1.1 102 Processing\r\n" + Times("X: " + kLongLine + "\r\n", 9) + "\r\n" +
         Reply("200 OK", "after"),
     false, "", "Reply headers too large."},
    // Each field counts with the room it takes, so a head of tiny fields
    // within the byte bound is still too large; continuation lines of one
    // field are only bytes.
    {"a head of tiny fields counts their room", kOk + Times("a:\r\n", 60000) + kFive, false, "",
     "Reply headers too large."},
    {"a head of continuation lines is one field",
     kOk + "X-A: a\r\n" + Times(" b\r\n", 60000) + kFive,
     false,
     "hello",
     {}},
    // Every byte of a body counts against its bound.
    {"chunk lines count against the body's bound",
     kOk + "Transfer-Encoding: chunked\r\n\r\n" + Times("1;e=" + kLongLine + "\r\na\r\n", 300) +
         "0\r\n\r\n",
     false, "", "Reply body too large."},
    {"trailers count against the body's bound",
     kOk + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n" +
         Times("X-T: " + kLongLine + "\r\n", 300) + "\r\n",
     false, "", "Reply body too large."},
    {"redirect bodies count against the fetch's bound",
     "HTTP/1.1 302 Found\r\nLocation: /b\r\nContent-Length: " +
         std::to_string(kThreeMegabytes.size()) + "\r\n\r\n" + kThreeMegabytes,
     false, "", "Reply body too large.", Reply("200 OK", kTwoMegabytes)},
    // A Location's port: digits only.
    {"a Location port with leading zeros",
     Reply("302 Found", "", {"Location: http://127.0.0.1:0{PORT}/b"}),
     false,
     "same port",
     {},
     Reply("200 OK", "same port")},
    {"a Location port in hex", Reply("302 Found", "", {"Location: //127.0.0.1:0x50/h"}), false, "",
     "Invalid address."},
    {"a Location port of letters holding 404",
     Reply("302 Found", "", {"Location: http://127.0.0.1:x404/h"}), false, "", "Invalid address."},
    {"a Location port of 0", Reply("302 Found", "", {"Location: http://127.0.0.1:0/h"}), false, "",
     "Invalid address."},
    {"a Location port above 65535", Reply("302 Found", "", {"Location: http://127.0.0.1:65616/h"}),
     false, "", "Invalid address."},
    {"a Location with user information",
     Reply("302 Found", "", {"Location: http://u:p@127.0.0.1:{PORT}/h"}), false, "",
     "Invalid address."},
    // Connection and Proxy-Connection are token lists; "close" among them
    // closes, whatever its letter case and place.
    {"keep-alive, close",
     kOk + "Connection: keep-alive, close\r\n" + kFive,
     false,
     "hello",
     {},
     {},
     true},
    {"close, TE", kOk + "Connection: close, TE\r\n" + kFive, false, "hello", {}, {}, true},
    {"close in a second field",
     kOk + "Connection: TE\r\nConnection: CLOSE\r\n" + kFive,
     false,
     "hello",
     {},
     {},
     true},
    {"Proxy-Connection list",
     kOk + "Proxy-Connection: keep-alive , Close\r\n" + kFive,
     false,
     "hello",
     {},
     {},
     true},
    {"a token that only holds close",
     kOk + "Connection: closed, x-close\r\n" + kFive,
     false,
     "hello",
     {}},
    {"keep-alive alone keeps", kOk + "Connection: keep-alive\r\n" + kFive, false, "hello", {}},
    // Before HTTP/1.1 a connection closes unless the reply says keep-alive.
    {"HTTP/1.0 closes", "HTTP/1.0 200 OK\r\n" + kFive, false, "hello", {}, {}, true},
    {"HTTP/1.0 with keep-alive keeps",
     "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\n" + kFive,
     false,
     "hello",
     {}},
    {"HTTP/0.9 closes even with keep-alive",
     "HTTP/0.9 200 OK\r\nConnection: keep-alive\r\n" + kFive,
     false,
     "hello",
     {},
     {},
     true},
    {"HTTP/1.2 keeps", "HTTP/1.2 200 OK\r\n" + kFive, false, "hello", {}},
    {"a status line without a version closes",
     "HTP/1.1 200 OK\r\n" + kFive,
     false,
     "hello",
     {},
     {},
     true},
    // Framing that may have been read wrong closes after the reply.
    {"HTTP/1.0 with Transfer-Encoding",
     "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n" + kChunks,
     false,
     "hello",
     {},
     {},
     true},
    {"Transfer-Encoding beside a length",
     kOk + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n" + kChunks,
     false,
     "hello",
     {},
     {},
     true},
};

// A failed reply leaves a whole reply behind it on the connection. It comes
// a little later, so that it is not yet read when the fetch fails, and only
// a connection used again would take it. A connection the server keeps
// answers one more request, as the next connection would.
ConnectionScript FirstConnection(const FramingCase& c) {
  ConnectionScript script = {Step::ReadRequest(), Step::Send(c.reply)};
  if (!c.next.empty()) script.insert(script.end(), {Step::ReadRequest(), Step::Send(c.next)});
  if (c.error) script.insert(script.end(), {Step::Pause(100), Step::Send(kSmuggled)});
  if (c.closes) script.push_back(Step::Close());
  if (!c.error && !c.closes)
    script.insert(script.end(), {Step::ReadRequest(), Step::Send(Reply("200 OK", "own"))});
  return script;
}

// Connections after the next fetch: one when the first is kept.
int ConnectionsAfterNext(const FramingCase& c) {
  return c.error || c.closes || c.clientCloses ? 2 : 1;
}

// Fetches a page and returns the failure text, or nothing on success. The body is written on
// success alone, so a caller's empty string stays empty after a failure. An exception other than
// HttpError passes through and fails the test.
std::optional<std::string> FailureOf(WorkerHttp& http, const std::string& address,
                                     std::string* body = nullptr) {
  try {
    const std::string page = http.FetchPage(address);
    if (body) *body = page;
  } catch (const HttpError& e) {
    return e.what();
  }
  return std::nullopt;
}

// What a fresh connection answers. Getting "own" proves that the second request did not go out on
// the first connection.
const ConnectionScript kOwnReply = {Step::ReadRequest(), Step::Send(Reply("200 OK", "own"))};

TEST(ReplyFramingTest, ReadsRepliesByTheTable) {
  for (const auto& c : kFramingCases) {
    ScriptedServer server({FirstConnection(c), kOwnReply});
    auto http = CreateWorkerHttp({}, nullptr, kQuick);
    std::string body;
    EXPECT_EQ(FailureOf(*http, server.Url("/a"), &body), c.error) << c.name;
    EXPECT_EQ(body, c.body) << c.name;
    EXPECT_EQ(FailureOf(*http, server.Url("/next"), &body), std::nullopt) << c.name;
    EXPECT_EQ(body, "own") << c.name;
    EXPECT_EQ(server.Connections(), ConnectionsAfterNext(c)) << c.name;
  }
}

// Through a proxy that keeps the client's connection and relays raw bytes,
// a connection used again after a failed reply would hand the next site's
// request what the first site left.
TEST(ReplyFramingTest, AFailedReplyNeverAnswersAnotherSiteThroughAProxy) {
  for (const auto& c : kFramingCases) {
    // The accepted replies leave nothing behind on the connection, so they have nothing to show
    // here.
    if (!c.error) continue;
    ScriptedServer site({FirstConnection(c)});
    ScriptedServer other({kOwnReply});
    // A new proxy for each case, so that its count of client connections starts afresh.
    RelayProxy proxy;
    auto http = CreateWorkerHttp({proxy.HostPort(), 2}, nullptr, kQuick);
    EXPECT_EQ(FailureOf(*http, site.Url("/a")), c.error) << c.name;
    EXPECT_EQ(http->FetchPage(other.Url("/next")), "own") << c.name;
    // Both sites are reached through one proxy address, which for good replies means one shared
    // connection. Two connections here show that the failed reply cost the client its first one.
    EXPECT_EQ(proxy.ClientConnections(), 2) << c.name;
  }
}

// The same through a real proxy, which reads the reply itself first.
TEST(ReplyFramingTest, AFailedReplyNeverAnswersAnotherSiteThroughTinyproxy) {
  TinyproxyPeer tinyproxy;
  // The two lengths disagree, 5 against 6, and the left-over reply follows after a pause, as in
  // the table. The client must still report the bad framing with the proxy in between.
  ScriptedServer site({{Step::ReadRequest(), Step::Send(kOk + "Content-Length: 5, 6\r\n\r\nhello!"),
                        Step::Pause(100), Step::Send(kSmuggled)}});
  ScriptedServer other({kOwnReply});
  auto http =
      CreateWorkerHttp({"127.0.0.1:" + std::to_string(tinyproxy.Port()), 2}, nullptr, kQuick);
  std::string body;
  // The body is printed on a mismatch, so that a reply wrongly accepted shows its page.
  EXPECT_EQ(FailureOf(*http, site.Url("/a"), &body), "Invalid reply framing.") << body;
  EXPECT_EQ(http->FetchPage(other.Url("/next")), "own");
}

// Calls ChunkSizeOf on single lines without their line end, which covers more spellings than the
// whole replies above.
TEST(ReplyFramingTest, ReadsChunkSizeLines) {
  struct SizeCase {
    const char* line;
    // Empty when the line must be refused, which differs from a size of 0, the mark of the last
    // chunk.
    std::optional<std::size_t> size;
  };
  // Fifteen significant hex digits are read exactly, up to 2^60 - 1; a sixteenth gives SIZE_MAX
  // instead of a number that might overflow. Leading zeros do not count, so thirty digits ending
  // in 10 still give 16. Blanks are allowed around the semicolon and the equals sign of an
  // extension, but not before the size or at the end of a bare size.
  const SizeCase cases[] = {
      {"0", 0},
      {"5", 5},
      {"aF", 0xAF},
      {"000000000000000000000000000010", 16},
      {"fffffffffffffff", 0xFFFFFFFFFFFFFFF},
      {"1000000000000000", SIZE_MAX},
      {"5;a", 5},
      {"5;a=b", 5},
      {"5\t;\ta\t=\t\"q\"", 5},
      {"5;a=\"unterminated", std::nullopt},
      {"5;a=", std::nullopt},
      {"5;=b", std::nullopt},
      {"5;a b", std::nullopt},
      {"5;a=\"x\"y", std::nullopt},
      {"5;a=\"\x01\"", std::nullopt},
      {"", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"-5", std::nullopt},
      {"+5", std::nullopt},
      {"0x5", std::nullopt},
      {"g", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ChunkSizeOf(c.line), c.size) << c.line;
}

}  // namespace
}  // namespace marloway
