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

}  // namespace
}  // namespace marloway
