// The cookie parser and store. Each input line is one step: its first byte
// picks the step, the next two the request's host and path, and the rest is
// the header value, date text or number of seconds to move the clock on.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "checks/cookie_store.h"
#include "request_check.h"
#include "tables/integer_text.h"

namespace {

using marloway::CookieStore;
using marloway::fuzzing::Violation;

constexpr std::string_view kHosts[] = {"www.example.com", "example.com", "a.b.Example.COM",
                                       "127.0.0.1", "[::1]", "com", "", "xexample.com"};
constexpr std::string_view kPaths[] = {"/", "/a/b/c", "/a", "", "a/b", "/a/", "/A/b"};

template <std::size_t N>
std::string_view Pick(const std::string_view (&table)[N], char byte) {
  return table[static_cast<unsigned char>(byte) % N];
}

void CheckHeader(std::string_view header, std::string_view host) {
  for (const char ch : header) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) Violation("control byte in the Cookie header", header);
  }
  if (header.starts_with("; ") || header.ends_with("; ")) Violation("empty cookie pair", header);
  // A host takes cookies from itself and from each parent domain, each held
  // to its limit; no pair is longer than the limit of one cookie.
  const std::size_t domains = 1 + static_cast<std::size_t>(std::count(host.begin(), host.end(), '.'));
  std::size_t pairs = 0;
  while (!header.empty()) {
    const auto end = header.find("; ");
    if (header.substr(0, end).size() > CookieStore::kMaxCookieBytes + 1) Violation("cookie over the limit", header);
    ++pairs;
    header = end == std::string_view::npos ? std::string_view() : header.substr(end + 2);
  }
  if (pairs > domains * CookieStore::kMaxPerDomain) Violation("more cookies than the domains may hold", host);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  CookieStore store;
  // A fixed start keeps runs repeatable: 2010-01-01 00:00:00 UTC.
  auto now = CookieStore::Clock::from_time_t(1262304000);
  std::size_t stored = 0;
  while (!input.empty()) {
    const auto lf = input.find('\n');
    std::string_view line = input.substr(0, lf);
    input = lf == std::string_view::npos ? std::string_view() : input.substr(lf + 1);
    if (line.size() < 3) continue;
    const std::string_view host = Pick(kHosts, line[1]);
    const std::string_view path = Pick(kPaths, line[2]);
    const std::string_view value = line.substr(3);
    switch (static_cast<unsigned char>(line[0]) % 5) {
      case 0:
        store.StoreSetCookie(value, host, path, now);
        ++stored;
        break;
      case 1:
        store.StoreSetCookie2(value, host, path, now);
        stored += 1 + static_cast<std::size_t>(std::count(value.begin(), value.end(), ','));
        break;
      case 2: CheckHeader(store.HeaderFor(host, path, now), host); break;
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
    if (store.Size() > CookieStore::kMaxCookies) Violation("more cookies than the store may hold", line);
  }
  return 0;
}
