// The thread that puts results files on disk for the window.
#include "tables/results_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace marloway {
namespace {

namespace fs = std::filesystem;

// Reads in binary so that the "\r\n" endings are compared as they are on disk. A file that cannot
// be opened gives an empty string, which fails a comparison with the expected text.
std::string Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Records the writer's reports and can hold the writer inside its first
// report, which stands for a slow disk: the writer counts as busy there.
class Reports {
 public:
  // The callback keeps a pointer to this object, so the Reports must outlive each writer that is
  // given it. The outcome is recorded before the wait, and waiting lets go of the mutex, so a test
  // can see the first report while the writer is still held in it.
  ResultsWriter::Reported Callback() {
    return [this](const ResultsWriter::Outcome& outcome) {
      std::unique_lock lock(mutex_);
      events_.push_back("report " + std::to_string(outcome.save));
      outcomes_.push_back(outcome);
      changed_.notify_all();
      // Only the first report can block: with one outcome recorded and holding_ set it waits,
      // while a second makes the size 2 and passes at once.
      changed_.wait(lock, [this] { return !holding_ || outcomes_.size() > 1; });
    };
  }
  // Takes no lock, so call it before a writer that uses the callback is created.
  void Hold() { holding_ = true; }
  void Release() {
    std::lock_guard lock(mutex_);
    holding_ = false;
    changed_.notify_all();
  }
  // Returns false if the reports do not come within ten seconds, so a stuck writer fails the test
  // instead of hanging it.
  bool WaitForReports(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10),
                             [&] { return outcomes_.size() >= count; });
  }
  void Note(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  std::vector<std::string> Events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<ResultsWriter::Outcome> Outcomes() {
    std::lock_guard lock(mutex_);
    return outcomes_;
  }

 private:
  std::mutex mutex_;
  // Serves both directions, new reports for the test and the release for the writer, hence
  // notify_all.
  std::condition_variable changed_;
  bool holding_ = false;
  std::vector<std::string> events_;
  std::vector<ResultsWriter::Outcome> outcomes_;
};

class ResultsWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so this has to be a writable array.
    char pattern[] = "/tmp/marloway-writer-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder = pattern;
    file = (folder / "results.csv").string();
  }
  void TearDown() override { fs::remove_all(folder); }

  fs::path folder;
  std::string file;
  Reports reports;
};

TEST_F(ResultsWriterTest, WritesTheNewestSnapshotAndDropsTheOnesItSuperseded) {
  reports.Hold();
  ResultsWriter writer(reports.Callback());
  EXPECT_EQ(writer.Submit(file, "one\r\n"), 1u);
  // Without this wait "two" could replace "one" before it was written, and save 1 might never be
  // reported.
  ASSERT_TRUE(reports.WaitForReports(1));
  // The writer is busy: these wait, and each one replaces the one before.
  writer.Submit(file, "two\r\n");
  writer.Submit(file, "three\r\n");
  EXPECT_EQ(writer.Submit(file, "four\r\n"), 4u);
  reports.Release();
  writer.Flush();

  std::vector<std::uint64_t> reported;
  for (const auto& outcome : reports.Outcomes()) {
    reported.push_back(outcome.save);
    EXPECT_FALSE(outcome.failure) << *outcome.failure;
    EXPECT_EQ(outcome.path, file);
  }
  // Superseded saves use up a number but get no report, so 2 and 3 are missing here.
  EXPECT_EQ(reported, (std::vector<std::uint64_t>{1, 4}));
  EXPECT_EQ(Contents(file), "four\r\n");
}

TEST_F(ResultsWriterTest, ClosingFinishesWhatWasHandedOver) {
  reports.Hold();
  {
    ResultsWriter writer(reports.Callback());
    writer.Submit(file, "one\r\n");
    ASSERT_TRUE(reports.WaitForReports(1));
    writer.Submit(file, "last\r\n");
    // Must come before the scope ends: the destructor has to finish "last", which cannot start
    // while the first report is held.
    reports.Release();
  }
  EXPECT_EQ(reports.Outcomes().size(), 2u);
  EXPECT_EQ(Contents(file), "last\r\n");

  {
    ResultsWriter writer(reports.Callback());
    writer.Submit(file, "at once\r\n");
  }
  EXPECT_EQ(Contents(file), "at once\r\n");
}

TEST_F(ResultsWriterTest, AFailureIsReportedWithItsText) {
  ResultsWriter writer(reports.Callback());
  const std::string missing = (folder / "no such folder" / "r.csv").string();
  writer.Submit(missing, "x\r\n");
  writer.Flush();
  const auto outcomes = reports.Outcomes();
  ASSERT_EQ(outcomes.size(), 1u);
  ASSERT_TRUE(outcomes[0].failure);
  EXPECT_EQ(*outcomes[0].failure,
            "Cannot create file \"" + missing + "\". No such file or directory");
}

// Closing the window ends the writer: a write that waits for a pipe's
// reader gives up at once instead of holding the window for the bound.
TEST_F(ResultsWriterTest, ClosingDoesNotWaitForAStalledReader) {
  const fs::path pipe = folder / "pipe.csv";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // Non-blocking, so the open returns before there is a writer. The descriptor is never read; it
  // just gives the pipe a reader.
  UniqueFd reading(::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(reading);
  // The bound is far above the 20 seconds allowed below, so its expiry cannot make the test pass.
  auto writer = std::make_unique<ResultsWriter>(reports.Callback(), std::chrono::minutes(2));
  // 1 << 20 is 1,048,576 bytes, more than a Linux pipe holds by default (65,536), so the write
  // stalls partway.
  writer->Submit(pipe.string(), std::string(std::size_t{1} << 20, 'p'));
  std::mutex mutex;
  std::condition_variable closed;
  bool done = false;
  std::thread closing([&] {
    writer.reset();
    std::lock_guard lock(mutex);
    done = true;
    closed.notify_all();
  });
  {
    std::unique_lock lock(mutex);
    // EXPECT rather than ASSERT, because returning before the join would destroy a joinable thread
    // and end the program.
    EXPECT_TRUE(closed.wait_for(lock, std::chrono::seconds(20), [&] { return done; }));
  }
  closing.join();
  const auto outcomes = reports.Outcomes();
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].failure, "Stream write error");
}

}  // namespace
}  // namespace marloway
