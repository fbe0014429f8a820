/*
 * Fetches pages from a real nginx, directly and through SOCKS and HTTP proxies, and checks both
 * ends of each exchange. The client's side is the returned body or the error; the server's side is
 * the access log, whose lines are split at "|" and compared field by field. Log lines are matched
 * to fetches by position, so the order of the fetches matters.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "checks/worker_http.h"
#include "support/peers.h"

namespace marloway {
namespace {

using namespace std::chrono_literals;
using testing::DantePeer;
using testing::NginxPeer;
using testing::TinyproxyPeer;

const std::string kPage = "<html><body>Marloway test page</body></html>\n";

// Counts fields from 0: in "a|b|c" index 1 starts at 2, ends at 3 and gives "b". The last field
// has no bar after it, and substr cuts the oversized length. The line must hold at least `index`
// bars.
std::string Field(const std::string& line, int index) {
  std::size_t start = 0;
  for (int i = 0; i < index; ++i) start = line.find('|', start) + 1;
  return line.substr(start, line.find('|', start) - start);
}

TEST(PeerFetchTest, SamePageDirectAndThroughEveryProxy) {
  NginxPeer nginx;
  DantePeer dante;
  TinyproxyPeer tinyproxy;
  const std::string proxyPort = ":" + std::to_string(dante.Port());
  struct Route {
    const char* name;
    ProxySetting proxy;
  };
  // The HTTP proxy must stay last: the log checks below treat index 3 as the rewritten request.
  const Route routes[] = {
      {"direct", {"", 2}},
      {"SOCKS v4", {"127.0.0.1" + proxyPort, 0}},
      {"SOCKS v5", {"127.0.0.1" + proxyPort, 1}},
      {"HTTP", {"127.0.0.1:" + std::to_string(tinyproxy.Port()), 2}},
  };
  for (const auto& route : routes) {
    auto http = CreateWorkerHttp(route.proxy);
    EXPECT_EQ(http->FetchPage(nginx.Url("/page.html")), kPage) << route.name;
  }
  const auto log = nginx.AccessLog(4, 10s);
  // Fatal on a mismatch, because the loop below uses the log's index for routes too.
  ASSERT_EQ(log.size(), 4u);
  const std::string host = "127.0.0.1:" + std::to_string(nginx.Port());
  for (std::size_t i = 0; i < log.size(); ++i) {
    SCOPED_TRACE(routes[i].name);
    // Direct and through SOCKS nginx sees our request unchanged; the HTTP
    // proxy rewrites the request line to its own protocol version.
    if (i < 3) {
      EXPECT_EQ(Field(log[i], 1), "GET /page.html HTTP/1.1");
      EXPECT_EQ(Field(log[i], 2), "text/html");
      EXPECT_EQ(Field(log[i], 7), "-");
    } else {
      // The 15 characters end with the blank after the path, which leaves the protocol version
      // out.
      EXPECT_EQ(Field(log[i], 1).substr(0, 15), "GET /page.html ");
    }
    EXPECT_EQ(Field(log[i], 3), host);
    EXPECT_EQ(Field(log[i], 4), "text/html, */*");
    EXPECT_EQ(Field(log[i], 5), "Mozilla/3.0 (compatible; Indy Library)");
    EXPECT_EQ(Field(log[i], 6), "-");
  }
}

TEST(PeerFetchTest, MissingPageRedirectsKeepAliveAndCookies) {
  NginxPeer nginx;
  // One client serves the whole test, so its connection and cookies carry over from fetch to
  // fetch, even after the 404.
  auto http = CreateWorkerHttp({});
  try {
    http->FetchPage(nginx.Url("/no-such-hub"));
    ADD_FAILURE() << "no failure";
  } catch (const HttpError& e) {
    EXPECT_EQ(std::string(e.what()), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(e.StatusCode(), 404);
  }
  EXPECT_EQ(http->FetchPage(nginx.Url("/twice")), kPage);
  EXPECT_EQ(http->FetchPage(nginx.Url("/thrice")), "");
  EXPECT_EQ(http->FetchPage(nginx.Url("/cookie")), "cookie set");
  EXPECT_EQ(http->FetchPage(nginx.Url("/page.html")), kPage);
  const auto log = nginx.AccessLog(9, 10s);
  ASSERT_EQ(log.size(), 9u);
  // One connection for all nine requests.
  for (const auto& line : log) EXPECT_EQ(Field(line, 0), Field(log[0], 0)) << line;
  // The last two lines are /cookie, requested with no cookie yet, and /page.html, which sends back
  // the one just set.
  EXPECT_EQ(Field(log[7], 6), "-");
  EXPECT_EQ(Field(log[8], 6), "sid=n1");
  EXPECT_EQ(http->ConnectionsOpened(), 1);
}

}  // namespace
}  // namespace marloway
