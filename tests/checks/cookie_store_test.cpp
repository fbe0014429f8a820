#include "checks/cookie_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "checks/worker_http.h"
#include "support/fixed_suffixes.h"
#include "support/scripted_server.h"

namespace marloway {
namespace {

using namespace std::chrono_literals;
using testing::ConnectionScript;
using testing::FixedSuffixes;
using testing::Reply;
using testing::ScriptedServer;
using testing::Step;

// The dates in the tables are judged against this moment and not the real clock: an Expires in
// June 2010 has passed, one in 2021 or 2033 is still ahead, on whatever day the tests run.
const auto kNow = CookieStore::Clock::from_time_t(1300000000);  // March 2011

// One cookie header as it came in a reply. The host and path are those of the request that was
// answered; they decide whether a Domain is accepted and give the default path.
struct SetCookie {
  const char* value;
  const char* host;
  const char* path;
  // Chooses StoreSetCookie2, for the header in which one value may list several cookies separated
  // by commas.
  bool version2 = false;
};

struct Request {
  const char* host;
  const char* path;
  // The complete value expected, in its exact order. An empty string means that no cookie may be
  // sent.
  const char* header;
};

// A name and value of 4096 bytes together, and one of a byte more.
const std::string kFitsLimit = "a=" + std::string(4095, 'x');
// The limit counts name and value without the '=': 1 + 4096 = 4097 is one too many, while the
// string above is 4097 characters long but counts as 1 + 4095 = 4096.
const std::string kOverLimit = "a=" + std::string(4096, 'y');

struct CookieCase {
  const char* name;
  // All of them are stored, in this order, before the first request is asked.
  std::vector<SetCookie> replies;
  std::vector<Request> requests;  // in order, each at kNow unless the case says
};

const CookieCase kCookieCases[] = {
    {"host cookie back to its host",
     {{"sid=1", "hubpages.com", "/hub/x"}},
     {{"hubpages.com", "/hub/y", "sid=1"}}},
    {"host-only: not to a subdomain",
     {{"sid=1", "hubpages.com", "/"}},
     {{"www.hubpages.com", "/", ""}, {"hubpages.com", "/", "sid=1"}}},
    {"not to another site", {{"sid=1", "hubpages.com", "/"}}, {{"squidoo.com", "/", ""}}},
    {"not to a name that merely ends alike",
     {{"sid=1; Domain=hubpages.com", "hubpages.com", "/"}},
     {{"fakehubpages.com", "/", ""}, {"www.hubpages.com", "/", "sid=1"}}},
    {"a name that merely ends alike cannot set the site's cookie",
     {{"sid=1; Domain=hubpages.com", "fakehubpages.com", "/"}},
     {{"hubpages.com", "/", ""}, {"www.hubpages.com", "/", ""}, {"fakehubpages.com", "/", ""}}},
    {"parent domain allowed",
     {{"sid=1; Domain=.hubpages.com", "www.hubpages.com", "/"}},
     {{"hubpages.com", "/", "sid=1"}, {"other.hubpages.com", "/", "sid=1"}}},
    {"Domain naming the host itself reaches its subdomains",
     {{"sid=1; Domain=hubpages.com", "hubpages.com", "/"}},
     {{"a.b.hubpages.com", "/", "sid=1"}}},
    {"only one leading dot dropped",
     {{"sid=1; Domain=..hubpages.com", "www.hubpages.com", "/"}},
     {{"www.hubpages.com", "/", ""}, {"hubpages.com", "/", ""}}},
    {"an empty Domain is no Domain",
     {{"sid=1; Domain=", "www.hubpages.com", "/"}},
     {{"www.hubpages.com", "/", "sid=1"}, {"a.www.hubpages.com", "/", ""}}},
    {"a Domain of a dot alone is no Domain",
     {{"sid=1; Domain=.", "www.hubpages.com", "/"}},
     {{"www.hubpages.com", "/", "sid=1"}, {"a.www.hubpages.com", "/", ""}}},
    {"a dot alone after a Domain makes the cookie the host's",
     {{"sid=1; Domain=hubpages.com; Domain=.", "www.hubpages.com", "/"}},
     {{"www.hubpages.com", "/", "sid=1"}, {"hubpages.com", "/", ""}}},
    {"the last Domain counts",
     {{"sid=1; Domain=squidoo.com; Domain=hubpages.com", "www.hubpages.com", "/"}},
     {{"hubpages.com", "/", "sid=1"}}},
    {"foreign domain refused",
     {{"sid=1; domain=squidoo.com", "hubpages.com", "/"}},
     {{"squidoo.com", "/", ""}}},
    {"subdomain of the host refused",
     {{"sid=1; Domain=a.hubpages.com", "hubpages.com", "/"}},
     {{"a.hubpages.com", "/", ""}}},
    {"a public suffix refused",
     {{"sid=1; Domain=com", "example.com", "/"}},
     {{"other.com", "/", ""}, {"example.com", "/", ""}, {"com", "/", ""}}},
    {"a two-label public suffix refused",
     {{"sid=1; Domain=co.uk", "shop.co.uk", "/"}},
     {{"bank.co.uk", "/", ""}, {"shop.co.uk", "/", ""}, {"co.uk", "/", ""}}},
    {"a private public suffix refused",
     {{"sid=1; Domain=github.io", "me.github.io", "/"}},
     {{"you.github.io", "/", ""}, {"github.io", "/", ""}}},
    {"a wildcard suffix refused, its exception allowed",
     {{"a=1; Domain=x.kawasaki.jp", "www.x.kawasaki.jp", "/"},
      {"b=2; Domain=city.kawasaki.jp", "www.city.kawasaki.jp", "/"}},
     {{"y.x.kawasaki.jp", "/", ""}, {"city.kawasaki.jp", "/", "b=2"}}},
    {"a public suffix naming the host itself stays with the host",
     {{"sid=1; Domain=co.uk", "co.uk", "/"}},
     {{"co.uk", "/", "sid=1"}, {"shop.co.uk", "/", ""}}},
    {"a site one label above a suffix",
     {{"sid=1; Domain=shop.co.uk", "www.shop.co.uk", "/"}},
     {{"shop.co.uk", "/", "sid=1"}, {"bank.co.uk", "/", ""}}},
    {"an address takes host cookies",
     {{"a=1", "127.0.0.1", "/"}, {"b=2; Domain=127.0.0.1", "127.0.0.1", "/"}},
     {{"127.0.0.1", "/", "a=1; b=2"}, {"127.0.0.2", "/", ""}}},
    {"no subdomains of an address",
     {{"sid=1; Domain=0.0.1", "127.0.0.1", "/"}},
     {{"127.0.0.1", "/", ""}}},
    {"an IPv6 address takes host cookies", {{"a=1", "[::1]", "/"}}, {{"[::1]", "/", "a=1"}}},
    {"a single label keeps its cookies to itself",
     {{"sid=1; Domain=localhost", "localhost", "/"}},
     {{"localhost", "/", "sid=1"}, {"a.localhost", "/", ""}}},
    {"host letter case ignored",
     {{"sid=1; Domain=HubPages.COM", "WWW.HubPages.com", "/"}},
     {{"hubpages.COM", "/", "sid=1"}}},
    {"path is a plain prefix", {{"a=1; Path=/hub", "h.com", "/"}}, {{"h.com", "/hubtool", "a=1"}}},
    {"path not matching", {{"a=1; Path=/hub", "h.com", "/"}}, {{"h.com", "/lens", ""}}},
    {"default path is the request's folder",
     {{"a=1", "h.com", "/hub/x"}},
     {{"h.com", "/other", ""}, {"h.com", "/hub/y", "a=1"}}},
    {"the last Path counts",
     {{"a=1; Path=/lens; Path=/hub", "h.com", "/"}},
     {{"h.com", "/lens", ""}, {"h.com", "/hub", "a=1"}}},
    {"a bad last Path gives the default path",
     {{"a=1; Path=/lens; Path=hub", "h.com", "/hub/x"}},
     {{"h.com", "/lens", ""}, {"h.com", "/hub/y", "a=1"}}},
    {"descending path order",
     {{"short=1; Path=/", "h.com", "/"},
      {"long=2; Path=/hub/x", "h.com", "/"},
      {"mid=3; Path=/hub", "h.com", "/"}},
     {{"h.com", "/hub/x/y", "long=2; mid=3; short=1"}}},
    {"equal paths by creation time",
     {{"b=1", "h.com", "/"}, {"a=2", "h.com", "/"}},
     {{"h.com", "/", "b=1; a=2"}}},
    {"a replaced cookie keeps its creation time",
     {{"a=1", "h.com", "/"}, {"b=2", "h.com", "/"}, {"a=3", "h.com", "/"}},
     {{"h.com", "/", "a=3; b=2"}}},
    {"same name, other path: two cookies",
     {{"a=1; Path=/", "h.com", "/"}, {"a=2; Path=/x", "h.com", "/"}},
     {{"h.com", "/x", "a=2; a=1"}}},
    {"empty value never sent",
     {{"e=", "h.com", "/"}, {"f=1", "h.com", "/"}},
     {{"h.com", "/", "f=1"}}},
    {"a pair without = ignored",
     {{"novalue", "h.com", "/"}, {"=1", "h.com", "/"}},
     {{"h.com", "/", ""}}},
    {"blanks around name and value dropped",
     {{" a = 1 ; Path = /", "h.com", "/x"}},
     {{"h.com", "/", "a=1"}}},
    {"secure never sent", {{"s=1; Secure", "h.com", "/"}}, {{"h.com", "/", ""}}},
    {"expired on arrival",
     {{"old=1; Expires=Thu, 01-Jan-1970 00:00:01 GMT", "h.com", "/"}},
     {{"h.com", "/", ""}}},
    {"expired deletes the stored one",
     {{"a=1", "h.com", "/"}, {"a=x; Expires=Wed, 09 Jun 2010 10:18:14 GMT", "h.com", "/"}},
     {{"h.com", "/", ""}}},
    {"Max-Age 0 deletes",
     {{"a=1", "h.com", "/"}, {"a=1; Max-Age=0", "h.com", "/"}},
     {{"h.com", "/", ""}}},
    {"a negative Max-Age deletes",
     {{"a=1", "h.com", "/"}, {"a=1; Max-Age=-5", "h.com", "/"}},
     {{"h.com", "/", ""}}},
    {"Max-Age wins over Expires in either order",
     {{"a=1; Max-Age=60; Expires=Thu, 01-Jan-1970 00:00:01 GMT", "h.com", "/"},
      {"b=2; Expires=Thu, 01-Jan-1970 00:00:01 GMT; Max-Age=60", "h.com", "/"}},
     {{"h.com", "/", "a=1; b=2"}}},
    {"a Max-Age that is no number ignored",
     {{"a=1; Max-Age=1a; Max-Age=+5; Max-Age=; Max-Age=-", "h.com", "/"}},
     {{"h.com", "/", "a=1"}}},
    // Read or not, the past Expires beside it tells.
    {"a Max-Age past 32 bits kept",
     {{"a=1; Expires=Sun, 06 Nov 1994 08:49:37 GMT; Max-Age=99999999999", "h.com", "/"}},
     {{"h.com", "/", "a=1"}}},
    {"a Max-Age past 64 bits kept",
     {{"a=1; Expires=Sun, 06 Nov 1994 08:49:37 GMT; Max-Age=999999999999999999999999", "h.com",
       "/"}},
     {{"h.com", "/", "a=1"}}},
    {"future expiry kept",
     {{"a=1; expires=Sun, 06 Nov 2033 08:49:37 GMT", "h.com", "/"}},
     {{"h.com", "/", "a=1"}}},
    {"an unreadable Expires is none",
     {{"a=1; expires=31 Feb 1999 08:49:37", "h.com", "/"}},
     {{"h.com", "/", "a=1"}}},
    {"version 2 header lists several",
     {{"a=\"1\"; Version=1, b=2; Path=/", "h.com", "/", true}},
     {{"h.com", "/", "a=\"1\"; b=2"}}},
    {"quotes belong to the value", {{"q=\"v w\"", "h.com", "/"}}, {{"h.com", "/", "q=\"v w\""}}},
    {"control bytes refused", {{"a=1\rX", "h.com", "/"}}, {{"h.com", "/", ""}}},
    {"a cookie of 4096 bytes kept",
     {{kFitsLimit.c_str(), "h.com", "/"}},
     {{"h.com", "/", kFitsLimit.c_str()}}},
    {"a longer one ignored, the stored one kept",
     {{"a=1", "h.com", "/"}, {kOverLimit.c_str(), "h.com", "/"}},
     {{"h.com", "/", "a=1"}}},
    {"expiry past the clock's range kept",
     {{"a=1; expires=Fri, 31 Dec 9999 23:59:59 GMT", "h.com", "/"}},
     {{"h.com", "/", "a=1"}}},
    {"expiry before the clock's range dropped",
     {{"a=1; expires=Mon, 01 Jan 1601 00:00:00 GMT", "h.com", "/"}},
     {{"h.com", "/", ""}}},
};

void ExpectHeaders(const CookieCase& c) {
  // A new store for each case, so that no row depends on the rows before it. Its suffixes come
  // from FixedSuffixes, which decides what counts as a public suffix in the tables.
  CookieStore store(FixedSuffixes());
  for (const auto& r : c.replies) {
    if (r.version2) {
      store.StoreSetCookie2(r.value, r.host, r.path, kNow);
    } else {
      // Every cookie of a case arrives at the same kNow, so "oldest first" cannot rest on the time
      // alone: cookies stored at one instant must still keep their order of arrival.
      store.StoreSetCookie(r.value, r.host, r.path, kNow);
    }
  }
  // The requests share the store, so a request that gets nothing must leave the cookies in place
  // for the next one.
  for (const auto& q : c.requests) {
    EXPECT_EQ(store.HeaderFor(q.host, q.path, kNow), q.header)
        << c.name << ": " << q.host << q.path;
  }
}

TEST(CookieStoreTest, StoresAndMatchesByTheTable) {
  for (const auto& c : kCookieCases) ExpectHeaders(c);
}

// The examples of RFC 6265 sections 3.1 and 5.1.4, each a sequence of
// replies from the host and the header of the next request.
TEST(CookieStoreTest, TheExamplesOfTheCookieRfc) {
  // These rows use the same form and the same kNow as the table above, so the expiry in 2021 is
  // still in the future. Without a Path, a reply to /docs/Web/ sets a cookie that reaches
  // /docs/Web/x but not /docs/, while one to /docs falls back to the root.
  const CookieCase examples[] = {
      {"3.1 a session identifier",
       {{"SID=31d4d96e407aad42", "example.com", "/"}},
       {{"example.com", "/", "SID=31d4d96e407aad42"}}},
      {"3.1 root path and domain",
       {{"SID=31d4d96e407aad42; Path=/; Domain=example.com", "example.com", "/"},
        {"lang=en-US; Path=/; Domain=example.com", "example.com", "/"}},
       {{"example.com", "/", "SID=31d4d96e407aad42; lang=en-US"},
        {"www.example.com", "/", "SID=31d4d96e407aad42; lang=en-US"}}},
      {"3.1 secure and http-only",
       {{"SID=31d4d96e407aad42; Path=/; Secure; HttpOnly", "example.com", "/"},
        {"lang=en-US; Path=/; Domain=example.com", "example.com", "/"}},
       {{"example.com", "/", "lang=en-US"}}},
      {"3.1 a persistent cookie, then its removal",
       {{"lang=en-US; Expires=Wed, 09 Jun 2021 10:18:14 GMT", "example.com", "/"}},
       {{"example.com", "/", "lang=en-US"}}},
      {"3.1 removal by a past date",
       {{"lang=en-US; Expires=Wed, 09 Jun 2021 10:18:14 GMT", "example.com", "/"},
        {"lang=; Expires=Sun, 06 Nov 1994 08:49:37 GMT", "example.com", "/"}},
       {{"example.com", "/", ""}}},
      {"4.1.2.3 with Domain: the domain and its subdomains",
       {{"a=1; Domain=example.com", "example.com", "/"}},
       {{"example.com", "/", "a=1"},
        {"www.example.com", "/", "a=1"},
        {"www.corp.example.com", "/", "a=1"}}},
      {"4.1.2.3 without Domain: the origin server only",
       {{"a=1", "example.com", "/"}},
       {{"example.com", "/", "a=1"}, {"www.example.com", "/", ""}}},
      {"5.1.3 domain-match",
       {{"a=1; Domain=bar.com", "foo.bar.com", "/"}},
       {{"bar.com", "/", "a=1"}, {"foo.bar.com", "/", "a=1"}, {"foobar.com", "/", ""}}},
      {"5.1.4 default path of /docs/Web/",
       {{"a=1", "example.com", "/docs/Web/"}},
       {{"example.com", "/docs/Web/x", "a=1"}, {"example.com", "/docs/", ""}}},
      {"5.1.4 default path of a bare name",
       {{"a=1", "example.com", "/docs"}},
       {{"example.com", "/", "a=1"}}},
      {"5.1.4 path /docs",
       {{"a=1; Path=/docs", "example.com", "/"}},
       {{"example.com", "/docs", "a=1"},
        {"example.com", "/docs/", "a=1"},
        {"example.com", "/docs/Web/HTTP", "a=1"},
        {"example.com", "/", ""},
        {"example.com", "/doc", ""}}},
  };
  for (const auto& c : examples) ExpectHeaders(c);
}

TEST(CookieStoreTest, DropsCookiesOnceTheyExpire) {
  CookieStore store(FixedSuffixes());
  store.StoreSetCookie("a=1; Max-Age=60", "h.com", "/", kNow);
  store.StoreSetCookie("b=2", "h.com", "/", kNow);
  // About 3170 years, more than a clock counting nanoseconds in 64 bits can hold. A sum that
  // wrapped round would put the expiry in the past, so the lookup a century later shows that this
  // does not happen.
  store.StoreSetCookie("c=3; Max-Age=99999999999", "h.com", "/", kNow);
  // One second before the end of a's 60 seconds, and below one second after it. The exact second
  // is left open.
  EXPECT_EQ(store.HeaderFor("h.com", "/", kNow + 59s), "a=1; b=2; c=3");
  EXPECT_EQ(store.HeaderFor("h.com", "/", kNow + 61s), "b=2; c=3");
  EXPECT_EQ(store.HeaderFor("h.com", "/", kNow + std::chrono::hours(24 * 365 * 100)), "b=2; c=3");
  // Shows that the expired cookie has left the store and was not merely held back from the header.
  EXPECT_EQ(store.Size(), 2u);
}

// A worker goes from one site's host to another's and back; each host's
// site is remembered for a few hosts, and a host never gets another's.
TEST(CookieStoreTest, HostsTakenInTurnKeepTheirOwnSites) {
  CookieStore store(FixedSuffixes());
  const std::string hosts[] = {"www.lens.com", "hub.com", "a.third.com"};
  for (int round = 0; round < 3; ++round) {
    for (const std::string& host : hosts) {
      // The lookup comes before the store, so the first round finds nothing and the later rounds
      // find what the round before stored. A site remembered for the wrong host would show up as
      // an empty header or another host's name.
      EXPECT_EQ(store.HeaderFor(host, "/", kNow), round == 0 ? "" : "n=" + host) << host;
      store.StoreSetCookie("n=" + host, host, "/", kNow);
    }
  }
  // Setting the same cookie again replaces it, so nine calls leave three cookies.
  EXPECT_EQ(store.Size(), 3u);
  EXPECT_EQ(store.HeaderFor("lens.com", "/", kNow), "");
}

// RFC 6265 section 5.1.1: the first token of each kind counts, each read
// by its grammar; any date the calendar lacks is none.
TEST(CookieStoreTest, ReadsDatesByTheCookieAlgorithm) {
  // An empty when means that the text must be refused as a date.
  struct DateCase {
    const char* text;
    std::optional<std::time_t> when;
  };
  // The row for 1 November is this value less five days: 784111777 - 5 * 86400 = 783679777.
  constexpr std::time_t k1994 = 784111777;  // 1994-11-06 08:49:37 UTC
  // Text may follow a number, as in "1st", "1994x" or "37GMT", but a digit too many spoils it, as
  // in 19940 or 008. Two-digit years from 70 belong to the 1900s and lower ones to the 2000s, so
  // 69 and 70 lie almost a century apart. 29 February exists in 2000 but not in 1900, because a
  // century year is a leap year only when 400 divides it.
  const DateCase cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", k1994},
      {"Sunday, 06-Nov-94 08:49:37 GMT", k1994},
      {"Sun Nov  6 08:49:37 1994", k1994},
      {"Sun, 06 Nov 1994 08:49:37GMT", k1994},
      {"1st Nov 1994 08:49:37", 783679777},
      {"06 Nov 1994x 08:49:37", k1994},
      {"06 November 1994 8:49:37", k1994},
      {"06 nov 1994 08:49:37", k1994},
      {"1994 Nov 06 08:49:37", k1994},  // four digits are no day: the year
      {"Nov 06 94 08:49:37", k1994},
      {"06 Nov 69 08:49:37", 3150953377},  // 2069
      {"06 Nov 70 08:49:37", 26729377},    // 1970
      {"06 Nov 1994 008:49:37", std::nullopt},
      {"Nov 006 1994 08:49:37", std::nullopt},  // 006 is the year 2006, 1994 no day
      {"06 Nov 1994 08:49", std::nullopt},
      {"06 Nov 1994 24:00:00", std::nullopt},
      {"06 Nov 1994 08:60:00", std::nullopt},
      {"00 Nov 1994 08:49:37", std::nullopt},
      {"32 Nov 1994 08:49:37", std::nullopt},
      {"31 Feb 1999 08:49:37", std::nullopt},
      {"29 Feb 2000 00:00:00", 951782400},
      {"29 Feb 1900 00:00:00", std::nullopt},
      {"06 Nov 1600 08:49:37", std::nullopt},
      {"06 Nov 19940 08:49:37", std::nullopt},
      {"tomorrow", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    // Both sides are optionals, so a refused date equals only an expected refusal and never some
    // default time.
    const auto expected =
        c.when ? std::optional(CookieStore::Clock::from_time_t(*c.when)) : std::nullopt;
    EXPECT_EQ(ParseCookieDate(c.text), expected) << c.text;
  }
}

// Builds the header expected for numbered cookies in the order they were created. The upper end is
// left out: Pairs("c", 4, 6) gives "c4=v; c5=v", and an empty range gives an empty string.
std::string Pairs(const std::string& prefix, int from, int to, const std::string& value = "v") {
  std::string out;
  for (int i = from; i < to; ++i)
    out += (out.empty() ? "" : "; ") + prefix + std::to_string(i) + "=" + value;
  return out;
}

// One more than the number of separators. The empty header is answered first, because it has no
// separator either and would otherwise count as one pair.
std::size_t CountPairs(const std::string& header) {
  if (header.empty()) return 0;
  std::size_t n = 1;
  for (auto at = header.find("; "); at != std::string::npos; at = header.find("; ", at + 2)) ++n;
  return n;
}

TEST(CookieStoreTest, KeepsFiftyPerSiteDroppingTheLeastRecentlyUsed) {
  CookieStore store(FixedSuffixes());
  // c0 has a path of its own, so that a request to /only uses c0 and none of the others.
  store.StoreSetCookie("c0=v; Path=/only", "h.com", "/", kNow);
  for (int i = 1; i < 50; ++i)
    store.StoreSetCookie("c" + std::to_string(i) + "=v; Path=/other", "h.com", "/", kNow);
  // Filling a second site brings the store to 100 cookies without pushing out any of h.com's
  // fifty, which shows that the limit is counted for each site.
  for (int i = 0; i < 50; ++i)
    store.StoreSetCookie("o" + std::to_string(i) + "=v", "other.com", "/", kNow);
  EXPECT_EQ(store.Size(), 100u);
  // Sending c0 and setting c1 again count as uses; c2 and c3 are then the
  // least recently used of h.com. The other site has a limit of its own.
  EXPECT_EQ(store.HeaderFor("h.com", "/only", kNow), "c0=v");
  // Replacing c1 does not add a cookie, so nothing is dropped here. The next two are new: c50
  // pushes out c2, and c51 pushes out c3.
  store.StoreSetCookie("c1=w; Path=/other", "h.com", "/", kNow);
  store.StoreSetCookie("c50=v; Path=/other", "h.com", "/", kNow);
  store.StoreSetCookie("c51=v; Path=/other", "h.com", "/", kNow);
  EXPECT_EQ(store.Size(), 100u);
  // c1 still comes first, because a replaced cookie keeps its creation time. With c4 to c51 that
  // makes 49, and c0 on its own path is the fiftieth.
  EXPECT_EQ(store.HeaderFor("h.com", "/other", kNow), "c1=w; " + Pairs("c", 4, 52));
  EXPECT_EQ(store.HeaderFor("h.com", "/only", kNow), "c0=v");
  EXPECT_EQ(store.HeaderFor("other.com", "/", kNow), Pairs("o", 0, 50));
  // A subdomain shares its site's limit: its own cookies push out those of
  // the parent instead of going beside them.
  for (int i = 0; i < 60; ++i)
    store.StoreSetCookie("w" + std::to_string(i) + "=v", "www.other.com", "/", kNow);
  // The first fifty of the sixty push out o0 to o49, and the last ten push out w0 to w9, which
  // leaves w10 to w59.
  EXPECT_EQ(store.HeaderFor("www.other.com", "/", kNow), Pairs("w", 10, 60));
  EXPECT_EQ(store.HeaderFor("other.com", "/", kNow), "");
  EXPECT_EQ(store.Size(), 100u);
}

// Each label of a long host may name a domain of its own; all of them are
// one site, so the host's header holds that site's fifty at most.
TEST(CookieStoreTest, AHostWithManyLabelsGetsNoMoreThanItsSite) {
  CookieStore store(FixedSuffixes());
  const std::string host = "a.b.c.d.e.f.g.h.example.com";
  // The first pass has dot at 0 and takes the whole host; each later pass starts after the next
  // dot, so the domains run from b.c.d.e.f.g.h.example.com down to example.com. The last is com,
  // which is refused as a public suffix.
  for (std::size_t dot = 0; dot != std::string::npos; dot = host.find('.', dot + 1)) {
    const std::string domain = host.substr(dot == 0 ? 0 : dot + 1);
    for (int i = 0; i < 60; ++i) {
      // The long value makes fifty pairs come to about 5300 bytes. That is below the limit on a
      // header's bytes, so the limit on the count is the one tested here.
      store.StoreSetCookie(
          "n" + std::to_string(i) + "=" + std::string(100, 'x') + "; Domain=" + domain, host, "/",
          kNow);
    }
  }
  EXPECT_EQ(store.Size(), CookieStore::kMaxPerSite);
  EXPECT_EQ(CountPairs(store.HeaderFor(host, "/", kNow)), CookieStore::kMaxPerSite);
}

TEST(CookieStoreTest, KeepsThreeThousandInAllDroppingExpiredOnesFirst) {
  // Gives each domain fifty cookies, exactly its site's limit, so that only the limit on the whole
  // store can drop any. The text in last is added to the very last cookie alone, which lets a
  // caller give just that one an expiry.
  const auto fill = [](CookieStore& store, int domains, const std::string& last) {
    for (int d = 0; d < domains; ++d) {
      const std::string host = "d" + std::to_string(d) + ".example";
      for (int i = 0; i < 50; ++i) {
        const bool isLast = d == domains - 1 && i == 49;
        store.StoreSetCookie("c" + std::to_string(i) + "=v" + (isLast ? last : ""), host, "/",
                             kNow);
      }
    }
  };
  {
    CookieStore store(FixedSuffixes());
    // 61 * 50 = 3050 cookies are 50 too many, exactly the share of d0, whose cookies have gone
    // unused the longest.
    fill(store, 61, "");
    EXPECT_EQ(store.Size(), 3000u);
    EXPECT_EQ(store.HeaderFor("d0.example", "/", kNow), "") << "the least recently used site went";
    EXPECT_EQ(store.HeaderFor("d1.example", "/", kNow), Pairs("c", 0, 50));
    EXPECT_EQ(store.HeaderFor("d60.example", "/", kNow), Pairs("c", 0, 50));
  }
  {
    CookieStore store(FixedSuffixes());
    // 60 * 50 = 3000 fills the store without going over. Only c49 of d59 expires, ten seconds on.
    fill(store, 60, "; Max-Age=10");
    EXPECT_EQ(store.Size(), 3000u);
    // At 20 seconds the store is full and c49 of d59 has expired, so dropping that one makes the
    // room. By last use alone, a cookie of d0 would have gone.
    store.StoreSetCookie("late=1", "late.example", "/", kNow + 20s);
    EXPECT_EQ(store.Size(), 3000u);
    EXPECT_EQ(store.HeaderFor("d0.example", "/", kNow + 20s), Pairs("c", 0, 50))
        << "the expired one went instead";
    EXPECT_EQ(store.HeaderFor("late.example", "/", kNow + 20s), "late=1");
  }
}

// Cookies of 4000 bytes on 70 sites: 256 KiB holds 65 of them, and the
// least recently used sites lose theirs.
TEST(CookieStoreTest, KeepsAQuarterMegabyteInAll) {
  CookieStore store(FixedSuffixes());
  // With "c=" in front this makes 4000 bytes, still under the 4096 allowed for one cookie.
  const std::string value(3998, 'x');
  for (int s = 0; s < 70; ++s) {
    store.StoreSetCookie("c=" + value, "s" + std::to_string(s) + ".com", "/", kNow);
    // Checked after each store, because the limit must hold all the time and not only once the
    // filling is done.
    EXPECT_LE(store.Bytes(), CookieStore::kMaxStoreBytes);
  }
  // 65 * 4000 = 260000 fits in 262144 bytes, but 66 * 4000 = 264000 does not. Of the 70 sites the
  // first five, s0 to s4, therefore lose their cookies, and s5 is the oldest one left.
  EXPECT_EQ(store.Size(), 65u);
  EXPECT_EQ(store.HeaderFor("s4.com", "/", kNow), "");
  EXPECT_EQ(store.HeaderFor("s5.com", "/", kNow), "c=" + value);
  EXPECT_EQ(store.HeaderFor("s69.com", "/", kNow), "c=" + value);
}

// Three cookies of 4000 bytes: two fit in 8190 bytes, and the one left out
// is the least recently used.
TEST(CookieStoreTest, ACookieHeaderStaysWithinItsBytes) {
  CookieStore store(FixedSuffixes());
  const std::string value(3998, 'x');
  store.StoreSetCookie("a=" + value, "h.com", "/", kNow);
  store.StoreSetCookie("b=" + value, "h.com", "/", kNow);
  store.StoreSetCookie("c=" + value, "h.com", "/", kNow);
  // Two pairs and their separator take 4000 + 2 + 4000 = 8002 bytes, and a third would bring them
  // to 12004. The cookie left out stays in the store. Being sent counts as a use for b and c.
  EXPECT_EQ(store.HeaderFor("h.com", "/", kNow), "b=" + value + "; c=" + value);
  store.StoreSetCookie("a=" + value, "h.com", "/", kNow);
  const std::string header = store.HeaderFor("h.com", "/", kNow);
  // Storing a again makes it the most recently used, which leaves b as the one to leave out. The
  // choice goes by use but the order by creation, so a still stands first.
  EXPECT_EQ(header, "a=" + value + "; c=" + value);
  EXPECT_LE(header.size(), CookieStore::kMaxHeaderBytes);
}

TEST(CookieStoreTest, WorkerSendsItsCookiesBackAndKeepsThemToItself) {
  // The first script serves both requests of one worker over a single connection, and the second
  // waits for the other worker. The capital letters in SET-COOKIE check that field names are
  // matched without regard to case.
  ScriptedServer server(
      {{Step::ReadRequest(),
        Step::Send(Reply("200 OK", "a",
                         {"SET-COOKIE: sid=abc; Path=/", "Set-Cookie2: v=2"})),  // v: path /hub
        Step::ReadRequest(), Step::Send(Reply("200 OK", "b"))},
       {Step::ReadRequest(), Step::Send(Reply("200 OK", "c"))}});
  auto http = CreateWorkerHttp({});
  EXPECT_EQ(http->FetchPage(server.Url("/hub/one")), "a");
  EXPECT_EQ(http->FetchPage(server.Url("/hub/two")), "b");
  // A second worker asks the same host for the same page. Had the two shared a store, its request
  // would carry the first one's cookies.
  auto other = CreateWorkerHttp({});
  EXPECT_EQ(other->FetchPage(server.Url("/hub/two")), "c");
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].find("Cookie:"), std::string::npos);
  // v=2 comes first although it was set second: it has no Path, so it takes /hub from the request
  // for /hub/one, and the longer path goes ahead of "/". The search text ends with the blank line,
  // so Cookie must also be the last field of the head.
  EXPECT_NE(
      requests[1].find(
          "\r\nUser-Agent: Mozilla/3.0 (compatible; Indy Library)\r\nCookie: v=2; sid=abc\r\n\r\n"),
      std::string::npos)
      << requests[1];
  EXPECT_EQ(requests[2].find("Cookie:"), std::string::npos);
}

// 30 replies of 2500 cookies each, inside the bound of a reply's head: only
// the first 50 fields of each are read, the requests stay small, and each
// carries the cookies of the reply before it.
TEST(CookieStoreTest, AFloodOfCookiesKeepsRequestsSmall) {
  constexpr int kReplies = 30;
  // All the exchanges stand in one script, so the worker makes its 30 requests over one
  // connection.
  ConnectionScript script;
  for (int r = 0; r < kReplies; ++r) {
    std::vector<std::string> headers;
    for (int i = 0; i < 2500; ++i) {
      // Even numbers use Set-Cookie2 and odd ones Set-Cookie, so the first 50 fields read are a
      // mix of both. The numbers run on across the two kinds, which shows that they share one
      // limit and keep their order.
      headers.push_back((i % 2 ? "Set-Cookie: r" : "Set-Cookie2: r") + std::to_string(r) + "c" +
                        std::to_string(i) + "=v; Path=/");
    }
    script.push_back(Step::ReadRequest());
    script.push_back(Step::Send(Reply("200 OK", "page", headers)));
  }
  ScriptedServer server({script});
  auto http = CreateWorkerHttp({});
  for (int r = 0; r < kReplies; ++r) ASSERT_EQ(http->FetchPage(server.Url("/p")), "page") << r;
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), static_cast<std::size_t>(kReplies));
  // Fifty pairs such as "r28c49=v; " of 10 bytes each come to about 500 bytes, so the bound leaves
  // ample room for the other fields, while the 2500 cookies of one reply would go far beyond it.
  for (const auto& request : requests) EXPECT_LT(request.size(), 4096u);
  EXPECT_NE(requests[1].find("\r\nCookie: " + Pairs("r0c", 0, 50) + "\r\n"), std::string::npos)
      << requests[1];
  // The last request goes out before the last reply arrives, so it carries the cookies of reply 28
  // and not 29. Those of the earlier replies are gone, because each new fifty uses up the site's
  // whole limit.
  EXPECT_NE(requests.back().find("\r\nCookie: " + Pairs("r28c", 0, 50) + "\r\n"),
            std::string::npos);
}

}  // namespace
}  // namespace marloway
