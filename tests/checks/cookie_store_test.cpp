#include "checks/cookie_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "checks/worker_http.h"
#include "support/scripted_server.h"

namespace marloway {
namespace {

using namespace std::chrono_literals;
using testing::ConnectionScript;
using testing::Reply;
using testing::ScriptedServer;
using testing::Step;

const auto kNow = CookieStore::Clock::from_time_t(1300000000);  // March 2011

struct SetCookie {
  const char* value;
  const char* host;
  const char* path;
  bool version2 = false;
};

// A name and value of 4096 bytes together, and one of a byte more.
const std::string kFitsLimit = "a=" + std::string(4095, 'x');
const std::string kOverLimit = "a=" + std::string(4096, 'y');

struct CookieCase {
  const char* name;
  std::vector<SetCookie> replies;
  const char* requestHost;
  const char* requestPath;
  const char* header;
};

const CookieCase kCookieCases[] = {
    {"host cookie back to its host", {{"sid=1", "hubpages.com", "/hub/x"}}, "hubpages.com", "/hub/y", "sid=1"},
    {"host cookie to a subdomain", {{"sid=1", "hubpages.com", "/"}}, "www.hubpages.com", "/", "sid=1"},
    {"not to another site", {{"sid=1", "hubpages.com", "/"}}, "squidoo.com", "/", ""},
    {"not to a name that merely ends alike", {{"sid=1", "hubpages.com", "/"}}, "fakehubpages.com", "/", ""},
    {"parent domain allowed", {{"sid=1; Domain=.hubpages.com", "www.hubpages.com", "/"}}, "hubpages.com", "/",
     "sid=1"},
    {"foreign domain refused", {{"sid=1; domain=squidoo.com", "hubpages.com", "/"}}, "squidoo.com", "/", ""},
    {"subdomain of the host refused", {{"sid=1; Domain=a.hubpages.com", "hubpages.com", "/"}}, "a.hubpages.com",
     "/", ""},
    {"no subdomains of an address", {{"sid=1; Domain=0.0.1", "127.0.0.1", "/"}}, "127.0.0.1", "/", ""},
    {"host letter case ignored", {{"sid=1", "HubPages.com", "/"}}, "hubpages.COM", "/", "sid=1"},
    {"path is a prefix", {{"a=1; Path=/hub", "h.com", "/"}}, "h.com", "/hubtool", "a=1"},
    {"path not matching", {{"a=1; Path=/hub", "h.com", "/"}}, "h.com", "/lens", ""},
    {"default path is the request's folder", {{"a=1", "h.com", "/hub/x"}}, "h.com", "/other", ""},
    {"descending path order",
     {{"short=1; Path=/", "h.com", "/"}, {"long=2; Path=/hub/x", "h.com", "/"}, {"mid=3; Path=/hub", "h.com", "/"}},
     "h.com", "/hub/x/y", "long=2; mid=3; short=1"},
    {"empty value never sent", {{"e=", "h.com", "/"}, {"f=1", "h.com", "/"}}, "h.com", "/", "f=1"},
    {"secure never sent", {{"s=1; Secure", "h.com", "/"}}, "h.com", "/", ""},
    {"expired on arrival", {{"old=1; Expires=Thu, 01-Jan-1970 00:00:01 GMT", "h.com", "/"}}, "h.com", "/", ""},
    {"expired deletes the stored one",
     {{"a=1", "h.com", "/"}, {"a=x; Expires=Wed, 09 Jun 2010 10:18:14 GMT", "h.com", "/"}}, "h.com", "/", ""},
    {"Max-Age 0 deletes", {{"a=1", "h.com", "/"}, {"a=1; Max-Age=0", "h.com", "/"}}, "h.com", "/", ""},
    {"future expiry kept", {{"a=1; expires=Sun, 06 Nov 2033 08:49:37 GMT", "h.com", "/"}}, "h.com", "/", "a=1"},
    {"same name replaced", {{"a=1", "h.com", "/"}, {"a=2", "h.com", "/"}}, "h.com", "/", "a=2"},
    {"version 2 header lists several", {{"a=\"1\"; Version=1, b=2; Path=/", "h.com", "/", true}}, "h.com", "/",
     "a=\"1\"; b=2"},
    {"quotes belong to the value", {{"q=\"v w\"", "h.com", "/"}}, "h.com", "/", "q=\"v w\""},
    {"control bytes refused", {{"a=1\rX", "h.com", "/"}}, "h.com", "/", ""},
    {"a cookie of 4096 bytes kept", {{kFitsLimit.c_str(), "h.com", "/"}}, "h.com", "/", kFitsLimit.c_str()},
    {"a longer one ignored, the stored one kept", {{"a=1", "h.com", "/"}, {kOverLimit.c_str(), "h.com", "/"}},
     "h.com", "/", "a=1"},
    {"expiry past the clock's range kept", {{"a=1; expires=Fri, 31 Dec 9999 23:59:59 GMT", "h.com", "/"}}, "h.com",
     "/", "a=1"},
    {"expiry before the clock's range dropped", {{"a=1; expires=Mon, 01 Jan 1601 00:00:00 GMT", "h.com", "/"}},
     "h.com", "/", ""},
};

TEST(CookieStoreTest, StoresAndMatchesByTheTable) {
  for (const auto& c : kCookieCases) {
    CookieStore store;
    for (const auto& r : c.replies) {
      if (r.version2) {
        store.StoreSetCookie2(r.value, r.host, r.path, kNow);
      } else {
        store.StoreSetCookie(r.value, r.host, r.path, kNow);
      }
    }
    EXPECT_EQ(store.HeaderFor(c.requestHost, c.requestPath, kNow), c.header) << c.name;
  }
}

TEST(CookieStoreTest, DropsCookiesOnceTheyExpire) {
  CookieStore store;
  store.StoreSetCookie("a=1; Max-Age=60", "h.com", "/", kNow);
  store.StoreSetCookie("b=2", "h.com", "/", kNow);
  EXPECT_EQ(store.HeaderFor("h.com", "/", kNow + 59s), "a=1; b=2");
  EXPECT_EQ(store.HeaderFor("h.com", "/", kNow + 61s), "b=2");
  EXPECT_EQ(store.Size(), 1u);
}

std::string Pairs(const std::string& prefix, int from, int to, const std::string& value = "v") {
  std::string out;
  for (int i = from; i < to; ++i) out += (out.empty() ? "" : "; ") + prefix + std::to_string(i) + "=" + value;
  return out;
}

std::size_t CountPairs(const std::string& header) {
  if (header.empty()) return 0;
  std::size_t n = 1;
  for (auto at = header.find("; "); at != std::string::npos; at = header.find("; ", at + 2)) ++n;
  return n;
}

TEST(CookieStoreTest, KeepsFiftyPerDomainDroppingTheLeastRecentlyUsed) {
  CookieStore store;
  store.StoreSetCookie("c0=v; Path=/only", "h.com", "/", kNow);
  for (int i = 1; i < 50; ++i) store.StoreSetCookie("c" + std::to_string(i) + "=v; Path=/other", "h.com", "/", kNow);
  for (int i = 0; i < 50; ++i) store.StoreSetCookie("o" + std::to_string(i) + "=v", "other.com", "/", kNow);
  EXPECT_EQ(store.Size(), 100u);
  // Sending c0 and setting c1 again count as uses; c2 and c3 are then the
  // least recently used of h.com. The other domain has a limit of its own.
  EXPECT_EQ(store.HeaderFor("h.com", "/only", kNow), "c0=v");
  store.StoreSetCookie("c1=w; Path=/other", "h.com", "/", kNow);
  store.StoreSetCookie("c50=v; Path=/other", "h.com", "/", kNow);
  store.StoreSetCookie("c51=v; Path=/other", "h.com", "/", kNow);
  EXPECT_EQ(store.Size(), 100u);
  EXPECT_EQ(store.HeaderFor("h.com", "/other", kNow), Pairs("c", 4, 50) + "; c1=w; c50=v; c51=v");
  EXPECT_EQ(store.HeaderFor("h.com", "/only", kNow), "c0=v");
  EXPECT_EQ(store.HeaderFor("other.com", "/", kNow), Pairs("o", 0, 50));
  // The limit is per domain, not per request: a subdomain's own cookies go
  // beside those of its parent.
  for (int i = 0; i < 60; ++i) store.StoreSetCookie("w" + std::to_string(i) + "=v", "www.other.com", "/", kNow);
  EXPECT_EQ(CountPairs(store.HeaderFor("www.other.com", "/", kNow)), 100u);
}

TEST(CookieStoreTest, KeepsThreeThousandInAllDroppingExpiredOnesFirst) {
  const auto fill = [](CookieStore& store, int domains, const std::string& last) {
    for (int d = 0; d < domains; ++d) {
      const std::string host = "d" + std::to_string(d) + ".example";
      for (int i = 0; i < 50; ++i) {
        const bool isLast = d == domains - 1 && i == 49;
        store.StoreSetCookie("c" + std::to_string(i) + "=v" + (isLast ? last : ""), host, "/", kNow);
      }
    }
  };
  {
    CookieStore store;
    fill(store, 61, "");
    EXPECT_EQ(store.Size(), 3000u);
    EXPECT_EQ(store.HeaderFor("d0.example", "/", kNow), "") << "the least recently used domain went";
    EXPECT_EQ(store.HeaderFor("d1.example", "/", kNow), Pairs("c", 0, 50));
    EXPECT_EQ(store.HeaderFor("d60.example", "/", kNow), Pairs("c", 0, 50));
  }
  {
    CookieStore store;
    fill(store, 60, "; Max-Age=10");
    EXPECT_EQ(store.Size(), 3000u);
    store.StoreSetCookie("late=1", "late.example", "/", kNow + 20s);
    EXPECT_EQ(store.Size(), 3000u);
    EXPECT_EQ(store.HeaderFor("d0.example", "/", kNow + 20s), Pairs("c", 0, 50)) << "the expired one went instead";
    EXPECT_EQ(store.HeaderFor("late.example", "/", kNow + 20s), "late=1");
  }
}

TEST(CookieStoreTest, ReadsTheUsualDateForms) {
  const auto expected = CookieStore::Clock::from_time_t(784111777);  // 1994-11-06 08:49:37 UTC
  for (const char* text : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                           "Sun Nov  6 08:49:37 1994"}) {
    EXPECT_EQ(ParseCookieDate(text), expected) << text;
  }
  EXPECT_EQ(ParseCookieDate("tomorrow"), std::nullopt);
}

TEST(CookieStoreTest, WorkerSendsItsCookiesBackAndKeepsThemToItself) {
  ScriptedServer server({{Step::ReadRequest(),
                          Step::Send(Reply("200 OK", "a", {"SET-COOKIE: sid=abc; Path=/", "Set-Cookie2: v=2"})),  // v: path /hub
                          Step::ReadRequest(), Step::Send(Reply("200 OK", "b"))},
                         {Step::ReadRequest(), Step::Send(Reply("200 OK", "c"))}});
  auto http = CreateWorkerHttp({});
  EXPECT_EQ(http->FetchPage(server.Url("/hub/one")), "a");
  EXPECT_EQ(http->FetchPage(server.Url("/hub/two")), "b");
  auto other = CreateWorkerHttp({});
  EXPECT_EQ(other->FetchPage(server.Url("/hub/two")), "c");
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].find("Cookie:"), std::string::npos);
  EXPECT_NE(requests[1].find("\r\nUser-Agent: Mozilla/3.0 (compatible; Indy Library)\r\nCookie: v=2; sid=abc\r\n\r\n"),
            std::string::npos)
      << requests[1];
  EXPECT_EQ(requests[2].find("Cookie:"), std::string::npos);
}

// 30 replies of 2500 cookies each, inside the bound of a reply's head: the
// requests stay small, and the last one carries the newest cookies.
TEST(CookieStoreTest, AFloodOfCookiesKeepsRequestsSmall) {
  constexpr int kReplies = 30;
  ConnectionScript script;
  for (int r = 0; r < kReplies; ++r) {
    std::vector<std::string> headers;
    for (int i = 0; i < 2500; ++i) headers.push_back("Set-Cookie: r" + std::to_string(r) + "c" + std::to_string(i) + "=v");
    script.push_back(Step::ReadRequest());
    script.push_back(Step::Send(Reply("200 OK", "page", headers)));
  }
  ScriptedServer server({script});
  auto http = CreateWorkerHttp({});
  for (int r = 0; r < kReplies; ++r) ASSERT_EQ(http->FetchPage(server.Url("/p")), "page") << r;
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), static_cast<std::size_t>(kReplies));
  for (const auto& request : requests) EXPECT_LT(request.size(), 4096u);
  EXPECT_NE(requests.back().find("\r\nCookie: " + Pairs("r28c", 2450, 2500) + "\r\n"), std::string::npos);
}

}  // namespace
}  // namespace marloway
