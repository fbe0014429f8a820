#pragma once

#include <optional>
#include <string>

#include "tables/site_tables.h"

namespace marloway {

// The results file's lines for rows 1 to tableRowCount - 1 of the lens
// table, then of the hub table: name, result, link address, popularity and
// rank joined by the separator, each line ended by CR LF. One snapshot,
// taken under TableLock.
std::string FormatResults(const SiteTables& tables, int tableRowCount, const std::string& separator);

// Writes the results to path. Returns the failure text, or nothing on
// success. Where the new file can carry what the old one is (its only name,
// its owner, group and mode, no access lists or other attributes), the
// lines go to a new file beside it that then replaces it, so a failed save
// leaves the previous results intact; elsewhere the file is rewritten in
// place. A link is followed, to a file that does not exist yet too; a
// device or a pipe is written in place.
std::optional<std::string> WriteResultsFile(const std::string& path, const std::string& contents);

// The name Browse stores: ".csv" appended unless the path already holds it.
std::string WithCsvExtension(const std::string& path);

}  // namespace marloway
