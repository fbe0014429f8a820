/*
 * Drives a client from CreateWorkerHttp against a local scripted proxy and compares the bytes the
 * proxy received, the page returned or the failure text. A script is a list of reads and sends for
 * one connection, and a server given several scripts plays them to successive connections. The
 * read steps count exact bytes, so a handshake of another length puts the rest of the script out
 * of step. The proxy type is the second value of the setting: 0 for SOCKS 4, 1 for SOCKS 5 and 2
 * for HTTP.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "checks/worker_http.h"
#include "support/scripted_server.h"

namespace marloway {
namespace {

using namespace std::string_literals;
using testing::ConnectionScript;
using testing::Reply;
using testing::ScriptedServer;
using testing::Step;

constexpr HttpTimeouts kQuick{500, 300, 200, 400};

// The request as it travels inside a SOCKS tunnel: a bare path, and a Host field without the
// default port. An HTTP proxy gets the absolute address instead.
const std::string kPageRequest =
    "GET /page HTTP/1.1\r\nContent-Type: text/html\r\nHost: site.example\r\n"
    "Accept: text/html, */*\r\nUser-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n\r\n";

// | VER | REP | RSV | ATYP=1 | 127.0.0.1 | port |
const std::string kSocks5Granted = "\x05\x00\x00\x01\x7f\x00\x00\x01\x1f\x90"s;
// "site.example" port 80 in a SOCKS 5 CONNECT: 4 + 1 + 12 + 2 bytes.
const std::string kSocks5Connect = "\x05\x01\x00\x03\x0csite.example\x00\x50"s;

// One whole SOCKS 5 session: a 3-byte greeting, the choice of no authentication, the CONNECT, its
// reply, then one ordinary HTTP exchange. The CONNECT is read by the length of kSocks5Connect, so
// the session fits site.example or another name of 12 bytes.
ConnectionScript Socks5Session(const std::string& connectReply) {
  return {Step::ReadBytes(3),
          Step::Send("\x05\x00"s),
          Step::ReadBytes(kSocks5Connect.size()),
          Step::Send(connectReply),
          Step::ReadRequest(),
          Step::Send(Reply("200 OK", "through socks"))};
}

TEST(ProxyTest, Socks4SendsTheResolvedAddressAndAnEmptyUserId) {
  // The SOCKS 4 request is 1 + 1 + 2 + 4 + 1 = 9 bytes when the user ID is empty. Port 8080 is
  // 0x1f90, high byte first.
  ScriptedServer proxy({{Step::ReadBytes(9), Step::Send("\x00\x5a\x00\x00\x00\x00\x00\x00"s),
                         Step::ReadRequest(), Step::Send(Reply("200 OK", "via socks4"))}});
  auto http = CreateWorkerHttp({"127.0.0.1:" + std::to_string(proxy.Port()), 0}, nullptr, kQuick);
  EXPECT_EQ(http->FetchPage("http://127.0.0.1:8080/page"), "via socks4");
  const std::string request =
      "GET /page HTTP/1.1\r\nContent-Type: text/html\r\nHost: 127.0.0.1:8080\r\n"
      "Accept: text/html, */*\r\nUser-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n\r\n";
  // | VN=4 | CD=1 | DSTPORT=8080 | DSTIP=127.0.0.1 | USERID="" | NUL |
  EXPECT_EQ(proxy.Received().at(0), "\x04\x01\x1f\x90\x7f\x00\x00\x01\x00"s + request);
}

TEST(ProxyTest, Socks5SendsTheHostNameAndReadsTheBoundAddressWhole) {
  // The bound address comes as IPv4, as a name with a length byte, and as IPv6, making replies of
  // 10, 11 and 22 bytes. A client that assumed 10 would take the remaining bytes for the start of
  // the HTTP reply.
  const std::string replies[] = {
      kSocks5Granted,
      "\x05\x00\x00\x03\x04host\x00\x50"s,
      "\x05\x00\x00\x04"s + std::string(16, '\x01') + "\x00\x50"s,
  };
  for (const auto& reply : replies) {
    ScriptedServer proxy({Socks5Session(reply)});
    auto http = CreateWorkerHttp({"127.0.0.1:" + std::to_string(proxy.Port()), 1}, nullptr, kQuick);
    EXPECT_EQ(http->FetchPage("http://site.example/page"), "through socks");
    EXPECT_EQ(proxy.Received().at(0), "\x05\x01\x00"s + kSocks5Connect + kPageRequest);
  }
}

TEST(ProxyTest, SocksTunnelIsReusedOnlyForTheSameSite) {
  // The second request follows on the open tunnel with no new greeting or CONNECT.
  ConnectionScript twice = Socks5Session(kSocks5Granted);
  twice.push_back(Step::ReadRequest());
  twice.push_back(Step::Send(Reply("200 OK", "again")));
  // hub.example has 11 bytes, one less than site.example, so this CONNECT is 4 + 1 + 11 + 2 = 18
  // bytes and needs its own script.
  const ConnectionScript other = {
      Step::ReadBytes(3),         Step::Send("\x05\x00"s), Step::ReadBytes(4 + 1 + 11 + 2),
      Step::Send(kSocks5Granted), Step::ReadRequest(),     Step::Send(Reply("200 OK", "other"))};
  ScriptedServer proxy({twice, other});
  auto http = CreateWorkerHttp({"127.0.0.1:" + std::to_string(proxy.Port()), 1}, nullptr, kQuick);
  EXPECT_EQ(http->FetchPage("http://site.example/page"), "through socks");
  EXPECT_EQ(http->FetchPage("http://site.example/page"), "again");
  EXPECT_EQ(http->FetchPage("http://hub.example/page"), "other");
  EXPECT_EQ(proxy.Connections(), 2);
  // The second connection starts with a fresh greeting and a CONNECT whose name length is 0x0b, so
  // the tunnel to site.example was not used for hub.example.
  EXPECT_EQ(proxy.Received().at(1).substr(0, 3 + 5), "\x05\x01\x00\x05\x01\x00\x03\x0b"s);
}

struct SocksFailureCase {
  int typeIndex;
  ConnectionScript script;
  const char* error;
};

// An 8-byte SOCKS 4 reply: a zero, the code, and six bytes of port and address. The s suffix
// matters, since a plain literal plus a char would be pointer arithmetic and its zero bytes would
// end the text.
ConnectionScript Socks4Reply(char code) {
  return {Step::ReadBytes(9), Step::Send("\x00"s + code + "\x00\x00\x00\x00\x00\x00"s)};
}

// Accepts the greeting and then answers the CONNECT with the given code in a complete 10-byte
// reply, so the failure comes from the code and not from missing bytes.
ConnectionScript Socks5Reply(char code) {
  return {Step::ReadBytes(3), Step::Send("\x05\x00"s), Step::ReadBytes(kSocks5Connect.size()),
          Step::Send("\x05"s + code + "\x00\x01\x00\x00\x00\x00\x00\x00"s)};
}

// Silence and an early close give different texts under SOCKS 4, but the same one under SOCKS 5.
const SocksFailureCase kSocksFailures[] = {
    {0, Socks4Reply(91), "Request rejected or failed."},
    {0, Socks4Reply(92), "Request rejected because SOCKS server cannot connect."},
    {0, Socks4Reply(93),
     "Request rejected because the client program and identd report different user-ids."},
    {0, Socks4Reply(94), "Unknown socks error."},
    {0, {Step::ReadBytes(9)}, "Read Timeout"},
    {0,
     {Step::ReadBytes(9), Step::Send("\x00\x5a"s), Step::Close()},
     "Connection Closed Gracefully."},
    {1, {Step::ReadBytes(3), Step::Send("\x05\xff"s)}, "Invalid socks authentication method."},
    {1, {Step::ReadBytes(3), Step::Close()}, "Socks server did not respond."},
    {1, {Step::ReadBytes(3)}, "Socks server did not respond."},
    {1, Socks5Reply(1), "General SOCKS server failure."},
    {1, Socks5Reply(2), "Connection not allowed by ruleset."},
    {1, Socks5Reply(3), "Network unreachable."},
    {1, Socks5Reply(4), "Host unreachable."},
    {1, Socks5Reply(5), "Connection refused."},
    {1, Socks5Reply(6), "TTL expired."},
    {1, Socks5Reply(7), "Command not supported."},
    {1, Socks5Reply(8), "Address type not supported."},
    {1, Socks5Reply(9), "Unknown socks error."},
    {1,
     {Step::ReadBytes(3), Step::Send("\x05\x00"s), Step::ReadBytes(kSocks5Connect.size()),
      Step::Send("\x05\x00\x00\x01\x7f\x00"s), Step::Close()},
     "Socks server did not respond."},
};

TEST(ProxyTest, SocksFailuresByTheTable) {
  for (const auto& c : kSocksFailures) {
    ScriptedServer proxy({c.script});
    auto http = CreateWorkerHttp({"127.0.0.1:" + std::to_string(proxy.Port()), c.typeIndex},
                                 nullptr, kQuick);
    // SOCKS 4 carries an IPv4 address, so its cases use a numeric host and need no name look-up.
    // The SOCKS 5 scripts need site.example for their byte counts.
    const std::string address =
        c.typeIndex == 0 ? "http://127.0.0.1:8080/page" : "http://site.example/page";
    try {
      http->FetchPage(address);
      ADD_FAILURE() << "no failure, expected " << c.error;
    } catch (const HttpError& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

// The setting "1080" has a port and no host but still selects SOCKS 5. The fetch has to fail on
// the empty proxy name rather than connect to the site itself.
TEST(ProxyTest, SocksWithoutAHostNeverGoesDirect) {
  auto http = CreateWorkerHttp({"1080", 1}, nullptr, kQuick);
  try {
    http->FetchPage("http://127.0.0.1/");
    FAIL() << "no failure";
  } catch (const HttpError& e) {
    EXPECT_STREQ(e.what(), "Socket Error # 11001\r\nHost not found.");
  }
}

TEST(ProxyTest, HttpProxyGetsTheAbsoluteAddressWithThePort) {
  ScriptedServer proxy({{Step::ReadRequest(), Step::Send(Reply("200 OK", "one")),
                         Step::ReadRequest(), Step::Send(Reply("200 OK", "two"))}});
  auto http = CreateWorkerHttp({"127.0.0.1:" + std::to_string(proxy.Port()), 2}, nullptr, kQuick);
  EXPECT_EQ(http->FetchPage("http://site.example/page"), "one");
  EXPECT_EQ(http->FetchPage("http://hub.example:8080/hub/x?y=1"), "two");
  // The request line carries :80 even though the address left it out, while the Host field names a
  // port only when it is not the default.
  const std::vector<std::string> expected = {
      "GET http://site.example:80/page HTTP/1.1\r\nContent-Type: text/html\r\nHost: "
      "site.example\r\n"
      "Accept: text/html, */*\r\nUser-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n\r\n",
      "GET http://hub.example:8080/hub/x?y=1 HTTP/1.1\r\nContent-Type: text/html\r\nHost: "
      "hub.example:8080\r\n"
      "Accept: text/html, */*\r\nUser-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n\r\n",
  };
  EXPECT_EQ(proxy.Requests(), expected);
  // One proxy, one connection, whatever the sites.
  EXPECT_EQ(proxy.Connections(), 1);
}

}  // namespace
}  // namespace marloway
