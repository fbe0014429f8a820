#pragma once

#include <QString>
#include <QWidget>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "app/form_seams.h"

namespace marloway::bench {

// A benchmark's window asks nobody: every save goes to `resultsFile`, and a
// message or error box is printed, since it means the figures are off.
inline FormSeams ReportingSeams(const std::filesystem::path& resultsFile) {
  FormSeams seams;
  seams.showMessage = [](QWidget*, const QString& t) {
    std::fprintf(stderr, "message: %s\n", qPrintable(t));
  };
  seams.showError = [](QWidget*, const QString& t) {
    std::fprintf(stderr, "error: %s\n", qPrintable(t));
  };
  seams.chooseSaveFile = [resultsFile](QWidget*, const QString&) -> std::optional<QString> {
    return QString::fromStdString(resultsFile.string());
  };
  seams.openAddress = [](const std::string&) {};
  return seams;
}

}  // namespace marloway::bench
