/*
 * Presents a table view to assistive technology as a table whose children are its cells, header
 * cells and corner. GridAccessible numbers the children row by row, headers included, makes a part
 * when it is first asked for and keeps the part's registration id in children_. A part stores only
 * its grid and position, and reads the model and the grid's links again on each query. The
 * numbering depends on the column count, so the stored parts are dropped when the table changes
 * shape.
 */
#include "app/grid_accessible.h"

#include <QHeaderView>
#include <QTableView>

namespace marloway {

namespace {

// One child of a grid: a cell, a header cell or the corner. It holds its
// place, not its text, so that it always tells what the grid shows now.
class GridPartAccessible : public QAccessibleInterface,
                           public QAccessibleTableCellInterface,
                           public QAccessibleActionInterface {
 public:
  // row -1 is the column header row, column -1 the row header column.
  GridPartAccessible(QTableView* grid, int row, int column)
      : grid_(grid), row_(row), column_(column) {}

  // Only the upper bounds are tested, since -1 is a valid header position. A part left over from a
  // removed row becomes invalid here: row 9 fails once the model has 9 rows.
  bool isValid() const override {
    const QAbstractItemModel* model = Model();
    return model != nullptr && row_ < model->rowCount() && column_ < model->columnCount();
  }
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return grid_ ? grid_->window()->windowHandle() : nullptr; }
  // The parent is looked up anew rather than stored, and grid_ is null once the view is destroyed.
  QAccessibleInterface* parent() const override {
    return QAccessible::queryAccessibleInterface(grid_.data());
  }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  void setText(QAccessible::Text, const QString&) override {}

  // The corner has to be tested first, because it would also pass either header test.
  QAccessible::Role role() const override {
    if (row_ < 0 && column_ < 0) return QAccessible::Pane;
    if (row_ < 0) return QAccessible::ColumnHeader;
    if (column_ < 0) return QAccessible::RowHeader;
    return IsLink() ? QAccessible::Link : QAccessible::Cell;
  }

  QString text(QAccessible::Text type) const override {
    const QAbstractItemModel* model = Model();
    if (model == nullptr || (row_ < 0 && column_ < 0)) return {};
    // What the model gives for speech, else what it shows.
    auto spoken = [](const QVariant& forSpeech, const QVariant& shown) {
      const QString text = forSpeech.toString();
      return text.isEmpty() ? shown.toString() : text;
    };
    // Headers answer only for their name. A column header uses its column as the section, a row
    // header its row.
    if (row_ < 0 || column_ < 0) {
      if (type != QAccessible::Name) return {};
      const Qt::Orientation orientation = row_ < 0 ? Qt::Horizontal : Qt::Vertical;
      const int section = row_ < 0 ? column_ : row_;
      return spoken(model->headerData(section, orientation, Qt::AccessibleTextRole),
                    model->headerData(section, orientation, Qt::DisplayRole));
    }
    const QModelIndex index = model->index(row_, column_);
    switch (type) {
      case QAccessible::Name:
        return spoken(model->data(index, Qt::AccessibleTextRole),
                      model->data(index, Qt::DisplayRole));
      case QAccessible::Description:
        // For a link the description is the address it opens, in place of the model's own
        // description.
        if (IsLink()) return Address();
        return model->data(index, Qt::AccessibleDescriptionRole).toString();
      default: return {};
    }
  }

  // Screen coordinates are returned, as accessibility clients expect. Header positions are taken
  // relative to the header's viewport, so they follow scrolling before being mapped to the screen.
  // Hidden headers and the corner have an empty rectangle.
  QRect rect() const override {
    if (!grid_ || !isValid()) return {};
    if (row_ < 0 && column_ < 0) return {};
    if (row_ < 0) {
      const QHeaderView* header = grid_->horizontalHeader();
      if (header->isHidden()) return {};
      const QRect r(header->sectionViewportPosition(column_), 0, header->sectionSize(column_),
                    header->height());
      return QRect(header->viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    if (column_ < 0) {
      const QHeaderView* header = grid_->verticalHeader();
      if (header->isHidden()) return {};
      const QRect r(0, header->sectionViewportPosition(row_), header->width(),
                    header->sectionSize(row_));
      return QRect(header->viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    const QRect r = grid_->visualRect(Index());
    return QRect(grid_->viewport()->mapToGlobal(r.topLeft()), r.size());
  }

  QAccessible::State state() const override {
    QAccessible::State state;
    // This check comes before any use of Index(), which needs a live grid and model.
    if (!grid_ || !isValid()) {
      state.invalid = true;
      return state;
    }
    if (row_ < 0 || column_ < 0) {
      const QHeaderView* header = row_ < 0 ? grid_->horizontalHeader() : grid_->verticalHeader();
      state.invisible = (row_ < 0 && column_ < 0) || header->isHidden();
      return state;
    }
    const QModelIndex index = Index();
    const QRect shown = grid_->visualRect(index);
    // A cell scrolled wholly out of the viewport is reported as both invisible and offscreen; one
    // that is partly in view counts as visible.
    state.invisible = !shown.intersects(grid_->viewport()->rect());
    state.offscreen = state.invisible;
    state.selectable = true;
    state.focusable = true;
    state.selected = grid_->selectionModel() && grid_->selectionModel()->isSelected(index);
    // The current cell is focused only while the grid itself has the keyboard focus.
    state.focused = grid_->hasFocus() && grid_->currentIndex() == index;
    state.editable = (index.flags() & Qt::ItemIsEditable) != 0;
    state.linked = IsLink();
    return state;
  }

  // Headers and the corner offer neither interface, so clients do not treat them as cells or act
  // on them. The casts matter: with several base classes each interface sits at its own address
  // within the object, and a void pointer loses that adjustment.
  void* interface_cast(QAccessible::InterfaceType type) override {
    if (row_ < 0 || column_ < 0) return nullptr;
    if (type == QAccessible::TableCellInterface)
      return static_cast<QAccessibleTableCellInterface*>(this);
    if (type == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface*>(this);
    return nullptr;
  }

  // The cell's place in its table.
  int columnExtent() const override { return 1; }
  int rowExtent() const override { return 1; }
  int columnIndex() const override { return column_; }
  int rowIndex() const override { return row_; }
  bool isSelected() const override {
    return grid_ && grid_->selectionModel() && grid_->selectionModel()->isSelected(Index());
  }
  QList<QAccessibleInterface*> columnHeaderCells() const override { return HeaderOf(-1, column_); }
  QList<QAccessibleInterface*> rowHeaderCells() const override { return HeaderOf(row_, -1); }
  QAccessibleInterface* table() const override { return parent(); }

  // What a user can do with it: open a link as a press does, or move to it.
  QStringList actionNames() const override {
    if (IsLink()) return {pressAction(), setFocusAction()};
    return {setFocusAction()};
  }
  QString localizedActionDescription(const QString& action) const override {
    if (action == pressAction() && IsLink()) return "Opens " + Address();
    if (action == setFocusAction()) return "Selects the cell";
    return {};
  }
  // The state is checked again at the time of the action, since the row may have gone or lost its
  // address after the client read actionNames().
  void doAction(const QString& action) override {
    if (!grid_ || !isValid()) return;
    if (action == pressAction() && IsLink()) {
      // Links count rows from 1, so model row 0 is opened as row 1. Address() uses the same shift.
      Links()->open(row_ + 1);
    } else if (action == setFocusAction()) {
      grid_->setCurrentIndex(Index());
      grid_->setFocus(Qt::OtherFocusReason);
    }
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

  const QTableView* Grid() const { return grid_.data(); }
  int Row() const { return row_; }
  int Column() const { return column_; }

 private:
  const QAbstractItemModel* Model() const { return grid_ ? grid_->model() : nullptr; }
  // Needs a live grid with a model; rect(), state() and doAction() pass isValid() before calling
  // it.
  QModelIndex Index() const { return Model()->index(row_, column_); }
  const GridLinks* Links() const { return grid_ ? GridLinkSource::Of(grid_) : nullptr; }
  QString Address() const {
    const GridLinks* links = Links();
    return links != nullptr && links->address ? links->address(row_ + 1) : QString();
  }
  // Being a link depends on current data: a cell in the link column whose address is empty is a
  // plain cell, and turns into a link when an address appears.
  bool IsLink() const {
    const GridLinks* links = Links();
    return row_ >= 0 && links != nullptr && column_ == links->column && !Address().isEmpty();
  }
  // Goes through the parent's child(), so the header returned is the same registered object that
  // clients reach from the table. The list is empty if the parent is of another class or the
  // position is out of range.
  QList<QAccessibleInterface*> HeaderOf(int row, int column) const {
    auto* grid = dynamic_cast<GridAccessible*>(parent());
    if (grid == nullptr) return {};
    QAccessibleInterface* header = grid->child(grid->IndexOfCell(row, column));
    return header != nullptr ? QList<QAccessibleInterface*>{header}
                             : QList<QAccessibleInterface*>{};
  }

  // Clears itself when the view is destroyed, so a part that outlives its grid can still answer
  // queries.
  QPointer<QTableView> grid_;
  int row_;
  int column_;
};

}  // namespace

// The grid is the QObject parent: it deletes this source with itself, and Of() finds the links by
// searching the grid's children.
GridLinkSource::GridLinkSource(QTableView* grid, GridLinks links)
    : QObject(grid), links_(std::move(links)) {
  setObjectName("GridLinks");
}

// The result points into the source object, so it is good only while that object lives. A grid
// without a source gives null, which makes all its cells plain.
const GridLinks* GridLinkSource::Of(const QTableView* grid) {
  const auto* source = grid->findChild<GridLinkSource*>(QString(), Qt::FindDirectChildrenOnly);
  return source != nullptr ? &source->Links() : nullptr;
}

GridAccessible::GridAccessible(QTableView* grid) : QAccessibleWidget(grid, QAccessible::Table) {}

GridAccessible::~GridAccessible() { ForgetChildren(); }

// The cast holds because the constructor accepts nothing but a QTableView.
QTableView* GridAccessible::Grid() const { return static_cast<QTableView*>(widget()); }

// Deleting by id also destroys the registered part, so pointers handed out earlier by child() are
// dead after this.
void GridAccessible::ForgetChildren() {
  for (const auto& [index, id] : children_) QAccessible::deleteAccessibleInterface(id);
  children_.clear();
}

// One row and one column are added for the headers: 10 rows by 5 columns give 11 * 6 = 66
// children.
int GridAccessible::childCount() const {
  const QAbstractItemModel* model = Grid()->model();
  if (model == nullptr) return 0;
  return (model->rowCount() + 1) * (model->columnCount() + 1);
}

// Row -1 is the header row, column -1 the row headers; (-1, -1) the corner.
int GridAccessible::IndexOfCell(int row, int column) const {
  const QAbstractItemModel* model = Grid()->model();
  if (model == nullptr || row < -1 || column < -1 || row >= model->rowCount() ||
      column >= model->columnCount()) {
    return -1;
  }
  // With 5 columns the width is 6: the corner is 0, the first column header 1, the first row
  // header 6 and cell (0, 0) is 7.
  return (row + 1) * (model->columnCount() + 1) + column + 1;
}

QAccessibleInterface* GridAccessible::child(int index) const {
  const QAbstractItemModel* model = Grid()->model();
  if (model == nullptr || index < 0 || index >= childCount()) return nullptr;
  // Returning the registered part keeps one object per position, so a client sees the same
  // identity on repeated visits.
  if (auto known = children_.find(index); known != children_.end()) {
    return QAccessible::accessibleInterface(known->second);
  }
  const int width = model->columnCount() + 1;
  // Reverses IndexOfCell(): with width 6, index 7 gives row 7 / 6 - 1 = 0 and column 7 % 6 - 1 =
  // 0. The parts are handed to Qt's registry, and only the id is kept here.
  auto* part = new GridPartAccessible(Grid(), index / width - 1, index % width - 1);
  children_[index] = QAccessible::registerAccessibleInterface(part);
  return part;
}

// A part of another grid gets -1, even if its row and column would fit this one.
int GridAccessible::indexOfChild(const QAccessibleInterface* child) const {
  const auto* part = dynamic_cast<const GridPartAccessible*>(child);
  if (part == nullptr || part->Grid() != Grid()) return -1;
  return IndexOfCell(part->Row(), part->Column());
}

// The point arrives in screen coordinates, while indexAt works in those of the viewport. A point
// over no cell gives null.
QAccessibleInterface* GridAccessible::childAt(int x, int y) const {
  QTableView* grid = Grid();
  const QModelIndex index = grid->indexAt(grid->viewport()->mapFromGlobal(QPoint(x, y)));
  if (!index.isValid()) return nullptr;
  return child(IndexOfCell(index.row(), index.column()));
}

// This is the grid's current cell, whether or not the grid has the keyboard focus.
QAccessibleInterface* GridAccessible::focusChild() const {
  const QModelIndex current = Grid()->currentIndex();
  if (!current.isValid()) return nullptr;
  return child(IndexOfCell(current.row(), current.column()));
}

void* GridAccessible::interface_cast(QAccessible::InterfaceType type) {
  if (type == QAccessible::TableInterface) return static_cast<QAccessibleTableInterface*>(this);
  return QAccessibleWidget::interface_cast(type);
}

// Negative positions are refused here because IndexOfCell() would accept -1 and return a header.
QAccessibleInterface* GridAccessible::cellAt(int row, int column) const {
  if (row < 0 || column < 0) return nullptr;
  return child(IndexOfCell(row, column));
}

QString GridAccessible::columnDescription(int column) const {
  const QAbstractItemModel* model = Grid()->model();
  return model != nullptr ? model->headerData(column, Qt::Horizontal).toString() : QString();
}

QString GridAccessible::rowDescription(int row) const {
  const QAbstractItemModel* model = Grid()->model();
  return model != nullptr ? model->headerData(row, Qt::Vertical).toString() : QString();
}

// Counts data columns only, unlike childCount(), which adds the header column; rowCount() likewise
// leaves out the header row.
int GridAccessible::columnCount() const {
  const QAbstractItemModel* model = Grid()->model();
  return model != nullptr ? model->columnCount() : 0;
}

int GridAccessible::rowCount() const {
  const QAbstractItemModel* model = Grid()->model();
  return model != nullptr ? model->rowCount() : 0;
}

int GridAccessible::selectedCellCount() const {
  const QItemSelectionModel* selection = Grid()->selectionModel();
  return selection != nullptr ? static_cast<int>(selection->selectedIndexes().size()) : 0;
}

// The parts are made on demand through cellAt(), so a large selection registers one part for each
// selected cell.
QList<QAccessibleInterface*> GridAccessible::selectedCells() const {
  QList<QAccessibleInterface*> cells;
  const QItemSelectionModel* selection = Grid()->selectionModel();
  if (selection == nullptr) return cells;
  for (const QModelIndex& index : selection->selectedIndexes()) {
    if (QAccessibleInterface* cell = cellAt(index.row(), index.column())) cells.append(cell);
  }
  return cells;
}

// Old numbers would point at wrong cells: when 5 columns become 6, cell (1, 0) moves from index 2
// * 6 + 1 = 13 to 2 * 7 + 1 = 15.
void GridAccessible::modelChange(QAccessibleTableModelChangeEvent* event) {
  // A cell reads its text when asked, so new data needs nothing; rows that
  // come or go renumber the children, which are made again when asked.
  if (event->modelChangeType() != QAccessibleTableModelChangeEvent::DataChanged) ForgetChildren();
}

}  // namespace marloway
