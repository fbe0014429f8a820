/*
 * Answers questions about domains from one libpsl context, kept in one pointer for lookups and in
 * another for freeing. System and Load set both to the same list, except that the built-in list is
 * left out of the freeing. Without a context, each query treats a host as a site of its own.
 */
#include "checks/public_suffixes.h"

#include <arpa/inet.h>
#include <libpsl.h>

#include <string>

namespace marloway {

bool IsIpLiteral(std::string_view host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  // inet_pton needs a terminated string, which a view does not promise.
  const std::string bare(host);
  unsigned char buf[16];
  return ::inet_pton(AF_INET, bare.c_str(), buf) == 1 ||
         ::inet_pton(AF_INET6, bare.c_str(), buf) == 1;
}

PublicSuffixes::PublicSuffixes(psl_ctx_st* owned, const psl_ctx_st* context)
    : owned_(owned), context_(context) {}

PublicSuffixes::~PublicSuffixes() { psl_free(owned_); }

const PublicSuffixes& PublicSuffixes::System() {
  static const PublicSuffixes list = [] {
    psl_ctx_t* latest = psl_latest(nullptr);
    // Both branches are temporaries built straight into `list`; a copied owned_ would be freed
    // twice.
    return latest ? PublicSuffixes(latest, latest) : PublicSuffixes(nullptr, psl_builtin());
  }();
  return list;
}

std::unique_ptr<PublicSuffixes> PublicSuffixes::Load(const std::string& path) {
  psl_ctx_t* context = psl_load_file(path.c_str());
  if (!context) return nullptr;
  return std::unique_ptr<PublicSuffixes>(new PublicSuffixes(context, context));
}

bool PublicSuffixes::IsPublicSuffix(std::string_view domain) const {
  if (!context_) return false;
  return psl_is_public_suffix(context_, std::string(domain).c_str()) != 0;
}

bool PublicSuffixes::MaySetCookieFor(std::string_view host, std::string_view domain) const {
  if (!context_) return host == domain;
  return psl_is_cookie_domain_acceptable(context_, std::string(host).c_str(),
                                         std::string(domain).c_str()) != 0;
}

std::string PublicSuffixes::SiteOf(std::string_view host) const {
  if (!context_ || host.empty() || IsIpLiteral(host) || host.find('.') == std::string_view::npos) {
    return std::string(host);
  }
  const std::string text(host);
  // The result points into `text`, so `text` must outlive it; "a.example.co.uk" gives
  // "example.co.uk", and null means there is no registrable part.
  const char* site = psl_registrable_domain(context_, text.c_str());
  return site ? std::string(site) : text;
}

}  // namespace marloway
