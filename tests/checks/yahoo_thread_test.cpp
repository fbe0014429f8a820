/*
 * Runs one worker thread against a loopback server and checks where its values land, how far apart
 * its requests lie and how it stops. A test sets switches, replies and the clock's start before
 * Launch, which starts the thread, then queues addresses and waits on the step count. Recorded
 * requests, replies, draws and steps pass between the threads under one mutex, whose condition
 * variable wakes the waiting test. Time is the fake clock's, so distances are compared in whole
 * clock seconds.
 */
#include "checks/yahoo_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "checks/query_encoder.h"
#include "replica/loopback_http_server.h"

namespace marloway {
namespace {

using namespace std::chrono_literals;

// A clock that moves only when a worker waits: each prescribed wait adds its
// length, so pacing is checked in clock seconds without real waiting.
struct FakeClock {
  std::atomic<std::int64_t> ms{1'000'000'000};
  // Cuts to whole seconds: 1,400 ms reads as 1. The worker's clock and the recorded request times
  // both come from here, so they can be compared directly.
  std::int64_t Seconds() const { return ms.load() / 1000; }
};

// The link-popularity worker alone, against one explorer server.
class LinkWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<LoopbackHttpServer>([this](const LoopbackHttpServer::Request& r) {
      std::lock_guard lock(mutex_);
      requestSeconds_.push_back(clock_.Seconds());
      targets_.push_back(r.target);
      arrived_.notify_all();
      // With no scripted reply left, a page with a count is served, so the pacing tests need no
      // replies of their own.
      if (replies_.empty())
        return LoopbackHttpServer::Reply::Page("</strong> of about <strong>1,5 ");
      LoopbackHttpServer::Reply reply = replies_.front();
      replies_.pop_front();
      return reply;
    });
    server_->Start();
    // Names under .invalid resolve nowhere; just the query base below leads to a real server, the
    // loopback one.
    addresses_.LensPageBase = "http://lens.invalid/";
    addresses_.HubPageBase = "http://hub.invalid/hub/";
    addresses_.HubDomainMark = "hub.invalid";
    addresses_.LinkExplorerQueryBase = server_->Origin() + "/search?p=";
    tables_ = std::make_unique<SiteTables>(addresses_);
  }

  void TearDown() override {
    // A test that never called Launch has no context. Stop comes before JoinAll, which would
    // otherwise wait for a worker still looking for addresses, and the server goes last so that a
    // request under way still meets it.
    if (context_) context_->Run().Stop();
    threads_.JoinAll();
    server_->Stop();
  }

  void Launch(const std::vector<std::string>& names, std::vector<int> draws = {}) {
    draws_ = std::move(draws);
    for (std::size_t i = 0; i < names.size(); ++i) {
      // Both tables get the same names in the same rows, so a value written to the wrong table
      // shows.
      tables_->SetResultCell(SiteKind::kLens, kNameColumn, static_cast<int>(i) + 1, names[i]);
      tables_->SetResultCell(SiteKind::kHub, kNameColumn, static_cast<int>(i) + 1, names[i]);
    }
    WorkerSeams seams;
    seams.systemSeconds = [this] { return clock_.Seconds(); };
    seams.waitLength = [this](TimedWait, std::chrono::milliseconds d) {
      // The whole prescribed wait goes onto the clock, while the thread is told to wait just 1 ms.
      clock_.ms += d.count();
      return 1ms;
    };
    seams.randomBelow = [this](int bound) {
      std::lock_guard lock(mutex_);
      // Draws repeat in a cycle: {3} gives 3 on each pass, and an empty list gives 0.
      const int draw = draws_.empty() ? 0 : draws_[drawIndex_++ % draws_.size()];
      // A bound of 4 allows draws 0 to 3. The tests below expect draw + 2 seconds between
      // requests, so 2 to 5.
      EXPECT_EQ(bound, 4);
      return draw;
    };
    RunData data;
    data.NameList = names;
    // Rows start at 1, so the count is one above the number of names: two names give 3.
    data.TableRowCount = static_cast<int>(names.size()) + 1;
    context_ = std::make_shared<RunContext>(*tables_, controls_, threads_, random_, seams, data);
    context_->SetStepPoster([this](int delta) {
      std::lock_guard lock(mutex_);
      steps_ += delta;
      arrived_.notify_all();
    });
    // Last, since the worker may use the tables, seams and draws as soon as it runs.
    threads_.Start(std::make_unique<TYahooThread>(context_));
  }

  // The condition runs with mutex_ held, so it may read the recorded fields directly and must not
  // lock again. The result is false after 10 real seconds, so a missing step fails the assertion.
  bool WaitFor(const std::function<bool()>& condition) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, 10s, condition);
  }
  std::string ExplorerTarget(const std::string& page) const {
    return "/search?p=" + EncodeQuery(page) + "&bwm=i&bwms=p&bwmf=u&fr=sexp-rd&fr2=seo-rd-se";
  }

  FakeClock clock_;
  SiteAddresses addresses_;
  std::unique_ptr<SiteTables> tables_;
  ControlCopies controls_;
  ThreadGroup threads_;
  SharedRandom random_;
  std::shared_ptr<RunContext> context_;
  std::unique_ptr<LoopbackHttpServer> server_;

  // Guards the data below while the worker runs; replies_ and draws_ are filled without it because
  // that happens before the thread starts.
  std::mutex mutex_;
  std::condition_variable arrived_;
  // Filled together with targets_, so one index means the same request in both.
  std::vector<std::int64_t> requestSeconds_;
  std::vector<std::string> targets_;
  std::deque<LoopbackHttpServer::Reply> replies_;
  std::vector<int> draws_;
  std::size_t drawIndex_ = 0;
  int steps_ = 0;
};

TEST_F(LinkWorkerTest, OffAnswersEveryAddressWithoutARequest) {
  Launch({"a", "b"});
  context_->QueueLinkCheck("http://lens.invalid/a");
  context_->QueueLinkCheck("http://hub.invalid/hub/b");
  ASSERT_TRUE(WaitFor([&] { return steps_ == 2; }));
  EXPECT_TRUE(targets_.empty());
  EXPECT_EQ(tables_->GetResultCell(SiteKind::kLens, kPopularityColumn, 1), "---");
  EXPECT_EQ(tables_->GetResultCell(SiteKind::kHub, kPopularityColumn, 2), "---");
  // Row 1 holds "a", which was queued only as a lens address.
  EXPECT_EQ(tables_->GetResultCell(SiteKind::kHub, kPopularityColumn, 1), "");
}

TEST_F(LinkWorkerTest, ValuesGoToEveryRowOfTheNameInTheMarkedTable) {
  controls_.SetLinkPopularity(true);
  // Taken one per request: the first for dup, the second for hub.invalid, the 500 and 502 for
  // other and its retry, the last for x2.
  replies_ = {LoopbackHttpServer::Reply::Page("x </strong> of about <strong>12,345,678 y"),
              LoopbackHttpServer::Reply::Page("<h2>No inlinks found</h2>"),
              LoopbackHttpServer::Reply::Status(500), LoopbackHttpServer::Reply::Status(502),
              LoopbackHttpServer::Reply::Page("</strong> of about <strong>1,234</strong>\n")};
  Launch({"dup", "other", "dup", "x2"});
  context_->QueueLinkCheck("http://lens.invalid/dup");
  // A lens address holding the hub's domain mark is counted in the hub table.
  context_->QueueLinkCheck("http://lens.invalid/hub.invalid");
  context_->QueueLinkCheck("http://hub.invalid/hub/other");
  // The prefixes are removed without regard to case; names compare exactly.
  context_->QueueLinkCheck("HTTP://LENS.INVALID/x2");
  // Four addresses give four steps although five requests are made: a retry adds none.
  ASSERT_TRUE(WaitFor([&] { return steps_ == 4; }));
  EXPECT_EQ(tables_->GetResultCell(SiteKind::kLens, kPopularityColumn, 1), "12345678");
  EXPECT_EQ(tables_->GetResultCell(SiteKind::kLens, kPopularityColumn, 3), "12345678");
  EXPECT_EQ(tables_->GetResultCell(SiteKind::kLens, kPopularityColumn, 2), "");
  EXPECT_EQ(tables_->GetResultCell(SiteKind::kHub, kPopularityColumn, 2),
            "HTTP/1.1 502 Bad Gateway")
      << "the second failure's text";
  // Only the comma is taken out. No blank stands before the tag, so it stays part of the value,
  // while 12,345,678 above ended at the blank before y.
  EXPECT_EQ(tables_->GetResultCell(SiteKind::kLens, kPopularityColumn, 4), "1234</strong>");
  ASSERT_EQ(targets_.size(), 5u);
  EXPECT_EQ(targets_[0], ExplorerTarget("http://lens.invalid/dup"));
  EXPECT_EQ(targets_[2], targets_[3]) << "one retry, at once";
  // The retry skips the pacing: even draw 0 would put 2 seconds between the two.
  EXPECT_EQ(requestSeconds_[2], requestSeconds_[3]);
}

TEST_F(LinkWorkerTest, RequestsKeepTheirDrawnDistance) {
  controls_.SetLinkPopularity(true);
  // Draws by pass: each pass draws once, also the passes that only wait.
  Launch({"p"}, {3});
  for (int i = 0; i < 3; ++i) context_->QueueLinkCheck("http://lens.invalid/p");
  ASSERT_TRUE(WaitFor([&] { return targets_.size() == 3 && steps_ == 3; }));
  // The first request goes at once: the clock is far past 0.
  EXPECT_EQ(requestSeconds_[1] - requestSeconds_[0], 5);
  // A look adds 700 ms, less than a second, so no whole second is jumped over and the distance is
  // exact: after a request at 0.0 the looks come at 0.7, 1.4 and so on to 4.9 and 5.6, the first
  // to read 5.
  EXPECT_EQ(requestSeconds_[2] - requestSeconds_[1], 5);
}

// The pacing holds wherever the clock stands: before 2^31 seconds, across
// it (2038 on this clock) and far past it.
class LinkWorkerClockTest : public LinkWorkerTest,
                            public ::testing::WithParamInterface<std::int64_t> {};

TEST_P(LinkWorkerClockTest, RequestsKeepTheirDistance) {
  // Set before Launch, so the worker never sees the default start. With draw 1, a first request at
  // 2^31 - 2 puts the second at 2^31 + 1, across the boundary.
  clock_.ms = GetParam() * 1000;
  controls_.SetLinkPopularity(true);
  Launch({"p"}, {1});
  for (int i = 0; i < 3; ++i) context_->QueueLinkCheck("http://lens.invalid/p");
  ASSERT_TRUE(WaitFor([&] { return targets_.size() == 3 && steps_ == 3; }));
  EXPECT_EQ(requestSeconds_[1] - requestSeconds_[0], 3);
  EXPECT_EQ(requestSeconds_[2] - requestSeconds_[1], 3);
}

// The largest start, 2^40 seconds, is about 1.1e15 in milliseconds and still fits the clock's 64
// bits.
INSTANTIATE_TEST_SUITE_P(Seconds, LinkWorkerClockTest,
                         ::testing::Values(std::int64_t{1'000'000'000}, (std::int64_t{1} << 31) - 2,
                                           (std::int64_t{1} << 31) + 100, std::int64_t{1} << 40));

TEST_F(LinkWorkerTest, ClockSetBackHoldsAndSetForwardReleases) {
  controls_.SetLinkPopularity(true);
  Launch({"p"}, {0});
  context_->QueueLinkCheck("http://lens.invalid/p");
  ASSERT_TRUE(WaitFor([&] { return steps_ == 1; }));
  const std::int64_t first = requestSeconds_[0];
  // Moved before the next address is queued, or its request could go out on the old time. Catching
  // up takes about 62 clock seconds, near 90 looks of 1 ms each, well inside WaitFor's limit.
  clock_.ms -= 60'000;  // a minute back
  context_->QueueLinkCheck("http://lens.invalid/p");
  ASSERT_TRUE(WaitFor([&] { return steps_ == 2; }));
  EXPECT_GE(requestSeconds_[1], first + 2)
      << "no request before the clock is past the distance again";
  EXPECT_LE(requestSeconds_[1], first + 3);
  clock_.ms += 86'400'000;  // a day forward
  // Read after the jump and before queueing. One look of 700 ms crosses at most one second
  // boundary, hence the limit of 1.
  const std::int64_t before = clock_.Seconds();
  context_->QueueLinkCheck("http://lens.invalid/p");
  ASSERT_TRUE(WaitFor([&] { return steps_ == 3; }));
  EXPECT_LE(requestSeconds_[2] - before, 1) << "far enough past: at the next pass";
}

// Local time in Berlin steps back from 03:00 to 02:00 at 01:00 UTC on
// 31 October 2027; the system clock goes on, and so does the pacing.
TEST_F(LinkWorkerTest, TheEndOfSummerTimeIsNoSetBack) {
  const char* const before = std::getenv("TZ");
  // Copied, because the setenv below may replace the text that getenv points to.
  const std::optional<std::string> saved =
      before ? std::optional<std::string>(before) : std::nullopt;
  ::setenv("TZ", "Europe/Berlin", 1);
  ::tzset();
  constexpr std::int64_t kChange = 1'824'944'400;  // 2027-10-31 01:00:00 UTC
  constexpr int kAddresses = 20;
  // The worker may look a few times before the first address is queued,
  // each look 700 ms on the clock: the requests start well before the change.
  clock_.ms = (kChange - 20) * 1000;
  controls_.SetLinkPopularity(true);
  Launch({"p"}, {0});
  for (int i = 0; i < kAddresses; ++i) context_->QueueLinkCheck("http://lens.invalid/p");
  const bool answered = WaitFor([&] { return steps_ == kAddresses; });
  if (saved) {
    ::setenv("TZ", saved->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
  // Asserted only now: a failed ASSERT leaves the test at once and would skip restoring TZ for the
  // tests that follow.
  ASSERT_TRUE(answered);
  ASSERT_EQ(requestSeconds_.size(), std::size_t{kAddresses});
  EXPECT_LT(requestSeconds_.front(), kChange);
  EXPECT_GE(requestSeconds_.back(), kChange);
  for (std::size_t i = 1; i < requestSeconds_.size(); ++i)
    EXPECT_EQ(requestSeconds_[i] - requestSeconds_[i - 1], 2) << "request " << i;
}

TEST_F(LinkWorkerTest, StopEndsItWithoutLookingUpTheRest) {
  controls_.SetLinkPopularity(true);
  // Draw 3 asks for 5 seconds, seven or eight looks of about 1 ms each, which gives the stop time
  // to arrive while addresses are still queued.
  Launch({"p"}, {3});
  for (int i = 0; i < 5; ++i) context_->QueueLinkCheck("http://lens.invalid/p");
  ASSERT_TRUE(WaitFor([&] { return !targets_.empty(); }));
  context_->Run().Stop();
  threads_.JoinAll();
  // After the join the worker no longer touches targets_ or the queue, so both are read without
  // the lock and the size stays put.
  EXPECT_LT(targets_.size(), 5u);
  const std::size_t left = context_->Queue().Size();
  EXPECT_GE(left, 1u);
  context_->QueueLinkCheck("http://lens.invalid/p");
  EXPECT_EQ(context_->Queue().Size(), left) << "a stopped run queues nothing";
}

}  // namespace
}  // namespace marloway
