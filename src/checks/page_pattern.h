#pragma once

#include <re2/re2.h>

#include <string>
#include <string_view>

namespace marloway {

// The page patterns read pages byte by byte: Latin-1, so that any byte is a
// character, and case-sensitive. RE2's "\s" is space, tab, LF, CR and FF.
inline RE2::Options PagePatternOptions() {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_case_sensitive(true);
  options.set_log_errors(false);
  return options;
}

// Only A to Z change; every other byte stays.
inline char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string LowerAsciiLetters(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = LowerAscii(c);
  return out;
}

}  // namespace marloway
