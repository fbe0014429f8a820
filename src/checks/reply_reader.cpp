#include "checks/reply_reader.h"

#include <algorithm>
#include <cstdint>

#include "checks/http_request.h"
#include "checks/socket_connection.h"
#include "tables/ascii.h"

namespace marloway {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// RFC 9110 section 5.6.2.
bool IsTokenChar(char c) {
  return IsAsciiLetter(c) || IsAsciiDigit(c) ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string_view SkipBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  return s;
}

// A token (or below, a quoted string) at the start of `s`, taken off it;
// false when there is none.
bool TakeToken(std::string_view& s) {
  std::size_t n = 0;
  while (n < s.size() && IsTokenChar(s[n])) ++n;
  s.remove_prefix(n);
  return n > 0;
}

// Cuts `s` only on success. A backslash takes the next character with it, so an escaped quote does
// not end the string; control characters other than tab are refused.
bool TakeQuotedString(std::string_view& s) {
  if (s.empty() || s.front() != '"') return false;
  for (std::size_t i = 1; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '"') {
      s.remove_prefix(i + 1);
      return true;
    }
    if (c == '\\') {
      if (++i == s.size()) return false;
      const auto quoted = static_cast<unsigned char>(s[i]);
      if (quoted < 0x20 && quoted != '\t') return false;
      if (quoted == 0x7F) return false;
    } else if ((c < 0x20 && c != '\t') || c == 0x7F) {
      return false;
    }
  }
  return false;
}

// The comma-separated elements of every field called `name`, as one list
// (RFC 9110 section 5.3), blanks around them dropped.
std::vector<std::string_view> ListOf(const ReplyHead& head, std::string_view name) {
  // The views point into the values of `head`, which must outlive them. Empty elements are kept:
  // "a,,b" gives three.
  std::vector<std::string_view> out;
  for (const auto& [field, value] : head.headers) {
    if (field != name) continue;
    std::string_view rest = value;
    for (;;) {
      const auto comma = rest.find(',');
      out.push_back(TrimSpacesAndTabs(rest.substr(0, comma)));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return out;
}

bool HasField(const ReplyHead& head, std::string_view name) { return head.Find(name) != nullptr; }

// What a field costs us beside its bytes on the wire: its pair of strings.
// A head of tiny fields is bounded by that, not by its length alone.
constexpr std::size_t kFieldCost = sizeof(std::pair<std::string, std::string>);

void SpendHead(std::size_t bytes, std::size_t& headBytes) {
  headBytes += bytes;
  if (headBytes > kMaxReplyHead) throw FetchFailureError(FetchFailure::kHeadTooLarge);
}

// A head line, counted against kMaxReplyHead.
void ReadHeadLine(ReplyReader& reader, int waitMs, std::size_t& headBytes, std::string& line) {
  reader.ReadLine(line, waitMs, FetchFailure::kClosedGracefully);
  SpendHead(line.size() + 2, headBytes);
}

std::string ReadBodyLine(ReplyReader& reader, int waitMs, BodyBudget& budget) {
  std::string line = reader.ReadLine(waitMs, FetchFailure::kNotConnected);
  // Charging the line as well as the data keeps long chunk extensions and endless trailers within
  // the budget.
  budget.Spend(line.size() + 2);
  return line;
}

void ReadChunked(ReplyReader& reader, int waitMs, BodyBudget& budget, std::string& body) {
  for (;;) {
    const auto size = ChunkSizeOf(ReadBodyLine(reader, waitMs, budget));
    if (!size) throw FetchFailureError(FetchFailure::kInvalidFraming);
    if (*size == 0) break;
    // Checked before reading, so an oversized chunk fails before its data is collected; a size
    // held at SIZE_MAX ends here too.
    if (*size > budget.Left()) throw FetchFailureError(FetchFailure::kBodyTooLarge);
    const std::size_t before = body.size();
    reader.ReadUpTo(*size, body, waitMs);
    if (body.size() - before < *size) throw FetchFailureError(FetchFailure::kNotConnected);
    budget.Spend(*size);
    // Data longer than its size leaves bytes where the line end belongs.
    if (!ReadBodyLine(reader, waitMs, budget).empty())
      throw FetchFailureError(FetchFailure::kInvalidFraming);
  }
  // Trailers are dropped, but they must be read up to the empty line, or they would be taken for
  // the start of the next reply.
  while (!ReadBodyLine(reader, waitMs, budget).empty()) {
  }
}

}  // namespace

void ReplyReader::Reset() {
  buffer_.clear();
  pos_ = 0;
  received_ = 0;
  eof_ = false;
}

std::string ReplyReader::ReadLine(int waitMs, FetchFailure onClose) {
  std::string line;
  ReadLine(line, waitMs, onClose);
  return line;
}

void ReplyReader::ReadLine(std::string& line, int waitMs, FetchFailure onClose) {
  // Each search resumes where the last one ended, so a line that arrives in pieces is not scanned
  // again from its start. Fill only appends, which keeps pos_ and `scanned` valid.
  std::size_t scanned = pos_;
  for (;;) {
    const auto lf = buffer_.find('\n', scanned);
    if (lf != std::string::npos) {
      line.assign(buffer_, pos_, lf - pos_);
      pos_ = lf + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.size() > kMaxReplyLine) throw FetchFailureError(FetchFailure::kMaxLineLength);
      Compact();
      return;
    }
    // The extra 1 leaves room for a CR whose LF has not come yet. Without this check a line that
    // never ends would grow the buffer without limit.
    if (buffer_.size() - pos_ > kMaxReplyLine + 1)
      throw FetchFailureError(FetchFailure::kMaxLineLength);
    scanned = buffer_.size();
    if (!Fill(waitMs)) throw FetchFailureError(onClose);
  }
}

void ReplyReader::ReadUpTo(std::size_t size, std::string& out, int waitMs) {
  while (size > 0) {
    // A close met here returns short, but if an earlier read already met it, Fill throws
    // kNotConnected instead.
    if (!HasBufferedBytes() && !Fill(waitMs)) return;
    const std::size_t take = std::min(size, buffer_.size() - pos_);
    out.append(buffer_, pos_, take);
    pos_ += take;
    size -= take;
    Compact();
  }
}

void ReplyReader::ReadToClose(std::string& out, std::size_t limit, int waitMs) {
  const std::size_t start = out.size();
  for (;;) {
    // Bytes that arrived together with the head are still in the buffer and come first.
    out.append(buffer_, pos_, std::string::npos);
    pos_ = buffer_.size();
    Compact();
    // Tested after the append, so `out` can pass the limit by the last piece before the throw.
    if (out.size() - start > limit) throw FetchFailureError(FetchFailure::kBodyTooLarge);
    if (!Fill(waitMs)) return;
  }
}

// False once the peer has closed; a read after that finds no connection.
bool ReplyReader::Fill(int waitMs) {
  if (eof_) throw FetchFailureError(FetchFailure::kNotConnected);
  char chunk[16384];
  const std::size_t n = connection_.ReadSome(chunk, sizeof chunk, waitMs);
  if (n == 0) {
    eof_ = true;
    return false;
  }
  buffer_.append(chunk, n);
  received_ += n;
  return true;
}

// Clearing a drained buffer moves nothing. Otherwise the rest is shifted only after more than
// 65536 bytes are consumed, so short lines do not each pay for a move. Offsets into buffer_ taken
// earlier are invalid afterwards.
void ReplyReader::Compact() {
  if (pos_ == buffer_.size()) {
    buffer_.clear();
    pos_ = 0;
  } else if (pos_ > 65536) {
    buffer_.erase(0, pos_);
    pos_ = 0;
  }
}

const std::string* ReplyHead::Find(std::string_view lowerName) const {
  // With repeated fields the first one wins. The pointer is good only while `headers` stays
  // unchanged.
  for (const auto& [name, value] : headers) {
    if (name == lowerName) return &value;
  }
  return nullptr;
}

namespace {

bool SameLetters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && StartsWithIgnoringAsciiCase(a, b);
}

// What a status line's version says of the connection (RFC 9112 section
// 9.3): HTTP/1.1 and later keep it, HTTP/1.0 only with keep-alive, anything
// else (an older version or none) does not.
enum class VersionKeeps { kAlways, kWithKeepAlive, kNever };

VersionKeeps VersionKeepsOf(std::string_view statusLine) {
  const std::string_view version = statusLine.substr(0, statusLine.find(' '));
  if (!version.starts_with("HTTP/")) return VersionKeeps::kNever;
  const std::string_view number = version.substr(5);
  const auto dot = number.find('.');
  if (dot == std::string_view::npos) return VersionKeeps::kNever;
  std::string_view major = number.substr(0, dot);
  std::string_view minor = number.substr(dot + 1);
  if (!IsAllAsciiDigits(major) || !IsAllAsciiDigits(minor)) return VersionKeeps::kNever;
  major.remove_prefix(std::min(major.find_first_not_of('0'), major.size()));
  minor.remove_prefix(std::min(minor.find_first_not_of('0'), minor.size()));
  if (major.empty()) return VersionKeeps::kNever;
  if (major != "1") return VersionKeeps::kAlways;
  if (minor.empty()) return VersionKeeps::kWithKeepAlive;
  return VersionKeeps::kAlways;
}

}  // namespace

bool ReplyHead::EndsConnection() const {
  bool keepAlive = false;
  for (const std::string_view name : {"connection", "proxy-connection"}) {
    for (const std::string_view token : ListOf(*this, name)) {
      if (SameLetters(token, "close")) return true;
      if (SameLetters(token, "keep-alive")) keepAlive = true;
    }
  }
  const VersionKeeps keeps = VersionKeepsOf(statusLine);
  if (HasField(*this, "transfer-encoding") &&
      (keeps != VersionKeeps::kAlways || HasField(*this, "content-length")))
    return true;
  return keeps == VersionKeeps::kNever || (keeps == VersionKeeps::kWithKeepAlive && !keepAlive);
}

bool ReplyHead::IsRedirect() const {
  // A Location field counts whatever the code, even beside a 200.
  if (Find("location")) return true;
  return code && *code >= 300 && *code <= 399 && *code != 304;
}

ReplyHead ReadHead(ReplyReader& reader, int readMs) {
  std::size_t headBytes = 0;
  std::string line;
  for (int interim = 0;; ++interim) {
    ReplyHead head;
    // A usual reply has a handful of fields.
    head.headers.reserve(8);
    ReadHeadLine(reader, readMs, headBytes, head.statusLine);
    head.code = StatusCodeOf(head.statusLine);
    bool inField = false;
    for (bool first = true;; first = false) {
      ReadHeadLine(reader, readMs, headBytes, line);
      if (line.empty()) break;
      // RFC 9112 sections 2.2 and 5.2: a line that begins with a blank
      // continues the field before it; before the first field it could only
      // hide a field, so the reply is refused.
      if (IsBlank(line.front())) {
        if (first) throw FetchFailureError(FetchFailure::kInvalidFraming);
        // In place: a head of continuation lines costs what a head of
        // fields does, not a copy of the field per line.
        const std::string_view more = TrimSpacesAndTabs(line);
        if (inField && !more.empty()) {
          std::string& value = head.headers.back().second;
          if (!value.empty()) value.push_back(' ');
          value.append(more);
        }
        continue;
      }
      const auto colon = line.find(':');
      inField = colon != std::string::npos;
      if (!inField) continue;
      SpendHead(kFieldCost, headBytes);
      head.headers.emplace_back(
          LowerAsciiLetters(TrimSpacesAndTabs(std::string_view(line).substr(0, colon))),
          std::string(TrimSpacesAndTabs(std::string_view(line).substr(colon + 1))));
    }
    // Interim replies (103 Early Hints and the like) precede the real one;
    // 101 would switch protocols and is final.
    const bool isInterim = head.code && *head.code >= 100 && *head.code <= 199 && *head.code != 101;
    if (!isInterim) return head;
    if (interim >= kMaxInterimReplies)
      throw FetchFailureError(FetchFailure::kTooManyInterimReplies);
  }
}

std::optional<std::size_t> ChunkSizeOf(std::string_view line) {
  std::size_t digits = 0;
  while (digits < line.size() && HexDigitValue(line[digits]) >= 0) ++digits;
  if (digits == 0) return std::nullopt;
  std::string_view hex = line.substr(0, digits);
  // Leading zeros go first so that the digit count bounds the value. For all zeros the search
  // finds nothing, and min() then leaves an empty view, which reads as 0.
  hex.remove_prefix(std::min(hex.find_first_not_of('0'), hex.size()));
  std::size_t size = SIZE_MAX;
  // Fifteen hex digits are 60 bits and cannot overflow a 64-bit size. "001A" becomes "1A", then 1
  // * 16 + 10 = 26.
  if (hex.size() <= 15) {
    size = 0;
    for (const char c : hex) size = size * 16 + static_cast<std::size_t>(HexDigitValue(c));
  }
  // chunk-ext = *( BWS ";" BWS name [ BWS "=" BWS ( token / quoted-string ) ] )
  std::string_view rest = line.substr(digits);
  // Extensions are checked but not used: "5;a=1" gives 5, while "5;" and "5 " with a trailing
  // blank are refused.
  while (!rest.empty()) {
    rest = SkipBlanks(rest);
    if (rest.empty() || rest.front() != ';') return std::nullopt;
    rest = SkipBlanks(rest.substr(1));
    if (!TakeToken(rest)) return std::nullopt;
    // `rest` keeps its blanks unless a "=" follows, so the next round judges them.
    const std::string_view afterName = SkipBlanks(rest);
    if (!afterName.empty() && afterName.front() == '=') {
      rest = SkipBlanks(afterName.substr(1));
      if (!TakeToken(rest) && !TakeQuotedString(rest)) return std::nullopt;
    }
  }
  return size;
}

BodyFraming FramingOf(const ReplyHead& head) {
  using Kind = BodyFraming::Kind;
  // These codes carry no body, whatever length or coding the fields announce.
  if (head.code &&
      ((*head.code >= 100 && *head.code <= 199) || *head.code == 204 || *head.code == 304)) {
    return {Kind::kNone};
  }
  // Chunked framing wins over a Content-Length beside it, as HTTP/1.1 has
  // it; trusting the length there is how replies get smuggled. Chunked is
  // the framing only as the last coding; a body coded otherwise runs to the
  // close.
  if (HasField(head, "transfer-encoding")) {
    std::vector<std::string> codings;
    for (const std::string_view element : ListOf(head, "transfer-encoding")) {
      if (element.empty()) continue;
      codings.push_back(LowerAsciiLetters(TrimSpacesAndTabs(element.substr(0, element.find(';')))));
    }
    if (std::count(codings.begin(), codings.end(), "chunked") > 1) {
      throw FetchFailureError(FetchFailure::kInvalidFraming);
    }
    // "gzip, chunked" is chunked, "chunked, gzip" runs to the close. Either way a Content-Length
    // is not looked at.
    return {!codings.empty() && codings.back() == "chunked" ? Kind::kChunked : Kind::kToClose};
  }
  // RFC 9110 section 8.6: digits only; repeats of one value, in fields of
  // their own or as a list, are that value; anything else is refused.
  std::optional<std::string_view> length;
  for (const std::string_view element : ListOf(head, "content-length")) {
    if (!IsAllAsciiDigits(element)) {
      throw FetchFailureError(FetchFailure::kInvalidFraming);
    }
    // Leading zeros are dropped but one digit stays, so "007" and "7" agree and "000" becomes "0".
    const std::string_view value =
        element.substr(std::min(element.find_first_not_of('0'), element.size() - 1));
    if (length && *length != value) throw FetchFailureError(FetchFailure::kInvalidFraming);
    length = value;
  }
  if (!length) return {Kind::kToClose};
  std::size_t size = SIZE_MAX;
  // Fifteen decimal digits fit a 64-bit size; a longer number stays at SIZE_MAX, which is over any
  // budget, so ReadBody refuses it.
  if (length->size() <= 15) {
    size = 0;
    for (const char c : *length) size = size * 10 + static_cast<std::size_t>(c - '0');
  }
  return {Kind::kLength, size};
}

void BodyBudget::Spend(std::size_t bytes) {
  // Compared before subtracting, since left_ is unsigned and would wrap to a huge allowance.
  if (bytes > left_) throw FetchFailureError(FetchFailure::kBodyTooLarge);
  left_ -= bytes;
}

bool ReadBody(ReplyReader& reader, const ReplyHead& head, int waitMs, BodyBudget& budget,
              std::string& body) {
  const BodyFraming framing = FramingOf(head);
  // Room for all the body may bring, taken at once: pages of it that the
  // body never reaches are never written and cost no memory, where growing
  // copies the body, holds it twice for a moment, and leaves the old room
  // to the allocator (5.5 MiB a worker for a body of 3.94 MiB, measured).
  if (framing.kind != BodyFraming::Kind::kNone) {
    const std::size_t most = framing.kind == BodyFraming::Kind::kLength
                                 ? std::min(framing.length, budget.Left())
                                 : budget.Left();
    body.reserve(body.size() + most);
  }
  switch (framing.kind) {
    case BodyFraming::Kind::kNone:
      // After a 101 the peer speaks another protocol.
      return head.code != 101;
    case BodyFraming::Kind::kLength: {
      if (framing.length > budget.Left()) throw FetchFailureError(FetchFailure::kBodyTooLarge);
      const std::size_t before = body.size();
      reader.ReadUpTo(framing.length, body, waitMs);
      budget.Spend(body.size() - before);
      // Taken as the page, a cut body could lack the very marker sought.
      if (body.size() - before < framing.length)
        throw FetchFailureError(FetchFailure::kNotConnected);
      return true;
    }
    case BodyFraming::Kind::kChunked: ReadChunked(reader, waitMs, budget, body); return true;
    case BodyFraming::Kind::kToClose: {
      const std::size_t before = body.size();
      reader.ReadToClose(body, budget.Left(), waitMs);
      budget.Spend(body.size() - before);
      return false;
    }
  }
  return false;
}

}  // namespace marloway
