#pragma once

#include <cstdint>
#include <optional>

namespace marloway {

// Descriptors the process holds apart from the workers' connections: about
// 18 with a window and a run going (Qt's and GLib's wake-ups, the run's
// cancel descriptor), a few more while the writer saves (the file, its copy,
// the folder) or a file dialog watches a folder; twice that for room. A run
// of n availability workers needs n + 2 connections on top (the search-rank
// and the link-popularity worker).
inline constexpr std::uint64_t kDescriptorReserve = 64;

// Raises the soft limit on open files to the hard limit, for the hundreds
// of connections a run may hold. Processes forked later (the desktop's
// launcher for a link) get the limit the program was started with: programs
// built around select() break above 1024. Call before any thread starts.
void RaiseOpenFileLimit();

// Puts back the open-file limit the program was started with, in a child
// between fork and exec: Qt starts its processes by clone(), past the fork
// handler. Only a system call, as a child of a threaded process may make.
void GiveChildTheStartingLimit();

// What the program does about its limits before any thread starts: the
// open-file limit raised as above, and at most kMallocArenas malloc arenas.
void PrepareProcessForWorkers();

// glibc gives threads up to eight arenas per core, each reserving 64 MiB of
// address space: with 301 workers that was gigabytes. The workers allocate
// little and mostly wait on the network, so a few arenas carry them.
inline constexpr int kMallocArenas = 4;

// The soft limit on open files now; nothing when unlimited or unknown.
std::optional<std::uint64_t> OpenFileLimit();

// The most availability workers that `limit` descriptors can serve.
std::int64_t ThreadsWithinOpenFileLimit(std::uint64_t limit);

}  // namespace marloway
