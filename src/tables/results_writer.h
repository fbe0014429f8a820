#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "tables/results_file.h"
#include "tables/unique_fd.h"

namespace marloway {

// Puts results files on disk on a thread of its own, so that the window
// never waits for the disk while steps keep arriving. It writes the newest
// snapshot it was given and drops those that a newer one superseded before
// their write began: the file ends the same.
class ResultsWriter {
 public:
  struct Outcome {
    std::uint64_t save = 0;  // later saves have higher numbers
    std::string path;
    std::optional<std::string> failure;
    // After a failed in-place rewrite: where the earlier results are whole,
    // or empty where they are not (see SaveReport).
    std::optional<std::string> earlierResultsIn;
    bool rewroteWithoutCopy = false;  // see SaveReport
  };
  // Told on the writer's thread how each written snapshot went.
  using Reported = std::function<void(const Outcome&)>;

  // A write to a pipe or a device takes at most `whole` in all.
  explicit ResultsWriter(Reported reported, std::chrono::milliseconds whole = kDeviceSaveBound);
  // Finishes the snapshot under way and the one waiting, then ends; a write
  // waiting for a pipe's or a device's reader fails at once instead.
  ~ResultsWriter();
  ResultsWriter(const ResultsWriter&) = delete;
  ResultsWriter& operator=(const ResultsWriter&) = delete;

  // Hands over a snapshot; returns its number. A waiting snapshot that was
  // not begun yet is dropped: this one is newer.
  std::uint64_t Submit(std::string path, std::string contents);

  // Returns once everything handed over is written and reported. For tests
  // and benchmarks: the window itself never waits for the writer.
  void Flush();

 private:
  struct Snapshot {
    std::uint64_t save;
    std::string path;
    std::string contents;
  };
  void WriteInTurn();
  Outcome Write(std::uint64_t save, const std::string& path, const std::string& contents);
  void WaitUntilIdle(std::unique_lock<std::mutex>& lock);

  Reported reported_;
  std::chrono::milliseconds whole_;
  UniqueFd closing_;  // an eventfd, readable once the writer ends
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Snapshot> waiting_;
  bool writing_ = false;
  bool ending_ = false;
  std::uint64_t lastSave_ = 0;
  std::thread thread_;  // last: it uses everything above
};

}  // namespace marloway
