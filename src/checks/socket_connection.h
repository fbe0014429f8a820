#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tables/unique_fd.h"

namespace marloway {

class CancelSignal;

// Hears every wait of the calling thread's sockets as it is handed to poll:
// the events waited for and the time-out in milliseconds. Tests read the
// client's time-outs here; an empty function stops the hearing.
using SocketWaitHook = std::function<void(short events, int timeoutMs)>;
void HearSocketWaitsOnThisThread(SocketWaitHook hook);

// Bounds on one fetch as a whole, beside the bound on each wait: a peer that
// sends a byte just before every wait would end would otherwise hold its
// worker for as long as it likes.
struct FetchBounds {
  int windowMs;
  std::size_t windowBytes;  // at least this many in every windowMs once that much has passed
  int totalMs;
};

// When a fetch under FetchBounds runs out of time. Bytes are counted in
// slots of 1/32 of the window, so that a fast reply keeps a few dozen
// counts, not one per read; a slot counts until its end leaves the window,
// which errs on the reply's side by at most one slot.
class FetchWatch {
 public:
  using Clock = std::chrono::steady_clock;
  FetchWatch(const FetchBounds& bounds, Clock::time_point start);
  void Note(Clock::time_point now, std::size_t bytes);
  // The first moment at which the fetch is over its bounds if nothing more
  // comes; it may already have passed.
  Clock::time_point Deadline(Clock::time_point now);

 private:
  void DropOld(Clock::time_point now);

  FetchBounds bounds_;
  Clock::time_point start_;
  Clock::duration window_;
  Clock::duration slot_;
  std::deque<std::pair<Clock::time_point, std::size_t>> slots_;  // slot end, bytes
  std::size_t inWindow_ = 0;
};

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

  // Until EndFetch every wait, connects included, also ends at the fetch's
  // bounds, with kFetchTimeout.
  void BeginFetch(const FetchBounds& bounds);
  void EndFetch() { watch_.reset(); }

  // An IPv4 address of `host`, most significant byte first.
  static std::array<std::uint8_t, 4> ResolveIPv4(const std::string& host, int timeoutMs,
                                                 const CancelSignal* cancel);

 private:
  using Clock = std::chrono::steady_clock;
  // The earlier of a wait's own deadline and the fetch's; `byFetch` says
  // whether the fetch's is the one.
  Clock::time_point DeadlineFor(int timeoutMs, bool& byFetch);

  const CancelSignal* cancel_;
  UniqueFd fd_;
  std::optional<FetchWatch> watch_;
  // Right after a request the reply cannot be there yet: the first read
  // waits before it tries, which saves a read that would only say "later".
  bool awaitingReply_ = false;
};

}  // namespace marloway
