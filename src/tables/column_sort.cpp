#include "tables/column_sort.h"

#include <algorithm>
#include <cstddef>
#include <deque>
#include <mutex>
#include <numeric>
#include <string>
#include <vector>

#include "tables/integer_text.h"

namespace marloway {

namespace {

bool IsTextColumn(int column) { return column <= kLinkColumn; }

// The table row of the 0-based index of a named row (row 0 is the header).
int TableRow(std::size_t index) { return static_cast<int>(index) + 1; }

// Rows (0-based) grouped by equal keys: `order` lists the rows by ascending
// key, equal keys in row order; group g is order[groupStart[g] .. groupStart[g + 1]).
struct KeyGroups {
  std::vector<std::size_t> order;
  std::vector<std::size_t> groupStart;
  std::vector<std::size_t> group;  // per row
};

template <typename Key>
KeyGroups GroupByKey(const std::vector<Key>& keys) {
  const std::size_t n = keys.size();
  KeyGroups g;
  g.order.resize(n);
  std::iota(g.order.begin(), g.order.end(), std::size_t{0});
  std::stable_sort(g.order.begin(), g.order.end(),
                   [&keys](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  g.group.resize(n);
  for (std::size_t p = 0; p < n; ++p) {
    const std::size_t row = g.order[p];
    if (p == 0 || keys[g.order[p - 1]] != keys[row]) g.groupStart.push_back(p);
    g.group[row] = g.groupStart.size() - 1;
  }
  g.groupStart.push_back(n);
  return g;
}

// Counts rows per group and answers "how many so far in groups below g".
class GroupCounter {
 public:
  explicit GroupCounter(std::size_t groups) : tree_(groups + 1, 0) {}
  void Add(std::size_t group) {
    for (std::size_t i = group + 1; i < tree_.size(); i += LowestBit(i)) ++tree_[i];
  }
  std::size_t CountBelow(std::size_t group) const {
    std::size_t sum = 0;
    for (std::size_t i = group; i > 0; i -= LowestBit(i)) sum += tree_[i];
    return sum;
  }

 private:
  static std::size_t LowestBit(std::size_t i) { return i & (~i + 1); }

  std::vector<std::size_t> tree_;
};

// The ascending pass: a row scans rows 1..i and trades places with every row
// strictly above the value it carries. So each row joins the end of its own
// group, and each row that comes later with a smaller value turns every
// larger group formed so far by one place (its first row to its end). A
// group of k rows turned c times is turned c mod k places, which bounds the
// work by about n * sqrt(n) even in the worst spread of values.
std::vector<std::size_t> AscendingPassOrder(const KeyGroups& g) {
  const std::size_t n = g.order.size();
  const std::size_t groups = g.groupStart.size() - 1;
  // smallerBefore[r]: rows before row r with a smaller key.
  std::vector<std::size_t> smallerBefore(n);
  GroupCounter counter(groups);
  for (std::size_t r = 0; r < n; ++r) {
    smallerBefore[r] = counter.CountBelow(g.group[r]);
    counter.Add(g.group[r]);
  }

  std::vector<std::size_t> result;
  result.reserve(n);
  std::deque<std::size_t> members;
  for (std::size_t k = 0; k < groups; ++k) {
    // `first` rows in all have a smaller key than this group.
    const std::size_t first = g.groupStart[k];
    const std::size_t end = g.groupStart[k + 1];
    members.clear();
    for (std::size_t p = first; p < end; ++p) {
      const std::size_t row = g.order[p];
      members.push_back(row);
      // Never negative: a later row of the group has at least as many
      // smaller rows before it, and `first` counts them all.
      const std::size_t smallerUpToNext = p + 1 < end ? smallerBefore[g.order[p + 1]] : first;
      const std::size_t turns = (smallerUpToNext - smallerBefore[row]) % members.size();
      for (std::size_t t = 0; t < turns; ++t) {
        members.push_back(members.front());
        members.pop_front();
      }
    }
    result.insert(result.end(), members.begin(), members.end());
  }
  return result;
}

// The descending pass inserts each row before every row whose value it
// reaches, so the rows end largest first, equal values in reverse row order.
std::vector<std::size_t> DescendingPassOrder(const KeyGroups& g) {
  return std::vector<std::size_t>(g.order.rbegin(), g.order.rend());
}

// For new row p (0-based), the old row that lands there.
std::vector<std::size_t> PassOrder(const CellStore& cells, int column, std::size_t n,
                                   bool descending) {
  KeyGroups groups;
  if (IsTextColumn(column)) {
    std::vector<std::string_view> keys(n);
    for (std::size_t r = 0; r < n; ++r) keys[r] = cells.At(column, TableRow(r));
    groups = GroupByKey(keys);
  } else {
    std::vector<std::int32_t> keys(n);
    for (std::size_t r = 0; r < n; ++r) keys[r] = CellToInt(cells.At(column, TableRow(r)));
    groups = GroupByKey(keys);
  }
  return descending ? DescendingPassOrder(groups) : AscendingPassOrder(groups);
}

void MoveRows(CellStore& cells, const std::vector<std::size_t>& order) {
  const std::size_t n = order.size();
  std::vector<std::string> moved(n);
  for (int column = 0; column < kColumnCount; ++column) {
    for (std::size_t p = 0; p < n; ++p) moved[p] = std::move(cells.At(column, TableRow(order[p])));
    for (std::size_t p = 0; p < n; ++p) cells.At(column, TableRow(p)) = std::move(moved[p]);
  }
}

}  // namespace

std::int32_t CellToInt(std::string_view text) { return ReadIntegerText(text).value_or(-1); }

bool CompareCells(int column, std::string_view a, std::string_view b) {
  // char_traits<char> compares as unsigned char, which is the byte rule.
  if (IsTextColumn(column)) return a.compare(b) >= 0;
  return CellToInt(a) >= CellToInt(b);
}

void SortByColumn(SiteTables& tables, SortState& state, SiteKind site, int column, int rowCount) {
  if (column < 0 || column >= kColumnCount) return;
  std::uint8_t& direction = state.At(site, column);
  if (direction == 0) direction = 1;
  const bool descending = direction == 1;
  const int n = std::clamp(rowCount - 1, 0, kMaxNames);

  {
    LockedTables view = tables.Lock();
    // Reads of an unselected site all yield the empty text and its writes
    // are dropped, so the pass leaves it as it is.
    if (n >= 2 && view.IsSiteSelected(site)) {
      CellStore& cells = view.Cells(site);
      MoveRows(cells, PassOrder(cells, column, static_cast<std::size_t>(n), descending));
      // Still under the lock, so the grid shows exactly the sorted table.
      view.MarkChanged(site, {0, 1, kColumnCount - 1, n});
    }
  }

  direction = descending ? 2 : 1;
}

void SortByColumn(SiteTables& tables, SortState& state, int site, int column, int rowCount) {
  if (const std::optional<SiteKind> known = SiteOfNumber(site))
    SortByColumn(tables, state, *known, column, rowCount);
}

}  // namespace marloway
