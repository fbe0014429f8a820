#include "tables/column_sort.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "tables/integer_text.h"

namespace marloway {

namespace {

bool IsTextColumn(int column) { return column <= kLinkColumn; }

// Rows (0-based) grouped by equal keys: `order` lists the rows by ascending
// key, equal keys in row order; group g is order[groupStart[g] .. groupStart[g + 1]).
struct KeyGroups {
  std::vector<int> order;
  std::vector<int> groupStart;
  std::vector<int> group;  // per row
};

template <typename Key>
KeyGroups GroupByKey(const std::vector<Key>& keys) {
  const int n = static_cast<int>(keys.size());
  KeyGroups g;
  g.order.resize(n);
  for (int i = 0; i < n; ++i) g.order[i] = i;
  std::stable_sort(g.order.begin(), g.order.end(),
                   [&keys](int a, int b) { return keys[a] < keys[b]; });
  g.group.resize(n);
  for (int p = 0; p < n; ++p) {
    const int row = g.order[p];
    if (p == 0 || keys[g.order[p - 1]] != keys[row]) g.groupStart.push_back(p);
    g.group[row] = static_cast<int>(g.groupStart.size()) - 1;
  }
  g.groupStart.push_back(n);
  return g;
}

// Counts rows per group and answers "how many so far in groups below g".
class GroupCounter {
 public:
  explicit GroupCounter(int groups) : tree_(groups + 1, 0) {}
  void Add(int group) {
    for (int i = group + 1; i < static_cast<int>(tree_.size()); i += i & -i) ++tree_[i];
  }
  int CountBelow(int group) const {
    int sum = 0;
    for (int i = group; i > 0; i -= i & -i) sum += tree_[i];
    return sum;
  }

 private:
  std::vector<int> tree_;
};

// The ascending pass: a row scans rows 1..i and trades places with every row
// strictly above the value it carries. So each row joins the end of its own
// group, and each row that comes later with a smaller value turns every
// larger group formed so far by one place (its first row to its end). A
// group of k rows turned c times is turned c mod k places, which bounds the
// work by about n * sqrt(n) even in the worst spread of values.
std::vector<int> AscendingPassOrder(const KeyGroups& g) {
  const int n = static_cast<int>(g.order.size());
  const int groups = static_cast<int>(g.groupStart.size()) - 1;
  // smallerBefore[r]: rows before row r with a smaller key.
  std::vector<int> smallerBefore(n);
  GroupCounter counter(groups);
  for (int r = 0; r < n; ++r) {
    smallerBefore[r] = counter.CountBelow(g.group[r]);
    counter.Add(g.group[r]);
  }

  std::vector<int> result;
  result.reserve(n);
  std::deque<int> members;
  for (int k = 0; k < groups; ++k) {
    // `first` rows in all have a smaller key than this group.
    const int first = g.groupStart[k];
    const int end = g.groupStart[k + 1];
    members.clear();
    for (int p = first; p < end; ++p) {
      const int row = g.order[p];
      members.push_back(row);
      const int smallerUpToNext = p + 1 < end ? smallerBefore[g.order[p + 1]] : first;
      const int turns = (smallerUpToNext - smallerBefore[row]) % static_cast<int>(members.size());
      for (int t = 0; t < turns; ++t) {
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
std::vector<int> DescendingPassOrder(const KeyGroups& g) {
  return std::vector<int>(g.order.rbegin(), g.order.rend());
}

// For new row p (0-based), the old row that lands there.
std::vector<int> PassOrder(const CellStore& cells, int column, int n, bool descending) {
  KeyGroups groups;
  if (IsTextColumn(column)) {
    std::vector<std::string_view> keys(n);
    for (int r = 0; r < n; ++r) keys[r] = cells.At(column, r + 1);
    groups = GroupByKey(keys);
  } else {
    std::vector<std::int32_t> keys(n);
    for (int r = 0; r < n; ++r) keys[r] = CellToInt(cells.At(column, r + 1));
    groups = GroupByKey(keys);
  }
  return descending ? DescendingPassOrder(groups) : AscendingPassOrder(groups);
}

void MoveRows(CellStore& cells, const std::vector<int>& order) {
  std::vector<std::string> moved(order.size());
  for (int column = 0; column < kColumnCount; ++column) {
    const int n = static_cast<int>(order.size());
    for (int p = 0; p < n; ++p) moved[p] = std::move(cells.At(column, order[p] + 1));
    for (int p = 0; p < n; ++p) cells.At(column, p + 1) = std::move(moved[p]);
  }
}

}  // namespace

std::int32_t CellToInt(std::string_view text) { return ReadIntegerText(text).value_or(-1); }

bool CompareCells(int column, std::string_view a, std::string_view b) {
  // char_traits<char> compares as unsigned char, which is the byte rule.
  if (IsTextColumn(column)) return a.compare(b) >= 0;
  return CellToInt(a) >= CellToInt(b);
}

void SortByColumn(SiteTables& tables, SortState& state, int site, int column, int rowCount) {
  if ((site != kLensSite && site != kHubSite) || column < 0 || column >= kColumnCount) return;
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
      MoveRows(cells, PassOrder(cells, column, n, descending));
      // Still under the lock, so the grid shows exactly the sorted table.
      view.NotifyChanged(site, 0, 1, kColumnCount - 1, n);
    }
  }

  direction = descending ? 2 : 1;
}

}  // namespace marloway
