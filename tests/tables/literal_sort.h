#pragma once

#include <mutex>
#include <string>

#include "tables/column_sort.h"

namespace marloway {

// The exchange pass exactly as the window's sort is defined: row i against
// rows 1..i, every pair read afresh, every exchange made of ten single-cell
// writes. Kept as the judge of the fast sort, in the tests and the bench only.
inline void LiteralSortByColumn(SiteTables& tables, SortState& state, SiteKind site, int column,
                                int rowCount) {
  std::uint8_t& direction = state.At(site, column);
  if (direction == 0) direction = 1;
  const int n = rowCount - 1;
  std::lock_guard lock(tables.TableLock());
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= i; ++j) {
      const std::string a = tables.GetResultCell(site, column, i);
      const std::string b = tables.GetResultCell(site, column, j);
      const bool atOrAbove = CompareCells(column, a, b);
      if (direction == 1 ? atOrAbove : !atOrAbove) {
        for (int k = 0; k < kColumnCount; ++k) {
          const std::string cellI = tables.GetResultCell(site, k, i);
          const std::string cellJ = tables.GetResultCell(site, k, j);
          tables.SetResultCell(site, k, i, cellJ);
          tables.SetResultCell(site, k, j, cellI);
        }
      }
    }
  }
  direction = direction == 1 ? 2 : 1;
}

}  // namespace marloway
