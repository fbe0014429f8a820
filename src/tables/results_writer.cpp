/*
 * Runs saves one at a time on a worker thread, with at most one snapshot waiting. Submit fills
 * that slot; the worker empties it, writes the file without holding the mutex and passes the
 * outcome to the callback. One mutex guards the slot and the flags, and one condition variable
 * tells both the worker and Flush that they changed.
 */
#include "tables/results_writer.h"

#include <sys/eventfd.h>

#include <cstdint>

#include "tables/thread_name.h"

namespace marloway {

ResultsWriter::ResultsWriter(Reported reported, std::chrono::milliseconds whole)
    : reported_(std::move(reported)),
      whole_(whole),
      closing_(::eventfd(0, EFD_CLOEXEC)),
      thread_([this] {
        NameThisThread("writer");
        WriteInTurn();
      }) {}

ResultsWriter::~ResultsWriter() {
  // Signalled before the join, so that a write held up by a slow reader gives up instead of using
  // its whole time bound.
  const std::uint64_t one = 1;
  if (closing_) {
    [[maybe_unused]] const ssize_t written = ::write(closing_.Get(), &one, sizeof one);
  }
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

std::uint64_t ResultsWriter::Submit(std::string path, std::string contents) {
  std::uint64_t save = 0;
  {
    std::lock_guard lock(mutex_);
    save = ++lastSave_;
    // While save 1 is being written, submits 2 and 3 leave only 3 here; 2 is neither written nor
    // reported.
    waiting_ = Snapshot{save, std::move(path), std::move(contents)};
  }
  changed_.notify_all();
  return save;
}

ResultsWriter::Outcome ResultsWriter::Write(std::uint64_t save, const std::string& path,
                                            const std::string& contents) {
  SaveReport report = WriteResultsFile(path, contents, WriteWaits{whole_, closing_.Get()});
  return {save, path, std::move(report.failure), std::move(report.earlierResultsIn),
          report.rewroteWithoutCopy};
}

void ResultsWriter::Flush() {
  std::unique_lock lock(mutex_);
  WaitUntilIdle(lock);
}

void ResultsWriter::WaitUntilIdle(std::unique_lock<std::mutex>& lock) {
  changed_.wait(lock, [this] { return !waiting_ && !writing_; });
}

void ResultsWriter::WriteInTurn() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return (waiting_ || ending_) && !writing_; });
    if (!waiting_) return;
    Snapshot snapshot = std::move(*waiting_);
    // A moved-from optional still holds a value, so without this the slot would look full again.
    waiting_.reset();
    writing_ = true;
    // Submit stays quick during a write. The callback may call Submit too, but not Flush, which
    // would wait for the writing_ that is cleared only afterwards.
    lock.unlock();
    const Outcome outcome = Write(snapshot.save, snapshot.path, snapshot.contents);
    // Reported before the writer counts as idle, so that Flush returns only
    // once the outcome is on its way.
    reported_(outcome);
    lock.lock();
    writing_ = false;
    changed_.notify_all();
  }
}

}  // namespace marloway
