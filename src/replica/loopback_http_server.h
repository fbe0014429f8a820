#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tables/unique_fd.h"

namespace marloway {

// A small HTTP/1.1 server on 127.0.0.1 and an ephemeral port, one thread per
// connection. It stands in for the outside web services in tests and in the
// offline demo, so it favours predictable behaviour over speed: every wait it
// makes (reads, delays, hangs) ends at once when the server stops.
class LoopbackHttpServer {
 public:
  using Header = std::pair<std::string, std::string>;

  struct Request {
    std::string method;
    std::string target;   // exactly as on the request line
    std::string version;  // "HTTP/1.1"
    std::vector<Header> headers;
    std::string raw;               // the request line, headers and blank line as received
    std::uint64_t connection = 0;  // unique per accepted connection of this server
    int indexOnConnection = 0;     // 0 for the first request of a connection

    // First header of that name (letter case ignored), or empty.
    std::string HeaderValue(std::string_view name) const;
    // The target without a leading "http://host[:port]" (proxies send the
    // absolute form): "/path?query".
    std::string OriginForm() const;
    // OriginForm up to the first "?", and the part after it (empty if none).
    std::string Path() const;
    std::string Query() const;
  };

  struct Reply {
    enum class Framing {
      kContentLength,  // "Content-Length" header
      kChunked,        // "Transfer-Encoding: chunked", chunks of chunkSize bytes
      kCloseDelimited  // no length; the body ends when the connection closes
    };

    int status = 200;
    std::string reason;  // empty: the usual phrase for the status
    // Sent as given, after the status line. A "Content-Type", "Content-Length"
    // or "Transfer-Encoding" given here replaces the one the server would add.
    std::vector<Header> headers;
    std::string body;
    Framing framing = Framing::kContentLength;
    std::size_t chunkSize = 1024;

    bool close = false;                      // "Connection: close", then close
    std::chrono::milliseconds delay{0};      // before the first byte of the reply
    std::chrono::milliseconds bodyDelay{0};  // between the headers and the body
    bool hang = false;                       // never answer; close only at Stop or
                                             // when the client goes away
    bool drop = false;                       // close at once without a byte
    bool closeAfterHeaders = false;          // send status line and headers, then close
    // When not empty: these bytes are sent instead of a built reply, then the
    // connection closes (delay still applies).
    std::string raw;

    static Reply Page(std::string body);
    static Reply Status(int status, std::string body = {});
    static Reply Redirect(std::string location, int status = 302);
    static Reply Raw(std::string bytes);

    // The status line, headers and framed body as they go on the wire.
    std::string Serialise() const;
  };

  using Handler = std::function<Reply(const Request&)>;

  // Binds and listens at once (so Port() is known); serving begins with
  // Start(). Throws std::system_error when the socket cannot be set up.
  // The handler is called from the connection threads, concurrently.
  explicit LoopbackHttpServer(Handler handler);
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  void Start();
  // Closes the listener and every connection and joins every thread.
  // Idempotent; returns promptly even while replies are delayed or hanging.
  void Stop();

  std::uint16_t Port() const { return port_; }
  std::string HostPort() const;  // "127.0.0.1:port"
  std::string Origin() const;    // "http://127.0.0.1:port"

  std::size_t AcceptedConnections() const { return accepted_.load(); }
  std::size_t OpenConnections() const { return open_.load(); }
  // Waits until no more than count connections are open (clients that went
  // away, or were closed by the server); false if the time ran out first.
  bool WaitForOpenConnectionsAtMost(std::size_t count, std::chrono::milliseconds timeout) const;

  // Request head limits; a request beyond them is answered 431 and closed.
  static constexpr std::size_t kMaxLineBytes = 8192;
  static constexpr std::size_t kMaxHeadBytes = 32768;
  static constexpr std::size_t kMaxHeaders = 100;

 private:
  struct Connection {
    UniqueFd fd;  // guarded by connectionsMutex_ once the connection is listed
    std::uint64_t id = 0;
    std::thread thread;
    bool done = false;
  };

  void AcceptLoop();
  void Serve(Connection& connection);
  bool Answer(Connection& connection, const Request& request, bool keepAlive);
  void FinishConnection(Connection& connection);
  void ReapFinished(bool all);

  // Waits until fd is readable (true) or the server stops / the timeout ends
  // (false). timeoutMs < 0 waits without a time limit.
  bool WaitReadable(int fd, int timeoutMs) const;
  // Waits for the stop signal; false when the time ran out first.
  bool WaitForStop(std::chrono::milliseconds duration) const;
  bool SendAll(int fd, std::string_view bytes) const;
  void Hang(int fd) const;

  Handler handler_;
  UniqueFd listenFd_;
  // A pipe that is never read: once written at Stop it wakes every poll.
  UniqueFd wakeReadFd_;
  UniqueFd wakeWriteFd_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> accepted_{0};
  std::atomic<std::size_t> open_{0};

  std::mutex startStopMutex_;
  bool started_ = false;
  bool stopped_ = false;
  std::thread acceptor_;

  mutable std::mutex connectionsMutex_;
  mutable std::condition_variable connectionsChanged_;
  std::list<std::unique_ptr<Connection>> connections_;
};

// The query-string decoding a web service applies: "+" is a space and "%XX"
// is the byte XX; a "%" not followed by two hexadecimal digits stays as it is.
std::string DecodeQueryComponent(std::string_view text);

// The value of the first occurrence of a key in a query string ("a=1&b=2"),
// still encoded; nothing when the key is absent.
std::optional<std::string> QueryParameter(std::string_view query, std::string_view key);

}  // namespace marloway
