#include "checks/worker_http.h"

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "checks/cancel_signal.h"
#include "checks/cookie_store.h"
#include "checks/fetch_failure.h"
#include "checks/http_request.h"
#include "checks/reply_reader.h"
#include "checks/run_pacing.h"
#include "checks/socket_connection.h"
#include "checks/socks_handshake.h"
#include "tables/ascii.h"
#include "tables/integer_text.h"

namespace marloway {

ProxyConfig ReadProxySetting(const ProxySetting& setting) {
  ProxyConfig config;
  if (setting.text.empty()) return config;
  const auto colon = setting.text.find(':');
  const std::string host =
      colon == std::string::npos ? std::string() : setting.text.substr(0, colon);
  const std::string portText =
      colon == std::string::npos ? setting.text : setting.text.substr(colon + 1);
  config.port = IntegerTextOrThrow(portText);
  config.host = host;
  switch (setting.typeIndex) {
    case 0: config.kind = ProxyKind::kSocks4; break;
    case 1: config.kind = ProxyKind::kSocks5; break;
    default: config.kind = host.empty() ? ProxyKind::kNone : ProxyKind::kHttp; break;
  }
  return config;
}

struct WorkerHttp::Impl {
  Impl(ProxyConfig p, const CancelSignal* c, HttpTimeouts t)
      : proxy(std::move(p)), cancel(c), timeouts(t), connection(c), reader(connection) {}

  // Opens, or keeps, the connection that leads to `address`; true when it
  // kept one.
  bool Connect(const HttpAddress& address) {
    const bool socks = proxy.kind == ProxyKind::kSocks4 || proxy.kind == ProxyKind::kSocks5;
    const bool direct = proxy.kind == ProxyKind::kNone;
    const std::string_view host = direct ? address.ConnectHost() : std::string_view(proxy.host);
    const int port = direct ? address.port : proxy.port;
    // Built in a kept buffer: a worker asks this before every request.
    key.assign(host).append("\n").append(std::to_string(port));
    // Through SOCKS the tunnel's far end is part of what the connection is.
    if (socks)
      key.append("\n")
          .append(address.ConnectHost())
          .append("\n")
          .append(std::to_string(address.port));
    if (connection.IsOpen() && key == connectedTo && !reader.HasBufferedBytes() &&
        !connection.IsStale()) {
      return true;
    }
    Drop();
    connection.Connect(host, port, timeouts.connectMs);
    ++connectionsOpened;
    if (proxy.kind == ProxyKind::kSocks4) {
      Socks4Connect(connection, std::string(address.ConnectHost()), address.port, timeouts.readMs,
                    timeouts.connectMs, cancel);
    } else if (proxy.kind == ProxyKind::kSocks5) {
      Socks5Connect(connection, std::string(address.ConnectHost()), address.port, timeouts.readMs);
    }
    connectedTo = key;
    return false;
  }

  void Drop() {
    connection.Close();
    connectedTo.clear();
    reader.Reset();
  }

  void Finish(const ReplyHead& head, bool reusable) {
    if (!reusable || head.EndsConnection() || reader.AtEof() || reader.HasBufferedBytes()) Drop();
  }

  // A kept connection that the server closed while it was idle fails the
  // next request before its reply begins, however quickly that request
  // follows the last reply; the request is then sent once more on a new
  // connection, as GET may be. Never after a time-out or a byte of reply,
  // never a second time, never on a connection just opened (a server that
  // is down fails after one attempt), and never once the run is stopped.
  bool MayResend(const FetchFailureError& e, bool reused, std::size_t receivedBefore) const {
    if (!reused || reader.BytesReceived() != receivedBefore) return false;
    if (cancel && cancel->IsTriggered()) return false;
    switch (e.Failure()) {
      case FetchFailure::kClosedGracefully:
      case FetchFailure::kNotConnected:
      case FetchFailure::kSocketError: return true;
      default: return false;
    }
  }

  // Sends the request for `address` and reads the head of its final reply.
  ReplyHead Exchange(const HttpAddress& address) {
    for (;;) {
      const bool reused = Connect(address);
      const std::string cookieHeader =
          cookies.HeaderFor(address.host, address.Path(), CookieStore::Clock::now());
      BuildRequest(address, proxy.kind == ProxyKind::kHttp, cookieHeader, requestText);
      const std::size_t receivedBefore = reader.BytesReceived();
      try {
        connection.WriteAll(requestText, timeouts.readMs);
        return ReadHead(reader, timeouts.readMs);
      } catch (const FetchFailureError& e) {
        if (!MayResend(e, reused, receivedBefore)) throw;
        Drop();
      }
    }
  }

  // A body we only read to keep the connection in step; its failures do not
  // count, except a stop.
  std::string DrainBody(const ReplyHead& head, int waitMs, BodyBudget& budget) {
    std::string body;
    bool reusable = false;
    try {
      reusable = ReadBody(reader, head, waitMs, budget, body);
    } catch (const FetchFailureError& e) {
      if (e.Failure() == FetchFailure::kCancelled || e.Failure() == FetchFailure::kFetchTimeout)
        throw;
    }
    Finish(head, reusable);
    return body;
  }

  std::string Fetch(const std::string& start) {
    // Owned only once a redirect leads elsewhere.
    std::string redirected;
    std::string_view current = start;
    BodyBudget budget;
    for (int request = 1;; ++request) {
      ParseHttpAddress(current, fetching);
      const HttpAddress& address = fetching;
      const ReplyHead head = Exchange(address);
      std::size_t cookieFields = 0;
      for (const auto& [name, value] : head.headers) {
        const bool version2 = name == "set-cookie2";
        if ((name != "set-cookie" && !version2) || ++cookieFields > CookieStore::kMaxFieldsPerReply)
          continue;
        if (version2) {
          cookies.StoreSetCookie2(value, address.host, address.Path(), CookieStore::Clock::now());
        } else {
          cookies.StoreSetCookie(value, address.host, address.Path(), CookieStore::Clock::now());
        }
      }
      const std::string* location = head.Find("location");
      // The last allowed request ends on any redirect, Location or not;
      // before it, a redirect without one has nowhere to go and fails below.
      if (head.IsRedirect() && (location || request >= kRedirectLimit)) {
        DrainBody(head, timeouts.redirectBodyMs, budget);
        if (request >= kRedirectLimit) return {};
        redirected = ResolveLocation(current, *location);
        current = redirected;
        continue;
      }
      if (head.code && *head.code >= 200 && *head.code <= 299) {
        std::string body;
        const bool reusable = ReadBody(reader, head, timeouts.readMs, budget, body);
        Finish(head, reusable);
        return body;
      }
      std::string body = DrainBody(head, timeouts.failedBodyMs, budget);
      throw HttpError::OfStatus(head.statusLine, head.code.value_or(0), std::move(body));
    }
  }

  ProxyConfig proxy;
  const CancelSignal* cancel;
  HttpTimeouts timeouts;
  SocketConnection connection;
  ReplyReader reader;
  std::string connectedTo;
  // Kept from one request to the next for their room: the address being
  // fetched, the key of the connection it needs, the request's bytes.
  HttpAddress fetching;
  std::string key;
  std::string requestText;
  CookieStore cookies;
  int connectionsOpened = 0;
};

WorkerHttp::WorkerHttp(ProxyConfig proxy, const CancelSignal* cancel, HttpTimeouts timeouts)
    : impl_(std::make_unique<Impl>(std::move(proxy), cancel, timeouts)) {}

WorkerHttp::~WorkerHttp() = default;

int WorkerHttp::ConnectionsOpened() const { return impl_->connectionsOpened; }

std::string WorkerHttp::FetchPage(const std::string& address) {
  if (impl_->cancel && impl_->cancel->IsTriggered()) throw FetchCancelled();
  const HttpTimeouts& t = impl_->timeouts;
  impl_->connection.BeginFetch({t.fetchWindowMs, t.fetchWindowBytes, t.fetchTotalMs});
  struct EndOfFetch {
    SocketConnection& connection;
    ~EndOfFetch() { connection.EndFetch(); }
  } endOfFetch{impl_->connection};
  // Any failure but an unsuccessful status may leave the connection out of
  // step with its replies: it is not used again.
  try {
    return impl_->Fetch(address);
  } catch (const FetchFailureError& e) {
    impl_->Drop();
    if (e.Failure() == FetchFailure::kCancelled) throw FetchCancelled();
    throw HttpError(e.Failure(), e.Number());
  }
}

std::unique_ptr<WorkerHttp> CreateWorkerHttp(const ProxySetting& proxy, const CancelSignal* cancel,
                                             HttpTimeouts timeouts) {
  return std::make_unique<WorkerHttp>(ReadProxySetting(proxy), cancel, timeouts);
}

}  // namespace marloway
