/*
 * Checks EncodeQuery in three ways: against worked examples, byte by byte against a separate rule,
 * and with all nonzero bytes in one text. Letters and a few signs pass unchanged, a blank becomes
 * a plus, and the other bytes, digits included, become a percent sign and two uppercase hex
 * digits. A zero byte ends the input.
 */
#include "checks/query_encoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace marloway {
namespace {

using namespace std::string_literals;

struct EncodeCase {
  std::string input;
  std::string expected;
};

const EncodeCase kEncodeCases[] = {
    {"", ""},
    {"cat toys 2", "cat+toys+%32"},
    {"\"cat toys 2\"", "%22cat+toys+%32%22"},
    {"A+B & 10%", "A%2BB+%26+%31%30%25"},
    {"a/b:c", "a%2Fb%3Ac"},
    {"caf\xE9", "caf%E9"},
    {"big_dog-food.77", "big_dog-food.%37%37"},
    {"123", "%31%32%33"},
    {"AZaz*-.@_", "AZaz*-.@_"},
    {"%41", "%25%34%31"},
    {"\xAB", "%AB"},
    {"\n", "%0A"},
    {"\xFF", "%FF"},
    {"~!$'()/:?&=", "%7E%21%24%27%28%29%2F%3A%3F%26%3D"},
    {"ab\0cd"s, "ab"},
    {"\0abc"s, ""},
    {"  ", "++"},
    {"http://hubpages.com/hub/dog-food", "http%3A%2F%2Fhubpages.com%2Fhub%2Fdog-food"},
};

TEST(EncodeQueryTest, EncodesExamples) {
  for (const auto& c : kEncodeCases) {
    EXPECT_EQ(EncodeQuery(c.input), c.expected) << " input: " << c.input;
  }
}

// The range from 0x40 takes in the at sign along with A to Z, which makes 27 bytes. With 26 small
// letters and the four single signs that is the 57 counted below.
bool IsPassThrough(int b) {
  return b == 0x2A || b == 0x2D || b == 0x2E || (b >= 0x40 && b <= 0x5A) || b == 0x5F ||
         (b >= 0x61 && b <= 0x7A);
}

// Every byte on its own, against the table written out independently.
TEST(EncodeQueryTest, EncodesEveryByte) {
  int passThrough = 0;
  // Starts at 1 because a zero byte ends the text and encodes to nothing; it is checked separately
  // after the loop.
  for (int b = 1; b < 256; ++b) {
    const std::string input(1, static_cast<char>(b));
    std::string expected;
    if (IsPassThrough(b)) {
      expected = input;
      ++passThrough;
    } else if (b == 0x20) {
      expected = "+";
    } else {
      // Room for the percent sign, two hex digits and the closing zero.
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", b);
      expected = buf;
    }
    EXPECT_EQ(EncodeQuery(input), expected) << " byte " << b;
  }
  EXPECT_EQ(passThrough, 57);
  EXPECT_EQ(EncodeQuery("\0"s), "");
}

TEST(EncodeQueryTest, AllBytesInOneTextStayInOrder) {
  std::string input;
  std::string expected;
  for (int b = 1; b < 256; ++b) {
    input += static_cast<char>(b);
    // The expected text comes from EncodeQuery itself, so this test proves order and independence
    // of neighbours; the values are proved by the test above.
    expected += EncodeQuery(std::string(1, static_cast<char>(b)));
  }
  EXPECT_EQ(EncodeQuery(input), expected);
  // Nothing is looked at after a zero byte.
  EXPECT_EQ(EncodeQuery(input + "\0"s + input), expected);
}

}  // namespace
}  // namespace marloway
