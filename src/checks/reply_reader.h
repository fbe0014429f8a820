#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "checks/fetch_failure.h"

namespace marloway {

class SocketConnection;

inline constexpr std::size_t kMaxReplyLine = 16384;
// A body is kept whole in memory, since the workers look for their markers
// anywhere in a page. Real pages stay far below this; past it a fetch is
// refused, so that 301 workers facing hostile servers hold what their
// bodies hold rather than whatever the servers send: with every worker
// holding a body just short of this bound, by length, by chunks or to the
// close, the workers' process peaked at 1.18 GiB above an idle run's
// (reply_flood_bench), 3.97 MiB a worker.
inline constexpr std::size_t kMaxFetchBody = std::size_t{4} << 20;
// The status line and header lines of one reply, interim heads included,
// each field counted with the room its two strings take. Without it a
// server that never ends its headers holds its worker for good and fills
// memory with them.
inline constexpr std::size_t kMaxReplyHead = std::size_t{256} << 10;
// Interim (1xx) replies skipped before the final one.
inline constexpr int kMaxInterimReplies = 8;

// Buffered reads of one connection's replies.
class ReplyReader {
 public:
  explicit ReplyReader(SocketConnection& connection) : connection_(connection) {}

  void Reset();
  bool AtEof() const { return eof_; }
  bool HasBufferedBytes() const { return pos_ < buffer_.size(); }
  // Every byte read from the connection since the last Reset.
  std::size_t BytesReceived() const { return received_; }

  // A line without its LF or CR LF. `onClose` is thrown when the peer closes
  // before the line ends.
  std::string ReadLine(int waitMs, FetchFailure onClose);
  // The same into `line`, which keeps its room from one line to the next.
  void ReadLine(std::string& line, int waitMs, FetchFailure onClose);
  // Up to `size` bytes appended to `out`; fewer only when the peer closes.
  void ReadUpTo(std::size_t size, std::string& out, int waitMs);
  // Everything up to the peer's close, at most `limit` bytes (more fails).
  void ReadToClose(std::string& out, std::size_t limit, int waitMs);

 private:
  bool Fill(int waitMs);
  void Compact();

  SocketConnection& connection_;
  std::string buffer_;
  std::size_t pos_ = 0;
  std::size_t received_ = 0;
  bool eof_ = false;
};

struct ReplyHead {
  std::string statusLine;
  std::optional<int> code;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower case

  const std::string* Find(std::string_view lowerName) const;
  // Whether the connection ends with this reply: "close" among the
  // Connection or Proxy-Connection tokens, a version older than HTTP/1.1
  // without "keep-alive", or framing that RFC 9112 section 6 has closed
  // after (Transfer-Encoding in an HTTP/1.0 reply, or beside a
  // Content-Length).
  bool EndsConnection() const;
  bool IsRedirect() const;
};

// The status line and header fields of the final reply, interim replies
// skipped. Continuation lines (obs-fold) join the field before them with a
// space; one right after the status line fails the fetch.
ReplyHead ReadHead(ReplyReader& reader, int readMs);

// How a reply's body is delimited (RFC 9112 section 6.3).
struct BodyFraming {
  enum class Kind { kNone, kLength, kChunked, kToClose };
  Kind kind = Kind::kNone;
  std::size_t length = 0;  // kLength; held at SIZE_MAX when larger
};
// Throws kInvalidFraming for a Transfer-Encoding with chunked twice or a
// Content-Length that is not one number.
BodyFraming FramingOf(const ReplyHead& head);

// The size of a chunk-size line (hex digits, any leading zeros, chunk
// extensions); held at SIZE_MAX when larger; nullopt for any other line.
std::optional<std::size_t> ChunkSizeOf(std::string_view line);

// Bytes every body of one fetch may bring, redirect bodies, chunk lines and
// trailers included.
class BodyBudget {
 public:
  std::size_t Left() const { return left_; }
  // Throws kBodyTooLarge past the budget.
  void Spend(std::size_t bytes);

 private:
  std::size_t left_ = kMaxFetchBody;
};

// Reads the body the reply announces into `body`; false when the connection
// cannot carry another reply afterwards.
bool ReadBody(ReplyReader& reader, const ReplyHead& head, int waitMs, BodyBudget& budget,
              std::string& body);

}  // namespace marloway
