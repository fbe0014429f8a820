#include "checks/worker_thread.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <system_error>

namespace marloway {

void ThreadSlot::Set(ThreadHandle handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  handle_ = std::move(handle);
}

ThreadHandle ThreadSlot::Get() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return handle_;
}

WorkerThread::WorkerThread() : life_(std::make_shared<ThreadLife>()) {}

// Marking the end here, after the subclass's members are gone, means a
// handle that reports ended refers to an object that is fully released.
WorkerThread::~WorkerThread() { life_->MarkEnded(); }

void WorkerThread::Run(std::unique_ptr<WorkerThread> thread) {
  try {
    thread->ThreadBody();
  } catch (...) {
    // An error that escapes a worker ends its thread, and nothing else.
  }
  thread.reset();
}

ThreadStart ThreadGroup::Start(std::unique_ptr<WorkerThread> thread) {
  ThreadStart outcome{thread->Handle(), std::nullopt};
  if (gate_) {
    if (const int error = gate_(*thread); error != 0) {
      outcome.failure = std::strerror(error);
      return outcome;
    }
  }
  std::shared_ptr<const ThreadLife> life = thread->life_;
  try {
    std::lock_guard<std::mutex> lock(mutex_);
    // Room first: once the thread runs, storing it must not fail, or the
    // joinable std::thread would be destroyed.
    if (entries_.size() == entries_.capacity()) entries_.reserve(entries_.size() * 2 + 8);
    // Should the thread not start, std::thread has already taken the object
    // and destroys it before throwing.
    entries_.push_back(Entry{std::move(life), std::thread(&WorkerThread::Run, std::move(thread))});
  } catch (const std::system_error& e) {
    outcome.failure = e.code().message();
  } catch (const std::bad_alloc&) {
    outcome.failure = std::strerror(ENOMEM);
  }
  return outcome;
}

void ThreadGroup::ReapEnded() {
  std::vector<Entry> ended;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto firstEnded = std::partition(entries_.begin(), entries_.end(),
                                           [](const Entry& e) { return !e.life->HasEnded(); });
    ended.assign(std::make_move_iterator(firstEnded), std::make_move_iterator(entries_.end()));
    entries_.erase(firstEnded, entries_.end());
  }
  for (Entry& e : ended) e.thread.join();
}

void ThreadGroup::JoinAll() {
  // Join outside the lock: a thread being joined may still start others,
  // which join in the next round.
  for (;;) {
    std::vector<Entry> taken;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      taken.swap(entries_);
    }
    if (taken.empty()) return;
    for (Entry& e : taken) e.thread.join();
  }
}

std::size_t ThreadGroup::Count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

ThreadGroup::~ThreadGroup() { JoinAll(); }

}  // namespace marloway
