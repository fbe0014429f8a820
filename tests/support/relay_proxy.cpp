/*
 * Accepts clients on one thread and gives each connection a thread of its own, which polls the
 * client, the origins opened for it and the shared stop event as one set. Request heads are cut
 * out of the client's bytes and sent to the origin they name, while origin bytes go back unparsed.
 * The destructor signals stop once, then joins the accept thread before the relay threads.
 */
#include "relay_proxy.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <stdexcept>

#include "loopback_listener.h"

namespace marloway::testing {
namespace {

// send may take only part of the data, so the rest is offered again. MSG_NOSIGNAL turns a peer
// that has gone into a false result instead of a SIGPIPE that would end the test process.
bool SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The port of "GET http://127.0.0.1:<port>/... HTTP/1.1"; 0 for any other
// request line.
int OriginPort(const std::string& head) {
  const std::string mark = " http://127.0.0.1:";
  const auto at = head.find(mark);
  // The mark counts only on the request line, not in a later header such as Referer.
  if (at == std::string::npos || at > head.find('\n')) return 0;
  int port = 0;
  for (std::size_t i = at + mark.size(); i < head.size() && head[i] >= '0' && head[i] <= '9'; ++i) {
    port = port * 10 + (head[i] - '0');
    // Checked after each digit, so port cannot overflow: 65536 gives 0 at its fifth digit.
    if (port > 65535) return 0;
  }
  return port;
}

}  // namespace

RelayProxy::RelayProxy() {
  stop_.Reset(::eventfd(0, EFD_CLOEXEC));
  if (!stop_) throw std::runtime_error("relay proxy cannot make its stop signal");
  listener_ = ListenOnLoopback(port_, "relay proxy");
  acceptThread_ = std::thread([this] { AcceptLoop(); });
}

RelayProxy::~RelayProxy() {
  // No thread reads the event, so it stays readable and wakes them all.
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(stop_.Get(), &one, sizeof one);
  acceptThread_.join();
  // Only the accept thread adds to threads_, so after its join the list is final and needs no
  // lock.
  for (auto& t : threads_) t.join();
}

int RelayProxy::ClientConnections() const {
  std::lock_guard lock(mutex_);
  return clients_;
}

void RelayProxy::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listener_.Get(), POLLIN, 0}, {stop_.Get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno == EINTR) continue;
    if (fds[1].revents) return;
    UniqueFd client(::accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!client) continue;
    {
      std::lock_guard lock(mutex_);
      ++clients_;
    }
    threads_.emplace_back([this, c = std::move(client)]() mutable { Relay(std::move(c)); });
  }
}

void RelayProxy::Relay(UniqueFd client) {
  std::map<int, UniqueFd> origins;  // by port
  std::string pending;
  for (;;) {
    std::vector<pollfd> fds = {{stop_.Get(), POLLIN, 0}, {client.Get(), POLLIN, 0}};
    for (const auto& [port, fd] : origins) fds.push_back({fd.Get(), POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents) return;
    char buf[65536];
    if (fds[1].revents) {
      const ssize_t n = ::recv(client.Get(), buf, sizeof buf, 0);
      if (n <= 0) return;
      pending.append(buf, static_cast<std::size_t>(n));
      // One recv may bring several heads or part of one; an unfinished head stays in pending for
      // the next round.
      for (auto end = pending.find("\r\n\r\n"); end != std::string::npos;
           end = pending.find("\r\n\r\n")) {
        const std::string head = pending.substr(0, end + 4);
        pending.erase(0, end + 4);
        const int port = OriginPort(head);
        if (port == 0) return;
        auto& origin = origins[port];
        if (!origin) origin = ConnectToLoopback(port);
        if (!origin || !SendAll(origin.Get(), head)) return;
      }
    }
    for (std::size_t i = 2; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      const ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
      if (n <= 0 || !SendAll(client.Get(), std::string_view(buf, static_cast<std::size_t>(n))))
        return;
    }
  }
}

}  // namespace marloway::testing
