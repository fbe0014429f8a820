#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace marloway {

// Byte rules on 8-bit text. Only the 26 ASCII letters have a case: bytes from
// 0x80 up are never changed or matched across case, whatever the locale.

inline constexpr bool IsAsciiLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

inline constexpr bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// One or more decimal digits and nothing else.
inline constexpr bool IsAllAsciiDigits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!IsAsciiDigit(c)) return false;
  }
  return true;
}

inline constexpr char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string LowerAsciiLetters(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = LowerAscii(c);
  return out;
}

inline constexpr bool StartsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (LowerAscii(text[i]) != LowerAscii(prefix[i])) return false;
  }
  return true;
}

// Where `part` first occurs in `text` with letters matched across case; 0 for
// an empty part.
inline constexpr std::size_t FindIgnoringAsciiCase(std::string_view text, std::string_view part) {
  if (part.size() > text.size()) return std::string_view::npos;
  for (std::size_t at = 0; at + part.size() <= text.size(); ++at) {
    if (StartsWithIgnoringAsciiCase(text.substr(at), part)) return at;
  }
  return std::string_view::npos;
}

// 0 to 15 for 0-9, a-f and A-F; -1 for any other byte.
inline constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The digit of `value` (0 to 15) as percent-encoding writes it, upper case.
inline constexpr char UpperHexDigit(unsigned value) { return "0123456789ABCDEF"[value & 0x0F]; }

// Header values and Location texts lose the blanks HTTP puts around them:
// spaces and tabs only.
inline constexpr std::string_view TrimSpacesAndTabs(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// True when no byte of `text` is above 0x20: every control byte counts as
// blank, as well as the space.
inline constexpr bool IsBlankOrControlText(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) > 0x20) return false;
  }
  return true;
}

}  // namespace marloway
