#include "grid_model.h"

#include "tables/site_tables.h"

namespace marloway {

GridModel::GridModel(QObject* parent) : QAbstractTableModel(parent) {}

QString& GridModel::At(int column, int row) {
  return cells_[static_cast<std::size_t>(row - 1) * kColumnCount + static_cast<std::size_t>(column)];
}

const QString& GridModel::At(int column, int row) const {
  return cells_[static_cast<std::size_t>(row - 1) * kColumnCount + static_cast<std::size_t>(column)];
}

void GridModel::SetGridRowCount(int rows) {
  const int dataRows = std::max(rows - 1, 0);
  if (dataRows == dataRows_) return;
  // A grid keeps the texts of the rows it keeps; new rows start empty.
  if (dataRows > dataRows_) {
    beginInsertRows({}, dataRows_, dataRows - 1);
    cells_.resize(static_cast<std::size_t>(dataRows) * kColumnCount);
    dataRows_ = dataRows;
    endInsertRows();
  } else {
    beginRemoveRows({}, dataRows, dataRows_ - 1);
    cells_.resize(static_cast<std::size_t>(dataRows) * kColumnCount);
    dataRows_ = dataRows;
    endRemoveRows();
  }
}

void GridModel::SetCell(int column, int row, const QString& text) {
  if (row < 1 || row > dataRows_ || column < 0 || column >= kColumnCount) return;
  if (At(column, row) == text) return;
  At(column, row) = text;
  const QModelIndex i = index(row - 1, column);
  emit dataChanged(i, i, {Qt::DisplayRole, Qt::EditRole});
}

QString GridModel::Cell(int column, int row) const {
  if (row < 1 || row > dataRows_ || column < 0 || column >= kColumnCount) return {};
  return At(column, row);
}

void GridModel::SetCellQuietly(int column, int row, const QString& text) {
  if (row < 1 || row > dataRows_ || column < 0 || column >= kColumnCount) return;
  At(column, row) = text;
}

void GridModel::AnnounceChanged(int firstColumn, int firstRow, int lastColumn, int lastRow) {
  firstRow = std::max(firstRow, 1);
  lastRow = std::min(lastRow, dataRows_);
  if (firstRow > lastRow) return;
  emit dataChanged(index(firstRow - 1, firstColumn), index(lastRow - 1, lastColumn),
                   {Qt::DisplayRole, Qt::EditRole});
}

void GridModel::SetHeaders(const QStringList& titles) {
  headers_ = titles;
  emit headerDataChanged(Qt::Horizontal, 0, kColumnCount - 1);
}

int GridModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : dataRows_; }

int GridModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumnCount;
}

QVariant GridModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole)) return {};
  return At(index.column(), index.row() + 1);
}

bool GridModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || role != Qt::EditRole) return false;
  SetCell(index.column(), index.row() + 1, value.toString());
  return true;
}

QVariant GridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  return section < headers_.size() ? headers_[section] : QString();
}

Qt::ItemFlags GridModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
}

}  // namespace marloway
