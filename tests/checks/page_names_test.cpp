/*
 * Checks how a keyword line becomes page names and how a name is matched back to its keyword. A
 * keyword has three written forms, with its spaces removed, turned into dashes or turned into
 * underscores. Tables cover expansion and matching separately; the last test then ties matching to
 * the row lookup in SiteTables, which must find the same rows by searching for the three forms.
 */
#include "checks/page_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace marloway {
namespace {

struct ExpansionCase {
  const char* line;
  NameFormats formats;
  // In a fixed order when several formats are chosen: joined, dashed, underscored.
  std::vector<std::string> names;
};

// The flags stand in the order joined, dashed, underscored.
const NameFormats kAll{true, true, true};
const NameFormats kStandard{true, false, false};
const NameFormats kDashes{false, true, false};
const NameFormats kUnderscores{false, false, true};

// Each space is replaced on its own, so "a  b" gives "a--b", and outer spaces count too. Without a
// space the forms would be equal, so the line yields one name whichever format is chosen. Tabs,
// letter case and UTF-8 bytes pass through unchanged.
const ExpansionCase kExpansions[] = {
    {"squidoo", kAll, {"squidoo"}},
    {"squidoo hubpages", kAll, {"squidoohubpages", "squidoo-hubpages", "squidoo_hubpages"}},
    {"dog food", kDashes, {"dog-food"}},
    {"dog food", {false, true, true}, {"dog-food", "dog_food"}},
    {"nospace", kDashes, {"nospace"}},
    {"nospace", kUnderscores, {"nospace"}},
    {"a  b", kAll, {"ab", "a--b", "a__b"}},
    {" lead trail ", kAll, {"leadtrail", "-lead-trail-", "_lead_trail_"}},
    {"   ", kAll, {"", "---", "___"}},
    {"", kAll, {""}},
    {"tab\there", kAll, {"tab\there"}},
    {"Dog Food", kStandard, {"DogFood"}},
    {"caf\xc3\xa9 au lait", kDashes, {"caf\xc3\xa9-au-lait"}},
};

TEST(PageNames, KeywordLinesExpandByTheChosenFormats) {
  for (const ExpansionCase& c : kExpansions) {
    EXPECT_EQ(NamesOfKeyword(c.line, c.formats), c.names) << "line '" << c.line << "'";
    // The count must agree with the expansion, including the single name of a line without spaces.
    EXPECT_EQ(NameCountOfKeyword(c.line, c.formats), static_cast<int>(c.names.size()))
        << "line '" << c.line << "'";
    // Appended after what the list already holds, which stays.
    std::vector<std::string> names = {"before"};
    AppendNamesOfKeyword(c.line, c.formats, names);
    std::vector<std::string> expected = {"before"};
    expected.insert(expected.end(), c.names.begin(), c.names.end());
    EXPECT_EQ(names, expected) << "line '" << c.line << "'";
  }
}

struct MatchCase {
  const char* name;
  const char* keyword;
  bool matches;
};

// All spaces must be replaced alike: for "a  b", "a--b" matches but "a-_b" does not. Case counts,
// and a name that still holds a space is none of the forms.
const MatchCase kMatches[] = {
    {"DogFood", "Dog Food", true},
    {"Dog-Food", "Dog Food", true},
    {"Dog_Food", "Dog Food", true},
    {"dogfood", "Dog Food", false},
    {"Dog Food", "Dog Food", false},
    {"a-b", "a-b", true},
    {"a-b", "a b", true},
    {"a--b", "a  b", true},
    {"a-_b", "a  b", false},
    {"", "", true},
    {"", " ", true},
    {"-", " ", true},
    {"x", "", false},
    {"ab", "a b ", true},
    {"ab-", "a b ", false},
    {"a-b-", "a b ", true},
    {"squidoo", "squidoo", true},
    {"squidoo ", "squidoo", false},
};

TEST(PageNames, MatchesKeywordTakesAnyOfTheThreeForms) {
  for (const MatchCase& c : kMatches) {
    EXPECT_EQ(MatchesKeyword(c.name, c.keyword), c.matches)
        << "name '" << c.name << "' keyword '" << c.keyword << "'";
  }
}

}  // namespace
}  // namespace marloway

#include "tables/site_tables.h"

namespace marloway {
namespace {

// The search-rank worker finds a keyword's rows by its three written forms;
// those must be exactly the rows for which MatchesKeyword holds.
TEST(PageNames, RowsOfTheWrittenFormsAreTheRowsMatchingTheKeyword) {
  const char* names[] = {"",     "-",    "_",    "ab", "a-b", "a_b", "a b",
                         "a--b", "a__b", "a-_b", "x",  "-x-", "_x_"};
  const char* keywords[] = {"", " ", "  ", "ab", "a b", "a  b", " x ", "x", "a-b"};
  SiteTables tables;
  const int rows = static_cast<int>(std::size(names));
  // Rows are numbered from 1 while the array starts at 0.
  for (int row = 1; row <= rows; ++row)
    tables.SetResultCell(SiteKind::kLens, kNameColumn, row, names[row - 1]);
  for (const char* keyword : keywords) {
    // Filled in the order the lookup reports rows, and compared as a list. Rows must therefore
    // come in ascending order and once each, even for "ab", whose three forms are the same name
    // and must give row 4 a single time.
    std::vector<int> byForms;
    tables.ForEachRowNamedAnyOf(
        SiteKind::kLens, {StandardForm(keyword), DashedForm(keyword), UnderscoredForm(keyword)},
        rows + 1, [&](int row) { byForms.push_back(row); });
    std::vector<int> byMatch;
    for (int row = 1; row <= rows; ++row) {
      if (MatchesKeyword(names[row - 1], keyword)) byMatch.push_back(row);
    }
    EXPECT_EQ(byForms, byMatch) << "keyword '" << keyword << "'";
  }
}

}  // namespace
}  // namespace marloway
