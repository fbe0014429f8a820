#include "site_tables.h"

namespace marloway {

SiteTables::SiteTables(SiteAddresses addresses) : addresses_(std::move(addresses)) {}

const CellStore* SiteTables::Store(int site) const {
  if (site == kLensSite) return &LensCells;
  if (site == kHubSite) return &HubCells;
  return nullptr;
}

CellStore* SiteTables::Cells(int site) { return const_cast<CellStore*>(Store(site)); }

void SiteTables::SetSiteSelected(int site, bool selected) {
  if (site == kLensSite) lensSelected_ = selected;
  if (site == kHubSite) hubSelected_ = selected;
}

bool SiteTables::IsSiteSelected(int site) const {
  if (site == kLensSite) return lensSelected_;
  if (site == kHubSite) return hubSelected_;
  return false;
}

void SiteTables::SetResultCell(int site, int column, int row, std::string_view text) {
  if (!IsSiteSelected(site)) return;
  {
    std::lock_guard lock(tableLock_);
    Cells(site)->At(column, row).assign(text);
  }
  NotifyChanged(site, column, row, column, row);
}

std::string SiteTables::GetResultCell(int site, int column, int row) const {
  if (!IsSiteSelected(site)) return {};
  std::lock_guard lock(tableLock_);
  return Store(site)->At(column, row);
}

bool SiteTables::CellEquals(int site, int column, int row, std::string_view text) const {
  if (!IsSiteSelected(site)) return text.empty();
  std::lock_guard lock(tableLock_);
  return Store(site)->At(column, row) == text;
}

std::string SiteTables::BuildResultLink(int site, int column, int row) const {
  std::lock_guard lock(tableLock_);
  const std::string decisive = GetResultCell(site, column, row);
  const std::string name = GetResultCell(site, kNameColumn, row);
  if (site == kLensSite) {
    return (decisive == kClaimLensText ? addresses_.LensClaimBase : addresses_.LensPageBase) + name;
  }
  return (decisive == kClaimHubText ? addresses_.HubCreateBase : addresses_.HubPageBase) + name;
}

std::string SiteTables::StoredCell(int site, int column, int row) const {
  const CellStore* store = Store(site);
  if (store == nullptr) return {};
  std::lock_guard lock(tableLock_);
  return store->At(column, row);
}

void SiteTables::NotifyChanged(int site, int firstColumn, int firstRow, int lastColumn,
                               int lastRow) const {
  if (listener_) listener_(site, firstColumn, firstRow, lastColumn, lastRow);
}

}  // namespace marloway
