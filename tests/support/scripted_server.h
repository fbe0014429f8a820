#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tables/unique_fd.h"

namespace marloway::testing {

// One thing the server does on a connection, in script order.
struct Step {
  enum class Kind {
    kReadRequest,
    kReadBytes,
    kSend,
    kTrickle,
    kPause,
    kRepeat,
    kClose,
    kReset,
    kHang
  };
  Kind kind;
  std::string bytes;
  std::size_t count = 0;
  int ms = 0;

  // Reads up to and including the empty line ending a request's headers.
  static Step ReadRequest() { return {Kind::kReadRequest, {}, 0, 0}; }
  static Step ReadBytes(std::size_t n) { return {Kind::kReadBytes, {}, n, 0}; }
  static Step Send(std::string bytes) { return {Kind::kSend, std::move(bytes), 0, 0}; }
  // Sends each byte after a pause of `ms`.
  static Step Trickle(std::string bytes, int ms) {
    return {Kind::kTrickle, std::move(bytes), 0, ms};
  }
  static Step Pause(int ms) { return {Kind::kPause, {}, 0, ms}; }
  // `unit` sent `times` times in a row: huge or endless replies from a small
  // buffer. Ends early when the client goes away.
  static Step Repeat(std::string unit, std::size_t times) {
    return {Kind::kRepeat, std::move(unit), times, 0};
  }
  static Step Endless(std::string unit) { return Repeat(std::move(unit), SIZE_MAX); }
  // Ends sending; the connection is held until the client closes it.
  static Step Close() { return {Kind::kClose, {}, 0, 0}; }
  // Closes with a TCP reset.
  static Step Reset() { return {Kind::kReset, {}, 0, 0}; }
  // Sends nothing more and holds the connection until the client closes it.
  static Step Hang() { return {Kind::kHang, {}, 0, 0}; }
};

using ConnectionScript = std::vector<Step>;

// "HTTP/1.1 <status>", the header lines, Content-Length, and the body.
std::string Reply(const std::string& status, const std::string& body = {},
                  const std::vector<std::string>& headers = {});

// A request head as a ReadRequest step took it.
struct ScriptedRequest {
  std::string target;  // as on the request line
  std::string origin;  // "http://127.0.0.1:<port>" of the server that read it
};

// A loopback TCP server on an ephemeral port, well-behaved or hostile as its
// steps say. Connection i follows scripts[i] (the last script again for later
// ones); after its script a connection stays open until the client closes
// it. Made by Answering instead, it reads request after request on each
// connection and carries out the steps the answer function gives for each;
// steps that end with the connection open go on to the next request. Records
// every byte it receives. "{PORT}" in sent bytes stands for the server's own
// port. Every wait and pause ends at once when the server is destroyed.
class ScriptedServer {
 public:
  using Answer = std::function<ConnectionScript(const ScriptedRequest&)>;

  explicit ScriptedServer(std::vector<ConnectionScript> scripts);
  static std::unique_ptr<ScriptedServer> Answering(Answer answer);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  int Port() const { return port_; }
  std::string HostPort() const;  // "127.0.0.1:<port>"
  std::string Url(const std::string& path = "/") const;

  // Each request read, whole, in the order read.
  std::vector<std::string> Requests() const;
  // The request-line targets of the same requests.
  std::vector<std::string> Targets() const;
  // All bytes received, per connection, in the order accepted.
  std::vector<std::string> Received() const;
  int Connections() const;
  // Waits until the client has closed connection `index`.
  bool WaitForClientClose(std::size_t index, std::chrono::milliseconds timeout) const;
  // Waits until connection `index` has carried out its whole script.
  bool WaitForScriptEnd(std::size_t index, std::chrono::milliseconds timeout) const;
  // Waits until `count` requests have been read.
  bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;
  // Waits until `count` bytes of trickles have been sent, on all connections.
  bool WaitForTrickledBytes(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  struct Link;
  // A second parameter, so that a braced list never reads as an answer.
  ScriptedServer(Answer answer, bool answering);
  // How a connection is left when its steps end.
  enum class Outcome { kOpen, kHeld, kDropped };

  void Listen();
  void AcceptLoop();
  void Serve(UniqueFd fd, std::size_t index);
  Outcome Perform(Link& link, const ConnectionScript& steps);
  bool ReadRequest(Link& link, ScriptedRequest* request);
  bool ReceiveMore(Link& link);
  bool SendAll(Link& link, std::string_view data);
  void HoldUntilClientCloses(Link& link);
  void MarkScriptDone(std::size_t index);
  std::string WithPort(std::string text) const;
  // Waits for `events` on `fd`; false when the server stops first.
  bool Wait(int fd, short events) const;
  // Sleeps that end early when the server stops; false then.
  bool PauseFor(int ms) const;

  std::vector<ConnectionScript> scripts_;
  Answer answer_;
  int port_ = 0;
  UniqueFd listener_;
  UniqueFd stop_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> requests_;
  std::vector<std::string> targets_;
  std::vector<std::string> received_;
  std::vector<bool> clientClosed_;
  std::vector<bool> scriptDone_;
  std::size_t trickled_ = 0;
  std::vector<std::thread> threads_;
  std::thread acceptThread_;
};

}  // namespace marloway::testing
