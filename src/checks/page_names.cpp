/*
 * Turns keywords into page names by replacing each space, and tests names against the same three
 * forms. Building and matching follow one replacement rule, so a name made here is recognised
 * again by MatchesKeyword. Listing and counting branch on the same test for a space, so the count
 * equals the number of names appended.
 */
#include "checks/page_names.h"

#include <utility>

namespace marloway {

namespace {

void ReplaceSpacesInto(std::string& out, std::string_view keyword, std::string_view replacement) {
  // Enough for an empty or one-character replacement, so the loop need not reallocate.
  out.reserve(keyword.size());
  for (char c : keyword) {
    if (c == ' ') {
      out += replacement;
    } else {
      out += c;
    }
  }
}

std::string ReplaceSpaces(std::string_view keyword, std::string_view replacement) {
  std::string out;
  ReplaceSpacesInto(out, keyword, replacement);
  return out;
}

}  // namespace

std::string StandardForm(std::string_view keyword) { return ReplaceSpaces(keyword, ""); }
std::string DashedForm(std::string_view keyword) { return ReplaceSpaces(keyword, "-"); }
std::string UnderscoredForm(std::string_view keyword) { return ReplaceSpaces(keyword, "_"); }

std::vector<std::string> NamesOfKeyword(std::string_view line, NameFormats formats) {
  std::vector<std::string> names;
  AppendNamesOfKeyword(line, formats, names);
  return names;
}

void AppendNamesOfKeyword(std::string_view line, NameFormats formats,
                          std::vector<std::string>& names) {
  // Without a space the three forms would coincide, so the line goes in once, even when no format
  // is chosen.
  if (line.find(' ') == std::string_view::npos) {
    names.emplace_back(line);
    return;
  }
  for (auto [chosen, replacement] : {std::pair{formats.standard, std::string_view()},
                                     std::pair{formats.dashes, std::string_view("-")},
                                     std::pair{formats.underscores, std::string_view("_")}}) {
    // Each space is replaced by itself: "a  b" with two spaces gives "ab", "a--b" and "a__b".
    if (chosen) ReplaceSpacesInto(names.emplace_back(), line, replacement);
  }
}

int NameCountOfKeyword(std::string_view line, NameFormats formats) {
  return line.find(' ') == std::string_view::npos ? 1 : formats.Count();
}

namespace {

// name == ReplaceSpaces(keyword, replacement) for a replacement of at most
// one character, without building the form: the search worker tests every
// row against every keyword.
bool EqualsForm(std::string_view name, std::string_view keyword, std::string_view replacement) {
  std::size_t at = 0;
  for (char c : keyword) {
    if (c == ' ') {
      // `at` never passes name.size(), so substr cannot throw; at the end it yields an empty view,
      // which fails against "-" or "_".
      if (name.substr(at, replacement.size()) != replacement) return false;
      at += replacement.size();
    } else {
      if (at >= name.size() || name[at] != c) return false;
      ++at;
    }
  }
  // Rejects a longer name: "a-bc" against "a b" stops at 3 of 4.
  return at == name.size();
}

}  // namespace

bool MatchesKeyword(std::string_view name, std::string_view keyword) {
  return EqualsForm(name, keyword, "") || EqualsForm(name, keyword, "-") ||
         EqualsForm(name, keyword, "_");
}

}  // namespace marloway
