#include "checks/cookie_store.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>

#include "tables/ascii.h"

namespace marloway {
namespace {

using std::chrono::seconds;

// The prefix test alone would accept a longer `a`; equal sizes make it a test of the whole text.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && StartsWithIgnoringAsciiCase(a, b);
}

bool HasControlBytes(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
  });
}

// Both arguments lower case.
bool DomainMatches(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  // The size test also keeps the index below in range. An address matches only itself, since its
  // parts are not nested as a name's labels are.
  if (host.size() <= domain.size() || IsIpLiteral(host)) return false;
  // The dot keeps the match on a label boundary: "notexample.com" ends with "example.com", but the
  // character before it is "t".
  return host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

std::string DefaultPath(std::string_view requestPath) {
  if (requestPath.empty() || requestPath.front() != '/') return "/";
  const auto slash = requestPath.rfind('/');
  if (slash == 0) return "/";
  // Cuts at the last slash: "/a/b.html" gives "/a", and "/b.html" gives "/" by the line above.
  return std::string(requestPath.substr(0, slash));
}

constexpr auto kEarliest = CookieStore::Clock::time_point::min();
constexpr auto kLatest = CookieStore::Clock::time_point::max();

// now + `delta` seconds, held at the clock's edges.
CookieStore::Clock::time_point SecondsAfter(CookieStore::Clock::time_point now,
                                            std::int64_t delta) {
  // Zero or less means already expired, which Insert takes as an order to delete.
  if (delta <= 0) return kEarliest;
  // The room is rounded down to whole seconds, so any `delta` below it can be added without
  // overflow.
  const auto room = std::chrono::duration_cast<seconds>(kLatest - now).count();
  if (delta >= room) return kLatest;
  return now + seconds(delta);
}

// RFC 6265 section 5.2.2: a digit or "-" first, digits after; larger
// values are held at the 64-bit maximum rather than wrapping.
std::optional<std::int64_t> ReadMaxAge(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const bool negative = text.front() == '-';
  const std::string_view digits = negative ? text.substr(1) : text;
  if (!IsAllAsciiDigits(digits)) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : digits) {
    // Tested before multiplying, because signed overflow is undefined. The maximum can also be
    // negated without overflow.
    if (value > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10) {
      value = std::numeric_limits<std::int64_t>::max();
      break;
    }
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

// RFC 6265 section 5.1.1.
bool IsDateDelimiter(unsigned char c) {
  return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) ||
         (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

// A run of `min` to `max` digits at the start of `s`, ended by a non-digit
// or the end; its value, and what follows it in `rest`.
std::optional<int> LeadingDigits(std::string_view s, std::size_t min, std::size_t max,
                                 std::string_view* rest) {
  std::size_t n = 0;
  while (n < s.size() && IsAsciiDigit(s[n])) ++n;
  // The whole run of digits is measured first, so "2024" is refused as a day of at most two digits
  // instead of being read as 20.
  if (n < min || n > max) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < n; ++i) value = value * 10 + (s[i] - '0');
  if (rest) *rest = s.substr(n);
  return value;
}

struct HmsTime {
  int hour, minute, second;
};

// Accepts one or two digits per part and ignores what follows the seconds. Ranges are not tested
// here: "99:00:00" is read, and ParseCookieDate refuses it.
std::optional<HmsTime> ReadTime(std::string_view token) {
  std::string_view rest;
  const auto h = LeadingDigits(token, 1, 2, &rest);
  if (!h || rest.empty() || rest.front() != ':') return std::nullopt;
  const auto m = LeadingDigits(rest.substr(1), 1, 2, &rest);
  if (!m || rest.empty() || rest.front() != ':') return std::nullopt;
  const auto s = LeadingDigits(rest.substr(1), 1, 2, &rest);
  if (!s) return std::nullopt;
  return HmsTime{*h, *m, *s};
}

std::optional<unsigned> ReadMonth(std::string_view token) {
  static constexpr std::string_view kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                 "jul", "aug", "sep", "oct", "nov", "dec"};
  for (unsigned m = 0; m < 12; ++m) {
    // Only the first three letters count, so "November" reads as 11.
    if (StartsWithIgnoringAsciiCase(token, kMonths[m])) return m + 1;
  }
  return std::nullopt;
}

}  // namespace

std::optional<CookieStore::Clock::time_point> ParseCookieDate(std::string_view text) {
  std::optional<HmsTime> time;
  std::optional<int> day, year;
  std::optional<unsigned> month;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsDateDelimiter(static_cast<unsigned char>(text[i]))) ++i;
    std::size_t j = i;
    while (j < text.size() && !IsDateDelimiter(static_cast<unsigned char>(text[j]))) ++j;
    const std::string_view token = text.substr(i, j - i);
    i = j;
    if (token.empty()) continue;
    // Each token fills the first field still missing that it fits, so the order of these tests
    // matters. In "06 Nov 94 08:49:37" the "06" becomes the day, and "94" falls through to the
    // year because the day is taken. A token that fits nothing, such as a weekday, is skipped.
    if (!time && (time = ReadTime(token))) continue;
    if (!day && (day = LeadingDigits(token, 1, 2, nullptr))) continue;
    if (!month && (month = ReadMonth(token))) continue;
    if (!year) year = LeadingDigits(token, 2, 4, nullptr);
  }
  if (!time || !day || !month || !year) return std::nullopt;
  // Two-digit years turn at 70: 94 becomes 1994 and 24 becomes 2024.
  if (*year >= 70 && *year <= 99) *year += 1900;
  if (*year >= 0 && *year <= 69) *year += 2000;
  if (*day < 1 || *day > 31 || *year < 1601 || time->hour > 23 || time->minute > 59 ||
      time->second > 59) {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(*month),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  if (!date.ok()) return std::nullopt;  // 31 Feb and the like
  // The clock counts nanoseconds, which reach only from 1678 to 2262; a
  // "never expires" date such as 31 Dec 9999 is held at the edge instead of
  // overflowing.
  const auto since1970 = std::chrono::sys_days(date).time_since_epoch() +
                         std::chrono::hours(time->hour) + std::chrono::minutes(time->minute) +
                         seconds(time->second);
  // The casts round toward zero, so both bounds lie inside the clock's range and the clamped value
  // converts back without overflow.
  const auto earliest = std::chrono::duration_cast<seconds>(kEarliest.time_since_epoch());
  const auto latest = std::chrono::duration_cast<seconds>(kLatest.time_since_epoch());
  return CookieStore::Clock::time_point(std::clamp<seconds>(since1970, earliest, latest));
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
  // Runs one step past the last character so that the end closes the final piece as a comma would.
  // An empty piece has no "=" and Store drops it.
  for (std::size_t i = 0; i <= value.size(); ++i) {
    if (i < value.size() && value[i] == '"') quoted = !quoted;
    if (i == value.size() || (value[i] == ',' && !quoted)) {
      Store(value.substr(start, i - start), requestHost, requestPath, now);
      start = i + 1;
    }
  }
}

const std::string& CookieStore::SiteOf(const std::string& host) const {
  // A worker alternates between two sites' hosts, so two are kept.
  for (KnownSite& known : knownSites_) {
    if (!known.site.empty() && known.host == host) return known.site;
  }
  // The two slots are refilled in turn. The returned reference points into a slot, so it holds
  // only until later lookups of other hosts overwrite that slot.
  KnownSite& replaced = knownSites_[nextKnownSite_];
  nextKnownSite_ = (nextKnownSite_ + 1) % knownSites_.size();
  replaced.host = host;
  replaced.site = suffixes_.SiteOf(host);
  return replaced.site;
}

// RFC 6265 sections 5.2 and 5.3, in their order; where an attribute comes
// more than once, the last one counts.
void CookieStore::Store(std::string_view text, std::string_view requestHost,
                        std::string_view requestPath, Clock::time_point now) {
  const auto semi = text.find(';');
  const std::string_view pair = text.substr(0, semi);
  const auto eq = pair.find('=');
  if (eq == std::string_view::npos) return;
  Cookie cookie;
  cookie.name = std::string(TrimSpacesAndTabs(pair.substr(0, eq)));
  cookie.value = std::string(TrimSpacesAndTabs(pair.substr(eq + 1)));
  if (cookie.name.empty()) return;
  // A cookie whose bytes could break the request's header block is refused.
  if (HasControlBytes(cookie.name) || HasControlBytes(cookie.value)) return;
  if (cookie.name.size() + cookie.value.size() > kMaxCookieBytes) return;

  const std::string host = LowerAsciiLetters(requestHost);
  std::optional<Clock::time_point> expires;
  std::optional<Clock::time_point> maxAge;
  std::optional<std::string> domain;
  std::optional<std::string> path;
  std::string_view attributes =
      semi == std::string_view::npos ? std::string_view() : text.substr(semi + 1);
  while (!attributes.empty()) {
    const auto next = attributes.find(';');
    const std::string_view av = attributes.substr(0, next);
    attributes = next == std::string_view::npos ? std::string_view() : attributes.substr(next + 1);
    const auto avEq = av.find('=');
    const std::string_view key = TrimSpacesAndTabs(av.substr(0, avEq));
    const std::string_view val = avEq == std::string_view::npos
                                     ? std::string_view()
                                     : TrimSpacesAndTabs(av.substr(avEq + 1));
    if (EqualsNoCase(key, "expires")) {
      if (const auto when = ParseCookieDate(val)) expires = when;
    } else if (EqualsNoCase(key, "max-age")) {
      if (const auto delta = ReadMaxAge(val)) maxAge = SecondsAfter(now, *delta);
    } else if (EqualsNoCase(key, "domain")) {
      // "Domain=." names no domain once its dot is gone: the cookie is the
      // host's own, as with no attribute at all.
      if (!val.empty()) {
        const std::string_view named = val.front() == '.' ? val.substr(1) : val;
        if (named.empty()) {
          domain.reset();
        } else {
          domain = LowerAsciiLetters(named);
        }
      }
    } else if (EqualsNoCase(key, "path")) {
      path = !val.empty() && val.front() == '/' ? std::string(val) : DefaultPath(requestPath);
    } else if (EqualsNoCase(key, "secure")) {
      cookie.secure = true;
    }
  }
  cookie.expires = maxAge ? maxAge : expires;
  if (domain && *domain == host) {
    // A host that is a public suffix, an address or a single label may
    // name itself, and keeps the cookie to itself.
    if (IsIpLiteral(host) || host.find('.') == std::string::npos || suffixes_.IsPublicSuffix(host))
      domain.reset();
  } else if (domain &&
             (!DomainMatches(host, *domain) || !suffixes_.MaySetCookieFor(host, *domain))) {
    return;
  }
  cookie.hostOnly = !domain;
  cookie.domain = domain ? *domain : host;
  cookie.path = path ? *path : DefaultPath(requestPath);
  cookie.site = SiteOf(cookie.domain);
  Insert(std::move(cookie), now);
}

void CookieStore::Insert(Cookie cookie, Clock::time_point now) {
  const auto bucket = bySite_.find(cookie.site);
  if (bucket != bySite_.end()) {
    for (const Entry entry : bucket->second) {
      if (entry->name == cookie.name && entry->domain == cookie.domain &&
          entry->path == cookie.path) {
        // A replacement keeps the age of the old cookie, and with it the place that HeaderFor
        // gives it among equal paths.
        cookie.created = entry->created;
        Remove(entry);
        // Remove changes the vector being walked and may erase the bucket, so the loop must end
        // here and the bucket is looked up afresh below.
        break;
      }
    }
  }
  // This comes after the removal above: a server deletes a cookie by sending it again with a past
  // date.
  if (cookie.expires && *cookie.expires <= now) return;
  // `nextExpiry_` is never later than the earliest expiry held. Remove does not raise it, so it
  // may be too early, which costs one needless sweep but misses no expired cookie.
  if (cookie.expires && (!nextExpiry_ || *cookie.expires < *nextExpiry_))
    nextExpiry_ = cookie.expires;

  if (const auto full = bySite_.find(cookie.site);
      full != bySite_.end() && full->second.size() >= kMaxPerSite) {
    // An expired cookie of the site goes first, else its least recently
    // used (RFC 6265 section 5.3).
    const auto& entries = full->second;
    const auto victim = std::min_element(entries.begin(), entries.end(), [&](Entry a, Entry b) {
      const bool aGone = a->expires && *a->expires <= now;
      const bool bGone = b->expires && *b->expires <= now;
      return aGone != bGone ? aGone : a->used < b->used;
    });
    Remove(*victim);
  }
  // The newest tick goes with the end of the list, which keeps `byUse_` sorted by use.
  cookie.used = ++ticks_;
  if (cookie.created == 0) cookie.created = cookie.used;
  bytes_ += cookie.Bytes();
  byUse_.push_back(std::move(cookie));
  const Entry added = std::prev(byUse_.end());
  bySite_[added->site].push_back(added);
  if (byUse_.size() > kMaxCookies || bytes_ > kMaxStoreBytes) {
    DropExpired(now);
    while (byUse_.size() > kMaxCookies || bytes_ > kMaxStoreBytes) Remove(byUse_.begin());
  }
}

// Takes the cookie out of both structures. The bucket's last entry fills the gap, so order within
// a bucket means nothing. The list node goes last because its site and size are needed until then,
// and other iterators into the list stay valid.
void CookieStore::Remove(Entry entry) {
  const auto bucket = bySite_.find(entry->site);
  auto& entries = bucket->second;
  *std::find(entries.begin(), entries.end(), entry) = entries.back();
  entries.pop_back();
  if (entries.empty()) bySite_.erase(bucket);
  bytes_ -= entry->Bytes();
  byUse_.erase(entry);
}

void CookieStore::DropExpired(Clock::time_point now) {
  // Until the earliest expiry has come there is nothing to drop, so requests usually skip the
  // walk. The walk works out the next expiry anew from the cookies that stay.
  if (!nextExpiry_ || *nextExpiry_ > now) return;
  nextExpiry_.reset();
  for (auto it = byUse_.begin(); it != byUse_.end();) {
    // The iterator moves on first, since Remove destroys the node it stood on.
    const Entry entry = it++;
    if (!entry->expires) continue;
    if (*entry->expires <= now) {
      Remove(entry);
    } else if (!nextExpiry_ || *entry->expires < *nextExpiry_) {
      nextExpiry_ = entry->expires;
    }
  }
}

void CookieStore::Touch(Entry entry) {
  entry->used = ++ticks_;
  // Splicing moves the node without copying it, so the iterators held in `bySite_` still point to
  // it.
  byUse_.splice(byUse_.end(), byUse_, entry);
}

std::string CookieStore::HeaderFor(std::string_view host, std::string_view path,
                                   Clock::time_point now) {
  // Most sites set no cookie: nothing to match, nothing to lower or look up.
  if (byUse_.empty()) return {};
  // Must precede the bucket lookup, because dropping the last cookie of a site erases its bucket.
  DropExpired(now);
  const std::string lowerHost = LowerAsciiLetters(host);
  const auto bucket = bySite_.find(SiteOf(lowerHost));
  if (bucket == bySite_.end()) return {};
  std::vector<Entry> matching;
  for (const Entry c : bucket->second) {
    // Such cookies are stored, and replace older ones of the same name, domain and path, but are
    // not sent.
    if (c->value.empty() || c->secure) continue;
    if (c->hostOnly ? c->domain != lowerHost : !DomainMatches(lowerHost, c->domain)) continue;
    if (path.substr(0, c->path.size()) != c->path) continue;
    matching.push_back(c);
  }
  // Within the header's bounds the most recently used go in.
  std::sort(matching.begin(), matching.end(), [](Entry a, Entry b) { return a->used > b->used; });
  std::size_t bytes = 0;
  std::size_t taken = 0;
  for (; taken < matching.size() && taken < kMaxHeaderCookies; ++taken) {
    // Counts the "; " between cookies and the "=", so "a=1; b=2" comes to 3 + 5 = 8 bytes, its
    // exact length.
    const std::size_t more =
        (taken ? 2 : 0) + matching[taken]->name.size() + 1 + matching[taken]->value.size();
    // Stops at the first cookie that does not fit, even if a smaller one further on would.
    if (bytes + more > kMaxHeaderBytes) break;
    bytes += more;
  }
  matching.resize(taken);
  std::sort(matching.begin(), matching.end(), [](Entry a, Entry b) {
    // The chosen paths all begin the same request path, so the greater string is the longer one:
    // "/a/b" goes before "/a". Equal paths go oldest first.
    return a->path != b->path ? a->path > b->path : a->created < b->created;
  });
  std::string header;
  header.reserve(bytes);
  for (const Entry c : matching) {
    if (!header.empty()) header += "; ";
    header += c->name + "=" + c->value;
    // Only cookies that are sent count as used; those left out by the bounds keep their old place.
    Touch(c);
  }
  return header;
}

}  // namespace marloway
