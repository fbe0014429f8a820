/*
 * Drives the two result grids of a shown window with mouse presses, typed edits and table writes,
 * and checks what the grid models, the tables and the recorded browser calls then hold. Most tests
 * first fill the tables through a Start whose workers end early, so later cell changes come from
 * the test alone. Table rows count the header as row 0 while model rows start at the first data
 * row, so model row 0 is table row 1. Writes made on the window's thread are announced at once;
 * those from other threads wait for its event loop.
 */
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTableView>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "app/grid_model.h"
#include "form_fixture.h"
#include "support/scratch_folder.h"
#include "support/window_presses.h"

namespace marloway::testing {
namespace {

class GridTest : public FormTest {
 protected:
  // The namespace is spelled out because this member hides the free function of the same name. The
  // returned point is in the grid's own coordinates, which GridCellAt and Press take as well.
  QPoint CellCentre(SiteKind site, int column, int row) {
    return testing::CellCentre(*form, site, column, row);
  }
  void Press(SiteKind site, QPoint inGrid, Qt::MouseButton button = Qt::LeftButton) {
    PressGridAt(*form, site, inGrid, button);
  }
  void StartWithNames(const QString& keywords) {
    // A proxy port that is no integer ends every worker before its first
    // request, so only the test writes cells.
    form->Edit5->setText("proxy:none");
    // The file must be chosen before Start, which otherwise answers with a message instead of
    // running.
    ChooseFile(QString::fromStdString((folder_ / "results.csv").string()));
    form->Memo1->setPlainText(keywords);
    PressStart(*form);
  }
  ScratchFolder folder_{"marloway-grid"};
};

TEST_F(GridTest, PositionsMapToCellsWithTheHeaderAsRowZero) {
  for (SiteKind site : kSites) {
    for (int column = 0; column < kColumnCount; ++column) {
      for (int row : {0, 1, 5}) {
        EXPECT_EQ(form->GridCellAt(site, CellCentre(site, column, row)),
                  std::make_pair(column, row))
            << "site " << SiteNumber(site) << " column " << column << " row " << row;
      }
    }
    // Right of the last column, and below the last row.
    QTableView* grid = form->GridOf(site);
    // A point outside the cells gives -1 for both column and row, so a caller can't mistake it for
    // the header, which is row 0 with a real column.
    EXPECT_EQ(form->GridCellAt(site, QPoint(700, 30)), std::make_pair(-1, -1));
    EXPECT_EQ(form->GridCellAt(site, QPoint(-5, -5)), std::make_pair(-1, -1));
    (void)grid;
  }
}

TEST_F(GridTest, ScrollingIsTakenIntoAccount) {
  StartWithNames("a\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk\nl\nm");
  QTableView* grid = form->StringGrid1;
  QApplication::processEvents();
  grid->scrollToBottom();
  QApplication::processEvents();
  // Without this check the test could pass on a grid that never scrolled, where a missing scroll
  // offset would not show.
  ASSERT_GT(grid->verticalScrollBar()->value(), 0);
  // TableRowCount includes the header. The thirteen one-letter names make it 14, so the last row
  // is 13 and holds "m", the name at the end of the address expected below.
  const int lastRow = form->TableRowCount - 1;
  EXPECT_EQ(form->GridCellAt(SiteKind::kLens, CellCentre(SiteKind::kLens, kLinkColumn, lastRow)),
            std::make_pair(int(kLinkColumn), lastRow));
  Press(SiteKind::kLens, CellCentre(SiteKind::kLens, kLinkColumn, lastRow));
  EXPECT_EQ(seen.opened, std::vector<std::string>{"http://127.0.0.1:1/m"});
  // The header stays row 0 however far the rows scrolled.
  EXPECT_EQ(form->GridCellAt(SiteKind::kLens, CellCentre(SiteKind::kLens, kNameColumn, 0)),
            std::make_pair(0, 0));
}

TEST_F(GridTest, LinkCellOpensTheRowAddressWithAnyButton) {
  StartWithNames("apple pie");
  // The text of the Link cell chooses the address. Row 1 has no claim text and opens the page of
  // "applepie"; row 2 of the lens table opens the claim address with "apple-pie"; row 3 of the hub
  // table opens the create address with "apple_pie".
  form->Tables().SetResultCell(SiteKind::kLens, kLinkColumn, 2, "Claim this lense");
  form->Tables().SetResultCell(SiteKind::kHub, kLinkColumn, 3, "Claim this hub");
  Press(SiteKind::kLens, CellCentre(SiteKind::kLens, kLinkColumn, 1), Qt::RightButton);
  Press(SiteKind::kLens, CellCentre(SiteKind::kLens, kLinkColumn, 2), Qt::MiddleButton);
  Press(SiteKind::kHub, CellCentre(SiteKind::kHub, kLinkColumn, 3));
  EXPECT_EQ(seen.opened,
            (std::vector<std::string>{"http://127.0.0.1:1/applepie",
                                      "http://127.0.0.1:1/lensmaster/claim_lens/apple-pie",
                                      "http://127.0.0.1:2/hubtool/create/name/?title=apple_pie"}));
}

TEST_F(GridTest, OtherCellsDoNothingAndEmptyRowsOpenTheBarePageBase) {
  for (int column : {0, 1, 3, 4}) Press(SiteKind::kLens, CellCentre(SiteKind::kLens, column, 2));
  EXPECT_TRUE(seen.opened.empty());
  // Row 6 has no name, so the page base is opened with nothing after it.
  Press(SiteKind::kHub, CellCentre(SiteKind::kHub, kLinkColumn, 6));
  EXPECT_EQ(seen.opened, std::vector<std::string>{"http://127.0.0.1:2/hub/"});
}

TEST_F(GridTest, TheSecondPressOfADoubleClickCountsOnItsOwn) {
  QTableView* grid = form->StringGrid2;
  const QPoint at = CellCentre(SiteKind::kHub, kLinkColumn, 1);
  QWidget* viewport = grid->viewport();
  // The point is in grid coordinates, but the events go to the viewport, which starts below the
  // header. Without the mapping the press would land too low.
  const QPoint p = viewport->mapFrom(grid, at);
  // A double click arrives as a press, a release, a double-click event in
  // place of the second press, and a release.
  QTest::mousePress(viewport, Qt::LeftButton, {}, p);
  QTest::mouseRelease(viewport, Qt::LeftButton, {}, p);
  QTest::mouseDClick(viewport, Qt::LeftButton, {}, p);
  QTest::mouseRelease(viewport, Qt::LeftButton, {}, p);
  // The first press and the double-click event open the link once each; the releases add nothing.
  EXPECT_EQ(seen.opened.size(), 2u);
}

TEST_F(GridTest, TypedTextChangesOnlyTheGridUntilItsCellIsNextWritten) {
  StartWithNames("apple pie");
  GridModel* model = form->GridModelOf(SiteKind::kLens);
  // Stands in for the in-place editor by writing through setData with the edit role. Callers pass
  // table rows, hence the row - 1.
  const auto type = [model](int column, int row, const QString& text) {
    model->setData(model->index(row - 1, column), text, Qt::EditRole);
  };
  type(kResultColumn, 1, "typed");
  type(kNameColumn, 2, "also typed");
  EXPECT_EQ(model->Cell(kResultColumn, 1), "typed");
  // The typed text lives in the model alone: Cell shows it while the table still holds the empty
  // text.
  EXPECT_EQ(form->Tables().GetResultCell(SiteKind::kLens, kResultColumn, 1), "");
  // Writes of other cells, or of the other table, leave it.
  form->Tables().SetResultCell(SiteKind::kLens, kLinkColumn, 1, "Visit");
  form->Tables().SetResultCell(SiteKind::kLens, kResultColumn, 2, "Error");
  form->Tables().SetResultCell(SiteKind::kHub, kResultColumn, 1, "Exists");
  EXPECT_EQ(model->Cell(kResultColumn, 1), "typed");
  EXPECT_EQ(form->GridModelOf(SiteKind::kHub)->Cell(kResultColumn, 1), "Exists");
  // The next write of that cell replaces what was typed, even with the
  // text the cell already held.
  form->Tables().SetResultCell(SiteKind::kLens, kResultColumn, 1, "");
  EXPECT_EQ(model->Cell(kResultColumn, 1), "");
  EXPECT_EQ(model->Cell(kNameColumn, 2), "also typed");
  // A write from another thread replaces typed text too. No event runs between the join and the
  // check, so Cell must give the new text before the views are told of it.
  std::thread([this] {
    form->Tables().SetResultCell(SiteKind::kLens, kNameColumn, 2, "apple-tart");
  }).join();
  EXPECT_EQ(model->Cell(kNameColumn, 2), "apple-tart");
  // Typed again, and then the sort rewrites every row.
  type(kRankColumn, 3, "typed");
  // The test wrote no rank to the table, so row 3 has an empty rank whatever order the sort
  // leaves, and the typed text must be gone.
  Press(SiteKind::kLens, CellCentre(SiteKind::kLens, kRankColumn, 0));
  EXPECT_EQ(model->Cell(kRankColumn, 3), "");
}

TEST_F(GridTest, PressInsideAnOpenEditorBelongsToTheEditor) {
  QTableView* grid = form->StringGrid1;
  const QModelIndex link = form->GridModelOf(SiteKind::kLens)->index(0, kLinkColumn);
  grid->setCurrentIndex(link);
  grid->edit(link);
  QApplication::processEvents();
  auto* editor = grid->viewport()->findChild<QLineEdit*>();
  // A missing editor ends the test here, before the pointer is used. The editor lies over the Link
  // cell of table row 1, so a click that fell through to the grid would open a link.
  ASSERT_NE(editor, nullptr);
  ASSERT_TRUE(editor->isVisible());
  QTest::mouseClick(editor, Qt::LeftButton, {}, editor->rect().center());
  EXPECT_TRUE(seen.opened.empty());
}

// The rows a change covered, as the views heard of them.
struct Announced {
  explicit Announced(GridModel* model) {
    // The listening object is the connection's context: the connection ends when it is destroyed,
    // and a signal from another thread would be queued to the thread it lives in. The lambda keeps
    // a pointer to this object, which must stay where it was built; the QObject member already
    // rules out copying.
    QObject::connect(model, &GridModel::dataChanged, &listening,
                     [this](const QModelIndex& from, const QModelIndex& to) {
                       // Model rows become table rows by adding one, so the rectangles use the
                       // same numbering as SetResultCell.
                       rects.push_back({from.column(), from.row() + 1, to.column(), to.row() + 1});
                     });
  }
  // True when at least one announced rectangle holds the cell, with both edges counted in. Several
  // rectangles may overlap.
  bool Covers(int column, int row) const {
    return std::any_of(rects.begin(), rects.end(), [&](const CellRect& r) {
      return r.firstColumn <= column && column <= r.lastColumn && r.firstRow <= row &&
             row <= r.lastRow;
    });
  }
  QObject listening;
  std::vector<CellRect> rects;
};

TEST_F(GridTest, WritesFromOtherThreadsReachTheGrid) {
  StartWithNames("a\nb\nc\nd");
  GridModel* model = form->GridModelOf(SiteKind::kHub);
  // Listening begins after Start, whose own announcements would otherwise count towards the limit
  // of two batches checked at the end.
  Announced announced(model);
  std::thread worker([this] {
    // The loop makes 2000 times 4, or 8000, writes to four cells. The last round leaves "1999" in
    // them, and one write to another column follows as the mark to wait for.
    for (int round = 0; round < 2000; ++round) {
      for (int row = 1; row <= 4; ++row) {
        form->Tables().SetResultCell(SiteKind::kHub, kPopularityColumn, row, std::to_string(round));
      }
    }
    form->Tables().SetResultCell(SiteKind::kHub, kResultColumn, 4, "Exists");
  });
  // The join blocks the window's thread, so no event runs there while the worker writes, and the
  // changes gather until qWaitFor lets the loop run.
  worker.join();
  EXPECT_TRUE(QTest::qWaitFor([&] { return announced.Covers(kResultColumn, 4); }, 5000));
  for (int row = 1; row <= 4; ++row) {
    EXPECT_TRUE(announced.Covers(kPopularityColumn, row)) << row;
    EXPECT_EQ(model->Cell(kPopularityColumn, row), "1999");
  }
  EXPECT_EQ(model->Cell(kResultColumn, 4), "Exists");
  EXPECT_TRUE(announced.rects.size() <= 2u) << "the writes reach the grid in one batch, or two";
}

// Start and the sort run on the window's thread: the views hear of their
// writes before the window takes its next event.
TEST_F(GridTest, StartAndTheSortTellTheGridsBeforeTheNextEvent) {
  // Both listeners are connected before Start so that they hear its writes. No events are
  // processed anywhere in this test, so a queued announcement would not arrive in time and the
  // checks would fail.
  Announced lens(form->GridModelOf(SiteKind::kLens));
  Announced hub(form->GridModelOf(SiteKind::kHub));
  StartWithNames("b\nc\na");
  for (int row = 1; row <= 3; ++row) {
    EXPECT_TRUE(lens.Covers(kNameColumn, row)) << row;
    EXPECT_TRUE(hub.Covers(kNameColumn, row)) << row;
  }
  // Start's rectangles are dropped so that the checks below can be met by the sort alone.
  lens.rects.clear();
  // The handler is called directly, without a mouse event. Row 0 makes it a header press, which
  // sorts by the Link column.
  form->StringGrid1MouseDown(Qt::LeftButton, {}, CellCentre(SiteKind::kLens, kLinkColumn, 0).x(),
                             CellCentre(SiteKind::kLens, kLinkColumn, 0).y());
  for (int row = 1; row <= 3; ++row) {
    for (int column = 0; column < kColumnCount; ++column) EXPECT_TRUE(lens.Covers(column, row));
  }
  // One rectangle has to cover rows 1 to 3 in all columns: the sort announces its rewrite as a
  // whole, not cell by cell.
  EXPECT_EQ(lens.rects.size(), 1u);
}

// The grid reads what it shows from the table, rows that were never shown
// before included; rows past the table show nothing.
TEST_F(GridTest, TheLastOfTenThousandRowsShowsItsTableCell) {
  QStringList lines;
  for (int i = 0; i < 10000; ++i) lines << QString("n%1").arg(i);
  StartWithNames(lines.join('\n'));
  // The 10000 names and the header make 10001 rows. Table row 10000 is therefore model row 9999
  // and holds "n9999".
  ASSERT_EQ(form->TableRowCount, 10001);
  std::thread([this] {
    form->Tables().SetResultCell(SiteKind::kHub, kRankColumn, 10000, "7");
  }).join();
  QTableView* grid = form->StringGrid2;
  GridModel* model = form->GridModelOf(SiteKind::kHub);
  grid->scrollToBottom();
  QApplication::processEvents();
  const QModelIndex last = model->index(9999, kRankColumn);
  // Asking for the index at the centre of the cell's own rectangle must give that cell back.
  EXPECT_EQ(grid->indexAt(grid->visualRect(last).center()), last);
  EXPECT_EQ(model->data(last, Qt::DisplayRole).toString(), "7");
  EXPECT_EQ(model->data(model->index(9999, kNameColumn), Qt::DisplayRole).toString(), "n9999");
}

}  // namespace
}  // namespace marloway::testing

namespace marloway::testing {
namespace {

// The sort state of a column is 0 after Start, 2 once a press has sorted it descending and 1 once
// the next has sorted it ascending. Here b, c, a becomes c, b, a and then a, b, c.
TEST_F(GridTest, HeaderPressSortsThatTableAndFlipsItsDirection) {
  StartWithNames("b\nc\na");
  Press(SiteKind::kLens, CellCentre(SiteKind::kLens, kNameColumn, 0));
  EXPECT_EQ(form->Tables().GetResultCell(SiteKind::kLens, kNameColumn, 1), "c");
  EXPECT_EQ(form->GridModelOf(SiteKind::kLens)->Cell(kNameColumn, 1), "c");
  EXPECT_EQ(form->GridModelOf(SiteKind::kLens)->Cell(kNameColumn, 3), "a");
  EXPECT_EQ(form->SortState.At(SiteKind::kLens, kNameColumn), 2);
  // The hub table keeps its order.
  EXPECT_EQ(form->Tables().GetResultCell(SiteKind::kHub, kNameColumn, 1), "b");
  Press(SiteKind::kLens, CellCentre(SiteKind::kLens, kNameColumn, 0));
  EXPECT_EQ(form->GridModelOf(SiteKind::kLens)->Cell(kNameColumn, 1), "a");
  EXPECT_EQ(form->SortState.At(SiteKind::kLens, kNameColumn), 1);
  // Start sets every direction back.
  PressStop(*form);
  PressStart(*form);
  EXPECT_EQ(form->SortState.At(SiteKind::kLens, kNameColumn), 0);
}

TEST_F(GridTest, HeaderPressBeforeTheFirstStartSortsTheNineEmptyRows) {
  // The direction is recorded even though sorting empty rows changes nothing to see, and only for
  // the table that was pressed.
  Press(SiteKind::kHub, CellCentre(SiteKind::kHub, kRankColumn, 0));
  EXPECT_EQ(form->SortState.At(SiteKind::kHub, kRankColumn), 2);
  EXPECT_EQ(form->SortState.At(SiteKind::kLens, kRankColumn), 0);
}

}  // namespace
}  // namespace marloway::testing
