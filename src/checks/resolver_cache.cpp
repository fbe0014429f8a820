#include "checks/resolver_cache.h"

#include <map>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "checks/cancel_signal.h"
#include "checks/fetch_failure.h"

namespace marloway {
namespace {

using Key = std::pair<std::string, int>;

// Looks a name up without copying it into a Key.
struct KeyOrder {
  using is_transparent = void;
  using Probe = std::pair<std::string_view, int>;
  static Probe View(const Key& k) { return {k.first, k.second}; }
  static Probe View(const Probe& p) { return p; }
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    return View(a) < View(b);
  }
};

}  // namespace

// The one-way signal that stops a run serves as the look-up's done mark:
// it is pollable and stays readable once given.
class ResolverCache::PendingLookup {
 public:
  int Descriptor() const { return done_.Descriptor(); }

  void Finish(int code, ResolvedAddresses found) {
    {
      std::lock_guard lock(mutex_);
      code_ = code;
      found_ = std::move(found);
      finished_ = true;
    }
    done_.Trigger();
  }

  bool IsFinished() const {
    std::lock_guard lock(mutex_);
    return finished_;
  }

  ResolvedAddresses Result() const {
    std::lock_guard lock(mutex_);
    if (!finished_) throw FetchFailureError(FetchFailure::kConnectTimeout);
    if (code_ != 0 || found_.empty()) {
      throw FetchFailureError(FetchFailure::kSocketError, code_ != 0 ? code_ : kHostNotFound);
    }
    return found_;
  }

 private:
  CancelSignal done_;
  mutable std::mutex mutex_;
  bool finished_ = false;
  int code_ = 0;
  ResolvedAddresses found_;
};

struct ResolverCache::State {
  explicit State(Options o) : options(std::move(o)) {}

  struct Entry {
    ResolvedAddresses addresses;
    Clock::time_point expires;
  };

  // Called with `mutex` held. When full, expired names go first, then the
  // one that would expire soonest.
  void Keep(const Key& key, ResolvedAddresses addresses) {
    if (options.capacity == 0) return;
    const auto now = options.now();
    if (entries.size() >= options.capacity && entries.find(key) == entries.end()) {
      std::erase_if(entries, [now](const auto& kept) { return kept.second.expires <= now; });
      if (entries.size() >= options.capacity) {
        auto soonest = entries.begin();
        for (auto it = entries.begin(); it != entries.end(); ++it) {
          if (it->second.expires < soonest->second.expires) soonest = it;
        }
        entries.erase(soonest);
      }
    }
    entries[key] = Entry{std::move(addresses), now + options.lifetime};
  }

  const Options options;
  std::mutex mutex;
  std::map<Key, Entry, KeyOrder> entries;
  std::map<Key, std::shared_ptr<PendingLookup>, KeyOrder> pending;
};

bool ResolverCache::Lookup::IsDone() const { return !pending_ || pending_->IsFinished(); }

int ResolverCache::Lookup::Descriptor() const { return pending_ ? pending_->Descriptor() : -1; }

ResolvedAddresses ResolverCache::Lookup::Addresses() const& {
  return pending_ ? pending_->Result() : ready_;
}

ResolvedAddresses ResolverCache::Lookup::Addresses() && {
  return pending_ ? pending_->Result() : std::move(ready_);
}

ResolverCache::ResolverCache(Options options)
    : state_(std::make_shared<State>(std::move(options))) {}

// Helper threads still under way hold the state; they end on their own.
ResolverCache::~ResolverCache() = default;

ResolverCache& ResolverCache::Shared() {
  // Never destroyed: workers of a window that is still closing may resolve
  // while the program's statics go.
  static ResolverCache* const shared = new ResolverCache();
  return *shared;
}

ResolverCache::Lookup ResolverCache::Find(std::string_view hostText, int family) {
  Lookup answer;
  State& state = *state_;
  const KeyOrder::Probe probe{hostText, family};
  // Called with the mutex held.
  const auto takeKept = [&] {
    const auto kept = state.entries.find(probe);
    if (kept == state.entries.end()) return false;
    if (state.options.now() < kept->second.expires) {
      answer.ready_ = kept->second.addresses;
      return true;
    }
    state.entries.erase(kept);
    return false;
  };
  // A kept name was no address when it was kept, and stays none: looking
  // there first spares the numeric parse on every connection.
  {
    std::lock_guard lock(state.mutex);
    if (takeKept()) return answer;
  }
  const std::string host(hostText);
  if (ParseNumericHost(host, family, answer.ready_) && !answer.ready_.empty()) return answer;
  answer.ready_.clear();
  const Key key{host, family};
  std::lock_guard lock(state.mutex);
  // A look-up may have ended and been kept since.
  if (takeKept()) return answer;
  if (const auto under = state.pending.find(key); under != state.pending.end()) {
    answer.pending_ = under->second;
    return answer;
  }

  // getaddrinfo cannot be interrupted, so the look-up runs on a helper
  // thread that the callers wait for with their deadline and the cancel
  // signal; a caller who gives up leaves it to finish alone.
  try {
    answer.pending_ = std::make_shared<PendingLookup>();
    state.pending[key] = answer.pending_;
    std::thread([state = state_, key, pending = answer.pending_] {
      ResolvedAddresses found;
      const int code = state->options.lookup(key.first, key.second, found);
      {
        std::lock_guard stateLock(state->mutex);
        if (code == 0 && !found.empty()) state->Keep(key, found);
        const auto it = state->pending.find(key);
        if (it != state->pending.end() && it->second == pending) state->pending.erase(it);
      }
      pending->Finish(code, std::move(found));
    }).detach();
  } catch (const std::system_error& e) {
    state.pending.erase(key);
    throw FetchFailureError(FetchFailure::kSocketError, e.code().value());
  }
  return answer;
}

std::size_t ResolverCache::Size() const {
  std::lock_guard lock(state_->mutex);
  return state_->entries.size();
}

}  // namespace marloway
