#include "checks/socket_connection.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

#include "checks/cancel_signal.h"
#include "checks/fetch_failure.h"
#include "checks/resolver_cache.h"

namespace marloway {
namespace {

using Clock = std::chrono::steady_clock;

thread_local SocketWaitHook socketWaitHook;

// Rounds down and never goes below 0, because poll takes a negative timeout as waiting for ever.
int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// The one wait of the client: what `fd` is ready for (never 0), or 0 when
// the deadline passed; throws when the run is cancelled first.
short WaitReady(int fd, short events, Clock::time_point deadline, const CancelSignal* cancel) {
  for (;;) {
    pollfd fds[2] = {{fd, events, 0}, {cancel ? cancel->Descriptor() : -1, POLLIN, 0}};
    // Worked out afresh each round, so a wait interrupted by a signal does not start its full time
    // again.
    const int timeoutMs = RemainingMs(deadline);
    if (socketWaitHook) socketWaitHook(events, timeoutMs);
    const int n = ::poll(fds, cancel ? 2 : 1, timeoutMs);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FetchFailureError(FetchFailure::kSocketError, errno);
    }
    // Looked at before the socket: when both are ready, the cancel wins.
    if (cancel && (fds[1].revents & POLLIN)) throw FetchFailureError(FetchFailure::kCancelled);
    if (n > 0 && fds[0].revents != 0) return fds[0].revents;
    // With 0.4 ms left the timeout rounds to 0 and poll returns early; the loop then goes round
    // until the deadline has really passed.
    if (Clock::now() >= deadline) return 0;
  }
}

void ThrowIfCancelled(const CancelSignal* cancel) {
  if (cancel && cancel->IsTriggered()) throw FetchFailureError(FetchFailure::kCancelled);
}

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
    // Everything else, a resolver's internal failure included, counts as an unknown host.
    default: return kHostNotFound;
  }
}

// Returns the raw getaddrinfo code and leaves found untouched on failure. No service is passed, so
// the addresses carry port 0 until SetPort fills it in.
int GetAddresses(const std::string& host, int family, int flags, ResolvedAddresses& found) {
  addrinfo hints{};
  hints.ai_family = family;
  // Without a socket type, getaddrinfo would list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = flags;
  addrinfo* list = nullptr;
  const int code = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (code != 0) return code;
  found.clear();
  for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
    // Keeps the copy below within the fixed storage.
    if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    ResolvedAddress r;
    r.family = a->ai_family;
    r.socktype = a->ai_socktype;
    r.protocol = a->ai_protocol;
    std::memcpy(&r.address, a->ai_addr, a->ai_addrlen);
    r.length = a->ai_addrlen;
    found.push_back(r);
  }
  ::freeaddrinfo(list);
  return 0;
}

void SetPort(ResolvedAddress& a, int port) {
  const auto netPort = htons(static_cast<std::uint16_t>(port));
  if (a.family == AF_INET) {
    reinterpret_cast<sockaddr_in*>(&a.address)->sin_port = netPort;
  } else if (a.family == AF_INET6) {
    reinterpret_cast<sockaddr_in6*>(&a.address)->sin6_port = netPort;
  }
}

// A kept or numeric name costs no wait; a look-up under way is waited for
// like any socket, with the deadline and the cancel signal.
ResolvedAddresses Resolve(std::string_view host, int port, int family, Clock::time_point deadline,
                          const CancelSignal* cancel,
                          FetchFailure onTimeout = FetchFailure::kConnectTimeout) {
  if (host.empty()) throw FetchFailureError(FetchFailure::kSocketError, kHostNotFound);
  if (port < 0 || port > 65535) throw FetchFailureError(FetchFailure::kSocketError, EINVAL);
  ResolverCache::Lookup lookup = ResolverCache::Shared().Find(host, family);
  if (!lookup.IsDone() && !WaitReady(lookup.Descriptor(), POLLIN, deadline, cancel)) {
    throw FetchFailureError(onTimeout);
  }
  ResolvedAddresses addresses = std::move(lookup).Addresses();
  for (ResolvedAddress& a : addresses) SetPort(a, port);
  return addresses;
}

}  // namespace

void HearSocketWaitsOnThisThread(SocketWaitHook hook) { socketWaitHook = std::move(hook); }

int LookUpHost(const std::string& host, int family, ResolvedAddresses& found) {
  // AI_ADDRCONFIG leaves out address families for which this machine has no address configured.
  const int code = GetAddresses(host, family, AI_ADDRCONFIG, found);
  return code == 0 ? 0 : ResolverNumber(code);
}

bool ParseNumericHost(const std::string& host, int family, ResolvedAddresses& found) {
  // AI_NUMERICHOST forbids any name query, so an ordinary host name fails here at once.
  return GetAddresses(host, family, AI_NUMERICHOST, found) == 0;
}

CancelSignal::CancelSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  // ResolverCache::Find catches this type when it creates a look-up, and turns it into a
  // FetchFailureError.
  if (!fd_) throw std::system_error(errno, std::generic_category(), "eventfd");
}

void CancelSignal::Trigger() {
  // Only the first call writes; later ones find the flag set and return.
  if (triggered_.exchange(true, std::memory_order_acq_rel)) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(fd_.Get(), &one, sizeof one);
}

FetchWatch::FetchWatch(const FetchBounds& bounds, Clock::time_point start)
    : bounds_(bounds),
      start_(start),
      window_(std::chrono::milliseconds(bounds.windowMs)),
      slot_(std::max<Clock::duration>(window_ / 32, Clock::duration(1))) {}

void FetchWatch::Note(Clock::time_point now, std::size_t bytes) {
  const Clock::time_point slotEnd = start_ + ((now - start_) / slot_ + 1) * slot_;
  if (!slots_.empty() && slots_.back().first == slotEnd) {
    slots_.back().second += bytes;
  } else {
    slots_.emplace_back(slotEnd, bytes);
  }
  inWindow_ += bytes;
}

void FetchWatch::DropOld(Clock::time_point now) {
  while (!slots_.empty() && slots_.front().first + window_ <= now) {
    inWindow_ -= slots_.front().second;
    slots_.pop_front();
  }
}

FetchWatch::Clock::time_point FetchWatch::Deadline(Clock::time_point now) {
  DropOld(now);
  const Clock::time_point total = start_ + std::chrono::milliseconds(bounds_.totalMs);
  // Past the first window, the window falls short once the oldest slots
  // that keep it at windowBytes have left it.
  Clock::time_point shortOfBytes = start_ + window_;
  std::size_t remaining = inWindow_;
  for (const auto& [slotEnd, bytes] : slots_) {
    if (remaining < bounds_.windowBytes) break;
    remaining -= bytes;
    shortOfBytes = std::max(shortOfBytes, slotEnd + window_);
  }
  return std::min(total, shortOfBytes);
}

void SocketConnection::BeginFetch(const FetchBounds& bounds) {
  watch_.emplace(bounds, Clock::now());
}

SocketConnection::Clock::time_point SocketConnection::DeadlineFor(int timeoutMs, bool& byFetch) {
  const auto now = Clock::now();
  const auto own = now + std::chrono::milliseconds(timeoutMs);
  byFetch = false;
  if (!watch_) return own;
  const auto fetch = watch_->Deadline(now);
  if (fetch >= own) return own;
  byFetch = true;
  return fetch;
}

void SocketConnection::Connect(std::string_view host, int port, int timeoutMs) {
  Close();
  ThrowIfCancelled(cancel_);
  bool byFetch = false;
  const auto deadline = DeadlineFor(timeoutMs, byFetch);
  const FetchFailure onTimeout =
      byFetch ? FetchFailure::kFetchTimeout : FetchFailure::kConnectTimeout;
  const ResolvedAddresses addresses = Resolve(host, port, AF_UNSPEC, deadline, cancel_, onTimeout);
  int lastError = ECONNREFUSED;
  for (const ResolvedAddress& a : addresses) {
    UniqueFd socket(::socket(a.family, a.socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.protocol));
    if (!socket) {
      lastError = errno;
      continue;
    }
    if (::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&a.address), a.length) != 0) {
      if (errno != EINPROGRESS) {
        lastError = errno;
        continue;
      }
      const short ready = WaitReady(socket.Get(), POLLOUT, deadline, cancel_);
      if (!ready) throw FetchFailureError(onTimeout);
      // Only a connect that failed reports an error or a hang-up; then its
      // number is worth a call.
      if ((ready & (POLLERR | POLLHUP)) != 0) {
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(socket.Get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
        lastError = error != 0 ? error : ECONNREFUSED;
        continue;
      }
    }
    // Nagle's rule is left on: each request goes in one write after the
    // answer to the last one, and Linux holds back a short segment only
    // while an earlier short one is unanswered, so it never delays ours.
    fd_ = std::move(socket);
    return;
  }
  throw FetchFailureError(FetchFailure::kSocketError, lastError);
}

void SocketConnection::Close() {
  // Cleared so that a first read on the next connection does not inherit the wait meant for this
  // one.
  awaitingReply_ = false;
  if (fd_) {
    // We close only what we are done with, so a reset loses nothing, and it
    // leaves no TIME_WAIT on our side: tens of thousands of those toward one
    // site made every connect search long for a free local port, and past a
    // few hundred connections a second they would use the ports up.
    const linger reset{1, 0};
    ::setsockopt(fd_.Get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  }
  fd_.Reset();
}

// Meant for a connection idle between requests, when nothing should be arriving. Silence means it
// is usable; an end of stream, an error or even an unasked-for byte makes it stale. The peek
// leaves that byte in place.
bool SocketConnection::IsStale() const {
  if (!fd_) return true;
  pollfd p{fd_.Get(), POLLIN, 0};
  if (::poll(&p, 1, 0) == 0) return false;
  char c;
  const ssize_t n = ::recv(fd_.Get(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
  return !(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
}

std::size_t SocketConnection::ReadSome(char* buffer, std::size_t size, int timeoutMs) {
  if (!fd_) throw FetchFailureError(FetchFailure::kNotConnected);
  bool byFetch = false;
  const auto deadline = DeadlineFor(timeoutMs, byFetch);
  const FetchFailure onTimeout = byFetch ? FetchFailure::kFetchTimeout : FetchFailure::kReadTimeout;
  // Bytes that are already there would let a dripping peer past its
  // deadline on every read.
  if (byFetch && deadline <= Clock::now()) throw FetchFailureError(onTimeout);
  if (std::exchange(awaitingReply_, false) && !WaitReady(fd_.Get(), POLLIN, deadline, cancel_)) {
    throw FetchFailureError(onTimeout);
  }
  for (;;) {
    ThrowIfCancelled(cancel_);
    const ssize_t n = ::recv(fd_.Get(), buffer, size, 0);
    if (n >= 0) {
      if (watch_ && n > 0) watch_->Note(Clock::now(), static_cast<std::size_t>(n));
      return static_cast<std::size_t>(n);
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      throw FetchFailureError(FetchFailure::kSocketError, errno);
    }
    if (!WaitReady(fd_.Get(), POLLIN, deadline, cancel_)) throw FetchFailureError(onTimeout);
  }
}

void SocketConnection::WriteAll(std::string_view data, int timeoutMs) {
  if (!fd_) throw FetchFailureError(FetchFailure::kNotConnected);
  while (!data.empty()) {
    ThrowIfCancelled(cancel_);
    const ssize_t n = ::send(fd_.Get(), data.data(), data.size(), MSG_NOSIGNAL);
    if (n >= 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      throw FetchFailureError(FetchFailure::kSocketError, errno);
    }
    bool byFetch = false;
    const auto deadline = DeadlineFor(timeoutMs, byFetch);
    if (!WaitReady(fd_.Get(), POLLOUT, deadline, cancel_)) {
      throw FetchFailureError(byFetch ? FetchFailure::kFetchTimeout : FetchFailure::kWriteTimeout);
    }
  }
  awaitingReply_ = true;
}

std::array<std::uint8_t, 4> SocketConnection::ResolveIPv4(const std::string& host, int timeoutMs,
                                                          const CancelSignal* cancel) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  const ResolvedAddresses addresses = Resolve(host, 0, AF_INET, deadline, cancel);
  // The list is never empty here, because a look-up without addresses throws in Resolve.
  const auto* in = reinterpret_cast<const sockaddr_in*>(&addresses.front().address);
  std::array<std::uint8_t, 4> bytes{};
  // s_addr is in network order, so bytes[0] is the leftmost number of the written address on any
  // machine.
  std::memcpy(bytes.data(), &in->sin_addr.s_addr, 4);
  return bytes;
}

}  // namespace marloway
