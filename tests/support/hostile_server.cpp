/*
 * Accepts loopback connections on one thread and serves each on a thread of its own, which reads a
 * request head or a greeting of fixed size and then plays a list of acts on the socket. Connection
 * sockets are non-blocking, and waiting is done in poll, together with an eventfd that the
 * destructor makes readable, so that one write wakes every thread. The mutex guards the recorded
 * targets and the two counts, which tests may read while connections are still being served.
 */
#include "hostile_server.h"

#include "loopback_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace marloway::testing {

HostileServer::HostileServer(Answer answer) : answer_(std::move(answer)) { Listen(); }

HostileServer::HostileServer(std::size_t greetingBytes, Acts acts)
    : greetingBytes_(greetingBytes), greetingActs_(std::move(acts)) {
  Listen();
}

void HostileServer::Listen() {
  // Nothing reads this eventfd, so after the destructor's write it stays readable and ends later
  // waits as well as the current ones.
  stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stopFd_ < 0) throw std::runtime_error("hostile server cannot make its stop signal");
  listenFd_ = ListenOnLoopback(port_, "hostile server");
  acceptThread_ = std::thread([this] { AcceptLoop(); });
}

HostileServer::~HostileServer() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(stopFd_, &one, sizeof one);
  // Only the accept thread adds to threads_, so it is joined first; after that the vector can be
  // walked without a lock.
  acceptThread_.join();
  for (auto& t : threads_) t.join();
  ::close(listenFd_);
  ::close(stopFd_);
}

std::string HostileServer::HostPort() const { return "127.0.0.1:" + std::to_string(port_); }
std::string HostileServer::Origin() const { return "http://" + HostPort(); }

std::vector<std::string> HostileServer::Targets() const {
  std::lock_guard lock(mutex_);
  return targets_;
}

std::size_t HostileServer::Connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

std::uint64_t HostileServer::BytesSent() const {
  std::lock_guard lock(mutex_);
  return bytesSent_;
}

bool HostileServer::WaitForTargets(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return targets_.size() >= count; });
}

// True only when fd is ready and no stop was signalled; if both happen at once, the stop wins. A
// timeout of -1 waits without limit.
bool HostileServer::Wait(int fd, short events, int timeoutMs) const {
  pollfd fds[2] = {{fd, events, 0}, {stopFd_, POLLIN, 0}};
  for (;;) {
    const int n = ::poll(fds, 2, timeoutMs);
    if (n < 0 && errno == EINTR) continue;
    return n > 0 && fds[1].revents == 0 && fds[0].revents != 0;
  }
}

bool HostileServer::PauseFor(int ms) const {
  pollfd p{stopFd_, POLLIN, 0};
  // poll gives 0 only when the full time has passed, so a stop cuts the pause short and yields
  // false.
  return ::poll(&p, 1, ms) == 0;
}

void HostileServer::AcceptLoop() {
  for (;;) {
    if (!Wait(listenFd_, POLLIN, -1)) return;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) continue;
    {
      std::lock_guard lock(mutex_);
      ++connections_;
    }
    threads_.emplace_back([this, fd] { Serve(fd); });
  }
}

bool HostileServer::SendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // Without MSG_NOSIGNAL, sending to a client that has gone away would raise SIGPIPE and by
    // default end the whole test process.
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
      std::lock_guard lock(mutex_);
      bytesSent_ += static_cast<std::uint64_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && Wait(fd, POLLOUT, -1)) continue;
    return false;
  }
  return true;
}

bool HostileServer::ReadUntil(int fd, std::string& pending, std::size_t size, const char* terminator) {
  for (;;) {
    // A null terminator selects the byte count. The check comes before any read, because pending
    // may already hold the next request, received together with the last one.
    if (terminator ? pending.find(terminator) != std::string::npos : pending.size() >= size) return true;
    if (!Wait(fd, POLLIN, -1)) return false;
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) return false;
    pending.append(buf, static_cast<std::size_t>(n));
  }
}

void HostileServer::HoldUntilClientCloses(int fd) {
  char buf[4096];
  // What the client still sends is read and dropped, since the end of its stream shows only after
  // that data.
  while (Wait(fd, POLLIN, -1)) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) return;
  }
}

// True means the acts ran out and the connection can take another request; false tells Serve to
// close it.
bool HostileServer::Perform(int fd, const Acts& acts) {
  for (const Act& act : acts) {
    switch (act.kind) {
      case Act::Kind::kSend:
        if (!SendAll(fd, act.bytes.data(), act.bytes.size())) return false;
        break;
      case Act::Kind::kTrickle:
        for (const char c : act.bytes) {
          // The pause comes before each byte, the first included: 5 bytes at 20 ms take at least
          // 100 ms.
          if (!PauseFor(act.ms) || !SendAll(fd, &c, 1)) return false;
        }
        break;
      case Act::Kind::kPause:
        if (!PauseFor(act.ms)) return false;
        break;
      case Act::Kind::kRepeat:
        for (std::size_t i = 0; i < act.times; ++i) {
          if (!SendAll(fd, act.bytes.data(), act.bytes.size())) return false;
        }
        break;
      case Act::Kind::kClose:
        ::shutdown(fd, SHUT_WR);
        HoldUntilClientCloses(fd);
        return false;
      case Act::Kind::kReset: {
        // Lingering switched on with a time of zero makes the close in Serve drop unsent data and
        // send a reset instead of an orderly end.
        linger l{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        return false;
      }
      case Act::Kind::kHang:
        HoldUntilClientCloses(fd);
        return false;
    }
  }
  return true;
}

void HostileServer::Serve(int fd) {
  std::string pending;
  if (!answer_) {
    if (ReadUntil(fd, pending, greetingBytes_, nullptr) && Perform(fd, greetingActs_)) {
      HoldUntilClientCloses(fd);
    }
    ::close(fd);
    return;
  }
  while (ReadUntil(fd, pending, 0, "\r\n\r\n")) {
    const std::size_t end = pending.find("\r\n\r\n");
    const std::string head = pending.substr(0, end);
    pending.erase(0, end + 4);
    const std::size_t first = head.find(' ');
    const std::size_t second = first == std::string::npos ? first : head.find(' ', first + 1);
    HostileRequest request;
    request.origin = Origin();
    // For "GET /a HTTP/1.1" first is 3 and second is 6, so 2 characters from position 4 are taken:
    // "/a". Without a second space the length is huge and substr takes the rest of the head.
    if (first != std::string::npos) request.target = head.substr(first + 1, second - first - 1);
    {
      std::lock_guard lock(mutex_);
      // Recorded before the acts run, so that a test can wait for a request whose answer hangs.
      targets_.push_back(request.target);
      changed_.notify_all();
    }
    if (!Perform(fd, answer_(request))) break;
  }
  ::close(fd);
}

}  // namespace marloway::testing
