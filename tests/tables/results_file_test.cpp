#include "tables/results_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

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

void FillRow(SiteTables& t, int site, int row, const char* name, const char* result,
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
  FillRow(t, kLensSite, 1, "apple", "Available", "Claim this lense", "---", "3");
  FillRow(t, kLensSite, 2, "pear", "Exists", "Visit", "1234", "---");
  FillRow(t, kHubSite, 1, "apple", "Available", "Claim this hub", "---", "2");
  FillRow(t, kHubSite, 2, "pear", "", "", "", "");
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
    t.SetSiteSelected(kHubSite, false);
    FillRow(t, kLensSite, 1, "n", "Exists", "Visit", "7", "1");
    const std::string s = c.separator;
    EXPECT_EQ(FormatResults(t, 2, s), std::string(c.line) + s + s + "http://hub.test/hub/" + s + s + "\r\n")
        << "separator '" << c.separator << "'";
  }
}

TEST_F(ResultsFileTest, FieldsAreWrittenUnchangedWithoutQuoting) {
  SiteTables t(TestAddresses());
  t.SetSiteSelected(kHubSite, false);
  FillRow(t, kLensSite, 1, "a,b", "Exists", "Visit", "Socket Error # 111\r\nConnection refused.", "\"q\"");
  EXPECT_EQ(FormatResults(t, 2, ","),
            "a,b,Exists,http://lens.test/a,b,Socket Error # 111\r\nConnection refused.,\"q\"\r\n"
            ",,http://hub.test/hub/,,\r\n");
}

TEST_F(ResultsFileTest, DeselectedSiteGivesBarePageBaseLines) {
  SiteTables t(TestAddresses());
  FillRow(t, kLensSite, 1, "x", "Exists", "Visit", "1", "1");
  FillRow(t, kLensSite, 2, "y", "Exists", "Visit", "1", "1");
  t.SetSiteSelected(kLensSite, false);
  FillRow(t, kHubSite, 1, "x", "Exists", "Visit", "5", "2");
  FillRow(t, kHubSite, 2, "y", "Error", "Timeout", "---", "Timeout");
  EXPECT_EQ(FormatResults(t, 3, ","),
            ",,http://lens.test/,,\r\n"
            ",,http://lens.test/,,\r\n"
            "x,Exists,http://hub.test/hub/x,5,2\r\n"
            "y,Error,http://hub.test/hub/y,---,Timeout\r\n");
}

TEST_F(ResultsFileTest, NoRowsGiveAnEmptyFile) {
  SiteTables t(TestAddresses());
  FillRow(t, kLensSite, 1, "left", "over", "", "", "");
  EXPECT_EQ(FormatResults(t, 1, ","), "");
  EXPECT_EQ(FormatResults(t, 0, ","), "");
  const fs::path file = folder_ / "empty.csv";
  EXPECT_EQ(WriteResultsFile(file, ""), std::nullopt);
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(fs::file_size(file), 0u);
}

TEST_F(ResultsFileTest, ReplacesAnExistingFileAndLeavesNothingBeside) {
  const fs::path file = folder_ / "r.csv";
  std::ofstream(file) << "a much longer earlier content that must not survive\r\n";
  ASSERT_EQ(WriteResultsFile(file, "new\r\n"), std::nullopt);
  EXPECT_EQ(Read(file), "new\r\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
}

TEST_F(ResultsFileTest, FailureTexts) {
  const fs::path missing = folder_ / "no-such-folder" / "r.csv";
  EXPECT_EQ(WriteResultsFile(missing, "x"),
            "Cannot create file \"" + missing.string() + "\". No such file or directory");
  EXPECT_EQ(WriteResultsFile("", "x"), "Cannot create file \"\". No such file or directory");
  const fs::path folderPath = folder_ / "a-folder";
  fs::create_directory(folderPath);
  EXPECT_EQ(WriteResultsFile(folderPath, "x"),
            "Cannot create file \"" + folderPath.string() + "\". Is a directory");
}

TEST_F(ResultsFileTest, FailedWriteKeepsThePreviousResults) {
  const fs::path file = folder_ / "r.csv";
  ASSERT_EQ(WriteResultsFile(file, "first run\r\n"), std::nullopt);

  // A file size limit makes the write fail part way, as a full disk does,
  // whoever runs the test.
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 4;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto failure = WriteResultsFile(file, "second run, longer than the limit\r\n");
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previousHandler);

  EXPECT_EQ(failure, "Stream write error");
  EXPECT_EQ(Read(file), "first run\r\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1)
      << "the unfinished file must not stay behind";
}

TEST_F(ResultsFileTest, UnwritableFolderKeepsThePreviousResults) {
  if (::geteuid() == 0) GTEST_SKIP() << "folder permissions do not bind root";
  const fs::path file = folder_ / "r.csv";
  ASSERT_EQ(WriteResultsFile(file, "first run\r\n"), std::nullopt);
  fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(WriteResultsFile(file, "second run\r\n"),
            "Cannot create file \"" + file.string() + "\". Permission denied");
  EXPECT_EQ(Read(file), "first run\r\n");
}

TEST(WithCsvExtension, AppendsOnlyWhenMissingCaseSensitively) {
  EXPECT_EQ(WithCsvExtension("/home/u/report"), "/home/u/report.csv");
  EXPECT_EQ(WithCsvExtension("/home/u/report.csv"), "/home/u/report.csv");
  EXPECT_EQ(WithCsvExtension("/home/u/report.CSV"), "/home/u/report.CSV.csv");
  EXPECT_EQ(WithCsvExtension("/home/u/old.csv.bak"), "/home/u/old.csv.bak");
  EXPECT_EQ(WithCsvExtension("/home/u.csv/report"), "/home/u.csv/report");
}

}  // namespace
}  // namespace marloway
