#include "tables/results_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <random>

#include "tables/unique_fd.h"

namespace marloway {

std::string FormatResults(const SiteTables& tables, int tableRowCount, const std::string& separator) {
  std::string out;
  std::lock_guard lock(tables.TableLock());
  for (int site : {kLensSite, kHubSite}) {
    for (int row = 1; row < tableRowCount && row <= kMaxNames; ++row) {
      out += tables.GetResultCell(site, kNameColumn, row);
      out += separator;
      out += tables.GetResultCell(site, kResultColumn, row);
      out += separator;
      out += tables.BuildResultLink(site, kLinkColumn, row);
      out += separator;
      out += tables.GetResultCell(site, kPopularityColumn, row);
      out += separator;
      out += tables.GetResultCell(site, kRankColumn, row);
      out += "\r\n";
    }
  }
  return out;
}

namespace {

using SaveResult = std::optional<std::string>;

std::string CannotCreate(const std::string& path, int error) {
  return "Cannot create file \"" + path + "\". " + std::strerror(error);
}

const char* kWriteError = "Stream write error";

// The same bound the kernel puts on links followed while resolving a name.
constexpr int kMaxLinkHops = 40;

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The name the results finally land under: links in the last part of the
// path are followed even where the file they lead to does not exist yet, so
// that a save creates that file and the link stays a link. A loop is left
// for open() to report.
std::string FollowLinks(const std::string& path) {
  std::string name = path;
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    struct stat entry {};
    if (::lstat(name.c_str(), &entry) != 0 || !S_ISLNK(entry.st_mode)) break;
    char to[PATH_MAX];
    const ssize_t length = ::readlink(name.c_str(), to, sizeof to);
    if (length <= 0 || static_cast<std::size_t>(length) == sizeof to) break;
    const std::string next(to, static_cast<std::size_t>(length));
    name = next.front() == '/' ? next : FolderOf(name) + next;
  }
  return name;
}

std::string TemporaryNameBeside(const std::string& path) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  const std::size_t slash = path.rfind('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  char suffix[17];
  std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
  return FolderOf(path) + "." + base + "." + suffix + ".tmp";
}

bool WriteAll(int fd, const std::string& contents) {
  std::size_t done = 0;
  while (done < contents.size()) {
    const ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

SaveResult WriteAndClose(UniqueFd fd, const std::string& contents) {
  const bool written = WriteAll(fd.Get(), contents);
  const bool closed = fd.Close();
  if (!written || !closed) return std::string(kWriteError);
  return std::nullopt;
}

// A rename would lose what only the old file holds: its other names and
// its access lists or other attributes. Where they cannot be read, assume
// there are some.
bool HasOnlyPlainIdentity(int fd, const struct stat& old) {
  if (old.st_nlink != 1) return false;
  const ssize_t names = ::flistxattr(fd, nullptr, 0);
  if (names < 0) return errno == ENOTSUP;
  return names == 0;
}

enum class Replacement { kDone, kWriteFailed, kNotPossible };

// Writes the results to a new file beside target and renames it over
// target, carrying the old file's owner, group and mode where there is one.
// Not possible where the new file cannot be made (no right to the folder, a
// name too long) or cannot take on that identity (another owner, a group
// the user is not in); the caller then rewrites in place. A failed write
// ends the save, since the old results are still whole.
Replacement ReplaceByRename(const std::string& target, const struct stat* old, const std::string& contents) {
  const std::string temporary = TemporaryNameBeside(target);
  // A new results file gets the usual mode under the umask; an old one's
  // mode is set below, where the umask plays no part.
  UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, old ? 0600 : 0666));
  if (!fd) return Replacement::kNotPossible;
  // Changing the owner clears set-id bits, so the mode comes after it.
  if (old && (::fchown(fd.Get(), old->st_uid, old->st_gid) != 0 ||
              ::fchmod(fd.Get(), old->st_mode & 07777) != 0)) {
    fd.Reset();
    ::unlink(temporary.c_str());
    return Replacement::kNotPossible;
  }
  const bool written = WriteAll(fd.Get(), contents) && ::fsync(fd.Get()) == 0;
  if (!fd.Close() || !written) {
    ::unlink(temporary.c_str());
    return Replacement::kWriteFailed;
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return Replacement::kNotPossible;
  }
  return Replacement::kDone;
}

SaveResult Outcome(Replacement replacement) {
  if (replacement == Replacement::kWriteFailed) return std::string(kWriteError);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> WriteResultsFile(const std::string& path, const std::string& contents) {
  if (path.empty()) return CannotCreate(path, ENOENT);
  const std::string target = FollowLinks(path);

  // Opening the old file for writing is the test the original in-place
  // rewrite would make: a file the user may not write is refused even where
  // a rename over it would succeed. O_NONBLOCK makes a pipe without a reader
  // fail instead of waiting for one.
  UniqueFd old(::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
  if (!old) {
    if (errno != ENOENT) return CannotCreate(path, errno);
    const Replacement replacement = ReplaceByRename(target, nullptr, contents);
    if (replacement != Replacement::kNotPossible) return Outcome(replacement);
    UniqueFd created(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!created) return CannotCreate(path, errno);
    return WriteAndClose(std::move(created), contents);
  }

  struct stat existing {};
  if (::fstat(old.Get(), &existing) != 0) return CannotCreate(path, errno);
  // A device or a pipe takes the lines in place; a rename would put a plain
  // file where it was.
  if (!S_ISREG(existing.st_mode)) return WriteAndClose(std::move(old), contents);

  if (HasOnlyPlainIdentity(old.Get(), existing)) {
    const Replacement replacement = ReplaceByRename(target, &existing, contents);
    if (replacement != Replacement::kNotPossible) return Outcome(replacement);
  }
  // In place, as creating the file over the old one would: a failed write
  // leaves the file as far as it was written.
  if (::ftruncate(old.Get(), 0) != 0) return CannotCreate(path, errno);
  return WriteAndClose(std::move(old), contents);
}

std::string WithCsvExtension(const std::string& path) {
  if (path.find(".csv") != std::string::npos) return path;
  return path + ".csv";
}

}  // namespace marloway
