#include "tables/site_tables.h"

#include <gtest/gtest.h>

#include <future>
#include <tuple>
#include <vector>

namespace marloway {
namespace {

TEST(SiteTables, DeselectedSiteIsNeitherWrittenNorRead) {
  SiteTables tables;
  tables.SetResultCell(kHubSite, kNameColumn, 1, "apple");
  tables.SetSiteSelected(kHubSite, false);

  tables.SetResultCell(kHubSite, kNameColumn, 1, "pear");
  tables.SetResultCell(kHubSite, kResultColumn, 1, "Exists");
  EXPECT_EQ(tables.GetResultCell(kHubSite, kNameColumn, 1), "");
  EXPECT_TRUE(tables.CellEquals(kHubSite, kNameColumn, 1, ""));
  EXPECT_EQ(tables.StoredCell(kHubSite, kNameColumn, 1), "apple");

  tables.SetSiteSelected(kHubSite, true);
  EXPECT_EQ(tables.GetResultCell(kHubSite, kNameColumn, 1), "apple");
  EXPECT_EQ(tables.GetResultCell(kHubSite, kResultColumn, 1), "");
  // The other table never noticed.
  EXPECT_EQ(tables.GetResultCell(kLensSite, kNameColumn, 1), "");
}

TEST(SiteTables, OtherSiteNumbersChangeAndYieldNothing) {
  SiteTables tables;
  tables.SetResultCell(0, kNameColumn, 1, "x");
  tables.SetResultCell(3, kNameColumn, 1, "x");
  EXPECT_EQ(tables.GetResultCell(0, kNameColumn, 1), "");
  EXPECT_EQ(tables.GetResultCell(3, kNameColumn, 1), "");
  EXPECT_EQ(tables.GetResultCell(kLensSite, kNameColumn, 1), "");
  EXPECT_EQ(tables.GetResultCell(kHubSite, kNameColumn, 1), "");
}

TEST(SiteTables, LastRowAndColumnAreTheirOwn) {
  SiteTables tables;
  tables.SetResultCell(kLensSite, kRankColumn, kMaxNames, "7");
  tables.SetResultCell(kLensSite, kNameColumn, 1, "first");
  EXPECT_EQ(tables.GetResultCell(kLensSite, kRankColumn, kMaxNames), "7");
  EXPECT_EQ(tables.GetResultCell(kLensSite, kPopularityColumn, kMaxNames), "");
  EXPECT_EQ(tables.GetResultCell(kLensSite, kNameColumn, 1), "first");
}

TEST(SiteTables, WritesAreReportedOnlyWhenTheyHappen) {
  SiteTables tables;
  std::vector<std::tuple<int, int, int>> seen;
  tables.SetChangeListener([&](int site, int c0, int r0, int c1, int r1) {
    EXPECT_EQ(c0, c1);
    EXPECT_EQ(r0, r1);
    seen.emplace_back(site, c0, r0);
  });
  tables.SetResultCell(kLensSite, kLinkColumn, 4, "Visit");
  tables.SetSiteSelected(kLensSite, false);
  tables.SetResultCell(kLensSite, kLinkColumn, 5, "Visit");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], std::make_tuple(kLensSite, int(kLinkColumn), 4));
}

struct LinkCase {
  int site;
  const char* link;
  const char* name;
  const char* expected;
};

const LinkCase kLinkCases[] = {
    {kLensSite, "Claim this lense", "apple-pie", "http://lens.test/lensmaster/claim_lens/apple-pie"},
    {kLensSite, "Visit", "apple-pie", "http://lens.test/apple-pie"},
    {kLensSite, "Timeout", "apple-pie", "http://lens.test/apple-pie"},
    {kLensSite, "", "apple-pie", "http://lens.test/apple-pie"},
    {kLensSite, "claim this lense", "apple-pie", "http://lens.test/apple-pie"},
    {kLensSite, "Claim this lense ", "apple-pie", "http://lens.test/apple-pie"},
    {kLensSite, "Claim this hub", "apple-pie", "http://lens.test/apple-pie"},
    {kHubSite, "Claim this hub", "apple_pie", "http://hub.test/hubtool/create/name/?title=apple_pie"},
    {kHubSite, "Claim this lense", "apple_pie", "http://hub.test/hub/apple_pie"},
    {kHubSite, "Exists", "apple_pie", "http://hub.test/hub/apple_pie"},
    {kHubSite, "Claim this hub", "", "http://hub.test/hubtool/create/name/?title="},
    {kHubSite, "Visit", "", "http://hub.test/hub/"},
    // Names go out exactly as stored.
    {kLensSite, "Visit", "a&b?c d\xc3\xa9", "http://lens.test/a&b?c d\xc3\xa9"},
    {kHubSite, "Claim this hub", "x#y%20", "http://hub.test/hubtool/create/name/?title=x#y%20"},
};

SiteAddresses TestAddresses() {
  SiteAddresses a;
  a.LensPageBase = "http://lens.test/";
  a.LensClaimBase = "http://lens.test/lensmaster/claim_lens/";
  a.HubPageBase = "http://hub.test/hub/";
  a.HubCreateBase = "http://hub.test/hubtool/create/name/?title=";
  return a;
}

TEST(SiteTables, BuildResultLinkChoosesByTheExactClaimText) {
  for (const LinkCase& c : kLinkCases) {
    SiteTables tables(TestAddresses());
    tables.SetResultCell(c.site, kNameColumn, 3, c.name);
    tables.SetResultCell(c.site, kLinkColumn, 3, c.link);
    EXPECT_EQ(tables.BuildResultLink(c.site, kLinkColumn, 3), c.expected)
        << "site " << c.site << " link '" << c.link << "' name '" << c.name << "'";
  }
}

TEST(SiteTables, BuildResultLinkOfADeselectedSiteIsTheBarePageBase) {
  SiteTables tables(TestAddresses());
  tables.SetResultCell(kLensSite, kNameColumn, 1, "apple");
  tables.SetResultCell(kLensSite, kLinkColumn, 1, "Claim this lense");
  tables.SetSiteSelected(kLensSite, false);
  EXPECT_EQ(tables.BuildResultLink(kLensSite, kLinkColumn, 1), "http://lens.test/");
}

}  // namespace
}  // namespace marloway

#include <random>

#include "tables/column_sort.h"

namespace marloway {
namespace {

std::vector<int> RowsByScan(const SiteTables& t, int site, std::initializer_list<std::string_view> names,
                            int rowCount) {
  std::vector<int> rows;
  // A site that is not selected has no row a write could change.
  if (!t.IsSiteSelected(site)) return rows;
  for (int row = 1; row < rowCount; ++row) {
    const std::string cell = t.GetResultCell(site, kNameColumn, row);
    for (std::string_view n : names) {
      if (cell == n) {
        rows.push_back(row);
        break;
      }
    }
  }
  return rows;
}

std::vector<int> RowsFound(SiteTables& t, int site, std::initializer_list<std::string_view> names,
                           int rowCount) {
  std::vector<int> rows;
  t.ForEachRowNamedAnyOf(site, names, rowCount, [&](int row) { rows.push_back(row); });
  return rows;
}

// The rows found by name must be exactly those a scan of the Name column
// finds, whatever happened to the table: renames, sorts, deselection.
TEST(SiteTables, RowsByNameAlwaysMatchAScan) {
  std::mt19937 random(20261222);
  const char* vocabulary[] = {"", "a", "b", "a-b", "a_b", "ab", "c"};
  SiteTables tables;
  SortState sort;
  for (int step = 0; step < 4000; ++step) {
    const int site = 1 + static_cast<int>(random() % 2);
    const int rowCount = 1 + static_cast<int>(random() % 40);
    switch (random() % 6) {
      case 0:
      case 1:
        tables.SetResultCell(site, kNameColumn, 1 + static_cast<int>(random() % 45),
                             vocabulary[random() % 7]);
        break;
      case 2:
        SortByColumn(tables, sort, site, static_cast<int>(random() % 5), rowCount);
        break;
      case 3:
        tables.SetResultCell(site, static_cast<int>(1 + random() % 4), 1 + static_cast<int>(random() % 45),
                             vocabulary[random() % 7]);
        break;
      case 4:
        tables.SetSiteSelected(site, random() % 4 != 0);
        break;
      default:
        break;
    }
    const std::string_view a = vocabulary[random() % 7];
    const std::string_view b = vocabulary[random() % 7];
    const std::string_view c = vocabulary[random() % 7];
    ASSERT_EQ(RowsFound(tables, site, {a, b, c}, rowCount), RowsByScan(tables, site, {a, b, c}, rowCount))
        << "step " << step << " names '" << a << "' '" << b << "' '" << c << "'";
  }
}

// The view is the hold: no other thread gets TableLock while it lives.
TEST(SiteTables, ALockedViewHoldsTableLockUntilItGoes) {
  SiteTables tables;
  tables.SetResultCell(kLensSite, kNameColumn, 3, "kept");
  ASSERT_EQ(RowsFound(tables, kLensSite, {"kept"}, 10), std::vector<int>{3});
  const auto otherThreadGetsTheLock = [&] {
    return std::async(std::launch::async, [&] {
             std::unique_lock lock(tables.TableLock(), std::try_to_lock);
             return lock.owns_lock();
           }).get();
  };
  {
    LockedTables view = tables.Lock();
    view.Cells(kLensSite).At(kNameColumn, 3) = "moved";
    EXPECT_FALSE(otherThreadGetsTheLock());
  }
  EXPECT_TRUE(otherThreadGetsTheLock());
  // Written past the index, found by it all the same.
  EXPECT_EQ(RowsFound(tables, kLensSite, {"moved"}, 10), std::vector<int>{3});
  EXPECT_EQ(RowsFound(tables, kLensSite, {"kept"}, 10), std::vector<int>{});
}

TEST(SiteTables, RowsByNameStayWithinTheRowCountAndTheSelection) {
  SiteTables tables;
  for (int row = 1; row <= 6; ++row) tables.SetResultCell(kHubSite, kNameColumn, row, row % 2 ? "x" : "");
  EXPECT_EQ(RowsFound(tables, kHubSite, {"x"}, 4), (std::vector<int>{1, 3}));
  EXPECT_EQ(RowsFound(tables, kHubSite, {"x"}, 100), (std::vector<int>{1, 3, 5}));
  EXPECT_EQ(RowsFound(tables, kHubSite, {""}, 5), (std::vector<int>{2, 4}));
  EXPECT_EQ(RowsFound(tables, kHubSite, {"x", "x"}, 7), (std::vector<int>{1, 3, 5}));
  tables.SetSiteSelected(kHubSite, false);
  EXPECT_TRUE(RowsFound(tables, kHubSite, {"x"}, 7).empty());
  EXPECT_TRUE(RowsFound(tables, kLensSite, {"x"}, 7).empty());
}

}  // namespace
}  // namespace marloway
