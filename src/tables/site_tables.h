#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tables/site_addresses.h"
#include "tables/site_kind.h"

namespace marloway {

inline constexpr int kColumnCount = 5;
inline constexpr int kMaxNames = 10000;
inline constexpr int kTableRows = kMaxNames + 1;  // row 0 is the header

enum Column : int {
  kNameColumn = 0,
  kResultColumn = 1,
  kLinkColumn = 2,
  kPopularityColumn = 3,
  kRankColumn = 4,
};

inline constexpr const char* kClaimLensText = "Claim this lense";
inline constexpr const char* kClaimHubText = "Claim this hub";

// A fixed 5 x 10001 table of texts, column-major.
class CellStore {
 public:
  static constexpr std::size_t kCells = static_cast<std::size_t>(kColumnCount) * kTableRows;
  CellStore() : cells_(kCells) {}
  std::string& At(int column, int row) { return cells_[Index(column, row)]; }
  const std::string& At(int column, int row) const { return cells_[Index(column, row)]; }

  static std::size_t Index(int column, int row) {
    return static_cast<std::size_t>(column) * kTableRows + static_cast<std::size_t>(row);
  }

 private:
  std::vector<std::string> cells_;
};

// A rectangle of one table's cells, bounds included.
struct CellRect {
  int firstColumn, firstRow, lastColumn, lastRow;
  friend bool operator==(const CellRect&, const CellRect&) = default;
};

// What was written into each table since the changes were last taken: one
// rectangle per site (lens first) that holds every cell written, or nothing.
using ChangedCells = std::array<std::optional<CellRect>, 2>;

class SiteTables;

// The tables held under TableLock for as long as the view lives, for bulk
// work such as the sort. Writes made through Cells() pass by the name index,
// so taking a table that way has the index rebuilt at its next use; the
// writer records what it changed through MarkChanged.
class LockedTables {
 public:
  bool IsSiteSelected(SiteKind site) const;
  CellStore& Cells(SiteKind site);
  const CellStore& StoreOf(SiteKind site) const;
  void MarkChanged(SiteKind site, const CellRect& cells) const;

 private:
  friend class SiteTables;
  explicit LockedTables(SiteTables& tables);

  SiteTables* tables_;
  std::unique_lock<std::recursive_mutex> lock_;
};

// The two result tables. Every access honours the site selection flags,
// which the window keeps equal to its two site check boxes.
class SiteTables {
 public:
  explicit SiteTables(SiteAddresses addresses = {});

  SiteTables(const SiteTables&) = delete;
  SiteTables& operator=(const SiteTables&) = delete;

  void SetResultCell(SiteKind site, int column, int row, std::string_view text);
  // As SetResultCell for texts[i] at row firstRow + i of one column, and for
  // "" in every column of rows firstRow to lastRow, under one hold of
  // TableLock: Start writes ten thousand rows. Names written this way have
  // the name index rebuilt at its next use.
  void SetResultColumn(SiteKind site, int column, int firstRow,
                       const std::vector<std::string>& texts);
  void ClearResultRows(SiteKind site, int firstRow, int lastRow);
  std::string GetResultCell(SiteKind site, int column, int row) const;
  // GetResultCell(site, column, row) == text, without copying the cell.
  bool CellEquals(SiteKind site, int column, int row, std::string_view text) const;
  std::string BuildResultLink(SiteKind site, int column, int row) const;

  // The same three by site number, 1 lens and 2 hub. Any other number names
  // no table: a write changes nothing, a read yields the empty text, and the
  // link falls to the hub's rule with empty cells, the bare HubPageBase.
  void SetResultCell(int site, int column, int row, std::string_view text) {
    if (const std::optional<SiteKind> known = SiteOfNumber(site))
      SetResultCell(*known, column, row, text);
  }
  std::string GetResultCell(int site, int column, int row) const {
    const std::optional<SiteKind> known = SiteOfNumber(site);
    return known ? GetResultCell(*known, column, row) : std::string();
  }
  std::string BuildResultLink(int site, int column, int row) const {
    const std::optional<SiteKind> known = SiteOfNumber(site);
    return known ? BuildResultLink(*known, column, row) : addresses_.HubPageBase;
  }

  // Calls write(row) for every row from 1 to rowCount - 1 whose Name cell
  // holds exactly one of names, in row order. A site that is not selected
  // has no rows that a write could change. Takes TableLock for the look-up
  // and the writes, so no sort can move a row in between; write may change
  // any column but the Name column.
  void ForEachRowNamedAnyOf(SiteKind site, std::initializer_list<std::string_view> names,
                            int rowCount, const std::function<void(int row)>& write);
  void ForEachRowNamed(SiteKind site, std::string_view name, int rowCount,
                       const std::function<void(int row)>& write) {
    ForEachRowNamedAnyOf(site, {name}, rowCount, write);
  }

  // Guards both tables. Re-entrant, so a caller that finds a row and then
  // writes it can hold it across both.
  std::recursive_mutex& TableLock() const { return tableLock_; }
  // Takes TableLock for as long as the returned view lives.
  LockedTables Lock() { return LockedTables(*this); }

  void SetSiteSelected(SiteKind site, bool selected);
  bool IsSiteSelected(SiteKind site) const;

  // What the table holds, whether or not the site is selected: what a grid
  // shows.
  std::string StoredCell(SiteKind site, int column, int row) const;

  // What the table holds, read in place; the caller holds TableLock.
  const CellStore& StoreOf(SiteKind site) const { return Store(site); }
  // How often a cell has been written, wrapping; the caller holds TableLock.
  // Text typed into a grid stands until its cell's count moves on.
  std::uint32_t WriteCount(SiteKind site, int column, int row) const {
    return WritesOf(site)[CellStore::Index(column, row)];
  }

  // The changes recorded since the last call, which forgets them. The
  // window's thread takes them when it shows them; every thread records.
  ChangedCells TakeChanged();
  // Called by a writer, on its own thread, when its write is the first
  // recorded since the changes were last taken: the window then knows to
  // take them, and hears nothing more until it has. Set once, before any
  // other thread uses the tables; it must not wait for anything.
  void SetChangeWake(std::function<void()> wake) { wake_ = std::move(wake); }

  const SiteAddresses& Addresses() const { return addresses_; }

  // Makes the tables' storage now rather than at its first use: a window
  // does so right after its first paint, which then comes sooner.
  void Prepare() const;
  // Whether nothing was stored yet, so that every cell is empty; the
  // caller holds TableLock. A grid that paints before then reads nothing.
  bool IsUnused() const { return !storage_; }

 private:
  friend class LockedTables;
  const CellStore& Store(SiteKind site) const;
  CellStore& MutableStore(SiteKind site);
  const std::vector<std::uint32_t>& WritesOf(SiteKind site) const {
    return site == SiteKind::kLens ? Cells().lensWrites : Cells().hubWrites;
  }
  // Records a write of cells of a selected site; the caller holds TableLock.
  // True when it is the first since the changes were last taken.
  bool RecordChanged(SiteKind site, const CellRect& cells);
  // Runs write on the site's store under TableLock, records cells as
  // changed, and wakes the window when they are the first since it last
  // took the changes.
  template <typename Write>
  void WriteCells(SiteKind site, const CellRect& cells, Write&& write);

  SiteAddresses addresses_;
  // The fixed storage, made at its first use or by Prepare; guarded by
  // TableLock.
  struct Storage {
    CellStore LensCells;
    CellStore HubCells;
    std::vector<std::uint32_t> lensWrites = std::vector<std::uint32_t>(CellStore::kCells);
    std::vector<std::uint32_t> hubWrites = std::vector<std::uint32_t>(CellStore::kCells);
  };
  Storage& Cells() const;
  mutable std::unique_ptr<Storage> storage_;

  // The rows of every name that is not empty, per site, as (hash of the
  // name, row) in ascending order: workers find their rows by name after
  // every request, and a scan of 10000 rows under TableLock would hold the
  // other threads up. A flat list needs no allocation per name, so that
  // the first look-up after Start, which builds it under TableLock, holds
  // the window's first paint of the new rows up for a fraction of a
  // millisecond rather than for milliseconds. Guarded by TableLock.
  struct NameIndex {
    struct Entry {
      std::size_t hash;
      int row;
      auto operator<=>(const Entry&) const = default;
    };
    std::vector<Entry> entries;
    bool stale = true;
  };
  static std::size_t NameHash(std::string_view name) noexcept {
    return std::hash<std::string_view>{}(name);
  }
  NameIndex& IndexOf(SiteKind site) const {
    return site == SiteKind::kLens ? lensIndex_ : hubIndex_;
  }
  void IndexNameChange(SiteKind site, int row, const std::string& before, std::string_view after);
  mutable NameIndex lensIndex_;
  mutable NameIndex hubIndex_;
  std::atomic<bool> lensSelected_{true};
  std::atomic<bool> hubSelected_{true};
  mutable std::recursive_mutex tableLock_;
  // Guarded by TableLock.
  ChangedCells changed_;
  std::function<void()> wake_;
};

}  // namespace marloway
