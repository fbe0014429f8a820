#pragma once

#include <string>

namespace marloway {

// The addresses of the outside services and of the window's web links. The
// window is built with one of these; the program passes the defaults, tests
// and the demo pass loopback addresses.
struct SiteAddresses {
  std::string LensPageBase = "http://www.squidoo.com/";
  std::string LensClaimBase = "http://www.squidoo.com/lensmaster/claim_lens/";
  std::string LensDomainMark = "squidoo.com";
  std::string HubPageBase = "http://hubpages.com/hub/";
  std::string HubCreateBase = "http://hubpages.com/hubtool/create/name/?title=";
  std::string HubDomainMark = "hubpages.com";
  std::string SearchQueryBase = "http://www.google.com/search?q=";
  std::string LinkExplorerQueryBase = "http://siteexplorer.search.yahoo.com/search?p=";
  std::string MakerSiteAddress = "http://www.marloway.example/";
  std::string ProductSiteAddress = "http://www.marloway.example/update";
};

}  // namespace marloway
