#pragma once

#include <memory>
#include <string>
#include <string_view>

struct psl_ctx_st;

namespace marloway {

// The public suffix list: which domains are open to anyone's registration
// (com, co.uk, github.io), so that no site may set a cookie for all of them.
// Read-only once made; one list may serve every worker at once.
class PublicSuffixes {
 public:
  // The system's newest list (the publicsuffix package), else the one built
  // into libpsl; made once per process.
  static const PublicSuffixes& System();
  // A list file of the public suffix list's own format; null when it cannot
  // be read.
  static std::unique_ptr<PublicSuffixes> Load(const std::string& path);

  ~PublicSuffixes();
  PublicSuffixes(const PublicSuffixes&) = delete;
  PublicSuffixes& operator=(const PublicSuffixes&) = delete;

  // Hosts and domains below are lower case, without a trailing dot.
  bool IsPublicSuffix(std::string_view domain) const;
  // Whether a reply from `host` may set a cookie for `domain`, a parent
  // domain of the host: not when the domain is a public suffix.
  bool MaySetCookieFor(std::string_view host, std::string_view domain) const;
  // The registrable domain (one label above the public suffix) of a host
  // name; an address, a single label, or a host that is a public suffix
  // itself is its own.
  std::string SiteOf(std::string_view host) const;

 private:
  PublicSuffixes(psl_ctx_st* owned, const psl_ctx_st* context);

  psl_ctx_st* owned_;
  const psl_ctx_st* context_;
};

// An IPv4 or IPv6 literal, brackets allowed around the latter.
bool IsIpLiteral(std::string_view host);

}  // namespace marloway
