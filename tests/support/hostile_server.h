#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace marloway::testing {

// One thing a hostile server does on a connection, in order.
struct Act {
  enum class Kind { kSend, kTrickle, kPause, kRepeat, kClose, kReset, kHang };
  Kind kind;
  std::string bytes;
  std::size_t times = 0;
  int ms = 0;

  static Act Send(std::string bytes) { return {Kind::kSend, std::move(bytes), 0, 0}; }
  // Each byte after a pause of `ms`.
  static Act Trickle(std::string bytes, int ms) { return {Kind::kTrickle, std::move(bytes), 0, ms}; }
  static Act Pause(int ms) { return {Kind::kPause, {}, 0, ms}; }
  // `unit` sent `times` times in a row: endless or huge replies from a small
  // buffer. Ends early when the client goes away.
  static Act Repeat(std::string unit, std::size_t times) {
    return {Kind::kRepeat, std::move(unit), times, 0};
  }
  static Act Endless(std::string unit) { return Repeat(std::move(unit), SIZE_MAX); }
  // Ends sending; the connection is held until the client closes it.
  static Act Close() { return {Kind::kClose, {}, 0, 0}; }
  // Closes with a TCP reset.
  static Act Reset() { return {Kind::kReset, {}, 0, 0}; }
  // Sends nothing more and holds the connection until the client closes it.
  static Act Hang() { return {Kind::kHang, {}, 0, 0}; }
};
using Acts = std::vector<Act>;

struct HostileRequest {
  std::string target;  // as on the request line
  std::string origin;  // "http://127.0.0.1:<port>" of this server
};

// A loopback server on an ephemeral port that misbehaves on purpose. In HTTP
// mode every request head it reads is answered by the acts the answer
// function gives; when they end without closing, the next request on that
// connection is read. In greeting mode (for proxies) it reads a fixed number
// of bytes of each connection and then does the same acts every time.
// Every wait ends at once when the server is destroyed.
class HostileServer {
 public:
  using Answer = std::function<Acts(const HostileRequest&)>;

  explicit HostileServer(Answer answer);
  HostileServer(std::size_t greetingBytes, Acts acts);
  ~HostileServer();
  HostileServer(const HostileServer&) = delete;
  HostileServer& operator=(const HostileServer&) = delete;

  int Port() const { return port_; }
  std::string Origin() const;    // "http://127.0.0.1:<port>"
  std::string HostPort() const;  // "127.0.0.1:<port>"

  std::vector<std::string> Targets() const;
  std::size_t Connections() const;
  // Bytes the clients have accepted from this server.
  std::uint64_t BytesSent() const;
  bool WaitForTargets(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  void Listen();
  void AcceptLoop();
  void Serve(int fd);
  // False once the connection is over.
  bool Perform(int fd, const Acts& acts);
  bool SendAll(int fd, const char* data, std::size_t size);
  // Reads into `pending` until it holds `size` bytes or `terminator`.
  bool ReadUntil(int fd, std::string& pending, std::size_t size, const char* terminator);
  void HoldUntilClientCloses(int fd);
  bool Wait(int fd, short events, int timeoutMs) const;
  bool PauseFor(int ms) const;

  Answer answer_;
  std::size_t greetingBytes_ = 0;
  Acts greetingActs_;
  int listenFd_ = -1;
  int stopFd_ = -1;
  int port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> targets_;
  std::size_t connections_ = 0;
  std::uint64_t bytesSent_ = 0;
  std::vector<std::thread> threads_;
  std::thread acceptThread_;
};

}  // namespace marloway::testing
