#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marloway {

// One worker's cookies. Domains are matched as browsers do (a reply may set a
// cookie for its own host or a parent domain, and a cookie goes to its domain
// and the domain's subdomains); a cookie without a domain takes the host it
// came from. Paths match by prefix.
class CookieStore {
 public:
  using Clock = std::chrono::system_clock;

  // One "Set-cookie" header value, or one "Set-cookie2" value, which may list
  // several cookies separated by commas.
  void StoreSetCookie(std::string_view value, std::string_view requestHost,
                      std::string_view requestPath, Clock::time_point now);
  void StoreSetCookie2(std::string_view value, std::string_view requestHost,
                       std::string_view requestPath, Clock::time_point now);

  // Drops expired cookies, then gives the "Cookie" header value for a request,
  // empty when no cookie matches.
  std::string HeaderFor(std::string_view host, std::string_view path, Clock::time_point now);

  std::size_t Size() const { return cookies_.size(); }

 private:
  struct Cookie {
    std::string name;
    std::string value;
    std::string domain;
    std::string path;
    std::optional<Clock::time_point> expires;
    bool secure = false;
  };

  void Store(std::string_view text, std::string_view requestHost, std::string_view requestPath,
             Clock::time_point now);

  std::vector<Cookie> cookies_;
};

// Reads a cookie date leniently (RFC 1123, RFC 850 and asctime forms).
std::optional<CookieStore::Clock::time_point> ParseCookieDate(std::string_view text);

}  // namespace marloway
