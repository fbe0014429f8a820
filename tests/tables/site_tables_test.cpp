/*
 * Drives SiteTables through its calls and checks what a write leaves behind: the cell's text, its
 * write count, the rectangle of changed cells and the wake of the window. Selection stands before
 * all of these, so several tests deselect a site, write to it and select it again to see what was
 * really stored. TakeChanged empties the rectangles and arms the next wake, so its place among the
 * writes matters. Where results are too many to list, a slower way gives them: a scan of the names
 * for the rows found by name, and single writes for the writes in bulk.
 */
#include "tables/site_tables.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace marloway {
namespace {

TEST(SiteTables, DeselectedSiteIsNeitherWrittenNorRead) {
  SiteTables tables;
  tables.SetResultCell(SiteKind::kHub, kNameColumn, 1, "apple");
  tables.SetSiteSelected(SiteKind::kHub, false);

  // Both writes are dropped, not kept for later: after the site is selected again the name is
  // still "apple" and the result still empty.
  tables.SetResultCell(SiteKind::kHub, kNameColumn, 1, "pear");
  tables.SetResultCell(SiteKind::kHub, kResultColumn, 1, "Exists");
  EXPECT_EQ(tables.GetResultCell(SiteKind::kHub, kNameColumn, 1), "");
  EXPECT_TRUE(tables.CellEquals(SiteKind::kHub, kNameColumn, 1, ""));
  // StoredCell looks past the selection, which is how the test tells a hidden text from a lost
  // one.
  EXPECT_EQ(tables.StoredCell(SiteKind::kHub, kNameColumn, 1), "apple");

  tables.SetSiteSelected(SiteKind::kHub, true);
  EXPECT_EQ(tables.GetResultCell(SiteKind::kHub, kNameColumn, 1), "apple");
  EXPECT_EQ(tables.GetResultCell(SiteKind::kHub, kResultColumn, 1), "");
  // The other table never noticed.
  EXPECT_EQ(tables.GetResultCell(SiteKind::kLens, kNameColumn, 1), "");
}

// The cell in the last row and last column is written beside its neighbours, so a wrong offset
// into the storage would show up as a text in another cell.
TEST(SiteTables, LastRowAndColumnAreTheirOwn) {
  SiteTables tables;
  tables.SetResultCell(SiteKind::kLens, kRankColumn, kMaxNames, "7");
  tables.SetResultCell(SiteKind::kLens, kNameColumn, 1, "first");
  EXPECT_EQ(tables.GetResultCell(SiteKind::kLens, kRankColumn, kMaxNames), "7");
  EXPECT_EQ(tables.GetResultCell(SiteKind::kLens, kPopularityColumn, kMaxNames), "");
  EXPECT_EQ(tables.GetResultCell(SiteKind::kLens, kNameColumn, 1), "first");
}

TEST(SiteTables, WritesAreRecordedOnlyWhenTheyHappen) {
  SiteTables tables;
  int wakes = 0;
  tables.SetChangeWake([&wakes] { ++wakes; });
  tables.SetResultCell(SiteKind::kLens, kLinkColumn, 4, "Visit");
  tables.SetSiteSelected(SiteKind::kLens, false);
  tables.SetResultCell(SiteKind::kLens, kLinkColumn, 5, "Visit");
  // ChangedCells has one optional rectangle for each site, the lens first. A CellRect gives first
  // column, first row, last column, last row, both ends included, so one cell repeats its own
  // position.
  EXPECT_EQ(tables.TakeChanged(),
            (ChangedCells{CellRect{kLinkColumn, 4, kLinkColumn, 4}, std::nullopt}));
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(tables.TakeChanged(), ChangedCells{}) << "taken once";
  // The lens site is still deselected, so this write is dropped and neither marks a cell nor wakes
  // the window, although the changes were just taken.
  tables.SetResultCell(SiteKind::kLens, kLinkColumn, 6, "Visit");
  EXPECT_EQ(tables.TakeChanged(), ChangedCells{});
  EXPECT_EQ(wakes, 1);
}

// The window is woken by the first write after it took the changes, and
// each site's rectangle holds every cell written since.
TEST(SiteTables, TheFirstWriteAfterATakeWakesAndTheRectangleGrows) {
  SiteTables tables;
  int wakes = 0;
  tables.SetChangeWake([&wakes] { ++wakes; });
  tables.SetResultCell(SiteKind::kHub, kRankColumn, 9, "3");
  tables.SetResultCell(SiteKind::kHub, kNameColumn, 2, "a");
  tables.SetResultCell(SiteKind::kLens, kResultColumn, 7, "Exists");
  tables.SetResultCell(SiteKind::kHub, kResultColumn, 5, "Error");
  // One wake covers both sites: the first hub write sent it, and the lens write that followed
  // found it already sent.
  EXPECT_EQ(wakes, 1);
  // The hub writes were in rows 9, 2 and 5, from the Name to the Rank column, so their rectangle
  // spans rows 2 to 9 and also takes in cells that were not written.
  EXPECT_EQ(tables.TakeChanged(), (ChangedCells{CellRect{kResultColumn, 7, kResultColumn, 7},
                                                CellRect{kNameColumn, 2, kRankColumn, 9}}));
  {
    LockedTables view = tables.Lock();
    view.MarkChanged(SiteKind::kLens, {0, 1, kColumnCount - 1, 40});
    // Marking the same rectangle again neither enlarges it nor wakes the window a second time.
    view.MarkChanged(SiteKind::kLens, {0, 1, kColumnCount - 1, 40});
  }
  EXPECT_EQ(wakes, 2);
  EXPECT_EQ(tables.TakeChanged(),
            (ChangedCells{CellRect{0, 1, kColumnCount - 1, 40}, std::nullopt}));
}

TEST(SiteTables, WriteCountsMoveWithEachWriteOfTheirCellOnly) {
  SiteTables tables;
  // WriteCount is read with TableLock held. The lambda lets go of it on return, so the writes
  // between two readings run without it.
  const auto count = [&tables](SiteKind site, int column, int row) {
    std::lock_guard lock(tables.TableLock());
    return tables.WriteCount(site, column, row);
  };
  // One starting value serves for all the cells below, since none has been written yet.
  const std::uint32_t before = count(SiteKind::kLens, kResultColumn, 3);
  tables.SetResultCell(SiteKind::kLens, kResultColumn, 3, "Exists");
  tables.SetResultCell(SiteKind::kLens, kResultColumn, 3, "Exists");
  EXPECT_EQ(count(SiteKind::kLens, kResultColumn, 3), before + 2) << "the same text is a write too";
  EXPECT_EQ(count(SiteKind::kLens, kResultColumn, 4), before);
  EXPECT_EQ(count(SiteKind::kLens, kLinkColumn, 3), before);
  EXPECT_EQ(count(SiteKind::kHub, kResultColumn, 3), before);
  tables.SetSiteSelected(SiteKind::kLens, false);
  tables.SetResultCell(SiteKind::kLens, kResultColumn, 3, "Error");
  EXPECT_EQ(count(SiteKind::kLens, kResultColumn, 3), before + 2) << "a dropped write";
  // The view is a temporary that goes at the end of this statement, so the lock is free again
  // before the next count. Marking raises the count of each cell in the rectangle, here the Link
  // to Rank columns of rows 2 and 3. Result in row 3 and Link in row 4 lie just outside it.
  tables.Lock().MarkChanged(SiteKind::kHub, {kLinkColumn, 2, kRankColumn, 3});
  EXPECT_EQ(count(SiteKind::kHub, kPopularityColumn, 2), before + 1);
  EXPECT_EQ(count(SiteKind::kHub, kRankColumn, 3), before + 1);
  EXPECT_EQ(count(SiteKind::kHub, kResultColumn, 3), before);
  EXPECT_EQ(count(SiteKind::kHub, kLinkColumn, 4), before);
}

// One row's link text and name, with the address they must give. The link text only chooses the
// base; the name is then appended to it.
struct LinkCase {
  SiteKind site;
  const char* link;
  const char* name;
  const char* expected;
};

// The claim base is used only for the site's own claim text, letter for letter. Another case, a
// trailing space or the other site's claim text gives the page base, and an empty name leaves the
// base bare.
const LinkCase kLinkCases[] = {
    {SiteKind::kLens, "Claim this lense", "apple-pie",
     "http://lens.test/lensmaster/claim_lens/apple-pie"},
    {SiteKind::kLens, "Visit", "apple-pie", "http://lens.test/apple-pie"},
    {SiteKind::kLens, "Timeout", "apple-pie", "http://lens.test/apple-pie"},
    {SiteKind::kLens, "", "apple-pie", "http://lens.test/apple-pie"},
    {SiteKind::kLens, "claim this lense", "apple-pie", "http://lens.test/apple-pie"},
    {SiteKind::kLens, "Claim this lense ", "apple-pie", "http://lens.test/apple-pie"},
    {SiteKind::kLens, "Claim this hub", "apple-pie", "http://lens.test/apple-pie"},
    {SiteKind::kHub, "Claim this hub", "apple_pie",
     "http://hub.test/hubtool/create/name/?title=apple_pie"},
    {SiteKind::kHub, "Claim this lense", "apple_pie", "http://hub.test/hub/apple_pie"},
    {SiteKind::kHub, "Exists", "apple_pie", "http://hub.test/hub/apple_pie"},
    {SiteKind::kHub, "Claim this hub", "", "http://hub.test/hubtool/create/name/?title="},
    {SiteKind::kHub, "Visit", "", "http://hub.test/hub/"},
    // Names go out exactly as stored.
    {SiteKind::kLens, "Visit", "a&b?c d\xc3\xa9", "http://lens.test/a&b?c d\xc3\xa9"},
    {SiteKind::kHub, "Claim this hub", "x#y%20",
     "http://hub.test/hubtool/create/name/?title=x#y%20"},
};

// The four bases all differ, so a built link shows which one was chosen.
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
        << "site " << SiteNumber(c.site) << " link '" << c.link << "' name '" << c.name << "'";
  }
}

// By number, 1 is the lens table and 2 the hub table; any other number names
// neither: its writes change nothing, its reads are empty and its link is the
// bare hub page base. 257 and -255 are 1 when cut to a byte.
TEST(SiteTables, SiteNumbersNameTheirTableAndOtherNumbersNone) {
  const struct {
    int number;
    std::optional<SiteKind> site;
  } kCases[] = {{1, SiteKind::kLens}, {2, SiteKind::kHub}, {0, std::nullopt},   {3, std::nullopt},
                {-1, std::nullopt},   {257, std::nullopt}, {-255, std::nullopt}};
  for (const auto& c : kCases) {
    SiteTables tables(TestAddresses());
    tables.SetResultCell(SiteKind::kLens, kNameColumn, 1, "lens-name");
    tables.SetResultCell(SiteKind::kLens, kLinkColumn, 1, "Claim this lense");
    tables.SetResultCell(SiteKind::kHub, kNameColumn, 1, "hub-name");
    tables.SetResultCell(SiteKind::kHub, kLinkColumn, 1, "Claim this hub");
    // A number without a table gets the hub page base with no name after it, since its cells read
    // as empty.
    const std::string expectedLink = !c.site ? "http://hub.test/hub/"
                                     : c.site == SiteKind::kLens
                                         ? "http://lens.test/lensmaster/claim_lens/lens-name"
                                         : "http://hub.test/hubtool/create/name/?title=hub-name";
    EXPECT_EQ(tables.BuildResultLink(c.number, kLinkColumn, 1), expectedLink) << c.number;
    const std::string expectedName = !c.site ? "" : tables.StoredCell(*c.site, kNameColumn, 1);
    EXPECT_EQ(tables.GetResultCell(c.number, kNameColumn, 1), expectedName) << c.number;

    tables.SetResultCell(c.number, kResultColumn, 1, "Exists");
    for (SiteKind site : kSites) {
      // An empty optional equals no site, so for a number such as 257 both tables must stay empty.
      // For 1 only the lens cell may hold the text.
      EXPECT_EQ(tables.StoredCell(site, kResultColumn, 1), site == c.site ? "Exists" : "")
          << c.number << " site " << SiteNumber(site);
    }
  }
}

// Both the claim text and the name read as empty while the site is deselected, so the link falls
// back to the page base with nothing after it.
TEST(SiteTables, BuildResultLinkOfADeselectedSiteIsTheBarePageBase) {
  SiteTables tables(TestAddresses());
  tables.SetResultCell(SiteKind::kLens, kNameColumn, 1, "apple");
  tables.SetResultCell(SiteKind::kLens, kLinkColumn, 1, "Claim this lense");
  tables.SetSiteSelected(SiteKind::kLens, false);
  EXPECT_EQ(tables.BuildResultLink(SiteKind::kLens, kLinkColumn, 1), "http://lens.test/");
}

}  // namespace
}  // namespace marloway

#include <random>

#include "tables/column_sort.h"

namespace marloway {
namespace {

// The plain answer to compare with: rows 1 to rowCount - 1 in rising order.
std::vector<int> RowsByScan(const SiteTables& t, SiteKind site,
                            std::initializer_list<std::string_view> names, int rowCount) {
  std::vector<int> rows;
  // A site that is not selected has no row a write could change.
  if (!t.IsSiteSelected(site)) return rows;
  for (int row = 1; row < rowCount; ++row) {
    const std::string cell = t.GetResultCell(site, kNameColumn, row);
    for (std::string_view n : names) {
      if (cell == n) {
        rows.push_back(row);
        // A row is listed once even when the same name was asked for twice.
        break;
      }
    }
  }
  return rows;
}

// Keeps the rows in the order they are handed over. Comparing with RowsByScan therefore also
// checks that they come in rising order and without repeats.
std::vector<int> RowsFound(SiteTables& t, SiteKind site,
                           std::initializer_list<std::string_view> names, int rowCount) {
  std::vector<int> rows;
  t.ForEachRowNamedAnyOf(site, names, rowCount, [&](int row) { rows.push_back(row); });
  return rows;
}

// The rows found by name must be exactly those a scan of the Name column
// finds, whatever happened to the table: renames, sorts, deselection.
TEST(SiteTables, RowsByNameAlwaysMatchAScan) {
  std::mt19937 random(20261222);
  // Seven texts for about 45 rows make shared names common. "a-b", "a_b" and "ab" are close but
  // must stay different names, and the empty name is looked up like the others.
  const char* vocabulary[] = {"", "a", "b", "a-b", "a_b", "ab", "c"};
  SiteTables tables;
  SortState sort;
  for (int step = 0; step < 4000; ++step) {
    const SiteKind site = kSites[random() % 2];
    // Between 1 and 40, while the writes reach beyond row 40, so some matching names lie past the
    // row count and must not be reported.
    const int rowCount = 1 + static_cast<int>(random() % 40);
    switch (random() % 6) {
      case 0:
      case 1:
        tables.SetResultCell(site, kNameColumn, 1 + static_cast<int>(random() % 45),
                             vocabulary[random() % 7]);
        break;
      case 2: SortByColumn(tables, sort, site, static_cast<int>(random() % 5), rowCount); break;
      // Writes to columns 1 to 4 with texts from the same vocabulary: a lookup must not take them
      // for names.
      case 3:
        tables.SetResultCell(site, static_cast<int>(1 + random() % 4),
                             1 + static_cast<int>(random() % 45), vocabulary[random() % 7]);
        break;
      // Deselects one time in four. The state lasts until a later step changes it, so the writes
      // in between are dropped and the lookups must find nothing.
      case 4: tables.SetSiteSelected(site, random() % 4 != 0); break;
      default: {
        const int first = 1 + static_cast<int>(random() % 45);
        if (random() % 2 == 0) {
          // Both ends are cleared, so this covers one to five rows.
          tables.ClearResultRows(site, first, first + static_cast<int>(random() % 5));
        } else {
          // Zero to four texts, so an empty run is tried too.
          std::vector<std::string> texts(random() % 5);
          for (std::string& text : texts) text = vocabulary[random() % 7];
          tables.SetResultColumn(site, static_cast<int>(random() % 2), first, texts);
        }
        break;
      }
    }
    const std::string_view a = vocabulary[random() % 7];
    const std::string_view b = vocabulary[random() % 7];
    const std::string_view c = vocabulary[random() % 7];
    // The lookup runs in every step, so the next write meets an index that is already built. It
    // stops at the first mismatch because the later steps build on the same tables.
    ASSERT_EQ(RowsFound(tables, site, {a, b, c}, rowCount),
              RowsByScan(tables, site, {a, b, c}, rowCount))
        << "step " << step << " names '" << a << "' '" << b << "' '" << c << "'";
  }
}

// A run of writes in one call leaves the tables as the cell-by-cell writes
// would: the texts, each cell's write count, the changes taken, the wakes.
TEST(SiteTables, WritesInBulkEqualTheirCellByCellWrites) {
  const std::vector<std::string> names = {"a", "", "a-b", "a long name past the small buffer"};
  struct Case {
    const char* what;
    // firstRow is where either kind of write begins. Four texts from kMaxNames - 3 end exactly at
    // kMaxNames, and clearing from row 4 to row 3 touches no row.
    int column, firstRow;
    std::vector<std::string> texts;  // empty: rows firstRow to lastRow are cleared
    int lastRow;
  } cases[] = {
      {"names from row 1", kNameColumn, 1, names, 0},
      {"results up to the last row", kResultColumn, kMaxNames - 3, names, 0},
      {"no texts", kNameColumn, 5, {}, 0},
      {"rows cleared", 0, 2, {}, 3},
      {"every row cleared", 0, 1, {}, kMaxNames},
      {"no rows cleared", 0, 4, {}, 3},
  };
  for (const Case& c : cases) {
    // With the hub deselected both ways of writing must change nothing, not even a count.
    for (bool hubSelected : {true, false}) {
      SiteTables bulk, single;
      int bulkWakes = 0, singleWakes = 0;
      bulk.SetChangeWake([&] { ++bulkWakes; });
      single.SetChangeWake([&] { ++singleWakes; });
      for (SiteTables* t : {&bulk, &single}) {
        for (int row = 1; row <= kMaxNames; row += 997) {
          for (int column = 0; column < kColumnCount; ++column)
            t->SetResultCell(SiteKind::kHub, column, row, "old " + std::to_string(row));
        }
        // The name index is made now, so that the writes must keep it true.
        std::ignore = RowsFound(*t, SiteKind::kHub, {"old 998"}, kTableRows);
        // Comes after the filling and the lookup, which both need the site selected.
        t->SetSiteSelected(SiteKind::kHub, hubSelected);
        // Clears what the filling left behind, so that the changes taken later, and the wake
        // before them, belong to the writes under test.
        std::ignore = t->TakeChanged();
      }
      bulkWakes = singleWakes = 0;
      if (c.texts.empty()) {
        bulk.ClearResultRows(SiteKind::kHub, c.firstRow, c.lastRow);
        for (int column = 0; column < kColumnCount; ++column) {
          for (int row = c.firstRow; row <= c.lastRow; ++row)
            single.SetResultCell(SiteKind::kHub, column, row, "");
        }
      } else {
        bulk.SetResultColumn(SiteKind::kHub, c.column, c.firstRow, c.texts);
        for (std::size_t i = 0; i < c.texts.size(); ++i)
          single.SetResultCell(SiteKind::kHub, c.column, c.firstRow + static_cast<int>(i),
                               c.texts[i]);
      }
      SCOPED_TRACE(std::string(c.what) + (hubSelected ? "" : ", hub not selected"));
      EXPECT_EQ(bulk.TakeChanged(), single.TakeChanged());
      // A run in bulk may wake the window no more often than single writes do: once, at the first
      // cell written, and not at all when nothing was written.
      EXPECT_EQ(bulkWakes, singleWakes);
      // Held over the whole comparison, because WriteCount is read under it.
      std::lock_guard hold(bulk.TableLock());
      for (int column = 0; column < kColumnCount; ++column) {
        // Starts at row 0, which none of the writes address, so a write that slipped one row up
        // would be seen.
        for (int row = 0; row <= kMaxNames; ++row) {
          ASSERT_EQ(bulk.StoredCell(SiteKind::kHub, column, row),
                    single.StoredCell(SiteKind::kHub, column, row))
              << column << "," << row;
          ASSERT_EQ(bulk.WriteCount(SiteKind::kHub, column, row),
                    single.WriteCount(SiteKind::kHub, column, row))
              << column << "," << row;
          ASSERT_EQ(bulk.StoredCell(SiteKind::kLens, column, row), "") << column << "," << row;
        }
      }
      // A lookup finds nothing on a deselected site, so both are selected again before their
      // indexes are compared.
      bulk.SetSiteSelected(SiteKind::kHub, true);
      single.SetSiteSelected(SiteKind::kHub, true);
      // "a" and the long name come from the new texts and "old 998" from the filling, which shows
      // both that new names are found and that old ones go when their row is cleared.
      for (const std::string& name : {std::string("a"), std::string("old 998"), names[3]})
        EXPECT_EQ(RowsFound(bulk, SiteKind::kHub, {name}, kTableRows),
                  RowsFound(single, SiteKind::kHub, {name}, kTableRows))
            << name;
    }
  }
}

// The view is the hold: no other thread gets TableLock while it lives.
TEST(SiteTables, ALockedViewHoldsTableLockUntilItGoes) {
  SiteTables tables;
  tables.SetResultCell(SiteKind::kLens, kNameColumn, 3, "kept");
  // This lookup builds the index before the view opens, so the write through the view makes it out
  // of date.
  ASSERT_EQ(RowsFound(tables, SiteKind::kLens, {"kept"}, 10), std::vector<int>{3});
  const auto otherThreadGetsTheLock = [&] {
    // The attempt needs a thread of its own, because the question is whether another thread is
    // kept out while this one has the view.
    return std::async(std::launch::async,
                      [&] {
                        // try_to_lock gives up at once. A waiting lock would never return here,
                        // since this thread waits for the answer while it keeps the view.
                        std::unique_lock lock(tables.TableLock(), std::try_to_lock);
                        return lock.owns_lock();
                      })
        .get();
  };
  {
    LockedTables view = tables.Lock();
    // Writes straight into the cell, without SetResultCell and without marking it as changed.
    view.Cells(SiteKind::kLens).At(kNameColumn, 3) = "moved";
    EXPECT_FALSE(otherThreadGetsTheLock());
  }
  EXPECT_TRUE(otherThreadGetsTheLock());
  // Written past the index, found by it all the same.
  EXPECT_EQ(RowsFound(tables, SiteKind::kLens, {"moved"}, 10), std::vector<int>{3});
  EXPECT_EQ(RowsFound(tables, SiteKind::kLens, {"kept"}, 10), std::vector<int>{});
}

TEST(SiteTables, RowsByNameStayWithinTheRowCountAndTheSelection) {
  SiteTables tables;
  for (int row = 1; row <= 6; ++row)
    tables.SetResultCell(SiteKind::kHub, kNameColumn, row, row % 2 ? "x" : "");
  // Rows 1, 3 and 5 hold "x". A row count of 4 ends at row 3, so row 5 is left out; a count of 100
  // reaches it.
  EXPECT_EQ(RowsFound(tables, SiteKind::kHub, {"x"}, 4), (std::vector<int>{1, 3}));
  EXPECT_EQ(RowsFound(tables, SiteKind::kHub, {"x"}, 100), (std::vector<int>{1, 3, 5}));
  EXPECT_EQ(RowsFound(tables, SiteKind::kHub, {""}, 5), (std::vector<int>{2, 4}));
  // Asking for the same name twice still gives each row once.
  EXPECT_EQ(RowsFound(tables, SiteKind::kHub, {"x", "x"}, 7), (std::vector<int>{1, 3, 5}));
  tables.SetSiteSelected(SiteKind::kHub, false);
  EXPECT_TRUE(RowsFound(tables, SiteKind::kHub, {"x"}, 7).empty());
  // The lens table is selected but has no names, so the hub's rows must not turn up there.
  EXPECT_TRUE(RowsFound(tables, SiteKind::kLens, {"x"}, 7).empty());
}

}  // namespace
}  // namespace marloway
