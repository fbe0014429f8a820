#include "checks/cookie_store.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <ctime>
#include <iterator>

#include "tables/ascii.h"

namespace marloway {
namespace {

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && StartsWithIgnoringAsciiCase(a, b);
}

bool HasControlBytes(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
  });
}

bool IsIpAddress(const std::string& host) {
  unsigned char buf[16];
  std::string bare = host;
  if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
  return ::inet_pton(AF_INET, bare.c_str(), buf) == 1 || ::inet_pton(AF_INET6, bare.c_str(), buf) == 1;
}

// Both arguments lower case.
bool DomainMatches(const std::string& host, const std::string& domain) {
  if (host == domain) return true;
  if (host.size() <= domain.size() || IsIpAddress(host)) return false;
  return host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
         host[host.size() - domain.size() - 1] == '.';
}

std::string DefaultPath(std::string_view requestPath) {
  if (requestPath.empty() || requestPath.front() != '/') return "/";
  const auto slash = requestPath.rfind('/');
  if (slash == 0) return "/";
  return std::string(requestPath.substr(0, slash));
}

bool ParseDigits(std::string_view s, int& value) {
  if (s.empty()) return false;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

std::optional<CookieStore::Clock::time_point> ParseCookieDate(std::string_view text) {
  static constexpr const char* kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                            "jul", "aug", "sep", "oct", "nov", "dec"};
  int day = -1, month = -1, year = -1, hour = -1, minute = -1, second = -1;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && !std::isalnum(static_cast<unsigned char>(text[i])) && text[i] != ':') ++i;
    std::size_t j = i;
    while (j < text.size() && (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == ':')) ++j;
    const std::string_view token = text.substr(i, j - i);
    i = j;
    if (token.empty()) continue;
    if (hour < 0 && token.find(':') != std::string_view::npos) {
      const auto c1 = token.find(':');
      const auto c2 = token.find(':', c1 + 1);
      if (c2 != std::string_view::npos && ParseDigits(token.substr(0, c1), hour) &&
          ParseDigits(token.substr(c1 + 1, c2 - c1 - 1), minute) &&
          ParseDigits(token.substr(c2 + 1), second)) {
        continue;
      }
      hour = minute = second = -1;
      continue;
    }
    int number = 0;
    if (ParseDigits(token, number)) {
      if (day < 0 && token.size() <= 2) {
        day = number;
      } else if (year < 0 && token.size() >= 2 && token.size() <= 4) {
        year = number;
      }
      continue;
    }
    if (month < 0 && token.size() >= 3) {
      const std::string prefix = LowerAsciiLetters(token.substr(0, 3));
      for (int m = 0; m < 12; ++m) {
        if (prefix == kMonths[m]) month = m;
      }
    }
  }
  if (year >= 70 && year <= 99) year += 1900;
  if (year >= 0 && year <= 69) year += 2000;
  if (day < 1 || day > 31 || month < 0 || year < 1601 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 59) {
    return std::nullopt;
  }
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // The clock counts nanoseconds, which reach only from 1678 to 2261; a
  // "never expires" date such as 31 Dec 9999 is held at the edge instead of
  // overflowing.
  using std::chrono::seconds;
  constexpr auto kEarliest = std::chrono::duration_cast<seconds>(CookieStore::Clock::duration::min()).count();
  constexpr auto kLatest = std::chrono::duration_cast<seconds>(CookieStore::Clock::duration::max()).count();
  const seconds since1970(std::clamp<std::int64_t>(::timegm(&tm), kEarliest, kLatest));
  return CookieStore::Clock::time_point(since1970);
}

void CookieStore::StoreSetCookie(std::string_view value, std::string_view requestHost,
                                 std::string_view requestPath, Clock::time_point now) {
  Store(value, requestHost, requestPath, now);
}

void CookieStore::StoreSetCookie2(std::string_view value, std::string_view requestHost,
                                  std::string_view requestPath, Clock::time_point now) {
  // Cookies of this header are separated by commas outside quoted values.
  bool quoted = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= value.size(); ++i) {
    if (i < value.size() && value[i] == '"') quoted = !quoted;
    if (i == value.size() || (value[i] == ',' && !quoted)) {
      Store(value.substr(start, i - start), requestHost, requestPath, now);
      start = i + 1;
    }
  }
}

void CookieStore::Store(std::string_view text, std::string_view requestHost,
                        std::string_view requestPath, Clock::time_point now) {
  Cookie cookie;
  const std::string host = LowerAsciiLetters(requestHost);
  std::optional<Clock::time_point> maxAgeExpiry;
  bool first = true;
  while (!text.empty() || first) {
    const auto semi = text.find(';');
    const std::string_view part = TrimSpacesAndTabs(text.substr(0, semi));
    text = semi == std::string_view::npos ? std::string_view() : text.substr(semi + 1);
    const auto eq = part.find('=');
    const std::string_view key = TrimSpacesAndTabs(part.substr(0, eq));
    std::string_view val = eq == std::string_view::npos ? std::string_view() : TrimSpacesAndTabs(part.substr(eq + 1));
    if (first) {
      first = false;
      if (eq == std::string_view::npos || key.empty()) return;
      cookie.name = std::string(key);
      cookie.value = std::string(val);
      continue;
    }
    if (EqualsNoCase(key, "domain")) {
      while (!val.empty() && val.front() == '.') val.remove_prefix(1);
      if (!val.empty()) cookie.domain = LowerAsciiLetters(val);
    } else if (EqualsNoCase(key, "path")) {
      if (!val.empty() && val.front() == '/') cookie.path = std::string(val);
    } else if (EqualsNoCase(key, "expires")) {
      if (const auto when = ParseCookieDate(val)) cookie.expires = when;
    } else if (EqualsNoCase(key, "max-age")) {
      int seconds = 0;
      if (ParseDigits(val, seconds) || (val.size() > 1 && val.front() == '-' && ParseDigits(val.substr(1), seconds))) {
        if (val.front() == '-') seconds = 0;
        maxAgeExpiry = now + std::chrono::seconds(seconds);
      }
    } else if (EqualsNoCase(key, "secure")) {
      cookie.secure = true;
    }
  }
  // A cookie whose bytes could break the request's header block is refused.
  if (HasControlBytes(cookie.name) || HasControlBytes(cookie.value)) return;
  if (cookie.name.size() + cookie.value.size() > kMaxCookieBytes) return;
  if (maxAgeExpiry) cookie.expires = maxAgeExpiry;
  if (cookie.domain.empty()) {
    cookie.domain = host;
  } else if (!DomainMatches(host, cookie.domain)) {
    return;
  }
  if (cookie.path.empty()) cookie.path = DefaultPath(requestPath);

  if (const auto same = byDomain_.find(cookie.domain); same != byDomain_.end()) {
    for (const Entry entry : same->second) {
      if (entry->name == cookie.name && entry->path == cookie.path) {
        Remove(entry);
        break;
      }
    }
  }
  if (cookie.expires && *cookie.expires <= now) return;
  if (cookie.expires && (!nextExpiry_ || *cookie.expires < *nextExpiry_)) nextExpiry_ = cookie.expires;

  if (const auto full = byDomain_.find(cookie.domain);
      full != byDomain_.end() && full->second.size() >= kMaxPerDomain) {
    // An expired cookie of the domain goes first, else its least recently
    // used (RFC 6265 section 5.3).
    const auto& entries = full->second;
    const auto victim = std::min_element(entries.begin(), entries.end(), [&](Entry a, Entry b) {
      const bool aGone = a->expires && *a->expires <= now;
      const bool bGone = b->expires && *b->expires <= now;
      return aGone != bGone ? aGone : a->used < b->used;
    });
    Remove(*victim);
  }
  cookie.created = ++ticks_;
  cookie.used = cookie.created;
  byUse_.push_back(std::move(cookie));
  const Entry added = std::prev(byUse_.end());
  byDomain_[added->domain].push_back(added);
  if (byUse_.size() > kMaxCookies) {
    DropExpired(now);
    if (byUse_.size() > kMaxCookies) Remove(byUse_.begin());
  }
}

void CookieStore::Remove(Entry entry) {
  const auto bucket = byDomain_.find(entry->domain);
  auto& entries = bucket->second;
  *std::find(entries.begin(), entries.end(), entry) = entries.back();
  entries.pop_back();
  if (entries.empty()) byDomain_.erase(bucket);
  byUse_.erase(entry);
}

void CookieStore::DropExpired(Clock::time_point now) {
  if (!nextExpiry_ || *nextExpiry_ > now) return;
  nextExpiry_.reset();
  for (auto it = byUse_.begin(); it != byUse_.end();) {
    const Entry entry = it++;
    if (!entry->expires) continue;
    if (*entry->expires <= now) {
      Remove(entry);
    } else if (!nextExpiry_ || *entry->expires < *nextExpiry_) {
      nextExpiry_ = entry->expires;
    }
  }
}

CookieStore::Entry CookieStore::Touch(Entry entry) {
  entry->used = ++ticks_;
  byUse_.splice(byUse_.end(), byUse_, entry);
  return entry;
}

std::string CookieStore::HeaderFor(std::string_view host, std::string_view path, Clock::time_point now) {
  DropExpired(now);
  const std::string lowerHost = LowerAsciiLetters(host);
  std::vector<Entry> matching;
  const auto collect = [&](const std::string& domain) {
    const auto bucket = byDomain_.find(domain);
    if (bucket == byDomain_.end()) return;
    for (const Entry c : bucket->second) {
      if (c->value.empty() || c->secure) continue;
      if (path.substr(0, c->path.size()) != c->path) continue;
      matching.push_back(c);
    }
  };
  // The domains that match a host are the host and, for a name, each
  // ending of it that starts after a dot.
  collect(lowerHost);
  if (!IsIpAddress(lowerHost)) {
    for (auto dot = lowerHost.find('.'); dot != std::string::npos; dot = lowerHost.find('.', dot + 1)) {
      collect(lowerHost.substr(dot + 1));
    }
  }
  std::sort(matching.begin(), matching.end(), [](Entry a, Entry b) {
    return a->path != b->path ? a->path > b->path : a->created < b->created;
  });
  std::string header;
  for (const Entry c : matching) {
    if (!header.empty()) header += "; ";
    header += Touch(c)->name + "=" + c->value;
  }
  return header;
}

}  // namespace marloway
