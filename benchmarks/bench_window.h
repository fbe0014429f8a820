#pragma once

#include <QString>

#include <filesystem>
#include <memory>

#include "app/form_seams.h"
#include "support/recording_seams.h"
#include "tables/site_addresses.h"

namespace marloway::bench {

// A benchmark's window asks nobody: every save goes to `resultsFile`, and a
// message or error box is printed, since it means the figures are off.
inline FormSeams ReportingSeams(const std::filesystem::path& resultsFile) {
  return testing::RecordingSeams(
      std::make_shared<testing::SeenByUser>(),
      {.saveTo = QString::fromStdString(resultsFile.string()), .printBoxes = true});
}

// Addresses where nothing listens, for a window whose workers end before
// any request.
inline SiteAddresses UnansweredAddresses() {
  SiteAddresses addresses;
  addresses.LensPageBase = "http://127.0.0.1:1/";
  addresses.HubPageBase = "http://127.0.0.1:1/hub/";
  addresses.SearchQueryBase = "http://127.0.0.1:1/search?q=";
  addresses.LinkExplorerQueryBase = "http://127.0.0.1:1/search?p=";
  return addresses;
}

}  // namespace marloway::bench
