#pragma once

#include <QObject>

#include <QString>

#include <functional>

class QMenu;
class QTableView;

namespace marloway {

// What a result grid offers to the keyboard and the pointer besides presses:
// Enter on a Link cell opens that row's link (and so does not reach the
// window's default button), the menu key or Shift+F10 opens a small menu of
// the grid's own that opens the current row's link, copies its address or
// sorts by the current column, and the pointer turns into a hand over Link cells.
class GridKeys : public QObject {
 public:
  struct Actions {
    // Both take table rows and columns: row 1 is the first data row, row 0
    // the header.
    std::function<void(int row)> openLink;
    std::function<void(int column)> sortBy;
    // What a row's link leads to; empty where it leads nowhere.
    std::function<QString(int row)> address;
  };

  // Serves `grid` for as long as it lives.
  GridKeys(QTableView* grid, Actions actions);

  // The grid's menu for its current cell, shown at that cell; it deletes
  // itself once closed.
  QMenu* ShowMenu();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The current cell as (column, table row); the first cell where none is.
  std::pair<int, int> CurrentCell() const;

  QTableView* grid_;
  QWidget* viewport_;
  Actions actions_;
};

// Marks the column a sort last ran on, in the direction it ran; a column of
// -1 clears the mark.
void ShowSortMark(QTableView* grid, int column, bool descending);

}  // namespace marloway
