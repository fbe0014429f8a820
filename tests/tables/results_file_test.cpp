#include "tables/results_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/pipe_ends.h"
#include "support/trickle_reader.h"
#include "support/unprivileged_child.h"
#include "tables/unique_fd.h"

namespace marloway {
namespace {

namespace fs = std::filesystem;

SiteAddresses TestAddresses() {
  SiteAddresses a;
  a.LensPageBase = "http://lens.test/";
  a.LensClaimBase = "http://lens.test/claim/";
  a.HubPageBase = "http://hub.test/hub/";
  a.HubCreateBase = "http://hub.test/create?title=";
  return a;
}

void FillRow(SiteTables& t, SiteKind site, int row, const char* name, const char* result,
             const char* link, const char* popularity, const char* rank) {
  t.SetResultCell(site, kNameColumn, row, name);
  t.SetResultCell(site, kResultColumn, row, result);
  t.SetResultCell(site, kLinkColumn, row, link);
  t.SetResultCell(site, kPopularityColumn, row, popularity);
  t.SetResultCell(site, kRankColumn, row, rank);
}

class ResultsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/marloway-results-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    // Access is given back first, as a folder without it cannot be emptied; errors are ignored
    // because clean-up must not turn a finished test into a failing one.
    std::error_code ignored;
    fs::permissions(folder_, fs::perms::owner_all, ignored);
    fs::remove_all(folder_, ignored);
  }
  static std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path folder_;
};

TEST_F(ResultsFileTest, LinesByteForByte) {
  SiteTables t(TestAddresses());
  FillRow(t, SiteKind::kLens, 1, "apple", "Available", "Claim this lense", "---", "3");
  FillRow(t, SiteKind::kLens, 2, "pear", "Exists", "Visit", "1234", "---");
  FillRow(t, SiteKind::kHub, 1, "apple", "Available", "Claim this hub", "---", "2");
  FillRow(t, SiteKind::kHub, 2, "pear", "", "", "", "");
  // The link column's own text does not appear; an address takes its place. Available gives the
  // claim or create base plus the name, while Exists and an empty result give the page base plus
  // the name. The row count 3 is the header and two rows, written for lens first and hub second.
  EXPECT_EQ(FormatResults(t, 3, ","),
            "apple,Available,http://lens.test/claim/apple,---,3\r\n"
            "pear,Exists,http://lens.test/pear,1234,---\r\n"
            "apple,Available,http://hub.test/create?title=apple,---,2\r\n"
            "pear,,http://hub.test/hub/pear,,\r\n");
}

struct SeparatorCase {
  const char* separator;
  const char* line;
};

const SeparatorCase kSeparators[] = {
    {";", "n;Exists;http://lens.test/n;7;1\r\n"},
    {"", "nExistshttp://lens.test/n71\r\n"},
    {" | ", "n | Exists | http://lens.test/n | 7 | 1\r\n"},
    {"\t", "n\tExists\thttp://lens.test/n\t7\t1\r\n"},
};

TEST_F(ResultsFileTest, SeparatorIsUsedExactlyAsTyped) {
  for (const SeparatorCase& c : kSeparators) {
    SiteTables t(TestAddresses());
    // A deselected site still takes part, with empty cells around its bare page address, which
    // accounts for the second line: two separators, the address, two separators.
    t.SetSiteSelected(SiteKind::kHub, false);
    FillRow(t, SiteKind::kLens, 1, "n", "Exists", "Visit", "7", "1");
    const std::string s = c.separator;
    EXPECT_EQ(FormatResults(t, 2, s),
              std::string(c.line) + s + s + "http://hub.test/hub/" + s + s + "\r\n")
        << "separator '" << c.separator << "'";
  }
}

TEST_F(ResultsFileTest, FieldsAreWrittenUnchangedWithoutQuoting) {
  SiteTables t(TestAddresses());
  t.SetSiteSelected(SiteKind::kHub, false);
  // The comma in the name and the line break in the failure text go out as they are, so this one
  // row reads back as more fields and more lines than it had.
  FillRow(t, SiteKind::kLens, 1, "a,b", "Exists", "Visit",
          "Socket Error # 111\r\nConnection refused.", "\"q\"");
  EXPECT_EQ(FormatResults(t, 2, ","),
            "a,b,Exists,http://lens.test/a,b,Socket Error # 111\r\nConnection refused.,\"q\"\r\n"
            ",,http://hub.test/hub/,,\r\n");
}

TEST_F(ResultsFileTest, DeselectedSiteGivesBarePageBaseLines) {
  SiteTables t(TestAddresses());
  FillRow(t, SiteKind::kLens, 1, "x", "Exists", "Visit", "1", "1");
  FillRow(t, SiteKind::kLens, 2, "y", "Exists", "Visit", "1", "1");
  // The cells are filled before the site is deselected, so the blank lines come from the selection
  // and not from empty cells.
  t.SetSiteSelected(SiteKind::kLens, false);
  FillRow(t, SiteKind::kHub, 1, "x", "Exists", "Visit", "5", "2");
  FillRow(t, SiteKind::kHub, 2, "y", "Error", "Timeout", "---", "Timeout");
  EXPECT_EQ(FormatResults(t, 3, ","),
            ",,http://lens.test/,,\r\n"
            ",,http://lens.test/,,\r\n"
            "x,Exists,http://hub.test/hub/x,5,2\r\n"
            "y,Error,http://hub.test/hub/y,---,Timeout\r\n");
}

TEST_F(ResultsFileTest, NoRowsGiveAnEmptyFile) {
  SiteTables t(TestAddresses());
  FillRow(t, SiteKind::kLens, 1, "left", "over", "", "", "");
  EXPECT_EQ(FormatResults(t, 1, ","), "");
  EXPECT_EQ(FormatResults(t, 0, ","), "");
  const fs::path file = folder_ / "empty.csv";
  EXPECT_EQ(WriteResultsFile(file, ""), SaveReport{});
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(fs::file_size(file), 0u);
}

TEST_F(ResultsFileTest, ReplacesAnExistingFileAndLeavesNothingBeside) {
  const fs::path file = folder_ / "r.csv";
  // Longer than the new contents, so that a save that wrote over it without cutting it would leave
  // a tail.
  std::ofstream(file) << "a much longer earlier content that must not survive\r\n";
  ASSERT_EQ(WriteResultsFile(file, "new\r\n"), SaveReport{});
  EXPECT_EQ(Read(file), "new\r\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
}

TEST_F(ResultsFileTest, FailureTexts) {
  const fs::path missing = folder_ / "no-such-folder" / "r.csv";
  EXPECT_EQ(WriteResultsFile(missing, "x").failure,
            "Cannot create file \"" + missing.string() + "\". No such file or directory");
  EXPECT_EQ(WriteResultsFile("", "x").failure,
            "Cannot create file \"\". No such file or directory");
  const fs::path folderPath = folder_ / "a-folder";
  fs::create_directory(folderPath);
  EXPECT_EQ(WriteResultsFile(folderPath, "x").failure,
            "Cannot create file \"" + folderPath.string() + "\". Is a directory");
}

// A save must not change what the results file is, and no failure or kill
// may cost the earlier results. Each case builds a results file in a folder
// of its own and saves over it: once with success, once with a write cut
// short (a file size limit), once on a full disk (a small file system of its
// own, where the tests may mount one) and once killed after each step of the
// save in turn, each on a fresh copy of the case. It compares the file's
// mode, owner, group, links, attributes and contents, and what is left
// beside it, with what they must be. Every save runs in a forked child, so
// its umask, size limit and death stay there; unprivileged savers are nobody
// when the tests run as root.

using testing::ChildUser;

// 13 bytes, under the 20 of kWriteLimit, while the first line of the new results alone has 36. A
// save under the limit can therefore put the old text back but not finish the new one.
const std::string kOldResults = "old results\r\n";
const std::string kNewResults =
    "n1,Exists,http://lens.test/n1,12,3\r\n"
    "n2,Available,http://lens.test/claim/n2,---,---\r\n";
// Room for a copy of the old results, not for the new ones.
constexpr rlim_t kWriteLimit = 20;
// More than one piece of writing, so that a kill can cut the contents.
const std::string kLongResults = std::string(std::size_t{1} << 20, 'x') + kNewResults;

std::string Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// What a save has to keep or set, compared as a whole by the defaulted ==, so two missing files
// are equal. The inode is left out because a save by rename changes it; InodeOf looks at it
// separately.
struct FileLook {
  bool exists = false;
  std::string contents;
  mode_t mode = 0;
  uid_t owner = 0;
  gid_t group = 0;
  nlink_t links = 0;
  std::map<std::string, std::string> attributes;
  bool operator==(const FileLook&) const = default;
};

std::ostream& operator<<(std::ostream& out, const FileLook& look) {
  if (!look.exists) return out << "{no file}";
  // Octal is switched off again after the mode, as the flag would stay on the stream and turn the
  // ids and sizes octal too.
  out << "{mode " << std::oct << look.mode << std::dec << ", owner " << look.owner << ':'
      << look.group << ", links " << look.links << ", attributes";
  for (const auto& [name, value] : look.attributes)
    out << ' ' << name << '(' << value.size() << " bytes)";
  const std::string shown =
      look.contents.size() > 100 ? look.contents.substr(0, 40) + "..." : look.contents;
  return out << ", " << look.contents.size() << " bytes \"" << shown << "\"}";
}

FileLook LookAt(const fs::path& file) {
  FileLook look;
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return look;
  look.exists = true;
  look.contents = Contents(file);
  look.mode = st.st_mode & 07777;
  look.owner = st.st_uid;
  look.group = st.st_gid;
  look.links = st.st_nlink;
  char names[4096];
  const ssize_t length = ::listxattr(file.c_str(), names, sizeof names);
  // The names lie one after another, each ended by a zero byte, so a step is the length plus one:
  // user.a and user.b take 14 bytes and the loop stands at 0, 7 and 14. A failed listing gives -1
  // and an empty one 0, and then the loop does not run.
  for (ssize_t at = 0; at < length; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
    char value[4096];
    const ssize_t size = ::getxattr(file.c_str(), names + at, value, sizeof value);
    look.attributes[names + at] = std::string(value, size > 0 ? static_cast<std::size_t>(size) : 0);
  }
  return look;
}

ino_t InodeOf(const fs::path& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::set<std::string> Listing(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    names.insert(entry.path().lexically_relative(folder).string());
  }
  return names;
}

// Throws because its callers include functions that return a value, where the ASSERT macros cannot
// be used; GoogleTest reports the exception as a failure of the test.
void Check(int result, const char* call) {
  if (result != 0) throw std::runtime_error(std::string(call) + ": " + std::strerror(errno));
}

// The old results, with the owner, group and mode set outright (chown
// first: it clears set-id bits).
void PutOldResults(const fs::path& file, mode_t mode, uid_t owner, gid_t group) {
  std::ofstream(file, std::ios::binary) << kOldResults;
  Check(::chown(file.c_str(), owner, group), "chown");
  Check(::chmod(file.c_str(), mode), "chmod");
}

// A POSIX access list in the kernel's attribute form: the owner with read
// and write, the group with read, the others with `others`, plus `user`
// with read and write.
std::string AccessListGranting(std::uint32_t user, std::uint16_t others = 4) {
  struct Entry {
    std::uint16_t tag;
    std::uint16_t permissions;
    std::uint32_t id;
  };
  constexpr std::uint32_t kNoId = 0xffffffff;
  const std::uint32_t version = 2;
  // Tags: owner 0x01, a named user 0x02, the group 0x04, the mask 0x10,
  // the others 0x20; in that order, as the kernel wants them.
  const Entry entries[] = {
      {0x01, 6, kNoId}, {0x02, 6, user}, {0x04, 4, kNoId}, {0x10, 6, kNoId}, {0x20, others, kNoId}};
  std::string form(reinterpret_cast<const char*>(&version), sizeof version);
  form.append(reinterpret_cast<const char*>(entries), sizeof entries);
  return form;
}

std::string AccessListForUser4242() { return AccessListGranting(4242); }

// What a case's prepare built and where to look for the outcome. saveTo and file differ where the
// chosen path is a symbolic link. A text in unsupported makes SaveAndCheck skip the case for this
// fault.
struct Scene {
  fs::path saveTo;                // the path the user chose
  fs::path file;                  // where the results must land
  fs::path otherName;             // a second link to the same file, if any
  std::string unsupported;        // why this machine cannot build the case
  std::optional<FileLook> asNew;  // a new file's look, where a folder decides it
  fs::path othersBackup;          // a backup the save did not make, if any
};

// How a save goes about it, as seen from outside.
enum class Route {
  kNewFile,             // made beside, unnamed, and given its name when whole
  kRename,              // a new file takes on the old one's identity and replaces it
  kInPlace,             // rewritten over itself, a copy of the old results beside it meanwhile
  kInPlaceWithoutCopy,  // the same where the folder takes no copy: a kill may cut it
  kRefused,             // another user steers it in a shared folder: nothing is touched
};

// One state of the results file and the way a save must handle it. prepare gets a fresh folder
// that already belongs to the saver and may take rights away from it; it runs in the test process,
// while the umask applies in the saving child.
struct IdentityCase {
  const char* name;
  bool savedByRoot;  // by the test's own user, root; else by an unprivileged one
  bool needsRoot;
  mode_t umask;
  Route route;
  Scene (*prepare)(const fs::path& folder, const ChildUser& saver);
  // A write cut short can leave only what was written: the saver may not
  // read the old results to put them back.
  bool cutShortLeavesPartOfTheNew = false;
};

void PrintTo(const IdentityCase& c, std::ostream* out) { *out << c.name; }

Scene OneFile(const fs::path& file) { return {file, file, {}, {}, {}, {}}; }

Scene WithAttribute(const fs::path& folder, const ChildUser& saver, const char* name,
                    const std::string& value) {
  const fs::path file = folder / "r.csv";
  PutOldResults(file, 0664, saver.uid, saver.gid);
  Scene scene = OneFile(file);
  if (::setxattr(file.c_str(), name, value.data(), value.size(), 0) != 0) {
    scene.unsupported =
        std::string("this file system does not keep ") + name + ": " + std::strerror(errno);
  }
  return scene;
}

// A folder whose new files get an access list of their own; the look such a
// file has is taken from one made in a folder beside it like it.
Scene InAFolderWithADefaultAccessList(const fs::path& folder, const ChildUser& saver,
                                      bool oldFile) {
  const std::string list = AccessListForUser4242();
  const fs::path twin = folder.string() + "-twin";
  fs::create_directory(twin);
  Scene scene = OneFile(folder / "r.csv");
  for (const fs::path& f : {folder, twin}) {
    if (::setxattr(f.c_str(), "system.posix_acl_default", list.data(), list.size(), 0) != 0) {
      scene.unsupported = std::string("no default access lists here: ") + std::strerror(errno);
      return scene;
    }
  }
  const mode_t mask = ::umask(022);
  ::umask(mask);
  for (const fs::path& f : {twin / "r.csv", oldFile ? folder / "r.csv" : fs::path()}) {
    if (f.empty()) continue;
    UniqueFd made(::open(f.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666));
    Check(made && made.Close() ? 0 : -1, "create");
    Check(::chown(f.c_str(), saver.uid, saver.gid), "chown");
  }
  if (oldFile) std::ofstream(folder / "r.csv", std::ios::binary) << kOldResults;
  // Taken before the twin is removed. SaveAndCheck replaces the contents, owner and group, so what
  // remains of use is the mode, the link count and the attributes.
  scene.asNew = LookAt(twin / "r.csv");
  fs::remove_all(twin);
  return scene;
}

// 240 bytes, close to the 255 that Linux file systems commonly allow. A temporary name made of a
// dot, the whole name, another dot, 16 digits and .tmp would need 262 and could not be created, so
// the name has to be cut for it.
const std::string kLongBase = std::string(236, 'r') + ".csv";

// A user the tests never run as.
constexpr uid_t kOtherUser = 4243;

// A folder anyone may write, as /tmp is: sticky and world-writable, with
// one folder of the saver's own inside that no one else may write.
void MakeShared(const fs::path& folder, mode_t mode = 01777) {
  Check(::chmod(folder.c_str(), mode), "chmod");
  fs::create_directory(folder / "own");
  Check(::chmod((folder / "own").c_str(), 0755), "chmod");
}

// Something another user, the unprivileged one, makes in the shared folder.
void AsAnotherUser(const std::function<int()>& make) {
  const int code = testing::RunUnprivileged(make);
  if (code != 0)
    throw std::runtime_error("another user's making: " + testing::DescribeChildExit(code));
}

const IdentityCase kIdentityCases[] = {
    {"OwnFileMode0664", false, false, 022, Route::kRename,
     [](const fs::path& folder, const ChildUser& saver) {
       // A new file under umask 022 would come out as 0644, so finding 0664 afterwards shows that
       // the mode was carried over.
       PutOldResults(folder / "r.csv", 0664, saver.uid, saver.gid);
       return OneFile(folder / "r.csv");
     }},
    {"OwnFileMode0666", false, false, 022, Route::kRename,
     [](const fs::path& folder, const ChildUser& saver) {
       PutOldResults(folder / "r.csv", 0666, saver.uid, saver.gid);
       return OneFile(folder / "r.csv");
     }},
    {"WritableFileInAFolderTheSaverMayNotWrite", false, false, 022, Route::kInPlaceWithoutCopy,
     [](const fs::path& folder, const ChildUser& saver) {
       PutOldResults(folder / "r.csv", 0664, saver.uid, saver.gid);
       fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec |
                                   fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
       return OneFile(folder / "r.csv");
     }},
    {"WriteOnlyFileInAFolderTheSaverMayNotWrite", false, false, 022, Route::kInPlaceWithoutCopy,
     [](const fs::path& folder, const ChildUser& saver) {
       // Writable but not readable by its owner: the old results cannot be copied or read back,
       // which is why the case ends with true and a cut write leaves a part of the new text.
       PutOldResults(folder / "r.csv", 0220, saver.uid, saver.gid);
       fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
       return OneFile(folder / "r.csv");
     },
     true},
    {"FileWithASecondHardLink", false, false, 022, Route::kInPlace,
     [](const fs::path& folder, const ChildUser& saver) {
       PutOldResults(folder / "r.csv", 0664, saver.uid, saver.gid);
       fs::create_hard_link(folder / "r.csv", folder / "copy.csv");
       Scene scene = OneFile(folder / "r.csv");
       scene.otherName = folder / "copy.csv";
       return scene;
     }},
    {"FileWithASecondHardLinkAndABackupAlreadyThere", false, false, 022, Route::kInPlace,
     [](const fs::path& folder, const ChildUser& saver) {
       PutOldResults(folder / "r.csv", 0664, saver.uid, saver.gid);
       fs::create_hard_link(folder / "r.csv", folder / "copy.csv");
       // The plain backup name is taken, so the save's own copy needs a numbered one, such as
       // r.csv.~1~, and this one must come through unchanged.
       std::ofstream(folder / "r.csv~", std::ios::binary) << "an editor's backup\r\n";
       Scene scene = OneFile(folder / "r.csv");
       scene.otherName = folder / "copy.csv";
       scene.othersBackup = folder / "r.csv~";
       return scene;
     }},
    {"LinkToAnExistingFile", false, false, 022, Route::kRename,
     [](const fs::path& folder, const ChildUser& saver) {
       PutOldResults(folder / "target.csv", 0664, saver.uid, saver.gid);
       fs::create_symlink("target.csv", folder / "link.csv");
       return Scene{folder / "link.csv", folder / "target.csv", {}, {}, {}, {}};
     }},
    {"LinkToAFileNotThereYet", false, false, 022, Route::kNewFile,
     [](const fs::path& folder, const ChildUser&) {
       fs::create_symlink("target.csv", folder / "link.csv");
       return Scene{folder / "link.csv", folder / "target.csv", {}, {}, {}, {}};
     }},
    {"LinkToALinkInAnotherFolderToAFileNotThereYet", false, false, 022, Route::kNewFile,
     [](const fs::path& folder, const ChildUser& saver) {
       fs::create_directory(folder / "inner");
       Check(::chown((folder / "inner").c_str(), saver.uid, saver.gid), "chown");
       // Two links in a row, each resolved from its own folder: link.csv leads to inner/next.csv,
       // whose target.csv means inner/target.csv and not a file beside link.csv.
       fs::create_symlink("inner/next.csv", folder / "link.csv");
       fs::create_symlink("target.csv", folder / "inner" / "next.csv");
       return Scene{folder / "link.csv", folder / "inner" / "target.csv", {}, {}, {}, {}};
     }},
    {"NewFile", false, false, 022, Route::kNewFile,
     [](const fs::path& folder, const ChildUser&) { return OneFile(folder / "r.csv"); }},
    {"NewFileUnderUmask002", false, false, 002, Route::kNewFile,
     [](const fs::path& folder, const ChildUser&) { return OneFile(folder / "r.csv"); }},
    {"ExistingFileWithA240ByteName", false, false, 022, Route::kRename,
     [](const fs::path& folder, const ChildUser& saver) {
       PutOldResults(folder / kLongBase, 0664, saver.uid, saver.gid);
       return OneFile(folder / kLongBase);
     }},
    {"NewFileWithA240ByteName", false, false, 022, Route::kNewFile,
     [](const fs::path& folder, const ChildUser&) { return OneFile(folder / kLongBase); }},
    {"FileWithAUserAttribute", false, false, 022, Route::kRename,
     [](const fs::path& folder, const ChildUser& saver) {
       return WithAttribute(folder, saver, "user.xdg.origin.url", "http://lens.test/download");
     }},
    {"FileWithAnAccessList", false, false, 022, Route::kRename,
     [](const fs::path& folder, const ChildUser& saver) {
       return WithAttribute(folder, saver, "system.posix_acl_access", AccessListForUser4242());
     }},
    {"NewFileInAFolderWithADefaultAccessList", false, false, 022, Route::kNewFile,
     [](const fs::path& folder, const ChildUser& saver) {
       return InAFolderWithADefaultAccessList(folder, saver, false);
     }},
    {"FileInAFolderWithADefaultAccessList", false, false, 022, Route::kRename,
     [](const fs::path& folder, const ChildUser& saver) {
       return InAFolderWithADefaultAccessList(folder, saver, true);
     }},
    {"FileMadeBeforeItsFolderGotADefaultAccessList", false, false, 022, Route::kRename,
     [](const fs::path& folder, const ChildUser& saver) {
       // The file has no access list, but a temporary made in this folder now inherits one. The
       // save has to take it off again, or the file would gain rights for user 4242.
       PutOldResults(folder / "r.csv", 0640, saver.uid, saver.gid);
       const std::string list = AccessListForUser4242();
       Scene scene = OneFile(folder / "r.csv");
       if (::setxattr(folder.c_str(), "system.posix_acl_default", list.data(), list.size(), 0) !=
           0) {
         scene.unsupported = std::string("no default access lists here: ") + std::strerror(errno);
       }
       return scene;
     }},
    {"AnotherUsersFileInAWritableFolder", false, true, 022, Route::kInPlace,
     [](const fs::path& folder, const ChildUser&) {
       PutOldResults(folder / "r.csv", 0666, kOtherUser, kOtherUser);
       return OneFile(folder / "r.csv");
     }},
    {"AnotherUsersFileInAReadOnlyFolder", false, true, 022, Route::kInPlaceWithoutCopy,
     [](const fs::path& folder, const ChildUser&) {
       PutOldResults(folder / "r.csv", 0666, kOtherUser, kOtherUser);
       // Giving the folder away takes the saver's right to create files in it, while the file
       // itself stays writable through mode 0666.
       Check(::chown(folder.c_str(), kOtherUser, kOtherUser), "chown");
       return OneFile(folder / "r.csv");
     }},
    {"AnotherUsersFileSavedByRoot", true, true, 022, Route::kRename,
     [](const fs::path& folder, const ChildUser&) {
       const ChildUser other = testing::UnprivilegedUser();
       PutOldResults(folder / "r.csv", 0640, other.uid, other.gid);
       return OneFile(folder / "r.csv");
     }},
    {"AnotherUsersFileWithSetIdBitsSavedByRoot", true, true, 022, Route::kRename,
     [](const fs::path& folder, const ChildUser&) {
       const ChildUser other = testing::UnprivilegedUser();
       // The save is under the same rule as PutOldResults: owner first, then mode, or the set-id
       // bits are gone.
       PutOldResults(folder / "r.csv", 06755, other.uid, other.gid);
       return OneFile(folder / "r.csv");
     }},
    {"AnotherUsersLinkInAStickyWorldWritableFolder", true, true, 022, Route::kRefused,
     [](const fs::path& folder, const ChildUser& saver) {
       MakeShared(folder);
       PutOldResults(folder / "own" / "notes.txt", 0600, saver.uid, saver.gid);
       AsAnotherUser([&] { return ::symlink("own/notes.txt", (folder / "r.csv").c_str()); });
       return Scene{folder / "r.csv", folder / "own" / "notes.txt", {}, {}, {}, {}};
     }},
    {"AnotherUsersDanglingLinkInAStickyWorldWritableFolder", true, true, 022, Route::kRefused,
     [](const fs::path& folder, const ChildUser&) {
       MakeShared(folder);
       AsAnotherUser([&] { return ::symlink("own/made.txt", (folder / "r.csv").c_str()); });
       return Scene{folder / "r.csv", folder / "own" / "made.txt", {}, {}, {}, {}};
     }},
    {"AnotherUsersFileInAStickyWorldWritableFolder", true, true, 022, Route::kRefused,
     [](const fs::path& folder, const ChildUser&) {
       MakeShared(folder);
       AsAnotherUser([&] {
         UniqueFd made(::open((folder / "r.csv").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666));
         return made && ::fchmod(made.Get(), 0666) == 0 && made.Close() ? 0 : 1;
       });
       std::ofstream(folder / "r.csv", std::ios::binary) << kOldResults;
       return OneFile(folder / "r.csv");
     }},
    {"OwnLinkInAStickyWorldWritableFolder", true, true, 022, Route::kRename,
     [](const fs::path& folder, const ChildUser& saver) {
       MakeShared(folder);
       PutOldResults(folder / "own" / "notes.txt", 0600, saver.uid, saver.gid);
       fs::create_symlink("own/notes.txt", folder / "r.csv");
       return Scene{folder / "r.csv", folder / "own" / "notes.txt", {}, {}, {}, {}};
     }},
    {"AnotherUsersLinkInAWorldWritableFolderWithoutTheStickyBit", true, true, 022, Route::kRename,
     [](const fs::path& folder, const ChildUser& saver) {
       MakeShared(folder, 0777);
       PutOldResults(folder / "own" / "notes.txt", 0600, saver.uid, saver.gid);
       AsAnotherUser([&] { return ::symlink("own/notes.txt", (folder / "r.csv").c_str()); });
       return Scene{folder / "r.csv", folder / "own" / "notes.txt", {}, {}, {}, {}};
     }},
    // The kernel's own rule for hard links decides who may make them; a file
    // of the saver's hard-linked into a shared folder is still the saver's.
    {"OwnFileHardLinkedIntoAStickyWorldWritableFolder", true, true, 022, Route::kInPlace,
     [](const fs::path& folder, const ChildUser& saver) {
       MakeShared(folder);
       PutOldResults(folder / "own" / "notes.txt", 0644, saver.uid, saver.gid);
       fs::create_hard_link(folder / "own" / "notes.txt", folder / "r.csv");
       Scene scene = OneFile(folder / "r.csv");
       scene.otherName = folder / "own" / "notes.txt";
       return scene;
     }},
    {"OwnFileInAGroupTheSaverIsNotIn", false, true, 022, Route::kInPlace,
     [](const fs::path& folder, const ChildUser& saver) {
       // Only root or a member may give a file to a group, so an unprivileged saver cannot make a
       // replacement with group 0.
       PutOldResults(folder / "r.csv", 0664, saver.uid, 0);
       return OneFile(folder / "r.csv");
     }},
};

enum class Fault { kNone, kWriteCutShort, kDiskFull, kKilled };

const char* FaultName(Fault fault) {
  switch (fault) {
    case Fault::kNone: return "a good save";
    case Fault::kWriteCutShort: return "a write cut short";
    case Fault::kDiskFull: return "a full disk";
    case Fault::kKilled: return "killed";
  }
  return "";
}

// The kill, in the saving child: after the chosen step, it names the step
// to the test and dies.
int killAtStep = 0;
// Counted in the child's own copy of memory after the fork, so it starts from 0 for each save.
int stepsTaken = 0;
int stepNamedTo = -1;

// Called by the save after each of its steps. The name goes out by a bare write, with no buffer
// that could be lost, and SIGKILL cannot be caught, so no clean-up code of the save runs.
void KillAtTheChosenStep(const char* step) {
  if (++stepsTaken < killAtStep) return;
  [[maybe_unused]] const ssize_t told = ::write(stepNamedTo, step, std::strlen(step));
  ::raise(SIGKILL);
}

// Takes base~ and base.~N~. For base r.csv the digits start at index 5 + 2 = 7, and the first
// character that is no digit has to be the last one: r.csv.~1~ passes, with that character at
// index 8 of 9 characters, while r.csv.~1x~ fails because x comes at 8 and the end at 9.
bool IsBackupOf(const std::string& name, const std::string& base) {
  if (name == base + "~") return true;
  return name.starts_with(base + ".~") && name.ends_with("~") &&
         name.find_first_not_of("0123456789", base.size() + 2) == name.size() - 1;
}

// Compares 40 bytes of the name at most, because a temporary for a long name carries just the
// beginning of it.
bool IsTemporaryOf(const std::string& name, const std::string& base) {
  return name.starts_with("." + base.substr(0, 40)) && name.ends_with(".tmp");
}

class ResultsFileIdentityTest : public ::testing::TestWithParam<IdentityCase> {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/marloway-identity-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    // An unprivileged saver has to reach the case folders inside.
    fs::permissions(folder_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
  }
  void TearDown() override {
    // Mounts go first: a folder that is still a mount point cannot be removed. MNT_DETACH takes it
    // out of the tree even if something holds it open.
    for (const fs::path& mounted : mounts_) ::umount2(mounted.c_str(), MNT_DETACH);
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(folder_, ignored)) {
      if (entry.is_directory(ignored) && !entry.is_symlink(ignored)) {
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
      }
    }
    fs::remove_all(folder_, ignored);
  }

  // A small file system of its own on folder, filled up once the case is
  // built; false where this process may not mount one.
  bool MountSmallFileSystem(const fs::path& folder) {
    // Mounting needs privileges, so a refusal is an ordinary answer here. 256 KiB is less than the
    // megabyte of kLongResults, so that text cannot fit even on an unfilled disk.
    if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k,mode=0755") != 0)
      return false;
    mounts_.push_back(folder);
    return true;
  }
  static void FillUp(const fs::path& folder) {
    UniqueFd filler(
        ::open((folder / "filler").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    ASSERT_TRUE(filler);
    const std::string block(4096, 'f');
    while (::write(filler.Get(), block.data(), block.size()) > 0) {
    }
    ASSERT_EQ(errno, ENOSPC);
  }

  // Builds the case afresh in a folder of its own, saves once under the
  // fault and checks what is left. A kill at step killAt (from 1) that the
  // save never reaches lets it succeed; returns whether the kill came.
  bool SaveAndCheck(const IdentityCase& c, Fault fault, int killAt = 0) {
    const ChildUser saver =
        c.savedByRoot ? ChildUser{::geteuid(), ::getegid()} : testing::UnprivilegedUser();
    const fs::path folder =
        folder_ / (std::string(FaultName(fault)) + " " + std::to_string(killAt));
    fs::create_directory(folder);
    const bool smallDisk = fault == Fault::kDiskFull && MountSmallFileSystem(folder);
    if (fault == Fault::kDiskFull && !smallDisk) {
      std::printf("[ skipped ] %s under a full disk: no small file system may be mounted here\n",
                  c.name);
      return false;
    }
    Check(::chown(folder.c_str(), saver.uid, saver.gid), "chown");
    const Scene scene = c.prepare(folder, saver);
    if (!scene.unsupported.empty()) {
      std::printf("[ skipped ] %s, %s: %s\n", c.name, FaultName(fault), scene.unsupported.c_str());
      return false;
    }
    if (smallDisk) FillUp(folder);
    const FileLook before = LookAt(scene.file);
    const ino_t inodeBefore = InodeOf(scene.file);
    const std::set<std::string> namesBefore = Listing(folder);
    const bool chosenIsLink = fs::is_symlink(scene.saveTo);
    const fs::path linkText = chosenIsLink ? fs::read_symlink(scene.saveTo) : fs::path();
    const bool failing = fault == Fault::kWriteCutShort || fault == Fault::kDiskFull;
    // Longer than the file system, so that it needs more than the old file's blocks.
    const std::string& contents = fault == Fault::kKilled || smallDisk ? kLongResults : kNewResults;
    const bool inPlace = c.route == Route::kInPlace || c.route == Route::kInPlaceWithoutCopy;
    const bool cutShortIsLost = fault == Fault::kWriteCutShort && c.cutShortLeavesPartOfTheNew;

    std::optional<testing::PipeEnds> stepNames = testing::OpenPipe(O_CLOEXEC | O_NONBLOCK);
    Check(stepNames ? 0 : -1, "pipe");
    const auto save = [&] {
      ::umask(c.umask);
      IgnoreSignalsOfFailedWrites();
      if (fault == Fault::kWriteCutShort) {
        const struct rlimit limit { kWriteLimit, kWriteLimit };
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
      }
      if (killAt > 0) {
        killAtStep = killAt;
        stepNamedTo = stepNames->write.Get();
        SetSaveStepHook(KillAtTheChosenStep);
      }
      const SaveReport report = WriteResultsFile(scene.saveTo, contents);
      SaveReport expected;
      if (c.route == Route::kRefused) {
        expected.failure =
            "Cannot create file \"" + scene.saveTo.string() + "\". Permission denied";
      } else if (failing) {
        expected.failure = "Stream write error";
        if (inPlace) expected.earlierResultsIn = cutShortIsLost ? "" : scene.saveTo.string();
      } else {
        expected.rewroteWithoutCopy = c.route == Route::kInPlaceWithoutCopy;
      }
      if (report == expected) return 0;
      std::fprintf(stderr, "the save gave: %s, earlier results in %s%s\n",
                   report.failure ? report.failure->c_str() : "success",
                   report.earlierResultsIn ? report.earlierResultsIn->c_str() : "(not said)",
                   report.rewroteWithoutCopy ? ", rewritten with no copy" : "");
      return 1;
    };
    const int code = c.savedByRoot ? testing::RunInChild(save) : testing::RunUnprivileged(save);
    stepNames->write.Reset();
    char named[64] = {};
    const ssize_t namedLength = ::read(stepNames->read.Get(), named, sizeof named - 1);
    stepNames.reset();
    const std::string step =
        namedLength > 0 ? std::string(named, static_cast<std::size_t>(namedLength)) : "";
    const bool killed = killAt > 0 && code == 128 + SIGKILL;
    EXPECT_TRUE(code == 0 || killed) << testing::DescribeChildExit(code);
    if (!scene.othersBackup.empty()) {
      EXPECT_EQ(Contents(scene.othersBackup), "an editor's backup\r\n")
          << "a backup the save did not make";
    }
    SCOPED_TRACE(killed ? "killed after the step \"" + step + "\""
                        : std::string("the save ran to its end"));

    FileLook asNew = before;
    if (!before.exists) {
      asNew = scene.asNew.value_or(
          FileLook{true, {}, static_cast<mode_t>(0666 & ~c.umask), saver.uid, saver.gid, 1, {}});
      asNew.owner = saver.uid;
      asNew.group = saver.gid;
    }
    asNew.contents = contents;
    const FileLook after = LookAt(scene.file);
    const std::string base = scene.file.filename().string();
    const std::string fileName = scene.file.lexically_relative(folder).string();

    if (killed) {
      bool copyWhole = false;
      for (const std::string& name : Listing(folder)) {
        if (namesBefore.contains(name) || name == fileName) continue;
        const std::string left = fs::path(name).filename().string();
        if (IsBackupOf(left, base)) {
          EXPECT_TRUE(c.route == Route::kInPlace) << "a copy where none is made: " << name;
          EXPECT_EQ(Contents(folder / name), kOldResults)
              << "a copy is named only once it is whole";
          copyWhole |= Contents(folder / name) == kOldResults;
        } else if (IsTemporaryOf(left, base)) {
          EXPECT_EQ(step, "named for a moment")
              << "a temporary is left only between its naming and the rename";
          ++temporariesLeft_;
        } else {
          ADD_FAILURE() << "left beside the results: " << name;
        }
      }
      const bool whole = after == before || after == asNew;
      if (c.route != Route::kInPlaceWithoutCopy) {
        EXPECT_TRUE(whole || copyWhole)
            << "neither the old nor the new results are whole anywhere: " << after;
      }
      if (copyWhole) {
        // The next good save has no more use for the copy the kill left.
        const auto again = [&] {
          return WriteResultsFile(scene.saveTo, kNewResults) == SaveReport{} ? 0 : 1;
        };
        const int saved =
            c.savedByRoot ? testing::RunInChild(again) : testing::RunUnprivileged(again);
        EXPECT_EQ(saved, 0) << testing::DescribeChildExit(saved);
        for (const std::string& name : Listing(folder)) {
          EXPECT_TRUE(namesBefore.contains(name) ||
                      !IsBackupOf(fs::path(name).filename().string(), base))
              << "a copy outlived the next good save: " << name;
        }
      }
      return true;
    }

    FileLook expected = asNew;
    std::set<std::string> namesAfter = namesBefore;
    namesAfter.insert(fileName);
    if (cutShortIsLost) {
      expected.contents = contents.substr(0, kWriteLimit);
    } else if (failing || c.route == Route::kRefused) {
      expected = before;
      namesAfter = namesBefore;
    }
    EXPECT_EQ(after, expected);
    EXPECT_EQ(Listing(folder), namesAfter) << "nothing may be left beside the results";
    if (before.exists && !failing && c.route != Route::kRefused) {
      EXPECT_EQ(InodeOf(scene.file) != inodeBefore, c.route == Route::kRename)
          << "replaced by a new file exactly where the route says";
    }
    if (!scene.otherName.empty()) {
      EXPECT_EQ(Contents(scene.otherName), expected.contents)
          << "the other link sees the same file";
    }
    if (chosenIsLink) {
      EXPECT_TRUE(fs::is_symlink(scene.saveTo));
      EXPECT_EQ(fs::read_symlink(scene.saveTo), linkText);
    }
    return false;
  }

  fs::path folder_;
  std::vector<fs::path> mounts_;
  int temporariesLeft_ = 0;
};

TEST_P(ResultsFileIdentityTest, SaveKeepsWhatTheFileIsAndTheEarlierResultsWhole) {
  const IdentityCase& c = GetParam();
  if (c.needsRoot && ::geteuid() != 0)
    GTEST_SKIP() << "needs a file of another user or group: run as root";
  for (Fault fault : {Fault::kNone, Fault::kWriteCutShort, Fault::kDiskFull}) {
    SCOPED_TRACE(FaultName(fault));
    SaveAndCheck(c, fault);
    if (HasFatalFailure()) return;
  }
  if (c.route == Route::kRefused) {
    EXPECT_FALSE(SaveAndCheck(c, Fault::kKilled, 1)) << "refused before its first step";
    return;
  }
  SCOPED_TRACE("killed after each step in turn");
  int kills = 0;
  for (int step = 1; step < 64 && SaveAndCheck(c, Fault::kKilled, step); ++step) ++kills;
  EXPECT_GT(kills, 2);
  EXPECT_LE(temporariesLeft_, 1)
      << "only a kill between the temporary's naming and the rename leaves one";
}

INSTANTIATE_TEST_SUITE_P(Cases, ResultsFileIdentityTest, ::testing::ValuesIn(kIdentityCases),
                         [](const ::testing::TestParamInfo<IdentityCase>& test) {
                           return test.param.name;
                         });

// Where neither a new file beside nor the file itself may be written, the
// save fails as creating the file would, and leaves everything as it was.
TEST_F(ResultsFileTest, RefusedWhereTheSaverMayWriteNothing) {
  const ChildUser saver = testing::UnprivilegedUser();
  // mkdtemp makes the folder for its owner alone, so an unprivileged child could not reach the
  // files inside without this.
  fs::permissions(folder_, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  struct Refusal {
    const char* what;
    const char* name;
    mode_t fileMode;  // 0: no file
    mode_t folderMode;
  };
  // The second folder is writable, so a rename could replace the read-only file; the save must
  // refuse all the same, because the file itself does not allow writing.
  const Refusal refusals[] = {
      {"a new file in a folder the saver may not write", "new.csv", 0, 0555},
      {"a read-only file of the saver's in a folder it may write", "r.csv", 0444, 0755},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    const fs::path folder = folder_ / r.what;
    fs::create_directory(folder);
    Check(::chown(folder.c_str(), saver.uid, saver.gid), "chown");
    const fs::path file = folder / r.name;
    if (r.fileMode != 0) PutOldResults(file, r.fileMode, saver.uid, saver.gid);
    Check(::chmod(folder.c_str(), r.folderMode), "chmod");
    const FileLook before = LookAt(file);
    const std::string expected = "Cannot create file \"" + file.string() + "\". Permission denied";
    const int code = testing::RunUnprivileged([&] {
      const std::optional<std::string> failure = WriteResultsFile(file, kNewResults).failure;
      if (failure == expected) return 0;
      std::fprintf(stderr, "save gave: %s\n", failure ? failure->c_str() : "success");
      return 1;
    });
    EXPECT_EQ(code, 0) << testing::DescribeChildExit(code);
    EXPECT_EQ(LookAt(file), before);
    EXPECT_EQ(Listing(folder).size(), r.fileMode != 0 ? 1u : 0u);
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add);
  }
}

// A kill between a temporary's naming and the rename leaves it; a later
// save removes it, and nothing of anyone else's that merely looks alike.
// Only what a save marked as its own temporary goes: a file of the same
// user and the same kind of name that another program made stays.
TEST_F(ResultsFileTest, ALaterSaveRemovesTemporariesThatAKillLeft) {
  const fs::path file = folder_ / "r.csv";
  std::ofstream(file) << "old\r\n";
  const char* ours = "temporary of r.csv";
  struct Left {
    const char* name;
    const char* mark;
    bool old;
    bool someoneElses;
    bool removed;
  };
  const Left lefts[] = {
      {".r.csv.0123456789abcdef.tmp", ours, true, false, true},
      {".r.csv.fedcba9876543210.tmp", nullptr, true, false, false},  // another program's
      {".r.csv.1111111111111111.tmp", "copy of r.csv", true, false, false},
      {".r.csv.2222222222222222.tmp", ours, false, false, false},  // a save in flight may hold it
      {".r.csv.00000000000000ff.tmp", ours, true, true, false},
      {".r.csv.0123456789abcdeg.tmp", ours, true, false, false},
      {".r.csv.0123.tmp", ours, true, false, false},
      {".other.csv.0123456789abcdef.tmp", ours, true, false, false},
  };
  // Only root may give a file to someone else.
  const auto built = [](const Left& left) { return !left.someoneElses || ::geteuid() == 0; };
  for (const Left& left : lefts) {
    if (!built(left)) continue;
    const fs::path path = folder_ / left.name;
    std::ofstream(path) << "left\r\n";
    if (left.mark &&
        ::setxattr(path.c_str(), "user.marloway.made", left.mark, std::strlen(left.mark), 0) != 0) {
      GTEST_SKIP() << "this file system keeps no user attributes: " << std::strerror(errno);
    }
    if (left.old)
      fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::minutes(2));
    if (left.someoneElses) Check(::chown(path.c_str(), 4243, 4243), "chown");
  }
  ASSERT_EQ(WriteResultsFile(file, kNewResults), SaveReport{});
  for (const Left& left : lefts) {
    if (built(left)) {
      EXPECT_NE(fs::exists(folder_ / left.name), left.removed) << left.name;
    }
  }
}

// Where the folder would hold a copy but none can be made under a backup
// name, an in-place save fails before it touches the file.
TEST_F(ResultsFileTest, AnInPlaceSaveWithNoNameForItsCopyLeavesTheFileAlone) {
  struct Case {
    const char* what;
    std::string base;
    int backupsTaken;  // r.csv~, then r.csv.~1~ and on
    const char* why;
  };
  const Case cases[] = {
      {"a name too long for a backup name", std::string(255, 'r'), 0, "File name too long"},
      {"every backup name taken", "r.csv", 1000, "File exists"},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path folder = folder_ / std::to_string(++number);
    fs::create_directory(folder);
    const fs::path file = folder / c.base;
    { std::ofstream(file, std::ios::binary) << kOldResults; }
    fs::create_hard_link(file, folder / "second link");
    for (int taken = 0; taken < c.backupsTaken; ++taken) {
      const std::string tail = taken == 0 ? "~" : ".~" + std::to_string(taken) + "~";
      std::ofstream(file.string() + tail) << "someone's\r\n";
    }
    const std::set<std::string> before = Listing(folder);
    const SaveReport report = WriteResultsFile(file, kLongResults);
    EXPECT_EQ(report.failure, "Cannot create file \"" + file.string() + "\". " + c.why);
    EXPECT_EQ(report.earlierResultsIn, std::nullopt);
    EXPECT_EQ(Read(file), kOldResults);
    EXPECT_EQ(fs::file_size(file), kOldResults.size());
    EXPECT_EQ(Listing(folder), before);
  }
}

// Ends the saving child once its copy has a name, for a look at the copy.
void KillOnceTheCopyIsMade(const char* step) {
  if (std::string_view(step) == "made the copy") ::raise(SIGKILL);
}

std::optional<std::string> AccessListOf(const fs::path& file) {
  std::string list(4096, '\0');
  const ssize_t length =
      ::getxattr(file.c_str(), "system.posix_acl_access", list.data(), list.size());
  if (length < 0) return std::nullopt;
  list.resize(static_cast<std::size_t>(length));
  return list;
}

// The copy beside a file rewritten in place is readable by no one who may
// not read the file: it carries the file's access list, or is the saver's
// alone where it cannot; an access list the folder hands out by default is
// not given to it.
TEST_F(ResultsFileTest, ACopyIsNeverReadableByMoreThanTheFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs files of root's and another user's: run as root";
  const testing::ChildUser nobody = testing::UnprivilegedUser();
  struct Case {
    const char* what;
    bool savedByRoot;
    bool fileList;    // root:root 0600 with a list granting the saver read and write
    bool folderList;  // the folder hands out a list granting user 4242 read and write
  };
  const Case cases[] = {
      {"another user's file whose list grants the saver", false, true, false},
      {"a file with a list, saved by root", true, true, false},
      {"a file without a list in a folder that hands one out", true, false, true},
  };
  fs::permissions(folder_, fs::perms::owner_all | fs::perms::others_exec);
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path folder = folder_ / std::to_string(++number);
    fs::create_directory(folder);
    if (!c.savedByRoot) Check(::chown(folder.c_str(), nobody.uid, nobody.gid), "chown");
    const fs::path file = folder / "r.csv";
    PutOldResults(file, 0600, 0, 0);
    fs::create_hard_link(file, folder / "second link");
    if (c.fileList) {
      const std::string list = AccessListGranting(c.savedByRoot ? 4242 : nobody.uid, 0);
      if (::setxattr(file.c_str(), "system.posix_acl_access", list.data(), list.size(), 0) != 0)
        GTEST_SKIP() << "no access lists here: " << std::strerror(errno);
    }
    if (c.folderList) {
      const std::string list = AccessListForUser4242();
      if (::setxattr(folder.c_str(), "system.posix_acl_default", list.data(), list.size(), 0) != 0)
        GTEST_SKIP() << "no default access lists here: " << std::strerror(errno);
    }
    const auto save = [&] {
      SetSaveStepHook(KillOnceTheCopyIsMade);
      WriteResultsFile(file, kNewResults);
      return 1;
    };
    const int code = c.savedByRoot ? testing::RunInChild(save) : testing::RunUnprivileged(save);
    ASSERT_EQ(code, 128 + SIGKILL) << testing::DescribeChildExit(code);
    const fs::path copy = folder / "r.csv~";
    ASSERT_TRUE(fs::exists(copy));
    EXPECT_EQ(Read(copy), kOldResults);
    struct stat fileLook {};
    struct stat copyLook {};
    ASSERT_EQ(::stat(file.c_str(), &fileLook), 0);
    ASSERT_EQ(::stat(copy.c_str(), &copyLook), 0);
    const mode_t fileMode = fileLook.st_mode & 0777;
    const mode_t copyMode = copyLook.st_mode & 0777;
    const std::optional<std::string> fileList = AccessListOf(file);
    const std::optional<std::string> copyList = AccessListOf(copy);
    EXPECT_EQ(copyMode & ~fileMode, 0u) << std::oct << copyMode << " beside " << fileMode;
    if (copyList) {
      EXPECT_EQ(copyList, fileList) << "a list of the copy's own";
    } else if (fileList) {
      EXPECT_EQ(copyMode & 077, 0u) << "without the file's list, the saver's alone";
    }
    if (copyLook.st_gid != fileLook.st_gid) {
      EXPECT_EQ(copyMode & 070, 0u) << "a group of the copy's own";
    }
  }
}

// Holds a saving child at its first step until the test lets it go on.
int heldStepTold = -1;
int heldStepWaits = -1;

void HoldAtTheFirstStep(const char*) {
  if (heldStepTold < 0) return;
  [[maybe_unused]] const ssize_t told = ::write(std::exchange(heldStepTold, -1), "s", 1);
  char go = 0;
  [[maybe_unused]] const ssize_t got = ::read(heldStepWaits, &go, 1);
}

// True once the child has said so through `told`, within a deadline.
bool Heard(int told) {
  pollfd ready{told, POLLIN, 0};
  char byte = 0;
  return ::poll(&ready, 1, 10000) == 1 && ::read(told, &byte, 1) == 1;
}

// One saver at a time: a second saver of the same file, here a child that
// holds the file's lock or is itself in the middle of a save, fails the
// save at once with its own text and leaves the file alone.
TEST_F(ResultsFileTest, ASaveWaitsForAnotherSaveOfTheFileAndFailsPastTheBound) {
  struct Case {
    const char* what;
    bool secondLink;  // rewritten in place; else replaced by rename
    bool childSaves;  // the child is saving; else it only holds the lock
  };
  const Case cases[] = {
      {"a lock held on a file replaced by rename", false, false},
      {"a lock held on a file rewritten in place", true, false},
      {"a save under way by rename", false, true},
      {"a save under way in place", true, true},
  };
  const std::string otherResults = "from the other saver\r\n";
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path file = folder_ / (std::to_string(++number) + ".csv");
    { std::ofstream(file, std::ios::binary) << kOldResults; }
    if (c.secondLink) fs::create_hard_link(file, file.string() + ".link");
    std::optional<testing::PipeEnds> told = testing::OpenPipe(O_CLOEXEC);
    std::optional<testing::PipeEnds> goOn = testing::OpenPipe(O_CLOEXEC);
    ASSERT_TRUE(told && goOn);
    int code = -1;
    std::thread other([&] {
      code = testing::RunInChild([&] {
        told->read.Reset();
        goOn->write.Reset();
        if (c.childSaves) {
          heldStepTold = told->write.Get();
          heldStepWaits = goOn->read.Get();
          SetSaveStepHook(HoldAtTheFirstStep);
          return WriteResultsFile(file, otherResults) == SaveReport{} ? 0 : 1;
        }
        UniqueFd locked(::open(file.c_str(), O_RDWR | O_CLOEXEC));
        struct flock whole {};
        whole.l_type = F_WRLCK;
        if (!locked || ::fcntl(locked.Get(), F_OFD_SETLK, &whole) != 0) return 2;
        [[maybe_unused]] const ssize_t said = ::write(told->write.Get(), "l", 1);
        char go = 0;
        [[maybe_unused]] const ssize_t got = ::read(goOn->read.Get(), &go, 1);
        return 0;
      });
    });
    // The parent's ends stay open until the child is told to go on: the
    // child may not have been made yet.
    const bool heard = Heard(told->read.Get());
    EXPECT_TRUE(heard) << "the other saver is under way";
    const std::string before = Read(file);
    if (heard) {
      const SaveReport report = WriteResultsFile(
          file, kNewResults, WriteWaits{.otherSave = std::chrono::milliseconds(100)});
      EXPECT_EQ(report.failure, "Cannot create file \"" + file.string() +
                                    "\". Another save of this file is under way.");
      EXPECT_EQ(report.earlierResultsIn, std::nullopt);
      EXPECT_EQ(Read(file), before) << "the file is left to the other saver";
    }
    goOn->write.Reset();
    other.join();
    EXPECT_EQ(code, 0) << testing::DescribeChildExit(code);
    EXPECT_EQ(Read(file), c.childSaves ? otherResults : kOldResults);
    EXPECT_EQ(WriteResultsFile(file, kNewResults), SaveReport{}) << "the lock went with its saver";
    EXPECT_EQ(Read(file), kNewResults);
  }
}

// Says on a pipe that this process's save has begun to wait for another.
int waitingTold = -1;

void TellWhenWaiting(const char* step) {
  if (std::string_view(step) != "waits for another save" || waitingTold < 0) return;
  [[maybe_unused]] const ssize_t told = ::write(std::exchange(waitingTold, -1), "w", 1);
}

// A save that meets another one of the same file waits for it to end and
// then puts its own results in the file that save left.
TEST_F(ResultsFileTest, ASaveWaitsForAnotherToEndAndThenWritesItsOwnResults) {
  const fs::path file = folder_ / "r.csv";
  { std::ofstream(file, std::ios::binary) << kOldResults; }
  std::optional<testing::PipeEnds> told = testing::OpenPipe(O_CLOEXEC);
  std::optional<testing::PipeEnds> goOn = testing::OpenPipe(O_CLOEXEC);
  std::optional<testing::PipeEnds> waiting = testing::OpenPipe(O_CLOEXEC);
  ASSERT_TRUE(told && goOn && waiting);
  int code = -1;
  std::thread other([&] {
    code = testing::RunInChild([&] {
      heldStepTold = told->write.Get();
      heldStepWaits = goOn->read.Get();
      goOn->write.Reset();
      SetSaveStepHook(HoldAtTheFirstStep);
      return WriteResultsFile(file, "from the other saver\r\n") == SaveReport{} ? 0 : 1;
    });
  });
  ASSERT_TRUE(Heard(told->read.Get())) << "the other saver holds the file";
  waitingTold = waiting->write.Get();
  SetSaveStepHook(TellWhenWaiting);
  SaveReport report{"not saved", std::nullopt};
  std::thread saving([&] { report = WriteResultsFile(file, kNewResults); });
  const bool heard = Heard(waiting->read.Get());
  goOn->write.Reset();  // the other saver goes on and renames
  saving.join();
  other.join();
  SetSaveStepHook(nullptr);
  EXPECT_TRUE(heard) << "this save waited";
  EXPECT_EQ(code, 0) << testing::DescribeChildExit(code);
  EXPECT_EQ(report, SaveReport{});
  EXPECT_EQ(Read(file), kNewResults) << "the later save's results are the file's";
}

int MachineLevel(const char* setting) {
  int level = 0;
  std::ifstream(setting) >> level;
  return level;
}

// Another user's FIFO, or file in a folder only a group may write, in a
// sticky folder: written only where the kernel's rules for shared folders,
// at least at level 1, allow it; a FIFO is written even while it has a
// reader.
TEST_F(ResultsFileTest, WhatAnotherUserPlantedInASharedFolderIsNotWritten) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a user other than the saver: run as root";
  const testing::ChildUser other = testing::UnprivilegedUser();
  struct Case {
    const char* what;
    mode_t folderMode;
    bool fifo;
    bool refused;
  };
  const Case cases[] = {
      {"a FIFO in a folder anyone may write", 01777, true, true},
      {"a file in a folder its group may write", 01770, false,
       MachineLevel("/proc/sys/fs/protected_regular") >= 2},
      {"a FIFO in a folder its group may write", 01770, true,
       MachineLevel("/proc/sys/fs/protected_fifos") >= 2},
  };
  fs::permissions(folder_, fs::perms::owner_all | fs::perms::others_exec);
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path shared = folder_ / std::to_string(++number);
    fs::create_directory(shared);
    ASSERT_EQ(::chown(shared.c_str(), 0, other.gid), 0);
    ASSERT_EQ(::chmod(shared.c_str(), c.folderMode), 0);
    const fs::path planted = shared / "r.csv";
    const int made = testing::RunUnprivileged([&] {
      if (c.fifo) return ::mkfifo(planted.c_str(), 0666) == 0 ? 0 : 1;
      UniqueFd file(::open(planted.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666));
      return file && ::fchmod(file.Get(), 0666) == 0 && file.Close() ? 0 : 1;
    });
    ASSERT_EQ(made, 0) << testing::DescribeChildExit(made);
    UniqueFd reading;
    if (c.fifo) {
      reading.Reset(::open(planted.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
      ASSERT_TRUE(reading);
    }
    const SaveReport report = WriteResultsFile(planted, kNewResults);
    if (c.refused) {
      EXPECT_EQ(report.failure,
                "Cannot create file \"" + planted.string() + "\". Permission denied");
      EXPECT_EQ(report.earlierResultsIn, std::nullopt);
    } else {
      EXPECT_EQ(report, SaveReport{});
    }
    std::string got;
    if (c.fifo) {
      char buffer[4096];
      const ssize_t n = ::read(reading.Get(), buffer, sizeof buffer);
      if (n > 0) got.assign(buffer, static_cast<std::size_t>(n));
      EXPECT_TRUE(fs::is_fifo(planted));
    } else {
      got = Read(planted);
    }
    EXPECT_EQ(got, c.refused ? "" : kNewResults);
  }
}

// A pipe is written in place, as much as its reader takes, but a reader
// that stalls fails the save within the bound instead of holding it.
TEST_F(ResultsFileTest, APipeTakesASaveOfAnySizeWhileItsReaderReads) {
  const fs::path pipe = folder_ / "pipe.csv";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // Opened without blocking, since a blocking open would wait for a writer; the flag is then
  // cleared so that the reads in the thread do wait for data.
  UniqueFd reading(::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(reading);
  ASSERT_EQ(::fcntl(reading.Get(), F_SETFL, 0), 0);
  // A writer of the test's own keeps the reader from seeing an end before
  // the save has opened the pipe.
  UniqueFd held(::open(pipe.c_str(), O_WRONLY | O_CLOEXEC));
  const std::string contents(std::size_t{3} << 20, 'p');
  std::string got;
  std::thread reader([&] {
    char buffer[65536];
    ssize_t n = 0;
    while ((n = ::read(reading.Get(), buffer, sizeof buffer)) > 0)
      got.append(buffer, static_cast<std::size_t>(n));
  });
  const SaveReport report = WriteResultsFile(pipe, contents);
  // The reader sees the end once no writer is left, so this must be closed before the join or the
  // join would wait for ever.
  held.Reset();
  reader.join();
  EXPECT_EQ(report, SaveReport{});
  EXPECT_EQ(got.size(), contents.size());
  EXPECT_TRUE(fs::is_fifo(pipe));
}

TEST_F(ResultsFileTest, AStalledReaderFailsTheSaveWithinTheBound) {
  const fs::path pipe = folder_ / "pipe.csv";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  UniqueFd reading(::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(reading);
  // The open read end lets the save open the pipe, but nothing is read, so it fills up and the
  // wait of 50 ms runs out.
  const SaveReport report = WriteResultsFile(pipe, std::string(std::size_t{1} << 20, 'p'),
                                             WriteWaits{std::chrono::milliseconds(50)});
  EXPECT_EQ(report.failure, "Stream write error");
}

// The bound is on the whole save: a reader that takes a page now and then,
// each time well within the bound, does not stretch it.
TEST_F(ResultsFileTest, ATricklingReaderFailsTheSaveWithinTheBoundOnTheWhole) {
  testing::TrickleReader reader((folder_ / "pipe.csv").string(), 4096,
                                std::chrono::milliseconds(20));
  ASSERT_TRUE(reader.IsOpen());
  const auto began = std::chrono::steady_clock::now();
  const SaveReport report =
      WriteResultsFile(folder_ / "pipe.csv", std::string(std::size_t{256} * 1024, 'p'),
                       WriteWaits{std::chrono::milliseconds(300)});
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_EQ(report.failure, "Stream write error");
  EXPECT_GT(reader.BytesRead(), 0u) << "the reader did take some";
  EXPECT_LT(took, std::chrono::seconds(3));
}

// Without SIGXFSZ and SIGPIPE ignored, these end the saving process.
int readerToClose = -1;

TEST_F(ResultsFileTest, ALimitOrAVanishedReaderFailsTheSaveInsteadOfEndingTheProgram) {
  const fs::path pipe = folder_ / "pipe.csv";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // Both halves run in a child, so that a signal that is not ignored ends the child and shows as
  // its exit code.
  const int vanished = testing::RunInChild([&] {
    IgnoreSignalsOfFailedWrites();
    readerToClose = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // The reader goes once the pipe is full.
    SetSaveStepHook([](const char*) {
      if (readerToClose >= 0) ::close(std::exchange(readerToClose, -1));
    });
    const SaveReport report = WriteResultsFile(pipe, std::string(std::size_t{1} << 20, 'p'));
    return report.failure == "Stream write error" ? 0 : 1;
  });
  EXPECT_EQ(vanished, 0) << testing::DescribeChildExit(vanished);
  const int limited = testing::RunInChild([&] {
    IgnoreSignalsOfFailedWrites();
    const struct rlimit limit { 4, 4 };
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
    const SaveReport report = WriteResultsFile(folder_ / "r.csv", kNewResults);
    return report.failure == "Stream write error" ? 0 : 1;
  });
  EXPECT_EQ(limited, 0) << testing::DescribeChildExit(limited);
}

// Only a lower-case .csv at the very end counts: .CSV gets a second extension, and neither
// .csv.bak nor a folder called u.csv passes for one.
TEST(WithCsvExtension, AppendsOnlyWhenMissingCaseSensitively) {
  EXPECT_EQ(WithCsvExtension("/home/u/report"), "/home/u/report.csv");
  EXPECT_EQ(WithCsvExtension("/home/u/report.csv"), "/home/u/report.csv");
  EXPECT_EQ(WithCsvExtension("/home/u/report.CSV"), "/home/u/report.CSV.csv");
  EXPECT_EQ(WithCsvExtension("/home/u/old.csv.bak"), "/home/u/old.csv.bak");
  EXPECT_EQ(WithCsvExtension("/home/u.csv/report"), "/home/u.csv/report");
}

}  // namespace
}  // namespace marloway
