#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "checks/fetch_failure.h"
#include "checks/run_pacing.h"

namespace marloway {

class CancelSignal;

// A copy of the proxy controls taken on the GUI thread: the "host:port" text
// and the chosen type (0 "SOCKS v4", 1 "SOCKS v5", anything else HTTP).
struct ProxySetting {
  std::string text;
  int typeIndex = 2;
};

enum class ProxyKind { kNone, kHttp, kSocks4, kSocks5 };

struct ProxyConfig {
  ProxyKind kind = ProxyKind::kNone;
  std::string host;
  int port = 0;
};

// Splits the proxy text at its first ":" and reads the port by the integer
// text rule (throws IntegerTextError). An HTTP proxy with an empty host means
// no proxy; a SOCKS proxy with an empty host fails at connect ("Host not
// found."), so that traffic meant for a proxy never goes out directly.
ProxyConfig ReadProxySetting(const ProxySetting& setting);

// Per-wait bounds, in milliseconds, and the bounds of one fetch as a whole.
struct HttpTimeouts {
  int connectMs = kConnectTimeoutMs;
  int readMs = kReadTimeoutMs;
  int failedBodyMs = kFailedBodyTimeoutMs;
  int redirectBodyMs = kRedirectBodyTimeoutMs;
  int fetchWindowMs = kFetchWindowMs;
  std::size_t fetchWindowBytes = kFetchWindowBytes;
  int fetchTotalMs = kFetchTotalMs;
};

// The failure of FetchPage. what() is the message the workers test or show.
// An unsuccessful status brings its status line, code and body; any other
// failure of the fetch brings its kind and no status line.
class HttpError : public std::runtime_error {
 public:
  // A failure that brought no status line, only its text.
  explicit HttpError(const std::string& message) : std::runtime_error(message) {}
  explicit HttpError(FetchFailure kind, int number = 0)
      : std::runtime_error(FailureText(kind, number)), kind_(kind) {}
  // An unsuccessful reply; `statusCode` is 0 when its line names none.
  static HttpError OfStatus(const std::string& statusLine, int statusCode, std::string body = {}) {
    HttpError e(statusLine);
    e.hasStatusLine_ = true;
    e.statusCode_ = statusCode;
    e.body_ = std::move(body);
    return e;
  }

  std::optional<FetchFailure> Kind() const { return kind_; }
  // Whether what() is a status line that came from a server.
  bool HasStatusLine() const { return hasStatusLine_; }
  // 0 unless the failure is an unsuccessful status.
  int StatusCode() const { return statusCode_; }
  const std::string& Body() const { return body_; }

 private:
  std::optional<FetchFailure> kind_;
  bool hasStatusLine_ = false;
  int statusCode_ = 0;
  std::string body_;
};

// A fetch abandoned because the run was stopped; its text is
// "Operation cancelled". Being an HttpError, a worker that only catches
// HttpError still drops it like any failure.
class FetchCancelled : public HttpError {
 public:
  FetchCancelled() : HttpError(FetchFailure::kCancelled) {}
};

// One worker's HTTP client: one persistent connection, its own cookies.
// Used by one thread only.
class WorkerHttp {
 public:
  WorkerHttp(ProxyConfig proxy, const CancelSignal* cancel, HttpTimeouts timeouts);
  ~WorkerHttp();
  WorkerHttp(const WorkerHttp&) = delete;
  WorkerHttp& operator=(const WorkerHttp&) = delete;

  // GET of an absolute "http://" address; the body of the final reply.
  std::string FetchPage(const std::string& address);

  // How many connections this client has opened, for tests of reuse.
  int ConnectionsOpened() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

std::unique_ptr<WorkerHttp> CreateWorkerHttp(const ProxySetting& proxy,
                                             const CancelSignal* cancel = nullptr,
                                             HttpTimeouts timeouts = {});

}  // namespace marloway
