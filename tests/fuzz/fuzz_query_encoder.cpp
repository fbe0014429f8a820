// EncodeQuery: at most three bytes out per byte in, only pass-through
// bytes, "+" and upper-case escapes, and decoding gives back the input up to
// its first zero byte.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "checks/query_encoder.h"
#include "request_check.h"

namespace {

bool PassesThrough(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '*' || c == '-' || c == '.' ||
         c == '@' || c == '_';
}

// Lower-case digits give -1 on purpose, so an escape such as "%2f" is reported as a byte that is
// not allowed.
int UpperHex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using marloway::fuzzing::Violation;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string encoded = marloway::EncodeQuery(input);
  if (encoded.size() > 3 * input.size()) Violation("longer than three times the input", encoded);
  std::string decoded;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    const char c = encoded[i];
    if (PassesThrough(c)) {
      decoded += c;
    } else if (c == '+') {
      decoded += ' ';
    } else if (c == '%' && i + 2 < encoded.size() && UpperHex(encoded[i + 1]) >= 0 &&
               UpperHex(encoded[i + 2]) >= 0) {
      // "%2F" gives 2 * 16 + 15 = 47, the "/" byte.
      const int byte = UpperHex(encoded[i + 1]) * 16 + UpperHex(encoded[i + 2]);
      // Each byte has one accepted form: a blank must come as "+" and a pass-through byte as
      // itself, so "%20" and "%41" are both reported.
      if (byte == ' ' || PassesThrough(static_cast<char>(byte)))
        Violation("needless escape", encoded);
      decoded += static_cast<char>(byte);
      // Steps over the two digits; the loop's own ++i steps over the "%".
      i += 2;
    } else {
      Violation("byte not allowed in the output", encoded);
    }
  }
  // Without a zero byte find gives npos and the whole input is compared; "a", zero, "b" must
  // decode to just "a".
  if (decoded != input.substr(0, input.find('\0')))
    Violation("does not decode to the input", encoded);
  return 0;
}
