/*
 * Drives the column sort over small hand-written tables, over thousands of random ones and against
 * a concurrent writer. The expected order is written out for the small tables; for the random ones
 * a slow exchange pass, LiteralSortByColumn, runs on an identical second table and the two must
 * agree cell by cell after each press. Row 0 is the header, so a row count passed to the sort is
 * one more than the number of rows it may move. Before checks on changed cells, TakeChanged is
 * called once to drop what the setup itself marked.
 */
#include "tables/column_sort.h"
#include "tables/literal_sort.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace marloway {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Copies rows 0 to lastRow inclusive. Row 0 is taken along so that a comparison also shows a sort
// that moved the header.
Rows Snapshot(const SiteTables& tables, SiteKind site, int lastRow) {
  Rows rows;
  for (int r = 0; r <= lastRow; ++r) {
    std::vector<std::string> row;
    for (int c = 0; c < kColumnCount; ++c) row.push_back(tables.StoredCell(site, c, r));
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string Describe(const Rows& rows) {
  std::string out;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    out += std::to_string(r) + ":";
    for (const std::string& cell : rows[r]) out += " [" + cell + "]";
    out += "\n";
  }
  return out;
}

struct CellToIntCase {
  const char* text;
  std::int32_t value;
};

// -1 stands for any text that is no number, so a cell holding -1 cannot be told from Timeout.
// Leading blanks pass and trailing ones do not; $1F is 1 * 16 + 15 = 31; 99999999999 does not fit
// 32 bits and falls to -1 as well. The smallest value is written as a subtraction because
// 2147483648 on its own does not fit an int.
const CellToIntCase kCellToIntCases[] = {
    {"120", 120},
    {"0", 0},
    {" 12", 12},
    {"12 ", -1},
    {"", -1},
    {"---", -1},
    {"Timeout", -1},
    {"Error", -1},
    {"99999999999", -1},
    {"2147483647", 2147483647},
    {"-2147483648", -2147483647 - 1},
    {"$1F", 31},
    {"0x10", 16},
    {"x10", 16},
    {"-7", -7},
    {"+7", 7},
    {"12abc", -1},
    {"Socket Error # 10061", -1},
};

TEST(ColumnSort, CellToIntFollowsTheIntegerTextRule) {
  for (const CellToIntCase& c : kCellToIntCases) {
    EXPECT_EQ(CellToInt(c.text), c.value) << "text: '" << c.text << "'";
  }
}

struct CompareCase {
  int column;
  const char* a;
  const char* b;
  bool atOrAbove;
};

// Columns 0 to 2 compare as text, 3 and 4 as numbers read by CellToInt. That puts 9 above 10 in
// column 2 and below it in column 3. A negative number can rank under plain text: -2 against
// Timeout is -2 against -1.
const CompareCase kCompareCases[] = {
    {0, "apple", "apple", true},
    {0, "apple-pie", "apple", true},
    {0, "apple", "apple-pie", false},
    {0, "Banana", "apple", false},  // capitals rank below small letters
    {1, "", "Available", false},
    {1, "Available", "", true},
    {1, "", "", true},
    {2, "9", "10", true},
    {2, "\xC3\xA9", "z", true},  // bytes compare unsigned
    {2, "Visit", "Timeout", true},
    {3, "10", "9", true},
    {3, "9", "10", false},
    {3, "---", "", true},  // both -1
    {3, "", "Timeout", true},
    {3, "Timeout", "0", false},
    {3, " 12", "12", true},
    {3, "12 ", "0", false},
    {3, "99999999999", "-1", true},
    {4, "0x10", "15", true},
    {4, "$1F", "32", false},
    {4, "-2", "Timeout", false},
};

TEST(ColumnSort, CompareCellsByColumnKind) {
  for (const CompareCase& c : kCompareCases) {
    EXPECT_EQ(CompareCells(c.column, c.a, c.b), c.atOrAbove)
        << "column " << c.column << " '" << c.a << "' vs '" << c.b << "'";
  }
}

// Rows are tagged a, b, c ... in a column other than the sorted one, so the
// expected orders name the rows.
struct ExampleCase {
  const char* what;
  int column;
  std::vector<const char*> cells;
  const char* firstPress;
  const char* secondPress;
};

// The letters also pin the order of equal rows, which is not stable. In the first case the cells
// count as 120, -1, 7, -1, -1: the first press lifts each later row above its equals, so b, d, e
// come out as e, d, b. In the result case the equal rows a and e stand as e, a after the first
// press and as a, e after the second.
const ExampleCase kExamples[] = {
    {"link popularity", kPopularityColumn, {"120", "---", "7", "", "Timeout"}, "acedb", "edbca"},
    {"result", kResultColumn, {"Exists", "Available", "Error", "", "Exists"}, "eacbd", "dbcae"},
    {"name", kNameColumn, {"apple", "Banana", "apple-pie", "Apple", ""}, "cabde", "edbac"},
    {"number 10 above 9", kRankColumn, {"9", "10"}, "ba", "ab"},
    {"text 9 above 10", kLinkColumn, {"9", "10"}, "ab", "ba"},
    {"leading and trailing blank", kPopularityColumn, {"12 ", " 12", "5"}, "bca", "acb"},
    {"too large for 32 bits", kPopularityColumn, {"99999999999", "0", "---"}, "bca", "cab"},
    {"one row", kResultColumn, {"Exists"}, "a", "a"},
};

std::string RowTags(const SiteTables& tables, int tagColumn, int n) {
  std::string tags;
  for (int r = 1; r <= n; ++r) tags += tables.StoredCell(SiteKind::kLens, tagColumn, r);
  return tags;
}

TEST(ColumnSort, WorkedExamples) {
  for (const ExampleCase& c : kExamples) {
    SiteTables tables;
    SortState state;
    const int n = static_cast<int>(c.cells.size());
    // The tags need a column that is not being sorted: the name column, or the result column when
    // names are sorted.
    const int tagColumn = c.column == kNameColumn ? kResultColumn : kNameColumn;
    for (int r = 1; r <= n; ++r) {
      tables.SetResultCell(SiteKind::kLens, c.column, r, c.cells[static_cast<std::size_t>(r - 1)]);
      tables.SetResultCell(SiteKind::kLens, tagColumn, r,
                           std::string(1, static_cast<char>('a' + r - 1)));
    }
    SortByColumn(tables, state, SiteKind::kLens, c.column, n + 1);
    EXPECT_EQ(RowTags(tables, tagColumn, n), c.firstPress) << c.what;
    // The stored direction is the one the next press will use: 0 before any press, 2 after a press
    // that sorted from the highest down, 1 after the reverse. It flips for a single row too, where
    // nothing can move.
    EXPECT_EQ(state.At(SiteKind::kLens, c.column), 2) << c.what;
    SortByColumn(tables, state, SiteKind::kLens, c.column, n + 1);
    EXPECT_EQ(RowTags(tables, tagColumn, n), c.secondPress) << c.what;
    EXPECT_EQ(state.At(SiteKind::kLens, c.column), 1) << c.what;
  }
}

TEST(ColumnSort, EachTableAndColumnKeepsItsOwnDirection) {
  SiteTables tables;
  SortState state;
  SortByColumn(tables, state, SiteKind::kLens, kResultColumn, 10);
  SortByColumn(tables, state, SiteKind::kLens, kPopularityColumn, 10);
  SortByColumn(tables, state, SiteKind::kHub, kResultColumn, 10);
  SortByColumn(tables, state, SiteKind::kHub, kResultColumn, 10);
  SortByColumn(tables, state, SiteKind::kLens, kResultColumn, 10);
  // Five directions for the lens table, then five for the hub table. Two presses leave 1 (lens
  // result at index 1, hub result at 6), one press leaves 2 (lens popularity at 3), and untouched
  // columns stay 0.
  const std::array<std::uint8_t, 10> expected{0, 1, 0, 2, 0, 0, 1, 0, 0, 0};
  EXPECT_EQ(state.directions, expected);
  state.Reset();
  EXPECT_EQ(state.directions, (std::array<std::uint8_t, 10>{}));
}

// By number, 1 sorts the lens table and 2 the hub table; any other number
// sorts neither and flips no direction. 257 is 1 when cut to a byte.
TEST(ColumnSort, SiteNumbersSortTheirTableAndOtherNumbersNone) {
  const struct {
    int number;
    std::optional<SiteKind> site;
  } kCases[] = {{1, SiteKind::kLens},
                {2, SiteKind::kHub},
                {0, std::nullopt},
                {3, std::nullopt},
                {257, std::nullopt}};
  for (const auto& c : kCases) {
    SiteTables tables;
    SortState state;
    for (SiteKind site : kSites) {
      int row = 1;
      for (const char* name : {"b", "c", "a"}) tables.SetResultCell(site, kNameColumn, row++, name);
    }
    SortByColumn(tables, state, c.number, kNameColumn, 4);
    for (SiteKind site : kSites) {
      // An empty optional equals neither site, so for 0, 3 and 257 both tables must keep the order
      // b, c, a with direction 0.
      const bool sorted = site == c.site;
      std::string names;
      for (int row = 1; row <= 3; ++row) names += tables.StoredCell(site, kNameColumn, row);
      EXPECT_EQ(names, sorted ? "cba" : "bca") << c.number << " site " << SiteNumber(site);
      EXPECT_EQ(state.At(site, kNameColumn), sorted ? 2 : 0) << c.number;
    }
  }
}

// Several texts stand for one number, such as " 12" and "12", "0x10" and "16", "$1F" and "31". In
// a number column they tie while still differing as text, so a comparison of cells shows which of
// the tied rows went where.
const char* const kValuePool[] = {
    "",       "---",       "Timeout",    "Error",
    "Exists", "Available", "Visit",      "Claim this lense",
    " 12",    "12 ",       "12",         "$1F",
    "0x10",   "31",        "16",         "99999999999",
    "-1",     "-5",        "+7",         "apple",
    "Apple",  "apple-pie", "Banana",     "\xC3\xA9t\xC3\xA9",
    "9",      "10",        "2147483647", "-2147483648",
    "  -5",   "x0",        "0",          "Socket Error # 10054",
};

// A table with few distinct values per column, so that ties abound.
void FillRandomTable(SiteTables& tables, SiteKind site, int rows, std::mt19937& random) {
  std::uniform_int_distribution<std::size_t> poolIndex(0, std::size(kValuePool) - 1);
  const bool uniqueNames = random() % 2 == 0;
  for (int c = 0; c < kColumnCount; ++c) {
    std::vector<std::string> values;
    const std::size_t distinct = 1 + random() % 6;
    for (std::size_t v = 0; v < distinct; ++v) values.push_back(kValuePool[poolIndex(random)]);
    if (c >= kPopularityColumn && random() % 3 == 0) {
      for (int v = 0; v < 20; ++v)
        values.push_back(std::to_string(static_cast<int>(random() % 50)));
    }
    for (int r = 1; r <= rows; ++r) {
      std::string text = values[random() % values.size()];
      if (c == kNameColumn && uniqueNames) text = "name" + std::to_string(random() % 1000);
      tables.SetResultCell(site, c, r, text);
    }
  }
}

void CompareWithLiteralPass(int tablesToTry, int minRows, int maxRows, unsigned seed) {
  std::mt19937 random(seed);
  // Built once: a table is 50005 texts per site, too many to build per case.
  SiteTables fast;
  SiteTables literal;
  int usedRows = 0;
  for (int t = 0; t < tablesToTry; ++t) {
    for (SiteTables* tables : {&fast, &literal}) {
      for (SiteKind site : kSites) {
        for (int c = 0; c < kColumnCount; ++c) {
          for (int r = 1; r <= usedRows; ++r) tables->SetResultCell(site, c, r, "");
        }
      }
    }
    const SiteKind site = random() % 2 == 0 ? SiteKind::kLens : SiteKind::kHub;
    const int n =
        minRows + static_cast<int>(random() % static_cast<unsigned>(maxRows - minRows + 1));
    usedRows = n + 2;
    SortState fastState;
    SortState literalState;
    // Two rows past the sorted ones, which neither sort may touch.
    std::mt19937 fillA(static_cast<unsigned>(random()));
    // A copy of the generator in the same state, so both tables receive the same texts.
    std::mt19937 fillB = fillA;
    FillRandomTable(fast, site, n + 2, fillA);
    FillRandomTable(literal, site, n + 2, fillB);

    const int presses = 1 + static_cast<int>(random() % 4);
    int column = static_cast<int>(random() % kColumnCount);
    std::string pressed;
    for (int p = 0; p < presses; ++p) {
      // The column usually stays, so a run of presses often sorts one column down and then up,
      // starting from the order the press before left.
      if (random() % 3 == 0) column = static_cast<int>(random() % kColumnCount);
      pressed += std::to_string(column);
      SortByColumn(fast, fastState, site, column, n + 1);
      LiteralSortByColumn(literal, literalState, site, column, n + 1);
      const Rows expected = Snapshot(literal, site, n + 2);
      const Rows actual = Snapshot(fast, site, n + 2);
      ASSERT_EQ(actual, expected) << "table " << t << " n " << n << " presses " << pressed
                                  << "\nexpected\n"
                                  << Describe(expected) << "actual\n"
                                  << Describe(actual);
      ASSERT_EQ(fastState.directions, literalState.directions);
    }
  }
}

TEST(ColumnSort, SameOrderAsTheLiteralPassOnSmallTables) {
  CompareWithLiteralPass(3000, 0, 40, 20240501);
}

TEST(ColumnSort, SameOrderAsTheLiteralPassOnLargerTables) {
  // Far fewer tables here because the literal pass compares n * (n + 1) / 2 pairs a press: 45150
  // for 300 rows against 820 for 40.
  CompareWithLiteralPass(60, 100, 300, 77);
}

TEST(ColumnSort, SortingOneTableLeavesTheOtherUntouched) {
  SiteTables tables;
  SortState state;
  std::mt19937 random(5);
  FillRandomTable(tables, SiteKind::kLens, 50, random);
  for (int r = 1; r <= 50; ++r) {
    // Names 101 to 150 have the same length, so text order is number order: the first press brings
    // name150 to row 1 of the lens table, while the hub table keeps name101 there.
    tables.SetResultCell(SiteKind::kLens, kNameColumn, r, "name" + std::to_string(100 + r));
    for (int c = 0; c < kColumnCount; ++c) {
      tables.SetResultCell(SiteKind::kHub, c, r, tables.GetResultCell(SiteKind::kLens, c, r));
    }
  }
  tables.TakeChanged();
  const Rows hubBefore = Snapshot(tables, SiteKind::kHub, 50);

  SortByColumn(tables, state, SiteKind::kLens, kNameColumn, 51);

  EXPECT_EQ(Snapshot(tables, SiteKind::kHub, 50), hubBefore);
  EXPECT_EQ(tables.StoredCell(SiteKind::kLens, kNameColumn, 1), "name150");
  EXPECT_NE(tables.StoredCell(SiteKind::kLens, kNameColumn, 1),
            tables.StoredCell(SiteKind::kHub, kNameColumn, 1));
  // An exchange moves whole rows, so the changed area spans columns 0 to kColumnCount - 1 over
  // rows 1 to 50, and the hub side reports nothing.
  EXPECT_EQ(tables.TakeChanged(),
            (ChangedCells{CellRect{0, 1, kColumnCount - 1, 50}, std::nullopt}));
  EXPECT_EQ(state.At(SiteKind::kHub, kNameColumn), 0);
}

// A press on a deselected site still counts as a press: no cell moves or is marked changed, but
// the direction goes to 2 and back to 1 as usual.
TEST(ColumnSort, UnselectedSiteKeepsItsRowsButFlipsTheDirection) {
  SiteTables tables;
  SortState state;
  std::mt19937 random(9);
  FillRandomTable(tables, SiteKind::kHub, 30, random);
  tables.TakeChanged();
  tables.SetSiteSelected(SiteKind::kHub, false);
  const Rows before = Snapshot(tables, SiteKind::kHub, 31);

  SortByColumn(tables, state, SiteKind::kHub, kResultColumn, 31);
  EXPECT_EQ(Snapshot(tables, SiteKind::kHub, 31), before);
  EXPECT_EQ(state.At(SiteKind::kHub, kResultColumn), 2);
  SortByColumn(tables, state, SiteKind::kHub, kResultColumn, 31);
  EXPECT_EQ(Snapshot(tables, SiteKind::kHub, 31), before);
  EXPECT_EQ(state.At(SiteKind::kHub, kResultColumn), 1);
  EXPECT_EQ(tables.TakeChanged(), ChangedCells{});
}

TEST(ColumnSort, RowCountsWithoutRowsToMove) {
  // The count includes the header, so 2 stands for one row and the smaller values for none. Row 2
  // holds z, which would rise above b if a count of 2 were taken as two rows.
  for (int rowCount : {-3, 0, 1, 2}) {
    SiteTables tables;
    SortState state;
    tables.SetResultCell(SiteKind::kLens, kNameColumn, 1, "b");
    tables.SetResultCell(SiteKind::kLens, kNameColumn, 2, "z");
    tables.TakeChanged();
    SortByColumn(tables, state, SiteKind::kLens, kNameColumn, rowCount);
    EXPECT_EQ(tables.StoredCell(SiteKind::kLens, kNameColumn, 1), "b") << rowCount;
    EXPECT_EQ(tables.TakeChanged(), ChangedCells{}) << rowCount;
    EXPECT_EQ(state.At(SiteKind::kLens, kNameColumn), 2) << rowCount;
  }
}

TEST(ColumnSort, NeverReachesPastTheLastTableRow) {
  SiteTables tables;
  SortState state;
  for (int r = 1; r <= kMaxNames; ++r)
    tables.SetResultCell(SiteKind::kLens, kRankColumn, r, std::to_string(r % 10));
  tables.TakeChanged();
  // The count runs past the end of the table on purpose; the sort has to stop at row kMaxNames.
  // Ranks are r % 10, so a descending press puts a 9 first and a 0 last.
  SortByColumn(tables, state, SiteKind::kLens, kRankColumn, kTableRows + 500);
  const ChangedCells changed = tables.TakeChanged();
  ASSERT_TRUE(changed[0]);
  EXPECT_EQ(changed[0]->lastRow, kMaxNames);
  EXPECT_EQ(tables.StoredCell(SiteKind::kLens, kRankColumn, 1), "9");
  EXPECT_EQ(tables.StoredCell(SiteKind::kLens, kRankColumn, kMaxNames), "0");
}

// A worker finds its row by name and writes it under one hold of TableLock,
// while the window keeps sorting; every write must land in its name's row.
TEST(ColumnSort, WritesByNameLandInTheirRowWhileSorting) {
  SiteTables tables;
  SortState state;
  constexpr int kNames = 300;
  constexpr int kRounds = 4;
  std::mt19937 random(13);
  FillRandomTable(tables, SiteKind::kLens, kNames, random);
  for (int r = 1; r <= kNames; ++r)
    tables.SetResultCell(SiteKind::kLens, kNameColumn, r, "w" + std::to_string(r));

  std::atomic<int> writes{0};
  std::atomic<int> missing{0};
  std::atomic<bool> done{false};
  std::atomic<int> sorts{0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::thread worker([&] {
    std::mt19937 order(21);
    std::vector<int> names(kNames);
    for (int i = 0; i < kNames; ++i) names[static_cast<std::size_t>(i)] = i + 1;
    for (int round = 0; round < kRounds; ++round) {
      std::shuffle(names.begin(), names.end(), order);
      for (int name : names) {
        const std::string text = "w" + std::to_string(name);
        {
          // The lookup and both writes share one hold. If the lock were dropped after the lookup,
          // a sort could move the name, and the numbers would land in the row of some other name.
          std::lock_guard lock(tables.TableLock());
          int row = 1;
          while (row <= kNames && !tables.CellEquals(SiteKind::kLens, kNameColumn, row, text))
            ++row;
          if (row > kNames) {
            ++missing;
          } else {
            // The value tells name and round apart: w5 in round 2 gets 5 * 4 + 2 = 22, a number no
            // other pair gives.
            tables.SetResultCell(SiteKind::kLens, kRankColumn, row,
                                 std::to_string(name * kRounds + round));
            tables.SetResultCell(SiteKind::kLens, kPopularityColumn, row, std::to_string(name % 7));
          }
        }
        // Every hundred writes the worker lets a sort in, so that a loaded
        // machine cannot starve the sorting thread of its turns.
        if (++writes % 100 == 0) {
          const int sorted = sorts.load();
          while (sorts.load() == sorted && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
          }
        }
      }
    }
    done = true;
  });

  int column = 0;
  int seenWrites = 0;
  while (!done && std::chrono::steady_clock::now() < deadline) {
    // Sort only after the worker got the lock again, so that sorts and
    // writes interleave however the lock is scheduled.
    if (writes.load() == seenWrites) {
      std::this_thread::yield();
      continue;
    }
    seenWrites = writes.load();
    SortByColumn(tables, state, SiteKind::kLens, column, kNames + 1);
    column = (column + 1) % kColumnCount;
    ++sorts;
  }
  // The thread is joined before the first assertion, since a failing ASSERT returns at once and
  // destroying a thread that is still joinable ends the process.
  worker.join();
  ASSERT_TRUE(done.load()) << "the worker did not finish in time";
  EXPECT_GT(sorts, 10);
  EXPECT_EQ(missing.load(), 0);

  // Counts how often each name turns up. A row lost or doubled by an exchange would leave a 0 or a
  // 2.
  std::vector<int> seen(kNames + 1, 0);
  for (int r = 1; r <= kNames; ++r) {
    const std::string name = tables.StoredCell(SiteKind::kLens, kNameColumn, r);
    ASSERT_EQ(name[0], 'w') << "row " << r;
    const int index = std::stoi(name.substr(1));
    ++seen[static_cast<std::size_t>(index)];
    const std::string lastWrite = std::to_string(index * kRounds + kRounds - 1);
    EXPECT_EQ(tables.StoredCell(SiteKind::kLens, kRankColumn, r), lastWrite) << name;
    EXPECT_EQ(tables.StoredCell(SiteKind::kLens, kPopularityColumn, r), std::to_string(index % 7))
        << name;
  }
  for (int i = 1; i <= kNames; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)], 1) << "w" << i;
}

}  // namespace
}  // namespace marloway
