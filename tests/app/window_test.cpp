#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTest>

#include "app/clickable_label.h"
#include "app/error_box_text.h"
#include "app/grid_model.h"
#include "form_fixture.h"

namespace marloway::testing {
namespace {

// The name is the Qt object name that findChild looks up, so it must match exactly. The kind is
// tested with inherits, which also accepts a subclass of the named Qt class.
struct ControlCase {
  const char* name;
  const char* kind;  // Qt class standing in for the control
  int left, top, width, height;
  // An empty string is a real expectation, that the control shows no text, and is not the same as
  // nullptr, which skips the check.
  const char* caption;  // nullptr where the control has none to check
};

// The order of the rows is tested as well as their values, so a row cannot be moved freely. Image2
// covers the top of the window from 0,0 to 737 by 129 and must come before Image1 and Label16,
// which stand on it and would otherwise be hidden.
const ControlCase kControls[] = {
    {"Image2", "QLabel", 0, 0, 737, 129, nullptr},
    {"Image1", "QLabel", 232, 16, 313, 93, nullptr},
    {"Label1", "QLabel", 24, 136, 76, 13, "Enter keywords:"},
    {"Label2", "QLabel", 329, 140, 42, 13, "Look for:"},
    {"Label3", "QLabel", 328, 184, 69, 13, "Search format:"},
    {"Label4", "QLabel", 328, 218, 34, 13, "Others:"},
    {"Label5", "QLabel", 314, 388, 75, 13, "Squidoo results:"},
    {"Label6", "QLabel", 314, 531, 85, 13, "Hubpages results:"},
    {"Label7", "QLabel", 344, 304, 73, 13, "Save results to:"},
    {"Label9", "QLabel", 506, 222, 158, 13, "Proxy (leave blank if not needed):"},
    {"Label11", "QLabel", 697, 220, 24, 13, "Type"},
    {"Label8", "QLabel", 296, 664, 120, 13, "http://127.0.0.1:5/maker"},
    {"Label10", "QLabel", 640, 261, 90, 13, "Number of threads:"},
    {"Label12", "QLabel", 597, 326, 49, 13, "Separator:"},
    {"Label13", "QLabel", 95, 367, 5, 13, "/"},
    {"Label14", "QLabel", 64, 368, 3, 13, ""},
    {"Label15", "QLabel", 110, 368, 3, 13, ""},
    {"Label16", "QLabel", 8, 7, 108, 13, "Get Updated Here!"},
    {"Memo1", "QPlainTextEdit", 24, 156, 289, 149, nullptr},
    {"RadioGroup1", "QGroupBox", 328, 258, 297, 41, "Check Google:"},
    {"CheckBox1", "QCheckBox", 328, 155, 97, 17, "Squidoo lenses"},
    {"CheckBox2", "QCheckBox", 456, 155, 97, 17, "HubPages"},
    {"CheckBox3", "QCheckBox", 328, 197, 97, 17, "Standard"},
    {"CheckBox4", "QCheckBox", 432, 197, 97, 17, "Dashes"},
    {"CheckBox5", "QCheckBox", 536, 197, 97, 17, "Underscores"},
    {"CheckBox6", "QCheckBox", 328, 234, 169, 17, "Check Yahoo for link popularity"},
    {"RadioButton1", "QRadioButton", 338, 276, 80, 17, "With quotes"},
    {"RadioButton2", "QRadioButton", 430, 275, 96, 17, "Without quotes"},
    {"Button1", "QPushButton", 24, 320, 75, 25, "Start!"},
    {"Button2", "QPushButton", 232, 320, 75, 25, "Pause"},
    {"Edit1", "QLineEdit", 328, 320, 177, 21, ""},
    {"Button3", "QPushButton", 510, 319, 75, 25, "Browse..."},
    {"Edit5", "QLineEdit", 505, 236, 129, 21, ""},
    {"ComboBox1", "QComboBox", 640, 235, 89, 22, "HTTP"},
    {"ProgressBar1", "QProgressBar", 143, 366, 441, 16, nullptr},
    {"StringGrid1", "QTableView", 8, 406, 721, 120, nullptr},
    {"StringGrid2", "QTableView", 11, 544, 721, 120, nullptr},
    {"Edit2", "QLineEdit", 640, 280, 57, 21, "3"},
    {"Edit3", "QLineEdit", 654, 323, 17, 21, ","},
    {"RadioButton3", "QRadioButton", 534, 275, 83, 17, "Do not check"},
    {"Button4", "QPushButton", 128, 320, 75, 25, "Stop"},
};

// Tries one widget type after another; QAbstractButton covers push buttons, check boxes and radio
// buttons alike. Any other kind gives an empty string, which would pass for an empty caption, so
// the table rows for the memo, the progress bar and the grids carry nullptr instead.
QString CaptionOf(QWidget* w) {
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
  if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
  if (auto* c = qobject_cast<QComboBox*>(w)) return c->currentText();
  if (auto* g = qobject_cast<QGroupBox*>(w)) return g->title();
  return {};
}

TEST_F(FormTest, EveryControlInPlaceWithItsCaption) {
  for (const ControlCase& c : kControls) {
    auto* w = form->findChild<QWidget*>(c.name);
    // Stops the test here, because the checks below use the pointer.
    ASSERT_NE(w, nullptr) << c.name;
    EXPECT_TRUE(w->inherits(c.kind)) << c.name << " is a " << w->metaObject()->className();
    // The positions below are relative to the parent, so they mean places in the window only while
    // the form is the direct parent.
    EXPECT_EQ(w->parentWidget(), form.get()) << c.name << " must be a child of the window";
    EXPECT_EQ(w->x(), c.left) << c.name;
    EXPECT_EQ(w->y(), c.top) << c.name;
    EXPECT_EQ(w->height(), c.height) << c.name;
    // A caption wider than its place widens its control; never narrower.
    EXPECT_GE(w->width(), c.width) << c.name;
    // The allowance bounds how far a caption may widen its control: Label13, given as 5 wide, may
    // measure from 5 to 45.
    EXPECT_LE(w->width(), c.width + 40) << c.name;
    if (c.caption != nullptr) {
      EXPECT_EQ(CaptionOf(w), QString::fromUtf8(c.caption)) << c.name;
    }
  }
}

TEST_F(FormTest, ControlsAreCreatedInTableOrder) {
  // Stacking follows creation: each control stands above the ones before it.
  const QObjectList children = form->children();
  qsizetype previous = -1;
  for (const ControlCase& c : kControls) {
    // Only the relative order counts, so other children may stand in between. A control that is
    // not a direct child gives -1, which is never greater than previous, and so fails here too.
    const qsizetype at = children.indexOf(form->findChild<QWidget*>(c.name));
    EXPECT_GT(at, previous) << c.name;
    previous = at;
  }
}

TEST_F(FormTest, WindowIsFixedAndCaptioned) {
  EXPECT_EQ(form->windowTitle(), "Marloway");
  EXPECT_EQ(form->size(), QSize(732, 681));
  // Equal limits are what keep the user from resizing the window.
  EXPECT_EQ(form->minimumSize(), form->maximumSize());
  const Qt::WindowFlags flags = form->windowFlags();
  EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(form->windowIcon().isNull());
  // A font set in points reports -1 here, so this also requires that the size was given in pixels.
  EXPECT_EQ(form->font().pixelSize(), 11);
  EXPECT_EQ(form->font().family(), "DejaVu Sans");
}

TEST_F(FormTest, InitialValues) {
  EXPECT_EQ(form->Memo1->toPlainText(), "squidoo\nhubpages\nsquidoo hubpages");
  EXPECT_TRUE(form->CheckBox1->isChecked());
  EXPECT_TRUE(form->CheckBox2->isChecked());
  EXPECT_TRUE(form->CheckBox3->isChecked());
  EXPECT_TRUE(form->CheckBox4->isChecked());
  EXPECT_TRUE(form->CheckBox5->isChecked());
  EXPECT_FALSE(form->CheckBox6->isChecked());
  EXPECT_TRUE(form->RadioButton1->isChecked());
  EXPECT_FALSE(form->RadioButton2->isChecked());
  EXPECT_FALSE(form->RadioButton3->isChecked());
  EXPECT_TRUE(form->Button1->isEnabled());
  EXPECT_TRUE(form->Edit1->isReadOnly());
  // Asserted first, because the texts of the three items are read by index below.
  ASSERT_EQ(form->ComboBox1->count(), 3);
  EXPECT_EQ(form->ComboBox1->itemText(0), "SOCKS v4");
  EXPECT_EQ(form->ComboBox1->itemText(1), "SOCKS v5");
  EXPECT_EQ(form->ComboBox1->itemText(2), "HTTP");
  EXPECT_FALSE(form->ComboBox1->isEditable());
  EXPECT_EQ(form->ProgressBar1->value(), 0);
  EXPECT_FALSE(form->ProgressBar1->isTextVisible());
  EXPECT_NE(form->ProgressBar1->maximum(), 0) << "a maximum of 0 is Qt's busy animation";
  EXPECT_EQ(form->Memo1->lineWrapMode(), QPlainTextEdit::NoWrap);
  EXPECT_EQ(form->Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
}

TEST_F(FormTest, PicturesAfterCreation) {
  const QPixmap band = form->Image2->pixmap();
  // The size is asserted before any pixel is read: 736,128 is the last pixel of a 737x129 picture,
  // and reading outside it would be invalid.
  ASSERT_EQ(band.size(), QSize(737, 129));
  const QImage bandImage = band.toImage();
  EXPECT_EQ(bandImage.pixelColor(0, 0), QColor(Qt::white));
  EXPECT_EQ(bandImage.pixelColor(736, 128), QColor(Qt::white));
  const QPixmap banner = form->Image1->pixmap();
  // The picture is 90 high although its control in the table is 93 high.
  ASSERT_EQ(banner.size(), QSize(313, 90));
  // A colour picture: not every pixel is grey.
  const QImage image = banner.toImage();
  bool coloured = false;
  // Samples every seventh pixel of the middle row, 45 of 90, and stops at the first one whose red,
  // green and blue differ.
  for (int x = 0; x < image.width() && !coloured; x += 7) {
    const QColor c = image.pixelColor(x, 45);
    coloured = c.red() != c.green() || c.green() != c.blue();
  }
  EXPECT_TRUE(coloured);
}

TEST_F(FormTest, GridsBeforeTheFirstStart) {
  // Both grids must start out alike, so the same checks run for each site.
  for (SiteKind site : kSites) {
    QTableView* grid = form->GridOf(site);
    GridModel* model = form->GridModelOf(site);
    EXPECT_EQ(model->GridRowCount(), 10);
    EXPECT_EQ(model->columnCount(), 5);
    const char* titles[] = {"Name", "Result", "Link", "Link Popularity", "Google Top 10"};
    // Together 695, which leaves 26 of the grid's 721 pixels free.
    const int widths[] = {251, 93, 146, 100, 105};
    for (int c = 0; c < 5; ++c) {
      EXPECT_EQ(model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString(), titles[c]);
      EXPECT_EQ(grid->columnWidth(c), widths[c]);
    }
    EXPECT_EQ(grid->rowHeight(0), 15);
    EXPECT_EQ(grid->horizontalHeader()->height(), 15);
    EXPECT_FALSE(grid->verticalHeader()->isVisible());
    EXPECT_EQ(grid->horizontalHeader()->sectionResizeMode(0), QHeaderView::Fixed);
    EXPECT_EQ(grid->verticalHeader()->sectionResizeMode(0), QHeaderView::Fixed);
    EXPECT_EQ(grid->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_TRUE(model->flags(model->index(0, 0)) & Qt::ItemIsEditable);
    // The header row exists only in the grid.
    EXPECT_EQ(form->Tables().GetResultCell(site, 0, 0), "");
  }
  EXPECT_EQ(form->Label14->text(), "");
  EXPECT_EQ(form->Label15->text(), "");
  EXPECT_EQ(form->Label13->text(), "/");
}

TEST_F(FormTest, TabOrderFollowsTheTabNumbers) {
  // Each neighbouring pair in this list stands for one press of Tab. Memo1 is at both ends, so the
  // step that closes the ring is checked as well.
  QWidget* expected[] = {
      form->Memo1, form->CheckBox1, form->CheckBox2, form->CheckBox3, form->CheckBox4,
      form->CheckBox5, form->CheckBox6, form->RadioButton1, form->RadioButton2, form->Button1,
      form->Button2, form->Edit1, form->Button3, form->Edit5, form->ComboBox1, form->StringGrid1,
      form->StringGrid2, form->Edit2, form->Edit3, form->RadioButton3, form->Button4,
      // The web links follow, and Tab comes round again.
      form->Label8, form->Label16, form->Memo1};
  EXPECT_EQ(form->RadioGroup1->focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(form->ProgressBar1->focusPolicy(), Qt::NoFocus);
  for (std::size_t i = 0; i + 1 < std::size(expected); ++i) {
    // The chain may pass through a control's own inner widgets and through
    // widgets that Tab never stops at.
    QWidget* next = expected[i]->nextInFocusChain();
    // Stops at the expected widget or at the first other widget where Tab would halt, so a wrong
    // order fails below instead of being stepped over. The chain is a ring, so the walk cannot run
    // off its end.
    while (next != expected[i + 1] &&
           (expected[i]->isAncestorOf(next) || !(next->focusPolicy() & Qt::TabFocus))) {
      next = next->nextInFocusChain();
    }
    // Comparing names instead of pointers makes a failure say which control came next.
    EXPECT_EQ(next->objectName().toStdString(), expected[i + 1]->objectName().toStdString())
        << "after " << expected[i]->objectName().toStdString();
  }
}

TEST_F(FormTest, RadioButtonsAreOneGroupOutsideTheFrame) {
  // Radio buttons with the same parent exclude one another by default in Qt, so sharing the form
  // as parent is enough to join all three. A button moved into RadioGroup1 would leave that set.
  for (QRadioButton* b : {form->RadioButton1, form->RadioButton2, form->RadioButton3}) {
    EXPECT_EQ(b->parentWidget(), form.get());
  }
  EXPECT_TRUE(form->RadioGroup1->findChildren<QRadioButton*>().isEmpty());
  form->RadioButton3->click();
  EXPECT_TRUE(form->RadioButton3->isChecked());
  EXPECT_FALSE(form->RadioButton1->isChecked());
  EXPECT_FALSE(form->RadioButton2->isChecked());
  // A second click shows that the exclusion works from RadioButton3 back to the others as well.
  form->RadioButton2->click();
  EXPECT_FALSE(form->RadioButton3->isChecked());
  EXPECT_TRUE(form->RadioButton2->isChecked());
}

TEST_F(FormTest, EnterPressesStartExceptInTheKeywordBox) {
  // With no results file chosen, Start answers with its message: that is
  // how the test sees that Start was pressed.
  form->activateWindow();
  for (QWidget* w : std::initializer_list<QWidget*>{form->Edit2, form->Edit5, form->CheckBox3,
                                                    form->ComboBox1, form->StringGrid1}) {
    // Cleared for each control, so that the count below belongs to this one key press. A press
    // handled twice, by the control and by the window, would give 2 and fail.
    seen.messages.clear();
    w->setFocus();
    QTest::keyClick(w, Qt::Key_Return);
    EXPECT_EQ(seen.messages.size(), 1u) << w->objectName().toStdString();
  }
  seen.messages.clear();
  form->Memo1->setFocus();
  // With the cursor at the end, the new line is added after the last keyword, which the text
  // compared below relies on.
  form->Memo1->moveCursor(QTextCursor::End);
  QTest::keyClick(form->Memo1, Qt::Key_Return);
  EXPECT_TRUE(seen.messages.empty());
  EXPECT_EQ(form->Memo1->toPlainText(), "squidoo\nhubpages\nsquidoo hubpages\n");
}

TEST_F(FormTest, EnterOnAFocusedButtonPressesThatButton) {
  form->Button2->setFocus();
  QTest::keyClick(form->Button2, Qt::Key_Return);
  form->FlushSaves();
  // Pause before any file was chosen: the save fails and the error is shown.
  EXPECT_TRUE(seen.messages.empty());
  EXPECT_EQ(seen.errors.size(), 1u);
}

TEST_F(FormTest, LinksOpenTheirAddresses) {
  QTest::mouseClick(form->Label8, Qt::LeftButton);
  QTest::mouseClick(form->Label16, Qt::LeftButton);
  // The point lies within the 313x90 banner. The addresses are compared in the order of the three
  // clicks.
  QTest::mouseClick(form->Image1, Qt::LeftButton, {}, QPoint(100, 40));
  EXPECT_EQ(seen.opened,
            (std::vector<std::string>{"http://127.0.0.1:5/maker", "http://127.0.0.1:5/update",
                                      "http://127.0.0.1:5/update"}));
}

// The last character decides, by its code compared with that of '.', 46. '/' is 47, '7' is 55 and
// '?' is 63, so they get a full stop; '-' is 45 and '.' itself is not above 46, so they do not.
// Empty text has no last character and stays empty.
TEST(ErrorBoxText, AddsAFullStopAfterCharactersAboveIt) {
  EXPECT_EQ(ErrorBoxText("'x' is not a valid integer value"), "'x' is not a valid integer value.");
  EXPECT_EQ(ErrorBoxText("Stream write error"), "Stream write error.");
  EXPECT_EQ(ErrorBoxText("ends in 7"), "ends in 7.");
  EXPECT_EQ(ErrorBoxText("done."), "done.");
  EXPECT_EQ(ErrorBoxText("a question?"), "a question?.");
  EXPECT_EQ(ErrorBoxText("quoted \"x\""), "quoted \"x\"");  // '"' ranks below '.'
  EXPECT_EQ(ErrorBoxText("dash -"), "dash -");
  EXPECT_EQ(ErrorBoxText("slash /"), "slash /.");
  EXPECT_EQ(ErrorBoxText(""), "");
}

}  // namespace
}  // namespace marloway::testing
