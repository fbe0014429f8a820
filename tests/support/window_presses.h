#pragma once

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QHeaderView>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include "app/clickable_label.h"
#include "app/grid_model.h"
#include "app/main_window.h"

namespace marloway::testing {

// What the user does, through the widgets' own events, so that a test goes
// through the window's wiring as well as through the handler. A press on a
// disabled control does nothing, as it does for the user.
inline void Click(QWidget* control) { QTest::mouseClick(control, Qt::LeftButton); }
inline void PressStart(TForm1& form) { Click(form.Button1); }
inline void PressPauseOrResume(TForm1& form) { Click(form.Button2); }
inline void PressBrowse(TForm1& form) { Click(form.Button3); }
inline void PressStop(TForm1& form) { Click(form.Button4); }

// The centre of a grid cell relative to the grid; row 0 is the header row.
inline QPoint CellCentre(const TForm1& form, SiteKind site, int column, int row) {
  QTableView* grid = form.GridOf(site);
  if (row == 0) {
    QHeaderView* header = grid->horizontalHeader();
    const int x = header->sectionViewportPosition(column) + header->sectionSize(column) / 2;
    return header->mapTo(grid, QPoint(x, header->height() / 2));
  }
  const QRect r = grid->visualRect(form.GridModelOf(site)->index(row - 1, column));
  return grid->viewport()->mapTo(grid, r.center());
}

// A press and release at a point of a grid, on the widget under it, as the
// grid's press filter sees the user's.
inline void PressGridAt(const TForm1& form, SiteKind site, QPoint inGrid,
                        Qt::MouseButton button = Qt::LeftButton) {
  QTableView* grid = form.GridOf(site);
  QWidget* target = grid->childAt(inGrid);
  ASSERT_NE(target, nullptr) << inGrid.x() << "," << inGrid.y();
  QTest::mousePress(target, button, {}, target->mapFrom(grid, inGrid));
  QTest::mouseRelease(target, button, {}, target->mapFrom(grid, inGrid));
}

inline void PressGridCell(const TForm1& form, SiteKind site, int column, int row) {
  PressGridAt(form, site, CellCentre(form, site, column, row));
}

}  // namespace marloway::testing
