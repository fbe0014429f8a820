#include "scripted_server.h"

#include "loopback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>

namespace marloway::testing {

std::string Reply(const std::string& status, const std::string& body,
                  const std::vector<std::string>& headers) {
  std::string out = "HTTP/1.1 " + status + "\r\n";
  for (const auto& h : headers) out += h + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  return out;
}

std::string ScriptedServer::WithPort(std::string text) const {
  const std::string mark = "{PORT}";
  for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark)) {
    text.replace(at, mark.size(), std::to_string(port_));
  }
  return text;
}

ScriptedServer::ScriptedServer(std::vector<ConnectionScript> scripts) : scripts_(std::move(scripts)) {
  stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stopFd_ < 0) throw std::runtime_error("scripted server cannot make its stop signal");
  listenFd_ = ListenOnLoopback(port_, "scripted server");
  acceptThread_ = std::thread([this] { AcceptLoop(); });
}

ScriptedServer::~ScriptedServer() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(stopFd_, &one, sizeof one);
  acceptThread_.join();
  for (auto& t : threads_) t.join();
  ::close(listenFd_);
  ::close(stopFd_);
}

std::string ScriptedServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> ScriptedServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::string> ScriptedServer::Received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

int ScriptedServer::Connections() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(received_.size());
}

bool ScriptedServer::WaitForClientClose(int index, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    return index < static_cast<int>(clientClosed_.size()) && clientClosed_[index];
  });
}

bool ScriptedServer::WaitForScriptEnd(int index, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    return index < static_cast<int>(scriptDone_.size()) && scriptDone_[index];
  });
}

bool ScriptedServer::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

bool ScriptedServer::Readable(int fd, int timeoutMs) const {
  pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd_, POLLIN, 0}};
  const int n = ::poll(fds, 2, timeoutMs);
  return n > 0 && fds[1].revents == 0 && fds[0].revents != 0;
}

bool ScriptedServer::PauseFor(int ms) const {
  pollfd p{stopFd_, POLLIN, 0};
  return ::poll(&p, 1, ms) == 0;
}

void ScriptedServer::MarkScriptDone(int index) {
  std::lock_guard lock(mutex_);
  scriptDone_[index] = true;
  changed_.notify_all();
}

void ScriptedServer::AcceptLoop() {
  for (;;) {
    if (!Readable(listenFd_, -1)) return;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int index;
    {
      std::lock_guard lock(mutex_);
      index = static_cast<int>(received_.size());
      received_.emplace_back();
      clientClosed_.push_back(false);
      scriptDone_.push_back(false);
    }
    threads_.emplace_back([this, fd, index] { Serve(fd, index); });
  }
}

void ScriptedServer::Serve(int fd, int index) {
  const ConnectionScript& script =
      scripts_.empty() ? ConnectionScript{} : scripts_[std::min<std::size_t>(index, scripts_.size() - 1)];
  std::string pending;  // received, not yet taken by a read step
  bool peerClosed = false;
  auto receiveMore = [&]() {
    if (peerClosed || !Readable(fd, -1)) return false;
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      peerClosed = true;
      std::lock_guard lock(mutex_);
      clientClosed_[index] = true;
      changed_.notify_all();
      return false;
    }
    pending.append(buf, static_cast<std::size_t>(n));
    std::lock_guard lock(mutex_);
    received_[index].append(buf, static_cast<std::size_t>(n));
    return true;
  };
  auto sendAll = [&](std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  };

  bool open = true;
  for (const Step& step : script) {
    if (!open) break;
    switch (step.kind) {
      case Step::Kind::kReadRequest: {
        std::size_t end;
        while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
          if (!receiveMore()) break;
        }
        if (end == std::string::npos) {
          open = false;
          break;
        }
        std::lock_guard lock(mutex_);
        requests_.push_back(pending.substr(0, end + 4));
        pending.erase(0, end + 4);
        changed_.notify_all();
        break;
      }
      case Step::Kind::kReadBytes:
        while (pending.size() < step.count) {
          if (!receiveMore()) break;
        }
        if (pending.size() < step.count) open = false;
        pending.erase(0, std::min(step.count, pending.size()));
        break;
      case Step::Kind::kSend:
        open = sendAll(WithPort(step.bytes));
        break;
      case Step::Kind::kTrickle:
        for (const char c : step.bytes) {
          if (!sendAll(std::string_view(&c, 1)) || !PauseFor(step.ms)) {
            open = false;
            break;
          }
        }
        break;
      case Step::Kind::kPause:
        open = PauseFor(step.ms);
        break;
      case Step::Kind::kClose:
        ::shutdown(fd, SHUT_WR);
        open = false;
        break;
      case Step::Kind::kReset: {
        linger l{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        ::close(fd);
        MarkScriptDone(index);
        return;
      }
    }
  }
  MarkScriptDone(index);
  // Keep the connection until the client lets go or the server stops.
  while (receiveMore()) {
  }
  ::close(fd);
}

}  // namespace marloway::testing

namespace marloway::testing {

StalledListener::StalledListener() {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, 0) != 0 || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("stalled listener cannot listen on loopback");
  }
  port_ = ntohs(addr.sin_port);
  // Fill the queue until a connect no longer completes at once.
  for (int i = 0; i < 16; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    fillers_.push_back(fd);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) continue;
    if (errno != EINPROGRESS) break;
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, 200) == 0) break;  // this one is stalled: the queue is full
  }
}

StalledListener::~StalledListener() {
  for (const int fd : fillers_) ::close(fd);
  ::close(listenFd_);
}

}  // namespace marloway::testing
