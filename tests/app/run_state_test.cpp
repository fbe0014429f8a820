// The run-state line in the top band: what a run is doing, about how long it
// has left, and when it is paused, stopped or done.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "app/band_lines.h"
#include "app/run_state.h"
#include "form_fixture.h"
#include "support/scripted_server.h"

namespace marloway::testing {
namespace {

// Pins the wording, the time estimates and the refresh rules of the run-state line at two levels.
// The RunStateText tests fill a RunFigures by hand and compare the sentence RunStateText builds
// from it, so they need no window and no thread. The RunStateTest fixture then starts runs in a
// real form, where the figures come from the run's tally, its queue and the window's clock. There
// a test changes the tally, moves the clock and lets the window handle its events, in that order,
// before it reads the line. What must appear at once is checked without moving the clock.
TEST(RunStateText, AboutHowLong) {
  // Below a minute the value stays in seconds, with 0 lifted to 1. From 60 s on it is rounded up
  // to whole minutes, so 61 s gives 2 min and 3601 s gives 1 h 1 min. 12000 s is 200 min, hence 3
  // h 20 min, and a zero minute part is left out.
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "about 1 s"},    {40, "about 40 s"},        {59, "about 59 s"},
      {60, "about 1 min"}, {61, "about 2 min"},       {1560, "about 26 min"},
      {3600, "about 1 h"}, {3601, "about 1 h 1 min"}, {12000, "about 3 h 20 min"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(AboutHowLong(seconds), text) << seconds;
}

TEST(RunStateText, SecondsLeftFromTheRateSeenElseFromThePacing) {
  // An empty pacingMs means there is no known pace to fall back on; an empty seconds means no
  // estimate can be given. That differs from 0, which is the answer when nothing is left. With 10
  // done in 50000 ms the rate is 5000 ms each, so 3000 left take 15000 s. The division by done
  // must not lose the fraction before the final rounding up: 7 left at 1000/3 ms is 2333 ms, shown
  // as 3 s.
  struct Case {
    int left, done;
    std::int64_t elapsedMs;
    std::optional<std::int64_t> pacingMs;
    std::optional<std::int64_t> seconds;
  } cases[] = {
      {3000, 0, 0, kSearchPacingMs, 12000},       // 3000 keywords at 4 s: 3 h 20 min
      {3000, 10, 50000, kSearchPacingMs, 15000},  // the 5 s seen so far win over the 4 s
      {450, 0, 0, kLinkPacingMs, 1733},           // 450 pages at 3.85 s
      {7, 3, 1000, std::nullopt, 3},              // 333 ms a page, rounded up
      {5, 0, 1000, std::nullopt, std::nullopt},   // nothing seen, no pacing
      {0, 0, 0, kSearchPacingMs, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SecondsLeft(c.left, c.done, c.elapsedMs, c.pacingMs), c.seconds)
        << c.left << " left, " << c.done << " done";
  }
}

// Leaves the other figures at their defaults, so a text made from the result depends on the phase
// alone until the caller fills in more.
RunFigures InPhase(RunFigures::Phase phase) {
  RunFigures figures;
  figures.phase = phase;
  return figures;
}

TEST(RunStateText, EachPhaseHasItsText) {
  using Phase = RunFigures::Phase;
  RunFigures running;
  running.phase = Phase::kRunning;
  running.pagesLeft = 1200;
  running.pagesTotal = 20000;
  running.keywordsLeft = 3000;
  running.keywordsSeconds = 12000;
  running.linksQueued = 450;
  running.linksSeconds = 1560;
  RunFigures ending = running;
  ending.pagesLeft = 0;
  ending.keywordsLeft = 1;
  ending.keywordsSeconds = 4;
  ending.linksQueued = 1;
  ending.linksSeconds = std::nullopt;
  RunFigures finishing = ending;
  finishing.keywordsLeft = 0;
  finishing.linksQueued = 0;
  RunFigures paced = running;
  paced.pagesSeconds = 75;
  RunFigures linksOff = running;
  linksOff.linkPopularityOn = false;
  RunFigures done;
  done.phase = Phase::kDone;
  done.resultsFile = "/home/w/results.csv";
  RunFigures doneBare = done;
  doneBare.rewroteWithoutCopy = true;
  RunFigures pausedSaved = InPhase(Phase::kPaused);
  pausedSaved.resultsFile = done.resultsFile;
  RunFigures stoppedSaved = InPhase(Phase::kStopped);
  stoppedSaved.resultsFile = done.resultsFile;
  const std::pair<RunFigures, const char*> cases[] = {
      {RunFigures{}, ""},
      {running,
       "Pages: 1200 of 20000 left. Search ranks: 3000 keywords, about 3 h 20 min. Link "
       "popularity: 450 pages queued, about 26 min."},
      {paced,
       "Pages: 1200 of 20000 left, about 2 min. Search ranks: 3000 keywords, about 3 h 20 min. "
       "Link popularity: 450 pages queued, about 26 min."},
      {linksOff, "Pages: 1200 of 20000 left. Search ranks: 3000 keywords, about 3 h 20 min."},
      {ending,
       "Pages: all checked. Search ranks: 1 keyword, about 4 s. Link popularity: 1 page "
       "queued."},
      {finishing, "Pages: all checked. Search ranks: done. Link popularity: nothing queued."},
      {InPhase(Phase::kPaused), "Paused."},
      {InPhase(Phase::kStopped), "Stopped."},
      {pausedSaved, "Paused. Results saved to /home/w/results.csv."},
      {stoppedSaved, "Stopped. Results saved to /home/w/results.csv."},
      {done, "Done. Results saved to /home/w/results.csv. Press Stop to end the run."},
      {doneBare,
       "Done. Results saved to /home/w/results.csv. Press Stop to end the run. The results file "
       "was rewritten with no copy kept, as its folder cannot be written or the file cannot be "
       "read: a crash while saving could leave it part-written."},
      {InPhase(Phase::kStartStoppedAtThreads),
       "Start stopped at the number of threads. Press Stop to start again."},
  };
  for (const auto& [figures, text] : cases) EXPECT_EQ(RunStateText(figures), text);
  EXPECT_EQ(RunStateText(InPhase(Phase::kNoPageChecked)).rfind("No page is being checked", 0), 0u);
}

TEST(RunStateText, AFailureSummaryNamesTheCommonestFailureOnOneLine) {
  using Phase = RunFigures::Phase;
  struct Failures {
    std::string text;
    int count;
    bool connection;  // a failure of the connection itself
  };
  const std::string refused = "Socket Error # 111\r\nConnection refused.";
  struct Case {
    Phase phase;
    int checked;
    std::vector<Failures> failures;
    bool proxy;
    const char* summary;  // "" where there is none
    bool proxyHint;
  } cases[] = {
      {Phase::kRunning,
       2000,
       {{refused, 1800, true}},
       true,
       "1800 of 2000 page checks failed: Socket Error # 111 Connection refused.",
       true},
      {Phase::kDone,
       2000,
       {{refused, 1800, true}},
       false,
       "1800 of 2000 page checks failed: Socket Error # 111 Connection refused.",
       false},
      // The proxy runs and sent the status line: its upstream is down.
      {Phase::kRunning,
       40,
       {{"HTTP/1.1 500 Unable to connect", 30, false}},
       true,
       "30 of 40 page checks failed: HTTP/1.1 500 Unable to connect.",
       false},
      // The commonest failure decides, not any failure.
      {Phase::kDone,
       40,
       {{"HTTP/1.1 500 Unable to connect", 3, false}, {refused, 2, true}},
       true,
       "5 of 40 page checks failed, 3 of them: HTTP/1.1 500 Unable to connect.",
       false},
      {Phase::kRunning,
       30,
       {{"Read Timeout", 9, false}, {"HTTP/1.1 500 Internal Server Error", 7, false}},
       false,
       "16 of 30 page checks failed, 9 of them: Read Timeout.",
       false},
      {Phase::kRunning,
       20,
       {{"Read Timeout", 11, false}},
       false,
       "11 of 20 page checks failed: Read Timeout.",
       false},
      // Mid-run only a share above half says it; at the end, any failure.
      {Phase::kRunning, 20, {{refused, 10, true}}, true, "", false},
      {Phase::kRunning, 19, {{refused, 19, true}}, true, "", false},
      {Phase::kRunning, 0, {}, true, "", false},
      {Phase::kDone,
       1200,
       {{"Read Timeout", 400, false}, {refused, 70, true}},
       true,
       "470 of 1200 page checks failed, 400 of them: Read Timeout.",
       false},
      {Phase::kDone,
       5,
       {{refused, 1, true}},
       true,
       "1 of 5 page checks failed: Socket Error # 111 Connection refused.",
       true},
      {Phase::kDone, 5, {}, true, "", false},
  };
  for (const Case& c : cases) {
    FailureTally tally;
    for (const Failures& f : c.failures) {
      for (int i = 0; i < f.count; ++i) tally.Add(f.text, f.connection);
    }
    RunFigures figures = InPhase(c.phase);
    figures.pagesChecked = c.checked;
    figures.pagesLeft = 5;
    figures.pagesTotal = c.checked + 5;
    figures.resultsFile = "r.csv";
    figures.pageFailures = tally.Read();
    figures.proxyInUse = c.proxy;
    const std::string line = RunStateText(figures);
    SCOPED_TRACE(line);
    EXPECT_EQ(line.find("Is the proxy running?") != std::string::npos, c.proxyHint);
    if (*c.summary == 0) {
      EXPECT_EQ(line.find("failed"), std::string::npos);
      continue;
    }
    EXPECT_NE(line.find(c.summary), std::string::npos);
    if (c.phase == Phase::kDone) {
      EXPECT_EQ(line.rfind("Done. Results saved to r.csv.", 0), 0u);
    }
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(line.find('\r'), std::string::npos);
  }
}

TEST(RunStateText, KeywordsWhosePageNamesHoldTheSeparator) {
  // The search is made in the page names built from a keyword, not in the typed line, which is why
  // formats can change the answer. The keyword reported in first is nevertheless the line as
  // typed. An empty separator must count nothing, although a plain substring search would find it
  // in every name.
  struct Case {
    std::vector<std::string> lines;
    NameFormats formats;
    std::string separator;
    int keywords;
    const char* first;
  } cases[] = {
      {{"salt, pepper", "sugar", "oil,vinegar"}, {}, ",", 2, "salt, pepper"},
      {{"sugar"}, {}, ",", 0, ""},
      // Spaces never reach a name; a dash does when dashes are chosen.
      {{"a b"}, {}, " ", 0, ""},
      {{"a b"}, {}, "-", 1, "a b"},
      {{"a b"}, {true, false, true}, "-", 0, ""},
      // A separator of two characters is looked for whole.
      {{"salt, pepper"}, {}, ", ", 0, ""},
      {{"a;;b"}, {}, ";;", 1, "a;;b"},
      {{"salt, pepper"}, {}, "", 0, ""},
  };
  for (const Case& c : cases) {
    const SeparatorClash clash = KeywordsHoldingSeparator(c.lines, c.formats, c.separator);
    EXPECT_EQ(clash.keywords, c.keywords) << "'" << c.separator << "'";
    EXPECT_EQ(clash.first, c.first) << "'" << c.separator << "'";
  }

  // The warning goes ahead of the pages part, so both expectations test the start of the line.
  RunFigures running = InPhase(RunFigures::Phase::kRunning);
  running.pagesLeft = running.pagesTotal = 6;
  running.separatorClash = KeywordsHoldingSeparator({"salt, pepper"}, {}, ",");
  EXPECT_EQ(RunStateText(running).rfind(
                "The keyword \"salt, pepper\" holds the separator \",\": its "
                "lines in the results file will have extra fields. Pages: 6 of 6 left.",
                0),
            0u)
      << RunStateText(running);
  // From two keywords on the wording turns to the plural and quotes just the first one as an
  // example.
  running.separatorClash = KeywordsHoldingSeparator({"salt, pepper", "a,b", "c,d"}, {}, ",");
  EXPECT_EQ(
      RunStateText(running).rfind("3 keywords hold the separator \",\", such as \"salt, pepper\": "
                                  "their lines in the results file will have extra fields.",
                                  0),
      0u)
      << RunStateText(running);
}

// Empty text means no proxy and cannot fail, but a single space is not empty and does. A space
// before the number is accepted and one after it is not; "$" introduces hexadecimal digits. Text
// without a colon has no port to read, so it fails.
TEST(RunStateText, AProxyPortFailsOnlyWhereTheIntegerRuleCannotReadIt) {
  const std::pair<const char*, bool> cases[] = {
      {"", false},
      {"127.0.0.1:8080", false},
      {":3128", false},
      {"proxy: 80", false},
      {"proxy:$1F90", false},
      {"proxy:abc", true},
      {"proxy", true},
      {"proxy:", true},
      {"proxy:80 ", true},
      {"proxy:1:2", true},
      {" ", true},
  };
  for (const auto& [text, fails] : cases) {
    // The answer must rest on the text alone, whatever proxy type is chosen.
    for (int type : {0, 1, 2}) EXPECT_EQ(ProxyPortFails({text, type}), fails) << "'" << text << "'";
  }
}

// Each hint is said in its own state and in no other.
TEST(RunStateText, EachHintAppearsInItsStateOnly) {
  using Phase = RunFigures::Phase;
  // The enumerators index kHintTexts, so both must keep the same order. kHints stays last because
  // it gives the array size and the loop bound.
  enum Hint {
    kDoneHint,
    kThreadsHint,
    kNoWorkerHint,
    kPortHint,
    kFailuresHint,
    kSeparatorHint,
    kHints
  };
  const char* kHintTexts[kHints] = {
      "Press Stop to end the run.",
      "Start stopped at the number of threads. Press Stop to start again.",
      "No availability worker runs: the number of threads is below 1.",
      "Is the proxy port a number?",
      "page checks failed",
      "will have extra fields",
  };
  // 15 failures against the 20 checks set below are above both thresholds of the failure summary,
  // so a missing hint is due to the phase and not to the numbers.
  FailureTally mostlyFailed;
  for (int i = 0; i < 15; ++i) mostlyFailed.Add("Read Timeout");
  // Every figure that could bring a hint, in every phase: only the phase's
  // own hints may show.
  auto figures = [&](Phase phase, bool noWorker, bool portFails, bool failures, bool clash) {
    // Figures are filled in even where the phase should ignore them; a hint leaking into the wrong
    // phase would otherwise go unnoticed.
    RunFigures f = InPhase(phase);
    f.pagesLeft = 10;
    f.pagesTotal = 30;
    f.resultsFile = "r.csv";
    f.noAvailabilityWorker = noWorker;
    f.proxyPortFails = portFails;
    f.pagesChecked = failures ? 20 : 0;
    if (failures) f.pageFailures = mostlyFailed.Read();
    if (clash) f.separatorClash = KeywordsHoldingSeparator({"a,b"}, {}, ",");
    return f;
  };
  // shown lists the hints that must be present; the loop below requires the remaining ones to be
  // absent. A hint added to the enum is therefore checked against all the states.
  struct Case {
    const char* state;
    RunFigures figures;
    std::vector<Hint> shown;
  } cases[] = {
      {"no run", figures(Phase::kNone, true, true, true, true), {}},
      {"running", figures(Phase::kRunning, false, true, false, false), {}},
      {"running, failing", figures(Phase::kRunning, false, true, true, false), {kFailuresHint}},
      {"running, no worker", figures(Phase::kRunning, true, true, false, false), {kNoWorkerHint}},
      {"running, separator", figures(Phase::kRunning, false, true, false, true), {kSeparatorHint}},
      {"no page checked, port",
       figures(Phase::kNoPageChecked, false, true, true, true),
       {kPortHint}},
      {"no page checked", figures(Phase::kNoPageChecked, false, false, true, true), {}},
      {"paused", figures(Phase::kPaused, true, true, true, true), {}},
      {"stopped", figures(Phase::kStopped, true, true, true, true), {}},
      {"done", figures(Phase::kDone, false, true, false, false), {kDoneHint}},
      {"done, failing",
       figures(Phase::kDone, false, true, true, false),
       {kDoneHint, kFailuresHint}},
      {"done, separator",
       figures(Phase::kDone, false, true, false, true),
       {kDoneHint, kSeparatorHint}},
      {"start stopped",
       figures(Phase::kStartStoppedAtThreads, true, true, true, true),
       {kThreadsHint}},
  };
  for (const Case& c : cases) {
    const std::string line = RunStateText(c.figures);
    for (int hint = 0; hint < kHints; ++hint) {
      const bool expected = std::find(c.shown.begin(), c.shown.end(), hint) != c.shown.end();
      EXPECT_EQ(line.find(kHintTexts[hint]) != std::string::npos, expected)
          << c.state << ": '" << kHintTexts[hint] << "' in '" << line << "'";
    }
  }
}

// A run whose network workers end at their start (the proxy port is no
// number) while the splitter, held in its first gap, still counts as a page
// worker; the test plays the workers' tallies and steps on a clock of its own.
class RunStateTest : public FormTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder.isValid());
    FormSeams seams = RecordingSeams(&seen);
    seams.windowMilliseconds = [this] { return clockMs.load(); };
    seams.workers.waitLength = [this](TimedWait kind, std::chrono::milliseconds d) {
      if (kind != TimedWait::kDelay) return d;
      return holdSplitter ? std::chrono::milliseconds(std::chrono::hours(1))
                          : std::chrono::milliseconds(0);
    };
    form = std::make_unique<TForm1>(TestAddresses(), seams);
    form->show();
    file = folder.filePath("results.csv").toStdString();
    ChooseFile(QString::fromStdString(file));
    form->Edit5->setText("proxy:none");
    form->CheckBox2->setChecked(false);
  }
  void Start(const QString& keywords) {
    form->Memo1->setPlainText(keywords);
    PressStart(*form);
    ASSERT_TRUE(seen.messages.empty());
    ASSERT_TRUE(seen.errors.empty());
  }
  QString Line() { return form->Band().RunStateLine()->text(); }
  // With the splitter not held, every worker of the run ends at its start;
  // the test then plays the search-rank worker past its last keyword.
  void LetTheWorkersEnd() {
    ASSERT_FALSE(holdSplitter);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          if (!form->MainThread.HasEnded() || !form->GoogleThread.HasEnded() ||
              !form->YahooThread.HasEnded())
            return false;
          for (int slot = 0; slot < TForm1::kMaxThreads; ++slot)
            if (!form->WorkThread(slot).HasEnded()) return false;
          return true;
        },
        5000));
    form->CurrentRun()->Tally().searchRanksDone = true;
  }
  // A step from a worker thread, applied through the window's batch.
  void PostStepAndWait() {
    const QString before = form->Label14->text();
    std::shared_ptr<RunContext> run = form->CurrentRun();
    std::thread([run] { run->StepProgress(1); }).join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->Label14->text() != before; }, 5000));
  }

  QTemporaryDir folder;
  std::string file;
  std::atomic<std::int64_t> clockMs{1'000'000};
  // While held, the splitter keeps the run from counting as one without page workers, which would
  // replace the pages part of the line.
  bool holdSplitter = true;
};

TEST_F(RunStateTest, CountsChangeTheLineAtMostOnceASecond) {
  Start("a\nb\nc\nd\ne\nf\ng\nh\ni\nj");
  EXPECT_TRUE(form->Band().RunStateLine()->isVisibleTo(form.get()));
  // The link box is not ticked: nothing is said of link popularity.
  EXPECT_EQ(Line(), "Pages: 10 of 10 left. Search ranks: 10 keywords, about 40 s.");

  form->CurrentRun()->Tally().pagesChecked += 3;
  clockMs += 999;
  PostStepAndWait();
  EXPECT_EQ(Line().left(21), "Pages: 10 of 10 left.") << "not a second yet";

  clockMs += 1;
  PostStepAndWait();
  EXPECT_EQ(Line(), "Pages: 7 of 10 left, about 3 s. Search ranks: 10 keywords, about 40 s.");

  // With no step at all, the line still follows within a second.
  form->CurrentRun()->Tally().keywordsSearched += 5;
  form->CurrentRun()->Queue().Append("http://127.0.0.1:1/a");
  clockMs += 1000;
  ASSERT_TRUE(QTest::qWaitFor([&] { return Line().contains("5 keywords"); }, 5000))
      << Line().toStdString();
  // 2 s for 5 keywords, 400 ms each.
  EXPECT_EQ(Line(), "Pages: 7 of 10 left, about 5 s. Search ranks: 5 keywords, about 2 s.");
  form->CheckBox6->setChecked(true);
  clockMs += 1000;
  ASSERT_TRUE(QTest::qWaitFor([&] { return Line().contains("Link"); }, 5000));
  // A second on: 3 pages and 5 keywords in 3 s; a page to look up at the
  // prescribed pace.
  EXPECT_EQ(Line().toStdString(),
            "Pages: 7 of 10 left, about 7 s. Search ranks: 5 keywords, about 3 s. Link "
            "popularity: 1 page queued, about 4 s.");
}

// Time spent paused is no time the run took: the rate seen leaves it out.
TEST_F(RunStateTest, TheTimeLeftLeavesPausedTimeOut) {
  Start("a\nb\nc\nd\ne\nf\ng\nh\ni\nj");
  form->CurrentRun()->Tally().pagesChecked += 3;
  clockMs += 1000;
  PostStepAndWait();
  EXPECT_TRUE(Line().startsWith("Pages: 7 of 10 left, about 3 s.")) << Line().toStdString();
  PressPauseOrResume(*form);
  clockMs += 60'000;
  PressPauseOrResume(*form);
  clockMs += 1000;
  form->CurrentRun()->Tally().pagesChecked += 3;
  PostStepAndWait();
  // 6 pages in the 2 s of running: 333 ms each for the 4 left, not 10.3 s.
  EXPECT_TRUE(Line().startsWith("Pages: 4 of 10 left, about 2 s.")) << Line().toStdString();
}

// The target is reached and saved while some of the run's work is still to
// come (repeated names and keywords bring more steps than the target): the
// line says what is left until the last of it, and only then "Done".
TEST_F(RunStateTest, DoneWaitsForTheLastOfEveryWorkersWork) {
  struct Case {
    const char* left;
    bool holdTheSplitter;
    std::function<void(RunContext&)> leave;   // undoes a part of the played end
    std::function<void(RunContext&)> finish;  // nullptr: only Stop ends it
    const char* line;
  };
  const Case cases[] = {
      {"a keyword", false,
       [](RunContext& r) {
         r.Tally().keywordsSearched = 0;
         r.Tally().searchRanksDone = false;
       },
       [](RunContext& r) {
         r.Tally().keywordsSearched = 1;
         r.Tally().searchRanksDone = true;
       },
       "Pages: all checked. Search ranks: 1 keyword, about 4 s. Link popularity: nothing queued."},
      {"a queued page", false, [](RunContext& r) { r.Queue().Append("http://127.0.0.1:1/a"); },
       [](RunContext& r) { ++r.Tally().linksAnswered; },
       "Pages: all checked. Search ranks: done. Link popularity: 1 page queued, about 4 s."},
      {"a step on its way", false, [](RunContext& r) { ++r.Tally().stepsPosted; },
       [](RunContext& r) { ++r.Tally().stepsTaken; },
       "Pages: all checked. Search ranks: done. Link popularity: nothing queued."},
      {"the splitter", true, [](RunContext&) {}, nullptr,
       "Pages: all checked. Search ranks: done. Link popularity: nothing queued."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.left);
    holdSplitter = c.holdTheSplitter;
    form->CheckBox6->setChecked(true);
    Start("a");
    if (holdSplitter) {
      form->CurrentRun()->Tally().searchRanksDone = true;
    } else {
      LetTheWorkersEnd();
    }
    RunContext& run = *form->CurrentRun();
    run.Tally().pagesChecked = 1;
    run.Tally().keywordsSearched = 1;
    c.leave(run);
    clockMs += 1000;
    form->StepProgress(3);
    form->FlushSaves();
    ASSERT_EQ(form->ProgressPosition(), form->ProgressTarget());
    EXPECT_EQ(Line().toStdString(), c.line);
    if (c.finish) {
      c.finish(run);
      EXPECT_TRUE(QTest::qWaitFor([&] { return Line().startsWith("Done."); }, 5000))
          << Line().toStdString();
    } else {
      // Browse works the line out again.
      ChooseFile(QString::fromStdString(file));
      EXPECT_FALSE(Line().startsWith("Done.")) << Line().toStdString();
    }
    PressStop(*form);
    EXPECT_EQ(Line(), "Stopped.");
  }
}

TEST_F(RunStateTest, PausedStoppedAndDoneAreSaidAtOnce) {
  holdSplitter = false;
  Start("a");
  LetTheWorkersEnd();
  PressPauseOrResume(*form);
  EXPECT_EQ(Line(), "Paused.") << "the save's outcome has not arrived";
  form->FlushSaves();
  EXPECT_EQ(Line().toStdString(), "Paused. Results saved to " + file + ".");
  PressPauseOrResume(*form);
  EXPECT_TRUE(Line().startsWith("No page is being checked")) << Line().toStdString();
  // A second Pause says nothing of the first one's save until its own is in.
  PressPauseOrResume(*form);
  EXPECT_EQ(Line(), "Paused.");
  form->FlushSaves();
  EXPECT_EQ(Line().toStdString(), "Paused. Results saved to " + file + ".");
  PressPauseOrResume(*form);

  form->StepProgress(3);
  form->FlushSaves();
  EXPECT_EQ(Line().toStdString(),
            "Done. Results saved to " + file + ". Press Stop to end the run.");

  PressStop(*form);
  EXPECT_EQ(Line(), "Stopped.") << "the save at the target is not Stop's";
  form->FlushSaves();
  EXPECT_EQ(Line().toStdString(), "Stopped. Results saved to " + file + ".");
  // The next run's Stop starts over.
  Start("a");
  PressStop(*form);
  EXPECT_EQ(Line(), "Stopped.");
}

// Stopped at a path long enough to need it: the path gives way, the words
// stay.
TEST_F(RunStateTest, TheStoppedLineAtALongPathCutsOnlyThePath) {
  std::filesystem::path deep = folder.path().toStdString();
  while (deep.string().size() < 400) deep /= "keyword-research-results-for-the-spring";
  std::filesystem::create_directories(deep);
  const std::string longFile = (deep / "results.csv").string();
  ChooseFile(QString::fromStdString(longFile));
  holdSplitter = false;
  Start("a");
  LetTheWorkersEnd();
  PressStop(*form);
  form->FlushSaves();
  ASSERT_TRUE(std::filesystem::exists(longFile));
  const QLabel* line = form->Band().RunStateLine();
  EXPECT_EQ(line->accessibleDescription().toStdString(),
            "Stopped. Results saved to " + longFile + ".");
  EXPECT_LE(BandTextLines(Line(), line->font()), kBandLineLines) << Line().toStdString();
  EXPECT_TRUE(Line().startsWith("Stopped. Results saved to /")) << Line().toStdString();
  EXPECT_TRUE(Line().endsWith("results.csv.")) << Line().toStdString();
  EXPECT_TRUE(Line().contains(QChar(0x2026))) << Line().toStdString();
}

// The window hands the results path to the band as the part that gives
// way: at a path long enough to need it, the done line still ends with its
// hint.
TEST_F(RunStateTest, TheDoneLineAtALongPathKeepsItsHint) {
  std::filesystem::path deep = folder.path().toStdString();
  while (deep.string().size() < 400) deep /= "keyword-research-results-for-the-spring";
  std::filesystem::create_directories(deep);
  const std::string longFile = (deep / "results.csv").string();
  ChooseFile(QString::fromStdString(longFile));
  holdSplitter = false;
  Start("a");
  LetTheWorkersEnd();
  form->StepProgress(3);
  form->FlushSaves();
  ASSERT_TRUE(std::filesystem::exists(longFile));
  const QLabel* line = form->Band().RunStateLine();
  EXPECT_EQ(line->accessibleDescription().toStdString(),
            "Done. Results saved to " + longFile + ". Press Stop to end the run.");
  EXPECT_LE(BandTextLines(Line(), line->font()), kBandLineLines) << Line().toStdString();
  EXPECT_TRUE(Line().startsWith("Done. Results saved to /")) << Line().toStdString();
  EXPECT_TRUE(Line().endsWith("results.csv. Press Stop to end the run.")) << Line().toStdString();
}

// A new name from Browse has not been written yet: the line keeps naming
// the file that holds the results until a save writes the new one.
TEST_F(RunStateTest, DoneNamesTheFileTheLastSaveWrote) {
  holdSplitter = false;
  Start("a");
  LetTheWorkersEnd();
  form->StepProgress(3);
  form->FlushSaves();
  const std::string next = folder.filePath("next.csv").toStdString();
  clockMs += 1000;
  ChooseFile(QString::fromStdString(next));
  EXPECT_EQ(Line().toStdString(),
            "Done. Results saved to " + file + ". Press Stop to end the run.");
  EXPECT_FALSE(std::filesystem::exists(next));

  clockMs += 1000;
  form->StepProgress(1);
  form->FlushSaves();
  EXPECT_EQ(Line().toStdString(),
            "Done. Results saved to " + next + ". Press Stop to end the run.");
}

TEST_F(RunStateTest, ATargetWhoseSaveFailedIsNotDoneAndTheNoticeTakesTheLine) {
  holdSplitter = false;
  Start("a");
  LetTheWorkersEnd();
  std::filesystem::create_directory(file);
  form->StepProgress(3);
  form->FlushSaves();
  EXPECT_FALSE(Line().startsWith("Done")) << Line().toStdString();
  EXPECT_TRUE(form->Band().SaveNotice()->isVisibleTo(form.get()));
  EXPECT_FALSE(form->Band().RunStateLine()->isVisibleTo(form.get()));
  std::filesystem::remove(file);
  form->StepProgress(1);
  form->FlushSaves();
  EXPECT_FALSE(form->Band().SaveNotice()->isVisibleTo(form.get()));
  EXPECT_TRUE(form->Band().RunStateLine()->isVisibleTo(form.get()));
  EXPECT_TRUE(Line().startsWith("Done")) << Line().toStdString();
}

TEST_F(RunStateTest, ARunWhoseWorkersAllEndedAtTheirStartSaysNoPageIsChecked) {
  // With its waits cut to zero the splitter ends soon after the start, and no page worker remains.
  // It must be set before Start, when the splitter's first wait may begin.
  holdSplitter = false;
  Start("a\nb");
  // The end of the workers is noticed some time after Start, hence the wait; the clock is not
  // moved, so the message does not depend on it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return Line().startsWith("No page is being checked"); }, 5000))
      << Line().toStdString();
  EXPECT_TRUE(Line().contains("Is the proxy port a number?")) << Line().toStdString();
}

TEST_F(RunStateTest, AThreadCountBelowOneSaysNoWorkerRunsAndAsksNothingOfTheProxy) {
  holdSplitter = false;
  // Without a proxy no port can be at fault, so the missing workers come from the thread count
  // alone.
  form->Edit5->setText("");
  // $FFFFFFFF read as a 32-bit signed integer is -1, so it belongs with the counts below 1.
  for (const char* threads : {"0", "-1", "$FFFFFFFF"}) {
    SCOPED_TRACE(threads);
    form->Edit2->setText(threads);
    Start("a\nb");
    EXPECT_TRUE(
        Line().startsWith("No availability worker runs: the number of threads is below 1. "
                          "Search ranks:"))
        << Line().toStdString();
    // Once the splitter has ended, no page worker is left, and still the
    // line says why rather than asking about a proxy.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->MainThread.HasEnded(); }, 5000));
    // A second and a step make the window refresh after the splitter has ended, so the line read
    // next is not one left from before.
    clockMs += 1000;
    PostStepAndWait();
    EXPECT_TRUE(Line().startsWith("No availability worker runs")) << Line().toStdString();
    EXPECT_FALSE(Line().contains("proxy")) << Line().toStdString();
    // Ends this run so that the next thread count can be started in the same form.
    PressStop(*form);
    EXPECT_EQ(Line(), "Stopped.");
  }
}

TEST_F(RunStateTest, AThreadCountThatIsNoIntegerSaysStopStartsAgainUntilStop) {
  // The text cannot be read as an integer, which ends the start with an error box, unlike a
  // readable number below 1, where the run does start.
  form->Edit2->setText("abc");
  form->Memo1->setPlainText("a");
  PressStart(*form);
  ASSERT_EQ(seen.errors.size(), 1u);
  EXPECT_EQ(Line(), "Start stopped at the number of threads. Press Stop to start again.");
  EXPECT_TRUE(form->Band().RunStateLine()->isVisibleTo(form.get()));
  PressPauseOrResume(*form);  // Pause and Resume do not end it; only Stop does
  PressPauseOrResume(*form);
  EXPECT_EQ(Line(), "Start stopped at the number of threads. Press Stop to start again.");
  PressStop(*form);
  EXPECT_FALSE(Line().contains("Start stopped")) << Line().toStdString();

  // After a run, the same: Stop leaves the run's own line.
  seen.errors.clear();
  // A readable count is needed for an ordinary run, whose "Stopped." line the failed start below
  // then covers.
  form->Edit2->setText("1");
  Start("a");
  PressStop(*form);
  // Empty text is no integer either and must be treated like "abc".
  form->Edit2->setText("");
  PressStart(*form);
  EXPECT_EQ(Line(), "Start stopped at the number of threads. Press Stop to start again.");
  PressStop(*form);
  // Stop removes the message of the failed start and the state of the earlier run shows again.
  EXPECT_EQ(Line(), "Stopped.");
}

TEST_F(RunStateTest, KeywordsHoldingTheSeparatorAreSaidAtStart) {
  Start("salt, pepper\nsugar");
  EXPECT_TRUE(
      Line().startsWith("The keyword \"salt, pepper\" holds the separator \",\": its lines in "
                        "the results file will have extra fields. Pages: 4 of 4 left."))
      << Line().toStdString();
  PressStop(*form);
  // With ";" as the separator the comma in the keyword no longer clashes, so the same keywords
  // must give the line without the warning.
  form->Edit3->setText(";");
  Start("salt, pepper\nsugar");
  EXPECT_TRUE(Line().startsWith("Pages: 4 of 4 left.")) << Line().toStdString();
}

// Every page check through a proxy that refuses it: once twenty are done the
// line says what failed, counted from the workers' own tally.
TEST_F(RunStateTest, APageCheckFailureSummaryFollowsTheWorkers) {
  holdSplitter = false;
  int closedPort;
  {
    // The server is there to obtain a port number. It is gone at the end of this block, so later
    // connections to that port are refused, which Linux reports as error 111.
    ScriptedServer gone({});
    closedPort = gone.Port();
  }
  form->Edit5->setText(QString("127.0.0.1:%1").arg(closedPort));
  QStringList keywords;
  // One page for each of these keywords gives 20 checks, the smallest number for which the summary
  // is shown.
  for (int i = 0; i < 20; ++i) keywords << QString("k%1").arg(i);
  Start(keywords.join('\n'));
  const QString summary =
      "20 of 20 page checks failed: Socket Error # 111 Connection refused. Is the proxy running?";
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        // Checked at each poll, not just at the end: since 20 is both the threshold and the total,
        // the summary may not appear with smaller counts while checks are still coming in.
        EXPECT_FALSE(Line().contains("page checks failed") && !Line().contains(summary))
            << Line().toStdString();
        // Each poll moves the clock by a second, so the one-second limit does not keep the window
        // from showing the newest tally.
        clockMs += 1000;
        return Line().contains(summary);
      },
      20000))
      << Line().toStdString();
  EXPECT_TRUE(Line().startsWith("Pages: all checked. " + summary + " Search ranks:"))
      << Line().toStdString();
  EXPECT_EQ(form->CurrentRun()->Tally().pageFailures.Read().failed, 20);
  PressStop(*form);
  EXPECT_EQ(Line(), "Stopped.");
}

}  // namespace
}  // namespace marloway::testing
