#include "results_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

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

std::string CannotCreate(const std::string& path, int error) {
  return "Cannot create file \"" + path + "\". " + std::strerror(error);
}

const char* kWriteError = "Stream write error";

std::string TemporaryNameBeside(const std::string& path) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  char suffix[17];
  std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
  return folder + "." + base + "." + suffix + ".tmp";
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

// Into a device or a pipe the lines go in place, as into any file created
// over them; replacing one by rename would put a plain file where it was.
std::optional<std::string> WriteInPlace(const std::string& path, const std::string& contents) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return CannotCreate(path, errno);
  const bool written = WriteAll(fd, contents);
  const bool closed = ::close(fd) == 0;
  if (!written || !closed) return std::string(kWriteError);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> WriteResultsFile(const std::string& path, const std::string& contents) {
  if (path.empty()) return CannotCreate(path, ENOENT);

  // A link is followed, so that the file it names gets the results and the
  // link stays a link.
  std::string target = path;
  struct stat link {};
  if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    if (char* resolved = ::realpath(path.c_str(), nullptr)) {
      target = resolved;
      std::free(resolved);
    }
  }

  struct stat existing {};
  const bool exists = ::stat(target.c_str(), &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode)) return CannotCreate(path, EISDIR);
  if (exists && !S_ISREG(existing.st_mode)) return WriteInPlace(path, contents);
  // Replacing by rename would succeed over a file the user may not write;
  // refuse it as creating that file in place would.
  if (exists && ::access(target.c_str(), W_OK) != 0) return CannotCreate(path, errno);

  const std::string temporary = TemporaryNameBeside(target);
  const mode_t mode = exists ? (existing.st_mode & 07777) : 0666;
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return CannotCreate(path, errno);

  const bool written = WriteAll(fd, contents) && ::fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed) {
    ::unlink(temporary.c_str());
    return std::string(kWriteError);
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return CannotCreate(path, error);
  }
  return std::nullopt;
}

std::string WithCsvExtension(const std::string& path) {
  if (path.find(".csv") != std::string::npos) return path;
  return path + ".csv";
}

}  // namespace marloway
