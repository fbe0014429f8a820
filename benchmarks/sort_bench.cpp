// Sorting a full table by one column, including the rewrite of the table and
// of a grid mirror, against the literal exchange pass on a smaller table.
// Prints `figure: value unit` lines after the Google Benchmark report.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "figure_reporter.h"
#include "tables/column_sort.h"
#include "tables/literal_sort.h"

namespace marloway {
namespace {

constexpr int kFullRows = kMaxNames;
constexpr int kLiteralRows = 2000;
// A column's next sort: 1 descending, 2 ascending.
constexpr std::uint8_t kDirections[] = {1, 2};

// Where cell (column, row) of `rows` rows sits in a column-major vector.
std::size_t CellIndex(int column, int row, int rows) {
  // With 2000 rows, column 3, row 5 sits at 3 * 2000 + 5 = 6005. Passing kColumnCount with row 0
  // gives the size of the whole vector, which is how the vectors here are sized.
  return static_cast<std::size_t>(column) * static_cast<std::size_t>(rows) +
         static_cast<std::size_t>(row);
}

// A grid that keeps its own copy: after a sort it takes the tables' changes
// and copies the changed rectangle out of the table.
class GridMirror {
 public:
  // The copy is sized by kTableRows, not by the rows in use, so table row numbers index it
  // directly. The reference is kept, so the tables must outlive the mirror.
  explicit GridMirror(SiteTables& tables)
      : tables_(tables), cells_(CellIndex(kColumnCount, 0, kTableRows)) {}
  void TakeChanges() {
    const ChangedCells changed = tables_.TakeChanged();
    if (!changed[0]) return;
    // Only the first slot is read, and its rectangle is applied to the kLens table, the one kind
    // filled and sorted here. Both ends are inclusive.
    const CellRect& r = *changed[0];
    for (int c = r.firstColumn; c <= r.lastColumn; ++c) {
      for (int row = r.firstRow; row <= r.lastRow; ++row) {
        cells_[CellIndex(c, row, kTableRows)] = tables_.StoredCell(SiteKind::kLens, c, row);
      }
    }
  }

 private:
  SiteTables& tables_;
  std::vector<std::string> cells_;
};

// A run's table: few distinct results, links, counts and ranks, and names
// that repeat, so every column has many ties.
std::vector<std::string> MakeRows(int rows) {
  // The fixed seed makes every call with the same row count return the same cells, so the cases
  // sort identical input.
  std::mt19937 random(4711);
  const char* const results[] = {"Available", "Exists", "Error", ""};
  const char* const links[] = {"Claim this lense", "Visit", "Timeout", ""};
  std::vector<std::string> cells(CellIndex(kColumnCount, 0, rows));
  for (int r = 0; r < rows; ++r) {
    const std::size_t kind = random() % 4;
    auto at = [&](int c) -> std::string& { return cells[CellIndex(c, r, rows)]; };
    // 2000 rows draw from 2000 / 3 + 1 = 667 names, about three rows to a name; the + 1 keeps the
    // divisor above zero for tiny tables.
    at(kNameColumn) = "keyword-" + std::to_string(random() % static_cast<unsigned>(rows / 3 + 1));
    at(kResultColumn) = results[kind];
    at(kLinkColumn) = links[kind];
    // Draws 0 to 9 give dashes, 10 to 12 a timeout, 13 and 14 an empty cell, and 15 to 39 the
    // numbers 555 to 1443. Those mix three and four digits, so their order as text differs from
    // their order by value.
    const auto pop = static_cast<unsigned>(random() % 40);
    at(kPopularityColumn) = pop < 10   ? "---"
                            : pop < 13 ? "Timeout"
                            : pop < 15 ? ""
                                       : std::to_string(pop * 37);
    const auto rank = static_cast<unsigned>(random() % 14);
    at(kRankColumn) = rank < 10 ? std::to_string(rank + 1) : rank < 13 ? "---" : "Timeout";
  }
  return cells;
}

void LoadRows(SiteTables& tables, const std::vector<std::string>& cells, int rows) {
  LockedTables view = tables.Lock();
  CellStore& store = view.Cells(SiteKind::kLens);
  for (int c = 0; c < kColumnCount; ++c) {
    // Row 0 of the table is left untouched, and the callers pass rows + 1 to the sorts to match.
    for (int r = 0; r < rows; ++r) store.At(c, r + 1) = cells[CellIndex(c, r, rows)];
  }
}

using SortFunction = void (*)(SiteTables&, SortState&, SiteKind, int, int);

void RunSort(benchmark::State& bench, SortFunction sort, int rows, int column,
             std::uint8_t direction) {
  SiteTables tables;
  GridMirror mirror(tables);
  const std::vector<std::string> cells = MakeRows(rows);
  SortState state;
  for (auto _ : bench) {
    // Each pass must start from the unsorted rows and the same direction, since the previous pass
    // left the table in order. The reload is kept off the clock, which covers the sort and the
    // mirror's copying.
    bench.PauseTiming();
    LoadRows(tables, cells, rows);
    state.At(SiteKind::kLens, column) = direction;
    bench.ResumeTiming();
    sort(tables, state, SiteKind::kLens, column, rows + 1);
    mirror.TakeChanges();
  }
}

std::vector<std::string> LensRows(const SiteTables& tables, int rows) {
  std::vector<std::string> out;
  for (int r = 1; r <= rows; ++r) {
    for (int c = 0; c < kColumnCount; ++c) out.push_back(tables.StoredCell(SiteKind::kLens, c, r));
  }
  return out;
}

// Both sorts from the same table through the same presses, every column,
// both directions and repeated presses.
bool OrdersMatch() {
  SiteTables fast;
  SiteTables literal;
  const std::vector<std::string> cells = MakeRows(kLiteralRows);
  LoadRows(fast, cells, kLiteralRows);
  LoadRows(literal, cells, kLiteralRows);
  SortState fastState;
  SortState literalState;
  // Each press starts from the order the last one left, so rows that tie must also come out in the
  // same order for the tables to stay equal. Columns 3 and 4 are pressed twice running, while 1
  // and 0 come back after other columns.
  for (int column : {1, 3, 3, 0, 4, 4, 2, 1, 0}) {
    SortByColumn(fast, fastState, SiteKind::kLens, column, kLiteralRows + 1);
    LiteralSortByColumn(literal, literalState, SiteKind::kLens, column, kLiteralRows + 1);
    if (LensRows(fast, kLiteralRows) != LensRows(literal, kLiteralRows)) return false;
  }
  return true;
}

struct Case {
  const char* name;
  int column;
};

// main picks entries 1 and 2 by position for the comparison with the literal pass, so reordering
// this list changes which columns are compared.
const Case kColumns[] = {{"name", kNameColumn},
                         {"result", kResultColumn},
                         {"popularity", kPopularityColumn},
                         {"rank", kRankColumn}};

std::string FigureName(const char* kind, int rows, const Case& c, std::uint8_t direction) {
  // The same text registers a benchmark and later finds its time, as in sort-2000-result-desc.
  return std::string(kind) + "-" + std::to_string(rows) + "-" + c.name +
         (direction == 1 ? "-desc" : "-asc");
}

}  // namespace
}  // namespace marloway

int main(int argc, char** argv) {
  using namespace marloway;
  auto add = [](const std::string& name, SortFunction sort, int rows, int column,
                std::uint8_t direction) {
    // The values are captured by copy because the run happens in RunSpecifiedBenchmarks, after
    // these parameters are gone.
    return benchmark::RegisterBenchmark(
               name.c_str(),
               [=](benchmark::State& s) { RunSort(s, sort, rows, column, direction); })
        ->Unit(benchmark::kMillisecond);
  };
  for (const Case& c : kColumns) {
    for (std::uint8_t direction : kDirections) {
      add(FigureName("sort", kFullRows, c, direction), &SortByColumn, kFullRows, c.column,
          direction);
    }
  }
  for (const Case& c : {kColumns[1], kColumns[2]}) {
    for (std::uint8_t direction : kDirections) {
      add(FigureName("sort", kLiteralRows, c, direction), &SortByColumn, kLiteralRows, c.column,
          direction);
      add(FigureName("literal", kLiteralRows, c, direction), &LiteralSortByColumn, kLiteralRows,
          c.column, direction)
          ->Iterations(3);
    }
  }

  benchmark::Initialize(&argc, argv);
  // Every run is in milliseconds.
  bench::FigureReporter reporter(
      [](const benchmark::BenchmarkReporter::Run& run) { return run.run_name.function_name; });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  // Stays 0 when a command-line filter leaves out the full-size runs, and the summary line is then
  // skipped.
  double slowestFull = 0;
  for (const auto& [name, ms] : reporter.times) {
    std::printf("%s: %.3f ms\n", name.c_str(), ms);
    if (name.starts_with("sort-" + std::to_string(kFullRows)))
      slowestFull = std::max(slowestFull, ms);
  }
  for (const Case& c : {kColumns[1], kColumns[2]}) {
    for (std::uint8_t direction : kDirections) {
      // The reporter is given function_name alone, so the iteration suffix the library adds to the
      // literal runs does not spoil this lookup. Either run may be absent when a filter is used.
      const auto fast = reporter.times.find(FigureName("sort", kLiteralRows, c, direction));
      const auto literal = reporter.times.find(FigureName("literal", kLiteralRows, c, direction));
      if (fast == reporter.times.end() || literal == reporter.times.end()) continue;
      std::printf("%s: %.0f x\n",
                  FigureName("literal-over-sort", kLiteralRows, c, direction).c_str(),
                  literal->second / fast->second);
    }
  }
  if (slowestFull > 0) std::printf("slowest-%d-row-sort: %.3f ms\n", kFullRows, slowestFull);
  // A mismatch shows only in this line; the exit code stays 0.
  std::printf("orders-match: %d\n", OrdersMatch() ? 1 : 0);
  return 0;
}
