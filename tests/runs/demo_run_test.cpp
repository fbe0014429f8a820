/*
 * Runs the demo window against a Replica on loopback and checks its title, its notice, its
 * addresses and the results of its first keywords. The fixture puts the demo's window in the form
 * member it gets from RunTest, and the tests start the run there, wait for its end, and compare
 * the tables with the grid and the results file.
 */
#include <QLabel>

#include <set>

#include "app/demo_window.h"
#include "replica/replica.h"
#include "run_fixture.h"

namespace marloway::testing {
namespace {

// The demo's window on the replica, as marloway-demo builds it, with the
// fast seams so that a paced run takes seconds.
class DemoRunTest : public RunTest {
 protected:
  void SetUp() override {
    RunTest::SetUp();
    // The earlier form goes first, and the replica is made before the window that is built on it.
    form.reset();
    replica = std::make_unique<Replica>();
    FormSeams seams = RecordingSeams(&seen, {.saveTo = QString::fromStdString(file_.string())});
    seams.workers = FastSeams();
    form = MakeDemoWindow(*replica, std::move(seams));
    PressBrowse(*form);
  }
  void TearDown() override {
    // The window's threads talk to the replica until the window is gone.
    form.reset();
    replica.reset();
    RunTest::TearDown();
  }

  std::unique_ptr<Replica> replica;
};

// What a cell holds, as a kind: the vocabulary's texts stand for themselves.
std::string KindOf(const std::string& text) {
  // Must come first: an empty text has no character outside the digits and would pass as a number.
  if (text.empty()) return "empty";
  if (text.find_first_not_of("0123456789") == std::string::npos) return "number";
  // Status lines with different codes count as one kind, while "Timeout" and "---" are each a kind
  // of their own.
  if (text.rfind("HTTP/1.1 ", 0) == 0) return "failure";
  return text;
}

TEST_F(DemoRunTest, SaysItIsTheDemoInItsTitleAndBand) {
  EXPECT_EQ(form->windowTitle(), "Offline demo - Marloway");
  auto* notice = form->findChild<QLabel*>("DemoNotice");
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->text(), kDemoNotice);
}

TEST_F(DemoRunTest, EveryAddressIsOnLoopback) {
  const SiteAddresses a = form->Addresses();
  for (const std::string& address :
       {a.LensPageBase, a.LensClaimBase, a.HubPageBase, a.HubCreateBase, a.SearchQueryBase,
        a.LinkExplorerQueryBase, a.MakerSiteAddress, a.ProductSiteAddress}) {
    EXPECT_EQ(address.rfind("http://127.0.0.1:", 0), 0u) << address;
  }
  Click(form->Label8);
  Click(form->Label16);
  Click(form->Image1);
  // Stops the test unless the three clicks opened three addresses; the loop below would pass on an
  // empty list.
  ASSERT_EQ(seen.opened.size(), 3u);
  for (const std::string& address : seen.opened) {
    EXPECT_EQ(address.rfind("http://127.0.0.1:", 0), 0u) << address;
  }
}

TEST_F(DemoRunTest, InitialKeywordsGiveEveryKindOfResult) {
  form->CheckBox6->setChecked(true);
  // These boxes must be on by default, since the test sets only CheckBox6.
  for (QCheckBox* box :
       {form->CheckBox1, form->CheckBox2, form->CheckBox3, form->CheckBox4, form->CheckBox5}) {
    ASSERT_TRUE(box->isChecked()) << box->objectName().toStdString();
  }
  Start(form->Memo1->toPlainText());
  ASSERT_EQ(form->ProgressTarget(), 30);
  ASSERT_TRUE(WaitForCompletion(60000)) << "position " << form->ProgressPosition();

  // Every kind a run on the real services gives, on the window's first keywords.
  struct ColumnKinds {
    int column;
    std::set<std::string> kinds;
  };
  // Kinds are gathered per column over the sites and rows 1 to 5. Each listed kind must turn up;
  // others may too, except empty.
  static const ColumnKinds kCases[] = {
      {1, {"Available", "Exists", "Error"}},
      {2, {"Claim this lense", "Claim this hub", "Visit", "Timeout"}},
      {3, {"number", "---", "failure"}},
      {4, {"number", "---", "Timeout"}},
  };
  const std::string results = ReadResults();
  for (const ColumnKinds& c : kCases) {
    std::set<std::string> kinds;
    for (SiteKind site : kSites) {
      for (int row = 1; row <= 5; ++row) {
        const std::string cell = Cell(site, c.column, row);
        kinds.insert(KindOf(cell));
        EXPECT_EQ(GridCell(site, c.column, row), cell)
            << "site " << SiteNumber(site) << " column " << c.column << " row " << row;
      }
    }
    EXPECT_EQ(kinds.count("empty"), 0u) << "column " << c.column;
    for (const std::string& kind : c.kinds) {
      EXPECT_EQ(kinds.count(kind), 1u) << "column " << c.column << " lacks " << kind;
    }
  }

  // The results file holds the tables, lens rows first.
  std::string expected;
  for (SiteKind site : kSites) {
    for (int row = 1; row <= 5; ++row) {
      // Column 2 shows a caption such as "Visit" while the file holds an address, so the expected
      // line takes the built link and not the cell.
      const std::string link = form->Tables().BuildResultLink(site, 2, row);
      expected += Cell(site, 0, row) + "," + Cell(site, 1, row) + "," + link + "," +
                  Cell(site, 3, row) + "," + Cell(site, 4, row) + "\r\n";
    }
  }
  EXPECT_EQ(results, expected);
  EXPECT_TRUE(seen.messages.empty());
  EXPECT_TRUE(seen.errors.empty());
}

}  // namespace
}  // namespace marloway::testing
