#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace marloway {

// One worker's cookies. Domains are matched as browsers do (a reply may set a
// cookie for its own host or a parent domain, and a cookie goes to its domain
// and the domain's subdomains); a cookie without a domain takes the host it
// came from. Paths match by prefix. The store is bounded as browsers bound
// theirs (RFC 6265 section 6.1): a server that sets thousands of cookies
// would otherwise make every later request carry them all.
class CookieStore {
 public:
  using Clock = std::chrono::system_clock;

  static constexpr std::size_t kMaxPerDomain = 50;
  static constexpr std::size_t kMaxCookies = 3000;
  // Name and value together; a longer cookie is ignored.
  static constexpr std::size_t kMaxCookieBytes = 4096;

  CookieStore() = default;
  // The domain index points into the list, so a copy would point into the
  // original.
  CookieStore(const CookieStore&) = delete;
  CookieStore& operator=(const CookieStore&) = delete;

  // One "Set-cookie" header value, or one "Set-cookie2" value, which may list
  // several cookies separated by commas.
  void StoreSetCookie(std::string_view value, std::string_view requestHost,
                      std::string_view requestPath, Clock::time_point now);
  void StoreSetCookie2(std::string_view value, std::string_view requestHost,
                       std::string_view requestPath, Clock::time_point now);

  // Drops expired cookies, then gives the "Cookie" header value for a request,
  // empty when no cookie matches. The cookies it names count as used.
  std::string HeaderFor(std::string_view host, std::string_view path, Clock::time_point now);

  std::size_t Size() const { return byUse_.size(); }

 private:
  struct Cookie {
    std::string name;
    std::string value;
    std::string domain;
    std::string path;
    std::optional<Clock::time_point> expires;
    bool secure = false;
    std::uint64_t created = 0;  // order among cookies of equal path
    std::uint64_t used = 0;
  };
  using Entry = std::list<Cookie>::iterator;

  void Store(std::string_view text, std::string_view requestHost, std::string_view requestPath,
             Clock::time_point now);
  void Remove(Entry entry);
  void DropExpired(Clock::time_point now);
  Entry Touch(Entry entry);

  // Least recently used first; a cookie moves to the back when it is set
  // or sent. Each domain's entries are indexed beside it, so that storing
  // looks only at the few cookies of one domain.
  std::list<Cookie> byUse_;
  std::unordered_map<std::string, std::vector<Entry>> byDomain_;
  // No cookie expires before this, so most calls skip the sweep.
  std::optional<Clock::time_point> nextExpiry_;
  std::uint64_t ticks_ = 0;
};

// Reads a cookie date leniently (RFC 1123, RFC 850 and asctime forms).
std::optional<CookieStore::Clock::time_point> ParseCookieDate(std::string_view text);

}  // namespace marloway
