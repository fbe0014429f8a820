#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tables/unique_fd.h"

namespace marloway::fuzzing {

// A loopback TCP peer that plays the other end of the client for one fuzz
// input at a time, on its own thread, on an ephemeral port of 127.0.0.1.
// A real socket keeps every read and time-out of the client's socket layer in
// the path being fuzzed; one listener for the whole run keeps exec/s up.
class ReplayPeer {
 public:
  enum class Mode {
    // Each request (up to its empty line) is answered by the next reply; the
    // last reply, or a request with none left, half-closes the connection,
    // and so does a client that asks nothing more within kIdleMs, as a
    // server's keep-alive time-out would: a reply framed so that the client
    // waits for more then ends at once instead of costing a read time-out.
    kPerRequest,
    // Each new connection gets the next reply at once, then a half-close:
    // a proxy that answers its handshake with whatever the input holds.
    kOnAccept,
  };
  // `checkRequest` sees each whole request in kPerRequest mode, on the
  // peer's thread.
  explicit ReplayPeer(Mode mode, std::function<void(std::string_view)> checkRequest = {});
  ~ReplayPeer();
  ReplayPeer(const ReplayPeer&) = delete;
  ReplayPeer& operator=(const ReplayPeer&) = delete;

  static constexpr int kIdleMs = 2;

  int Port() const { return port_; }

  // Starts serving one input's replies.
  void Begin(std::vector<std::string> replies);
  // Ends the input once the client has closed its side: drops every
  // connection and waits until the peer is idle again.
  void End();

 private:
  struct Connection {
    UniqueFd fd;
    std::string pending;
    bool halfClosed = false;
    std::chrono::steady_clock::time_point idleUntil = std::chrono::steady_clock::time_point::max();
  };

  void Loop();
  void Wake() const;
  void Accept();
  // False when the connection is done with and has been closed.
  bool Serve(Connection& connection);
  void SendNext(Connection& connection);
  void DropAll();
  // Half-closes the connections whose client has been idle too long; the
  // poll time-out until the next one is due, -1 for none.
  int CloseIdle();

  const Mode mode_;
  const std::function<void(std::string_view)> checkRequest_;
  UniqueFd listenFd_;
  UniqueFd wakeFd_;
  int port_ = 0;

  std::mutex mutex_;
  std::condition_variable idle_;
  bool stopping_ = false;
  bool ending_ = false;
  std::vector<std::string> replies_;
  std::size_t next_ = 0;

  std::vector<Connection> connections_;  // the peer's thread only
  std::thread thread_;
};

// Splits a fuzz input into the replies of successive requests.
std::vector<std::string> SplitReplies(std::string_view input, std::string_view separator,
                                      std::size_t maxParts);

}  // namespace marloway::fuzzing
