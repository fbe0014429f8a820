#pragma once

#include <re2/re2.h>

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

}  // namespace marloway
