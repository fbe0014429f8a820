#include "checks/http_request.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "checks/fetch_failure.h"

namespace marloway {
namespace {

struct LocationCase {
  const char* base;
  // The redirect target as received, so it may be relative, padded with blanks, written with
  // backslashes or empty.
  const char* location;
  const char* expected;
};

// The last path segment is "d;p", so relative locations start from "/b/c/"; "?q" is no part of the
// path.
constexpr const char* kRfcBase = "http://a/b/c/d;p?q";

// A relative path replaces what follows the last slash of the base path, then dot segments are
// removed: "../g" on "/b/c/d;p" becomes "/b/c/../g" and so "/b/g". Extra ".." steps stop at the
// root, so "../../../../g" still gives "/g". Slashes and dots inside a query are plain text. A
// location that is only a query keeps the base path as written, which is why "/a/../b" with "?q"
// stays "/a/../b?q" while a relative path against a similar base is tidied.
const LocationCase kLocationCases[] = {
    {"http://h.com/a/b", "http://other.com/x", "http://other.com/x"},
    {"http://h.com/a/b", "HTTPS://h.com/x", "HTTPS://h.com/x"},
    {"http://h.com/a/b", "//cdn.h.com/x", "http://cdn.h.com/x"},
    {"http://h.com:8080/a/b?q=1", "/root", "http://h.com:8080/root"},
    {"http://h.com/a/b?q=1", "?p=2", "http://h.com/a/b?p=2"},
    {"http://h.com/a/b?q=/x", "c", "http://h.com/a/c"},
    {"http://h.com", "c", "http://h.com/c"},
    {"http://h.com/a/b", " /sp ", "http://h.com/sp"},
    {"http://h.com\\a\\b#f", "c", "http://h.com/a/c"},
    {"http://h.com/a/b", "..\\up", "http://h.com/up"},
    {"http://h.com/a/../b/c", "d", "http://h.com/b/d"},
    {"http://h.com/a/b", "http://o.com/x/../y", "http://o.com/y"},
    {"http://h.com/a/b", "//o.com/x/./y/..", "http://o.com/x/"},
    {"http://h.com/a/../b", "?q", "http://h.com/a/../b?q"},
    // The examples of RFC 3986, section 5.4, less their fragments, which are
    // never sent.
    {kRfcBase, "g:h", "g:h"},
    {kRfcBase, "g", "http://a/b/c/g"},
    {kRfcBase, "./g", "http://a/b/c/g"},
    {kRfcBase, "g/", "http://a/b/c/g/"},
    {kRfcBase, "/g", "http://a/g"},
    {kRfcBase, "//g", "http://g"},
    {kRfcBase, "?y", "http://a/b/c/d;p?y"},
    {kRfcBase, "g?y", "http://a/b/c/g?y"},
    {kRfcBase, "#s", "http://a/b/c/d;p?q"},
    {kRfcBase, "g#s", "http://a/b/c/g"},
    {kRfcBase, "g?y#s", "http://a/b/c/g?y"},
    {kRfcBase, ";x", "http://a/b/c/;x"},
    {kRfcBase, "g;x", "http://a/b/c/g;x"},
    {kRfcBase, "g;x?y#s", "http://a/b/c/g;x?y"},
    {kRfcBase, "", "http://a/b/c/d;p?q"},
    {kRfcBase, ".", "http://a/b/c/"},
    {kRfcBase, "./", "http://a/b/c/"},
    {kRfcBase, "..", "http://a/b/"},
    {kRfcBase, "../", "http://a/b/"},
    {kRfcBase, "../g", "http://a/b/g"},
    {kRfcBase, "../..", "http://a/"},
    {kRfcBase, "../../", "http://a/"},
    {kRfcBase, "../../g", "http://a/g"},
    {kRfcBase, "../../../g", "http://a/g"},
    {kRfcBase, "../../../../g", "http://a/g"},
    {kRfcBase, "/./g", "http://a/g"},
    {kRfcBase, "/../g", "http://a/g"},
    {kRfcBase, "g.", "http://a/b/c/g."},
    {kRfcBase, ".g", "http://a/b/c/.g"},
    {kRfcBase, "g..", "http://a/b/c/g.."},
    {kRfcBase, "..g", "http://a/b/c/..g"},
    {kRfcBase, "./../g", "http://a/b/g"},
    {kRfcBase, "./g/.", "http://a/b/c/g/"},
    {kRfcBase, "g/./h", "http://a/b/c/g/h"},
    {kRfcBase, "g/../h", "http://a/b/c/h"},
    {kRfcBase, "g;x=1/./y", "http://a/b/c/g;x=1/y"},
    {kRfcBase, "g;x=1/../y", "http://a/b/c/y"},
    {kRfcBase, "g?y/./x", "http://a/b/c/g?y/./x"},
    {kRfcBase, "g?y/../x", "http://a/b/c/g?y/../x"},
    {kRfcBase, "g#s/./x", "http://a/b/c/g"},
    {kRfcBase, "g#s/../x", "http://a/b/c/g"},
    {kRfcBase, "http:g", "http:g"},
};

TEST(HttpRequestTest, ResolvesLocations) {
  for (const auto& c : kLocationCases) {
    EXPECT_EQ(ResolveLocation(c.base, c.location), c.expected) << c.base << " + " << c.location;
  }
}

struct StatusCase {
  const char* line;
  // Empty when the line holds no readable code, which keeps that case apart from any number.
  std::optional<int> code;
};

// Extra spaces before the code are skipped, but the whole word must be an unsigned number: "20x"
// gives nothing rather than 20, and "-1" is refused.
const StatusCase kStatusCases[] = {
    {"HTTP/1.1 200 OK", 200},        {"HTTP/1.0 404 Not Found", 404},   {"HTTP/1.1  302", 302},
    {"HTTP/1.1 abc", std::nullopt},  {"HTTP/1.1", std::nullopt},        {"", std::nullopt},
    {"HTTP/1.1 -1 x", std::nullopt}, {"HTTP/1.1 20x OK", std::nullopt},
};

TEST(HttpRequestTest, ReadsStatusCodes) {
  for (const auto& c : kStatusCases) EXPECT_EQ(StatusCodeOf(c.line), c.code) << c.line;
}

TEST(HttpRequestTest, HostHeaderNamesThePortUnless80) {
  const auto plain = BuildRequest(ParseHttpAddress("http://h.com/x"), false, "");
  // The line breaks on both sides pin the whole header line, so "Host: h.com:80" would not pass.
  EXPECT_NE(plain.find("\r\nHost: h.com\r\n"), std::string::npos);
  // Passing true puts the full address in the request line instead of just the target; a non-empty
  // last argument adds the Cookie line, the final header here.
  const auto other = BuildRequest(ParseHttpAddress("http://h.com:81/x"), true, "a=1");
  EXPECT_EQ(other,
            "GET http://h.com:81/x HTTP/1.1\r\nContent-Type: text/html\r\nHost: h.com:81\r\n"
            "Accept: text/html, */*\r\nUser-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
            "Cookie: a=1\r\n\r\n");
}

// A port is decimal digits from 1 to 65535, any leading zeros; empty is the
// default. Every other port, and user information before the host, is an
// invalid address.
TEST(HttpRequestTest, ReadsPortsAsDigitsOnly) {
  struct PortCase {
    const char* address;
    std::optional<int> port;  // none: the address fails
  };
  const PortCase cases[] = {
      {"http://h.com/x", 80},
      {"http://h.com:/x", 80},
      {"http://h.com:8080/x", 8080},
      {"http://h.com:00080/x", 80},
      {"http://h.com:65535/x", 65535},
      {"http://h.com:0/x", std::nullopt},
      {"http://h.com:000/x", std::nullopt},
      {"http://u:p@h.com/x", std::nullopt},
      {"http://u@h.com:80/x", std::nullopt},
      {"http://[::1]:81/x", 81},
      {"http://[::1]:/x", 80},
      {"http://h.com:65536/x", std::nullopt},
      {"http://h.com:99999999999/x", std::nullopt},
      {"http://h.com:0x50/x", std::nullopt},
      {"http://h.com:+80/x", std::nullopt},
      {"http://h.com: 80/x", std::nullopt},
      {"http://h.com:-1/x", std::nullopt},
      {"http://h.com:8a/x", std::nullopt},
  };
  for (const auto& c : cases) {
    std::optional<int> port;
    try {
      port = ParseHttpAddress(c.address).port;
    } catch (const FetchFailureError& e) {
      EXPECT_EQ(e.Failure(), FetchFailure::kInvalidAddress) << c.address;
    }
    EXPECT_EQ(port, c.port) << c.address;
  }
}

// A worker parses each address and builds each request into the same
// objects: nothing of the one before may leak into the next.
TEST(HttpRequestTest, ReusedAddressAndRequestHoldOnlyTheLatest) {
  // The order matters: a long host with a port and a query comes first, so a shorter address after
  // it would show characters, a port or a query left behind.
  const char* const sequence[] = {"http://long-host-name.example:8080/a/b?q=1", "http://h.com",
                                  "http://[::1]:81/x y", "http://h.com\\c#frag",
                                  "http://h.com?only=query"};
  HttpAddress reused;
  std::string request;
  for (const char* address : sequence) {
    ParseHttpAddress(address, reused);
    const HttpAddress fresh = ParseHttpAddress(address);
    EXPECT_EQ(reused.host, fresh.host) << address;
    EXPECT_EQ(reused.port, fresh.port) << address;
    EXPECT_EQ(reused.target, fresh.target) << address;
    // The request with a cookie comes second, so the next address starts by overwriting a string
    // that still ends in a Cookie line.
    for (const bool absolute : {false, true}) {
      BuildRequest(reused, absolute, absolute ? "a=1" : "", request);
      EXPECT_EQ(request, BuildRequest(fresh, absolute, absolute ? "a=1" : "")) << address;
    }
  }
  // The loop only proves that reused and fresh results agree. These literals fix the values
  // themselves: after port 81 and "/x", an address with neither must fall back to 80 and "/".
  ParseHttpAddress("http://h.com:81/x", reused);
  ParseHttpAddress("http://h.com", reused);
  EXPECT_EQ(reused.port, 80);
  EXPECT_EQ(reused.target, "/");
  EXPECT_EQ(reused.Path(), "/");
  // A space in the target is sent as "%20", the brackets stay in the Host line, and an empty
  // cookie leaves no Cookie line.
  EXPECT_EQ(BuildRequest(ParseHttpAddress("http://[::1]:81/x y?q"), false, ""),
            "GET /x%20y?q HTTP/1.1\r\nContent-Type: text/html\r\nHost: [::1]:81\r\n"
            "Accept: text/html, */*\r\nUser-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n\r\n");
}

}  // namespace
}  // namespace marloway
