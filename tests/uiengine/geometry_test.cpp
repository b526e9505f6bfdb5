/*
 * Tests the parsers for the values a layout file gives: integers, booleans, colours, rectangles
 * and sizes. Each table pairs an input text with the expected optional result, and nullopt means
 * the text is refused. On a failure the message quotes the input, so blank and empty inputs can be
 * told apart.
 */
#include "uiengine/geometry.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

using namespace uiengine;

namespace {

// The one rule for a layout's numbers, alone or in a list: blanks around them are ignored.
TEST(ParseInt, TakesOneIntegerWithBlanksAround) {
  // The magnitude is capped at 16777216 (2^24): one more is refused, and so is 99999999999, which
  // would overflow int. A '-' must sit right before the digits, and a '+' is never taken.
  const struct {
    std::string_view text;
    std::optional<int> value;
  } cases[] = {
      {"300", 300},
      {" 300", 300},
      {"300 ", 300},
      {"\t-4\r\n", -4},
      {"0", 0},
      {"16777216", 16777216},
      {"-16777216", -16777216},
      {"16777217", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"3 00", std::nullopt},
      {"+3", std::nullopt},
      {"- 3", std::nullopt},
      {"3px", std::nullopt},
      {"0x10", std::nullopt},
      {"1.5", std::nullopt},
      {"99999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseInt(c.text), c.value) << '"' << c.text << '"';
}

TEST(ParseBool, TakesTrueOrFalseExactly) {
  EXPECT_EQ(ParseBool("true"), true);
  EXPECT_EQ(ParseBool("false"), false);
  // Unlike numbers, booleans must match exactly: lower case and no surrounding blanks.
  for (std::string_view text : {"", "TRUE", "True", "1", "0", " true", "false ", "yes"}) {
    EXPECT_EQ(ParseBool(text), std::nullopt) << '"' << text << '"';
  }
}

TEST(ParseColor, AcceptsBothHexForms) {
  // Eight digits read as #AARRGGBB with alpha first. Six digits get alpha 0xFF, so "#12abCD" gives
  // {0xFF, 0x12, 0xAB, 0xCD}. Both letter cases are accepted, blanks are not.
  const struct {
    std::string_view text;
    std::optional<Color> color;
  } cases[] = {
      {"#73FFFFFF", Color{0x73, 0xFF, 0xFF, 0xFF}},
      {"#00000000", Color{0, 0, 0, 0}},
      {"#12abCD", Color{0xFF, 0x12, 0xAB, 0xCD}},
      {"#8090a0b0", Color{0x80, 0x90, 0xA0, 0xB0}},
      {"", std::nullopt},
      {"#", std::nullopt},
      {"12ABCD", std::nullopt},
      {"#12ABC", std::nullopt},
      {"#12ABCDE", std::nullopt},
      {"#12ABCDEF0", std::nullopt},
      {"#12ABCG", std::nullopt},
      {" #12ABCD", std::nullopt},
      {"#12ABCD ", std::nullopt},
      {"0x12ABCD", std::nullopt},
      {"#+1ABCDE", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseColor(c.text), c.color) << '"' << c.text << '"';
}

TEST(ParseRect, TakesExactlyFourIntegers) {
  // Each item follows the integer rules, so blanks around commas are fine. An empty item, a
  // trailing comma, a unit suffix or an out-of-range item refuses the whole rectangle.
  const struct {
    std::string_view text;
    std::optional<Rect> rect;
  } cases[] = {
      {"12,0,8,0", Rect{12, 0, 8, 0}},
      {" 1 , 2,3 ,4 ", Rect{1, 2, 3, 4}},
      {"-1,-2,30,40", Rect{-1, -2, 30, 40}},
      {"0,0,0,35", Rect{0, 0, 0, 35}},
      {"", std::nullopt},
      {"1,2,3", std::nullopt},
      {"1,2,3,4,5", std::nullopt},
      {"1,2,3,4,", std::nullopt},
      {"1,,3,4", std::nullopt},
      {"1,2,3,x", std::nullopt},
      {"1,2,3,4px", std::nullopt},
      {"1.5,2,3,4", std::nullopt},
      {"1 0,2,3,4", std::nullopt},
      {"+1,2,3,4", std::nullopt},
      {"1,2,3,99999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseRect(c.text), c.rect) << '"' << c.text << '"';
}

TEST(ParseSize, TakesExactlyTwoIntegers) {
  // The same item rules as a rectangle, with exactly two items separated by a comma.
  const struct {
    std::string_view text;
    std::optional<Size> size;
  } cases[] = {
      {"462,312", Size{462, 312}},
      {" 9 , 9 ", Size{9, 9}},
      {"462", std::nullopt},
      {"462,312,1", std::nullopt},
      {"462,", std::nullopt},
      {",312", std::nullopt},
      {"462;312", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseSize(c.text), c.size) << '"' << c.text << '"';
}

}  // namespace
