/*
 * Plays scripted steps against TCP clients. The accept thread gives each connection an index, adds
 * its slots to the per-connection records and starts a thread in Serve, which performs the steps
 * and then drops the connection or holds it until the client closes. Records are kept under one
 * mutex and announced through one condition variable, on which the test's waiting calls block.
 * Sockets are non-blocking and the server's own waits also poll the stop event, which is how the
 * destructor gets its threads to end.
 */
#include "scripted_server.h"

#include "loopback_listener.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace marloway::testing {

std::string Reply(const std::string& status, const std::string& body,
                  const std::vector<std::string>& headers) {
  std::string out = "HTTP/1.1 " + status + "\r\n";
  for (const auto& h : headers) out += h + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  return out;
}

// Used only by the thread serving the connection, so fd and pending need no lock. The index picks
// the connection's slots in received_, clientClosed_ and scriptDone_, which do need it.
struct ScriptedServer::Link {
  UniqueFd fd;
  std::size_t index;
  std::string pending;  // received, not yet taken by a read step
};

ScriptedServer::ScriptedServer(std::vector<ConnectionScript> scripts)
    : scripts_(std::move(scripts)) {
  Listen();
}

ScriptedServer::ScriptedServer(Answer answer, bool) : answer_(std::move(answer)) { Listen(); }

std::unique_ptr<ScriptedServer> ScriptedServer::Answering(Answer answer) {
  // std::make_unique cannot reach the private constructor, hence the plain new.
  return std::unique_ptr<ScriptedServer>(new ScriptedServer(std::move(answer), true));
}

void ScriptedServer::Listen() {
  stop_.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!stop_) throw std::runtime_error("scripted server cannot make its stop signal");
  listener_ = ListenOnLoopback(port_, "scripted server");
  // Started last, because the loop uses both descriptors from its first step.
  acceptThread_ = std::thread([this] { AcceptLoop(); });
}

// The event is written once and never read, so it also stops a thread that begins to wait later.
// The accept thread is joined first, since it alone adds to threads_.
ScriptedServer::~ScriptedServer() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(stop_.Get(), &one, sizeof one);
  acceptThread_.join();
  for (auto& t : threads_) t.join();
}

std::string ScriptedServer::HostPort() const { return "127.0.0.1:" + std::to_string(port_); }

std::string ScriptedServer::Url(const std::string& path) const {
  return "http://" + HostPort() + path;
}

std::string ScriptedServer::WithPort(std::string text) const {
  const std::string mark = "{PORT}";
  // With port 8080, "{PORT}/a" becomes "8080/a". The search starts over after each replacement and
  // ends because digits cannot form a new mark.
  for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark)) {
    text.replace(at, mark.size(), std::to_string(port_));
  }
  return text;
}

std::vector<std::string> ScriptedServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::string> ScriptedServer::Targets() const {
  std::lock_guard lock(mutex_);
  return targets_;
}

std::vector<std::string> ScriptedServer::Received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

int ScriptedServer::Connections() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(received_.size());
}

bool ScriptedServer::WaitForClientClose(std::size_t index,
                                        std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The index is checked first, as the connection may not have been accepted yet and then has no
  // slot.
  return changed_.wait_for(lock, timeout,
                           [&] { return index < clientClosed_.size() && clientClosed_[index]; });
}

bool ScriptedServer::WaitForScriptEnd(std::size_t index, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout,
                           [&] { return index < scriptDone_.size() && scriptDone_[index]; });
}

bool ScriptedServer::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

// Stop wins even when fd is ready as well. An error or hang-up on fd counts as ready, so the
// caller's next recv or send is what reports it.
bool ScriptedServer::Wait(int fd, short events) const {
  pollfd fds[2] = {{fd, events, 0}, {stop_.Get(), POLLIN, 0}};
  for (;;) {
    const int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    return n > 0 && fds[1].revents == 0 && fds[0].revents != 0;
  }
}

bool ScriptedServer::PauseFor(int ms) const {
  pollfd p{stop_.Get(), POLLIN, 0};
  // poll gives 0 only when the whole time has passed without a stop.
  return ::poll(&p, 1, ms) == 0;
}

void ScriptedServer::MarkScriptDone(std::size_t index) {
  std::lock_guard lock(mutex_);
  scriptDone_[index] = true;
  changed_.notify_all();
}

void ScriptedServer::AcceptLoop() {
  while (Wait(listener_.Get(), POLLIN)) {
    UniqueFd fd(::accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!fd) continue;
    std::size_t index;
    {
      // The three lists grow together under one lock, and before the thread that writes to these
      // slots starts.
      std::lock_guard lock(mutex_);
      index = received_.size();
      received_.emplace_back();
      clientClosed_.push_back(false);
      scriptDone_.push_back(false);
    }
    threads_.emplace_back(
        [this, fd = std::move(fd), index]() mutable { Serve(std::move(fd), index); });
  }
}

bool ScriptedServer::ReceiveMore(Link& link) {
  for (;;) {
    if (!Wait(link.fd.Get(), POLLIN)) return false;
    char buf[4096];
    const ssize_t n = ::recv(link.fd.Get(), buf, sizeof buf, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    std::lock_guard lock(mutex_);
    // A failed recv, such as after a reset by the client, is recorded as a close just like an
    // orderly end.
    if (n <= 0) {
      clientClosed_[link.index] = true;
      changed_.notify_all();
      return false;
    }
    // Read steps consume pending, while received_ keeps every byte for the test.
    link.pending.append(buf, static_cast<std::size_t>(n));
    received_[link.index].append(buf, static_cast<std::size_t>(n));
    return true;
  }
}

bool ScriptedServer::WaitForTrickledBytes(std::size_t count,
                                          std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return trickled_ >= count; });
}

bool ScriptedServer::SendAll(Link& link, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(link.fd.Get(), data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A client that reads slowly (or not at all) holds the reply back.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && Wait(link.fd.Get(), POLLOUT))
      continue;
    return false;
  }
  return true;
}

bool ScriptedServer::ReadRequest(Link& link, ScriptedRequest* request) {
  std::size_t end;
  while ((end = link.pending.find("\r\n\r\n")) == std::string::npos) {
    if (!ReceiveMore(link)) return false;
  }
  // Bytes after the empty line stay in pending, so the next step finds a body or a pipelined
  // request there without another recv.
  const std::string head = link.pending.substr(0, end + 4);
  link.pending.erase(0, end + 4);
  // The target runs from the first space to the next space or carriage return: "GET /a HTTP/1.1"
  // gives "/a". The head ends in an empty line, so second is found whenever first is; without a
  // space the target is empty.
  const std::size_t first = head.find(' ');
  const std::size_t second =
      first == std::string::npos ? first : head.find_first_of(" \r", first + 1);
  const std::string target =
      first == std::string::npos ? "" : head.substr(first + 1, second - first - 1);
  if (request) *request = {target, Url("")};
  // Both lists grow under one lock, so entry i of each belongs to the same request.
  std::lock_guard lock(mutex_);
  requests_.push_back(head);
  targets_.push_back(target);
  changed_.notify_all();
  return true;
}

// Late bytes still reach received_; pending is emptied because no step will read it any more.
void ScriptedServer::HoldUntilClientCloses(Link& link) {
  while (ReceiveMore(link)) link.pending.clear();
}

// A failed step or a reset gives kDropped. Close and Hang give kHeld at once, so steps after them
// are not run. Running out of steps gives kOpen, which lets an answering server read the next
// request.
ScriptedServer::Outcome ScriptedServer::Perform(Link& link, const ConnectionScript& steps) {
  for (const Step& step : steps) {
    switch (step.kind) {
      case Step::Kind::kReadRequest:
        if (!ReadRequest(link, nullptr)) return Outcome::kDropped;
        break;
      case Step::Kind::kReadBytes:
        // An earlier read may have left enough bytes in pending already, and then nothing is
        // received here.
        while (link.pending.size() < step.count) {
          if (!ReceiveMore(link)) return Outcome::kDropped;
        }
        link.pending.erase(0, step.count);
        break;
      case Step::Kind::kSend:
        if (!SendAll(link, WithPort(step.bytes))) return Outcome::kDropped;
        break;
      case Step::Kind::kTrickle:
        for (const char c : step.bytes) {
          if (!PauseFor(step.ms) || !SendAll(link, std::string_view(&c, 1)))
            return Outcome::kDropped;
          {
            // Counted only after the byte was sent, so a test waiting for 3 wakes with three bytes
            // handed to the socket.
            std::lock_guard<std::mutex> lock(mutex_);
            ++trickled_;
          }
          changed_.notify_all();
        }
        break;
      case Step::Kind::kPause:
        if (!PauseFor(step.ms)) return Outcome::kDropped;
        break;
      case Step::Kind::kRepeat:
        // For an endless reply the count is SIZE_MAX, and in practice the loop ends through a
        // failed SendAll.
        for (std::size_t i = 0; i < step.count; ++i) {
          if (!SendAll(link, step.bytes)) return Outcome::kDropped;
        }
        break;
      // Only the sending half is shut down, so the server can still read and notice when the
      // client closes.
      case Step::Kind::kClose: ::shutdown(link.fd.Get(), SHUT_WR); return Outcome::kHeld;
      case Step::Kind::kReset: {
        // Lingering with a zero timeout makes the close send a reset; the close itself comes in
        // Serve, through fd.Reset.
        linger l{1, 0};
        ::setsockopt(link.fd.Get(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
        return Outcome::kDropped;
      }
      case Step::Kind::kHang: return Outcome::kHeld;
    }
  }
  return Outcome::kOpen;
}

void ScriptedServer::Serve(UniqueFd fd, std::size_t index) {
  Link link{std::move(fd), index, {}};
  Outcome outcome = Outcome::kOpen;
  if (answer_) {
    ScriptedRequest request;
    while (outcome == Outcome::kOpen) {
      // The answer function runs on the connection's thread without the lock, so connections
      // served side by side may call it at the same time.
      outcome = ReadRequest(link, &request) ? Perform(link, answer_(request)) : Outcome::kDropped;
    }
  } else if (!scripts_.empty()) {
    // With two scripts, connection 0 takes the first and connections 1, 2 and later take the
    // second. An empty list runs no steps, and the connection is just held.
    outcome = Perform(link, scripts_[std::min(index, scripts_.size() - 1)]);
  }
  // Closed before the script is marked done, so a test woken by WaitForScriptEnd finds a dropped
  // connection already closed. Holding comes after the mark, since it lasts until the client
  // leaves.
  if (outcome == Outcome::kDropped) link.fd.Reset();
  MarkScriptDone(index);
  if (outcome != Outcome::kDropped) HoldUntilClientCloses(link);
}

}  // namespace marloway::testing
