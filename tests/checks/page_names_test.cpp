#include "checks/page_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace marloway {
namespace {

struct ExpansionCase {
  const char* line;
  NameFormats formats;
  std::vector<std::string> names;
};

const NameFormats kAll{true, true, true};
const NameFormats kStandard{true, false, false};
const NameFormats kDashes{false, true, false};
const NameFormats kUnderscores{false, false, true};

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
  }
}

struct MatchCase {
  const char* name;
  const char* keyword;
  bool matches;
};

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
