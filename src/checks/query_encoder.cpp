#include "checks/query_encoder.h"

namespace marloway {
namespace {

bool PassesThrough(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '*' || c == '-' || c == '.' ||
         c == '@' || c == '_';
}

}  // namespace

std::string EncodeQuery(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Reserved once for the worst case, every byte escaped, and cut at the end.
  std::string out(text.size() * 3, '\0');
  std::size_t n = 0;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == 0) break;
    if (PassesThrough(c)) {
      out[n++] = ch;
    } else if (c == ' ') {
      out[n++] = '+';
    } else {
      out[n++] = '%';
      out[n++] = kHex[c >> 4];
      out[n++] = kHex[c & 0x0F];
    }
  }
  out.resize(n);
  return out;
}

}  // namespace marloway
