#include "grid_model.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QStyle>
#include <QTableView>
#include <QTextLayout>
#include <QToolTip>

#include "app/grid_accessible.h"

namespace marloway {

GridModel::GridModel(const SiteTables& tables, SiteKind site, QObject* parent)
    : QAbstractTableModel(parent), tables_(tables), site_(site) {}

void GridModel::SetGridRowCount(int rows) {
  // The header is taken off: 51 rows give 50 data rows, and 0 or 1 both give none.
  const int dataRows = std::max(rows - 1, 0);
  if (dataRows == dataRows_) return;
  // Rows that come back show what the table holds for them, as every row
  // does; what was typed into a row goes with it.
  if (dataRows > dataRows_) {
    // Qt wants zero-based first and last rows, both included: growing from 10 to 15 data rows
    // inserts 10 to 14.
    beginInsertRows({}, dataRows_, dataRows - 1);
    dataRows_ = dataRows;
    endInsertRows();
  } else {
    beginRemoveRows({}, dataRows, dataRows_ - 1);
    // These are table rows: shrinking from 15 to 10 forgets rows 11 to 15. Text that still stands
    // goes too, or it would reappear when the grid grows again.
    ForgetTyped(dataRows + 1, dataRows_, false);
    dataRows_ = dataRows;
    endRemoveRows();
  }
}

bool GridModel::Stands(int column, int row, const Typed& typed) const {
  // A row past the table has no cell that a write could replace.
  return row > kMaxNames || tables_.WriteCount(site_, column, row) == typed.writesWhenTyped;
}

QString PaintedText(std::string_view bytes) {
  if (bytes.size() <= kPaintedCellBytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
  }
  std::size_t cut = kPaintedCellBytes;
  // Not into a sequence: a continuation byte at the cut belongs to the
  // character before it.
  for (int back = 0; back < 3 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80; ++back)
    --cut;
  return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(cut)) + QChar(0x2026);
}

QString GridModel::Cell(int column, int row) const { return CellText(column, row, false); }

QString GridModel::PaintedCell(int column, int row) const { return CellText(column, row, true); }

QString GridModel::CellText(int column, int row, bool painted) const {
  if (row < 1 || row > dataRows_ || column < 0 || column >= kColumnCount) return {};
  if (!typed_.empty()) {
    const auto found = typed_.find(Key(column, row));
    if (found != typed_.end()) {
      std::lock_guard lock(tables_.TableLock());
      if (Stands(column, row, found->second)) {
        const QString& text = found->second.text;
        // Three bytes at most per UTF-16 unit: shorter text fits as it is.
        if (!painted || static_cast<std::size_t>(text.size()) * 3 <= kPaintedCellBytes) return text;
        return PaintedText(text.toUtf8().toStdString());
      }
    }
  }
  if (row > kMaxNames) return {};
  std::lock_guard lock(tables_.TableLock());
  if (tables_.IsUnused()) return {};
  const std::string& bytes = tables_.StoreOf(site_).At(column, row);
  return painted ? PaintedText(bytes) : QString::fromUtf8(bytes);
}

void GridModel::SetCell(int column, int row, const QString& text) {
  if (row < 1 || row > dataRows_ || column < 0 || column >= kColumnCount) return;
  {
    std::lock_guard lock(tables_.TableLock());
    // Compared with what the grid shows now, so an editor closed without a change records nothing
    // and signals nothing.
    if (Cell(column, row) == text) return;
    // Read under the same hold as the comparison, so no write by a lock holder falls between them.
    // The 0 for a row past the table is never compared, as Stands accepts such rows outright.
    const std::uint32_t writes = row > kMaxNames ? 0 : tables_.WriteCount(site_, column, row);
    typed_[Key(column, row)] = {text, writes};
  }
  // The block above has released the lock by now, so the views do not handle the signal while this
  // method holds it.
  const QModelIndex i = index(row - 1, column);
  emit dataChanged(i, i, {Qt::DisplayRole, Qt::EditRole});
}

void GridModel::ForgetTyped(int firstRow, int lastRow, bool onlyReplaced) {
  if (typed_.empty()) return;
  std::lock_guard lock(tables_.TableLock());
  std::erase_if(typed_, [&](const auto& entry) {
    // Undoes Key: with 5 columns, row 3 and column 2 make 17, and 17 / 5 and 17 % 5 give them
    // back.
    const int row = static_cast<int>(entry.first / kColumnCount);
    const int column = static_cast<int>(entry.first % kColumnCount);
    if (row < firstRow || row > lastRow) return false;
    return !onlyReplaced || !Stands(column, row, entry.second);
  });
}

void GridModel::AnnounceChanged(const CellRect& cells) {
  // In a grid of 50 data rows, a rectangle over rows 0 to 200 is cut to 1 to 50, announced as
  // model rows 0 to 49.
  const int firstRow = std::max(cells.firstRow, 1);
  const int lastRow = std::min(cells.lastRow, dataRows_);
  if (firstRow > lastRow) return;
  ForgetTyped(firstRow, lastRow, true);
  emit dataChanged(index(firstRow - 1, cells.firstColumn), index(lastRow - 1, cells.lastColumn),
                   {Qt::DisplayRole, Qt::EditRole});
}

void GridModel::SetHeaders(const QStringList& titles) {
  headers_ = titles;
  emit headerDataChanged(Qt::Horizontal, 0, kColumnCount - 1);
}

int GridModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : dataRows_;
}

int GridModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumnCount;
}

QVariant GridModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole)) return {};
  // An editor gets the whole text, so that editing a cell cuts nothing.
  return CellText(index.column(), index.row() + 1, role == Qt::DisplayRole);
}

bool GridModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || role != Qt::EditRole) return false;
  SetCell(index.column(), index.row() + 1, value.toString());
  return true;
}

QVariant GridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // The grid hides its row header, but screen readers still walk it.
  if (orientation == Qt::Vertical && role == Qt::AccessibleTextRole) {
    return QString::number(section + 1);
  }
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  return section < headers_.size() ? headers_[section] : QString();
}

Qt::ItemFlags GridModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
}

bool GridCellDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                 const QStyleOptionViewItem& option, const QModelIndex& index) {
  if (event == nullptr || view == nullptr || event->type() != QEvent::ToolTip) {
    return QStyledItemDelegate::helpEvent(event, view, option, index);
  }
  QString tip;
  const auto* grid = qobject_cast<const QTableView*>(view);
  const GridLinks* links = grid != nullptr ? GridLinkSource::Of(grid) : nullptr;
  if (index.isValid() && links != nullptr && index.column() == links->column) {
    // What the cell opens, so that an address no browser opens can be read.
    tip = links->address(index.row() + 1);
    if (Qt::mightBeRichText(tip)) tip = Qt::convertFromPlainText(tip, Qt::WhiteSpaceNoWrap);
  } else if (index.isValid()) {
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    if (TextIsCut(cell)) {
      tip = index.data(Qt::DisplayRole).toString();
      // A tooltip reads markup as rich text; a cell's text is shown as it is.
      if (Qt::mightBeRichText(tip)) tip = Qt::convertFromPlainText(tip, Qt::WhiteSpaceNoWrap);
    }
  }
  // Bound to the cell, so that the next cell under the mouse asks again.
  QToolTip::showText(event->globalPos(), tip, view->viewport(), option.rect);
  event->setAccepted(!tip.isEmpty());
  return event->isAccepted();
}

bool GridCellDelegate::TextIsCut(const QStyleOptionViewItem& option) {
  if (option.text.isEmpty()) return false;
  const QWidget* widget = option.widget;
  const QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
  // The room the style leaves for the text: the cell's text rectangle less
  // the margins it keeps on either side, laid out as the style lays it out.
  const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &option, widget);
  // With a focus frame margin of 2, 3 pixels stay free on each side, so a text rectangle of 100
  // leaves room for 94.
  const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
  const int room = textRect.width() - 2 * margin;
  QTextOption textOption;
  textOption.setWrapMode((option.features & QStyleOptionViewItem::WrapText)
                             ? QTextOption::WordWrap
                             : QTextOption::ManualWrap);
  QTextLayout layout(option.text, option.font);
  layout.setTextOption(textOption);
  layout.beginLayout();
  qreal widest = 0;
  qreal height = 0;
  int lines = 0;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(room);
    widest = std::max(widest, line.naturalTextWidth());
    height += line.height();
    ++lines;
  }
  layout.endLayout();
  // Unwrapped text that is cut shows as too wide, wrapped text as too tall. A single line is not
  // judged by height, or a row slightly lower than the font's line would give fitting texts a
  // tooltip.
  return widest > room || (lines > 1 && height > textRect.height());
}

}  // namespace marloway
