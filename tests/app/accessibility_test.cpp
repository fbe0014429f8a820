/*
 * Checks what a screen reader finds in the window, by asking Qt's accessibility interfaces for
 * names, roles, relations, values and actions. The FormTest cases read those interfaces straight
 * from the form. The AccessibleEventsTest cases watch the events sent when something changes, with
 * an update handler of their own in place of the installed one, and are skipped where nothing
 * listens. The fixture's seen holds the addresses opened and the errors shown, so a test can tell
 * what an action led to.
 */
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <map>
#include <thread>

#include "app/band_lines.h"
#include "app/clickable_label.h"
#include "form_fixture.h"
#include "tables/site_tables.h"

namespace marloway::testing {
namespace {

// What a screen reader finds in the window: Qt's accessibility tree, walked
// from the window down. Table cells and list items are left out: their
// names are the data they hold.
std::vector<QAccessibleInterface*> WalkControls(QWidget* window) {
  // Filled depth first, each node before its children. A table or list is added before its role
  // ends the descent, so it is in the result itself and only its contents are left out.
  std::vector<QAccessibleInterface*> found;
  std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* node) {
    found.push_back(node);
    const QAccessible::Role role = node->role();
    if (role == QAccessible::Table || role == QAccessible::List) return;
    for (int i = 0; i < node->childCount(); ++i) {
      // A null child is passed over, as walk asks its node for a role at once.
      if (QAccessibleInterface* child = node->child(i)) walk(child);
    }
  };
  walk(QAccessible::queryAccessibleInterface(window));
  return found;
}

// Builds a path from the outermost ancestor down to the node, so that a failure message tells
// which control is meant. A node without an object name appears as its role in hexadecimal: a
// nameless push button reads "2b/".
QString Describe(QAccessibleInterface* node) {
  QString path;
  for (QAccessibleInterface* at = node; at != nullptr; at = at->parent()) {
    const QString name = at->object() != nullptr ? at->object()->objectName() : QString();
    path.prepend((name.isEmpty() ? QString::number(at->role(), 16) : name) + '/');
  }
  return path;
}

QAccessibleInterface* Accessible(TForm1& form, const char* name) {
  // Yields null for a name the form does not have, since Qt answers a null object with a null
  // interface.
  return QAccessible::queryAccessibleInterface(form.findChild<QWidget*>(name));
}

TEST_F(FormTest, EveryFocusableControlHasANameToSpeak) {
  int focusable = 0;
  for (QAccessibleInterface* node : WalkControls(form.get())) {
    if (!node->state().focusable) continue;
    ++focusable;
    // Trimmed first, so a name made of spaces alone counts as no name.
    EXPECT_FALSE(node->text(QAccessible::Name).trimmed().isEmpty()) << Describe(node).toStdString();
  }
  // The 21 controls that take focus, and what they hold that does.
  EXPECT_GE(focusable, 21);
}

struct NameCase {
  const char* control;
  const char* name;        // nullptr where the platform's own rule names it
  const char* labelledBy;  // the label a screen reader reads with it
};

const NameCase kNameCases[] = {
    {"Memo1", "Enter keywords:", "Label1"},
    {"Edit1", "Save results to:", "Label7"},
    {"Edit5", "Proxy (leave blank if not needed):", "Label9"},
    {"Edit2", "Number of threads:", "Label10"},
    {"Edit3", "Separator:", "Label12"},
    // Named by what it chooses, not by the item it shows; its label goes
    // with it as a relation.
    {"ComboBox1", "Proxy type", "Label11"},
    {"StringGrid1", "Squidoo results", nullptr},
    {"StringGrid2", "Hubpages results", nullptr},
    {"CheckBox3", "Standard", nullptr},
    {"RadioButton3", "Do not check", nullptr},
    {"Button1", "Start!", nullptr},
    {"Button3", "Browse...", nullptr},
    {"ProgressBar1", "Progress", nullptr},
    {"Image1", "Marloway banner", nullptr},
};

TEST_F(FormTest, ControlsAreNamedByTheirLabelsAndCaptions) {
  for (const NameCase& c : kNameCases) {
    QAccessibleInterface* node = Accessible(*form, c.control);
    // Ends the whole test, not just this case, because the lines below use the node.
    ASSERT_NE(node, nullptr) << c.control;
    if (c.name != nullptr) {
      EXPECT_EQ(node->text(QAccessible::Name).toStdString(), c.name) << c.control;
    }
    // A null labelledBy leaves the relation unchecked; it does not demand that the control has no
    // label.
    if (c.labelledBy != nullptr) {
      QStringList labels;
      // Asks for label relations only. The comparison below is with a list of one, so a second
      // label on the same control fails as surely as a missing one.
      for (const auto& [label, relation] : node->relations(QAccessible::Label)) {
        labels << label->object()->objectName();
      }
      EXPECT_EQ(labels, QStringList{c.labelledBy}) << c.control;
    }
  }
}

TEST_F(FormTest, GridHeadersAreSpokenWithTheirCells) {
  // In the order of the table's columns, so that the index serves both for the header list and for
  // the cell by cell check further down.
  const QStringList titles = {"Name", "Result", "Link", "Link Popularity", "Google Top 10"};
  for (QTableView* grid : {form->StringGrid1, form->StringGrid2}) {
    const std::string which = grid->objectName().toStdString();
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(grid);
    ASSERT_NE(table, nullptr);
    QStringList columnHeaders;
    int rowHeaders = 0;
    // The table's children hold headers and cells together, so they are told apart by role and not
    // by position.
    for (int i = 0; i < table->childCount(); ++i) {
      QAccessibleInterface* child = table->child(i);
      if (child->role() == QAccessible::ColumnHeader)
        columnHeaders << child->text(QAccessible::Name);
      if (child->role() == QAccessible::RowHeader) {
        ++rowHeaders;
        EXPECT_FALSE(child->text(QAccessible::Name).isEmpty())
            << which << " row header " << rowHeaders;
      }
    }
    EXPECT_EQ(columnHeaders, titles) << which;
    // The grid shows nine rows before a run. The table's own row 0 is not among them: grid row 0
    // stands for table row 1.
    EXPECT_EQ(rowHeaders, 9) << which;

    // A screen reader on a cell reads its column's title with it.
    QAccessibleTableInterface* cells = table->tableInterface();
    ASSERT_NE(cells, nullptr);
    for (int column = 0; column < 5; ++column) {
      // Any row would do, as the title belongs to the column; row 3 lies inside the nine.
      QAccessibleInterface* cell = cells->cellAt(3, column);
      ASSERT_NE(cell, nullptr);
      const QList<QAccessibleInterface*> headers = cell->tableCellInterface()->columnHeaderCells();
      // Each header cell is registered, so Qt's accessibility cache owns it;
      // this only looks its id up (and would take one in that was not).
      for (QAccessibleInterface* header : headers) QAccessible::uniqueId(header);
      // An assertion and not an expectation, since front() on an empty list is undefined.
      ASSERT_EQ(headers.size(), 1) << which << " column " << column;
      EXPECT_EQ(headers.front()->text(QAccessible::Name), titles[column]) << which;
    }
  }
}

TEST_F(FormTest, PicturesAndCaptionlessLabelsSayWhatTheyShow) {
  QAccessibleInterface* banner = Accessible(*form, "Image1");
  EXPECT_EQ(banner->role(), QAccessible::Graphic);
  EXPECT_FALSE(banner->text(QAccessible::Description).isEmpty());
  // The white band behind the banner shows nothing: nameless, as decoration.
  QAccessibleInterface* band = Accessible(*form, "Image2");
  EXPECT_EQ(band->role(), QAccessible::Graphic);
  EXPECT_TRUE(band->text(QAccessible::Name).isEmpty());
  EXPECT_FALSE(band->state().focusable);
  // The progress numbers speak as themselves, and say what they count.
  EXPECT_EQ(Accessible(*form, "Label14")->text(QAccessible::Description), "Progress position");
  EXPECT_EQ(Accessible(*form, "Label15")->text(QAccessible::Description), "Progress target");
  EXPECT_FALSE(Accessible(*form, "Label13")->text(QAccessible::Description).isEmpty());
  // Changes the text after the interface was first asked for, to show that the name follows the
  // label instead of being kept from the first query.
  form->Label14->setText("12");
  EXPECT_EQ(Accessible(*form, "Label14")->text(QAccessible::Name), "12");
  for (const char* link : {"Label8", "Label16"}) {
    EXPECT_FALSE(Accessible(*form, link)->text(QAccessible::Description).isEmpty()) << link;
  }
}

TEST_F(FormTest, TheWindowIsAFrame) {
  QAccessibleInterface* window = QAccessible::queryAccessibleInterface(form.get());
  // The role and the title are what a reader announces when the window comes to the front.
  EXPECT_EQ(window->role(), QAccessible::Window);
  EXPECT_EQ(window->text(QAccessible::Name), "Marloway");
}

TEST_F(FormTest, TheProxyTypeBoxIsNamedAndShowsItsItemAsItsValue) {
  QAccessibleInterface* box = Accessible(*form, "ComboBox1");
  EXPECT_EQ(box->role(), QAccessible::ComboBox);
  EXPECT_EQ(box->text(QAccessible::Value), "HTTP");
  // Choosing another item must move the value alone: "HTTP" becomes "SOCKS v4" while the name
  // stays "Proxy type".
  form->ComboBox1->setCurrentIndex(0);
  EXPECT_EQ(box->text(QAccessible::Name), "Proxy type");
  EXPECT_EQ(box->text(QAccessible::Value), "SOCKS v4");
  // Its one child is the list of items, whose parent it is.
  ASSERT_EQ(box->childCount(), 1);
  QAccessibleInterface* list = box->child(0);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->object(), form->ComboBox1->view());
  // The way down through child and the way up through parent and indexOfChild have to agree, or a
  // reader that walks the tree loses its place.
  EXPECT_EQ(box->indexOfChild(list), 0);
  EXPECT_EQ(list->parent(), box);
  // The list can be opened through the interface alone, without a mouse or a key.
  EXPECT_TRUE(
      box->actionInterface()->actionNames().contains(QAccessibleActionInterface::showMenuAction()));

  // A box that takes typing (as a file dialog's may) keeps its line to type in.
  QComboBox typed;
  typed.setEditable(true);
  typed.setEditText("notes.csv");
  QAccessibleInterface* editable = QAccessible::queryAccessibleInterface(&typed);
  // The list is child 0, as in a box without typing, and the line edit is added as child 1. This
  // box stands outside the form, so it shows that the rule is not tied to ComboBox1.
  ASSERT_EQ(editable->childCount(), 2);
  EXPECT_EQ(editable->child(1)->object(), typed.lineEdit());
  EXPECT_EQ(editable->indexOfChild(editable->child(1)), 1);
  EXPECT_EQ(editable->text(QAccessible::Value), "notes.csv");
}

TEST_F(FormTest, TheCheckGoogleFrameHoldsItsThreeButtonsWhichStayTheWindows) {
  QAccessibleInterface* frame = Accessible(*form, "RadioGroup1");
  EXPECT_EQ(frame->role(), QAccessible::Grouping);
  EXPECT_EQ(frame->text(QAccessible::Name), "Check Google:");
  // In the order in which the frame must list them; the loop compares by position.
  const QRadioButton* buttons[] = {form->RadioButton1, form->RadioButton2, form->RadioButton3};
  ASSERT_EQ(frame->childCount(), 3);
  for (int i = 0; i < 3; ++i) {
    QAccessibleInterface* member = frame->child(i);
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(member->object(), buttons[i]);
    EXPECT_EQ(member->role(), QAccessible::RadioButton);
    EXPECT_EQ(member->text(QAccessible::Name), buttons[i]->text());
    // The accessible parent is the frame although the widget parent, checked below, is the window:
    // the two trees differ here on purpose.
    EXPECT_EQ(member->parent(), frame);
    EXPECT_EQ(frame->indexOfChild(member), i);
    // Qt makes radio buttons exclude one another among the children of one parent widget, so
    // moving them to another parent could change which of them clear each other.
    EXPECT_EQ(buttons[i]->parentWidget(), form.get())
        << "one group among themselves, as the window's";
  }

  // Each control is listed once, the buttons under the frame.
  std::map<QObject*, int> listed;
  // A button reached both through the frame and directly through the window would be counted
  // twice.
  for (QAccessibleInterface* node : WalkControls(form.get())) {
    if (node->object() != nullptr) ++listed[node->object()];
  }
  for (QObject* control : form->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    // At most one and not exactly one: a widget that the walk does not reach reads as 0 from the
    // map.
    EXPECT_LE(listed[control], 1) << control->objectName().toStdString();
  }
  // For the three buttons 0 is a failure too, as they would then have vanished from the tree. The
  // cast only drops const to match the map's key.
  for (const QRadioButton* button : buttons)
    EXPECT_EQ(listed[const_cast<QRadioButton*>(button)], 1);
  QAccessibleInterface* window = QAccessible::queryAccessibleInterface(form.get());
  // The window must not claim a button that the frame lists, which would give the button two
  // places in the tree.
  EXPECT_EQ(window->indexOfChild(frame->child(0)), -1);

  // A screen reader's toggle selects, as a click does.
  QAccessibleInterface* doNotCheck = frame->child(2);
  EXPECT_FALSE(doNotCheck->state().checked);
  EXPECT_TRUE(doNotCheck->state().checkable);
  // Goes through the action interface alone. The checks after it read both the widgets and the
  // interface, and show that the first button did not stay selected.
  doNotCheck->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
  EXPECT_TRUE(form->RadioButton3->isChecked());
  EXPECT_FALSE(form->RadioButton1->isChecked());
  EXPECT_TRUE(doNotCheck->state().checked);
}

// Qt sends accessibility events only while an assistive technology listens:
// AtSpiBus.WindowEventsAsAScreenReaderHearsThem runs these on the bus.
class AccessibleEventsTest : public FormTest {
 protected:
  void SetUp() override {
    FormTest::SetUp();
    // The bridge to the bus switches on once the bus has answered.
    if (QGuiApplication::platformName() != "xcb" ||
        !QTest::qWaitFor([] { return QAccessible::isActive(); }, 10000)) {
      GTEST_SKIP()
          << "no assistive technology listens here: AtSpiBus.WindowEventsAsAScreenReaderHearsThem "
             "runs this on the accessibility bus";
    }
  }
};

// The accessibility events the window sends, by object and kind, while one
// lives.
class RecordedEvents {
 public:
  // Takes the place of the handler installed before, which gets no events while this object lives,
  // as Record does not pass them on.
  RecordedEvents() { previous_ = QAccessible::installUpdateHandler(&Record); }
  ~RecordedEvents() {
    QAccessible::installUpdateHandler(previous_);
    // The counts outlive the object, so they are emptied for the next one.
    counts().clear();
  }

  // An object and kind that sent nothing read as 0.
  int Count(QObject* object, QAccessible::Event type) const { return counts()[{object, type}]; }

 private:
  // Qt takes a plain function as handler, which cannot carry an object, so the counts are static.
  // Two recorders alive at once would share them.
  static std::map<std::pair<QObject*, QAccessible::Event>, int>& counts() {
    static std::map<std::pair<QObject*, QAccessible::Event>, int> all;
    return all;
  }
  static void Record(QAccessibleEvent* event) { ++counts()[{event->object(), event->type()}]; }
  QAccessible::UpdateHandler previous_;
};

TEST_F(FormTest, TheBandsLinesAreStatusBarsNamedByWhatTheySay) {
  BandLines& band = form->Band();
  // Both lines have to be status bars, the role by which a reader can tell a passing message from
  // a fixed caption.
  for (QLabel* line : {band.RunStateLine(), band.SaveNotice()}) {
    EXPECT_EQ(QAccessible::queryAccessibleInterface(line)->role(), QAccessible::StatusBar)
        << line->objectName().toStdString();
  }
  band.SetRunState("Paused.");
  EXPECT_EQ(QAccessible::queryAccessibleInterface(band.RunStateLine())->text(QAccessible::Name),
            "Paused.");
  // Other labels stay as Qt has them.
  EXPECT_EQ(Accessible(*form, "Label1")->role(), QAccessible::StaticText);
}

TEST_F(AccessibleEventsTest, TheBandsLinesSendOneEventPerChange) {
  BandLines& band = form->Band();
  RecordedEvents events;
  // Set twice with the same text: only the first changes anything, so one event is expected. The
  // counts run on, and "Stopped." brings the total to 2.
  band.SetRunState("Paused.");
  band.SetRunState("Paused.");
  EXPECT_EQ(events.Count(band.RunStateLine(), QAccessible::NameChanged), 1);
  EXPECT_EQ(QAccessible::queryAccessibleInterface(band.RunStateLine())->text(QAccessible::Name),
            "Paused.");
  band.SetRunState("Stopped.");
  EXPECT_EQ(events.Count(band.RunStateLine(), QAccessible::NameChanged), 2);

  // The same rule for the other line. The last check of this test shows that these calls sent
  // nothing for the run state, whose total is still 2.
  band.SetSaveFailure(std::string("Disk full"));
  band.SetSaveFailure(std::string("Disk full"));
  EXPECT_EQ(events.Count(band.SaveNotice(), QAccessible::NameChanged), 1);
  EXPECT_EQ(QAccessible::queryAccessibleInterface(band.SaveNotice())->text(QAccessible::Name),
            SaveFailureNotice("Disk full"));
  EXPECT_EQ(events.Count(band.RunStateLine(), QAccessible::NameChanged), 2);
}

TEST_F(AccessibleEventsTest, ProgressLabelsSendOneEventPerBatchOfSteps) {
  QTemporaryDir folder;
  ChooseFile(folder.filePath("r.csv"));
  form->Edit5->setText("proxy:none");  // the network workers end at their start
  form->CheckBox2->setChecked(false);
  QStringList keywords;
  for (int i = 0; i < 30; ++i) keywords << QString("k%1").arg(i);
  form->Memo1->setPlainText(keywords.join('\n'));
  PressStart(*form);
  // Start must have gone through, as the run is fetched and used below.
  ASSERT_TRUE(seen.errors.empty());

  // Made after Start, so that label changes made while starting are not counted.
  RecordedEvents events;
  // The thread's lambda copies this pointer, so the run stays alive while the thread steps it.
  std::shared_ptr<RunContext> run = form->CurrentRun();
  // Posted while the window's thread waits: one batch.
  std::thread([run] {
    // Forty steps from another thread, joined before this one handles events again. Shown one by
    // one they would send forty events.
    for (int i = 0; i < 40; ++i) run->StepProgress(1);
  }).join();
  // Waiting lets the window's thread handle what was posted. The text must reach 40, so no step
  // may be lost in the batch.
  ASSERT_TRUE(QTest::qWaitFor([&] { return form->Label14->text() == "40"; }, 5000));
  EXPECT_EQ(events.Count(form->Label14, QAccessible::NameChanged), 1);
  // Steps move the position only; the target's label has no reason to speak.
  EXPECT_EQ(events.Count(form->Label15, QAccessible::NameChanged), 0);
}

TEST_F(FormTest, LinkCellsAreLinksThatOpenTheirAddress) {
  SiteTables& tables = form->Tables();
  // The names go into different rows of the two tables, so row 2 is empty for the lens site and
  // filled for the hub site. A link built from the wrong table would show in the addresses below.
  tables.SetResultCell(SiteKind::kLens, kNameColumn, 1, "apple-pie");
  tables.SetResultCell(SiteKind::kLens, kLinkColumn, 1, "Claim this lense");
  tables.SetResultCell(SiteKind::kHub, kNameColumn, 2, "apple_pie");
  tables.SetResultCell(SiteKind::kHub, kLinkColumn, 2, "Visit");
  struct Case {
    QTableView* grid;
    int row;  // as the tables count rows
    std::string address;
  } cases[] = {
      {form->StringGrid1, 1, "http://127.0.0.1:1/lensmaster/claim_lens/apple-pie"},
      {form->StringGrid1, 2, "http://127.0.0.1:1/"},  // an empty row opens the bare page base
      {form->StringGrid2, 2, "http://127.0.0.1:2/hub/apple_pie"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    QAccessibleTableInterface* table =
        QAccessible::queryAccessibleInterface(c.grid)->tableInterface();
    ASSERT_NE(table, nullptr);
    // Table rows count from the header as 0 and grid rows from the first line of data, so table
    // row 1 is grid row 0.
    QAccessibleInterface* link = table->cellAt(c.row - 1, kLinkColumn);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->role(), QAccessible::Link);
    EXPECT_TRUE(link->state().linked);
    // The description carries the whole address. For the first case it is the claim base with
    // "apple-pie" at its end, because the Link cell holds the claim text.
    EXPECT_EQ(link->text(QAccessible::Description).toStdString(), c.address);
    EXPECT_EQ(link->text(QAccessible::Name),
              c.grid->model()->index(c.row - 1, kLinkColumn).data().toString());
    QAccessibleActionInterface* actions = link->actionInterface();
    ASSERT_NE(actions, nullptr);
    ASSERT_FALSE(actions->actionNames().isEmpty());
    EXPECT_EQ(actions->actionNames().front(), QAccessibleActionInterface::pressAction());
    // Emptied for each case, so the comparison below sees this press alone.
    seen.opened.clear();
    actions->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(seen.opened, std::vector<std::string>{c.address});

    // The other cells of the row are plain cells that open nothing.
    for (int column : {kNameColumn, kResultColumn, kPopularityColumn, kRankColumn}) {
      QAccessibleInterface* cell = table->cellAt(c.row - 1, column);
      EXPECT_EQ(cell->role(), QAccessible::Cell) << column;
      EXPECT_TRUE(cell->text(QAccessible::Description).isEmpty()) << column;
      EXPECT_FALSE(cell->actionInterface()->actionNames().contains(
          QAccessibleActionInterface::pressAction()));
      // Pressed although the action is not offered; the count after the loop is still 1, from the
      // link itself.
      cell->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    }
    EXPECT_EQ(seen.opened.size(), 1u);
  }
}

TEST_F(AccessibleEventsTest, GridCellsAreNumberedAsTheGridsFocusEventsNumberThem) {
  QTableView* grid = form->StringGrid1;
  form->activateWindow();
  // A window that is not active gives its controls no keyboard focus, so the grid's focus is asked
  // for only after this.
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  grid->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return grid->hasFocus(); }, 5000));
  QAccessibleInterface* table = QAccessible::queryAccessibleInterface(grid);
  // The handler has to be a plain function, so what it records lives in a static list that a local
  // class can reach.
  struct Seen {
    static std::vector<int>& Children() {
      static std::vector<int> children;
      return children;
    }
    static void Record(QAccessibleEvent* event) {
      // An event about the grid as a whole carries a negative child; only those that name a cell
      // are kept.
      if (event->type() == QAccessible::Focus && event->child() >= 0)
        Children().push_back(event->child());
    }
  };
  Seen::Children().clear();
  const QAccessible::UpdateHandler previous = QAccessible::installUpdateHandler(&Seen::Record);
  // An inner cell, then the first, then one in the last of the nine rows.
  for (const auto& [row, column] :
       {std::pair{2, kLinkColumn}, std::pair{0, kNameColumn}, std::pair{8, kRankColumn}}) {
    grid->setCurrentIndex(grid->model()->index(row, column));
    ASSERT_FALSE(Seen::Children().empty());
    // Turns the event's number back into a cell. Had the move sent no event, the last number would
    // still be that of the cell before, and the row check below would fail.
    QAccessibleInterface* focused = table->child(Seen::Children().back());
    ASSERT_NE(focused, nullptr);
    QAccessibleTableCellInterface* cell = focused->tableCellInterface();
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->rowIndex(), row);
    EXPECT_EQ(cell->columnIndex(), column);
    EXPECT_EQ(table->focusChild(), focused);
    EXPECT_TRUE(focused->state().focused);
    // The way back has to give the same number, or a reader would take the focused cell for
    // another one.
    EXPECT_EQ(table->indexOfChild(focused), Seen::Children().back());
  }
  QAccessible::installUpdateHandler(previous);
}

TEST_F(FormTest, GridRowsPastTheTablesLastHoldNoLink) {
  // Single words give one name each, but Start first sizes the grids for
  // three: a thread count that is no integer leaves them so.
  QTemporaryDir folder;
  ChooseFile(folder.filePath("r.csv"));
  QStringList keywords;
  // 3400 keywords at three rows each make the 10200 rows checked below, more than the 10000 names
  // a table holds.
  for (int i = 0; i < 3400; ++i) keywords << QString("w%1").arg(i);
  form->Memo1->setPlainText(keywords.join('\n'));
  form->Edit2->setText("x");
  PressStart(*form);
  // The thread count "x" is refused with one error, but the grids have been sized by then.
  ASSERT_EQ(seen.errors.size(), 1u);
  QAccessibleTableInterface* table =
      QAccessible::queryAccessibleInterface(form->StringGrid1)->tableInterface();
  ASSERT_EQ(table->rowCount(), 10200);
  // Grid row 9999 is table row 10000, the last one stored. Grid row 10000 would be table row
  // 10001, for which there is no cell to read, so it must not build a link.
  EXPECT_EQ(table->cellAt(9999, kLinkColumn)->role(), QAccessible::Link);
  QAccessibleInterface* past = table->cellAt(10000, kLinkColumn);
  EXPECT_EQ(past->role(), QAccessible::Cell);
  EXPECT_TRUE(past->text(QAccessible::Description).isEmpty());
  // Even a press sent to such a cell must open nothing.
  past->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_TRUE(seen.opened.empty());
}

}  // namespace
}  // namespace marloway::testing
