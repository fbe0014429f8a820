#include "tables/results_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <random>
#include <string_view>
#include <vector>

#include "tables/unique_fd.h"

namespace marloway {

std::string FormatResults(const SiteTables& tables, int tableRowCount,
                          const std::string& separator) {
  // Taken on the window's thread at the target: the cells are read in place
  // under one hold, measured first and copied once into a buffer of the
  // right size. A site that is not selected reads as empty cells, whose
  // lines hold only the bare page base.
  std::lock_guard lock(tables.TableLock());
  const int lastRow = std::min(tableRowCount - 1, kMaxNames);
  if (lastRow < 1) return {};
  const SiteAddresses& addresses = tables.Addresses();
  struct Block {
    bool selected;
    const CellStore& cells;
    const std::string& claimText;
    const std::string& claimBase;
    const std::string& pageBase;
  };
  const std::string lensClaim = kClaimLensText;
  const std::string hubClaim = kClaimHubText;
  const Block blocks[] = {
      {tables.IsSiteSelected(SiteKind::kLens), tables.StoreOf(SiteKind::kLens), lensClaim,
       addresses.LensClaimBase, addresses.LensPageBase},
      {tables.IsSiteSelected(SiteKind::kHub), tables.StoreOf(SiteKind::kHub), hubClaim,
       addresses.HubCreateBase, addresses.HubPageBase},
  };
  const auto linkBase = [](const Block& b, int row) -> const std::string& {
    return b.cells.At(kLinkColumn, row) == b.claimText ? b.claimBase : b.pageBase;
  };
  constexpr std::string_view kLineEnd = "\r\n";
  const std::size_t fixed = 4 * separator.size() + kLineEnd.size();

  std::size_t size = 0;
  for (const Block& b : blocks) {
    if (!b.selected) {
      size += static_cast<std::size_t>(lastRow) * (fixed + b.pageBase.size());
      continue;
    }
    for (int row = 1; row <= lastRow; ++row) {
      size += fixed + 2 * b.cells.At(kNameColumn, row).size() +
              b.cells.At(kResultColumn, row).size() + linkBase(b, row).size() +
              b.cells.At(kPopularityColumn, row).size() + b.cells.At(kRankColumn, row).size();
    }
  }

  std::string out(size, '\0');
  char* at = out.data();
  const auto put = [&at](std::string_view text) {
    std::memcpy(at, text.data(), text.size());
    at += text.size();
  };
  for (const Block& b : blocks) {
    for (int row = 1; row <= lastRow; ++row) {
      if (b.selected) {
        const std::string& name = b.cells.At(kNameColumn, row);
        put(name);
        put(separator);
        put(b.cells.At(kResultColumn, row));
        put(separator);
        put(linkBase(b, row));
        put(name);
        put(separator);
        put(b.cells.At(kPopularityColumn, row));
        put(separator);
        put(b.cells.At(kRankColumn, row));
      } else {
        put(separator);
        put(separator);
        put(b.pageBase);
        put(separator);
        put(separator);
      }
      put(kLineEnd);
    }
  }
  return out;
}

namespace {

const char* kWriteError = "Stream write error";

std::string CannotCreate(const std::string& path, const char* why) {
  return "Cannot create file \"" + path + "\". " + why;
}

std::string CannotCreate(const std::string& path, int error) {
  return CannotCreate(path, std::strerror(error));
}

const char* kAnotherSave = "Another save of this file is under way.";

SaveReport Failed(std::string text) { return {std::move(text), std::nullopt}; }

std::atomic<SaveStepHook> stepHook{nullptr};

void Step(const char* name) {
  if (const SaveStepHook hook = stepHook.load(std::memory_order_relaxed)) hook(name);
}

// The same bound the kernel puts on links followed while resolving a name.
constexpr int kMaxLinkHops = 40;

// Writes go in pieces of at most this size, each a step after which a test
// can end the save with its contents cut.
constexpr std::size_t kWritePiece = std::size_t{1} << 20;

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string BaseOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The level of one of the kernel's protections for shared folders, at
// least 1 whatever the machine says: a save never goes where a shell's
// write on a default system would not.
int ProtectionLevel(const char* setting) {
  int level = 0;
  if (std::FILE* file = std::fopen(setting, "re")) {
    if (std::fscanf(file, "%d", &level) != 1) level = 0;
    std::fclose(file);
  }
  return std::max(level, 1);
}

bool IsSticky(const struct stat& folder) { return (folder.st_mode & S_ISVTX) != 0; }
bool OthersMayWrite(const struct stat& folder) { return (folder.st_mode & S_IWOTH) != 0; }
bool GroupMayWrite(const struct stat& folder) { return (folder.st_mode & S_IWGRP) != 0; }

// An entry that neither the saver nor the folder's owner made, in a sticky
// folder: in a shared folder, another user may have put it there.
bool PlantedBySomeoneElse(const struct stat& folder, const struct stat& entry) {
  return IsSticky(folder) && entry.st_uid != ::geteuid() && entry.st_uid != folder.st_uid;
}

// The kernel's protected_symlinks: a link in a sticky, world-writable folder
// is followed only when the saver or the folder's owner made it.
bool MayFollow(const struct stat& folder, const struct stat& link) {
  return !(OthersMayWrite(folder) && PlantedBySomeoneElse(folder, link));
}

// The kernel's protected_regular and protected_fifos for an open without
// O_CREAT's exclusivity: another user's file or FIFO in a sticky folder is
// not written where others may write the folder, nor where its group may at
// level 2.
bool MayWriteInto(const struct stat& folder, const struct stat& entry) {
  const bool regular = S_ISREG(entry.st_mode);
  if ((!regular && !S_ISFIFO(entry.st_mode)) || !PlantedBySomeoneElse(folder, entry)) return true;
  if (OthersMayWrite(folder)) return false;
  const int level =
      ProtectionLevel(regular ? "/proc/sys/fs/protected_regular" : "/proc/sys/fs/protected_fifos");
  return !(level >= 2 && GroupMayWrite(folder));
}

// Where the results finally land: the folder, open, and the name in it.
struct Landing {
  std::string name;  // the whole path, for the steps that go by name
  UniqueFd folderFd;
  std::string leaf;
  struct stat folder {};
  std::optional<struct stat> entry;  // nothing where no file is there yet
};

// Follows links in the last part of the path ourselves, even where the file
// they lead to does not exist yet, so that a save creates that file and the
// link stays a link; each hop is looked at on the descriptor of the folder
// that holds it, under the kernel's rules for shared folders. Fails with
// the errno the kernel would give.
std::optional<Landing> Resolve(const std::string& path, int& error) {
  std::string name = path;
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    Landing landing;
    landing.name = name;
    landing.leaf = BaseOf(name);
    const std::string folder = FolderOf(name);
    landing.folderFd.Reset(
        ::open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!landing.folderFd || ::fstat(landing.folderFd.Get(), &landing.folder) != 0) {
      error = errno;
      return std::nullopt;
    }
    struct stat entry {};
    if (::fstatat(landing.folderFd.Get(), landing.leaf.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) {
        error = errno;
        return std::nullopt;
      }
      return landing;
    }
    landing.entry = entry;
    if (!S_ISLNK(entry.st_mode)) return landing;
    if (!MayFollow(landing.folder, entry)) {
      error = EACCES;
      return std::nullopt;
    }
    char to[PATH_MAX];
    const ssize_t length =
        ::readlinkat(landing.folderFd.Get(), landing.leaf.c_str(), to, sizeof to);
    if (length <= 0 || static_cast<std::size_t>(length) == sizeof to) {
      error = length < 0 ? errno : ENAMETOOLONG;
      return std::nullopt;
    }
    const std::string next(to, static_cast<std::size_t>(length));
    name = next.front() == '/' ? next : folder + next;
  }
  error = ELOOP;
  return std::nullopt;
}

// Copies and temporaries that a save makes carry this attribute, saying
// what they are and of which file, so that a later save removes only what
// a save made. Where the file system keeps no user attributes they carry
// none, and stay.
constexpr const char* kMadeBySave = "user.marloway.made";

std::string CopyMark(const std::string& target) { return "copy of " + BaseOf(target); }
std::string TemporaryMark(const std::string& target) { return "temporary of " + BaseOf(target); }

void Mark(int fd, const std::string& mark) {
  [[maybe_unused]] const int marked = ::fsetxattr(fd, kMadeBySave, mark.data(), mark.size(), 0);
}

bool IsMarked(int fd, const std::string& mark) {
  char value[NAME_MAX + 32];
  const ssize_t length = ::fgetxattr(fd, kMadeBySave, value, sizeof value);
  return length >= 0 && std::string_view(value, static_cast<std::size_t>(length)) == mark;
}

// Removes the entry of a folder named `name` where it is a regular file of
// the saver's, with one link, that carries `mark`, and passes `old`.
template <typename Old>
void RemoveIfMarked(int folderFd, const char* name, const std::string& mark, Old old) {
  UniqueFd fd(::openat(folderFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat opened {};
  struct stat named {};
  if (!fd || ::fstat(fd.Get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
      opened.st_uid != ::geteuid() || opened.st_nlink != 1 || !old(opened) ||
      !IsMarked(fd.Get(), mark)) {
    return;
  }
  // Still the file looked at, not one put under its name meanwhile.
  if (::fstatat(folderFd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) {
    ::unlinkat(folderFd, name, 0);
  }
}

bool IsCopyName(std::string_view name, std::string_view base) {
  if (!name.starts_with(base)) return false;
  const std::string_view tail = name.substr(base.size());
  if (tail == "~") return true;
  return tail.size() > 3 && tail.starts_with(".~") && tail.ends_with("~") &&
         tail.substr(2, tail.size() - 3).find_first_not_of("0123456789") == std::string_view::npos;
}

// After a good save the copies that earlier saves of the file left, killed
// before they could remove them, have done their job.
void RemoveLeftCopies(const std::string& target) {
  const std::string folder = FolderOf(target);
  DIR* listing = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!listing) return;
  const std::string base = BaseOf(target);
  const std::string mark = CopyMark(target);
  while (const dirent* entry = ::readdir(listing)) {
    if (!IsCopyName(entry->d_name, base)) continue;
    RemoveIfMarked(::dirfd(listing), entry->d_name, mark, [](const struct stat&) { return true; });
  }
  ::closedir(listing);
}

// Temporaries are named ".<name>.<16 hex digits>.tmp", the name shortened
// where the whole would not fit in one folder entry.
constexpr std::size_t kTemporaryTail = 21;  // ".<16 hex digits>.tmp"

std::string TemporaryPrefix(const std::string& path) {
  return "." + BaseOf(path).substr(0, NAME_MAX - 1 - kTemporaryTail) + ".";
}

std::string TemporaryNameBeside(const std::string& path) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  char tail[kTemporaryTail + 1];
  std::snprintf(tail, sizeof tail, "%016llx.tmp", static_cast<unsigned long long>(random()));
  return FolderOf(path) + TemporaryPrefix(path) + tail;
}

bool IsTemporaryName(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + kTemporaryTail - 1 || !name.starts_with(prefix) ||
      !name.ends_with(".tmp")) {
    return false;
  }
  return name.substr(prefix.size(), 16).find_first_not_of("0123456789abcdef") ==
         std::string_view::npos;
}

// A kill between a temporary's naming and the rename leaves it behind; a
// later save removes such leftovers: named and marked as its own
// temporaries are, the saver's, and unchanged for a minute, while a save in flight holds its
// temporary name for a moment only.
void RemoveLeftTemporaries(const std::string& target) {
  const std::string folder = FolderOf(target);
  DIR* listing = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!listing) return;
  const std::string prefix = TemporaryPrefix(target);
  const std::string mark = TemporaryMark(target);
  const std::time_t aMinuteAgo = std::time(nullptr) - 60;
  while (const dirent* entry = ::readdir(listing)) {
    if (!IsTemporaryName(entry->d_name, prefix)) continue;
    RemoveIfMarked(::dirfd(listing), entry->d_name, mark,
                   [aMinuteAgo](const struct stat& left) { return left.st_mtime < aMinuteAgo; });
  }
  ::closedir(listing);
}

void SyncFolderOf(const std::string& path) {
  const std::string folder = FolderOf(path);
  UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.Get());
}

// Takes the lock that every save of the file holds, the whole file for
// writing, on this open file description: two saves, in one process or
// two, never write the file at once. Tried again every 10 ms within the
// bound; false once it passes or the wait is cancelled.
bool LockForSave(int fd, const WriteWaits& waits) {
  const auto deadline = std::chrono::steady_clock::now() + waits.otherSave;
  for (bool waiting = false;; waiting = true) {
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &whole) == 0) return true;
    // A file system without such locks cannot keep two saves apart, nor
    // stop this one.
    if (errno != EAGAIN && errno != EACCES && errno != EINTR) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (!waiting) Step("waits for another save");
    pollfd cancel{waits.cancelDescriptor, POLLIN, 0};
    if (::poll(&cancel, waits.cancelDescriptor >= 0 ? 1 : 0, 10) > 0) return false;
  }
}

// A regular file takes every write whole; a pipe or a device opened
// non-blocking may take part, and then the write waits for room until the
// bound on the whole write, and not at all once cancelled.
bool WriteAll(int fd, const char* data, std::size_t size, const WriteWaits& waits) {
  const auto deadline = std::chrono::steady_clock::now() + waits.whole;
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, std::min(size - done, kWritePiece));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd watched[2] = {{fd, POLLOUT, 0}, {waits.cancelDescriptor, POLLIN, 0}};
      int ready = 0;
      do {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        ready =
            ::poll(watched, waits.cancelDescriptor >= 0 ? 2 : 1, static_cast<int>(left.count()));
      } while (ready < 0 && errno == EINTR);
      if (ready <= 0 || watched[1].revents != 0) return false;
      continue;
    }
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
    Step("wrote a piece");
  }
  return true;
}

bool WriteAll(int fd, const std::string& contents, const WriteWaits& waits = {}) {
  return WriteAll(fd, contents.data(), contents.size(), waits);
}

// From offset 0, cut to its own length and on disk.
bool WriteWholeFile(int fd, const std::string& contents) {
  if (::lseek(fd, 0, SEEK_SET) != 0 || !WriteAll(fd, contents)) return false;
  if (::ftruncate(fd, static_cast<off_t>(contents.size())) != 0) return false;
  Step("cut to length");
  return ::fsync(fd) == 0;
}

// The whole of a regular file, read through a descriptor of its own, or
// nothing where the user may not read it.
std::optional<std::string> ReadContents(int fd) {
  UniqueFd reading(::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC));
  if (!reading) return std::nullopt;
  std::string contents;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(reading.Get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return contents;
    contents.append(buffer, static_cast<std::size_t>(n));
  }
}

// The attributes of a file by name; nothing where they cannot be listed or
// read. A file system without attributes has none.
std::optional<std::map<std::string, std::string>> AttributesOf(int fd) {
  std::map<std::string, std::string> attributes;
  std::vector<char> names(1024);
  ssize_t length = 0;
  for (;;) {
    length = ::flistxattr(fd, names.data(), names.size());
    if (length >= 0) break;
    if (errno == ENOTSUP) return attributes;
    if (errno != ERANGE) return std::nullopt;
    names.resize(names.size() * 4);
  }
  for (ssize_t at = 0; at < length;
       at += static_cast<ssize_t>(std::strlen(names.data() + at)) + 1) {
    const char* name = names.data() + at;
    const ssize_t size = ::fgetxattr(fd, name, nullptr, 0);
    if (size < 0) return std::nullopt;
    std::string value(static_cast<std::size_t>(size), '\0');
    const ssize_t got = ::fgetxattr(fd, name, value.data(), value.size());
    if (got < 0) return std::nullopt;
    value.resize(static_cast<std::size_t>(got));
    attributes.emplace(name, std::move(value));
  }
  return attributes;
}

// Gives the new file the old one's attributes (access lists among them)
// and then its mode, once it has the old owner and group: a change of owner
// clears set-id bits and attributes such as capabilities, and setting an
// access list changes the mode. Attributes the new file got by itself and
// the old one lacks, such as a folder's default access list, are taken off
// again. False where any of it is refused.
bool TakeOnAttributesAndMode(int fd, int oldFd, const struct stat& old) {
  const auto wanted = AttributesOf(oldFd);
  const auto present = AttributesOf(fd);
  if (!wanted || !present) return false;
  for (const auto& [name, value] : *present) {
    if (name == kMadeBySave) continue;  // taken off once the file has its name
    if (!wanted->contains(name) && ::fremovexattr(fd, name.c_str()) != 0) return false;
  }
  for (const auto& [name, value] : *wanted) {
    // A label the kernel already gave, the same as the old one's, is left
    // alone: setting it again usually needs a privilege.
    const auto same = present->find(name);
    if (same != present->end() && same->second == value) continue;
    if (::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0) return false;
  }
  Step("carried attributes");
  return ::fchmod(fd, old.st_mode & 07777) == 0;
}

bool ProcFdWorks() {
  static const bool works = ::access("/proc/self/fd", X_OK) == 0;
  return works;
}

// A new file in the folder of a target, unnamed until it is given the
// target's name, so that a save that fails or is killed leaves nothing
// behind. Where the file system has no unnamed files, it has a temporary
// name beside the target from the start, removed again unless published.
class NewFileBeside {
 public:
  NewFileBeside() = default;
  NewFileBeside(const NewFileBeside&) = delete;
  NewFileBeside& operator=(const NewFileBeside&) = delete;
  ~NewFileBeside() {
    fd_.Reset();
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
  }

  // False, with errno set, where the folder takes no new file.
  bool Make(const std::string& target, mode_t mode) {
    const std::string folder = FolderOf(target);
    if (ProcFdWorks()) {
      fd_.Reset(
          ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
      if (fd_) return true;
      if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
    }
    for (int attempt = 0; attempt < 8; ++attempt) {
      const std::string temporary = TemporaryNameBeside(target);
      fd_.Reset(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
      if (fd_) {
        temporary_ = temporary;
        Mark(fd_.Get(), TemporaryMark(target));
        return true;
      }
      if (errno != EEXIST) return false;
    }
    return false;
  }

  int Fd() const { return fd_.Get(); }

  // Gives the written file the target's name. A new target is made at
  // once; an old one is replaced by rename, from a temporary name that a
  // kill leaves only between those two calls.
  bool Publish(const std::string& target, bool replacing) {
    if (temporary_.empty()) {
      if (!replacing) {
        if (::linkat(AT_FDCWD, Proc().c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) {
          Step("named");
          return Done(target);
        }
        if (errno != EEXIST) return false;
      }
      if (!LinkUnderTemporaryName(target)) return false;
    }
    if (::rename(temporary_.c_str(), target.c_str()) != 0) return false;
    temporary_.clear();
    // The mark goes once the file has its name: a kill between the two
    // leaves it on the results file, which the next save by rename carries
    // and takes off again, rather than a temporary that no save could prove
    // its own.
    ::fremovexattr(fd_.Get(), kMadeBySave);
    Step("renamed");
    RemoveLeftTemporaries(target);
    return Done(target);
  }

 private:
  std::string Proc() const { return "/proc/self/fd/" + std::to_string(fd_.Get()); }

  bool LinkUnderTemporaryName(const std::string& target) {
    Mark(fd_.Get(), TemporaryMark(target));
    for (int attempt = 0; attempt < 8; ++attempt) {
      const std::string temporary = TemporaryNameBeside(target);
      if (::linkat(AT_FDCWD, Proc().c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        temporary_ = temporary;
        Step("named for a moment");
        return true;
      }
      if (errno != EEXIST) return false;
    }
    return false;
  }

  bool Done(const std::string& target) {
    fd_.Reset();
    SyncFolderOf(target);
    Step("synced the folder");
    return true;
  }

  UniqueFd fd_;
  std::string temporary_;
};

enum class Replacement { kDone, kWriteFailed, kNotPossible };

// Writes the results to a new file beside target that then takes target's
// name; where there is an old file, the new one first takes on its owner,
// group, attributes and mode. Not possible where the folder takes no new
// file or the new one cannot be what the old one is; the caller then
// rewrites in place. A failed write ends the save: the old results are
// still whole.
Replacement ReplaceByNewFile(const std::string& target, int oldFd, const struct stat* old,
                             const std::string& contents) {
  // A new results file gets the usual mode under the umask; an old one's
  // mode is set below, where the umask plays no part.
  NewFileBeside file;
  if (!file.Make(target, old ? 0600 : 0666)) return Replacement::kNotPossible;
  Step("made the new file");
  // The owner first, the one part of the identity that is often refused;
  // the mode after the write, which clears set-id bits and capabilities.
  if (old && ::fchown(file.Fd(), old->st_uid, old->st_gid) != 0) return Replacement::kNotPossible;
  if (!WriteAll(file.Fd(), contents)) return Replacement::kWriteFailed;
  if (old && !TakeOnAttributesAndMode(file.Fd(), oldFd, *old)) return Replacement::kNotPossible;
  if (::fsync(file.Fd()) != 0) return Replacement::kWriteFailed;
  Step("synced the new file");
  if (!file.Publish(target, old != nullptr)) return Replacement::kNotPossible;
  return Replacement::kDone;
}

// A whole, synced copy of a file's earlier contents beside it, made under
// the first free backup name: "<name>~", then "<name>.~1~", "<name>.~2~"
// and so on. Only a copy this made is ever removed, and only by Remove.
class BackupCopy {
 public:
  // kNoRoom: the folder takes no new file of the saver's; kNoName: it does,
  // but under no backup name; kFailed: no room on the disk for the copy.
  enum class Made { kMade, kNoRoom, kNoName, kFailed };

  Made Make(const std::string& target, const std::string& contents, int oldFd,
            const struct stat& old) {
    // Unnamed until whole and synced, where the file system allows: a kill
    // while it is written leaves no half copy under a backup name.
    const std::string folder = FolderOf(target);
    if (ProcFdWorks()) {
      fd_.Reset(
          ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
      if (!fd_ && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return Refused();
    }
    const bool unnamed = fd_.IsValid();
    if (!unnamed && !TakeFirstFreeName(target, [this](const std::string& name) {
          fd_.Reset(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
          return fd_.IsValid();
        })) {
      return Refused();
    }
    Mark(fd_.Get(), CopyMark(target));
    TakeOnAccess(oldFd, old);
    if (!WriteAll(fd_.Get(), contents) || ::fsync(fd_.Get()) != 0) {
      Remove();
      return Made::kFailed;
    }
    const std::string proc = "/proc/self/fd/" + std::to_string(fd_.Get());
    if (unnamed && !TakeFirstFreeName(target, [&proc](const std::string& name) {
          return ::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
        })) {
      const Made refused = Refused();
      Remove();
      return refused;
    }
    SyncFolderOf(target);
    Step("made the copy");
    return Made::kMade;
  }

  const std::string& Name() const { return name_; }
  bool Exists() const { return !name_.empty(); }

  void Remove() {
    struct stat mine {};
    struct stat named {};
    // The name may have been taken over by someone else's file meanwhile.
    if (fd_ && ::fstat(fd_.Get(), &mine) == 0 && ::lstat(name_.c_str(), &named) == 0 &&
        mine.st_dev == named.st_dev && mine.st_ino == named.st_ino) {
      ::unlink(name_.c_str());
      Step("removed the copy");
    }
    fd_.Reset();
    name_.clear();
  }

  // Why the last copy could not be made, for the failure's text.
  int Why() const { return why_; }

 private:
  Made Refused() {
    why_ = errno;
    if (why_ == ENOSPC || why_ == EDQUOT) return Made::kFailed;
    if (why_ == EACCES || why_ == EPERM || why_ == EROFS) return Made::kNoRoom;
    return Made::kNoName;
  }

  // Readable by whoever may read the file and by no one else: its owner,
  // group, mode and access list, each only where the whole of it can be
  // carried. A copy of the saver's has only the saver's part of the mode;
  // one whose access list cannot be carried is the saver's alone. An
  // access list the folder gave by default goes.
  void TakeOnAccess(int oldFd, const struct stat& old) {
    const bool owner = ::fchown(fd_.Get(), old.st_uid, old.st_gid) == 0;
    const bool group = owner || ::fchown(fd_.Get(), static_cast<uid_t>(-1), old.st_gid) == 0;
    mode_t mode = old.st_mode & (group ? 0666 : 0606);
    if (!owner) mode = (mode & ~0700U) | 0600;
    constexpr const char* kAccessList = "system.posix_acl_access";
    std::string list(65536, '\0');
    const ssize_t length = ::fgetxattr(oldFd, kAccessList, list.data(), list.size());
    if (length >= 0) {
      if (!owner || ::fsetxattr(fd_.Get(), kAccessList, list.data(),
                                static_cast<std::size_t>(length), 0) != 0) {
        mode = 0600;
      }
    }
    if (length < 0 || mode == 0600) ::fremovexattr(fd_.Get(), kAccessList);
    ::fchmod(fd_.Get(), mode);
  }

  // Takes the first free backup name through `take`, which fails with
  // EEXIST where the name is taken: never someone else's file.
  template <typename Take>
  bool TakeFirstFreeName(const std::string& target, Take take) {
    for (int number = 0; number < 1000; ++number) {
      const std::string name = target + (number == 0 ? "~" : ".~" + std::to_string(number) + "~");
      if (take(name)) {
        name_ = name;
        return true;
      }
      if (errno != EEXIST) return false;
    }
    return false;
  }

  UniqueFd fd_;
  std::string name_;
  int why_ = 0;
};

// Rewrites the file in place without destroying the earlier results: the
// new size is reserved before anything is written, a copy of the earlier
// contents stays beside the file until the new ones are whole on disk, and a
// write that fails puts the earlier contents back.
SaveReport RewriteInPlace(const std::string& path, const std::string& target, UniqueFd file,
                          const struct stat& old, const std::string& contents) {
  const int fd = file.Get();
  // Keeps the old size, so a reader sees no change yet; posix_fallocate
  // would lengthen the file, and where the file system has no fallocate it
  // reads every block through this write-only descriptor.
  if (!contents.empty() &&
      ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(contents.size())) != 0 &&
      errno != EOPNOTSUPP && errno != ENOSYS) {
    return {kWriteError, path};
  }
  Step("reserved");
  const std::optional<std::string> earlier = ReadContents(fd);
  BackupCopy copy;
  const BackupCopy::Made made =
      earlier ? copy.Make(target, *earlier, fd, old) : BackupCopy::Made::kNoRoom;
  if (made == BackupCopy::Made::kFailed || made == BackupCopy::Made::kNoName) {
    // No copy where the folder could hold one: the file stays as it was,
    // without the blocks reserved beyond its end, rather than be written
    // with nothing to fall back on.
    [[maybe_unused]] const int released = ::ftruncate(fd, old.st_size);
    if (made == BackupCopy::Made::kNoName) return Failed(CannotCreate(path, copy.Why()));
    return {kWriteError, path};
  }
  if (WriteWholeFile(fd, contents)) {
    Step("rewrote the file");
    copy.Remove();
    if (!file.Close()) return Failed(kWriteError);
    SaveReport done;
    done.rewroteWithoutCopy = made == BackupCopy::Made::kNoRoom;
    return done;
  }
  if (earlier && WriteWholeFile(fd, *earlier)) {
    copy.Remove();
    return {kWriteError, path};
  }
  return {kWriteError, copy.Exists() ? copy.Name() : std::string()};
}

SaveReport WriteInPlace(UniqueFd fd, const std::string& contents, const WriteWaits& waits) {
  const bool written = WriteAll(fd.Get(), contents, waits);
  const bool closed = fd.Close();
  if (!written || !closed) return Failed(kWriteError);
  return {};
}

SaveReport Outcome(Replacement replacement) {
  if (replacement == Replacement::kWriteFailed) return Failed(kWriteError);
  return {};
}

}  // namespace

SaveReport WriteResultsFile(const std::string& path, const std::string& contents,
                            const WriteWaits& waits) {
  if (path.empty()) return Failed(CannotCreate(path, ENOENT));
  int error = 0;
  std::optional<Landing> landing = Resolve(path, error);
  if (!landing) return Failed(CannotCreate(path, error));
  if (landing->leaf.empty() || landing->leaf == "." || landing->leaf == "..") {
    return Failed(CannotCreate(path, EISDIR));
  }
  const std::string& target = landing->name;
  if (landing->entry && !MayWriteInto(landing->folder, *landing->entry)) {
    return Failed(CannotCreate(path, EACCES));
  }

  // Opening the old file for writing is the test the original in-place
  // rewrite would make: a file the user may not write is refused even where
  // a rename over it would succeed. O_NONBLOCK makes a pipe without a reader
  // fail instead of waiting for one; O_NOFOLLOW keeps to what was looked at.
  UniqueFd old;
  struct stat existing {};
  for (int attempt = 0;; ++attempt) {
    old.Reset(::openat(landing->folderFd.Get(), landing->leaf.c_str(),
                       O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!old) break;
    if (::fstat(old.Get(), &existing) != 0) return Failed(CannotCreate(path, errno));
    // What was opened is what the rules were kept for, not a file put in
    // its place meanwhile.
    if (!landing->entry || existing.st_dev != landing->entry->st_dev ||
        existing.st_ino != landing->entry->st_ino) {
      if (!MayWriteInto(landing->folder, existing)) return Failed(CannotCreate(path, EACCES));
    }
    if (!S_ISREG(existing.st_mode)) break;
    if (!LockForSave(old.Get(), waits)) return Failed(CannotCreate(path, kAnotherSave));
    // A save that held the lock before may have put a new file in its
    // place: that one is the file now.
    struct stat named {};
    if (attempt >= 8 || (::fstatat(landing->folderFd.Get(), landing->leaf.c_str(), &named,
                                   AT_SYMLINK_NOFOLLOW) == 0 &&
                         named.st_dev == existing.st_dev && named.st_ino == existing.st_ino)) {
      break;
    }
  }
  if (!old) {
    if (errno != ENOENT) return Failed(CannotCreate(path, errno));
    const Replacement replacement = ReplaceByNewFile(target, -1, nullptr, contents);
    if (replacement != Replacement::kNotPossible) return Outcome(replacement);
    // Made as the original save would, for its failure text.
    UniqueFd created(::openat(landing->folderFd.Get(), landing->leaf.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!created) return Failed(CannotCreate(path, errno));
    return WriteInPlace(std::move(created), contents, waits);
  }

  // A device or a pipe takes the lines in place, waiting for its reader
  // within the bound; a rename would put a plain file where it was.
  if (!S_ISREG(existing.st_mode)) return WriteInPlace(std::move(old), contents, waits);
  const int flags = ::fcntl(old.Get(), F_GETFL);
  if (flags >= 0) ::fcntl(old.Get(), F_SETFL, flags & ~O_NONBLOCK);

  // The copies that killed saves left are removed once a save is whole.
  const auto removingLeftCopies = [&target](SaveReport report) {
    if (!report.failure) RemoveLeftCopies(target);
    return report;
  };
  if (existing.st_nlink == 1) {
    const Replacement replacement = ReplaceByNewFile(target, old.Get(), &existing, contents);
    if (replacement != Replacement::kNotPossible) return removingLeftCopies(Outcome(replacement));
  }
  return removingLeftCopies(RewriteInPlace(path, target, std::move(old), existing, contents));
}

void SetSaveStepHook(SaveStepHook hook) { stepHook.store(hook, std::memory_order_relaxed); }

void IgnoreSignalsOfFailedWrites() {
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
}

std::string WithCsvExtension(const std::string& path) {
  if (path.find(".csv") != std::string::npos) return path;
  return path + ".csv";
}

}  // namespace marloway
