// Kills a saving process at random moments and fills small disks under
// saves, for each kind of target a results file can be, and counts what is
// left: the file whole with the old or the new results, only its copy whole,
// or neither; and how often a temporary or a copy stays beside it.
//
//   cmake --build --preset release --target marloway_save_faults
//   build/release/tools/marloway_save_faults [kills per target] [full disks per target]
//
// Runs as root: it mounts small tmpfs file systems, makes files of other
// users and saves as nobody. Kills run in a folder under /tmp.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tables/results_file.h"

namespace {

namespace fs = std::filesystem;
using marloway::WriteResultsFile;

// The identity a save runs under: SaveAsAndLeave switches to these ids, and the prepared folders
// and most prepared files are given to them.
struct User {
  uid_t uid;
  gid_t gid;
};

constexpr uid_t kOtherUser = 4243;

std::string Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Lines(char mark, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    text += std::string(1, mark) + std::to_string(i) + ",Exists,http://x/,1,2\r\n";
  }
  return text;
}

// The old text is 858890 bytes and the new one 1148890, so a shortened new file can't pass for the
// old one by size or by content. Classify compares against both constants in full.
const std::string kOld = Lines('o', 30000);
const std::string kNew = Lines('n', 40000);

// The stream is a temporary, so the file is written and closed before its owner and mode change.
// The explicit chmod makes the mode independent of the umask.
void Put(const fs::path& file, mode_t mode, uid_t owner, gid_t group) {
  std::ofstream(file, std::ios::binary) << kOld;
  if (::chown(file.c_str(), owner, group) != 0 || ::chmod(file.c_str(), mode) != 0)
    std::perror("chown/chmod");
}

// The kernel's form of an access list: owner, user 4242, group, mask, others.
std::string AccessList() {
  // After the leading version word, each entry is two 32-bit words: permissions in the high half
  // and tag in the low half of the first, then an id, or 0xffffffff where the tag needs none.
  // 0x00060002 with 4242 thus gives that user read and write. The words are copied as they lie in
  // memory, which fits a little-endian machine.
  const std::uint32_t words[] = {2,          0x00060001, 0xffffffff, 0x00060002,
                                 4242,       0x00040004, 0xffffffff, 0x00060010,
                                 0xffffffff, 0x00040020, 0xffffffff};
  // The length is passed explicitly because the list contains zero bytes, which would otherwise
  // end the string early.
  return std::string(reinterpret_cast<const char*>(words), sizeof words);
}

struct Target {
  const char* name;
  // Must be true exactly where prepare writes kOld; Classify counts a missing file as a loss only
  // then.
  bool existsBefore;
  bool folderTakesNoFile;  // a kill there may cut the file: nothing else can hold the results
  // Builds the target in folder for the saver; returns the path to save to.
  std::function<fs::path(const fs::path& folder, const User& saver)> prepare;
};

// Each row of the report comes from one entry, in this order. The prepare functions run as root in
// a folder just made and owned by the saver, so each leaves exactly the owners and modes it sets.
const std::vector<Target>& Targets() {
  static const std::vector<Target> targets = {
      {"new file", false, false, [](const fs::path& f, const User&) { return f / "r.csv"; }},
      {"plain file", true, false,
       [](const fs::path& f, const User& s) {
         Put(f / "r.csv", 0644, s.uid, s.gid);
         return f / "r.csv";
       }},
      {"second hard link", true, false,
       [](const fs::path& f, const User& s) {
         Put(f / "r.csv", 0644, s.uid, s.gid);
         fs::create_hard_link(f / "r.csv", f / "other.csv");
         return f / "r.csv";
       }},
      {"user attribute", true, false,
       [](const fs::path& f, const User& s) {
         Put(f / "r.csv", 0644, s.uid, s.gid);
         const char value[] = "http://x/download";
         ::setxattr((f / "r.csv").c_str(), "user.xdg.origin.url", value, sizeof value - 1, 0);
         return f / "r.csv";
       }},
      {"access list", true, false,
       [](const fs::path& f, const User& s) {
         Put(f / "r.csv", 0664, s.uid, s.gid);
         const std::string list = AccessList();
         ::setxattr((f / "r.csv").c_str(), "system.posix_acl_access", list.data(), list.size(), 0);
         return f / "r.csv";
       }},
      {"other user's, writable folder", true, false,
       [](const fs::path& f, const User&) {
         // The saver may write this file but doesn't own it, while the folder still belongs to the
         // saver, so new files can be created beside it.
         Put(f / "r.csv", 0666, kOtherUser, kOtherUser);
         return f / "r.csv";
       }},
      {"other user's, read-only folder", true, true,
       [](const fs::path& f, const User&) {
         // The folder is handed over as well, so the saver can write into the existing file but
         // can't create, rename or remove anything beside it.
         Put(f / "r.csv", 0666, kOtherUser, kOtherUser);
         if (::chown(f.c_str(), kOtherUser, kOtherUser) != 0 || ::chmod(f.c_str(), 0755) != 0)
           std::perror("chown");
         return f / "r.csv";
       }},
      {"link", true, false,
       [](const fs::path& f, const User& s) {
         Put(f / "target.csv", 0644, s.uid, s.gid);
         // The link's text is relative to the folder that holds it, which is how Resolved puts the
         // path together again.
         fs::create_symlink("target.csv", f / "r.csv");
         return f / "r.csv";
       }},
      {"dangling link", false, false,
       [](const fs::path& f, const User&) {
         fs::create_symlink("target.csv", f / "r.csv");
         return f / "r.csv";
       }},
      {"new file, default-ACL folder", false, false,
       [](const fs::path& f, const User&) {
         const std::string list = AccessList();
         ::setxattr(f.c_str(), "system.posix_acl_default", list.data(), list.size(), 0);
         return f / "r.csv";
       }},
      {"old file, default-ACL folder", true, false,
       [](const fs::path& f, const User& s) {
         // The default list has to be on the folder before Put runs, because a file takes it over
         // only when it is created.
         const std::string list = AccessList();
         ::setxattr(f.c_str(), "system.posix_acl_default", list.data(), list.size(), 0);
         Put(f / "r.csv", 0664, s.uid, s.gid);
         return f / "r.csv";
       }},
  };
  return targets;
}

// Each trial raises exactly one of oldWhole, newWhole, copyWhole, nothing and cut, so these add up
// to trials. temporaries and copies are counted beside them, and failed is raised only by the
// full-disk loop in main.
struct Tally {
  int trials = 0, oldWhole = 0, newWhole = 0, copyWhole = 0, nothing = 0, cut = 0, temporaries = 0,
      copies = 0;
  int failed = 0;
  bool lost = false;  // less than the last good results whole, where that must not happen
};

// Follows one link only. It also works for a dangling link, since is_symlink looks at the link
// itself and not at what it points to.
fs::path Resolved(const fs::path& saveTo) {
  return fs::is_symlink(saveTo) ? saveTo.parent_path() / fs::read_symlink(saveTo) : saveTo;
}

// Judges what one trial left in the folder. The file itself is tested first, so a whole copy
// matters only when the file holds neither text. It must run before the folder is rebuilt or
// unmounted.
void Classify(const Target& target, const fs::path& saveTo, Tally& tally) {
  ++tally.trials;
  const fs::path file = Resolved(saveTo);
  const std::string base = file.filename().string();
  bool copy = false;
  bool temporary = false;
  bool copyLeft = false;
  for (const auto& entry : fs::directory_iterator(file.parent_path())) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".") && name.ends_with(".tmp")) temporary = true;
    // For r.csv this matches r.csv~ and numbered forms such as r.csv.~1~.
    if (name == base + "~" || (name.starts_with(base + ".~") && name.ends_with("~"))) {
      copyLeft = true;
      // A half-written copy still counts as left behind, but only one equal to the old text can
      // stand in for the results.
      copy |= Contents(entry.path()) == kOld;
    }
  }
  tally.temporaries += temporary;
  tally.copies += copyLeft;
  // Contents returns an empty string for a missing file as well as for an empty one, so existence
  // is kept apart: an empty file is cut, a missing one is nothing.
  const bool exists = fs::exists(file);
  const std::string now = exists ? Contents(file) : "";
  if (exists && now == kOld) {
    ++tally.oldWhole;
  } else if (exists && now == kNew) {
    ++tally.newWhole;
  } else if (copy) {
    ++tally.copyWhole;
  } else if (!exists) {
    ++tally.nothing;
    tally.lost |= target.existsBefore;
  } else {
    ++tally.cut;
    // A cut file is excused only where both flags are set, that is, where earlier results existed
    // and the folder can't take a second file.
    tally.lost |= !target.folderTakesNoFile || !target.existsBefore;
  }
}

// Runs only in a forked child and ends it with _exit, so output the parent had buffered before the
// fork isn't printed a second time. Status 0 means the save reported no failure, 1 that it did;
// 120 and 121 mean it never began.
[[noreturn]] void SaveAsAndLeave(const User& saver, const fs::path& saveTo, int ready) {
  const gid_t groups[] = {saver.gid};
  // The user id goes last: once it is no longer root, the process may not change its groups.
  if (::setgroups(1, groups) != 0 || ::setgid(saver.gid) != 0 || ::setuid(saver.uid) != 0)
    ::_exit(120);
  marloway::IgnoreSignalsOfFailedWrites();
  // The byte goes out after the change of identity and right before the save, so the parent's
  // delay covers the save alone. A negative ready means nobody is waiting.
  if (ready >= 0) {
    const char go = 'g';
    if (::write(ready, &go, 1) != 1) ::_exit(121);
  }
  const marloway::SaveReport report = WriteResultsFile(saveTo, kNew);
  ::_exit(report.failure ? 1 : 0);
}

void FreshFolder(const fs::path& folder, const User& saver) {
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  fs::create_directories(folder);
  if (::chown(folder.c_str(), saver.uid, saver.gid) != 0) std::perror("chown");
}

// One save, killed after `delay` once the child says it begins; returns how
// long the save took where it was not killed.
std::chrono::microseconds SaveAndKill(const User& saver, const fs::path& saveTo,
                                      std::chrono::microseconds delay, bool kill) {
  int ready[2];
  if (::pipe(ready) != 0) std::abort();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    SaveAsAndLeave(saver, saveTo, ready[1]);
  }
  ::close(ready[1]);
  char go = 0;
  // Blocks until the child is about to save. The parent has closed its own write end, so a child
  // that dies early gives end of file here instead of a wait without end.
  if (::read(ready[0], &go, 1) != 1) std::fprintf(stderr, "the saver did not start\n");
  ::close(ready[0]);
  const auto begun = std::chrono::steady_clock::now();
  if (kill) {
    std::this_thread::sleep_for(delay);
    ::kill(pid, SIGKILL);
  }
  // Waiting also guarantees that the child is gone before the caller inspects the folder. Until
  // then its pid stays reserved, so the kill can't hit another process even if the save had
  // already finished.
  int status = 0;
  ::waitpid(pid, &status, 0);
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                               begun);
}

// Fills the file system at folder but for `room` bytes.
void FillBut(const fs::path& folder, std::size_t room) {
  const int fd =
      ::open((folder / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const std::string block(4096, 'f');
  // Writes until the file system refuses more; a short write just leads to another attempt.
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  ::close(fd);
  // Give back whole pages until `room` is free.
  const auto size = static_cast<std::size_t>(fs::file_size(folder / "filler"));
  fs::resize_file(folder / "filler", size > room ? size - room : 0);
}

}  // namespace

int main(int argc, char* argv[]) {
  const int kills = argc > 1 ? std::atoi(argv[1]) : 220;
  const int fulls = argc > 2 ? std::atoi(argv[2]) : 50;
  if (::geteuid() != 0) {
    std::fprintf(stderr,
                 "run as root: it mounts tmpfs, makes other users' files and saves as nobody\n");
    return 2;
  }
  const passwd* nobody = ::getpwnam("nobody");
  if (!nobody) return 2;
  const User saver{nobody->pw_uid, nobody->pw_gid};
  char pattern[] = "/tmp/marloway-save-faults-XXXXXX";
  if (!::mkdtemp(pattern)) return 2;
  // mkdtemp creates the folder with mode 0700, so it is opened up next; otherwise nobody couldn't
  // reach the targets inside.
  const fs::path root = pattern;
  ::chmod(root.c_str(), 0755);
  std::mt19937_64 random{std::random_device{}()};
  std::printf(
      "%d kills per target at random moments of a save (ext4 under /tmp), %d full disks per target "
      "(tmpfs); old %zu bytes, new %zu bytes, saved as nobody\n\n",
      kills, fulls, kOld.size(), kNew.size());
  std::printf(
      "| target | kills: old whole | new whole | only the copy whole | no file | cut | temporary "
      "left | copy "
      "left | full disks: failed | old whole | new whole | no file | cut | temporary left |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  bool anyLost = false;
  int allKills = 0;
  int allTemporaries = 0;
  for (const Target& target : Targets()) {
    const fs::path folder = root / "case";
    // A save's length, to spread the kills over it.
    std::vector<std::chrono::microseconds> lengths;
    for (int i = 0; i < 5; ++i) {
      FreshFolder(folder, saver);
      const fs::path saveTo = target.prepare(folder, saver);
      lengths.push_back(SaveAndKill(saver, saveTo, {}, false));
    }
    std::sort(lengths.begin(), lengths.end());
    // The median of five saves plus a fifth: 5000 microseconds give 6000, so some kills also land
    // around and after the end of a save.
    const auto spread = lengths[lengths.size() / 2] * 12 / 10;
    Tally killed;
    for (int i = 0; i < kills; ++i) {
      FreshFolder(folder, saver);
      const fs::path saveTo = target.prepare(folder, saver);
      const auto delay = std::chrono::microseconds(std::uniform_int_distribution<std::int64_t>(
          0, std::max<std::int64_t>(spread.count(), 1))(random));
      SaveAndKill(saver, saveTo, delay, true);
      Classify(target, saveTo, killed);
    }
    Tally full;
    for (int i = 0; i < fulls; ++i) {
      FreshFolder(folder, saver);
      if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4m,mode=0755") !=
          0) {
        std::perror("mount");
        return 2;
      }
      // The mounted root hides the folder that FreshFolder gave to the saver and belongs to root,
      // so ownership is set again.
      if (::chown(folder.c_str(), saver.uid, saver.gid) != 0) std::perror("chown");
      // The target is prepared before the disk is filled, so the old results are whole when the
      // save starts.
      const fs::path saveTo = target.prepare(folder, saver);
      // Room from none to more than the new results and a copy of the old need.
      FillBut(folder, std::uniform_int_distribution<std::size_t>(
                          0, kOld.size() + kNew.size() + 16384)(random));
      const pid_t pid = ::fork();
      if (pid == 0) SaveAsAndLeave(saver, saveTo, -1);
      int status = 0;
      ::waitpid(pid, &status, 0);
      full.failed += !WIFEXITED(status) || WEXITSTATUS(status) != 0;
      Classify(target, saveTo, full);
      ::umount2(folder.c_str(), MNT_DETACH);
    }
    // A full disk must never cost the earlier results, wherever the folder is.
    anyLost |= full.lost || full.cut > 0 || full.copyWhole > 0 || killed.lost;
    allKills += killed.trials;
    allTemporaries += killed.temporaries;
    std::printf("| %s | %d | %d | %d | %d | %d | %d | %d | %d | %d | %d | %d | %d | %d |\n",
                target.name, killed.oldWhole, killed.newWhole, killed.copyWhole, killed.nothing,
                killed.cut, killed.temporaries, killed.copies, full.failed, full.oldWhole,
                full.newWhole, full.nothing, full.cut, full.temporaries);
    std::fflush(stdout);
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);
  std::printf(
      "\ntemporaries left by %d of %d kills (%.2f %%); %s\n", allTemporaries, allKills,
      allKills ? 100.0 * allTemporaries / allKills : 0.0,
      anyLost
          ? "SOME FAULT LEFT LESS THAN THE LAST GOOD RESULTS WHOLE"
          : "no fault left less than the last good results whole (a cut file only where the folder "
            "takes no copy)");
  // Status 1 reports a loss, while 2 is kept for runs that couldn't be set up.
  return anyLost ? 1 : 0;
}
