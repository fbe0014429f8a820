#include "checks/worker_thread.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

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

void* ThreadGroup::ThreadMain(void* thread) {
  WorkerThread::Run(std::unique_ptr<WorkerThread>(static_cast<WorkerThread*>(thread)));
  return nullptr;
}

ThreadStart ThreadGroup::Start(std::unique_ptr<WorkerThread> thread) {
  ThreadStart outcome{thread->Handle(), std::nullopt};
  if (gate_) {
    if (const int error = gate_(*thread); error != 0) {
      outcome.failure = std::strerror(error);
      return outcome;
    }
  }
  // A stack of its own size, set here rather than as the process default,
  // which would shrink the threads Qt and GLib start as well: the default
  // 8 MiB times 301 workers was gigabytes of address space.
  pthread_attr_t attributes;
  if (const int error = ::pthread_attr_init(&attributes); error != 0) {
    outcome.failure = std::strerror(error);
    return outcome;
  }
  int error = ::pthread_attr_setstacksize(&attributes, kThreadStackBytes);
  // Taken before the start: the thread may end and release the object at once.
  std::shared_ptr<const ThreadLife> life = thread->life_;
  try {
    std::lock_guard<std::mutex> lock(mutex_);
    // Room first: once the thread runs, storing it must not fail, or the
    // thread would never be joined.
    if (entries_.size() == entries_.capacity()) entries_.reserve(entries_.size() * 2 + 8);
    pthread_t id{};
    if (error == 0) error = ::pthread_create(&id, &attributes, &ThreadMain, thread.get());
    if (error == 0) {
      // The new thread owns the object now.
      static_cast<void>(thread.release());
      entries_.push_back(Entry{std::move(life), id});
    }
  } catch (const std::bad_alloc&) {
    error = ENOMEM;
  }
  ::pthread_attr_destroy(&attributes);
  if (error != 0) outcome.failure = std::strerror(error);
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
  for (Entry& e : ended) ::pthread_join(e.thread, nullptr);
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
    for (Entry& e : taken) ::pthread_join(e.thread, nullptr);
  }
}

std::size_t ThreadGroup::Count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

ThreadGroup::~ThreadGroup() { JoinAll(); }

}  // namespace marloway
