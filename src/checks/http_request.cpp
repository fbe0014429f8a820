#include "checks/http_request.h"

#include <algorithm>
#include <charconv>

#include "checks/fetch_failure.h"
#include "tables/ascii.h"

namespace marloway {
namespace {

// Takes an unsigned byte because a signed char from 0x80 up would be negative and pass for a
// control character. Such bytes are left as they are.
bool BreaksRequestLine(unsigned char c) { return c <= 0x20 || c == 0x7F; }

// A name from the keyword box may hold blanks or control bytes; written raw
// they would end the request line early or smuggle in a header.
void AppendEscapedForRequestLine(std::string_view text, std::string& out) {
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // A "%" is not escaped, so "%20" in the text stays "%20" while a raw blank becomes "%20" as
    // well.
    if (BreaksRequestLine(c)) {
      out += '%';
      out += UpperHexDigit(c >> 4);
      out += UpperHexDigit(c);
    } else {
      out += ch;
    }
  }
}

// A reference split as RFC 3986 section 5.2.1 has it (appendix B), less
// the fragment, which the caller has taken off.
struct UriParts {
  std::optional<std::string> scheme;
  std::optional<std::string> authority;
  std::string path;
  std::optional<std::string> query;
};

bool IsSchemeText(std::string_view s) {
  if (s.empty() || !IsAsciiLetter(s.front())) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return IsAsciiLetter(c) || IsAsciiDigit(c) || c == '+' || c == '-' || c == '.';
  });
}

UriParts SplitUri(std::string_view s) {
  UriParts parts;
  const auto colon = s.find(':');
  // The colon must stand before the first "/" or "?": in "a/b:c" it belongs to the path. With
  // neither present, find_first_of gives npos, which is larger than any colon position.
  if (colon != std::string_view::npos && colon < s.find_first_of("/?") &&
      IsSchemeText(s.substr(0, colon))) {
    parts.scheme = std::string(s.substr(0, colon));
    s.remove_prefix(colon + 1);
  }
  if (s.substr(0, 2) == "//") {
    s.remove_prefix(2);
    const auto end = std::min(s.find_first_of("/?"), s.size());
    parts.authority = std::string(s.substr(0, end));
    s.remove_prefix(end);
  }
  const auto question = s.find('?');
  parts.path = std::string(s.substr(0, question));
  // A bare "?" yields an empty query, not a missing one; ResolveLocation relies on this to replace
  // the base's query with nothing.
  if (question != std::string_view::npos) parts.query = std::string(s.substr(question + 1));
  return parts;
}

// RFC 3986 section 5.2.4.
std::string RemoveDotSegments(std::string_view in) {
  // `in` shrinks from the front while `out` grows: "/a/b/../c" moves "/a" and "/b" over, then
  // "/../" takes "/b" back and leaves "/c", giving "/a/c".
  std::string out;
  const auto dropLastSegment = [&out] {
    const auto slash = out.rfind('/');
    // With nothing left to drop this erases an empty string, so "/../x" becomes "/x".
    out.erase(slash == std::string::npos ? 0 : slash);
  };
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./")) {
      in.remove_prefix(2);
    } else if (in.starts_with("/./")) {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../")) {
      // Three of the four characters go; the last "/" stays to begin the next segment.
      in.remove_prefix(3);
      dropLastSegment();
    } else if (in == "/..") {
      in = "/";
      dropLastSegment();
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      // Searching from 1 keeps a leading "/" with its segment and takes at least one character, so
      // the loop ends.
      const auto next = in.find('/', 1);
      const auto segment = in.substr(0, next);
      out.append(segment);
      in.remove_prefix(segment.size());
    }
  }
  return out;
}

// A port is decimal digits (RFC 3986 section 3.2.3) from 1 to 65535, an
// empty one the default; "0x50" or "+80" would otherwise reach a port the
// text does not name.
int ReadPort(std::string_view text) {
  if (text.empty()) return 80;
  if (!IsAllAsciiDigits(text)) throw FetchFailureError(FetchFailure::kInvalidAddress);
  // Leading zeros go before the length check, so "0000080" is 80. All zeros leave no digits and
  // port 0, refused below. At most five digits remain, too few to overflow an int.
  const auto digits = text.substr(std::min(text.find_first_not_of('0'), text.size()));
  if (digits.size() > 5) throw FetchFailureError(FetchFailure::kInvalidAddress);
  int port = 0;
  for (const char c : digits) port = port * 10 + (c - '0');
  if (port < 1 || port > 65535) throw FetchFailureError(FetchFailure::kInvalidAddress);
  return port;
}

}  // namespace

// The view points into `host` and is good only while that string lives unchanged.
std::string_view HttpAddress::ConnectHost() const {
  const std::string_view h = host;
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') return h.substr(1, h.size() - 2);
  return h;
}

HttpAddress ParseHttpAddress(std::string_view input) {
  HttpAddress result;
  ParseHttpAddress(input, result);
  return result;
}

// `input` must not view `result`'s own strings: they are overwritten while `rest` is still being
// read.
void ParseHttpAddress(std::string_view input, HttpAddress& result) {
  input = input.substr(0, input.find('#'));
  // Copied only when there is a "\\" to turn.
  std::string turned;
  if (input.find('\\') != std::string_view::npos) {
    turned.assign(input);
    std::replace(turned.begin(), turned.end(), '\\', '/');
    input = turned;
  }
  std::string_view rest = input;
  if (StartsWithIgnoringAsciiCase(rest, "https://")) {
    throw FetchFailureError(FetchFailure::kHttpsNotSupported);
  }
  if (!StartsWithIgnoringAsciiCase(rest, "http://"))
    throw FetchFailureError(FetchFailure::kInvalidAddress);
  rest.remove_prefix(7);
  const std::size_t authorityEnd = std::min(rest.find('/'), rest.find('?'));
  std::string_view authority = rest.substr(0, authorityEnd);
  // substr throws for a start of npos, so an address that ends with its authority needs its own
  // case.
  rest = authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);

  // We send no credentials, and read past the "@" the host would be wrong.
  if (authority.find('@') != std::string_view::npos)
    throw FetchFailureError(FetchFailure::kInvalidAddress);
  // `result` may be reused, and the port of an earlier address must not remain.
  result.port = 80;
  std::size_t colon = std::string_view::npos;
  // Colons inside the brackets belong to the address: in "[::1]:8080" the port's colon is the one
  // right after "]".
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) throw FetchFailureError(FetchFailure::kInvalidAddress);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') throw FetchFailureError(FetchFailure::kInvalidAddress);
      colon = close + 1;
    }
  } else {
    colon = authority.find(':');
  }
  result.host.assign(authority.substr(0, colon));
  if (colon != std::string_view::npos) result.port = ReadPort(authority.substr(colon + 1));
  // The host is refused rather than escaped because BuildRequest copies it unescaped into the Host
  // line, where a line break would start another header.
  if (std::any_of(result.host.begin(), result.host.end(),
                  [](char c) { return BreaksRequestLine(static_cast<unsigned char>(c)); })) {
    throw FetchFailureError(FetchFailure::kInvalidHostCharacters);
  }
  result.target.clear();
  if (rest.empty() || rest.front() == '?') result.target.push_back('/');
  result.target.append(rest);
}

std::string ResolveLocation(std::string_view base, std::string_view location) {
  location = TrimSpacesAndTabs(location);
  // Both sides as the address parser will see them: "\" is "/" and a
  // fragment is never sent.
  std::string ref(location.substr(0, location.find('#')));
  std::replace(ref.begin(), ref.end(), '\\', '/');
  std::string b(base.substr(0, base.find('#')));
  std::replace(b.begin(), b.end(), '\\', '/');
  const UriParts r = SplitUri(ref);
  const UriParts t = SplitUri(b);

  // RFC 3986 section 5.2.2, the strict form: a scheme in the Location wins
  // even when it is the base's own.
  UriParts out;
  if (r.scheme) {
    out = r;
    out.path = RemoveDotSegments(r.path);
  } else {
    out.scheme = t.scheme;
    if (r.authority) {
      out.authority = r.authority;
      out.path = RemoveDotSegments(r.path);
      out.query = r.query;
    } else {
      out.authority = t.authority;
      if (r.path.empty()) {
        out.path = t.path;
        out.query = r.query ? r.query : t.query;
      } else {
        if (r.path.front() == '/') {
          out.path = RemoveDotSegments(r.path);
        } else if (t.authority && t.path.empty()) {
          out.path = RemoveDotSegments("/" + r.path);
        } else {
          // The base path is kept up to its last "/": "/a/b" and "c" give "/a/c". Without a slash,
          // npos + 1 wraps to 0 and nothing is kept.
          out.path = RemoveDotSegments(t.path.substr(0, t.path.rfind('/') + 1) + r.path);
        }
        out.query = r.query;
      }
    }
  }
  std::string result;
  if (out.scheme) result += *out.scheme + ":";
  if (out.authority) result += "//" + *out.authority;
  result += out.path;
  if (out.query) result += "?" + *out.query;
  return result;
}

std::string BuildRequest(const HttpAddress& a, bool absoluteForm, std::string_view cookies) {
  std::string request;
  BuildRequest(a, absoluteForm, cookies, request);
  return request;
}

void BuildRequest(const HttpAddress& a, bool absoluteForm, std::string_view cookies,
                  std::string& request) {
  // GET <target> HTTP/1.1              origin form: /path?query
  //                                    absolute form: http://host:port/path?query
  // Content-Type: text/html
  // Host: host[:port unless 80]
  // Accept: text/html, */*
  // User-Agent: Mozilla/3.0 (compatible; Indy Library)
  // [Cookie: n1=v1; n2=v2]
  // <empty line>
  const std::string port = std::to_string(a.port);
  // `cookies` must not view `request`, which is emptied before they are written.
  request.clear();
  request.append("GET ");
  // The proxy form names the port even when it is 80, unlike the Host line below. The target
  // begins with "/" and so can follow it directly.
  if (absoluteForm) {
    AppendEscapedForRequestLine("http://", request);
    AppendEscapedForRequestLine(a.host, request);
    request.push_back(':');
    request.append(port);
  }
  AppendEscapedForRequestLine(a.target, request);
  request.append(" HTTP/1.1\r\n");
  request.append("Content-Type: text/html\r\n");
  request.append("Host: ").append(a.host);
  if (a.port != 80) request.append(":").append(port);
  request.append("\r\n");
  request.append("Accept: text/html, */*\r\n");
  request.append("User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n");
  if (!cookies.empty()) request.append("Cookie: ").append(cookies).append("\r\n");
  request.append("\r\n");
}

std::optional<int> StatusCodeOf(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && line[i] == ' ') ++i;
  while (i < line.size() && line[i] != ' ') ++i;
  while (i < line.size() && line[i] == ' ') ++i;
  std::size_t j = i;
  while (j < line.size() && line[j] != ' ') ++j;
  const std::string_view word = line.substr(i, j - i);
  // Nine digits are the most that always fit an int.
  if (word.empty() || word.size() > 9) return std::nullopt;
  int code = 0;
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), code);
  // from_chars stops at the first non-digit, so "200x" is caught by the end check. It also accepts
  // a minus sign, hence the test for "-". The range is not checked: "7" gives 7.
  if (ec != std::errc() || end != word.data() + word.size() || word.front() == '-')
    return std::nullopt;
  return code;
}

}  // namespace marloway
