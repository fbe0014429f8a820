/*
 * Reads text as a signed 32-bit integer, from decimal digits or a hex bit pattern, and reports a
 * failure as an empty optional or, in the throwing form, as an exception quoting the text.
 */
#include "tables/integer_text.h"

#include "tables/ascii.h"

namespace marloway {

namespace {

// Zero means decimal, so "010" has no prefix and reads as ten.
std::size_t HexPrefixLength(std::string_view rest) {
  if (rest.starts_with("0x") || rest.starts_with("0X")) return 2;
  if (rest.starts_with('$') || rest.starts_with('x') || rest.starts_with('X')) return 1;
  return 0;
}

}  // namespace

std::optional<std::int32_t> ReadIntegerText(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  std::string_view rest = text.substr(i);

  if (const std::size_t prefix = HexPrefixLength(rest); prefix != 0) {
    std::string_view digits = rest.substr(prefix);
    // Eight digits fill the 32 bits, so the shift below loses none; leading zeros count too, and
    // "$000000001" is refused.
    if (digits.empty() || digits.size() > 8) return std::nullopt;
    std::uint32_t pattern = 0;
    for (char c : digits) {
      const int v = HexDigitValue(c);
      if (v < 0) return std::nullopt;
      pattern = (pattern << 4) | static_cast<std::uint32_t>(v);
    }
    // The digits are a 32-bit pattern; the sign negates it modulo 2^32.
    if (negative) pattern = 0u - pattern;
    // "$80000000" becomes -2147483648 and "-$1" becomes -1.
    return static_cast<std::int32_t>(pattern);
  }

  // Empty text, blanks alone or a lone sign end here.
  if (rest.empty()) return std::nullopt;
  std::int64_t value = 0;
  // The negative side reaches one further, so "-2147483648" is read.
  const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Checked after each digit, so the 64-bit value cannot overflow however long the text is.
    if (value > limit) return std::nullopt;
  }
  return static_cast<std::int32_t>(negative ? -value : value);
}

namespace {

std::string NotAnIntegerMessage(std::string_view text) {
  std::string message = "'";
  message.append(text);
  message.append("' is not a valid integer value");
  return message;
}

}  // namespace

IntegerTextError::IntegerTextError(std::string_view text)
    : std::runtime_error(NotAnIntegerMessage(text)) {}

std::int32_t IntegerTextOrThrow(std::string_view text) {
  if (auto value = ReadIntegerText(text)) return *value;
  throw IntegerTextError(text);
}

}  // namespace marloway
