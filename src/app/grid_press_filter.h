#pragma once

#include <QObject>
#include <QPoint>

#include <functional>
#include <utility>

class QTableView;

namespace marloway {

// Turns every press on a result grid (its cells, its header row) into one
// call with the position relative to the grid. Any button counts, and the
// second press of a double click counts as a press of its own. A press in an
// open cell editor belongs to the editor and is not seen here.
class GridPressFilter : public QObject {
 public:
  using OnPress =
      std::function<void(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, QPoint inGrid)>;

  // Watches `grid` for as long as it lives.
  GridPressFilter(QTableView* grid, OnPress onPress);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QTableView* grid_;
  OnPress onPress_;
};

// The grid cell at a position relative to the grid, as (column, row) with
// the header row as row 0 and scrolling taken into account; (-1, -1) outside
// every cell.
std::pair<int, int> GridCellAt(const QTableView* grid, QPoint position);

}  // namespace marloway
