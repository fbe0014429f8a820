#pragma once

#include <array>
#include <cstddef>
#include <optional>

namespace marloway {

// Which site a table, a grid or an address belongs to. The values are the
// sites' numbers, so a number converts to and from a SiteKind for free.
enum class SiteKind : unsigned char { kLens = 1, kHub = 2 };

// Both sites in their order everywhere: the grids, the results file's
// blocks, the changed rectangles.
inline constexpr std::array<SiteKind, 2> kSites = {SiteKind::kLens, SiteKind::kHub};

// 0 for the lens site, 1 for the hub site: the index into per-site arrays.
constexpr std::size_t SiteIndex(SiteKind site) { return static_cast<std::size_t>(site) - 1; }

// 1 for the lens site, 2 for the hub site.
constexpr int SiteNumber(SiteKind site) { return static_cast<int>(site); }

// The site a number names, or none for a number other than 1 and 2.
constexpr std::optional<SiteKind> SiteOfNumber(int number) {
  if (number != 1 && number != 2) return std::nullopt;
  return static_cast<SiteKind>(number);
}

}  // namespace marloway
