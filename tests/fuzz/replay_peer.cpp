/*
 * Runs a small poll loop on one thread that accepts loopback connections and answers them from a
 * prepared list of replies. The fuzzing thread hands over the list before the client connects, and
 * ends the input after the client has closed. The list, its position and the two flags are shared
 * under the mutex, while the connections belong to the loop alone. An eventfd wakes the loop when
 * a flag changes, and a condition variable reports back once everything left from the input is
 * gone.
 */
#include "replay_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace marloway::fuzzing {
namespace {

// Prints errno, so it has to be called straight after the call that failed.
[[noreturn]] void Fail(const char* what) {
  std::perror(what);
  std::abort();
}

}  // namespace

ReplayPeer::ReplayPeer(Mode mode, std::function<void(std::string_view)> checkRequest)
    : mode_(mode), checkRequest_(std::move(checkRequest)) {
  // Non-blocking, so that the loop that empties the accept queue at the end of an input stops when
  // nothing is queued.
  listenFd_.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listenFd_) Fail("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port; getsockname below reads back which one.
  address.sin_port = 0;
  if (::bind(listenFd_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    Fail("bind");
  if (::listen(listenFd_.Get(), 16) != 0) Fail("listen");
  socklen_t length = sizeof address;
  ::getsockname(listenFd_.Get(), reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  wakeFd_.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wakeFd_) Fail("eventfd");
  // Started last, because Loop uses both descriptors from its first turn.
  thread_ = std::thread([this] { Loop(); });
}

// The flag is set before the wake-up, or the loop could use up the event, see no reason to stop
// and sleep again. Connections are dropped only after the join, when no other thread can touch
// them.
ReplayPeer::~ReplayPeer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  Wake();
  thread_.join();
  DropAll();
}

// Needs no wake-up: the loop looks at the replies only when a connection or a request arrives.
void ReplayPeer::Begin(std::vector<std::string> replies) {
  std::lock_guard lock(mutex_);
  replies_ = std::move(replies);
  next_ = 0;
}

// Waking while holding the lock is fine: the loop blocks on the mutex until the wait releases it.
// The loop clears ending_ itself, so the predicate also covers spurious wake-ups.
void ReplayPeer::End() {
  std::unique_lock lock(mutex_);
  ending_ = true;
  Wake();
  idle_.wait(lock, [this] { return !ending_; });
}

void ReplayPeer::Wake() const {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wakeFd_.Get(), &one, sizeof one);
}

void ReplayPeer::Loop() {
  for (;;) {
    // Rebuilt on each turn: entry 0 is the wake-up, entry 1 the listener, and entry i stands for
    // connections_[i - 2].
    std::vector<pollfd> fds = {{wakeFd_.Get(), POLLIN, 0}, {listenFd_.Get(), POLLIN, 0}};
    for (const Connection& c : connections_) fds.push_back({c.fd.Get(), POLLIN, 0});
    // CloseIdle half-closes connections but does not erase them, so the entries above still match.
    if (::poll(fds.data(), fds.size(), CloseIdle()) < 0) {
      if (errno == EINTR) continue;
      Fail("poll");
    }
    if (fds[0].revents) {
      std::uint64_t count = 0;
      // Reading sets the counter back to zero; otherwise poll would return at once on each turn.
      [[maybe_unused]] const ssize_t n = ::read(wakeFd_.Get(), &count, sizeof count);
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      if (ending_) {
        // The client has closed everything it opened: whatever is still
        // queued or open belongs to the input that just ended.
        DropAll();
        // Each one still queued is taken and closed at once.
        while (UniqueFd(::accept4(listenFd_.Get(), nullptr, nullptr, SOCK_CLOEXEC))) {
        }
        ending_ = false;
        idle_.notify_all();
        // The other entries refer to connections that were just dropped, so the list must be built
        // afresh.
        continue;
      }
    }
    // Served in reverse so that erasing does not shift the ones still due.
    for (std::size_t i = fds.size(); i-- > 2;) {
      if (fds[i].revents == 0) continue;
      if (!Serve(connections_[i - 2]))
        connections_.erase(connections_.begin() + static_cast<long>(i - 2));
    }
    if (fds[1].revents) Accept();
  }
}

void ReplayPeer::Accept() {
  UniqueFd fd(::accept4(listenFd_.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  if (!fd) return;
  connections_.push_back({std::move(fd), {}, false});
  if (mode_ == Mode::kOnAccept) SendNext(connections_.back());
}

bool ReplayPeer::Serve(Connection& connection) {
  char buffer[16384];
  const ssize_t n = ::recv(connection.fd.Get(), buffer, sizeof buffer, 0);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
  if (n <= 0) {
    connection.fd.Reset();
    return false;
  }
  // These bytes are read only to be thrown away, which keeps poll quiet and lets the client's
  // close be noticed.
  if (mode_ == Mode::kOnAccept || connection.halfClosed) return true;
  // A request may come in pieces, or several in one read; an unfinished one stays here for the
  // next call.
  connection.pending.append(buffer, static_cast<std::size_t>(n));
  for (std::size_t end; !connection.halfClosed &&
                        (end = connection.pending.find("\r\n\r\n")) != std::string::npos;) {
    // Stops the idle clock while this request is answered; SendNext starts it again or
    // half-closes.
    connection.idleUntil = std::chrono::steady_clock::time_point::max();
    const std::string request = connection.pending.substr(0, end + 4);
    connection.pending.erase(0, end + 4);
    if (checkRequest_) checkRequest_(request);
    SendNext(connection);
  }
  return true;
}

void ReplayPeer::SendNext(Connection& connection) {
  std::string reply;
  // Stays true when no reply is left, so such a request gets only the half-close. With three
  // replies, the first two leave the connection open and the third closes it.
  bool last = true;
  {
    std::lock_guard lock(mutex_);
    if (next_ < replies_.size()) {
      reply = replies_[next_++];
      last = next_ == replies_.size();
    }
  }
  std::string_view rest = reply;
  while (!rest.empty()) {
    // MSG_NOSIGNAL turns a send to a closed client into an error, not a SIGPIPE that would end the
    // process.
    const ssize_t n = ::send(connection.fd.Get(), rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n > 0) {
      rest.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      // A client that has stopped reading has given up on this reply.
      pollfd p{connection.fd.Get(), POLLOUT, 0};
      if (::poll(&p, 1, 1000) > 0) continue;
    }
    break;
  }
  if (last || mode_ == Mode::kOnAccept) {
    ::shutdown(connection.fd.Get(), SHUT_WR);
    connection.halfClosed = true;
  } else {
    connection.idleUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(kIdleMs);
  }
}

int ReplayPeer::CloseIdle() {
  const auto now = std::chrono::steady_clock::now();
  int waitMs = -1;
  for (Connection& c : connections_) {
    if (c.halfClosed || c.idleUntil == std::chrono::steady_clock::time_point::max()) continue;
    if (c.idleUntil <= now) {
      ::shutdown(c.fd.Get(), SHUT_WR);
      c.halfClosed = true;
      continue;
    }
    // Rounded up: 0.4 ms cut down to 0 would make poll spin until the time is reached.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(c.idleUntil - now).count();
    if (waitMs < 0 || left < waitMs) waitMs = static_cast<int>(left);
  }
  return waitMs;
}

void ReplayPeer::DropAll() { connections_.clear(); }

// Gives at least one part, even for empty input. With maxParts 6 it cuts at most five times, and
// the sixth part keeps the rest, separators included.
std::vector<std::string> SplitReplies(std::string_view input, std::string_view separator,
                                      std::size_t maxParts) {
  std::vector<std::string> parts;
  while (parts.size() + 1 < maxParts) {
    const auto at = input.find(separator);
    if (at == std::string_view::npos) break;
    parts.emplace_back(input.substr(0, at));
    input.remove_prefix(at + separator.size());
  }
  parts.emplace_back(input);
  return parts;
}

}  // namespace marloway::fuzzing
