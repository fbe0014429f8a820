#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace marloway {

// The three written forms of a keyword: every space character removed,
// replaced by "-", or replaced by "_". Only the space counts; nothing else
// of the keyword changes.
std::string StandardForm(std::string_view keyword);
std::string DashedForm(std::string_view keyword);
std::string UnderscoredForm(std::string_view keyword);

struct NameFormats {
  bool standard = true;
  bool dashes = true;
  bool underscores = true;
  int Count() const { return int(standard) + int(dashes) + int(underscores); }
};

// The page names of one keyword line, in the order Start lists them: the
// line itself when it holds no space, else one name per chosen format.
std::vector<std::string> NamesOfKeyword(std::string_view line, NameFormats formats);
// The same names appended to `names`, and how many there are, without
// making them: Start lists ten thousand.
void AppendNamesOfKeyword(std::string_view line, NameFormats formats,
                          std::vector<std::string>& names);
int NameCountOfKeyword(std::string_view line, NameFormats formats);

// Whether a row name is one of the keyword's written forms, whichever
// formats were chosen.
bool MatchesKeyword(std::string_view name, std::string_view keyword);

}  // namespace marloway
