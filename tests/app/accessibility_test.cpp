#include <QAccessible>
#include <QLabel>
#include <QProgressBar>
#include <QTableView>

#include <functional>

#include "app/clickable_label.h"
#include "form_fixture.h"

namespace marloway::testing {
namespace {

// What a screen reader finds in the window: Qt's accessibility tree, walked
// from the window down. Table cells and list items are left out: their
// names are the data they hold.
std::vector<QAccessibleInterface*> WalkControls(QWidget* window) {
  std::vector<QAccessibleInterface*> found;
  std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* node) {
    found.push_back(node);
    const QAccessible::Role role = node->role();
    if (role == QAccessible::Table || role == QAccessible::List) return;
    for (int i = 0; i < node->childCount(); ++i) {
      if (QAccessibleInterface* child = node->child(i)) walk(child);
    }
  };
  walk(QAccessible::queryAccessibleInterface(window));
  return found;
}

QString Describe(QAccessibleInterface* node) {
  QString path;
  for (QAccessibleInterface* at = node; at != nullptr; at = at->parent()) {
    const QString name = at->object() != nullptr ? at->object()->objectName() : QString();
    path.prepend((name.isEmpty() ? QString::number(at->role(), 16) : name) + '/');
  }
  return path;
}

QAccessibleInterface* Accessible(TForm1& form, const char* name) {
  return QAccessible::queryAccessibleInterface(form.findChild<QWidget*>(name));
}

TEST_F(FormTest, EveryFocusableControlHasANameToSpeak) {
  int focusable = 0;
  for (QAccessibleInterface* node : WalkControls(form.get())) {
    if (!node->state().focusable) continue;
    ++focusable;
    EXPECT_FALSE(node->text(QAccessible::Name).trimmed().isEmpty()) << Describe(node).toStdString();
  }
  // The 21 controls that take focus, and what they hold that does.
  EXPECT_GE(focusable, 21);
}

struct NameCase {
  const char* control;
  const char* name;       // nullptr where the platform's own rule names it
  const char* labelledBy;  // the label a screen reader reads with it
};

const NameCase kNameCases[] = {
    {"Memo1", "Enter keywords:", "Label1"},
    {"Edit1", "Save results to:", "Label7"},
    {"Edit5", "Proxy (leave blank if not needed):", "Label9"},
    {"Edit2", "Number of threads:", "Label10"},
    {"Edit3", "Separator:", "Label12"},
    // On Linux a drop-down list is named by its current item; its label
    // goes with it as a relation.
    {"ComboBox1", nullptr, "Label11"},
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
    ASSERT_NE(node, nullptr) << c.control;
    if (c.name != nullptr) {
      EXPECT_EQ(node->text(QAccessible::Name).toStdString(), c.name) << c.control;
    }
    if (c.labelledBy != nullptr) {
      QStringList labels;
      for (const auto& [label, relation] : node->relations(QAccessible::Label)) {
        labels << label->object()->objectName();
      }
      EXPECT_EQ(labels, QStringList{c.labelledBy}) << c.control;
    }
  }
}

TEST_F(FormTest, GridHeadersAreSpokenWithTheirCells) {
  const QStringList titles = {"Name", "Result", "Link", "Link Popularity", "Google Top 10"};
  for (QTableView* grid : {form->StringGrid1, form->StringGrid2}) {
    const std::string which = grid->objectName().toStdString();
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(grid);
    ASSERT_NE(table, nullptr);
    QStringList columnHeaders;
    int rowHeaders = 0;
    for (int i = 0; i < table->childCount(); ++i) {
      QAccessibleInterface* child = table->child(i);
      if (child->role() == QAccessible::ColumnHeader) columnHeaders << child->text(QAccessible::Name);
      if (child->role() == QAccessible::RowHeader) {
        ++rowHeaders;
        EXPECT_FALSE(child->text(QAccessible::Name).isEmpty()) << which << " row header " << rowHeaders;
      }
    }
    EXPECT_EQ(columnHeaders, titles) << which;
    EXPECT_EQ(rowHeaders, 9) << which;

    // A screen reader on a cell reads its column's title with it.
    QAccessibleTableInterface* cells = table->tableInterface();
    ASSERT_NE(cells, nullptr);
    for (int column = 0; column < 5; ++column) {
      QAccessibleInterface* cell = cells->cellAt(3, column);
      ASSERT_NE(cell, nullptr);
      const QList<QAccessibleInterface*> headers = cell->tableCellInterface()->columnHeaderCells();
      // Qt 6.4 hands out each header cell newly made and owned by no one;
      // registered, Qt's accessibility cache owns it (where Qt already did,
      // this only looks its id up).
      for (QAccessibleInterface* header : headers) QAccessible::uniqueId(header);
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
  form->Label14->setText("12");
  EXPECT_EQ(Accessible(*form, "Label14")->text(QAccessible::Name), "12");
  for (const char* link : {"Label8", "Label16"}) {
    EXPECT_FALSE(Accessible(*form, link)->text(QAccessible::Description).isEmpty()) << link;
  }
}

}  // namespace
}  // namespace marloway::testing
