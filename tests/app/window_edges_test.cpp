// What a user meets off the main paths: chords on Enter, characters in the
// keyword box, where the focus goes, grid rows that come back or lie past
// the table, and what the file dialog leaves behind.
#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QStandardPaths>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include "app/grid_model.h"
#include "form_fixture.h"

namespace marloway::testing {
namespace {

// Leaves the choice of a results file to each test, because the Enter test relies on none being
// chosen. The temporary folder is removed together with the fixture.
class WindowEdgesTest : public FormTest {
 protected:
  void SetUp() override {
    FormTest::SetUp();
    ASSERT_TRUE(folder.isValid());
    // Workers end before their first request: only Start writes cells.
    form->Edit5->setText("proxy:none");
  }
  void ChooseResultsFile() { ChooseFile(folder.filePath("results.csv")); }
  // Reads the keyword lines held by the current run, not the text of the box, so it is used after
  // Start.
  std::vector<std::string> KeywordCopy() { return form->CurrentRun()->Controls().KeywordLines(); }

  QTemporaryDir folder;
};

// Ctrl, Alt and Meta make a chord, which neither starts a run nor adds a line. Shift does not, and
// the keypad flag only tells which Enter key was pressed.
TEST_F(WindowEdgesTest, EnterStartsOnlyWithoutChordsAndNeverFromTheKeywordBox) {
  struct Case {
    bool inKeywordBox;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    bool pressesStart;
    int newLines;
  } cases[] = {
      {false, Qt::Key_Return, Qt::NoModifier, true, 0},
      {false, Qt::Key_Enter, Qt::KeypadModifier, true, 0},
      {false, Qt::Key_Return, Qt::ShiftModifier, true, 0},
      {false, Qt::Key_Return, Qt::ControlModifier, false, 0},
      {false, Qt::Key_Return, Qt::AltModifier, false, 0},
      {false, Qt::Key_Return, Qt::MetaModifier, false, 0},
      {false, Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier, false, 0},
      {true, Qt::Key_Return, Qt::NoModifier, false, 1},
      {true, Qt::Key_Enter, Qt::KeypadModifier, false, 1},
      {true, Qt::Key_Return, Qt::ShiftModifier, false, 1},
      {true, Qt::Key_Return, Qt::ControlModifier, false, 0},
      {true, Qt::Key_Return, Qt::AltModifier, false, 0},
      {true, Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier, false, 0},
      {true, Qt::Key_Return, Qt::MetaModifier, false, 0},
  };
  // With no results file chosen, every Start shows its one message.
  for (const Case& c : cases) {
    // Each case begins with one line and the cursor at its end, so a new line shows as exactly one
    // more block.
    form->Memo1->setPlainText("squidoo");
    form->Memo1->moveCursor(QTextCursor::End);
    QWidget* target = c.inKeywordBox ? static_cast<QWidget*>(form->Memo1) : form->Edit2;
    target->setFocus();
    // Messages pile up over the cases, so each case counts only what its own key press added.
    const std::size_t messages = seen.messages.size();
    const int blocks = form->Memo1->blockCount();
    QTest::keyClick(target, c.key, c.modifiers);
    const std::string what = std::string(c.inKeywordBox ? "keyword box" : "thread box") + " key " +
                             std::to_string(c.key) + " modifiers " +
                             std::to_string(c.modifiers.toInt());
    EXPECT_EQ(seen.messages.size() - messages, c.pressesStart ? 1u : 0u) << what;
    EXPECT_EQ(form->Memo1->blockCount() - blocks, c.newLines) << what;
    // Qt's text box by default answers Shift+Enter with a line separator inside the same block.
    // The raw text still shows that character, whereas toPlainText() would turn it into a line
    // break.
    EXPECT_FALSE(form->Memo1->document()->toRawText().contains(QChar::LineSeparator)) << what;
  }
}

TEST_F(WindowEdgesTest, OnlyTheSpaceCharacterCountsAndShiftEnterMakesAKeywordLine) {
  ChooseResultsFile();
  // With these two formats off, each line gives only its joined name, so the list shows directly
  // which characters were removed.
  form->CheckBox4->setChecked(false);
  form->CheckBox5->setChecked(false);
  form->Memo1->setPlainText(QString::fromUtf8("a\u00A0b\tc d"));
  form->Memo1->moveCursor(QTextCursor::End);
  form->Memo1->setFocus();
  QTest::keyClick(form->Memo1, Qt::Key_Return, Qt::ShiftModifier);
  QTest::keyClicks(form->Memo1, "e f");
  PressStart(*form);
  ASSERT_TRUE(seen.messages.empty());
  // Of the no-break space, the tab and the plain space, only the last is removed. The literal is
  // split because "b" is a hex digit and would otherwise be read as part of the escape before it.
  EXPECT_EQ(form->NameList, (std::vector<std::string>{"a\xC2\xA0"
                                                      "b\tcd",
                                                      "ef"}));
  EXPECT_EQ(form->KeywordCount, 2);
  // The search-rank worker reads the same lines, every character as typed.
  EXPECT_EQ(KeywordCopy(), (std::vector<std::string>{"a\xC2\xA0"
                                                     "b\tc d",
                                                     "e f"}));
}

// Start disables the button that has the focus, and Qt then moves the focus on. If it landed on
// Button2, a second Enter would pause the run just started.
TEST_F(WindowEdgesTest, AfterStartEnterDoesNotPauseTheRun) {
  ChooseResultsFile();
  form->Button1->setFocus();
  QTest::keyClick(form->Button1, Qt::Key_Return);
  ASSERT_FALSE(form->Button1->isEnabled());
  EXPECT_EQ(QApplication::focusWidget(), form->Edit1);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  // The caption still offers "Pause", so the second Enter did not reach that button.
  EXPECT_EQ(form->Button2->text(), "Pause");
  EXPECT_TRUE(seen.errors.empty());
}

// Start clears a table only as far as its grid reached before, so text below a shrunken grid
// survives. When the grid grows again, those rows must show the table's text and not blanks.
TEST_F(WindowEdgesTest, GridRowsThatComeBackShowWhatTheTableHolds) {
  ChooseResultsFile();
  for (int row = 1; row <= 9; ++row) {
    // Fills the nine rows below the header of the initial ten-row grid.
    form->Tables().SetResultCell(SiteKind::kLens, kNameColumn, row, "old" + std::to_string(row));
    form->Tables().SetResultCell(SiteKind::kLens, kRankColumn, row, std::to_string(row));
  }
  // One run with the lens site unticked shrinks the lens grid to two rows.
  form->CheckBox1->setChecked(false);
  form->Memo1->setPlainText("k");
  PressStart(*form);
  PressStop(*form);
  // One name plus the header. The next Start therefore clears only row 1 of this table.
  ASSERT_EQ(form->GridModelOf(SiteKind::kLens)->GridRowCount(), 2);

  // Ticked again, a run whose thread count is no integer keeps the grids at
  // keyword lines x formats + 1 rows: rows 5 to 9 come back.
  form->CheckBox1->setChecked(true);
  form->Memo1->setPlainText("a\nb\nc\nd");
  // The error stops Start before the grids are cut to the four names, so they keep 4 x 3 + 1 = 13
  // rows. Names fill rows 1 to 4, and 5 to 9 still hold the old text.
  form->Edit2->setText("x");
  PressStart(*form);
  ASSERT_EQ(seen.errors.size(), 1u);
  GridModel* grid = form->GridModelOf(SiteKind::kLens);
  ASSERT_EQ(grid->GridRowCount(), 13);
  for (int row = 1; row < 13; ++row) {
    for (int column = 0; column < kColumnCount; ++column) {
      EXPECT_EQ(grid->Cell(column, row).toStdString(),
                form->Tables().StoredCell(SiteKind::kLens, column, row))
          << "column " << column << " row " << row;
    }
  }
  // The comparison above would also hold if both sides were blank; this proves that the old text
  // really came back.
  EXPECT_EQ(grid->Cell(kNameColumn, 5), "old5");
}

TEST_F(WindowEdgesTest, RowsPastTheTableShowNothingAndOpenNothing) {
  ChooseResultsFile();
  // Rows past 10000 read from the flat table would land on the next
  // column's first rows: rows 11 to 13 keep their text through Start, which
  // clears only the nine rows the grid had.
  for (int row = 11; row <= 13; ++row) {
    form->Tables().SetResultCell(SiteKind::kHub, kResultColumn, row, "Available");
    form->Tables().SetResultCell(SiteKind::kHub, kLinkColumn, row, "Claim this hub");
  }
  QStringList lines;
  for (int i = 0; i < 4000; ++i) lines << QString("k%1").arg(i);
  form->Memo1->setPlainText(lines.join('\n'));
  // 4000 names are within the limit, but the invalid count leaves the grid at 4000 x 3 + 1 = 12001
  // rows, more than the table can hold.
  form->Edit2->setText("x");
  PressStart(*form);
  ASSERT_EQ(seen.errors.size(), 1u);
  QTableView* view = form->StringGrid2;
  GridModel* grid = form->GridModelOf(SiteKind::kHub);
  ASSERT_EQ(grid->GridRowCount(), 12001);
  QApplication::processEvents();
  // The first row past the table, two rows in the middle and the last grid row. Read as a flat
  // index with 10000 or 10001 cells to a column, 10012 and 10013 would fall on rows 11 to 13 of
  // the next column, which hold text.
  for (int row : {10001, 10012, 10013, 12000}) {
    for (int column = 0; column < kColumnCount; ++column) {
      EXPECT_TRUE(grid->Cell(column, row).isEmpty()) << "column " << column << " row " << row;
    }
    // The model numbers its rows from 0 without the header, so grid row n is model row n - 1.
    view->scrollTo(grid->index(row - 1, kLinkColumn));
    QApplication::processEvents();
    const QRect cell = view->visualRect(grid->index(row - 1, kLinkColumn));
    // The cell's rectangle is relative to the viewport, while GridCellAt takes points of the whole
    // view, including its headers.
    const QPoint inGrid = view->viewport()->mapTo(view, cell.center());
    // Makes sure that the point hits the intended cell; otherwise a click that missed would also
    // open nothing.
    ASSERT_EQ(form->GridCellAt(SiteKind::kHub, inGrid), std::make_pair(int(kLinkColumn), row));
    PressGridAt(*form, SiteKind::kHub, inGrid);
  }
  EXPECT_TRUE(seen.opened.empty());
  // Row 10000 is still a table row.
  view->scrollTo(grid->index(9999, kLinkColumn));
  QApplication::processEvents();
  const QPoint last =
      view->viewport()->mapTo(view, view->visualRect(grid->index(9999, kLinkColumn)).center());
  PressGridAt(*form, SiteKind::kHub, last);
  // The same kind of click does open an address on the last table row, so the empty list above is
  // due to the row limit.
  EXPECT_EQ(seen.opened.size(), 1u);
}

// A single line of 400 wide letters does not fit the box. The hidden scroll bar still holds the
// sideways position, and a value above zero shows that the view followed the cursor.
TEST_F(WindowEdgesTest, KeywordBoxScrollsSidewaysWithoutAScrollBar) {
  form->Memo1->setPlainText(QString(400, 'w'));
  form->Memo1->moveCursor(QTextCursor::End);
  form->Memo1->ensureCursorVisible();
  QApplication::processEvents();
  EXPECT_FALSE(form->Memo1->horizontalScrollBar()->isVisible());
  EXPECT_TRUE(form->Memo1->verticalScrollBar()->isVisible());
  EXPECT_GT(form->Memo1->horizontalScrollBar()->value(), 0);
}

TEST_F(WindowEdgesTest, ProxyTypeItemsAreSixteenPixelsHigh) {
  // The height is asked of the drop-down list, not of the closed box.
  QAbstractItemView* list = form->ComboBox1->view();
  for (int item = 0; item < form->ComboBox1->count(); ++item) {
    EXPECT_EQ(list->sizeHintForRow(item), 16) << item;
  }
}

TEST(DialogSettings, QtsOwnSettingsStayInAFolderOfThisSession) {
  // Read before the call below, so that the comparison uses the user's own folder as it was until
  // then.
  const QString userConfig =
      QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  KeepDialogSettingsInSession();
  for (QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope}) {
    // "QtProject" is the organization name under which Qt's file dialog keeps its own settings.
    const QString file = QSettings(scope, "QtProject").fileName();
    EXPECT_FALSE(file.startsWith(userConfig)) << file.toStdString();
    EXPECT_FALSE(file.startsWith("/etc")) << file.toStdString();
  }
  EXPECT_EQ(DialogStartPath(""),
            QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
  // A path that is given comes back unchanged; only an empty one is replaced by the documents
  // folder.
  EXPECT_EQ(DialogStartPath("/srv/a.csv"), "/srv/a.csv");
}

TEST(DialogSettings, TheFirstDialogOpensInTheDocumentsFolder) {
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  // The folder may not exist on a test machine, and the dialog could then open somewhere else.
  QDir().mkpath(documents);
  QString openedIn;
  // Has to be queued before chooseSaveFile, which blocks in the dialog's own event loop. The timer
  // fires inside that loop, notes the folder and rejects the dialog, which lets the call return.
  QTimer::singleShot(0, [&] {
    if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
      openedIn = dialog->directory().absolutePath();
      dialog->reject();
    }
  });
  QWidget owner;
  EXPECT_FALSE(FormSeams::Desktop().chooseSaveFile(&owner, QString()));
  // An empty string here would mean that the timer found no Qt file dialog.
  EXPECT_EQ(openedIn, QDir(documents).absolutePath());
}

TEST(FormSeamsDefaults, TheDesktopFillsOnlyTheWaysOutLeftEmpty) {
  FormSeams given;
  std::vector<std::string> opened;
  given.openAddress = [&](const std::string& address, const std::function<void()>&) {
    opened.push_back(address);
  };
  given.windowMilliseconds = [] { return std::int64_t{42}; };
  given.workers.timeouts.connectMs = 1234;
  const FormSeams filled = FormSeams::DesktopWhereEmpty(given);
  filled.openAddress("http://127.0.0.1/", [] {});
  EXPECT_EQ(opened, std::vector<std::string>{"http://127.0.0.1/"});
  EXPECT_EQ(filled.windowMilliseconds(), 42);
  EXPECT_EQ(filled.workers.timeouts.connectMs, 1234);
  EXPECT_TRUE(filled.showMessage);
  EXPECT_TRUE(filled.showError);
  EXPECT_TRUE(filled.chooseSaveFile);
}

}  // namespace
}  // namespace marloway::testing
