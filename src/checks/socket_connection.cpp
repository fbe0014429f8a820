#include "checks/socket_connection.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "checks/cancel_signal.h"
#include "checks/fetch_failure.h"

namespace marloway {
namespace {

using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// The one wait of the client: true when `fd` is ready for `events`, false
// when the deadline passed; throws when the run is cancelled first.
bool WaitReady(int fd, short events, Clock::time_point deadline, const CancelSignal* cancel) {
  for (;;) {
    pollfd fds[2] = {{fd, events, 0}, {cancel ? cancel->Descriptor() : -1, POLLIN, 0}};
    const int n = ::poll(fds, cancel ? 2 : 1, RemainingMs(deadline));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FetchFailureError(FetchFailure::kSocketError, errno);
    }
    if (cancel && (fds[1].revents & POLLIN)) throw FetchFailureError(FetchFailure::kCancelled);
    if (n > 0 && fds[0].revents != 0) return true;
    if (Clock::now() >= deadline) return false;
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
    default: return kHostNotFound;
  }
}

struct AddrInfoDeleter {
  void operator()(addrinfo* a) const {
    if (a) ::freeaddrinfo(a);
  }
};
using AddrInfoList = std::unique_ptr<addrinfo, AddrInfoDeleter>;

// getaddrinfo cannot be interrupted, so names that need a look-up are
// resolved on a helper thread; the caller waits for it with the deadline and
// the cancel signal, and on giving up leaves the helper to finish alone.
struct PendingLookup {
  std::mutex mutex;
  int code = 0;
  addrinfo* result = nullptr;
  UniqueFd doneFd{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  ~PendingLookup() {
    if (result) ::freeaddrinfo(result);
  }
};

AddrInfoList Resolve(const std::string& host, int port, int family, Clock::time_point deadline,
                     const CancelSignal* cancel) {
  if (host.empty()) throw FetchFailureError(FetchFailure::kSocketError, kHostNotFound);
  if (port < 0 || port > 65535) throw FetchFailureError(FetchFailure::kSocketError, EINVAL);
  const std::string service = std::to_string(port);
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) == 0) return AddrInfoList(found);

  auto lookup = std::make_shared<PendingLookup>();
  if (!lookup->doneFd) throw FetchFailureError(FetchFailure::kSocketError, errno);
  hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
  std::thread([lookup, host, service, hints] {
    addrinfo* res = nullptr;
    const int code = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
    std::lock_guard lock(lookup->mutex);
    lookup->code = code;
    lookup->result = res;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(lookup->doneFd.Get(), &one, sizeof one);
  }).detach();
  if (!WaitReady(lookup->doneFd.Get(), POLLIN, deadline, cancel)) {
    throw FetchFailureError(FetchFailure::kConnectTimeout);
  }
  std::lock_guard lock(lookup->mutex);
  if (lookup->code != 0 || lookup->result == nullptr) {
    throw FetchFailureError(FetchFailure::kSocketError, ResolverNumber(lookup->code));
  }
  return AddrInfoList(std::exchange(lookup->result, nullptr));
}

}  // namespace

CancelSignal::CancelSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!fd_) throw std::system_error(errno, std::generic_category(), "eventfd");
}

void CancelSignal::Trigger() {
  if (triggered_.exchange(true, std::memory_order_acq_rel)) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(fd_.Get(), &one, sizeof one);
}

void SocketConnection::Connect(const std::string& host, int port, int timeoutMs) {
  Close();
  ThrowIfCancelled(cancel_);
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  const AddrInfoList addresses = Resolve(host, port, AF_UNSPEC, deadline, cancel_);
  int lastError = ECONNREFUSED;
  for (const addrinfo* a = addresses.get(); a != nullptr; a = a->ai_next) {
    UniqueFd socket(::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                             a->ai_protocol));
    if (!socket) {
      lastError = errno;
      continue;
    }
    if (::connect(socket.Get(), a->ai_addr, a->ai_addrlen) != 0) {
      if (errno != EINPROGRESS) {
        lastError = errno;
        continue;
      }
      if (!WaitReady(socket.Get(), POLLOUT, deadline, cancel_)) {
        throw FetchFailureError(FetchFailure::kConnectTimeout);
      }
      int error = 0;
      socklen_t length = sizeof error;
      ::getsockopt(socket.Get(), SOL_SOCKET, SO_ERROR, &error, &length);
      if (error != 0) {
        lastError = error;
        continue;
      }
    }
    const int one = 1;
    ::setsockopt(socket.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    fd_ = std::move(socket);
    return;
  }
  throw FetchFailureError(FetchFailure::kSocketError, lastError);
}

void SocketConnection::Close() {
  awaitingReply_ = false;
  fd_.Reset();
}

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
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  if (std::exchange(awaitingReply_, false) && !WaitReady(fd_.Get(), POLLIN, deadline, cancel_)) {
    throw FetchFailureError(FetchFailure::kReadTimeout);
  }
  for (;;) {
    ThrowIfCancelled(cancel_);
    const ssize_t n = ::recv(fd_.Get(), buffer, size, 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      throw FetchFailureError(FetchFailure::kSocketError, errno);
    }
    if (!WaitReady(fd_.Get(), POLLIN, deadline, cancel_)) {
      throw FetchFailureError(FetchFailure::kReadTimeout);
    }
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
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    if (!WaitReady(fd_.Get(), POLLOUT, deadline, cancel_)) {
      throw FetchFailureError(FetchFailure::kWriteTimeout);
    }
  }
  awaitingReply_ = true;
}

std::array<std::uint8_t, 4> SocketConnection::ResolveIPv4(const std::string& host, int timeoutMs,
                                                          const CancelSignal* cancel) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  const AddrInfoList addresses = Resolve(host, 0, AF_INET, deadline, cancel);
  const auto* in = reinterpret_cast<const sockaddr_in*>(addresses->ai_addr);
  std::array<std::uint8_t, 4> bytes{};
  std::memcpy(bytes.data(), &in->sin_addr.s_addr, 4);
  return bytes;
}

}  // namespace marloway
