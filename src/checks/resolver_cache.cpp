#include "checks/resolver_cache.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/eventfd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "checks/fetch_failure.h"
#include "tables/unique_fd.h"

namespace marloway {
namespace {

using Key = std::pair<std::string, int>;

int ResolverNumber(int code) {
  switch (code) {
    case EAI_AGAIN: return kHostNotFoundTryAgain;
    case EAI_FAIL: return kNameServerFailure;
#ifdef EAI_NODATA
    case EAI_NODATA: return kNoAddressForName;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY: return kNoAddressForName;
#endif
    default: return kHostNotFound;
  }
}

ResolvedAddresses CopyAddresses(const addrinfo* list) {
  ResolvedAddresses out;
  for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
    if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    ResolvedAddress r;
    r.family = a->ai_family;
    r.socktype = a->ai_socktype;
    r.protocol = a->ai_protocol;
    std::memcpy(&r.address, a->ai_addr, a->ai_addrlen);
    r.length = a->ai_addrlen;
    out.push_back(r);
  }
  return out;
}

int GetAddresses(const std::string& host, int family, int flags, ResolvedAddresses& found) {
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = flags;
  addrinfo* list = nullptr;
  const int code = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (code == 0) {
    found = CopyAddresses(list);
    ::freeaddrinfo(list);
  }
  return code;
}

void SetPort(ResolvedAddress& a, int port) {
  const auto netPort = htons(static_cast<std::uint16_t>(port));
  if (a.family == AF_INET) {
    reinterpret_cast<sockaddr_in*>(&a.address)->sin_port = netPort;
  } else if (a.family == AF_INET6) {
    reinterpret_cast<sockaddr_in6*>(&a.address)->sin6_port = netPort;
  }
}

}  // namespace

class ResolverCache::PendingLookup {
 public:
  PendingLookup() : done_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!done_) throw FetchFailureError(FetchFailure::kSocketError, errno);
  }
  int Descriptor() const { return done_.Get(); }

  void Finish(int code, ResolvedAddresses found) {
    {
      std::lock_guard lock(mutex_);
      code_ = code;
      found_ = std::move(found);
      finished_ = true;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(done_.Get(), &one, sizeof one);
  }

  bool IsFinished() const {
    std::lock_guard lock(mutex_);
    return finished_;
  }

  ResolvedAddresses Result() const {
    std::lock_guard lock(mutex_);
    if (!finished_) throw FetchFailureError(FetchFailure::kConnectTimeout);
    if (code_ != 0 || found_.empty()) {
      throw FetchFailureError(FetchFailure::kSocketError, ResolverNumber(code_));
    }
    return found_;
  }

 private:
  UniqueFd done_;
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
  std::map<Key, Entry> entries;
  std::map<Key, std::shared_ptr<PendingLookup>> pending;
};

bool ResolverCache::Lookup::IsDone() const { return !pending_ || pending_->IsFinished(); }

int ResolverCache::Lookup::Descriptor() const { return pending_ ? pending_->Descriptor() : -1; }

ResolvedAddresses ResolverCache::Lookup::Addresses(int port) const {
  ResolvedAddresses out = pending_ ? pending_->Result() : ready_;
  for (ResolvedAddress& a : out) SetPort(a, port);
  return out;
}

ResolverCache::ResolverCache(Options options) : state_(std::make_shared<State>(std::move(options))) {}

// Helper threads still under way hold the state; they end on their own.
ResolverCache::~ResolverCache() = default;

ResolverCache& ResolverCache::Shared() {
  // Never destroyed: workers of a window that is still closing may resolve
  // while the program's statics go.
  static ResolverCache* const shared = new ResolverCache();
  return *shared;
}

int ResolverCache::SystemLookup(const std::string& host, int family, ResolvedAddresses& found) {
  return GetAddresses(host, family, AI_ADDRCONFIG, found);
}

ResolverCache::Lookup ResolverCache::Find(const std::string& host, int family) {
  Lookup answer;
  if (GetAddresses(host, family, AI_NUMERICHOST, answer.ready_) == 0 && !answer.ready_.empty()) {
    return answer;
  }
  answer.ready_.clear();
  const Key key{host, family};
  State& state = *state_;
  std::lock_guard lock(state.mutex);
  if (const auto kept = state.entries.find(key); kept != state.entries.end()) {
    if (state.options.now() < kept->second.expires) {
      answer.ready_ = kept->second.addresses;
      return answer;
    }
    state.entries.erase(kept);
  }
  if (const auto under = state.pending.find(key); under != state.pending.end()) {
    answer.pending_ = under->second;
    return answer;
  }

  // getaddrinfo cannot be interrupted, so the look-up runs on a helper
  // thread that the callers wait for with their deadline and the cancel
  // signal; a caller who gives up leaves it to finish alone.
  answer.pending_ = std::make_shared<PendingLookup>();
  state.pending[key] = answer.pending_;
  try {
    std::thread([state = state_, key, pending = answer.pending_] {
      ResolvedAddresses found;
      const int code = state->options.lookup(key.first, key.second, found);
      {
        std::lock_guard lock(state->mutex);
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
