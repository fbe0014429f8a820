/*
 * Feeds the ASCII text helpers tables of inputs and compares each answer with one written out by
 * hand. The inputs sit at the edges where a range check or a case fold goes wrong: characters just
 * outside the letters and digits, bytes above 0x7F, empty texts. Each test builds its own inputs,
 * so the order of the tests does not matter.
 */
#include "tables/ascii.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace marloway {
namespace {

// The neighbours of each range, and Latin-1 letters that a locale-aware rule
// would fold.
TEST(AsciiTest, OnlyTheAsciiLettersHaveACase) {
  // The literal is split before 09 because a hex escape takes in as many hex digits as follow, and
  // \xFF09 would not fit a char.
  const std::string input =
      "@AZ[`az{\xC0\xC9\xE9\xFF"
      "09";
  EXPECT_EQ(LowerAsciiLetters(input),
            "@az[`az{\xC0\xC9\xE9\xFF"
            "09");
  struct Letter {
    char c;
    bool letter;
  };
  const Letter letters[] = {{'@', false},    {'A', true},    {'Z', true}, {'[', false},
                            {'`', false},    {'a', true},    {'z', true}, {'{', false},
                            {'\xC0', false}, {'\xE9', false}};
  for (const auto& l : letters)
    EXPECT_EQ(IsAsciiLetter(l.c), l.letter) << int(static_cast<unsigned char>(l.c));
}

TEST(AsciiTest, FindsAndComparesAcrossAsciiCaseOnly) {
  struct FindCase {
    std::string_view text;
    std::string_view part;
    std::size_t at;
  };
  const FindCase cases[] = {
      {"http://HubPages.com/hub/x", "hubpages.com", 7},
      {"aaAb", "AB", 2},
      {"\xC9t\xE9", "\xE9T\xE9", std::string_view::npos},
      {"abc", "", 0},
      {"", "", 0},
      {"ab", "abc", std::string_view::npos},
      {"a b", "A\tB", std::string_view::npos},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindIgnoringAsciiCase(c.text, c.part), c.at) << c.text << " / " << c.part;
    // The same table serves the prefix check: a part is a prefix exactly when it is found at 0. An
    // empty part is found at 0 here, even in an empty text.
    EXPECT_EQ(StartsWithIgnoringAsciiCase(c.text, c.part), c.at == 0) << c.text << " / " << c.part;
  }
}

TEST(AsciiTest, HexDigits) {
  struct Digit {
    char c;
    int value;
  };
  const Digit digits[] = {{'0', 0},  {'9', 9},  {'a', 10},   {'f', 15}, {'A', 10},
                          {'F', 15}, {'/', -1}, {':', -1},   {'@', -1}, {'G', -1},
                          {'`', -1}, {'g', -1}, {'\xE1', -1}};
  for (const auto& d : digits) EXPECT_EQ(HexDigitValue(d.c), d.value) << d.c;
  std::string written;
  for (unsigned v = 0; v < 16; ++v) written += UpperHexDigit(v);
  EXPECT_EQ(written, "0123456789ABCDEF");
  // Just the low four bits count: 0xAB gives 0xB, written B.
  EXPECT_EQ(UpperHexDigit(0xAB), 'B');
}

// The two trims differ on purpose: HTTP blanks are space and tab only, while
// a failure text counts as blank when no byte is above 0x20.
TEST(AsciiTest, TheTwoBlankRules) {
  EXPECT_EQ(TrimSpacesAndTabs(" \t close\t "), "close");
  EXPECT_EQ(TrimSpacesAndTabs("\r\nclose\f"), "\r\nclose\f");
  EXPECT_EQ(TrimSpacesAndTabs(" \t "), "");

  struct BlankCase {
    std::string_view text;
    bool blank;
  };
  // A view made from a plain pointer ends at the first zero byte, so the text holding one needs
  // its length spelt out.
  const BlankCase cases[] = {
      {"", true},
      {std::string_view(" \t\r\n\f\v\x01\x20", 8), true},
      {std::string_view("\0", 1), true},
      {"\x21", false},
      {" \x7F ", false},
      {"\xA0", false},
      {" Read Timeout", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsBlankOrControlText(c.text), c.blank) << c.text;
}

}  // namespace
}  // namespace marloway
