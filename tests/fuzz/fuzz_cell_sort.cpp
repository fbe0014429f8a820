// CellToInt and the column sort. The first byte picks the column, each
// further line is that column's cell of one row; the sort must keep rows
// whole and leave them in order, descending and then ascending.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "request_check.h"
#include "tables/column_sort.h"
#include "tables/integer_text.h"
#include "tables/site_tables.h"

namespace {

using marloway::fuzzing::Violation;

// Lines past the 200th are ignored, which bounds the work for one input.
constexpr int kMaxRows = 200;

// Compares each pair of neighbours, swapping the arguments for ascending order. Equal neighbours,
// as from two lines "5", must pass both ways, so CompareCells has to return true for equal cells.
// With fewer than two rows there is nothing to compare.
void CheckOrder(marloway::SiteTables& tables, int column, int rows, bool descending,
                std::string_view input) {
  for (int row = 1; row < rows; ++row) {
    const std::string upper = tables.GetResultCell(marloway::SiteKind::kLens, column, row);
    const std::string lower = tables.GetResultCell(marloway::SiteKind::kLens, column, row + 1);
    if (!(descending ? marloway::CompareCells(column, upper, lower)
                     : marloway::CompareCells(column, lower, upper))) {
      Violation(descending ? "not descending" : "not ascending", input);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.empty()) return 0;
  // A table is 100,000 cells: one for the whole run, emptied after each input.
  static marloway::SiteTables tables;
  const int column = static_cast<unsigned char>(input.front()) % marloway::kColumnCount;
  // Any column but the sorted one will do; it carries each row's original number through the
  // sorts.
  const int idColumn = column == 0 ? 1 : 0;
  input.remove_prefix(1);

  std::vector<std::string> cells;
  while (!input.empty() && cells.size() < kMaxRows) {
    // "5\n\n7" gives the cells "5", "" and "7"; a final line feed adds no empty cell.
    const auto lf = input.find('\n');
    cells.emplace_back(input.substr(0, lf));
    input = lf == std::string_view::npos ? std::string_view() : input.substr(lf + 1);
  }
  const int rows = static_cast<int>(cells.size());
  for (int row = 1; row <= rows; ++row) {
    const std::string& cell = cells[static_cast<std::size_t>(row - 1)];
    // Text that does not read as an integer must come out as -1.
    if (marloway::CellToInt(cell) != marloway::ReadIntegerText(cell).value_or(-1))
      Violation("CellToInt", cell);
    tables.SetResultCell(marloway::SiteKind::kLens, column, row, cell);
    tables.SetResultCell(marloway::SiteKind::kLens, idColumn, row, std::to_string(row));
  }

  // Shared by both sorts below: the first call must sort descending, and the second, on the same
  // column, must turn the order round.
  marloway::SortState state;
  const std::string_view whole(reinterpret_cast<const char*>(data), size);
  for (const bool descending : {true, false}) {
    marloway::SortByColumn(tables, state, marloway::SiteKind::kLens, column, rows + 1);
    CheckOrder(tables, column, rows, descending, whole);
    std::vector<bool> seen(cells.size(), false);
    for (int row = 1; row <= rows; ++row) {
      const auto id =
          marloway::ReadIntegerText(tables.GetResultCell(marloway::SiteKind::kLens, idColumn, row));
      // The range is tested before the number is used as an index. Numbers in range without a
      // repeat mean that no row was lost or doubled.
      if (!id || *id < 1 || *id > rows || seen[static_cast<std::size_t>(*id - 1)])
        Violation("rows lost", whole);
      seen[static_cast<std::size_t>(*id - 1)] = true;
      if (tables.GetResultCell(marloway::SiteKind::kLens, column, row) !=
          cells[static_cast<std::size_t>(*id - 1)]) {
        Violation("row torn apart", whole);
      }
    }
  }
  // The table outlives this call, so both columns are emptied to keep one input's rows out of the
  // next.
  for (int row = 1; row <= rows; ++row) {
    tables.SetResultCell(marloway::SiteKind::kLens, column, row, "");
    tables.SetResultCell(marloway::SiteKind::kLens, idColumn, row, "");
  }
  return 0;
}
