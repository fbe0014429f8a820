#include "checks/query_encoder.h"

#include "tables/ascii.h"

namespace marloway {
namespace {

bool PassesThrough(char c) {
  return IsAsciiLetter(c) || c == '*' || c == '-' || c == '.' || c == '@' || c == '_';
}

}  // namespace

std::string EncodeQuery(std::string_view text) {
  // Reserved once for the worst case, every byte escaped, and cut at the end.
  std::string out(text.size() * 3, '\0');
  std::size_t n = 0;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == 0) break;
    if (PassesThrough(ch)) {
      out[n++] = ch;
    } else if (c == ' ') {
      out[n++] = '+';
    } else {
      out[n++] = '%';
      out[n++] = UpperHexDigit(c >> 4);
      out[n++] = UpperHexDigit(c);
    }
  }
  out.resize(n);
  return out;
}

}  // namespace marloway
