/*
 * Keeps the cell texts of both sites' tables behind one lock, along with a name index and a record
 * of changed cells. The setters go through WriteCells, which alters the store and records the
 * rectangle under the lock, then calls wake_ if no change was pending; TakeChanged hands over the
 * rectangles and starts afresh. LockedTables serves callers that keep the lock over several steps
 * and report their writes through MarkChanged. Lookups by name use a sorted hash index per site,
 * rebuilt on the next lookup once it is marked stale.
 */
#include "tables/site_tables.h"

namespace marloway {

SiteTables::SiteTables(SiteAddresses addresses) : addresses_(std::move(addresses)) {}

SiteTables::Storage& SiteTables::Cells() const {
  // Built on first use, even by const readers. Nothing is locked here, so the caller must hold
  // tableLock_, or two threads could both build the storage.
  if (!storage_) storage_ = std::make_unique<Storage>();
  return *storage_;
}

void SiteTables::Prepare() const {
  std::lock_guard lock(tableLock_);
  Cells();
}

const CellStore& SiteTables::Store(SiteKind site) const {
  return site == SiteKind::kLens ? Cells().LensCells : Cells().HubCells;
}

CellStore& SiteTables::MutableStore(SiteKind site) {
  return site == SiteKind::kLens ? Cells().LensCells : Cells().HubCells;
}

LockedTables::LockedTables(SiteTables& tables) : tables_(&tables), lock_(tables.tableLock_) {}

bool LockedTables::IsSiteSelected(SiteKind site) const { return tables_->IsSiteSelected(site); }

CellStore& LockedTables::Cells(SiteKind site) {
  // Names changed through the returned reference are not noticed here, so the index is given up in
  // advance. Callers that only read should use StoreOf, which leaves it valid.
  tables_->IndexOf(site).stale = true;
  return tables_->MutableStore(site);
}

const CellStore& LockedTables::StoreOf(SiteKind site) const { return tables_->StoreOf(site); }

void LockedTables::MarkChanged(SiteKind site, const CellRect& cells) const {
  if (tables_->RecordChanged(site, cells) && tables_->wake_) tables_->wake_();
}

void SiteTables::SetSiteSelected(SiteKind site, bool selected) {
  (site == SiteKind::kLens ? lensSelected_ : hubSelected_) = selected;
}

bool SiteTables::IsSiteSelected(SiteKind site) const {
  return site == SiteKind::kLens ? lensSelected_ : hubSelected_;
}

template <typename Write>
void SiteTables::WriteCells(SiteKind site, const CellRect& cells, Write&& write) {
  bool first;
  {
    std::lock_guard lock(tableLock_);
    write(MutableStore(site));
    first = RecordChanged(site, cells);
  }
  // Called after the lock is released, so that a thread it wakes can take the tables at once.
  if (first && wake_) wake_();
}

void SiteTables::SetResultCell(SiteKind site, int column, int row, std::string_view text) {
  if (!IsSiteSelected(site)) return;
  WriteCells(site, {column, row, column, row}, [&](CellStore& store) {
    std::string& cell = store.At(column, row);
    // Must come before the assign, because the old index entry is found by the hash of the old
    // text.
    if (column == kNameColumn) IndexNameChange(site, row, cell, text);
    cell.assign(text);
  });
}

void SiteTables::SetResultColumn(SiteKind site, int column, int firstRow,
                                 const std::vector<std::string>& texts) {
  if (!IsSiteSelected(site) || texts.empty()) return;
  // Inclusive: four texts from row 3 end at row 6.
  const int lastRow = firstRow + static_cast<int>(texts.size()) - 1;
  WriteCells(site, {column, firstRow, column, lastRow}, [&](CellStore& store) {
    // One rebuild at the next lookup replaces a search and a shift of the entries for each row.
    if (column == kNameColumn) IndexOf(site).stale = true;
    for (int row = firstRow; row <= lastRow; ++row)
      store.At(column, row).assign(texts[static_cast<std::size_t>(row - firstRow)]);
  });
}

void SiteTables::ClearResultRows(SiteKind site, int firstRow, int lastRow) {
  if (!IsSiteSelected(site) || firstRow > lastRow) return;
  WriteCells(site, {0, firstRow, kColumnCount - 1, lastRow}, [&](CellStore& store) {
    IndexOf(site).stale = true;
    for (int column = 0; column < kColumnCount; ++column) {
      for (int row = firstRow; row <= lastRow; ++row) store.At(column, row).clear();
    }
  });
}

bool SiteTables::RecordChanged(SiteKind site, const CellRect& cells) {
  std::vector<std::uint32_t>& writes =
      site == SiteKind::kLens ? Cells().lensWrites : Cells().hubWrites;
  for (int column = cells.firstColumn; column <= cells.lastColumn; ++column) {
    for (int row = cells.firstRow; row <= cells.lastRow; ++row)
      ++writes[CellStore::Index(column, row)];
  }
  // Taken before the merge below, and over both sites: only the first change since TakeChanged
  // returns true, so a burst of writes causes one wake.
  const bool first = !changed_[0] && !changed_[1];
  std::optional<CellRect>& rect = changed_[SiteIndex(site)];
  if (!rect) {
    rect = cells;
  } else {
    // Grows to the bounding box: column 2, row 5 joined with column 0, row 9 gives columns 0 to 2
    // and rows 5 to 9, including cells nobody wrote. The per-cell counts above rise only for the
    // rectangle passed in.
    rect->firstColumn = std::min(rect->firstColumn, cells.firstColumn);
    rect->firstRow = std::min(rect->firstRow, cells.firstRow);
    rect->lastColumn = std::max(rect->lastColumn, cells.lastColumn);
    rect->lastRow = std::max(rect->lastRow, cells.lastRow);
  }
  return first;
}

ChangedCells SiteTables::TakeChanged() {
  std::lock_guard lock(tableLock_);
  ChangedCells taken;
  // Leaves both rectangles empty, so the next write counts as first again and calls wake_.
  taken.swap(changed_);
  return taken;
}

std::string SiteTables::GetResultCell(SiteKind site, int column, int row) const {
  if (!IsSiteSelected(site)) return {};
  std::lock_guard lock(tableLock_);
  return Store(site).At(column, row);
}

bool SiteTables::CellEquals(SiteKind site, int column, int row, std::string_view text) const {
  // An unselected site compares as if its cells were empty, in line with GetResultCell.
  if (!IsSiteSelected(site)) return text.empty();
  std::lock_guard lock(tableLock_);
  return Store(site).At(column, row) == text;
}

std::string SiteTables::BuildResultLink(SiteKind site, int column, int row) const {
  // Held over both reads, so that the deciding text and the name belong to the same state of the
  // row. GetResultCell takes this lock again, so the mutex has to be re-entrant.
  std::lock_guard lock(tableLock_);
  const std::string decisive = GetResultCell(site, column, row);
  const std::string name = GetResultCell(site, kNameColumn, row);
  if (site == SiteKind::kLens) {
    return (decisive == kClaimLensText ? addresses_.LensClaimBase : addresses_.LensPageBase) + name;
  }
  return (decisive == kClaimHubText ? addresses_.HubCreateBase : addresses_.HubPageBase) + name;
}

std::string SiteTables::StoredCell(SiteKind site, int column, int row) const {
  // Unlike GetResultCell, this reads the store whether or not the site is selected.
  std::lock_guard lock(tableLock_);
  return Store(site).At(column, row);
}

void SiteTables::IndexNameChange(SiteKind site, int row, const std::string& before,
                                 std::string_view after) {
  NameIndex& index = IndexOf(site);
  // A stale index is rebuilt from the store anyway, so updating it would be wasted work.
  if (index.stale || before == after) return;
  std::vector<NameIndex::Entry>& entries = index.entries;
  if (!before.empty()) {
    const NameIndex::Entry old{NameHash(before), row};
    const auto found = std::lower_bound(entries.begin(), entries.end(), old);
    if (found != entries.end() && *found == old) entries.erase(found);
  }
  // Empty names get no entry, so clearing a name only removes one and filling an empty cell only
  // adds one.
  if (!after.empty()) {
    const NameIndex::Entry added{NameHash(after), row};
    entries.insert(std::lower_bound(entries.begin(), entries.end(), added), added);
  }
}

void SiteTables::ForEachRowNamedAnyOf(SiteKind site, std::initializer_list<std::string_view> names,
                                      int rowCount, const std::function<void(int row)>& write) {
  std::lock_guard lock(tableLock_);
  if (!IsSiteSelected(site)) return;
  const CellStore& store = Store(site);
  // Row 0 is left out: a rowCount of 11 visits rows 1 to 10, and a rowCount of 1 or less visits
  // none.
  const int last = std::min(rowCount - 1, kMaxNames);

  const bool anyEmpty =
      std::any_of(names.begin(), names.end(), [](std::string_view n) { return n.empty(); });
  if (anyEmpty) {
    // Empty names fill the unused rows too; they are not worth indexing.
    for (int row = 1; row <= last; ++row) {
      const std::string& cell = store.At(kNameColumn, row);
      if (std::any_of(names.begin(), names.end(), [&](std::string_view n) { return cell == n; }))
        write(row);
    }
    return;
  }

  NameIndex& index = IndexOf(site);
  if (index.stale) {
    index.entries.clear();
    index.entries.reserve(kMaxNames);
    // Covers all rows rather than stopping at last, since the index also serves later calls with a
    // larger rowCount.
    for (int row = 1; row <= kMaxNames; ++row) {
      const std::string& name = store.At(kNameColumn, row);
      if (!name.empty()) index.entries.push_back({NameHash(name), row});
    }
    std::sort(index.entries.begin(), index.entries.end());
    index.stale = false;
  }
  // Matches are gathered before the first write call, because a callback that changes names alters
  // index.entries and would invalidate the iterators.
  std::vector<int> rows;
  for (std::string_view name : names) {
    // Rows whose name shares the hash but is another name are passed over.
    const std::size_t hash = NameHash(name);
    // Rows start at 1, so an entry with row 0 sorts ahead of all rows with this hash. This relies
    // on entries being ordered by hash first, then row.
    auto at =
        std::lower_bound(index.entries.begin(), index.entries.end(), NameIndex::Entry{hash, 0});
    for (; at != index.entries.end() && at->hash == hash; ++at) {
      if (store.At(kNameColumn, at->row) == name) rows.push_back(at->row);
    }
  }
  std::sort(rows.begin(), rows.end());
  // The same name given twice finds the same rows twice; each row is still passed to write once,
  // in ascending order.
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  for (int row : rows) {
    if (row > last) break;
    write(row);
  }
}

}  // namespace marloway
