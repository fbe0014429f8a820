#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

#include <filesystem>

#include "app/grid_model.h"
#include "form_fixture.h"
#include "support/scratch_folder.h"

namespace marloway::testing {
namespace {

class StartTest : public FormTest {
 protected:
  void SetUp() override {
    FormTest::SetUp();
    ChooseFile(QString::fromStdString(file_.string()));
    // Workers end before their first request: only Start writes cells.
    form->Edit5->setText("proxy:none");
  }
  // Reads the names from the result table, but takes the number of rows from the grid, so a grid
  // of the wrong length shows up as a wrong list. Row 0 is the header and is skipped.
  std::vector<std::string> Names(SiteKind site) {
    std::vector<std::string> names;
    for (int row = 1; row < form->GridModelOf(site)->GridRowCount(); ++row) {
      names.push_back(form->Tables().GetResultCell(site, kNameColumn, row));
    }
    return names;
  }
  // Reads the same rows through the grid model. Comparing both lists with the expected names shows
  // that the model follows the table.
  std::vector<std::string> GridNames(SiteKind site) {
    std::vector<std::string> names;
    for (int row = 1; row < form->GridModelOf(site)->GridRowCount(); ++row) {
      names.push_back(form->GridModelOf(site)->Cell(kNameColumn, row).toStdString());
    }
    return names;
  }
  // Must stay declared before file_, whose initializer uses it: members are initialized in
  // declaration order.
  ScratchFolder folder_{"marloway-start"};
  std::filesystem::path file_ = folder_ / "results.csv";
};

TEST_F(StartTest, InitialKeywordsFillBothTablesAndCounters) {
  PressStart(*form);
  const std::vector<std::string> expected = {"squidoo", "hubpages", "squidoohubpages",
                                             "squidoo-hubpages", "squidoo_hubpages"};
  EXPECT_TRUE(seen.messages.empty());
  EXPECT_TRUE(seen.errors.empty());
  // The two single words give one name each and "squidoo hubpages" gives three, one for each
  // format: five in all, in the order of the lines.
  EXPECT_EQ(form->NameList, expected);
  EXPECT_EQ(Names(SiteKind::kLens), expected);
  EXPECT_EQ(Names(SiteKind::kHub), expected);
  EXPECT_EQ(GridNames(SiteKind::kLens), expected);
  EXPECT_EQ(GridNames(SiteKind::kHub), expected);
  EXPECT_EQ(form->TableRowCount, 6);
  EXPECT_EQ(form->KeywordCount, 3);
  EXPECT_EQ(form->FormatCount, 3);
  EXPECT_EQ(form->ThreadCount, 3);
  // Five names on two sites, with three steps for each name and site: 5 x 2 x 3 = 30.
  EXPECT_EQ(form->ProgressTarget(), 30);
  EXPECT_EQ(form->ProgressBar1->maximum(), 30);
  EXPECT_EQ(form->ProgressBar1->value(), 0);
  EXPECT_EQ(form->Label15->text(), "30");
  EXPECT_EQ(form->Label14->text(), "0");
  // The label has to be at least as wide as its new text needs, or the number would be cut off.
  EXPECT_GE(form->Label15->width(), form->Label15->sizeHint().width());
  EXPECT_FALSE(form->Button1->isEnabled());
}

TEST_F(StartTest, OneSiteHalvesTheTarget) {
  form->CheckBox2->setChecked(false);
  PressStart(*form);
  // With the hub site off, the five names count for one site only: 5 x 1 x 3 = 15.
  EXPECT_EQ(form->ProgressTarget(), 15);
  EXPECT_EQ(form->Label15->text(), "15");
}

TEST_F(StartTest, EachMissingInputGivesTheOneMessage) {
  const QString message = "Check at least one checkbox in each group and select output file!";
  struct Case {
    const char* what;
    std::function<void(TForm1&)> spoil;
  };
  const Case cases[] = {
      {"no site",
       [](TForm1& f) {
         f.CheckBox1->setChecked(false);
         f.CheckBox2->setChecked(false);
       }},
      {"no format",
       [](TForm1& f) {
         f.CheckBox3->setChecked(false);
         f.CheckBox4->setChecked(false);
         f.CheckBox5->setChecked(false);
       }},
      {"no file", [](TForm1& f) { f.Edit1->clear(); }},
  };
  for (const Case& c : cases) {
    // A new form for each case brings back the initial checkboxes, keywords and grid. It reports
    // into the same record as the fixture's form, so the messages are cleared as well.
    auto fresh = std::make_unique<TForm1>(TestAddresses(), RecordingSeams(&seen));
    seen.messages.clear();
    fresh->Edit1->setText(QString::fromStdString(file_.string()));
    c.spoil(*fresh);
    PressStart(*fresh);
    ASSERT_EQ(seen.messages.size(), 1u) << c.what;
    EXPECT_EQ(seen.messages[0], message) << c.what;
    EXPECT_TRUE(fresh->Button1->isEnabled()) << c.what;
    // Ten is the row count of a grid before its first run: the refusal left the size alone,
    // although the keyword lines had already been counted.
    EXPECT_EQ(fresh->GridModelOf(SiteKind::kLens)->GridRowCount(), 10) << c.what;
    EXPECT_EQ(fresh->KeywordCount, 3) << c.what;
  }
}

// Fixes the order inside Start: it counts the keyword lines, empties the name list and clears the
// tables of the checked sites before it tests the inputs. A refused Start therefore still wipes
// the names of the previous run.
TEST_F(StartTest, FailedInputTestStillClearedTheCheckedSites) {
  PressStart(*form);
  PressStop(*form);
  form->CheckBox1->setChecked(false);
  form->CheckBox3->setChecked(false);
  form->CheckBox4->setChecked(false);
  form->CheckBox5->setChecked(false);
  form->Memo1->setPlainText("one\ntwo");
  PressStart(*form);
  ASSERT_EQ(seen.messages.size(), 1u);
  // The two new lines are counted although no format is checked and no name can come from them.
  EXPECT_EQ(form->KeywordCount, 2);
  EXPECT_TRUE(form->NameList.empty());
  // The hub table was cleared; the lens table, not selected, kept its names.
  EXPECT_EQ(form->Tables().StoredCell(SiteKind::kHub, kNameColumn, 1), "");
  EXPECT_EQ(form->Tables().StoredCell(SiteKind::kLens, kNameColumn, 1), "squidoo");
  EXPECT_EQ(form->GridModelOf(SiteKind::kLens)->Cell(kNameColumn, 1), "squidoo");
}

TEST_F(StartTest, ThreadCountThatIsNoIntegerStopsAfterListingTheNames) {
  form->Edit2->setText("3 x");
  PressStart(*form);
  ASSERT_EQ(seen.errors.size(), 1u);
  // The window adds the full stop; the error text in the start plan has none.
  EXPECT_EQ(seen.errors[0], "'3 x' is not a valid integer value.");
  // Unlike a refusal, this error comes after the run has been set up, so the button stays disabled
  // until Stop is pressed.
  EXPECT_FALSE(form->Button1->isEnabled());
  EXPECT_EQ(form->NameList.size(), 5u);
  // No run of this form has set a count before, so the previous value is the initial zero.
  EXPECT_EQ(form->ThreadCount, 0) << "keeps its previous value";
  // Rows of step 8: keyword lines times formats, plus the header row.
  EXPECT_EQ(form->GridModelOf(SiteKind::kLens)->GridRowCount(), 3 * 3 + 1);
  EXPECT_EQ(form->Label15->text(), "30");
  PressStop(*form);
  EXPECT_TRUE(form->Button1->isEnabled());
}

TEST_F(StartTest, LimitsAreRefusedBeforeTheRunIsSetUp) {
  struct Case {
    const char* what;
    QString keywords;
    const char* threads;
    const char* messagePart;
  };
  QString many;
  // Each line has one space and gives three names: 3334 x 3 = 10002. The line break after the last
  // word adds no further line.
  for (int i = 0; i < 3334; ++i) many += QString("word %1\n").arg(i);  // 10002 names
  QString exactly;
  // 3333 x 3 = 9999, and the last line without a space adds one more, which reaches the limit
  // exactly.
  for (int i = 0; i < 3333; ++i) exactly += QString("word %1\n").arg(i);
  exactly += "single";  // 10000 names
  const Case cases[] = {
      {"10002 names", many, "3", "10002 names"},
      {"302 threads", "a", "302", "301"},
      {"302 threads in hex", "a", "$12E", "301"},
  };
  for (const Case& c : cases) {
    seen.messages.clear();
    form->Memo1->setPlainText(c.keywords);
    form->Edit2->setText(c.threads);
    // No Stop is needed between these cases, because a refusal leaves Button1 enabled.
    PressStart(*form);
    ASSERT_EQ(seen.messages.size(), 1u) << c.what;
    EXPECT_TRUE(seen.messages[0].contains(c.messagePart))
        << c.what << ": " << seen.messages[0].toStdString();
    EXPECT_TRUE(form->Button1->isEnabled()) << c.what;
    EXPECT_TRUE(form->NameList.empty()) << c.what;
  }
  seen.messages.clear();
  form->Memo1->setPlainText(exactly);
  form->Edit2->setText("301");
  PressStart(*form);
  EXPECT_TRUE(seen.messages.empty());
  EXPECT_EQ(form->NameList.size(), 10000u);
  EXPECT_EQ(form->TableRowCount, 10001);
  // Row 10000 is the last row of a full table, so this also shows that the name at the upper end
  // is stored.
  EXPECT_EQ(form->Tables().GetResultCell(SiteKind::kHub, kNameColumn, 10000), "single");
}

struct LinesCase {
  const char* text;
  int keywordCount;
  std::vector<std::string> names;
};

// A line break ends a line and does not open another, so "a" with a break is one line and with two
// breaks is two. An empty line gives one empty name, but a line of two spaces gives three, because
// its spaces are replaced: "", "--" and "__".
const LinesCase kLines[] = {
    {"", 0, {}},
    {"\n", 1, {""}},
    {"a\n", 1, {"a"}},
    {"a\n\nb", 3, {"a", "", "b"}},
    {"a\n\n", 2, {"a", ""}},
    {"\na", 2, {"", "a"}},
    {"x y\n  ", 2, {"xy", "x-y", "x_y", "", "--", "__"}},
    // Characters of several bytes, one of them a surrogate pair, next to the
    // line ends.
    {"\xF0\x9F\x90\xB6\n\xC3\xA9 \xE2\x80\xA8\n",
     2,
     {"\xF0\x9F\x90\xB6", "\xC3\xA9\xE2\x80\xA8", "\xC3\xA9-\xE2\x80\xA8",
      "\xC3\xA9_\xE2\x80\xA8"}},
};

TEST_F(StartTest, KeywordLinesFollowTheBoxLineRule) {
  for (const LinesCase& c : kLines) {
    // Every pass but the first follows a run that disabled Button1; without Stop the next Start
    // would do nothing.
    PressStop(*form);
    form->Memo1->setPlainText(c.text);
    PressStart(*form);
    EXPECT_EQ(form->KeywordCount, c.keywordCount) << "text '" << c.text << "'";
    EXPECT_EQ(form->NameList, c.names) << "text '" << c.text << "'";
    // One row for each name plus the header: the six names of "x y" and the two spaces make seven
    // rows.
    EXPECT_EQ(form->TableRowCount, static_cast<int>(c.names.size()) + 1);
    EXPECT_EQ(form->GridModelOf(SiteKind::kHub)->GridRowCount(), form->TableRowCount);
  }
}

TEST_F(StartTest, EmptyKeywordBoxGivesOnlyTheHeaderRow) {
  form->Memo1->clear();
  PressStart(*form);
  EXPECT_EQ(form->TableRowCount, 1);
  EXPECT_EQ(form->ProgressTarget(), 0);
  EXPECT_EQ(form->Label15->text(), "0");
  EXPECT_EQ(form->GridModelOf(SiteKind::kLens)->GridRowCount(), 1);
  // rowCount() is Qt's count and leaves the header out, while GridRowCount() includes it, hence 0
  // beside 1.
  EXPECT_EQ(form->GridModelOf(SiteKind::kLens)->rowCount(), 0);
  // Qt draws a busy indicator when minimum and maximum are both 0, so the target of 0 must not
  // become the maximum.
  EXPECT_NE(form->ProgressBar1->maximum(), 0) << "an empty bar, not a busy one";
  EXPECT_FALSE(form->Button1->isEnabled());
}

// Each grid hears of Start's row count once, not of a count on the way to
// it: each such change has the view lay out its rows again. "a b" gives
// three names and "c" one, so the names' rows differ from the keywords'
// times the formats, and both from the ten rows before any run.
TEST_F(StartTest, TheGridsHearOfTheRowCountOnce) {
  struct Case {
    const char* threads;
    int rows;  // header row included
  } cases[] = {{"1", 4 + 1}, {"x", 2 * 3 + 1}};
  for (const Case& c : cases) {
    auto fresh = std::make_unique<TForm1>(TestAddresses(), RecordingSeams(&seen));
    seen.dialogAnswers.push_back(QString::fromStdString(file_.string()));
    PressBrowse(*fresh);
    fresh->Edit5->setText("proxy:none");
    fresh->Edit2->setText(c.threads);
    fresh->Memo1->setPlainText("a b\nc");
    int told = 0;
    for (SiteKind site : kSites) {
      GridModel* model = fresh->GridModelOf(site);
      QObject::connect(model, &QAbstractItemModel::rowsInserted, model, [&told] { ++told; });
      QObject::connect(model, &QAbstractItemModel::rowsRemoved, model, [&told] { ++told; });
      QObject::connect(model, &QAbstractItemModel::modelReset, model, [&told] { ++told; });
    }
    PressStart(*fresh);
    EXPECT_EQ(told, 2) << "threads " << c.threads << ": once for each grid";
    for (SiteKind site : kSites)
      EXPECT_EQ(fresh->GridModelOf(site)->GridRowCount(), c.rows) << "threads " << c.threads;
    PressStop(*fresh);
  }
}

TEST_F(StartTest, SecondStartClearsThePreviousRunRows) {
  PressStart(*form);
  // Stands for a result of the first run. The second run has one name and a grid of two rows, so
  // row 4 then lies outside the grid, yet its old text must be gone from the table.
  form->Tables().SetResultCell(SiteKind::kLens, kResultColumn, 4, "Exists");
  PressStop(*form);
  form->Memo1->setPlainText("only");
  PressStart(*form);
  EXPECT_EQ(Names(SiteKind::kLens), std::vector<std::string>{"only"});
  EXPECT_EQ(form->Tables().GetResultCell(SiteKind::kLens, kResultColumn, 4), "");
  EXPECT_EQ(form->Tables().GetResultCell(SiteKind::kLens, kNameColumn, 2), "");
}

// Every column of the rows the grids had, up to the last one, is emptied,
// and no row past it: before the first run the grids have ten rows, after a
// run of five names six.
TEST_F(StartTest, StartEmptiesEveryColumnOfThePreviousRowsUpToTheLastOne) {
  for (const bool afterARun : {false, true}) {
    if (afterARun) {
      form->Memo1->setPlainText("squidoo\nhubpages\nsquidoo hubpages");
      PressStart(*form);
      PressStop(*form);
    }
    // Read before Start, because Start shrinks the grid to two rows and the clearing goes by the
    // size it had before.
    const int rows = form->GridModelOf(SiteKind::kLens)->GridRowCount();
    ASSERT_EQ(rows, afterARun ? 6 : 10);
    for (SiteKind site : kSites) {
      // Runs one row further than the grid, whose last row is rows - 1. That extra row shows where
      // the clearing stops.
      for (int row = 1; row <= rows; ++row) {
        for (int column = 0; column < kColumnCount; ++column) {
          form->Tables().SetResultCell(site, column, row, "old");
        }
      }
    }
    form->Memo1->setPlainText("only");
    PressStart(*form);
    for (SiteKind site : kSites) {
      for (int row = 1; row <= rows; ++row) {
        for (int column = 0; column < kColumnCount; ++column) {
          // With ten rows, 1 to 9 are emptied and row 10 keeps "old"; after a run of five names, 1
          // to 5 are emptied and row 6 keeps it. Row 1 then gets the new name.
          const std::string expected = row == rows                         ? "old"
                                       : row == 1 && column == kNameColumn ? "only"
                                                                           : "";
          EXPECT_EQ(form->Tables().StoredCell(site, column, row), expected)
              << (afterARun ? "after a run" : "first Start") << ": site " << SiteNumber(site)
              << " column " << column << " row " << row;
        }
      }
    }
    PressStop(*form);
  }
}

TEST_F(StartTest, UncheckedLensSiteKeepsItsTableWhileItsGridFollowsTheRowCount) {
  PressStart(*form);
  PressStop(*form);
  form->CheckBox1->setChecked(false);
  form->Memo1->setPlainText("new");
  PressStart(*form);
  EXPECT_EQ(form->Tables().StoredCell(SiteKind::kLens, kNameColumn, 1), "squidoo");
  EXPECT_EQ(form->Tables().StoredCell(SiteKind::kLens, kNameColumn, 2), "hubpages");
  EXPECT_EQ(form->Tables().StoredCell(SiteKind::kHub, kNameColumn, 1), "new");
  EXPECT_EQ(form->Tables().StoredCell(SiteKind::kHub, kNameColumn, 2), "");
  // One name plus the header: the grid of the unchecked site shrinks too, so it shows only the
  // first of the five names its table still holds.
  EXPECT_EQ(form->GridModelOf(SiteKind::kLens)->GridRowCount(), 2);
  EXPECT_EQ(form->GridModelOf(SiteKind::kLens)->Cell(kNameColumn, 1), "squidoo");
}

TEST_F(StartTest, BrowseAppendsCsvAndRemembersTheChoice) {
  EXPECT_EQ(form->OutputFileName, file_.string());
  ChooseFile("/home/user/report");
  EXPECT_EQ(form->OutputFileName, "/home/user/report.csv");
  EXPECT_EQ(form->Edit1->text(), "/home/user/report.csv");
  ChooseFile("/home/user/report.CSV");
  // Only the exact lower-case ending counts as present, so ".CSV" gets a second one.
  EXPECT_EQ(form->OutputFileName, "/home/user/report.CSV.csv");
  // Cancelled: nothing changes; the dialog opened with the last choice as chosen.
  PressBrowse(*form);
  EXPECT_EQ(form->OutputFileName, "/home/user/report.CSV.csv");
  // One dialog from SetUp, two from the choices above and the cancelled one.
  ASSERT_EQ(seen.dialogStartNames.size(), 4u);
  EXPECT_EQ(seen.dialogStartNames[0], "");
  // The dialog gets the path as the user chose it, without the ending that was added for the
  // results file.
  EXPECT_EQ(seen.dialogStartNames[2], "/home/user/report");
  EXPECT_EQ(seen.dialogStartNames[3], "/home/user/report.CSV");
}

// Built without the fixture, whose SetUp would already have chosen a file.
TEST(StartFirstBrowse, CancelledLeavesStartRefusing) {
  // Declared before the form, so that it outlives the form that reports into it.
  SeenByUser seen;
  TForm1 form(TestAddresses(), RecordingSeams(&seen));
  form.show();
  PressBrowse(form);
  EXPECT_TRUE(form.Edit1->text().isEmpty());
  PressStart(form);
  EXPECT_EQ(seen.messages.size(), 1u);
}

}  // namespace
}  // namespace marloway::testing
