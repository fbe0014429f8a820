#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "tables/site_tables.h"

namespace marloway {

// The number a cell holds by the integer text rule, or -1 when it holds none.
std::int32_t CellToInt(std::string_view text);

// Whether cell text a ranks at or above cell text b in the given column:
// columns 0 to 2 compare bytes as unsigned values, columns 3 and 4 compare
// CellToInt values.
bool CompareCells(int column, std::string_view a, std::string_view b);

// Per table and column: 0 not sorted since Start, 1 next sort descending,
// 2 next sort ascending. Entries 0-4 are the lens columns, 5-9 the hub ones.
struct SortState {
  std::array<std::uint8_t, 10> directions{};

  void Reset() { directions.fill(0); }
  std::uint8_t& At(SiteKind site, int column) {
    const std::size_t index = SiteIndex(site) * kColumnCount + static_cast<std::size_t>(column);
    return directions[index];
  }
};

// Sorts rows 1 to rowCount - 1 of a site's table by one column and flips that
// column's direction. rowCount is the grid's row count. The final order is the
// one the classic exchange pass (row i against rows 1..i, exchanging as it
// goes) leaves, ties included, but it is computed on ranked keys and the rows
// are moved once, under one hold of TableLock, recorded as one change.
void SortByColumn(SiteTables& tables, SortState& state, SiteKind site, int column, int rowCount);
// The same by site number, 1 lens and 2 hub; any other number sorts nothing
// and flips no direction.
void SortByColumn(SiteTables& tables, SortState& state, int site, int column, int rowCount);

}  // namespace marloway
