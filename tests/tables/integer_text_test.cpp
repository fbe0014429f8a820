/*
 * Checks the reading of integers from text, once as an optional that is empty for a text that is
 * no integer, and once as a throwing call whose error message quotes that text.
 */
#include "tables/integer_text.h"

#include <gtest/gtest.h>

#include <optional>

namespace marloway {
namespace {

struct IntegerCase {
  const char* text;
  std::optional<std::int32_t> value;
};

// Leading blanks pass, but a tab, a trailing blank or a blank after the sign does not. Decimals
// must fit 32 bits signed, while up to eight hex digits are taken as a bit pattern: 0xFFFFFFFF
// reads as -1, 0x80000000 as the smallest value.
const IntegerCase kCases[] = {
    {"0", 0},
    {"3", 3},
    {"301", 301},
    {"-1", -1},
    {"+7", 7},
    {"   42", 42},
    {" -5", -5},
    {"007", 7},
    {"2147483647", 2147483647},
    {"-2147483648", -2147483647 - 1},
    {"2147483648", std::nullopt},
    {"-2147483649", std::nullopt},
    {"99999999999999999999", std::nullopt},
    {"$1F", 31},
    {"x10", 16},
    {"X10", 16},
    {"0x10", 16},
    {"0XfF", 255},
    {"0xFFFFFFFF", -1},
    {"0x80000000", -2147483647 - 1},
    {"-0x10", -16},
    {"+$a", 10},
    {"0x123456789", std::nullopt},  // nine hex digits
    {"0x", std::nullopt},
    {"$", std::nullopt},
    {"0xG", std::nullopt},
    {"", std::nullopt},
    {" ", std::nullopt},
    {"5 ", std::nullopt},
    {"\t5", std::nullopt},
    {"+", std::nullopt},
    {"-", std::nullopt},
    {"+-5", std::nullopt},
    {"- 5", std::nullopt},
    {"1.5", std::nullopt},
    {"1e3", std::nullopt},
    {"abc", std::nullopt},
    {"---", std::nullopt},
    {"Timeout", std::nullopt},
    {"1,234", std::nullopt},
};

TEST(IntegerText, ReadsByTheRule) {
  for (const IntegerCase& c : kCases) {
    EXPECT_EQ(ReadIntegerText(c.text), c.value) << "text: '" << c.text << "'";
  }
}

TEST(IntegerText, FailureNamesTheText) {
  try {
    IntegerTextOrThrow("5 ");
    FAIL() << "no failure";
  } catch (const IntegerTextError& e) {
    EXPECT_STREQ(e.what(), "'5 ' is not a valid integer value");
  }
  EXPECT_EQ(IntegerTextOrThrow(" 12"), 12);
}

}  // namespace
}  // namespace marloway
