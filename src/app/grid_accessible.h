#pragma once

#include <QAccessibleWidget>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <unordered_map>

class QTableView;

namespace marloway {

// What a grid's Link cells lead to, for assistive technology: rows as the
// tables count them (1 is the first data row). An empty address means the
// cell opens nothing.
struct GridLinks {
  int column = -1;
  std::function<QString(int row)> address;
  std::function<void(int row)> open;
};

// Kept by the grid as a child object, so that its accessible interface finds
// the links however late it is made.
class GridLinkSource : public QObject {
  Q_OBJECT
 public:
  GridLinkSource(QTableView* grid, GridLinks links);
  const GridLinks& Links() const { return links_; }
  static const GridLinks* Of(const QTableView* grid);

 private:
  GridLinks links_;
};

// A result grid as a screen reader sees it: a table whose children are the
// corner, the column and row headers and the cells, numbered as Qt's item
// views number them in their focus and selection events; Link cells are
// links with their address as description and an action that opens them.
class GridAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
 public:
  explicit GridAccessible(QTableView* grid);
  ~GridAccessible() override;

  QTableView* Grid() const;

  int childCount() const override;
  QAccessibleInterface* child(int index) const override;
  int indexOfChild(const QAccessibleInterface* child) const override;
  QAccessibleInterface* childAt(int x, int y) const override;
  QAccessibleInterface* focusChild() const override;
  void* interface_cast(QAccessible::InterfaceType type) override;

  QAccessibleInterface* cellAt(int row, int column) const override;
  QAccessibleInterface* caption() const override { return nullptr; }
  QAccessibleInterface* summary() const override { return nullptr; }
  QString columnDescription(int column) const override;
  QString rowDescription(int row) const override;
  int columnCount() const override;
  int rowCount() const override;
  int selectedCellCount() const override;
  int selectedColumnCount() const override { return 0; }
  int selectedRowCount() const override { return 0; }
  QList<QAccessibleInterface*> selectedCells() const override;
  QList<int> selectedColumns() const override { return {}; }
  QList<int> selectedRows() const override { return {}; }
  bool isColumnSelected(int) const override { return false; }
  bool isRowSelected(int) const override { return false; }
  // One cell is selected at a time: whole rows and columns never are.
  bool selectRow(int) override { return false; }
  bool selectColumn(int) override { return false; }
  bool unselectRow(int) override { return false; }
  bool unselectColumn(int) override { return false; }
  void modelChange(QAccessibleTableModelChangeEvent* event) override;

  // The child number of a model cell; -1 outside the model.
  int IndexOfCell(int row, int column) const;

 private:
  void ForgetChildren();
  mutable std::unordered_map<int, QAccessible::Id> children_;
};

}  // namespace marloway
