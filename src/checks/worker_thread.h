#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace marloway {

// Whether one thread has ended; shared by the thread and its handles, so it
// outlives the thread object.
class ThreadLife {
 public:
  bool HasEnded() const { return ended_.load(std::memory_order_acquire); }
  void MarkEnded() { ended_.store(true, std::memory_order_release); }

 private:
  std::atomic<bool> ended_{false};
};

// What the window keeps of a thread (MainThread, GoogleThread, YahooThread,
// each WorkThreads slot). It tells whether the thread has ended and gives no
// access to the thread object, which is released on its own thread when it
// ends; the run's threads are reached through their RunControl instead.
class ThreadHandle {
 public:
  // Refers to no thread: a slot not filled in this run.
  ThreadHandle() = default;

  bool IsEmpty() const { return !life_; }
  // True when the handle refers to no thread that is still going: empty, or
  // its thread's ThreadBody has returned or thrown.
  bool HasEnded() const { return !life_ || life_->HasEnded(); }

 private:
  friend class WorkerThread;
  explicit ThreadHandle(std::shared_ptr<const ThreadLife> life) : life_(std::move(life)) {}

  std::shared_ptr<const ThreadLife> life_;
};

// A handle that one thread stores while another reads it: the splitter
// fills WorkThreads slots that the window's thread may look at.
class ThreadSlot {
 public:
  void Set(ThreadHandle handle);
  ThreadHandle Get() const;

 private:
  mutable std::mutex mutex_;
  ThreadHandle handle_;
};

// The base of every worker thread class. Created without running, so that
// the creator can set its fields; then handed to ThreadGroup::Start, which
// runs ThreadBody on a new thread. From then on the creator no longer owns
// it: the object is destroyed on its own thread as soon as ThreadBody
// returns or throws. An exception escaping ThreadBody ends the thread
// silently.
class WorkerThread {
 public:
  virtual ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // Valid before the start too; the thread counts as going until its
  // ThreadBody has finished (or the object is destroyed unstarted).
  ThreadHandle Handle() const { return ThreadHandle(life_); }

 protected:
  WorkerThread();
  virtual void ThreadBody() = 0;

 private:
  friend class ThreadGroup;
  static void Run(std::unique_ptr<WorkerThread> thread);

  std::shared_ptr<ThreadLife> life_;
};

// The stack each thread of a ThreadGroup gets. The deepest user is a
// worker's request: a 16 KiB read buffer, the resolver (which allocates on
// the stack up to 64 KiB before it turns to the heap), the page rules and
// the cookie store. The whole suite passes with a quarter of this.
// Sanitizers need about four times the stack of a plain build.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr std::size_t kStackFactor = 4;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr std::size_t kStackFactor = 4;
#else
inline constexpr std::size_t kStackFactor = 1;
#endif
#else
inline constexpr std::size_t kStackFactor = 1;
#endif
inline constexpr std::size_t kThreadStackBytes = kStackFactor * 256 * 1024;

// What ThreadGroup::Start did.
struct ThreadStart {
  // The thread's handle; when no thread could be made, the object is gone and
  // the handle reports ended.
  ThreadHandle handle;
  // Why no thread could be made, in the system's words.
  std::optional<std::string> failure;

  bool Started() const { return !failure; }
};

// Owns every started thread, so that the window can wait
// for all of them at close (Stop the run, then JoinAll, then release its
// data) and reap the ended ones at each Start. Start may be called from a
// thread of the group (the splitter starts the availability workers).
class ThreadGroup {
 public:
  ThreadGroup() = default;
  // Joins every thread: its owner stops the runs first.
  ~ThreadGroup();
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;

  // Runs thread->ThreadBody() on a new thread. If no thread can be made,
  // the object is destroyed and the outcome says why: the system running out
  // of threads is a state a run handles, not an error that ends the program.
  ThreadStart Start(std::unique_ptr<WorkerThread> thread);

  // Consulted before each start; a non-zero errno fails the start with that
  // error, as the system would. Tests fail chosen starts through it; set it
  // before the group's first start.
  using StartGate = std::function<int(const WorkerThread& thread)>;
  void SetStartGate(StartGate gate) { gate_ = std::move(gate); }

  // Joins the threads that have ended; never waits for one that is going.
  void ReapEnded();

  // Waits until every thread of the group has ended, including threads
  // started meanwhile by threads of the group. Not to be called from a
  // thread of the group. Returns only once the threads' runs are stopped
  // or their work is done.
  void JoinAll();

  // Threads started and not yet joined.
  std::size_t Count() const;

 private:
  struct Entry {
    std::shared_ptr<const ThreadLife> life;
    pthread_t thread;
  };
  static void* ThreadMain(void* thread);

  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  StartGate gate_;
};

}  // namespace marloway
