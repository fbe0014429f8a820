#include "checks/worker_http.h"

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "checks/cancel_signal.h"
#include "checks/cookie_store.h"
#include "checks/fetch_failure.h"
#include "checks/http_request.h"
#include "checks/socket_connection.h"
#include "checks/socks_handshake.h"
#include "tables/ascii.h"
#include "tables/integer_text.h"

namespace marloway {
namespace {

constexpr std::size_t kMaxLine = 16384;
// A body is kept whole in memory, since the workers look for their markers
// anywhere in a page. Real pages stay far below this; past it a reply is
// refused, so that 301 workers facing hostile servers hold at most about
// 1.2 GiB between them rather than whatever the servers send.
constexpr std::size_t kMaxBody = std::size_t{4} << 20;
// The status line and header lines of one reply, 100 Continue heads and
// chunk trailers included. Without it a server that never ends its headers
// holds its worker for good and fills memory with them.
constexpr std::size_t kMaxHead = std::size_t{256} << 10;
constexpr int kRedirectLimit = 3;

// Buffered reads of one connection's replies.
class ReplyReader {
 public:
  explicit ReplyReader(SocketConnection& connection) : connection_(connection) {}

  void Reset() {
    buffer_.clear();
    pos_ = 0;
    eof_ = false;
  }
  bool AtEof() const { return eof_; }
  bool HasBufferedBytes() const { return pos_ < buffer_.size(); }

  // A line without its LF or CR LF. `onClose` is thrown when the peer closes
  // before the line ends.
  std::string ReadLine(int waitMs, FetchFailure onClose) {
    std::size_t scanned = pos_;
    for (;;) {
      const auto lf = buffer_.find('\n', scanned);
      if (lf != std::string::npos) {
        std::string line = buffer_.substr(pos_, lf - pos_);
        pos_ = lf + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > kMaxLine) throw FetchFailureError(FetchFailure::kMaxLineLength);
        Compact();
        return line;
      }
      if (buffer_.size() - pos_ > kMaxLine + 1) throw FetchFailureError(FetchFailure::kMaxLineLength);
      scanned = buffer_.size();
      if (!Fill(waitMs)) throw FetchFailureError(onClose);
    }
  }

  // Up to `size` bytes appended to `out`; fewer only when the peer closes.
  void ReadUpTo(std::size_t size, std::string& out, int waitMs) {
    while (size > 0) {
      if (!HasBufferedBytes() && !Fill(waitMs)) return;
      const std::size_t take = std::min(size, buffer_.size() - pos_);
      out.append(buffer_, pos_, take);
      pos_ += take;
      size -= take;
      Compact();
    }
  }

  void ReadToClose(std::string& out, int waitMs) {
    for (;;) {
      out.append(buffer_, pos_, std::string::npos);
      pos_ = buffer_.size();
      Compact();
      if (out.size() > kMaxBody) throw FetchFailureError(FetchFailure::kBodyTooLarge);
      if (!Fill(waitMs)) return;
    }
  }

 private:
  // False once the peer has closed; a read after that finds no connection.
  bool Fill(int waitMs) {
    if (eof_) throw FetchFailureError(FetchFailure::kNotConnected);
    char chunk[16384];
    const std::size_t n = connection_.ReadSome(chunk, sizeof chunk, waitMs);
    if (n == 0) {
      eof_ = true;
      return false;
    }
    buffer_.append(chunk, n);
    return true;
  }

  void Compact() {
    if (pos_ == buffer_.size()) {
      buffer_.clear();
      pos_ = 0;
    } else if (pos_ > 65536) {
      buffer_.erase(0, pos_);
      pos_ = 0;
    }
  }

  SocketConnection& connection_;
  std::string buffer_;
  std::size_t pos_ = 0;
  bool eof_ = false;
};

struct ReplyHead {
  std::string statusLine;
  std::optional<int> code;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower case

  const std::string* Find(std::string_view lowerName) const {
    for (const auto& [name, value] : headers) {
      if (name == lowerName) return &value;
    }
    return nullptr;
  }
  bool SaysClose() const {
    for (const auto& [name, value] : headers) {
      if ((name == "connection" || name == "proxy-connection") &&
          LowerAsciiLetters(TrimSpacesAndTabs(value)) == "close") {
        return true;
      }
    }
    return false;
  }
  bool IsRedirect() const {
    if (Find("location")) return true;
    return code && *code >= 300 && *code <= 399 && *code != 304;
  }
};

// A head line, counted against kMaxHead.
std::string ReadHeadLine(ReplyReader& reader, int waitMs, FetchFailure onClose, std::size_t& headBytes) {
  std::string line = reader.ReadLine(waitMs, onClose);
  headBytes += line.size() + 2;
  if (headBytes > kMaxHead) throw FetchFailureError(FetchFailure::kHeadTooLarge);
  return line;
}

ReplyHead ReadHead(ReplyReader& reader, int readMs) {
  ReplyHead head;
  std::size_t headBytes = 0;
  do {
    head = ReplyHead{};
    head.statusLine = ReadHeadLine(reader, readMs, FetchFailure::kClosedGracefully, headBytes);
    head.code = StatusCodeOf(head.statusLine);
    for (;;) {
      const std::string line = ReadHeadLine(reader, readMs, FetchFailure::kClosedGracefully, headBytes);
      if (line.empty()) break;
      const auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      head.headers.emplace_back(LowerAsciiLetters(TrimSpacesAndTabs(std::string_view(line).substr(0, colon))),
                                std::string(TrimSpacesAndTabs(std::string_view(line).substr(colon + 1))));
    }
  } while (head.code == 100);
  return head;
}

// Reads the body the reply announces; false when the connection cannot carry
// another reply afterwards.
bool ReadBody(ReplyReader& reader, const ReplyHead& head, int waitMs, std::string& body) {
  if (head.code == 204 || head.code == 304) return true;
  const std::string* encoding = head.Find("transfer-encoding");
  // Chunked framing wins over a Content-Length beside it, as HTTP/1.1 has it;
  // trusting the length there is how requests get smuggled.
  if (encoding && LowerAsciiLetters(*encoding).find("chunked") != std::string::npos) {
    for (;;) {
      const std::string sizeLine = reader.ReadLine(waitMs, FetchFailure::kNotConnected);
      std::size_t size = 0;
      std::size_t digits = 0;
      for (const char c : sizeLine) {
        const int v = HexDigitValue(c);
        if (v < 0) break;
        if (++digits > 15) throw FetchFailureError(FetchFailure::kBodyTooLarge);
        size = size * 16 + static_cast<std::size_t>(v);
      }
      if (size == 0) {
        std::size_t trailerBytes = 0;
        while (!ReadHeadLine(reader, waitMs, FetchFailure::kNotConnected, trailerBytes).empty()) {
        }
        return true;
      }
      if (body.size() + size > kMaxBody) throw FetchFailureError(FetchFailure::kBodyTooLarge);
      const std::size_t before = body.size();
      reader.ReadUpTo(size, body, waitMs);
      if (body.size() - before < size) throw FetchFailureError(FetchFailure::kNotConnected);
      reader.ReadLine(waitMs, FetchFailure::kNotConnected);
    }
  }
  if (const std::string* length = head.Find("content-length")) {
    const auto value = ReadIntegerText(*length);
    if (value && *value == 0) return true;
    if (value && *value > 0) {
      const auto size = static_cast<std::size_t>(*value);
      if (size > kMaxBody) throw FetchFailureError(FetchFailure::kBodyTooLarge);
      reader.ReadUpTo(size, body, waitMs);
      return body.size() == size;
    }
  }
  reader.ReadToClose(body, waitMs);
  return false;
}

}  // namespace

ProxyConfig ReadProxySetting(const ProxySetting& setting) {
  ProxyConfig config;
  if (setting.text.empty()) return config;
  const auto colon = setting.text.find(':');
  const std::string host = colon == std::string::npos ? std::string() : setting.text.substr(0, colon);
  const std::string portText = colon == std::string::npos ? setting.text : setting.text.substr(colon + 1);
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

  // Opens, or keeps, the connection that leads to `address`.
  void Connect(const HttpAddress& address) {
    const bool socks = proxy.kind == ProxyKind::kSocks4 || proxy.kind == ProxyKind::kSocks5;
    std::string key;
    std::string host;
    int port = 0;
    if (proxy.kind == ProxyKind::kNone) {
      host = address.ConnectHost();
      port = address.port;
    } else {
      host = proxy.host;
      port = proxy.port;
    }
    key = host + "\n" + std::to_string(port);
    // Through SOCKS the tunnel's far end is part of what the connection is.
    if (socks) key.append("\n").append(address.ConnectHost()).append("\n").append(std::to_string(address.port));
    if (connection.IsOpen() && key == connectedTo && !reader.HasBufferedBytes() && !connection.IsStale()) {
      return;
    }
    connection.Close();
    connectedTo.clear();
    reader.Reset();
    connection.Connect(host, port, timeouts.connectMs);
    ++connectionsOpened;
    if (proxy.kind == ProxyKind::kSocks4) {
      Socks4Connect(connection, address.ConnectHost(), address.port, timeouts.readMs,
                    timeouts.connectMs, cancel);
    } else if (proxy.kind == ProxyKind::kSocks5) {
      Socks5Connect(connection, address.ConnectHost(), address.port, timeouts.readMs);
    }
    connectedTo = key;
  }

  void Finish(const ReplyHead& head, bool reusable) {
    if (!reusable || head.SaysClose() || reader.AtEof() || reader.HasBufferedBytes()) {
      connection.Close();
      connectedTo.clear();
    }
  }

  // A body we only read to keep the connection in step; its failures do not
  // count, except a stop.
  std::string DrainBody(const ReplyHead& head, int waitMs) {
    std::string body;
    bool reusable = false;
    try {
      reusable = ReadBody(reader, head, waitMs, body);
    } catch (const FetchFailureError& e) {
      if (e.Failure() == FetchFailure::kCancelled) throw;
    }
    Finish(head, reusable);
    return body;
  }

  std::string Fetch(const std::string& start) {
    std::string current = start;
    for (int request = 1;; ++request) {
      const HttpAddress address = ParseHttpAddress(current);
      Connect(address);
      const auto now = CookieStore::Clock::now();
      const std::string cookieHeader = cookies.HeaderFor(address.host, address.Path(), now);
      connection.WriteAll(BuildRequest(address, proxy.kind == ProxyKind::kHttp, cookieHeader),
                          timeouts.readMs);
      const ReplyHead head = ReadHead(reader, timeouts.readMs);
      std::size_t cookieFields = 0;
      for (const auto& [name, value] : head.headers) {
        const bool version2 = name == "set-cookie2";
        if ((name != "set-cookie" && !version2) || ++cookieFields > CookieStore::kMaxFieldsPerReply) continue;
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
        DrainBody(head, timeouts.redirectBodyMs);
        if (request >= kRedirectLimit) return {};
        current = ResolveLocation(current, *location);
        continue;
      }
      if (head.code && *head.code >= 200 && *head.code <= 299) {
        std::string body;
        const bool reusable = ReadBody(reader, head, timeouts.readMs, body);
        Finish(head, reusable);
        return body;
      }
      std::string body = DrainBody(head, timeouts.failedBodyMs);
      throw HttpError(head.statusLine, head.code.value_or(0), std::move(body));
    }
  }

  ProxyConfig proxy;
  const CancelSignal* cancel;
  HttpTimeouts timeouts;
  SocketConnection connection;
  ReplyReader reader;
  std::string connectedTo;
  CookieStore cookies;
  int connectionsOpened = 0;
};

WorkerHttp::WorkerHttp(ProxyConfig proxy, const CancelSignal* cancel, HttpTimeouts timeouts)
    : impl_(std::make_unique<Impl>(std::move(proxy), cancel, timeouts)) {}

WorkerHttp::~WorkerHttp() = default;

int WorkerHttp::ConnectionsOpened() const { return impl_->connectionsOpened; }

std::string WorkerHttp::FetchPage(const std::string& address) {
  if (impl_->cancel && impl_->cancel->IsTriggered()) throw FetchCancelled();
  try {
    return impl_->Fetch(address);
  } catch (const FetchFailureError& e) {
    impl_->connection.Close();
    impl_->connectedTo.clear();
    if (e.Failure() == FetchFailure::kCancelled) throw FetchCancelled();
    throw HttpError(e.Failure(), e.Number());
  } catch (const IntegerTextError& e) {
    throw HttpError(e.what());
  }
}

std::unique_ptr<WorkerHttp> CreateWorkerHttp(const ProxySetting& proxy, const CancelSignal* cancel,
                                             HttpTimeouts timeouts) {
  return std::make_unique<WorkerHttp>(ReadProxySetting(proxy), cancel, timeouts);
}

}  // namespace marloway
