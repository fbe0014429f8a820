/*
 * Drives LoopbackHttpServer through raw sockets and compares what comes back, often byte for byte.
 * Most tests build a server around a handler lambda, start it, send request text with RawClient
 * and read either one reply or everything up to the close. Handlers run on the server's connection
 * threads, so what they share with the test is guarded by a mutex, as in Recorder. Tables hold the
 * cases for reply framing, malformed requests and query decoding. One test lowers the process's
 * descriptor limit and has to restore it before it ends.
 */
#include "replica/loopback_http_server.h"

#include <fcntl.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "replica/raw_client.h"
#include "tables/unique_fd.h"

namespace marloway {
namespace {

using Reply = LoopbackHttpServer::Reply;
using Request = LoopbackHttpServer::Request;
using testing::RawClient;
using namespace std::chrono_literals;

// Remembers every request the handler saw and lets a test wait for them.
class Recorder {
 public:
  // Called from the server's connection threads, possibly several at once. The notification wakes
  // a test blocked in WaitFor.
  void Add(const Request& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(request);
    changed_.notify_all();
  }
  // The count is the total since construction, not the number of new arrivals, so a count already
  // reached returns true at once. False means the timeout passed first.
  bool WaitFor(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
  }
  // Returns a copy made under the lock, so the caller can walk through it while handlers go on
  // adding.
  std::vector<Request> All() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Request> requests_;
};

TEST(LoopbackHttpServer, KeepsTheConnectionForSeveralRequests) {
  Recorder recorder;
  // The handler holds a reference to recorder, which is declared first and so is destroyed after
  // the server.
  LoopbackHttpServer server([&](const Request& r) {
    recorder.Add(r);
    return Reply::Page("page " + r.target);
  });
  server.Start();
  RawClient client(server.Port());
  ASSERT_TRUE(client.Connected());
  for (const char* target : {"/one", "/two", "/three"}) {
    ASSERT_TRUE(client.Get(target));
    auto reply = client.ReadReply();
    ASSERT_TRUE(reply) << target;
    EXPECT_EQ(reply->status_line, "HTTP/1.1 200 OK");
    EXPECT_EQ(reply->body, std::string("page ") + target);
    // A missing header reads as an empty string: a connection that stays open is not announced as
    // such.
    EXPECT_EQ(reply->Header("Connection"), "");
  }
  // Two requests in one write are answered in order.
  ASSERT_TRUE(client.Send("GET /four HTTP/1.1\r\n\r\nGET /five HTTP/1.1\r\n\r\n"));
  // Both replies may already have arrived together, so the first read must stop at the end of its
  // own reply and leave the rest for the second.
  EXPECT_EQ(client.ReadReply().value().body, "page /four");
  EXPECT_EQ(client.ReadReply().value().body, "page /five");

  EXPECT_EQ(server.AcceptedConnections(), 1u);
  std::vector<Request> seen = recorder.All();
  ASSERT_EQ(seen.size(), 5u);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].connection, seen[0].connection);
    // The index counts requests within one connection from 0, so the five requests carry 0 to 4,
    // the two sent in one write included.
    EXPECT_EQ(seen[i].indexOnConnection, int(i));
  }
}

TEST(LoopbackHttpServer, ServesManyConnectionsAtOnce) {
  // Every handler call waits until all connections have a request in, so the
  // test only passes if each connection is served on its own thread.
  constexpr std::size_t kConnections = 310;
  std::mutex mutex;
  std::condition_variable all_in;
  std::size_t arrived = 0;
  LoopbackHttpServer server([&](const Request& r) {
    // wait_for releases this lock while it waits, which is what lets the other handler calls in to
    // raise arrived.
    std::unique_lock<std::mutex> lock(mutex);
    ++arrived;
    all_in.notify_all();
    // arrived never falls, so once the last request is in, the condition stays true for every
    // waiting handler. If the 30 seconds run out first, the body "alone" makes the comparison
    // below fail.
    bool together = all_in.wait_for(lock, 30s, [&] { return arrived >= kConnections; });
    return Reply::Page(together ? r.target : "alone");
  });
  server.Start();

  std::vector<std::unique_ptr<RawClient>> clients;
  for (std::size_t i = 0; i < kConnections; ++i) {
    clients.push_back(std::make_unique<RawClient>(server.Port()));
    ASSERT_TRUE(clients.back()->Connected()) << i;
    ASSERT_TRUE(clients.back()->Get("/c" + std::to_string(i))) << i;
  }
  // Replies are read only after all requests have been sent. Reading inside the loop above would
  // wait for a handler that is itself waiting for later clients.
  for (std::size_t i = 0; i < kConnections; ++i) {
    // Longer than the handler's 30 seconds, so that an "alone" reply still arrives and shows up as
    // a wrong body.
    auto reply = clients[i]->ReadReply(40s);
    ASSERT_TRUE(reply) << i;
    EXPECT_EQ(reply->body, "/c" + std::to_string(i));
  }
  EXPECT_EQ(server.AcceptedConnections(), kConnections);
  EXPECT_EQ(server.OpenConnections(), kConnections);

  server.Stop();
  EXPECT_EQ(server.OpenConnections(), 0u);
  // Samples nine clients, 0, 37, 74 and so on up to 296, instead of reading from all of them.
  for (std::size_t i = 0; i < kConnections; i += 37) {
    EXPECT_EQ(clients[i]->ReadUntilClose(5s), "") << i;
  }
}

TEST(LoopbackHttpServer, StopEndsDelayedAndHangingReplies) {
  Recorder recorder;
  auto server = std::make_unique<LoopbackHttpServer>([&](const Request& r) {
    recorder.Add(r);
    Reply reply = Reply::Page("late");
    if (r.target == "/hang") reply.hang = true;
    if (r.target == "/delay") reply.delay = 1h;
    if (r.target == "/body") reply.bodyDelay = 1h;
    return reply;
  });
  server->Start();
  // idle connects but never sends, to show that Stop also ends a connection that is still waiting
  // for a request.
  RawClient hang(server->Port()), delay(server->Port()), body(server->Port()), idle(server->Port());
  ASSERT_TRUE(hang.Get("/hang"));
  ASSERT_TRUE(delay.Get("/delay"));
  ASSERT_TRUE(body.Get("/body"));
  // Three and not four, because idle sends nothing. The wait makes sure that the handler has seen
  // the other requests before Stop runs.
  ASSERT_TRUE(recorder.WaitFor(3, 10s));

  // Stop runs aside, so that a Stop that never returns fails the test
  // instead of hanging it.
  auto stopped = std::async(std::launch::async, [&] { server->Stop(); });
  ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);

  EXPECT_EQ(hang.ReadUntilClose(5s), "");
  EXPECT_EQ(delay.ReadUntilClose(5s), "");
  EXPECT_EQ(idle.ReadUntilClose(5s), "");
  // The port number can still be read after Stop, but a new connection to it must fail.
  EXPECT_FALSE(RawClient(server->Port()).Connected());
  // The headers went out before the body's delay; the body never did.
  auto partial = body.ReadUntilClose(5s);
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  EXPECT_EQ(partial->find("late"), std::string::npos);
}

TEST(LoopbackHttpServer, DelaysAReplyByItsDelay) {
  LoopbackHttpServer server([](const Request&) {
    Reply reply = Reply::Page("slow");
    reply.delay = 300ms;
    return reply;
  });
  server.Start();
  RawClient client(server.Port());
  // Taken before the request is sent, so the measured time covers the whole delay. Only a lower
  // bound is checked, since a busy machine may add any amount, and the steady clock is not moved
  // by changes to the system time.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(client.Get("/"));
  auto reply = client.ReadReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "slow");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
}

TEST(LoopbackHttpServer, HangingReplyEndsWhenTheClientLeaves) {
  Recorder recorder;
  LoopbackHttpServer server([&](const Request& r) {
    recorder.Add(r);
    Reply reply;
    reply.hang = true;
    return reply;
  });
  server.Start();
  {
    RawClient client(server.Port());
    ASSERT_TRUE(client.Get("/"));
    // Without this wait the client could leave before the handler had returned its hanging reply,
    // and the test would pass without having met the case.
    ASSERT_TRUE(recorder.WaitFor(1, 10s));
  }
  // The connection's thread notices the close and ends by itself.
  EXPECT_TRUE(server.WaitForOpenConnectionsAtMost(0, 10s));
}

struct WireCase {
  const char* what;
  Reply reply;
  const char* request;
  const char* wire;  // everything the client receives until the server closes
};

// Takes the reply by value and returns the changed copy, so a table row can adjust a reply within
// a single expression. The plain function pointer accepts only lambdas without captures.
Reply With(Reply reply, void (*change)(Reply&)) {
  change(reply);
  return reply;
}

const char* const kClosing = "GET / HTTP/1.1\r\nConnection: close\r\n\r\n";
// This request does not ask for a close, so each row using it needs a reply that ends the
// connection by itself. Otherwise the read up to the close would find no end.
const char* const kPlain = "GET / HTTP/1.1\r\n\r\n";

// In the expected text, Connection: close stands first when the request calls for it, by header or
// by HTTP/1.0, and after the length or chunking header when the reply does. The row that closes
// after the headers still announces Content-Length: 10, the size of the body it withholds.
const WireCase kWireCases[] = {
    {"length, client asks to close", Reply::Page("hello"), kClosing,
     "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/html\r\nContent-Length: 5\r\n\r\n"
     "hello"},
    {"chunked",
     With(Reply::Page("abcdefghij"),
          [](Reply& r) {
            // Ten bytes in chunks of 4 give pieces of 4, 4 and 2, followed by the zero-length
            // chunk that ends the body.
            r.framing = Reply::Framing::kChunked;
            r.chunkSize = 4;
            r.close = true;
          }),
     kPlain,
     "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked\r\n"
     "Connection: close\r\n\r\n4\r\nabcd\r\n4\r\nefgh\r\n2\r\nij\r\n0\r\n\r\n"},
    {"close-delimited",
     With(Reply::Page("to the end"), [](Reply& r) { r.framing = Reply::Framing::kCloseDelimited; }),
     kPlain, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\nto the end"},
    {"close after headers",
     With(Reply::Page("never sent"), [](Reply& r) { r.closeAfterHeaders = true; }), kPlain,
     "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 10\r\n\r\n"},
    {"raw bytes", Reply::Raw("\r\nnot a status line"), kPlain, "\r\nnot a status line"},
    {"dropped", With(Reply::Page("x"), [](Reply& r) { r.drop = true; }), kPlain, ""},
    {"redirect",
     With(Reply::Redirect("http://127.0.0.1:1/next", 301), [](Reply& r) { r.close = true; }),
     kPlain,
     "HTTP/1.1 301 Moved Permanently\r\nContent-Type: text/html\r\nContent-Length: 32\r\n"
     "Connection: close\r\nLocation: http://127.0.0.1:1/next\r\n\r\n"
     "<html><body>Moved</body></html>\n"},
    {"own reason and headers",
     With(Reply::Status(503, "busy"),
          [](Reply& r) {
            r.reason = "Slow Down";
            // A Content-Type given here replaces the default text/html instead of joining it, so
            // the wire text holds only one. The reply's own headers come after the generated ones.
            r.headers = {{"Content-Type", "text/plain"}, {"Set-Cookie", "a=1"}};
            r.close = true;
          }),
     kPlain,
     "HTTP/1.1 503 Slow Down\r\nContent-Length: 4\r\nConnection: close\r\n"
     "Content-Type: text/plain\r\nSet-Cookie: a=1\r\n\r\nbusy"},
    {"no body for 204", With(Reply::Status(204), [](Reply& r) { r.close = true; }), kPlain,
     "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n"},
    {"HTTP/1.0 closes", Reply::Page("old"), "GET / HTTP/1.0\r\n\r\n",
     "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/html\r\nContent-Length: 3\r\n\r\n"
     "old"},
    {"stray line ends before the request",
     With(Reply::Page("ok"), [](Reply& r) { r.close = true; }), "\r\n\r\nGET / HTTP/1.1\r\n\r\n",
     "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 2\r\nConnection: close\r\n\r\n"
     "ok"},
};

TEST(LoopbackHttpServer, WritesEachKindOfReplyExactly) {
  for (const WireCase& c : kWireCases) {
    LoopbackHttpServer server([&](const Request&) { return c.reply; });
    server.Start();
    RawClient client(server.Port());
    ASSERT_TRUE(client.Send(c.request)) << c.what;
    // Comparing everything up to the close also catches surplus bytes after the body, which
    // reading a single reply could miss.
    EXPECT_EQ(client.ReadUntilClose(), c.wire) << c.what;
  }
}

struct BadCase {
  const char* what;
  // A std::string because one request contains zero bytes, where a C string would end, and others
  // are built at run time. The row with zero bytes passes its length, 13, explicitly for the same
  // reason.
  std::string request;
  const char* status_line;  // empty: closed without a reply
};

const BadCase kBadCases[] = {
    {"not a request line", "hello there\r\n\r\n", "HTTP/1.1 400 Bad Request"},
    {"unknown version", "GET / HTTP/2.0\r\n\r\n", "HTTP/1.1 400 Bad Request"},
    {"two spaces", "GET  / HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
    {"header without colon", "GET / HTTP/1.1\r\nHost\r\n\r\n", "HTTP/1.1 400 Bad Request"},
    {"folded header", "GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n", "HTTP/1.1 400 Bad Request"},
    {"other method", "POST / HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"},
    {"a body", "GET / HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", "HTTP/1.1 400 Bad Request"},
    {"endless line", std::string(LoopbackHttpServer::kMaxLineBytes + 100, 'a'),
     "HTTP/1.1 431 Request Header Fields Too Large"},
    {"endless head",
     "GET / HTTP/1.1\r\n" +
         [] {
           std::string headers;
           // Adds lines of 22 bytes until their sum exceeds the limit, so the head as a whole is
           // too large and not one line. No blank line follows, so the server has to refuse on
           // size without waiting for the head to end.
           while (headers.size() <= LoopbackHttpServer::kMaxHeadBytes)
             headers += "X-Filler: 0123456789\r\n";
           return headers;
         }(),
     "HTTP/1.1 431 Request Header Fields Too Large"},
    {"binary garbage", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\n\n", 13),
     "HTTP/1.1 400 Bad Request"},
};

TEST(LoopbackHttpServer, AnswersBadRequestsAndCloses) {
  Recorder recorder;
  LoopbackHttpServer server([&](const Request& r) {
    recorder.Add(r);
    return Reply::Page("fine");
  });
  server.Start();
  for (const BadCase& c : kBadCases) {
    // Each row needs a connection of its own, because the server closes after its error reply.
    RawClient client(server.Port());
    ASSERT_TRUE(client.Send(c.request)) << c.what;
    auto all = client.ReadUntilClose();
    ASSERT_TRUE(all) << c.what;
    EXPECT_EQ(all->substr(0, all->find("\r\n")), c.status_line) << c.what;
    EXPECT_NE(all->find("Connection: close\r\n"), std::string::npos) << c.what;
  }
  // None of the malformed requests may reach the handler; the server answers them alone.
  EXPECT_TRUE(recorder.All().empty());

  // The server still serves after all that.
  RawClient client(server.Port());
  ASSERT_TRUE(client.Get("/"));
  auto reply = client.ReadReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "fine");
}

TEST(LoopbackHttpServer, AFailingHandlerGivesA500) {
  // The return type is spelled out because the body only throws: without it the lambda would
  // return void and not fit as a handler.
  LoopbackHttpServer server([](const Request&) -> Reply { throw std::runtime_error("oops"); });
  server.Start();
  RawClient client(server.Port());
  ASSERT_TRUE(client.Get("/"));
  auto reply = client.ReadReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 500);
  EXPECT_EQ(reply->Header("Connection"), "close");
}

TEST(LoopbackHttpServer, HandsOverTheRequestAsSent) {
  Recorder recorder;
  LoopbackHttpServer server([&](const Request& r) {
    recorder.Add(r);
    return Reply::Page("");
  });
  server.Start();
  // Irregular on purpose: a full address as target, a lower-case header name, blanks around a
  // value and a bare line feed after the Accept line. The request must be accepted, and raw must
  // keep all of it unchanged.
  const std::string raw =
      "GET http://127.0.0.1:" + std::to_string(server.Port()) +
      "/search?q=%22a+b%22&x HTTP/1.1\r\nContent-Type: text/html\r\nhost:  127.0.0.1:9 \r\n"
      "Accept: text/html, */*\n\r\n";
  RawClient client(server.Port());
  ASSERT_TRUE(client.Send(raw));
  ASSERT_TRUE(client.ReadReply());
  std::vector<Request> seen = recorder.All();
  ASSERT_EQ(seen.size(), 1u);
  const Request& r = seen[0];
  EXPECT_EQ(r.raw, raw);
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.target,
            "http://127.0.0.1:" + std::to_string(server.Port()) + "/search?q=%22a+b%22&x");
  // Drops the scheme and host of the full address. Path and Query split the remainder at the
  // question mark, and the query stays encoded.
  EXPECT_EQ(r.OriginForm(), "/search?q=%22a+b%22&x");
  EXPECT_EQ(r.Path(), "/search");
  EXPECT_EQ(r.Query(), "q=%22a+b%22&x");
  // Lookup ignores case and the value comes back without its surrounding blanks, while the stored
  // name keeps its spelling, as the last check shows.
  EXPECT_EQ(r.HeaderValue("HOST"), "127.0.0.1:9");
  EXPECT_EQ(r.HeaderValue("accept"), "text/html, */*");
  EXPECT_EQ(r.HeaderValue("Cookie"), "");
  ASSERT_EQ(r.headers.size(), 3u);
  EXPECT_EQ(r.headers[1].first, "host");
}

TEST(LoopbackHttpServer, NamesItsLoopbackAddress) {
  // This server is never started: its port is already fixed once the constructor is done.
  LoopbackHttpServer server([](const Request&) { return Reply::Page(""); });
  EXPECT_NE(server.Port(), 0);
  EXPECT_EQ(server.HostPort(), "127.0.0.1:" + std::to_string(server.Port()));
  EXPECT_EQ(server.Origin(), "http://" + server.HostPort());
}

struct DecodeCase {
  const char* encoded;
  // A std::string so that the row for %00 can hold a zero byte followed by x.
  std::string decoded;
};

// Decoding is a single pass: %2B yields a plus sign that is not then turned into a blank, so
// A%2BB+%26 becomes A+B &. Escapes give single bytes with no character set conversion, and hex
// digits may be in either case. A percent sign without two hex digits after it stays as it is.
const DecodeCase kDecodeCases[] = {
    {"cat+toys", "cat toys"},
    {"%22cat+toys+%32%22", "\"cat toys 2\""},
    {"A%2BB+%26+%31%30%25", "A+B & 10%"},
    {"caf%E9%e9", "caf\xe9\xe9"},
    {"%00x", std::string("\0x", 2)},
    {"100%", "100%"},
    {"%4", "%4"},
    {"%zz%4G", "%zz%4G"},
    {"", ""},
};

// The set-up opens a wake pipe, then the listener. With room for the pipe
// alone the listener fails, and the pipe must be gone again afterwards.
TEST(LoopbackHttpServer, ASetUpThatFailsClosesWhatItOpened) {
  int highest = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    // The listing can include the descriptor that the iterator itself holds, which is free again
    // after the loop. That does no harm, as highest only serves as an upper bound.
    highest = std::max(highest, std::stoi(entry.path().filename().string()));
  }
  // Fill the free numbers below, so that the next descriptors come in order.
  std::vector<UniqueFd> fillers;
  int next = -1;
  // open hands out the lowest free number, so once it returns one above highest, all lower numbers
  // are taken. That last descriptor is not kept, and its number becomes the next one free. With
  // highest at 5, for example, next becomes 6.
  while (next < 0) {
    UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    if (fd.Get() > highest)
      next = fd.Get();
    else
      fillers.push_back(std::move(fd));
  }
  // UBSan checks a type's first object with the help of a pipe: let it meet
  // the error type while descriptors are still to be had.
  EXPECT_STRNE(std::system_error(EMFILE, std::generic_category(), "socket").what(), "");
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit tight = saved;
  // The soft limit is one more than the highest number allowed: with next at 6 it is 8, which
  // leaves exactly 6 and 7 for the two ends of the pipe. The hard limit is untouched, so the old
  // value can be set again.
  tight.rlim_cur = static_cast<rlim_t>(next) + 2;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);

  bool threw = false;
  try {
    LoopbackHttpServer server([](const Request&) { return Reply::Page("x"); });
  } catch (const std::system_error&) {
    threw = true;
  }
  // Opened while the limit is still tight: both can succeed only if the two numbers used by the
  // pipe are free again.
  UniqueFd first(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  UniqueFd second(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  // Restored before the results are checked, so a failed expectation does not leave later tests
  // short of descriptors.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_TRUE(threw);
  EXPECT_TRUE(first && second) << "descriptors left open by the failed set-up";
}

TEST(QueryText, DecodesPlusAndEscapes) {
  for (const DecodeCase& c : kDecodeCases) {
    EXPECT_EQ(DecodeQueryComponent(c.encoded), c.decoded) << c.encoded;
  }
}

struct ParameterCase {
  const char* query;
  const char* key;
  std::optional<std::string> value;
};

// The key must match a whole name, so pp=1 is no match for p, and the first of two equal names
// wins. Values come back still encoded. A name without a value gives an empty string, whereas an
// absent name gives nullopt.
const ParameterCase kParameterCases[] = {
    {"p=http%3A%2F%2Fx&bwm=i", "p", "http%3A%2F%2Fx"},
    {"p=1&bwm=i", "bwm", "i"},
    {"a=1&a=2", "a", "1"},
    {"pp=1&p=2", "p", "2"},
    {"p", "p", ""},
    {"q=", "q", ""},
    {"x=1", "p", std::nullopt},
    {"", "p", std::nullopt},
};

TEST(QueryText, FindsAParameter) {
  for (const ParameterCase& c : kParameterCases) {
    EXPECT_EQ(QueryParameter(c.query, c.key), c.value) << c.query << " " << c.key;
  }
}

}  // namespace
}  // namespace marloway
