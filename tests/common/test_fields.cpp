/*
 * Checks the fixed-width field helpers: integer and real output right-aligned in a given width and
 * filled with asterisks when the value does not fit, rounding to nearest, and readers that turn a
 * typed field into an optional number, an empty optional meaning the field is refused. The readers
 * drop blanks anywhere in the field and read an all-blank field as zero.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "common/fields.hpp"

using namespace korv;

// A value that needs more columns than the width fills them all with asterisks: -100 needs four,
// so width 3 gives three asterisks.
TEST(Fields, IntegersRightAlignedOrAsterisks) {
  EXPECT_EQ(fmt_int(42, 4), "  42");
  EXPECT_EQ(fmt_int(-42, 4), " -42");
  EXPECT_EQ(fmt_int(9999, 4), "9999");
  EXPECT_EQ(fmt_int(10000, 4), "****");
  EXPECT_EQ(fmt_int(-100, 3), "***");
  EXPECT_EQ(fmt_int(100, 2), "**");
  EXPECT_EQ(fmt_int(0, 11), "          0");
}

// When the field is exactly one column short the leading zero is dropped (0.25 in three columns is
// ".25"); NaN and infinity fill the field with asterisks.
TEST(Fields, RealsWithFixedDecimals) {
  EXPECT_EQ(fmt_real(2.0, 11, 2), "       2.00");
  EXPECT_EQ(fmt_real(-1.005, 8, 1), "    -1.0");
  EXPECT_EQ(fmt_real(0.25, 4, 2), "0.25");
  EXPECT_EQ(fmt_real(0.25, 3, 2), ".25");
  EXPECT_EQ(fmt_real(-0.25, 4, 2), "-.25");
  EXPECT_EQ(fmt_real(12345.678, 6, 2), "******");
  EXPECT_EQ(fmt_real(NAN, 5, 1), "*****");
  EXPECT_EQ(fmt_real(INFINITY, 5, 1), "*****");
}

TEST(Fields, NearestIntegerHalvesAwayFromZero) {
  EXPECT_EQ(nint(0.5), 1);
  EXPECT_EQ(nint(-0.5), -1);
  EXPECT_EQ(nint(2.5), 3);
  EXPECT_EQ(nint(-2.4999), -2);
}

// Blanks are removed before reading, so "- 3" is -3 and " 1 2 " is 12; a sign counts only at the
// start, and the int range is exact, 2147483647 read and 2147483648 refused.
TEST(Fields, ReadInteger) {
  struct C { const char* f; std::optional<int> v; };
  const C cases[] = {
      {"", 0},        {"    ", 0},    {"12", 12},    {" 1 2 ", 12}, {"-3", -3},
      {"+7", 7},      {"- 3", -3},    {"-", {}},     {"1.0", {}},   {"abc", {}},
      {"1e3", {}},    {"2147483647", 2147483647},   {"-2147483648", -2147483648},
      {"2147483648", {}},            {"99999999999999999999", {}}, {"3-", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_int(c.f), c.v) << '"' << c.f << '"';
}

// Same rules over 64 bits, including both limits and one past each; a lone sign is refused.
TEST(Fields, ReadInteger64) {
  struct C { const char* f; std::optional<std::int64_t> v; };
  const C cases[] = {
      {"", 0},     {" 4294967296", 4294967296LL},   {"-12", -12},    {"1 0", 10},
      {"9223372036854775807", INT64_MAX},           {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", {}},                  {"-9223372036854775809", {}},
      {"+", {}},   {"1.5", {}},   {"x", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_int64(c.f), c.v) << '"' << c.f << '"';
}

// A D exponent is read like E in either case, a dot may lead or trail, and inf, nan, hex, commas,
// doubled signs and values beyond float range such as 1e39 are refused.
TEST(Fields, ReadReal) {
  struct C { const char* f; std::optional<float> v; };
  const C cases[] = {
      {"", 0.0f},          {"   ", 0.0f},      {"60", 60.0f},        {"-6", -6.0f},
      {" 1 . 5 ", 1.5f},   {".5", 0.5f},       {"5.", 5.0f},         {"+0.25", 0.25f},
      {"1E2", 100.0f},     {"1e-1", 0.1f},     {"2.5D+1", 25.0f},    {"2.5d1", 25.0f},
      {"-1.5E+00", -1.5f}, {"1.2.3", {}},      {".", {}},            {"-", {}},
      {"E5", {}},          {"1E", {}},         {"1E+", {}},          {"inf", {}},
      {"nan", {}},         {"infinity", {}},   {"1e39", {}},         {"0x10", {}},
      {"12abc", {}},       {"1,5", {}},        {"--1", {}},          {"1+2", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_real(c.f), c.v) << '"' << c.f << '"';
}

// field pads or cuts to a count of characters. answer_is allows trailing but not leading blanks.
// The FreeLine lines show a leading blank, texts joined with no blank, a right-aligned number, and
// a blank before text that follows a number.
TEST(Fields, TextHelpers) {
  EXPECT_EQ(field("ab", 4), "ab  ");
  EXPECT_EQ(field("abcdef", 4), "abcd");
  EXPECT_EQ(field("\xC3\xA4\xC3\xB6x", 2), "\xC3\xA4\xC3\xB6");  // characters, not bytes
  EXPECT_TRUE(answer_is("Q   ", "Q"));
  EXPECT_FALSE(answer_is(" Q", "Q"));
  EXPECT_TRUE(is_blank("   "));
  EXPECT_EQ(FreeLine().t("Length").i(5).str(), " Length           5");
  EXPECT_EQ(FreeLine().t("a").t("b").i(1).t("c").str(), " ab           1 c");
  EXPECT_EQ(FreeLine().str(), "");
}
