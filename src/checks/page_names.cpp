#include "checks/page_names.h"

namespace marloway {

namespace {

std::string ReplaceSpaces(std::string_view keyword, std::string_view replacement) {
  std::string out;
  out.reserve(keyword.size());
  for (char c : keyword) {
    if (c == ' ') {
      out += replacement;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string StandardForm(std::string_view keyword) { return ReplaceSpaces(keyword, ""); }
std::string DashedForm(std::string_view keyword) { return ReplaceSpaces(keyword, "-"); }
std::string UnderscoredForm(std::string_view keyword) { return ReplaceSpaces(keyword, "_"); }

std::vector<std::string> NamesOfKeyword(std::string_view line, NameFormats formats) {
  if (line.find(' ') == std::string_view::npos) return {std::string(line)};
  std::vector<std::string> names;
  if (formats.standard) names.push_back(StandardForm(line));
  if (formats.dashes) names.push_back(DashedForm(line));
  if (formats.underscores) names.push_back(UnderscoredForm(line));
  return names;
}

namespace {

// name == ReplaceSpaces(keyword, replacement) for a replacement of at most
// one character, without building the form: the search worker tests every
// row against every keyword.
bool EqualsForm(std::string_view name, std::string_view keyword, std::string_view replacement) {
  std::size_t at = 0;
  for (char c : keyword) {
    if (c == ' ') {
      if (name.substr(at, replacement.size()) != replacement) return false;
      at += replacement.size();
    } else {
      if (at >= name.size() || name[at] != c) return false;
      ++at;
    }
  }
  return at == name.size();
}

}  // namespace

bool MatchesKeyword(std::string_view name, std::string_view keyword) {
  return EqualsForm(name, keyword, "") || EqualsForm(name, keyword, "-") ||
         EqualsForm(name, keyword, "_");
}

}  // namespace marloway
