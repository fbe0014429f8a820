// How whole runs end, as the user sees it: the run-state line says "Done"
// only once every row has its answers, then says what failed, and the
// results file holds every row, before and after Stop.
#include <QElapsedTimer>
#include <QLabel>
#include <QTableView>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "app/band_lines.h"
#include "checks/page_names.h"
#include "replica/loopback_http_server.h"
#include "run_fixture.h"

namespace marloway::testing {
namespace {

// 2027-10-31 01:00:00 UTC: local time in Berlin steps back from 03:00 to 02:00.
constexpr std::int64_t kBerlinAutumnChange = 1'824'944'400;

// Ends each line with a newline, the last one too. Unlike Lines in the fixture it takes finished
// lines, so a run can repeat a keyword or use one with a space in it.
QString KeywordLines(const std::vector<std::string>& lines) {
  QString text;
  for (const std::string& line : lines) text += QString::fromStdString(line) + "\n";
  return text;
}

std::vector<std::string> Numbered(const std::string& stem, int count) {
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i) lines.push_back(stem + " " + std::to_string(i));
  return lines;
}

bool IsDashed(const std::string& name) { return name.find('-') != std::string::npos; }

// TZ for as long as it lives, then as it was.
class TimeZone {
 public:
  // The old value is copied into was_ first, because setenv may invalidate the pointer that getenv
  // returned. tzset makes the C library take up the new zone.
  explicit TimeZone(const char* zone) {
    if (const char* was = std::getenv("TZ")) was_ = was;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~TimeZone() {
    if (was_) {
      ::setenv("TZ", was_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  TimeZone(const TimeZone&) = delete;
  TimeZone& operator=(const TimeZone&) = delete;

 private:
  // Empty when TZ was not set at all; the destructor then unsets it instead of leaving an empty
  // value.
  std::optional<std::string> was_;
};

class RunEndTest : public RunTest {
 protected:
  struct Row {
    std::string name;
    std::string result;  // "Available", "Exists" or "Error"
    std::string popularity;
  };
  // One case of the table in the test below. The defaults let a case name only what sets it apart.
  struct WholeRun {
    const char* what;
    std::vector<std::string> keywords;
    const char* threads = "3";
    bool linkPopularity = false;
    bool viaProxyWithItsUpstreamDown = false;
    bool autumnHour = false;
    // Scripts the fake web: what each name's page says on each site.
    std::function<void(FakeWeb&, const std::vector<std::string>& names)> script;
    std::function<Row(SiteKind, const std::string& name)> row;
    // What the line says after "Done. Results saved to F. Press Stop to end the run.";
    // only its start where the failure's text depends on the socket's timing.
    const char* doneTail = "";
    // Makes RunToTheEnd compare only the start of the line with doneTail instead of the whole
    // line.
    bool doneTailIsAStart = false;
    // The target is reached while names are still unchecked.
    bool targetBeforeTheEnd = false;
    bool measurePaint = false;
  };

  // Builds the file as it must be byte for byte: site by site in the order of kSites, names in
  // keyword order, CRLF after each row. A failed Lens check of "part-0" gives "part-0,Error,",
  // then LensPageBase with "part-0" appended, then ",---,Timeout".
  std::string ExpectedResults(const WholeRun& run, const std::vector<std::string>& names) const {
    const SiteAddresses a = web->Addresses();
    std::string file;
    for (SiteKind site : kSites) {
      for (const std::string& name : names) {
        const Row r = run.row(site, name);
        const bool lens = site == SiteKind::kLens;
        // Only an available name links to the page for claiming or creating it; "Exists" and
        // "Error" both link to the name's own page.
        const std::string link = r.result == "Available"
                                     ? (lens ? a.LensClaimBase : a.HubCreateBase) + name
                                     : (lens ? a.LensPageBase : a.HubPageBase) + name;
        file += name + "," + r.result + "," + link + "," + r.popularity + ",Timeout\r\n";
      }
    }
    return file;
  }

  // Rows whose checks have not all written their cells yet.
  int RowsLeft(int names) const {
    // Counts a row once however many of its three cells are empty, hence the break. Grid rows
    // start at 1, and 30 names on two sites give at most 60.
    int left = 0;
    for (SiteKind site : kSites) {
      for (int row = 1; row <= names; ++row) {
        for (int column : {kResultColumn, kPopularityColumn, kRankColumn}) {
          if (Cell(site, column, row).empty()) {
            ++left;
            break;
          }
        }
      }
    }
    return left;
  }

  QString Line() const { return form->Band().RunStateLine()->text(); }

  // Plays one case from a fresh fake web and window to the file after Stop. A failed ASSERT in
  // here leaves only this function, so the test goes on to the next case; the trace tells which
  // case a failure belongs to.
  void RunToTheEnd(const WholeRun& run) {
    SCOPED_TRACE(run.what);
    std::vector<std::string> names;
    for (const std::string& line : run.keywords) AppendNamesOfKeyword(line, {}, names);
    // Names per site, not rows of the whole run: RowsLeft goes through this many for each site.
    const int rows = static_cast<int>(names.size());

    std::optional<TimeZone> berlin;
    WorkerSeams seams = FastSeams();
    if (run.autumnHour) {
      // Set before the window exists, so the whole run sees this zone; it is restored when this
      // function returns.
      berlin.emplace("Europe/Berlin");
      // The system clock twenty times faster, from just before the change.
      const auto start = std::chrono::steady_clock::now();
      seams.systemSeconds = [start] {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
        // Starts two seconds before the change and reaches it after 100 ms of real time: 100 * 20
        // / 1000 = 2. Multiplying before dividing lets the clock tick every 50 ms rather than jump
        // 20 seconds at a time.
        return kBerlinAutumnChange - 2 + ms * 20 / 1000;
      };
    }
    std::unique_ptr<LoopbackHttpServer> proxy;
    if (run.viaProxyWithItsUpstreamDown) {
      proxy = std::make_unique<LoopbackHttpServer>([](const LoopbackHttpServer::Request&) {
        LoopbackHttpServer::Reply reply = LoopbackHttpServer::Reply::Status(500);
        reply.reason = "Unable to connect";
        return reply;
      });
      proxy->Start();
    }
    web = std::make_unique<FakeWeb>();
    // The answers are in place before Start, so that the first requests already meet them.
    run.script(*web, names);
    MakeForm(seams);
    form->Edit2->setText(run.threads);
    form->CheckBox6->setChecked(run.linkPopularity);
    if (proxy) form->Edit5->setText(QString::fromStdString(proxy->Origin().substr(7)));
    Start(KeywordLines(run.keywords));

    const std::string done =
        "Done. Results saved to " + file_.string() + ". Press Stop to end the run.";
    std::optional<int> leftAtTarget;
    std::vector<std::string> falseLines;
    // The condition is also the observer: each time it is polled it notes a line that claims too
    // much, such as "Done." with rows left, or a mention of links or the proxy where that does not
    // apply. An early "Done." is recorded but does not end the wait, since the rows must be
    // complete as well.
    const bool ended = QTest::qWaitFor(
        [&] {
          const std::string line = Line().toStdString();
          const int left = RowsLeft(rows);
          // Kept from the first poll that finds the target reached; later polls must not overwrite
          // it with a smaller count.
          if (!leftAtTarget && form->ProgressPosition() >= form->ProgressTarget())
            leftAtTarget = left;
          const bool isDone = line.rfind("Done.", 0) == 0;
          if ((isDone && left > 0) ||
              (!run.linkPopularity && line.find("Link") != std::string::npos) ||
              (proxy && line.find("proxy") != std::string::npos)) {
            falseLines.push_back(std::to_string(left) + " rows left: " + line);
          }
          return isDone && left == 0;
        },
        60000);
    ASSERT_TRUE(ended) << RowsLeft(rows) << " rows left; the line says " << Line().toStdString();
    // The message is evaluated only when the check fails, so front() is never called on an empty
    // list.
    EXPECT_TRUE(falseLines.empty()) << falseLines.front();
    if (run.doneTailIsAStart) {
      EXPECT_EQ(Line().toStdString().rfind(done + run.doneTail, 0), 0u) << Line().toStdString();
    } else {
      EXPECT_EQ(Line().toStdString(), done + run.doneTail);
    }
    if (run.measurePaint) {
      // The window was never shown: its first paint also polishes it.
      form->GridOf(SiteKind::kLens)->grab();
      QElapsedTimer timer;
      timer.start();
      form->GridOf(SiteKind::kLens)->grab();
      // Printed for information only; no limit is checked.
      std::printf("[ %s ] one paint of a grid: %lld ms\n", run.what,
                  static_cast<long long>(timer.elapsed()));
    }
    ASSERT_TRUE(leftAtTarget);
    if (run.targetBeforeTheEnd) {
      // Proves that the script really produced the situation; without rows left at the target the
      // case would pass without testing anything.
      EXPECT_GT(*leftAtTarget, 0) << "the case this row is for";
    }

    const std::string expected = ExpectedResults(run, names);
    // ReadResults flushes the writer thread first, so the saves made so far are in the file.
    EXPECT_EQ(ReadResults(), expected);
    // The user presses Stop as told: the file stays whole.
    PressStop(*form);
    EXPECT_TRUE(seen.errors.empty());
    EXPECT_EQ(ReadResults(), expected);
    // The window goes while the proxy and the time zone, both locals, still exist, and before the
    // next case replaces the fake web.
    form.reset();
  }
};

TEST_F(RunEndTest, EveryRunIsDoneOnlyWithEveryRowAnsweredAndSaysWhatFailed) {
  // The 150 ms delay keeps checks under way when the progress reaches its target, which
  // targetBeforeTheEnd asks for.
  const auto slowly = [](std::string page) {
    return FakeWeb::Delayed(FakeWeb::Page(std::move(page)), std::chrono::milliseconds(150));
  };
  std::vector<std::string> repeated = Numbered("kw", 10);
  for (std::size_t at : {3u, 7u, 12u}) {
    // Each position counts the insertions before it: the phrase lands after "kw 2", after "kw 5"
    // and, with 12 lines by then, at the very end.
    repeated.insert(repeated.begin() + static_cast<std::ptrdiff_t>(at), "apple pie");
  }
  const WholeRun runs[] = {
      {.what = "repeated keywords",
       .keywords = repeated,
       .script =
           [&](FakeWeb& w, const std::vector<std::string>&) {
             w.SetDefault(WebService::kLens, slowly(FakeWeb::TakenPage()));
             w.SetDefault(WebService::kHub, slowly(FakeWeb::FreeHubPage()));
           },
       .row =
           [](SiteKind site, const std::string& name) {
             return site == SiteKind::kLens ? Row{name, "Exists", "---"}
                                            : Row{name, "Available", "---"};
           },
       .targetBeforeTheEnd = true},
      // Below half failed: the line said nothing of it while the run went on.
      {.what = "a third of the checks failing",
       .keywords = Numbered("part", 10),
       .script =
           [](FakeWeb& w, const std::vector<std::string>& names) {
             w.SetDefault(WebService::kLens, FakeWeb::Page(FakeWeb::TakenPage()));
             w.SetDefault(WebService::kHub, FakeWeb::Page(FakeWeb::TakenPage()));
             for (const std::string& name : names) {
               if (!IsDashed(name)) continue;
               w.SetLens(name, FakeWeb::Status(500));
               // Ten keywords give 30 names, ten of them dashed, so 20 of 60 checks fail. All ten
               // on Lens answer 500, but on Hub only "part-0" and "part-1" do, which makes the 12
               // in doneTail. The comparison is by text and relies on single digits: "part-10"
               // would also sort before "part-2".
               w.SetHub(name, FakeWeb::Status(name < "part-2" ? 500 : 503));
             }
           },
       .row =
           [](SiteKind, const std::string& name) {
             return IsDashed(name) ? Row{name, "Error", "---"} : Row{name, "Exists", "---"};
           },
       .doneTail = " 20 of 60 page checks failed, 12 of them: HTTP/1.1 500 Internal Server Error."},
      // The proxy answers; what it says is no reason to ask whether it runs.
      {.what = "a proxy whose upstream is down",
       .keywords = Numbered("via", 8),
       .viaProxyWithItsUpstreamDown = true,
       .script = [](FakeWeb&, const std::vector<std::string>&) {},
       .row =
           [](SiteKind, const std::string& name) {
             // Every check fails alike: 8 keywords with 3 names each on two sites make the 48.
             return Row{name, "Error", "---"};
           },
       .doneTail = " 48 of 48 page checks failed: HTTP/1.1 500 Unable to connect."},
      {.what = "the autumn hour",
       .keywords = {"fall back", "clock change"},
       .threads = "2",
       .linkPopularity = true,
       .autumnHour = true,
       .script =
           [](FakeWeb& w, const std::vector<std::string>&) {
             w.SetDefault(WebService::kLens, FakeWeb::Page(FakeWeb::TakenPage()));
             w.SetDefault(WebService::kHub, FakeWeb::Page(FakeWeb::TakenPage()));
             w.SetDefault(WebService::kExplorer,
                          FakeWeb::Page(FakeWeb::ExplorerCountPage("1,234")));
           },
       .row =
           [](SiteKind, const std::string& name) {
             // The page shows "1,234"; the comma must be gone from the cell, as it would split the
             // field in the results file.
             return Row{name, "Exists", "1234"};
           }},
      // The fake web refuses a request head of a megabyte.
      {.what = "a 1 MB keyword",
       .keywords = {std::string(std::size_t{1} << 20, 'm')},
       .threads = "1",
       .script = [](FakeWeb&, const std::vector<std::string>&) {},
       .row =
           [](SiteKind, const std::string& name) {
             return Row{name, "Error", "---"};
           },
       .doneTail = " 2 of 2 page checks failed: ",
       .doneTailIsAStart = true,
       .measurePaint = true},
  };
  // The cases run one after another in one fixture, each with its own web and window.
  for (const WholeRun& run : runs) RunToTheEnd(run);
}

}  // namespace
}  // namespace marloway::testing
