#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <QStringList>
#include <QStyledItemDelegate>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>

#include "tables/site_tables.h"

namespace marloway {

// A grid paints at most this many bytes of a cell, then "…": laying out a
// megabyte of text took seconds at every paint. The tables keep all.
inline constexpr std::size_t kPaintedCellBytes = 4096;
// The text of a cell as a grid paints it: whole where it fits the bound,
// else its first bytes up to a whole UTF-8 sequence, then "…".
QString PaintedText(std::string_view bytes);

// What one result grid shows: the header titles and the data rows, whose
// texts it reads from its site's table as they are asked for (when the grid
// paints), so that nothing is copied however many rows a run has. Text typed
// into a cell changes only the grid: it is kept aside and shown until the
// table's cell is next written.
class GridModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  GridModel(const SiteTables& tables, SiteKind site, QObject* parent = nullptr);

  // The grid's row count, header row included, as the system counts it.
  int GridRowCount() const { return dataRows_ + 1; }
  void SetGridRowCount(int rows);

  // Row numbers here are table rows: 1 is the first data row. Rows past the
  // table's last show nothing.
  QString Cell(int column, int row) const;
  // The same as the grid paints it (PaintedText).
  QString PaintedCell(int column, int row) const;
  // Text typed into the grid.
  void SetCell(int column, int row, const QString& text);
  // Tells the views that the table's cells in the rectangle may have
  // changed (rows outside the grid are left out), and forgets typed text
  // whose cell has been written since.
  void AnnounceChanged(const CellRect& cells);

  void SetHeaders(const QStringList& titles);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  struct Typed {
    QString text;
    std::uint32_t writesWhenTyped;  // the cell's write count at the time
  };
  static std::int64_t Key(int column, int row) { return std::int64_t{row} * kColumnCount + column; }
  // Whether typed text still stands; the caller holds TableLock.
  bool Stands(int column, int row, const Typed& typed) const;
  QString CellText(int column, int row, bool painted) const;
  void ForgetTyped(int firstRow, int lastRow, bool onlyReplaced);

  const SiteTables& tables_;
  const SiteKind site_;
  int dataRows_ = 0;
  std::unordered_map<std::int64_t, Typed> typed_;
  QStringList headers_;
};

// Draws a grid's cells as Qt does and gives a cell whose text is cut by its
// column the whole text as its tooltip; a text that fits gets none. A Link
// cell's tooltip is the address it opens.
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
