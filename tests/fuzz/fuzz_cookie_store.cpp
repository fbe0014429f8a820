// The cookie parser and store. Each input line is one step: its first byte
// picks the step, the next two the request's host and path, and the rest is
// the header value, date text or number of seconds to move the clock on.
// Each stored value is marked with the host that set it, so that a header
// can be checked for cookies of another site.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "checks/cookie_store.h"
#include "request_check.h"
#include "tables/ascii.h"
#include "tables/integer_text.h"
#include "tables/unique_fd.h"

namespace {

using marloway::CookieStore;
using marloway::PublicSuffixes;
using marloway::UniqueFd;
using marloway::fuzzing::Violation;

constexpr std::string_view kHosts[] = {"www.example.com",
                                       "example.com",
                                       "a.b.Example.COM",
                                       "127.0.0.1",
                                       "[::1]",
                                       "com",
                                       "",
                                       "xexample.com",
                                       "co.uk",
                                       "shop.co.uk",
                                       "www.shop.co.uk",
                                       "bank.co.uk",
                                       "me.github.io",
                                       "github.io",
                                       "localhost",
                                       "a.localhost"};
constexpr std::string_view kPaths[] = {"/", "/a/b/c", "/a", "", "a/b", "/a/", "/A/b"};

template <std::size_t N>
std::size_t Pick(const std::string_view (&)[N], char byte) {
  return static_cast<unsigned char>(byte) % N;
}

// A fixed list, so that runs repeat whatever the system's list says.
const PublicSuffixes& Suffixes() {
  static const std::unique_ptr<PublicSuffixes> list = [] {
    char path[] = "/tmp/marloway-fuzz-suffixes-XXXXXX";
    const UniqueFd made(::mkstemp(path));
    if (!made) std::abort();
    std::ofstream(path)
        << "// ===BEGIN ICANN DOMAINS===\ncom\nuk\nco.uk\n// ===END ICANN DOMAINS===\n"
           "// ===BEGIN PRIVATE DOMAINS===\ngithub.io\n// ===END PRIVATE DOMAINS===\n";
    auto loaded = PublicSuffixes::Load(path);
    ::unlink(path);
    if (!loaded) std::abort();
    return loaded;
  }();
  return *list;
}

// The markers are "~" and the index of the setting host; the input's own
// "~" bytes are taken out first.
std::string Marked(std::string_view value, std::size_t host) {
  std::string out;
  for (const char c : value) {
    if (c != '~') out += c;
  }
  const auto eq = out.find('=');
  const auto semi = out.find(';');
  if (eq == std::string::npos || (semi != std::string::npos && semi < eq)) return out;
  return out.insert(eq + 1, "~" + std::to_string(host) + "~");
}

void CheckHeader(std::string_view header, std::size_t host) {
  for (const char ch : header) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) Violation("control byte in the Cookie header", header);
  }
  if (header.starts_with("; ") || header.ends_with("; ")) Violation("empty cookie pair", header);
  if (header.size() > CookieStore::kMaxHeaderBytes)
    Violation("Cookie header over its bytes", header);
  const std::string site = Suffixes().SiteOf(marloway::LowerAsciiLetters(kHosts[host]));
  std::size_t pairs = 0;
  while (!header.empty()) {
    const auto end = header.find("; ");
    const std::string_view pair = header.substr(0, end);
    if (pair.size() > CookieStore::kMaxCookieBytes + 1) Violation("cookie over the limit", header);
    // A marked value names the host that set it: it must be of this site.
    if (const auto mark = pair.find('~'); mark != std::string_view::npos) {
      const auto close = pair.find('~', mark + 1);
      const std::size_t setter =
          static_cast<std::size_t>(std::atoi(std::string(pair.substr(mark + 1, close)).c_str()));
      if (setter >= std::size(kHosts) ||
          Suffixes().SiteOf(marloway::LowerAsciiLetters(kHosts[setter])) != site) {
        Violation("a cookie of another site", header);
      }
    }
    ++pairs;
    header = end == std::string_view::npos ? std::string_view() : header.substr(end + 2);
  }
  if (pairs > CookieStore::kMaxHeaderCookies || pairs > CookieStore::kMaxPerSite) {
    Violation("more cookies than a site may send", kHosts[host]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  CookieStore store(Suffixes());
  // A fixed start keeps runs repeatable: 2010-01-01 00:00:00 UTC.
  auto now = CookieStore::Clock::from_time_t(1262304000);
  std::size_t stored = 0;
  while (!input.empty()) {
    const auto lf = input.find('\n');
    std::string_view line = input.substr(0, lf);
    input = lf == std::string_view::npos ? std::string_view() : input.substr(lf + 1);
    if (line.size() < 3) continue;
    const std::size_t host = Pick(kHosts, line[1]);
    const std::string_view path = kPaths[Pick(kPaths, line[2])];
    const std::string_view value = line.substr(3);
    switch (static_cast<unsigned char>(line[0]) % 5) {
      case 0:
        store.StoreSetCookie(Marked(value, host), kHosts[host], path, now);
        ++stored;
        break;
      case 1:
        store.StoreSetCookie2(Marked(value, host), kHosts[host], path, now);
        stored += 1 + static_cast<std::size_t>(std::count(value.begin(), value.end(), ','));
        break;
      case 2: CheckHeader(store.HeaderFor(kHosts[host], path, now), host); break;
      case 3: marloway::ParseCookieDate(value); break;
      default:
        // Not past 2100, so that now plus any Max-Age stays within what the
        // clock can count.
        if (const auto seconds = marloway::ReadIntegerText(value);
            seconds && *seconds > 0 && now < CookieStore::Clock::from_time_t(4102444800)) {
          now += std::chrono::seconds(*seconds);
        }
        break;
    }
    if (store.Size() > stored) Violation("more cookies than were set", line);
    if (store.Size() > CookieStore::kMaxCookies)
      Violation("more cookies than the store may hold", line);
    if (store.Bytes() > CookieStore::kMaxStoreBytes)
      Violation("more bytes than the store may hold", line);
  }
  return 0;
}
