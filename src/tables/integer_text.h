#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace marloway {

// The one rule by which a text is read as a whole number: the thread count,
// the proxy port and the number columns of the sort all go through it.
// Leading blanks, an optional sign, then decimal digits that fit a signed
// 32-bit integer, or "$", "x", "X", "0x", "0X" and at most eight hex digits
// taken as a 32-bit pattern. Nothing may follow the digits.
std::optional<std::int32_t> ReadIntegerText(std::string_view text);

// The conversion failure, with the text it could not read.
class IntegerTextError : public std::runtime_error {
 public:
  explicit IntegerTextError(std::string_view text);
};

// ReadIntegerText, failing with IntegerTextError.
std::int32_t IntegerTextOrThrow(std::string_view text);

}  // namespace marloway
