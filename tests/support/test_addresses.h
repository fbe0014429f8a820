#pragma once

#include "tables/site_addresses.h"

namespace marloway::testing {

// Every service on a loopback port where nothing listens, so that a run
// started by a window test fails fast and never leaves this machine.
inline SiteAddresses TestAddresses() {
  SiteAddresses a;
  a.LensPageBase = "http://127.0.0.1:1/";
  a.LensClaimBase = "http://127.0.0.1:1/lensmaster/claim_lens/";
  a.LensDomainMark = "127.0.0.1:1";
  a.HubPageBase = "http://127.0.0.1:2/hub/";
  a.HubCreateBase = "http://127.0.0.1:2/hubtool/create/name/?title=";
  a.HubDomainMark = "127.0.0.1:2";
  a.SearchQueryBase = "http://127.0.0.1:3/search?q=";
  a.LinkExplorerQueryBase = "http://127.0.0.1:4/search?p=";
  a.MakerSiteAddress = "http://127.0.0.1:5/maker";
  a.ProductSiteAddress = "http://127.0.0.1:5/update";
  return a;
}

}  // namespace marloway::testing
