/*
 * Runs a table of proxy texts and type indexes through ReadProxySetting and compares the resulting
 * kind, host and port, or the text of the exception. The same setting then goes to
 * CreateWorkerHttp, which must refuse the texts that ReadProxySetting refuses and build a client
 * from the rest.
 */
#include <gtest/gtest.h>

#include <optional>

#include "checks/worker_http.h"
#include "tables/integer_text.h"

namespace marloway {
namespace {

struct ProxyCase {
  const char* text;
  // Index 0 selects SOCKS 4 and 1 selects SOCKS 5; 2 and the out-of-range 7 and -1 all come out as
  // HTTP.
  int typeIndex;
  ProxyKind kind;
  const char* host;
  int port;
  const char* error;  // null when the text is accepted
};

// A text without a colon is read as a port, so "8080" leaves the host empty. That turns an HTTP
// proxy off but keeps SOCKS 5 selected.
const ProxyCase kProxyCases[] = {
    {"", 2, ProxyKind::kNone, "", 0, nullptr},
    {"", 0, ProxyKind::kNone, "", 0, nullptr},
    {"", 1, ProxyKind::kNone, "", 0, nullptr},
    {"127.0.0.1:8080", 2, ProxyKind::kHttp, "127.0.0.1", 8080, nullptr},
    {"127.0.0.1:1080", 0, ProxyKind::kSocks4, "127.0.0.1", 1080, nullptr},
    {"127.0.0.1:1080", 1, ProxyKind::kSocks5, "127.0.0.1", 1080, nullptr},
    {"proxy:3128", 7, ProxyKind::kHttp, "proxy", 3128, nullptr},
    {"proxy:3128", -1, ProxyKind::kHttp, "proxy", 3128, nullptr},
    {"8080", 2, ProxyKind::kNone, "", 8080, nullptr},
    {":8080", 2, ProxyKind::kNone, "", 8080, nullptr},
    {"8080", 1, ProxyKind::kSocks5, "", 8080, nullptr},
    {"proxy: 80", 2, ProxyKind::kHttp, "proxy", 80, nullptr},
    {"proxy:0x50", 2, ProxyKind::kHttp, "proxy", 80, nullptr},
    {"proxy:80 ", 2, ProxyKind::kNone, "", 0, "'80 ' is not a valid integer value"},
    {"proxy:", 2, ProxyKind::kNone, "", 0, "'' is not a valid integer value"},
    {"proxy:abc", 0, ProxyKind::kNone, "", 0, "'abc' is not a valid integer value"},
    {"proxy:1:2", 1, ProxyKind::kNone, "", 0, "'1:2' is not a valid integer value"},
    {" ", 2, ProxyKind::kNone, "", 0, "' ' is not a valid integer value"},
};

TEST(ProxySettingTest, ReadsTheProxyControls) {
  for (const auto& c : kProxyCases) {
    const ProxySetting setting{c.text, c.typeIndex};
    if (c.error) {
      try {
        ReadProxySetting(setting);
        ADD_FAILURE() << "accepted '" << c.text << "'";
      } catch (const IntegerTextError& e) {
        EXPECT_STREQ(e.what(), c.error) << c.text;
      }
      EXPECT_THROW(CreateWorkerHttp(setting), IntegerTextError) << c.text;
      continue;
    }
    const ProxyConfig config = ReadProxySetting(setting);
    EXPECT_EQ(config.kind, c.kind) << "'" << c.text << "' type " << c.typeIndex;
    // With kNone the table's port, such as the 8080 of ":8080", is not compared.
    if (c.kind != ProxyKind::kNone) {
      EXPECT_EQ(config.host, c.host) << c.text;
      EXPECT_EQ(config.port, c.port) << c.text;
    }
    EXPECT_NE(CreateWorkerHttp(setting), nullptr);
  }
}

}  // namespace
}  // namespace marloway
