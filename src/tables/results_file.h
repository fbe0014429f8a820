#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "tables/site_tables.h"

namespace marloway {

// The results file's lines for rows 1 to tableRowCount - 1 of the lens
// table, then of the hub table: name, result, link address, popularity and
// rank joined by the separator, each line ended by CR LF. One snapshot,
// taken under TableLock.
std::string FormatResults(const SiteTables& tables, int tableRowCount,
                          const std::string& separator);

// How one save went.
struct SaveReport {
  std::optional<std::string> failure;  // the failure text; nothing on success
  // Only after a failed save that was writing over the file itself: where
  // the file's earlier contents are whole (the file, where they were put
  // back, or the copy beside it), or an empty name where they are not.
  std::optional<std::string> earlierResultsIn;
  // Only after a good save that rewrote the file in place with no copy of
  // the earlier contents beside it (its folder takes no new file, or the
  // file cannot be read): a crash during such a save can leave it
  // part-written.
  bool rewroteWithoutCopy = false;
  bool operator==(const SaveReport&) const = default;
};

// The longest a save to a pipe or a device may take in all: a reader that
// takes a little now and then does not stretch it.
inline constexpr std::chrono::milliseconds kDeviceSaveBound{10000};

// The longest a save waits for another save of the same file to end.
inline constexpr std::chrono::milliseconds kOtherSaveBound{2000};

// How long a write to a pipe or a device may wait for its reader, and a
// save for another one of the same file.
struct WriteWaits {
  std::chrono::milliseconds whole = kDeviceSaveBound;
  int cancelDescriptor = -1;  // readable: stop waiting and fail
  std::chrono::milliseconds otherSave = kOtherSaveBound;
};

// Writes the results to path; a link is followed, to a file that does not
// exist yet too. A new file, and an old one whose owner, group, mode and
// attributes a new file can take on, is replaced by a new file made beside
// it, unnamed until it is whole, so a failed or killed save leaves the
// earlier results as they were. Where a new file cannot be what the old one
// is (a second link, another owner, a folder the user may not write), the
// file is rewritten in place: its new size is reserved first, and where the
// folder allows, a whole copy of the earlier contents stays beside it as
// "<name>~" (or "<name>.~N~") until the new contents are whole on disk. A
// device or a pipe is written in place. A save of an existing file holds an
// open-file-description lock on it throughout, so that two saves of one
// file, in one process or two, never mix.
SaveReport WriteResultsFile(const std::string& path, const std::string& contents,
                            const WriteWaits& waits = {});

// A seam for tests that end a saving process between two steps of a save:
// called with the step's name after each step. None by default.
using SaveStepHook = void (*)(const char* step);
void SetSaveStepHook(SaveStepHook hook);

// Called first thing by both programs: a file-size limit then fails a save
// with its own text instead of killing the program, and so does a pipe
// whose reader has gone.
void IgnoreSignalsOfFailedWrites();

// The name Browse stores: ".csv" appended unless the path already holds it.
std::string WithCsvExtension(const std::string& path);

}  // namespace marloway
