#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <QStringList>
#include <QStyledItemDelegate>
#include <vector>

namespace marloway {

// What one result grid shows: the header titles and the data rows. It holds
// its own texts because a cell typed into the grid changes only the grid;
// the window refreshes cells from the site table after table writes.
class GridModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit GridModel(QObject* parent = nullptr);

  // The grid's row count, header row included, as the system counts it.
  int GridRowCount() const { return dataRows_ + 1; }
  void SetGridRowCount(int rows);

  // Row numbers here are table rows: 1 is the first data row.
  void SetCell(int column, int row, const QString& text);
  QString Cell(int column, int row) const;
  // Announces one change for a rectangle set with SetCellQuietly.
  void SetCellQuietly(int column, int row, const QString& text);
  void AnnounceChanged(int firstColumn, int firstRow, int lastColumn, int lastRow);

  void SetHeaders(const QStringList& titles);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  QString& At(int column, int row);
  const QString& At(int column, int row) const;

  int dataRows_ = 0;
  std::vector<QString> cells_;  // row-major, data rows only
  QStringList headers_;
};

// Draws a grid's cells as Qt does and gives a cell whose text is cut by its
// column the whole text as its tooltip; a text that fits gets none.
class GridCellDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;

  // Whether the cell drawn with this option shows less than its text.
  static bool TextIsCut(const QStyleOptionViewItem& option);
};

}  // namespace marloway
