#include "event_loop_clock.h"

#include <dlfcn.h>

#include <QAbstractEventDispatcher>

#include <algorithm>
#include <atomic>
#include <chrono>

namespace marloway::bench::event_loop_clock {
namespace {

// GLib's types, by their C calling convention: the descriptors are only
// passed through, so their layout does not matter here. GLib is already in
// the process (Qt's dispatcher uses it); its symbols are looked up rather
// than linked so that the bench needs no GLib headers.
using PollFunction = int (*)(void* descriptors, unsigned count, int timeoutMs);
using DefaultContext = void* (*)();
using SetPollFunction = void (*)(void* context, PollFunction poll);
using GetPollFunction = PollFunction (*)(void* context);

struct State {
  PollFunction wait = nullptr;
  std::int64_t busySinceNs = -1;
  // Read by the bench's own thread at the phases' ends.
  std::atomic<std::int64_t> count{0};
  std::int64_t longestUnkeptNs = 0;
  std::int64_t* noteEnd = nullptr;
  std::vector<Iteration> kept;
};
State state;

int TimedPoll(void* descriptors, unsigned count, int timeoutMs) {
  const std::int64_t end = NowNs();
  if (state.busySinceNs >= 0) {
    state.count.store(state.count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    const std::int64_t busy = end - state.busySinceNs;
    // Full, the store keeps no more; the longest of the rest is still seen.
    if (busy >= kKeptNs && state.kept.size() < state.kept.capacity()) {
      state.kept.push_back({state.busySinceNs, end});
    } else {
      state.longestUnkeptNs = std::max(state.longestUnkeptNs, busy);
    }
  }
  if (state.noteEnd) {
    *state.noteEnd = end;
    state.noteEnd = nullptr;
  }
  const int ready = state.wait(descriptors, count, timeoutMs);
  state.busySinceNs = NowNs();
  return ready;
}

template <typename Function>
Function Find(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_DEFAULT, name));
}

}  // namespace

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::optional<std::string> Install() {
  QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
  if (!dispatcher || !dispatcher->inherits("QEventDispatcherGlib")) {
    return std::string("the event dispatcher is ") +
           (dispatcher ? dispatcher->metaObject()->className() : "none") + ", not GLib's";
  }
  const auto defaultContext = Find<DefaultContext>("g_main_context_default");
  const auto setPoll = Find<SetPollFunction>("g_main_context_set_poll_func");
  const auto getPoll = Find<GetPollFunction>("g_main_context_get_poll_func");
  if (!defaultContext || !setPoll || !getPoll)
    return std::string("GLib's main context functions are not found");
  void* context = defaultContext();
  state.wait = getPoll(context);
  if (!state.wait) return std::string("GLib's main context has no poll function");
  // Reserved, not touched: only the pages written count in the memory figures.
  state.kept.reserve(1 << 18);
  setPoll(context, &TimedPoll);
  return std::nullopt;
}

const std::vector<Iteration>& Kept() { return state.kept; }
std::int64_t LongestUnkeptNs() { return state.longestUnkeptNs; }
std::int64_t Count() { return state.count.load(std::memory_order_relaxed); }
void NoteEndOfThisIteration(std::int64_t* endNs) { state.noteEnd = endNs; }

}  // namespace marloway::bench::event_loop_clock
