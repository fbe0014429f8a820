// The integer text rule against a reference written straight from the rule,
// by other means: digit counting and comparison of decimal texts instead of
// accumulating with a limit.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "request_check.h"
#include "tables/integer_text.h"

namespace {

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool IsDecimal(char c) { return c >= '0' && c <= '9'; }

// Strips leading blanks, then one sign, then at most one hex prefix, and judges what is left as a
// whole, so a trailing blank or a second sign gives no value. " -$10" becomes "-$10", then "$10",
// then the digits "10", which is 16 and comes back as -16.
std::optional<std::int32_t> Reference(std::string_view text) {
  const auto start = text.find_first_not_of(' ');
  if (start == std::string_view::npos) return std::nullopt;
  text.remove_prefix(start);
  const bool negative = text.starts_with('-');
  if (negative || text.starts_with('+')) text.remove_prefix(1);
  // A matching prefix settles the result inside the loop: "0x" alone has no digits and is refused,
  // not read as a decimal 0.
  for (const std::string_view prefix : {"0x", "0X", "$", "x", "X"}) {
    if (!text.starts_with(prefix)) continue;
    const std::string_view digits = text.substr(prefix.size());
    // Eight hex digits fill 32 bits, so std::stoul cannot run out of range below. Leading zeros
    // count towards the eight.
    if (digits.empty() || digits.size() > 8) return std::nullopt;
    for (const char c : digits) {
      if (!IsHex(c)) return std::nullopt;
    }
    const std::uint32_t pattern =
        static_cast<std::uint32_t>(std::stoul(std::string(digits), nullptr, 16));
    // Negating the unsigned pattern avoids signed overflow: "$FFFFFFFF" gives -1, "-$FFFFFFFF"
    // gives 1, and "-$80000000" stays at the lowest value.
    return static_cast<std::int32_t>(negative ? ~pattern + 1 : pattern);
  }
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    if (!IsDecimal(c)) return std::nullopt;
  }
  // Drops leading zeros but keeps the last digit, so "000" becomes "0". The empty check above
  // keeps size() - 1 from wrapping.
  std::string_view digits = text.substr(std::min(text.find_first_not_of('0'), text.size() - 1));
  const std::string_view limit = negative ? "2147483648" : "2147483647";
  // Between digit texts of equal length, text order is number order. "2147483648" therefore passes
  // only after a minus.
  if (digits.size() > limit.size() || (digits.size() == limit.size() && digits > limit))
    return std::nullopt;
  const long long magnitude = std::stoll(std::string(digits));
  return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto value = marloway::ReadIntegerText(text);
  if (value != Reference(text)) marloway::fuzzing::Violation("differs from the reference", text);
  try {
    if (marloway::IntegerTextOrThrow(text) != value)
      marloway::fuzzing::Violation("throwing form differs", text);
  } catch (const marloway::IntegerTextError& e) {
    if (value) marloway::fuzzing::Violation("threw for an integer text", text);
    // what() is a C string: a zero byte in the text ends it there.
    const std::string expected = "'" + std::string(text) + "' is not a valid integer value";
    if (std::string_view(expected.c_str()) != e.what())
      marloway::fuzzing::Violation("message", e.what());
  }
  return 0;
}
