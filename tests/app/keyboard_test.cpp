#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include "app/clickable_label.h"
#include "app/grid_model.h"
#include "form_fixture.h"
#include "support/scratch_folder.h"

namespace marloway::testing {
namespace {

// A whole session without a mouse: links, sorting and the web links.
class KeyboardTest : public FormTest {
 protected:
  // The base SetUp must come first, since it creates the form. If the window doesn't become
  // active, the failed assertion keeps the test body from running, where the focus checks would
  // only fail in confusing ways.
  void SetUp() override {
    FormTest::SetUp();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  }
  void FocusCell(SiteKind site, int column, int row) {
    QTableView* grid = form->GridOf(site);
    grid->setFocus();
    // The row is a table row with the header as 0, so callers pass 1 or more; row 1 becomes model
    // row 0.
    grid->setCurrentIndex(form->GridModelOf(site)->index(row - 1, column));
  }
  // Names in rows 1 to 3 of both tables, written as a run would.
  void WriteNames() {
    int row = 1;
    // The names are in neither ascending nor descending order, so a sort either way has to move
    // rows.
    for (const char* name : {"beta", "alpha", "gamma"}) {
      for (SiteKind site : kSites) form->Tables().SetResultCell(site, kNameColumn, row, name);
      ++row;
    }
  }
  // Returns the open menu, or null when the key opened none. This relies on the menu being shown
  // without a loop of its own: otherwise keyClick would not return until the menu was closed.
  QMenu* OpenMenuWith(QWidget* grid, Qt::Key key, Qt::KeyboardModifiers modifiers) {
    QTest::keyClick(grid, key, modifiers);
    return qobject_cast<QMenu*>(QApplication::activePopupWidget());
  }
};

TEST_F(KeyboardTest, EnterOnALinkCellOpensItsLinkAndDoesNotPressStart) {
  const struct {
    SiteKind site;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    const char* address;
  } cases[] = {
      {SiteKind::kLens, Qt::Key_Return, Qt::NoModifier, "http://127.0.0.1:1/beta"},
      {SiteKind::kLens, Qt::Key_Enter, Qt::KeypadModifier, "http://127.0.0.1:1/beta"},
      {SiteKind::kHub, Qt::Key_Return, Qt::NoModifier, "http://127.0.0.1:2/hub/beta"},
      {SiteKind::kHub, Qt::Key_Enter, Qt::KeypadModifier, "http://127.0.0.1:2/hub/beta"},
  };
  WriteNames();
  for (const auto& c : cases) {
    // The record is shared by the cases, so it is emptied for each one to be compared with exactly
    // one address.
    seen.opened.clear();
    seen.messages.clear();
    FocusCell(c.site, kLinkColumn, 1);
    QTest::keyClick(form->GridOf(c.site), c.key, c.modifiers);
    EXPECT_EQ(seen.opened, std::vector<std::string>{c.address}) << c.address;
    // Start with no results file would have answered with its message.
    EXPECT_TRUE(seen.messages.empty()) << c.address;
  }
  // Off the Link column Enter is still the window's default button.
  FocusCell(SiteKind::kLens, kNameColumn, 1);
  // The message list was already emptied by the last case above, so the one message counted below
  // comes from this key press: Start's answer when no results file is chosen.
  seen.opened.clear();
  QTest::keyClick(form->StringGrid1, Qt::Key_Return);
  EXPECT_TRUE(seen.opened.empty());
  EXPECT_EQ(seen.messages.size(), 1u);
}

TEST_F(KeyboardTest, MenuKeyAndShiftF10OpenTheGridMenu) {
  WriteNames();
  const struct {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
  } keys[] = {{Qt::Key_Menu, Qt::NoModifier}, {Qt::Key_F10, Qt::ShiftModifier}};
  for (SiteKind site : kSites) {
    for (const auto& k : keys) {
      FocusCell(site, 3, 2);
      QMenu* menu = OpenMenuWith(form->GridOf(site), k.key, k.modifiers);
      ASSERT_NE(menu, nullptr) << "site " << SiteNumber(site) << " key " << k.key;
      QStringList texts;
      for (QAction* action : menu->actions()) texts << action->text();
      EXPECT_EQ(texts, (QStringList{"Open link", "Copy address", "Sort by Link Popularity"}));
      menu->close();
    }
  }
  // F10 alone is not the menu's key.
  FocusCell(SiteKind::kLens, 0, 1);
  EXPECT_EQ(OpenMenuWith(form->StringGrid1, Qt::Key_F10, Qt::NoModifier), nullptr);
}

TEST_F(KeyboardTest, GridMenuOpensTheCurrentRowsLinkAndSortsLikeAHeaderPress) {
  WriteNames();
  // Open link, from a cell that is not the Link cell: the row's link.
  FocusCell(SiteKind::kHub, kNameColumn, 2);
  QMenu* menu = OpenMenuWith(form->StringGrid2, Qt::Key_Menu, Qt::NoModifier);
  ASSERT_NE(menu, nullptr);
  QTest::keyClick(menu, Qt::Key_Down);
  QTest::keyClick(menu, Qt::Key_Return);
  EXPECT_EQ(seen.opened, std::vector<std::string>{"http://127.0.0.1:2/hub/alpha"});

  // Copy address, where no browser opens it: the same row's link.
  QGuiApplication::clipboard()->clear();
  menu = OpenMenuWith(form->StringGrid2, Qt::Key_Menu, Qt::NoModifier);
  ASSERT_NE(menu, nullptr);
  QTest::keyClick(menu, Qt::Key_Down);
  QTest::keyClick(menu, Qt::Key_Down);
  QTest::keyClick(menu, Qt::Key_Return);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "http://127.0.0.1:2/hub/alpha");
  EXPECT_EQ(seen.opened.size(), 1u);

  // Sort by Name twice: descending, then ascending, as two header presses;
  // the six empty rows of the grid take part.
  const std::vector<std::string> descending = {"gamma", "beta", "alpha", "", "", "", "", "", ""};
  const std::vector<std::string> ascending = {"", "", "", "", "", "", "alpha", "beta", "gamma"};
  for (const auto& expected : {descending, ascending}) {
    FocusCell(SiteKind::kLens, kNameColumn, 1);
    menu = OpenMenuWith(form->StringGrid1, Qt::Key_Menu, Qt::NoModifier);
    ASSERT_NE(menu, nullptr);
    for (int i = 0; i < 3; ++i) QTest::keyClick(menu, Qt::Key_Down);
    QTest::keyClick(menu, Qt::Key_Return);
    std::vector<std::string> names;
    for (int row = 1; row <= 9; ++row)
      names.push_back(form->Tables().GetResultCell(SiteKind::kLens, 0, row));
    EXPECT_EQ(names, expected);
  }
  // The other table keeps its order.
  EXPECT_EQ(form->Tables().GetResultCell(SiteKind::kHub, 0, 1), "beta");
}

TEST_F(KeyboardTest, SortMarkFollowsThePressedColumnAndStartClearsIt) {
  WriteNames();
  QHeaderView* header = form->StringGrid1->horizontalHeader();
  EXPECT_FALSE(header->isSortIndicatorShown());
  form->Tables().SetResultCell(SiteKind::kLens, 3, 1, "5");
  const struct {
    int column;
    Qt::SortOrder order;
  } presses[] = {{3, Qt::DescendingOrder},
                 {3, Qt::AscendingOrder},
                 {0, Qt::DescendingOrder},
                 {3, Qt::DescendingOrder}};
  // The mark has to follow the column pressed last. Column 3 goes descending, then ascending;
  // column 0 starts descending; and column 3, pressed again, is descending once more.
  for (const auto& p : presses) {
    // The point lies five pixels inside the section, in the coordinates of the header's viewport,
    // which receives the events.
    const QPoint at(header->sectionViewportPosition(p.column) + 5, header->height() / 2);
    QTest::mousePress(header->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseRelease(header->viewport(), Qt::LeftButton, {}, at);
    EXPECT_TRUE(header->isSortIndicatorShown());
    EXPECT_EQ(header->sortIndicatorSection(), p.column);
    EXPECT_EQ(header->sortIndicatorOrder(), p.order) << "column " << p.column;
  }
  EXPECT_FALSE(form->StringGrid2->horizontalHeader()->isSortIndicatorShown());
  ScratchFolder folder("marloway-keys");
  // A proxy port that is no integer ends the workers before their first request, so this Start
  // runs without any traffic.
  form->Edit5->setText("proxy:none");
  ChooseFile(QString::fromStdString((folder / "results.csv").string()));
  PressStart(*form);
  EXPECT_FALSE(header->isSortIndicatorShown());
  PressStop(*form);
}

TEST_F(KeyboardTest, PointerIsAHandOverLinkCellsOnly) {
  QWidget* viewport = form->StringGrid1->viewport();
  for (int column = 0; column < kColumnCount; ++column) {
    const QRect cell =
        form->StringGrid1->visualRect(form->GridModelOf(SiteKind::kLens)->index(0, column));
    // The move event is built by hand and delivered at once, so the real pointer plays no part and
    // the cursor can be read straight afterwards. The row has no texts, which shows that the hand
    // depends on the column alone.
    QMouseEvent move(QEvent::MouseMove, cell.center(), viewport->mapToGlobal(cell.center()),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
    const bool hand = viewport->cursor().shape() == Qt::PointingHandCursor;
    EXPECT_EQ(hand, column == kLinkColumn) << "column " << column;
  }
}

TEST_F(KeyboardTest, TheKeywordBoxHasTheFirstFocus) {
  // Memo1 has the focus as soon as the window is active, without any test step that sets it.
  EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(form->Memo1));
}

TEST_F(KeyboardTest, WebLinksFollowTheLastControlAndOpenWithEnterOrSpace) {
  form->Button4->setFocus();
  const struct {
    ClickableLabel* label;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    const char* address;
  } cases[] = {
      {form->Label8, Qt::Key_Return, Qt::NoModifier, "http://127.0.0.1:5/maker"},
      {form->Label16, Qt::Key_Space, Qt::NoModifier, "http://127.0.0.1:5/update"},
  };
  for (const auto& c : cases) {
    // Tab goes to whichever widget has the focus: Button4 in the first round and Label8 in the
    // second. The cases must therefore stay in tab order.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), c.label) << c.address;
    seen.opened.clear();
    QTest::keyClick(c.label, c.key, c.modifiers);
    EXPECT_EQ(seen.opened, std::vector<std::string>{c.address});
  }
  seen.opened.clear();
  // The labels now get the keys the loop didn't try on them, keypad Enter for Label16 and Space
  // for Label8, and the addresses must arrive in that order.
  QTest::keyClick(form->Label16, Qt::Key_Enter, Qt::KeypadModifier);
  QTest::keyClick(form->Label8, Qt::Key_Space);
  EXPECT_EQ(seen.opened,
            (std::vector<std::string>{"http://127.0.0.1:5/update", "http://127.0.0.1:5/maker"}));
  // Enter on a link opens it and presses nothing else.
  EXPECT_TRUE(seen.messages.empty());
  // A click does not take the focus, and the banner picture takes none.
  form->Button4->setFocus();
  // The focus sits on Button4 beforehand, so a label that took it on a click would show up in the
  // next check.
  QTest::mouseClick(form->Label8, Qt::LeftButton);
  EXPECT_EQ(QApplication::focusWidget(), form->Button4);
  EXPECT_EQ(form->Image1->focusPolicy(), Qt::NoFocus);
}

}  // namespace
}  // namespace marloway::testing
