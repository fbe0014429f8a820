#pragma once

#include <QString>

#include <filesystem>
#include <memory>

#include "app/form_seams.h"
#include "support/recording_seams.h"

namespace marloway::bench {

// A benchmark's window asks nobody: every save goes to `resultsFile`, and a
// message or error box is printed, since it means the figures are off.
inline FormSeams ReportingSeams(const std::filesystem::path& resultsFile) {
  return testing::RecordingSeams(
      std::make_shared<testing::SeenByUser>(),
      {.saveTo = QString::fromStdString(resultsFile.string()), .printBoxes = true});
}

}  // namespace marloway::bench
