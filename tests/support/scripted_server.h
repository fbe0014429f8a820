#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace marloway::testing {

// One thing the server does on a connection, in script order.
struct Step {
  enum class Kind { kReadRequest, kReadBytes, kSend, kTrickle, kPause, kClose, kReset };
  Kind kind;
  std::string bytes;
  std::size_t count = 0;
  int ms = 0;

  // Reads up to and including the empty line ending a request's headers.
  static Step ReadRequest() { return {Kind::kReadRequest, {}, 0, 0}; }
  static Step ReadBytes(std::size_t n) { return {Kind::kReadBytes, {}, n, 0}; }
  static Step Send(std::string bytes) { return {Kind::kSend, std::move(bytes), 0, 0}; }
  // Sends one byte at a time, `ms` apart.
  static Step Trickle(std::string bytes, int ms) { return {Kind::kTrickle, std::move(bytes), 0, ms}; }
  static Step Pause(int ms) { return {Kind::kPause, {}, 0, ms}; }
  static Step Close() { return {Kind::kClose, {}, 0, 0}; }
  // Closes with a TCP reset.
  static Step Reset() { return {Kind::kReset, {}, 0, 0}; }
};

using ConnectionScript = std::vector<Step>;

// "HTTP/1.1 <status>", the header lines, Content-Length, and the body.
std::string Reply(const std::string& status, const std::string& body = {},
                  const std::vector<std::string>& headers = {});

// A loopback TCP server on an ephemeral port. Connection i follows scripts[i]
// (the last script again for later ones); after its script a connection
// stays open until the client closes it. Records every byte it receives.
// "{PORT}" in sent bytes stands for the server's own port.
class ScriptedServer {
 public:
  explicit ScriptedServer(std::vector<ConnectionScript> scripts);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  int Port() const { return port_; }
  std::string Url(const std::string& path = "/") const;

  // Each request read by a ReadRequest step, in the order read.
  std::vector<std::string> Requests() const;
  // All bytes received, per connection, in the order accepted.
  std::vector<std::string> Received() const;
  int Connections() const;
  // Waits until the client has closed connection `index`.
  bool WaitForClientClose(int index, std::chrono::milliseconds timeout) const;
  // Waits until connection `index` has carried out its whole script.
  bool WaitForScriptEnd(int index, std::chrono::milliseconds timeout) const;
  // Waits until `count` requests have been read.
  bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  void AcceptLoop();
  void Serve(int fd, int index);
  void MarkScriptDone(int index);
  std::string WithPort(std::string text) const;
  bool Readable(int fd, int timeoutMs) const;
  // Sleeps that end early when the server stops; false then.
  bool PauseFor(int ms) const;

  std::vector<ConnectionScript> scripts_;
  int listenFd_ = -1;
  int stopFd_ = -1;
  int port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> requests_;
  std::vector<std::string> received_;
  std::vector<bool> clientClosed_;
  std::vector<bool> scriptDone_;
  std::vector<std::thread> threads_;
  std::thread acceptThread_;
};

}  // namespace marloway::testing

namespace marloway::testing {

// A loopback port whose accept queue is full, so that a further connect to it
// neither succeeds nor fails: the way to make a connect wait on loopback.
class StalledListener {
 public:
  StalledListener();
  ~StalledListener();
  StalledListener(const StalledListener&) = delete;
  StalledListener& operator=(const StalledListener&) = delete;
  int Port() const { return port_; }

 private:
  int listenFd_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

}  // namespace marloway::testing
