#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "checks/public_suffixes.h"

namespace marloway {

// One worker's cookies, stored as RFC 6265 stores them: a cookie without a
// Domain attribute goes back to its own host only; one with a Domain goes to
// that domain and its subdomains, provided the reply's host lies within it
// and it is no public suffix. Paths match by prefix. The store is bounded
// per site (registrable domain), in count and in bytes, and so is each
// request's Cookie header, since a server that sets thousands of cookies
// would otherwise make every later request carry them all.
class CookieStore {
 public:
  using Clock = std::chrono::system_clock;

  // Per site: a host's cookies and those of all its parent domains share it.
  static constexpr std::size_t kMaxPerSite = 50;
  static constexpr std::size_t kMaxCookies = 3000;
  // Name, value, domain and path of every cookie together.
  static constexpr std::size_t kMaxStoreBytes = std::size_t{256} << 10;
  // Name and value together; a longer cookie is ignored.
  static constexpr std::size_t kMaxCookieBytes = 4096;
  // One Cookie header; the least recently used cookies are left out.
  static constexpr std::size_t kMaxHeaderCookies = 150;
  static constexpr std::size_t kMaxHeaderBytes = 8190;
  // Set-Cookie and Set-Cookie2 fields read from one reply; the rest are not.
  static constexpr std::size_t kMaxFieldsPerReply = 50;

  explicit CookieStore(const PublicSuffixes& suffixes = PublicSuffixes::System())
      : suffixes_(suffixes) {}
  // The site index points into the list, so a copy would point into the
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
  std::size_t Bytes() const { return bytes_; }

 private:
  struct Cookie {
    std::string name;
    std::string value;
    std::string domain;
    std::string path;
    std::string site;
    std::optional<Clock::time_point> expires;
    bool hostOnly = false;
    bool secure = false;
    std::uint64_t created = 0;  // order among cookies of equal path
    std::uint64_t used = 0;
    std::size_t Bytes() const { return name.size() + value.size() + domain.size() + path.size(); }
  };
  using Entry = std::list<Cookie>::iterator;

  void Store(std::string_view text, std::string_view requestHost, std::string_view requestPath,
             Clock::time_point now);
  void Insert(Cookie cookie, Clock::time_point now);
  void Remove(Entry entry);
  void DropExpired(Clock::time_point now);
  void Touch(Entry entry);
  const std::string& SiteOf(const std::string& host) const;

  const PublicSuffixes& suffixes_;
  // Least recently used first; a cookie moves to the back when it is set
  // or sent. Each site's entries are indexed beside it, so that storing and
  // matching look only at the few cookies of one site.
  std::list<Cookie> byUse_;
  std::unordered_map<std::string, std::vector<Entry>> bySite_;
  std::size_t bytes_ = 0;
  // No cookie expires before this, so most calls skip the sweep.
  std::optional<Clock::time_point> nextExpiry_;
  std::uint64_t ticks_ = 0;
  // Workers ask about the same few hosts again and again.
  struct KnownSite {
    std::string host;
    std::string site;
  };
  mutable std::array<KnownSite, 2> knownSites_;
  mutable std::size_t nextKnownSite_ = 0;
};

// A cookie date read by the algorithm of RFC 6265 section 5.1.1; outside the
// clock's range it is held at the nearer edge.
std::optional<CookieStore::Clock::time_point> ParseCookieDate(std::string_view text);

}  // namespace marloway
