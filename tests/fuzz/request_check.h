#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "checks/cookie_store.h"

namespace marloway::fuzzing {

[[noreturn]] inline void Violation(const char* what, std::string_view data) {
  std::fprintf(stderr, "fuzz check failed: %s\n%.*s\n", what, static_cast<int>(data.size()),
               data.data());
  std::abort();
}

// Whatever the input made of the address or the cookies, a request is a
// request line with exactly two blanks, the fixed headers in their order (the
// Cookie one last and optional), and an empty line: no byte from outside may
// end a line early or add one.
inline void CheckRequest(std::string_view request) {
  static constexpr std::string_view kHeaders[] = {
      "Content-Type: text/html\r\n", "Host: ", "Accept: text/html, */*\r\n",
      "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"};
  for (std::size_t i = 0; i < request.size(); ++i) {
    const auto c = static_cast<unsigned char>(request[i]);
    if (c == '\r' && (i + 1 == request.size() || request[i + 1] != '\n'))
      Violation("bare CR", request);
    if (c == '\n' && (i == 0 || request[i - 1] != '\r')) Violation("bare LF", request);
    if ((c < 0x20 && c != '\r' && c != '\n') || c == 0x7F) Violation("control byte", request);
  }
  std::string_view rest = request;
  const auto lineEnd = rest.find("\r\n");
  const std::string_view requestLine = rest.substr(0, lineEnd);
  rest.remove_prefix(lineEnd + 2);
  if (!requestLine.starts_with("GET ") || !requestLine.ends_with(" HTTP/1.1"))
    Violation("request line", request);
  for (std::size_t i = 4; i + 9 < requestLine.size(); ++i) {
    if (requestLine[i] == ' ') Violation("blank in the target", request);
  }
  for (const std::string_view header : kHeaders) {
    if (!rest.starts_with(header)) Violation("header order", request);
    rest.remove_prefix(rest.find("\r\n") + 2);
  }
  if (rest.starts_with("Cookie: ")) {
    const std::string_view cookies = rest.substr(8, rest.find("\r\n") - 8);
    if (cookies.size() > CookieStore::kMaxHeaderBytes)
      Violation("Cookie header over its bytes", request);
    std::size_t pairs = 1;
    for (auto at = cookies.find("; "); at != std::string_view::npos;
         at = cookies.find("; ", at + 2))
      ++pairs;
    if (pairs > CookieStore::kMaxHeaderCookies) Violation("Cookie header over its count", request);
    rest.remove_prefix(rest.find("\r\n") + 2);
  }
  if (rest != "\r\n") Violation("extra header lines", request);
}

}  // namespace marloway::fuzzing
