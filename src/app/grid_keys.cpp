/*
 * Adds keyboard and pointer behaviour to a result grid through an event filter on the grid and its
 * viewport. Key presses and keyboard context menus are caught at the grid, mouse moves at the
 * viewport. The current cell, turned into table numbering, decides which link Enter opens and what
 * the menu offers; the work itself goes to the callbacks given at construction.
 */
#include "app/grid_keys.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QTableView>

#include "app/clickable_label.h"
#include "app/keyboard_rules.h"
#include "tables/site_tables.h"

namespace marloway {

namespace {

// Shift must be the sole modifier with F10, the keypad flag aside: Ctrl+Shift+F10 is no menu key.
bool IsMenuKey(const QKeyEvent& key) {
  return key.key() == Qt::Key_Menu ||
         (key.key() == Qt::Key_F10 && (key.modifiers() & ~Qt::KeypadModifier) == Qt::ShiftModifier);
}

}  // namespace

// The grid is the parent and so deletes this object. openLink and sortBy are called without a
// check for being set; address may be left empty.
GridKeys::GridKeys(QTableView* grid, Actions actions)
    : QObject(grid), grid_(grid), viewport_(grid->viewport()), actions_(std::move(actions)) {
  grid->installEventFilter(this);
  // Without tracking, moves arrive only while a button is held.
  grid->viewport()->setMouseTracking(true);
  grid->viewport()->installEventFilter(this);
}

// Model rows count from 0 and table rows from 1: model row 4 in column 2 gives {2, 5}.
std::pair<int, int> GridKeys::CurrentCell() const {
  const QModelIndex current = grid_->currentIndex();
  if (!current.isValid()) return {0, 1};
  return {current.column(), current.row() + 1};
}

QMenu* GridKeys::ShowMenu() {
  const auto [column, row] = CurrentCell();
  auto* menu = new QMenu(grid_);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  const QString title =
      grid_->model()->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
  // Copied by name: clang 14 cannot capture a structured binding.
  connect(menu->addAction("Open link"), &QAction::triggered, this,
          [this, row = row] { actions_.openLink(row); });
  // Read once as the menu opens, so the copy action keeps this text even if the row changes
  // meanwhile.
  const QString address = actions_.address ? actions_.address(row) : QString();
  if (!address.isEmpty()) {
    connect(menu->addAction("Copy address"), &QAction::triggered, this,
            [address] { CopyAddress(address); });
  }
  connect(menu->addAction("Sort by " + title), &QAction::triggered, this,
          [this, column = column] { actions_.sortBy(column); });
  QRect cell = grid_->visualRect(grid_->model()->index(row - 1, column));
  // A current cell scrolled out of view would put the menu off the grid; the viewport's top left
  // corner serves instead.
  if (!grid_->viewport()->rect().intersects(cell)) cell = QRect(0, 0, 1, 1);
  menu->popup(grid_->viewport()->mapToGlobal(cell.bottomLeft()));
  return menu;
}

bool GridKeys::eventFilter(QObject* watched, QEvent* event) {
  if (watched == grid_ && event->type() == QEvent::KeyPress) {
    const auto& key = static_cast<const QKeyEvent&>(*event);
    if (IsMenuKey(key)) {
      ShowMenu();
      return true;
    }
    const auto [column, row] = CurrentCell();
    // The index is tested because CurrentCell also answers {0, 1} when no cell is current. The
    // focus test leaves out keys passed up from a focused child, such as a cell editor.
    if (IsDefaultButtonKey(key) && grid_->currentIndex().isValid() && column == kLinkColumn &&
        grid_->hasFocus()) {
      actions_.openLink(row);
      return true;
    }
  }
  // A menu the platform makes from the menu key is ours; one from a mouse
  // press is not asked for, since every press already acts.
  if (watched == grid_ && event->type() == QEvent::ContextMenu &&
      static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard) {
    ShowMenu();
    return true;
  }
  // Compared, not asked: the viewport's own last events come while the
  // grid is being destroyed.
  if (event->type() == QEvent::MouseMove && watched == viewport_) {
    const auto* mouse = static_cast<QMouseEvent*>(event);
    const QModelIndex under = grid_->indexAt(mouse->position().toPoint());
    // Grid rows past kMaxNames have no table row behind them, so they get no hand.
    if (under.isValid() && under.column() == kLinkColumn && under.row() + 1 <= kMaxNames) {
      viewport_->setCursor(Qt::PointingHandCursor);
    } else {
      viewport_->unsetCursor();
    }
  }
  return QObject::eventFilter(watched, event);
}

// Changes the header's arrow and moves no rows itself.
void ShowSortMark(QTableView* grid, int column, bool descending) {
  QHeaderView* header = grid->horizontalHeader();
  header->setSortIndicatorShown(column >= 0);
  header->setSortIndicator(column, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
}

}  // namespace marloway
