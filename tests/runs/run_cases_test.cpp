#include <QComboBox>
#include <QPushButton>

#include <algorithm>
#include <map>
#include <set>

#include "run_fixture.h"

namespace marloway::testing {
namespace {

// Cuts the prefix off by its length alone, without comparing it, so the caller must pass requests
// of one site whose targets all start with it. With "/hub/", the target "/hub/alpha" gives
// "alpha"; a target equal to the prefix gives an empty name, and a shorter one makes substr throw.
// The names keep the recorded order, which is why callers sort them.
std::vector<std::string> NamesAskedFor(const std::vector<FakeWeb::RecordedRequest>& requests,
                                       const std::string& prefix) {
  std::vector<std::string> names;
  for (const auto& r : requests) names.push_back(r.target.substr(prefix.size()));
  return names;
}

// Names are dealt out in runs of neighbours, and what is left after an even division goes to the
// first workers.
TEST_F(RunTest, SharesAreConsecutiveAndLargerFirst) {
  struct Case {
    int names;
    int threads;
    std::vector<std::vector<int>> shares;
  };
  // Ten names for three workers are three each with one over, so the first takes 0 to 3 and the
  // others three each. Two names for five workers leave the last three with empty shares, which
  // make no request and so do not show up as groups.
  const Case cases[] = {
      {10, 3, {{0, 1, 2, 3}, {4, 5, 6}, {7, 8, 9}}},
      {2, 5, {{0}, {1}}},
  };
  for (const Case& c : cases) {
    MakeForm(FastSeams());
    // The groups below must hold this pass's requests only, so the record is emptied before the
    // run starts.
    web->Clear();
    web->SetDefault(WebService::kLens, FakeWeb::Page(FakeWeb::FreeLensPage()));
    form->CheckBox2->setChecked(false);
    form->RadioButton3->setChecked(true);
    form->Edit2->setText(QString::number(c.threads));
    Start(Lines("n", c.names));
    ASSERT_TRUE(WaitForCompletion()) << c.names << " names, " << c.threads << " threads";
    // Each worker keeps one connection to the lens site: group by it.
    std::map<std::uint64_t, std::vector<int>> byConnection;
    for (const auto& r : web->RequestsTo(WebService::kLens)) {
      // Dropping "/n" leaves the number: "/n7" becomes 7. The numbers are added in recorded order
      // and not sorted within a group, so the comparison also proves that a worker goes through
      // its share from first to last.
      byConnection[r.connection].push_back(std::stoi(r.target.substr(2)));
    }
    std::vector<std::vector<int>> shares;
    for (auto& [connection, indexes] : byConnection) shares.push_back(indexes);
    // The map is ordered by connection number, which depends on which worker connected first.
    // Sorting the shares by their first index makes the result independent of that.
    std::sort(shares.begin(), shares.end());
    EXPECT_EQ(shares, c.shares) << c.names << " names, " << c.threads << " threads";
    // Every worker gets its slot, empty shares too, and ends.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          return !form->WorkThread(c.threads - 1).IsEmpty() &&
                 form->WorkThread(c.threads - 1).HasEnded();
        },
        5000));
    // Slots count from 0, so with five threads slot 4 is the last one used and slot 5 has to be
    // empty.
    EXPECT_TRUE(form->WorkThread(c.threads).IsEmpty());
    PressStop(*form);
  }
}

// With the lens site off, a keyword with a space is still checked in three spellings (hyphen,
// underscore and joined), while a single word has just one. The two lines therefore make four hub
// requests.
TEST_F(RunTest, OnlyTheHubSiteGetsOneRequestPerName) {
  web->SetDefault(WebService::kHub, FakeWeb::Page(FakeWeb::TakenPage()));
  form->CheckBox1->setChecked(false);
  form->RadioButton3->setChecked(true);
  Start("alpha\nbeta gamma");
  ASSERT_TRUE(WaitForCompletion());
  std::vector<std::string> names = NamesAskedFor(web->RequestsTo(WebService::kHub), "/hub/");
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "beta-gamma", "beta_gamma", "betagamma"}));
  EXPECT_TRUE(web->RequestsTo(WebService::kLens).empty());
  // The lens table of a site that was off from the start does not even get its names filled in.
  EXPECT_EQ(form->Tables().StoredCell(SiteKind::kLens, kNameColumn, 1), "");
  EXPECT_EQ(Cell(SiteKind::kHub, kResultColumn, 1), "Exists");
  EXPECT_EQ(Cell(SiteKind::kHub, kRankColumn, 1), "---");
}

// With CheckBox4 and CheckBox5 off, "apple pie" is left with its joined spelling alone, which
// equals the second line. Both tables then hold the same name in rows 1 and 2, and a result found
// by name has to reach both rows.
TEST_F(RunTest, ANameListedTwiceGetsItsResultInBothRows) {
  web->SetLens("applepie", FakeWeb::Page(FakeWeb::FreeLensPage()));
  web->SetHub("applepie", FakeWeb::Page(FakeWeb::TakenPage()));
  form->CheckBox4->setChecked(false);
  form->CheckBox5->setChecked(false);
  form->RadioButton3->setChecked(true);
  Start("apple pie\napplepie");
  // More steps than the target: wait for the last of them, not the target.
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return Cell(SiteKind::kHub, kPopularityColumn, 2) == "---"; }, 20000));
  for (int row : {1, 2}) {
    EXPECT_EQ(Cell(SiteKind::kLens, kResultColumn, row), "Available") << row;
    EXPECT_EQ(Cell(SiteKind::kLens, kLinkColumn, row), "Claim this lense") << row;
    EXPECT_EQ(Cell(SiteKind::kHub, kResultColumn, row), "Exists") << row;
    EXPECT_EQ(Cell(SiteKind::kHub, kLinkColumn, row), "Visit") << row;
  }
  // Each check still makes its own steps and queues its own address.
  ASSERT_TRUE(WaitForCompletion());
  // The steps beyond the target must not push the position past it.
  EXPECT_EQ(form->ProgressPosition(), form->ProgressTarget());
}

// The row of a name changes while workers are still reporting, so a result written to a row number
// remembered from the start would land beside the wrong name.
TEST_F(RunTest, ResultsLandInTheRowOfTheirNameWhileTheTableIsSorted) {
  web->SetDefault(WebService::kLens, FakeWeb::Delayed(FakeWeb::Page(FakeWeb::TakenPage()),
                                                      std::chrono::milliseconds(5)));
  // Every third name, w0, w3 and so on up to w39, answers 404 and counts as available; the others
  // are taken. The delay on the taken pages stretches the run so that sorting overlaps with it.
  for (int i = 0; i < 40; i += 3) web->SetLens("w" + std::to_string(i), FakeWeb::Status(404));
  form->CheckBox2->setChecked(false);
  form->RadioButton3->setChecked(true);
  form->Edit2->setText("4");
  Start(Lines("w", 40));
  int presses = 0;
  // The cap on presses ends the loop if progress stalls, and the wait after it then reports the
  // failure.
  while (form->ProgressPosition() < form->ProgressTarget() && presses < 400) {
    // Row 0 is the heading. Pressing two different columns in turn keeps reordering the rows.
    PressGridCell(*form, SiteKind::kLens, kNameColumn, 0);
    PressGridCell(*form, SiteKind::kLens, kResultColumn, 0);
    QTest::qWait(2);
    ++presses;
  }
  ASSERT_TRUE(WaitForCompletion());
  // Shows that the table really was sorted during the run; had the run finished at once, the
  // checks below would prove nothing about it.
  EXPECT_GT(presses, 2);
  std::set<std::string> seenNames;
  for (int row = 1; row <= 40; ++row) {
    // The final order is unknown, so the expected result is worked out from the name found in the
    // row: "w12" gives 12, divisible by 3, so "Available", and "w13" gives "Exists". The set of 40
    // distinct names shows that sorting neither lost nor doubled a row.
    const std::string name = Cell(SiteKind::kLens, kNameColumn, row);
    seenNames.insert(name);
    const int index = std::stoi(name.substr(1));
    EXPECT_EQ(Cell(SiteKind::kLens, kResultColumn, row), index % 3 == 0 ? "Available" : "Exists")
        << name;
  }
  EXPECT_EQ(seenNames.size(), 40u);
}

TEST_F(RunTest, DoNotCheckFromTheStartMakesNoSearch) {
  form->RadioButton3->setChecked(true);
  web->SetDefault(WebService::kLens, FakeWeb::Page(FakeWeb::FreeLensPage()));
  web->SetDefault(WebService::kHub, FakeWeb::Page(FakeWeb::FreeHubPage()));
  Start("one\ntwo words\n");
  ASSERT_TRUE(WaitForCompletion());
  EXPECT_TRUE(web->RequestsTo(WebService::kSearch).empty());
  // "one" fills one row and "two words" three, one for each spelling.
  for (int row = 1; row <= 4; ++row) {
    EXPECT_EQ(Cell(SiteKind::kLens, kRankColumn, row), "---");
    EXPECT_EQ(Cell(SiteKind::kHub, kRankColumn, row), "---");
  }
}

TEST_F(RunTest, DoNotCheckSwitchedOnMidRunSkipsTheLaterKeywords) {
  web->SetDefault(WebService::kLens, FakeWeb::Page(FakeWeb::FreeLensPage()));
  web->SetDefault(WebService::kHub, FakeWeb::Page(FakeWeb::FreeHubPage()));
  // The slow answer keeps the search-rank worker inside its first request while the option is
  // changed. Without the delay it could already have gone on to "second" before the switch.
  web->SetSearchDecoded("\"first\"",
                        FakeWeb::Delayed(FakeWeb::Page(FakeWeb::SearchPage({LensPage("first")})),
                                         std::chrono::milliseconds(300)));
  Start("first\nsecond\nthird");
  ASSERT_TRUE(web->WaitForRequestsTo(WebService::kSearch, 1, std::chrono::seconds(10)));
  form->RadioButton3->setChecked(true);
  ASSERT_TRUE(WaitForCompletion());
  ASSERT_EQ(web->RequestsTo(WebService::kSearch).size(), 1u);
  // The search already under way still counts. Its page lists only the lens address, in first
  // place, so the lens rank is 1 and the hub has none.
  EXPECT_EQ(Cell(SiteKind::kLens, kRankColumn, 1), "1");
  EXPECT_EQ(Cell(SiteKind::kHub, kRankColumn, 1), "---");
  EXPECT_EQ(Cell(SiteKind::kLens, kRankColumn, 2), "---");
  EXPECT_EQ(Cell(SiteKind::kLens, kRankColumn, 3), "---");
}

TEST_F(RunTest, AnEmptyKeywordLineIsSearchedToo) {
  web->SetDefault(WebService::kLens, FakeWeb::Page(FakeWeb::FreeLensPage()));
  web->SetDefault(WebService::kHub, FakeWeb::Page(FakeWeb::FreeHubPage()));
  // An empty keyword in quotes is just the two quote marks, "%22%22". The hub address stands
  // second on this page, hence rank 2, and no lens address is listed, hence "---" for the lens
  // site.
  web->SetSearch("%22%22", FakeWeb::Page(FakeWeb::SearchPage({"http://x.example/", HubPage("")})));
  web->SetSearch("%22a%22", FakeWeb::Page(FakeWeb::SearchPage({"http://x.example/"})));
  Start("\na");
  ASSERT_TRUE(WaitForCompletion());
  EXPECT_EQ(Cell(SiteKind::kHub, kRankColumn, 1), "2");
  EXPECT_EQ(Cell(SiteKind::kLens, kRankColumn, 1), "---");
  EXPECT_EQ(Cell(SiteKind::kLens, kResultColumn, 1), "Available");
  std::vector<std::string> lens = NamesAskedFor(web->RequestsTo(WebService::kLens), "/");
  std::sort(lens.begin(), lens.end());
  EXPECT_EQ(lens, (std::vector<std::string>{"", "a"}))
      << "the empty name asks for the bare page base";
}

TEST_F(RunTest, WithoutQuotesTheKeywordGoesAlone) {
  form->RadioButton2->setChecked(true);
  web->SetDefault(WebService::kLens, FakeWeb::Page(FakeWeb::FreeLensPage()));
  web->SetDefault(WebService::kHub, FakeWeb::Page(FakeWeb::FreeHubPage()));
  Start("cat toys 2");
  ASSERT_TRUE(WaitForCompletion());
  const auto search = web->RequestsTo(WebService::kSearch);
  // The keyword is searched once as typed, however many spellings of it are checked on the sites.
  // Spaces are sent as "+", and the digit 2 is percent-encoded as "%32".
  ASSERT_EQ(search.size(), 1u);
  EXPECT_EQ(search[0].target, "/search?q=cat+toys+%32");
  EXPECT_EQ(Cell(SiteKind::kLens, kRankColumn, 1), "Timeout")
      << "the default 404 is a failed search";
}

TEST_F(RunTest, LinkPopularityOffAnswersEveryAddressWithoutARequest) {
  web->SetDefault(WebService::kLens, FakeWeb::Page(FakeWeb::TakenPage()));
  // Status 500 makes each hub check end in "Error", which shows that a failed check still gets its
  // popularity answer and does not hold up completion.
  web->SetDefault(WebService::kHub, FakeWeb::Status(500));
  form->RadioButton3->setChecked(true);
  Start("a\nb\nc");
  ASSERT_TRUE(WaitForCompletion());
  EXPECT_TRUE(web->RequestsTo(WebService::kExplorer).empty());
  for (int row = 1; row <= 3; ++row) {
    EXPECT_EQ(Cell(SiteKind::kLens, kPopularityColumn, row), "---");
    EXPECT_EQ(Cell(SiteKind::kHub, kPopularityColumn, row), "---");
    EXPECT_EQ(Cell(SiteKind::kHub, kResultColumn, row), "Error");
  }
}

TEST_F(RunTest, PausedRunMakesNoRequestAndEndsWithTheSameFile) {
  web->SetDefault(WebService::kLens, FakeWeb::Delayed(FakeWeb::Page(FakeWeb::TakenPage()),
                                                      std::chrono::milliseconds(20)));
  web->SetDefault(WebService::kHub, FakeWeb::Page(FakeWeb::FreeHubPage()));
  form->RadioButton3->setChecked(true);
  form->Edit2->setText("2");
  Start(Lines("p", 12));
  // Twelve names on two sites make 24 requests, so after three of them there is work left for the
  // pause to hold back.
  ASSERT_TRUE(web->WaitForRequests(3, std::chrono::seconds(10)));
  PressPauseOrResume(*form);
  ASSERT_EQ(form->Button2->text(), "Resume");
  // Requests under way finish (the fake web counts a request before it
  // answers); then every thread that is still going is held at a check
  // point, where none can send a request until Resume.
  ASSERT_TRUE(WaitUntilEveryThreadIsParked());
  const std::size_t atPause = web->Requests().size();
  // Messages posted before the pause are delivered between the two counts, to show that handling
  // them does not set off a request either.
  TakeWhatWasPosted();
  EXPECT_EQ(web->Requests().size(), atPause);
  EXPECT_TRUE(WaitUntilEveryThreadIsParked(0)) << "still held";
  PressPauseOrResume(*form);
  ASSERT_TRUE(WaitForCompletion());
  // The file goes site by site in the order of kSites, with the names in list order, although two
  // workers finish them interleaved. A taken name carries its page address and a free hub name the
  // address for creating it, as in "p0,Available,<create base>p0,---,---".
  std::string expected;
  for (SiteKind site : kSites) {
    for (int i = 0; i < 12; ++i) {
      const std::string n = "p" + std::to_string(i);
      expected += site == SiteKind::kLens
                      ? n + ",Exists," + LensPage(n) + ",---,---\r\n"
                      : n + ",Available," + web->Addresses().HubCreateBase + n + ",---,---\r\n";
    }
  }
  EXPECT_EQ(ReadResults(), expected);
}

TEST_F(RunTest, StoppedRunWritesNothingMore) {
  web->SetDefault(WebService::kLens, FakeWeb::Delayed(FakeWeb::Page(FakeWeb::TakenPage()),
                                                      std::chrono::milliseconds(30)));
  web->SetDefault(WebService::kHub, FakeWeb::Delayed(FakeWeb::Page(FakeWeb::TakenPage()),
                                                     std::chrono::milliseconds(30)));
  form->CheckBox6->setChecked(true);
  Start(Lines("s", 30));
  ASSERT_TRUE(web->WaitForRequests(5, std::chrono::seconds(10)));
  PressStop(*form);
  EXPECT_TRUE(form->Button1->isEnabled());
  // Copies every cell of both tables as they stand right after Stop, to be compared once the
  // threads are gone.
  const std::string afterStop = [&] {
    std::string all;
    for (SiteKind site : kSites)
      for (int row = 1; row <= 30; ++row)
        for (int column = 0; column < kColumnCount; ++column) all += Cell(site, column, row) + "|";
    return all;
  }();
  // Each network worker may have had one request on its way to the server
  // when Stop came (the server counts it when it reads it); none starts
  // after Stop.
  const std::size_t requests = web->Requests().size();
  // The two added to the availability workers are the search-rank and link-popularity workers. The
  // splitter and the writer make no requests.
  const std::size_t networkWorkers = static_cast<std::size_t>(form->ThreadCount) + 2;
  // Every thread of the run ends and its connections close: from then on
  // none of it can send a request, write a cell or post a step.
  form->Threads().JoinAll();
  EXPECT_EQ(form->Threads().Count(), 0u);
  ASSERT_TRUE(web->WaitUntilNoConnectionIsOpen(std::chrono::seconds(10)));
  EXPECT_LE(web->Requests().size(), requests + networkWorkers);
  // Results posted before the threads ended may still be queued. They are delivered before the
  // cells are read again, since a late write would otherwise go unnoticed.
  TakeWhatWasPosted();
  std::string later;
  for (SiteKind site : kSites)
    for (int row = 1; row <= 30; ++row)
      for (int column = 0; column < kColumnCount; ++column) later += Cell(site, column, row) + "|";
  EXPECT_EQ(later, afterStop);
  EXPECT_EQ(form->ProgressPosition(), 0);
}

TEST_F(RunTest, ProxyWithABadPortEndsEveryWorkerBeforeItsFirstRequest) {
  // The port is not a number, so the proxy setting cannot be used and the workers must end by
  // themselves, without Stop.
  form->Edit5->setText("127.0.0.1:x");
  Start("a\nb c");
  // A worker that made a request would wait for its answer, which the fake
  // web counts first: once every thread has ended, none was made.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const auto threads = RunThreads();
        return std::all_of(threads.begin(), threads.end(),
                           [](const ThreadHandle& t) { return t.HasEnded(); });
      },
      5000));
  EXPECT_TRUE(web->Requests().empty());
  // A step of the test's own, queued behind any the workers made: once it
  // shows, theirs would have too.
  form->CurrentRun()->StepProgress(1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return form->ProgressPosition() > 0; }, 5000));
  EXPECT_EQ(form->ProgressPosition(), 1) << "no worker made a step";
  EXPECT_EQ(Cell(SiteKind::kLens, kResultColumn, 1), "");
  PressStop(*form);
  EXPECT_TRUE(form->Button1->isEnabled());
}

// 602 names over 301 workers are two each, an even number followed by an odd one. Even numbers are
// taken on the lens site and odd ones free, so each worker has to tell its two results apart.
TEST_F(RunTest, ThreeHundredAndOneWorkersFinishEveryRow) {
  web->SetDefault(WebService::kLens, FakeWeb::Page(FakeWeb::FreeLensPage()));
  web->SetDefault(WebService::kHub, FakeWeb::Page(FakeWeb::TakenPage()));
  for (int i = 0; i < 602; i += 2)
    web->SetLens("m" + std::to_string(i), FakeWeb::Page(FakeWeb::TakenPage()));
  form->RadioButton3->setChecked(true);
  form->Edit2->setText("301");
  Start(Lines("m", 602));
  ASSERT_TRUE(WaitForCompletion(60000))
      << form->ProgressPosition() << " of " << form->ProgressTarget();
  for (int row = 1; row <= 602; ++row) {
    const bool taken = (row - 1) % 2 == 0;
    // An assertion that stops at the first wrong row keeps one fault from printing hundreds of
    // messages.
    ASSERT_EQ(Cell(SiteKind::kLens, kResultColumn, row), taken ? "Exists" : "Available") << row;
    ASSERT_EQ(Cell(SiteKind::kHub, kResultColumn, row), "Exists") << row;
    ASSERT_EQ(Cell(SiteKind::kHub, kPopularityColumn, row), "---") << row;
  }
  EXPECT_EQ(web->RequestsTo(WebService::kLens).size(), 602u);
  EXPECT_EQ(web->RequestsTo(WebService::kHub).size(), 602u);
  EXPECT_FALSE(form->WorkThread(300).IsEmpty());
}

}  // namespace
}  // namespace marloway::testing

namespace marloway::testing {
namespace {

TEST_F(RunTest, ClosingTheWindowEndsEveryThreadOfTheRunPromptly) {
  // Every page request hangs: 301 workers block in network reads, the
  // search-rank worker too, and the link-popularity worker polls its queue.
  web->SetDefault(WebService::kLens, FakeWeb::Hang());
  web->SetDefault(WebService::kHub, FakeWeb::Hang());
  web->SetDefault(WebService::kSearch, FakeWeb::Hang());
  // Time-outs of ten minutes and the real pauses: a close that waited for
  // any of them instead of cancelling would outlast the test's time limit.
  WorkerSeams seams;
  // Only the splitter's gaps are shortened. At 100 ms after each start, 301 workers would take
  // about 30 seconds to launch, which is all the time the wait for requests below allows.
  seams.waitLength = [fast = FastSeams().waitLength](TimedWait kind, std::chrono::milliseconds d) {
    return kind == TimedWait::kDelay ? fast(kind, d) : d;
  };
  seams.timeouts = HttpTimeouts{600'000, 600'000, 600'000, 600'000};
  MakeForm(seams);
  form->Edit2->setText("301");
  Start(Lines("c", 400));
  // One hanging request from each of the 301 availability workers and one from the search-rank
  // worker. The 400 names suffice for that: 99 workers get two and 202 get one.
  ASSERT_TRUE(web->WaitForRequests(302, std::chrono::seconds(30)));
  const std::multiset<std::string> names = ThreadNamesOfThisProcess();
  for (const char* name : {"avail-1", "avail-150", "avail-301"})
    EXPECT_EQ(names.count(name), 1u) << name;
  PressPauseOrResume(*form);  // the link-popularity worker now holds at a check point
  form->close();
  EXPECT_EQ(form->Threads().Count(), 0u) << "closing waits for every thread";
  form.reset();
}

}  // namespace
}  // namespace marloway::testing

namespace marloway::testing {
namespace {

TEST_F(RunTest, ASiteDeselectedDuringARunKeepsItsTableAsItWas) {
  web->SetDefault(WebService::kLens, FakeWeb::Delayed(FakeWeb::Page(FakeWeb::TakenPage()),
                                                      std::chrono::milliseconds(10)));
  web->SetDefault(WebService::kHub, FakeWeb::Delayed(FakeWeb::Page(FakeWeb::TakenPage()),
                                                     std::chrono::milliseconds(10)));
  form->RadioButton3->setChecked(true);
  // A single worker with slow answers goes through the 30 names in order, so the site is
  // deselected with the first hub rows written and the last still empty.
  form->Edit2->setText("1");
  Start(Lines("d", 30));
  ASSERT_TRUE(web->WaitForRequestsTo(WebService::kHub, 3, std::chrono::seconds(10)));
  // The search-rank worker, too, has taken both sites at its start.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return form->CurrentRun()->Tally().keywordsSearched.load() > 0; }, 10000));
  form->CheckBox2->setChecked(false);
  std::vector<std::string> atDeselect;
  for (int row = 1; row <= 30; ++row)
    atDeselect.push_back(form->Tables().StoredCell(SiteKind::kHub, kResultColumn, row));
  // The workers took both sites at their start: they still check the hub
  // site, and every check still steps, so the run completes.
  ASSERT_TRUE(WaitForCompletion());
  EXPECT_EQ(web->RequestsTo(WebService::kHub).size(), 30u);
  for (int row = 1; row <= 30; ++row) {
    // The comparison is with the stored cell at the moment of deselection: the later hub results
    // are fetched but must not be written.
    EXPECT_EQ(form->Tables().StoredCell(SiteKind::kHub, kResultColumn, row),
              atDeselect[static_cast<std::size_t>(row) - 1])
        << row;
    EXPECT_EQ(Cell(SiteKind::kLens, kResultColumn, row), "Exists") << row;
  }
  // These two checks prove that the copy was taken mid-run. If the hub table had been all empty or
  // all filled by then, the comparison above could not show both that old results stay and that
  // new ones are kept out.
  EXPECT_NE(atDeselect.front(), "") << "some hub rows were written before";
  EXPECT_EQ(atDeselect.back(), "") << "and some were not";
}

TEST_F(RunTest, LinkPopularitySwitchedOnMidRunAsksForTheNextAddresses) {
  // One worker and 20 ms an answer leave time to switch the option on after row 1 is answered and
  // well before row 12 is reached.
  web->SetDefault(WebService::kLens, FakeWeb::Delayed(FakeWeb::Page(FakeWeb::TakenPage()),
                                                      std::chrono::milliseconds(20)));
  web->SetDefault(WebService::kExplorer, FakeWeb::Page(FakeWeb::ExplorerCountPage("1,000")));
  form->CheckBox2->setChecked(false);
  form->RadioButton3->setChecked(true);
  form->Edit2->setText("1");
  Start(Lines("q", 12));
  // The first addresses are answered "---" without a request.
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return Cell(SiteKind::kLens, kPopularityColumn, 1) == "---"; }, 10000));
  form->CheckBox6->setChecked(true);
  ASSERT_TRUE(WaitForCompletion());
  EXPECT_FALSE(web->RequestsTo(WebService::kExplorer).empty());
  // The count is shown without its thousands comma. Row 1, answered before the switch, is not
  // asked for again.
  EXPECT_EQ(Cell(SiteKind::kLens, kPopularityColumn, 12), "1000");
  EXPECT_EQ(Cell(SiteKind::kLens, kPopularityColumn, 1), "---");
}

}  // namespace
}  // namespace marloway::testing
