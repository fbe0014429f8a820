/*
 * Accepts loopback connections on one thread and serves each on a thread of its own, reading GET
 * requests, passing them to the handler and sending the reply it describes, faults such as delays,
 * hangs and early closes included. The accept loop lists a connection and starts its thread, which
 * loops over request heads and answers until one side ends it, then marks the connection done so
 * that a later accept or the stop can join it. Blocking waits also poll a wake pipe, which is how
 * a stop interrupts them. The connection list, its descriptors and done flags share one mutex,
 * which must not be held while joining, because a connection thread takes it to finish.
 */
#include "replica/loopback_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace marloway {
namespace {

// The replica judges the client's bytes, so it keeps its own copies of the
// byte rules (here and in replica.cpp) instead of sharing tables/ascii.h: a
// fault there must not hide by being on both sides of the wire.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Returns -1 for a character that is not a hexadecimal digit, which callers use as the test before
// decoding.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A status not listed gets a placeholder phrase, so the status line still has three parts.
const char* StandardReason(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// Statuses below 200, 204 and 304 end at the blank line in HTTP. Serialise leaves out the body and
// the length headers for them, since a client would take body bytes for the start of the next
// reply.
bool HasBody(int status) { return !(status < 200 || status == 204 || status == 304); }

// Reads errno, so it must be called directly after the failed call, before anything else can
// change it.
std::system_error SocketError(const char* what) {
  return std::system_error(errno, std::generic_category(), what);
}

enum class HeadResult { kComplete, kIncomplete, kTooLarge };

// Finds the end of a request head: the first empty line, the line end being
// LF with an optional CR. headSize covers the blank line.
HeadResult FindHeadEnd(std::string_view buffer, std::size_t& headSize) {
  std::size_t lineStart = 0;
  while (true) {
    std::size_t lf = buffer.find('\n', lineStart);
    if (lf == std::string_view::npos) {
      // Without a line end the limits are tested on what has arrived so far, so a client that
      // never finishes a line cannot grow the buffer without bound.
      if (buffer.size() - lineStart > LoopbackHttpServer::kMaxLineBytes ||
          buffer.size() > LoopbackHttpServer::kMaxHeadBytes) {
        return HeadResult::kTooLarge;
      }
      return HeadResult::kIncomplete;
    }
    std::size_t lineLength = lf - lineStart;
    if (lineLength > 0 && buffer[lf - 1] == '\r') --lineLength;
    if (lineLength > LoopbackHttpServer::kMaxLineBytes) return HeadResult::kTooLarge;
    // For "GET / HTTP/1.1\r\n\r\n" the first LF is at 15 and the next line starts at 16. Its LF at
    // 17 leaves a length of 1, which the CR brings to 0, so headSize is 18.
    if (lineLength == 0) {
      headSize = lf + 1;
      return headSize > LoopbackHttpServer::kMaxHeadBytes ? HeadResult::kTooLarge
                                                          : HeadResult::kComplete;
    }
    lineStart = lf + 1;
  }
}

// The returned views point into head, so its storage must stay alive and unchanged while they are
// used. Splitting stops at the blank line, so no returned line is empty.
std::vector<std::string_view> SplitLines(std::string_view head) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < head.size()) {
    std::size_t lf = head.find('\n', start);
    if (lf == std::string_view::npos) lf = head.size();
    std::string_view line = head.substr(start, lf - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;
    lines.push_back(line);
    start = lf + 1;
  }
  return lines;
}

// Copies what it finds into request, whose raw text may be the storage behind head, as it is in
// Serve; raw must therefore not be changed here. On false the request may be partly filled.
bool ParseHead(std::string_view head, LoopbackHttpServer::Request& request) {
  std::vector<std::string_view> lines = SplitLines(head);
  // The test for no lines comes first because size() - 1 would wrap around on an empty list.
  if (lines.empty() || lines.size() - 1 > LoopbackHttpServer::kMaxHeaders) return false;

  // Request line: METHOD SP target SP HTTP/1.x
  std::string_view line = lines[0];
  std::size_t first = line.find(' ');
  std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  // Exactly two spaces are accepted. In "GET /a HTTP/1.1" they stand at 3 and 6, so the target is
  // the two characters from 4.
  if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos) {
    return false;
  }
  request.method = std::string(line.substr(0, first));
  request.target = std::string(line.substr(first + 1, second - first - 1));
  request.version = std::string(line.substr(second + 1));
  if (request.method.empty() || request.target.empty()) return false;
  if (request.version != "HTTP/1.1" && request.version != "HTTP/1.0") return false;

  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string_view header = lines[i];
    std::size_t colon = header.find(':');
    // Refuses an empty name, a line without a colon, and a line starting with a blank, which is
    // the old way of continuing the previous header.
    if (colon == 0 || colon == std::string_view::npos || header.front() == ' ' ||
        header.front() == '\t') {
      return false;
    }
    request.headers.emplace_back(std::string(header.substr(0, colon)),
                                 std::string(Trim(header.substr(colon + 1))));
  }
  return true;
}

// Searches a comma-separated list, ignoring letter case and blanks around the items: in
// "keep-alive, Close" the second item matches "close". Whole items are compared, so "closed" would
// not match.
bool HeaderHasToken(std::string_view value, std::string_view token) {
  while (!value.empty()) {
    std::size_t comma = value.find(',');
    std::string_view item = Trim(value.substr(0, comma));
    if (EqualsIgnoringCase(item, token)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

bool HasHeader(const std::vector<LoopbackHttpServer::Header>& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return EqualsIgnoringCase(h.first, name); });
}

// The close flag makes Serialise announce the end of the connection; the caller has to end it.
LoopbackHttpServer::Reply ErrorReply(int status) {
  LoopbackHttpServer::Reply reply = LoopbackHttpServer::Reply::Status(status);
  reply.close = true;
  return reply;
}

}  // namespace

// ---- Request ---------------------------------------------------------------

std::string LoopbackHttpServer::Request::HeaderValue(std::string_view name) const {
  for (const Header& h : headers) {
    if (EqualsIgnoringCase(h.first, name)) return h.second;
  }
  return {};
}

std::string LoopbackHttpServer::Request::OriginForm() const {
  std::string_view t = target;
  constexpr std::string_view kScheme = "http://";
  if (t.size() >= kScheme.size() && EqualsIgnoringCase(t.substr(0, kScheme.size()), kScheme)) {
    t.remove_prefix(kScheme.size());
    std::size_t slash = t.find('/');
    if (slash == std::string_view::npos) return "/";
    t.remove_prefix(slash);
  }
  return std::string(t);
}

std::string LoopbackHttpServer::Request::Path() const {
  std::string origin = OriginForm();
  // Without a question mark find gives npos, and substr then returns the whole text.
  return origin.substr(0, origin.find('?'));
}

std::string LoopbackHttpServer::Request::Query() const {
  std::string origin = OriginForm();
  std::size_t question = origin.find('?');
  return question == std::string::npos ? std::string() : origin.substr(question + 1);
}

// ---- Reply -----------------------------------------------------------------

LoopbackHttpServer::Reply LoopbackHttpServer::Reply::Page(std::string body) {
  Reply reply;
  reply.body = std::move(body);
  return reply;
}

LoopbackHttpServer::Reply LoopbackHttpServer::Reply::Status(int status, std::string body) {
  Reply reply;
  reply.status = status;
  // A status that can have a body gets a small page naming it when none is given; the others keep
  // their empty body.
  reply.body = body.empty() && HasBody(status)
                   ? "<html><body><h1>" + std::to_string(status) + " " + StandardReason(status) +
                         "</h1></body></html>\n"
                   : std::move(body);
  return reply;
}

LoopbackHttpServer::Reply LoopbackHttpServer::Reply::Redirect(std::string location, int status) {
  Reply reply;
  reply.status = status;
  reply.headers.emplace_back("Location", std::move(location));
  reply.body = "<html><body>Moved</body></html>\n";
  return reply;
}

LoopbackHttpServer::Reply LoopbackHttpServer::Reply::Raw(std::string bytes) {
  Reply reply;
  reply.raw = std::move(bytes);
  return reply;
}

// Builds the complete reply in one string, head first. Answer relies on the first empty line being
// the end of the head, and cuts there when it has to send the head and the body separately.
std::string LoopbackHttpServer::Reply::Serialise() const {
  if (!raw.empty()) return raw;
  const bool hasBody = HasBody(status);
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " +
                    (reason.empty() ? std::string(StandardReason(status)) : reason) + "\r\n";
  if (hasBody && !HasHeader(headers, "Content-Type")) out += "Content-Type: text/html\r\n";
  // A length or encoding supplied by the handler suppresses the generated one, so that the head
  // does not carry two framing headers.
  const bool framingGiven =
      HasHeader(headers, "Content-Length") || HasHeader(headers, "Transfer-Encoding");
  if (hasBody && !framingGiven) {
    if (framing == Framing::kContentLength) {
      out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    } else if (framing == Framing::kChunked) {
      out += "Transfer-Encoding: chunked\r\n";
    }
  }
  if ((close || framing == Framing::kCloseDelimited) && !HasHeader(headers, "Connection")) {
    out += "Connection: close\r\n";
  }
  for (const Header& h : headers) out += h.first + ": " + h.second + "\r\n";
  out += "\r\n";
  if (!hasBody) return out;

  // A Content-Length given by the handler counts plain bytes, so the body then goes out without
  // chunk markers even when chunked framing is set.
  if (framing == Framing::kChunked && !HasHeader(headers, "Content-Length")) {
    // At least 1, since a step of zero would never advance through the body.
    const std::size_t step = std::max<std::size_t>(chunkSize, 1);
    static constexpr char kHex[] = "0123456789abcdef";
    for (std::size_t at = 0; at < body.size(); at += step) {
      std::size_t n = std::min(step, body.size() - at);
      std::string size;
      // Builds the hexadecimal size from its last digit forward: 1024 gives "0", "00", then "400".
      // With that step a body of 2500 bytes goes out as chunks of 400, 400 and 1c4. The loop never
      // produces a size of zero, which would end the body early.
      for (std::size_t v = n; v > 0; v /= 16) size.insert(size.begin(), kHex[v % 16]);
      out += size + "\r\n";
      out.append(body, at, n);
      out += "\r\n";
    }
    // The zero chunk ends the body, and for an empty body it is the only chunk.
    out += "0\r\n\r\n";
  } else {
    out += body;
  }
  return out;
}

// ---- Server ----------------------------------------------------------------

LoopbackHttpServer::LoopbackHttpServer(Handler handler) : handler_(std::move(handler)) {
  int wake[2];
  // Made before the listener because each wait polls it, so it has to exist before a thread can
  // start.
  if (::pipe2(wake, O_CLOEXEC) != 0) throw SocketError("pipe2");
  wakeReadFd_.Reset(wake[0]);
  wakeWriteFd_.Reset(wake[1]);

  listenFd_.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listenFd_) throw SocketError("socket");
  int on = 1;
  ::setsockopt(listenFd_.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port; getsockname below reads back which one. As listen
  // is called here too, a client may connect before Start and waits in the backlog until the
  // accept loop runs.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(listenFd_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listenFd_.Get(), SOMAXCONN) != 0 ||
      ::getsockname(listenFd_.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw SocketError("bind/listen");
  }
  port_ = ntohs(address.sin_port);
}

LoopbackHttpServer::~LoopbackHttpServer() { Stop(); }

std::string LoopbackHttpServer::HostPort() const { return "127.0.0.1:" + std::to_string(port_); }

std::string LoopbackHttpServer::Origin() const { return "http://" + HostPort(); }

void LoopbackHttpServer::Start() {
  std::lock_guard<std::mutex> lock(startStopMutex_);
  // A second call does nothing, and a stopped server cannot be started again because its listener
  // is gone.
  if (started_ || stopped_) return;
  started_ = true;
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

void LoopbackHttpServer::Stop() {
  std::lock_guard<std::mutex> lock(startStopMutex_);
  if (stopped_) return;
  stopped_ = true;
  // Set before the pipe is written, so a thread woken by the pipe finds the flag already set.
  stopping_.store(true);
  // The pipe is never read, so once written it stays readable and wakes every
  // poll that includes it, now and later.
  char byte = 1;
  while (::write(wakeWriteFd_.Get(), &byte, 1) < 0 && errno == EINTR) {
  }
  // Joined before the connections are visited: after this no new one can be added behind the walk
  // below.
  if (acceptor_.joinable()) acceptor_.join();
  // Refuses new connections from now on; the port number stays known.
  listenFd_.Reset();
  {
    // Unblocks a send to a client that does not read.
    std::lock_guard<std::mutex> connectionsLock(connectionsMutex_);
    for (const auto& c : connections_) {
      // A connection that has finished has already given up its descriptor. FinishConnection does
      // so under the same mutex, so the shutdown cannot reach a number reused for something else.
      if (c->fd) ::shutdown(c->fd.Get(), SHUT_RDWR);
    }
  }
  // Called after the lock above is released, since it takes the same mutex.
  ReapFinished(true);
}

// Moves the entries out under the lock and joins them after releasing it. Joining under the lock
// would deadlock with a thread waiting for the mutex in FinishConnection. Splicing moves list
// nodes without moving the Connection objects, so the references their threads hold stay valid
// until the join.
void LoopbackHttpServer::ReapFinished(bool all) {
  std::list<std::unique_ptr<Connection>> finished;
  {
    std::lock_guard<std::mutex> lock(connectionsMutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      if (all || (*it)->done) {
        auto next = std::next(it);
        finished.splice(finished.end(), connections_, it);
        it = next;
      } else {
        ++it;
      }
    }
  }
  for (const auto& c : finished) {
    // An entry whose thread could not be created has nothing to join.
    if (c->thread.joinable()) c->thread.join();
  }
}

void LoopbackHttpServer::AcceptLoop() {
  std::uint64_t nextId = 1;
  while (!stopping_.load()) {
    if (!WaitReadable(listenFd_.Get(), -1)) break;
    UniqueFd fd(::accept4(listenFd_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!fd) {
      // These errors concern a single attempt or an interrupted call, so the listener is still
      // usable.
      if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
      if (errno == EMFILE || errno == ENFILE) {
        // Out of descriptors: give the open connections a moment to end
        // instead of spinning on a listener that stays readable.
        WaitForStop(std::chrono::milliseconds(50));
        continue;
      }
      break;
    }
    // Ended threads are joined when the next connection arrives, which keeps the list from growing
    // over a long run.
    ReapFinished(false);
    auto connection = std::make_unique<Connection>();
    connection->fd = std::move(fd);
    connection->id = nextId++;
    Connection& ref = *connection;
    accepted_.fetch_add(1);
    // Held until the thread object is stored. The new thread needs this mutex to mark itself done,
    // so a connection seen as done already has its thread member set, and the open count is raised
    // before it can be lowered.
    std::lock_guard<std::mutex> lock(connectionsMutex_);
    open_.fetch_add(1);
    connections_.push_back(std::move(connection));
    try {
      ref.thread = std::thread([this, &ref] { Serve(ref); });
    } catch (const std::system_error&) {
      // No thread for it: drop the connection, keep serving the others.
      ref.fd.Reset();
      ref.done = true;
      open_.fetch_sub(1);
      connectionsChanged_.notify_all();
    }
  }
}

bool LoopbackHttpServer::WaitReadable(int fd, int timeoutMs) const {
  pollfd fds[2] = {{fd, POLLIN, 0}, {wakeReadFd_.Get(), POLLIN, 0}};
  while (true) {
    if (stopping_.load()) return false;
    int n = ::poll(fds, 2, timeoutMs);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // The stop takes precedence, even when fd is readable too.
    if (fds[1].revents != 0) return false;
    // A hang-up or an error counts as readable as well; the recv or accept that follows then
    // reports it.
    return fds[0].revents != 0;
  }
}

bool LoopbackHttpServer::WaitForStop(std::chrono::milliseconds duration) const {
  const auto deadline = std::chrono::steady_clock::now() + duration;
  pollfd wake{wakeReadFd_.Get(), POLLIN, 0};
  while (!stopping_.load()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // The remaining time was cut to whole milliseconds, so one is added: 49.7 ms left becomes 49
    // and polls for 50, instead of waking just short of the deadline. The cap keeps the value
    // within an int, and the loop polls again for a longer wait.
    int n = ::poll(&wake, 1, int(std::min<long long>(left.count() + 1, 1 << 30)));
    if (n > 0) return true;
  }
  return true;
}

// Repeats the send because one call may take only part of the bytes. MSG_NOSIGNAL turns a vanished
// client into a false result instead of a SIGPIPE that would end the process.
bool LoopbackHttpServer::SendAll(int fd, std::string_view bytes) const {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(std::size_t(n));
  }
  return true;
}

void LoopbackHttpServer::Hang(int fd) const {
  char scratch[4096];
  // Incoming bytes are read and thrown away, so that the client's close is noticed behind them.
  while (WaitReadable(fd, -1)) {
    ssize_t n = ::recv(fd, scratch, sizeof scratch, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
  }
}

// Body of a connection's thread. Bytes that arrive beyond one head stay in buffer, so requests
// sent back to back are answered in order without another read. Each way out of the loop leads to
// FinishConnection, which the open count and the reaping depend on.
void LoopbackHttpServer::Serve(Connection& connection) {
  const int fd = connection.fd.Get();
  std::string buffer;
  char chunk[8192];
  int index = 0;
  bool open = true;
  while (open && !stopping_.load()) {
    // Blank lines before a request line are tolerated, as clients may send
    // a stray line end after a previous request.
    std::size_t skip = 0;
    while (skip < buffer.size() && (buffer[skip] == '\r' || buffer[skip] == '\n')) ++skip;
    buffer.erase(0, skip);

    std::size_t headSize = 0;
    HeadResult found = FindHeadEnd(buffer, headSize);
    if (found == HeadResult::kTooLarge) {
      SendAll(fd, ErrorReply(431).Serialise());
      break;
    }
    if (found == HeadResult::kIncomplete) {
      // The head is searched for again after each read, so one that arrives in pieces is put
      // together in the buffer first.
      if (!WaitReadable(fd, -1)) break;
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      buffer.append(chunk, std::size_t(n));
      continue;
    }

    Request request;
    // Copied before the buffer is cut, because parsing works on views into this text.
    request.raw = buffer.substr(0, headSize);
    buffer.erase(0, headSize);
    request.connection = connection.id;
    request.indexOnConnection = index++;
    if (!ParseHead(request.raw, request)) {
      SendAll(fd, ErrorReply(400).Serialise());
      break;
    }
    if (request.method != "GET") {
      SendAll(fd, ErrorReply(405).Serialise());
      break;
    }
    // Requests carry no bodies here; one that does cannot be framed safely.
    std::string length = request.HeaderValue("Content-Length");
    if ((!length.empty() && length != "0") || !request.HeaderValue("Transfer-Encoding").empty()) {
      SendAll(fd, ErrorReply(400).Serialise());
      break;
    }
    std::string connectionHeader = request.HeaderValue("Connection");
    // HTTP/1.1 connections persist unless the client says "close"; HTTP/1.0 ones end unless it
    // says "keep-alive".
    bool keepAlive = request.version == "HTTP/1.1" ? !HeaderHasToken(connectionHeader, "close")
                                                   : HeaderHasToken(connectionHeader, "keep-alive");
    open = Answer(connection, request, keepAlive);
  }
  FinishConnection(connection);
}

// Returns whether the connection may take another request. The reply's settings are applied in a
// fixed order: delay, hang, drop, raw bytes, then a built reply. A delay therefore also precedes a
// hang or a drop.
bool LoopbackHttpServer::Answer(Connection& connection, const Request& request, bool keepAlive) {
  const int fd = connection.fd.Get();
  Reply reply;
  try {
    reply = handler_(request);
  } catch (...) {
    // An exception must not leave the connection's thread, as that would terminate the process;
    // the client gets a 500 and the connection closes.
    reply = ErrorReply(500);
  }

  if (reply.delay.count() > 0 && WaitForStop(reply.delay)) return false;
  if (reply.hang) {
    Hang(fd);
    return false;
  }
  if (reply.drop) return false;
  if (!reply.raw.empty()) {
    SendAll(fd, reply.raw);
    return false;
  }

  std::string wire = reply.Serialise();
  const bool closing = !keepAlive || reply.close ||
                       reply.framing == Reply::Framing::kCloseDelimited || reply.closeAfterHeaders;
  // Serialise knows only the reply's own settings, so a close asked for by the client is added
  // here, unless the handler supplied a Connection header.
  if (!keepAlive && !reply.close && reply.framing != Reply::Framing::kCloseDelimited &&
      !HasHeader(reply.headers, "Connection")) {
    // Tell the client the connection ends, as it asked for.
    std::size_t lineEnd = wire.find("\r\n");
    // Goes in right after the status line: with "HTTP/1.1 200 OK" the line end is at 15, so the
    // header starts at 17.
    wire.insert(lineEnd + 2, "Connection: close\r\n");
  }
  // Measured after the insertion above, which moves the end of the head.
  std::size_t headEnd = wire.find("\r\n\r\n") + 4;
  if (reply.closeAfterHeaders) {
    SendAll(fd, std::string_view(wire).substr(0, headEnd));
    return false;
  }
  // The head goes out by itself, so the client has the status and headers while it waits for the
  // body.
  if (reply.bodyDelay.count() > 0) {
    if (!SendAll(fd, std::string_view(wire).substr(0, headEnd))) return false;
    if (WaitForStop(reply.bodyDelay)) return false;
    if (!SendAll(fd, std::string_view(wire).substr(headEnd))) return false;
  } else if (!SendAll(fd, wire)) {
    return false;
  }
  return !closing;
}

void LoopbackHttpServer::FinishConnection(Connection& connection) {
  // Half-close and drain briefly, so that a client still sending does not
  // get a reset that could swallow the end of our last reply.
  const int fd = connection.fd.Get();
  ::shutdown(fd, SHUT_WR);
  char scratch[4096];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The wait also ends when the server stops, so the drain does not hold Stop up for the half
    // second.
    if (left.count() <= 0 || !WaitReadable(fd, int(left.count()))) break;
    ssize_t n = ::recv(fd, scratch, sizeof scratch, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
  }
  // Closing, marking done and lowering the count happen under one lock, so Stop and the waiters
  // see them together. The object itself stays alive until this thread has been joined.
  std::lock_guard<std::mutex> lock(connectionsMutex_);
  connection.fd.Reset();
  connection.done = true;
  open_.fetch_sub(1);
  connectionsChanged_.notify_all();
}

bool LoopbackHttpServer::WaitForOpenConnectionsAtMost(std::size_t count,
                                                      std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(connectionsMutex_);
  // The condition is tested before waiting, so a count already low enough returns true at once.
  // The count changes under the mutex held here, so a change cannot slip between the test and the
  // wait.
  return connectionsChanged_.wait_for(lock, timeout, [&] { return open_.load() <= count; });
}

// ---- Query helpers ---------------------------------------------------------

std::string DecodeQueryComponent(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
               HexValue(text[i + 2]) >= 0) {
      out += char(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Compares the key with names as they stand in the query, without decoding them. For "a=1&b=2" and
// key "b" the first item is dropped up to and including the "&", and "b=2" yields "2".
std::optional<std::string> QueryParameter(std::string_view query, std::string_view key) {
  while (true) {
    std::size_t amp = query.find('&');
    std::string_view item = query.substr(0, amp);
    std::size_t equals = item.find('=');
    std::string_view name = item.substr(0, equals);
    if (name == key) {
      // A key without "=" is present with an empty value, which differs from the nullopt of an
      // absent key.
      return equals == std::string_view::npos ? std::string()
                                              : std::string(item.substr(equals + 1));
    }
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

}  // namespace marloway
