/*
 * Reports mouse presses on a table view and its horizontal header as points in the view's own
 * coordinates, and turns such a point back into a cell. The filter only listens: after the
 * callback has run, the event goes on to its widget. GridCellAt tests the header before the cells.
 */
#include "app/grid_press_filter.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QTableView>

namespace marloway {

GridPressFilter::GridPressFilter(QTableView* grid, OnPress onPress)
    : QObject(grid), grid_(grid), onPress_(std::move(onPress)) {
  grid->viewport()->installEventFilter(this);
  grid->horizontalHeader()->viewport()->installEventFilter(this);
  grid->horizontalHeader()->installEventFilter(this);
}

bool GridPressFilter::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    // The watched widgets have origins of their own: below a header 20 pixels high, a press at y 5
    // in the viewport becomes y 25.
    const QPoint inGrid = static_cast<QWidget*>(watched)->mapTo(grid_, mouse->position().toPoint());
    onPress_(mouse->button(), mouse->modifiers(), inGrid);
  }
  return QObject::eventFilter(watched, event);
}

std::pair<int, int> GridCellAt(const QTableView* grid, QPoint position) {
  const QHeaderView* header = grid->horizontalHeader();
  const QPoint inHeader = header->mapFrom(grid, position);
  if (header->rect().contains(inHeader)) {
    const int column = header->logicalIndexAt(inHeader.x());
    if (column >= 0) return {column, 0};
    return {-1, -1};
  }
  const QPoint inViewport = grid->viewport()->mapFrom(grid, position);
  if (!grid->viewport()->rect().contains(inViewport)) return {-1, -1};
  const QModelIndex index = grid->indexAt(inViewport);
  if (!index.isValid()) return {-1, -1};
  return {index.column(), index.row() + 1};
}

}  // namespace marloway
