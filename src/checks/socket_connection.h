#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "tables/unique_fd.h"

namespace marloway {

class CancelSignal;

// Hears every wait of the calling thread's sockets as it is handed to poll:
// the events waited for and the time-out in milliseconds. Tests read the
// client's time-outs here; an empty function stops the hearing.
using SocketWaitHook = std::function<void(short events, int timeoutMs)>;
void HearSocketWaitsOnThisThread(SocketWaitHook hook);

// The client's contact with the operating system's sockets: a TCP
// connection whose every wait (name resolution, connect, read, write) has a
// deadline and ends at once when the cancel signal fires. Failures are thrown
// as FetchFailureError. socket_connection.cpp makes every socket, resolver
// and eventfd call of the client, CancelSignal's included, so a port to
// another system replaces that file; outside it the client calls only
// inet_pton (public_suffixes.cpp) and close (tables/unique_fd.h).
class SocketConnection {
 public:
  explicit SocketConnection(const CancelSignal* cancel) : cancel_(cancel) {}
  SocketConnection(const SocketConnection&) = delete;
  SocketConnection& operator=(const SocketConnection&) = delete;

  // Resolves `host` and connects to the first address that accepts, all
  // within `timeoutMs` ("Connect timed out." past it).
  void Connect(std::string_view host, int port, int timeoutMs);
  void Close();
  bool IsOpen() const { return fd_.IsValid(); }

  // An idle connection that the peer has closed, reset, or sent bytes on
  // unasked is no use for the next request.
  bool IsStale() const;

  // Waits at most `timeoutMs` for data; returns 0 once the peer has closed.
  std::size_t ReadSome(char* buffer, std::size_t size, int timeoutMs);
  // Each wait for room in the send buffer is bounded by `timeoutMs`.
  void WriteAll(std::string_view data, int timeoutMs);

  // An IPv4 address of `host`, most significant byte first.
  static std::array<std::uint8_t, 4> ResolveIPv4(const std::string& host, int timeoutMs,
                                                 const CancelSignal* cancel);

 private:
  const CancelSignal* cancel_;
  UniqueFd fd_;
  // Right after a request the reply cannot be there yet: the first read
  // waits before it tries, which saves a read that would only say "later".
  bool awaitingReply_ = false;
};

}  // namespace marloway
