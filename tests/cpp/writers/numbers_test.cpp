// Number texts of the two writers' layouts.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "volp/numbers.hpp"

namespace volp {
namespace {

// One float with its expected text in both layouts. A null plain entry skips the plain check for
// that value.
struct FloatCase {
  double value;
  const char* plain;  // text writer
  const char* json;   // JSON writer
};

constexpr double inf = std::numeric_limits<double>::infinity();

const FloatCase float_cases[] = {
    {1.0, "1.0", "1.0"},
    {2.5, "2.5", "2.5"},
    {0.1, "0.1", "0.1"},
    {3.0, "3.0", "3.0"},
    {100.0, "100.0", "100.0"},
    {12.34, "12.34", "12.34"},
    {0.0, "0.0", "0.0"},
    {-0.0, "-0.0", "-0.0"},
    {-2.5, "-2.5", "-2.5"},
    {0.001234, "0.001234", "0.001234"},
    // The JSON layout turns to exponents below 1e-5 and from 17 integer digits.
    {0.00001, "0.00001", "0.00001"},
    {0.000015, "0.000015", "0.000015"},
    {0.000001, "0.000001", "1e-6"},
    {1e-7, "0.0000001", "1e-7"},
    {1.5e-7, "0.00000015", "1.5e-7"},
    {-1e-7, "-0.0000001", "-1e-7"},
    {1e15, "1000000000000000.0", "1000000000000000.0"},
    {9999999999999998.0, "9999999999999998.0", "9999999999999998.0"},
    {1234567890123456.7, "1234567890123456.8", "1234567890123456.8"},
    {1e16, "10000000000000000.0", "1e16"},
    {1.5e16, "15000000000000000.0", "1.5e16"},
    {-1e16, "-10000000000000000.0", "-1e16"},
    {123456789012345680.0, "123456789012345680.0", "1.2345678901234568e17"},
    {1e21, "1000000000000000000000.0", "1e21"},
    // Whole numbers below 2^64 are written exactly; beyond, the plain layout
    // keeps the shortest digits and pads with zeros, never the binary value's
    // exact expansion.
    {1e23, "100000000000000000000000.0", "1e23"},
    {1.234e33, "1234000000000000000000000000000000.0", "1.234e33"},
    {1.23456789e28, "12345678900000000000000000000.0", "1.23456789e28"},
    {-1.23456789e28, "-12345678900000000000000000000.0", "-1.23456789e28"},
    {9007199254740992.0, "9007199254740992.0", "9007199254740992.0"},
    {1152921504606846976.0, "1152921504606846976.0", "1.152921504606847e18"},
    {9007199254740994.0, "9007199254740994.0", "9007199254740994.0"},
    {1e17, "100000000000000000.0", "1e17"},
    {1e22, "10000000000000000000000.0", "1e22"},
    {9223372036854775808.0, "9223372036854775808.0", "9.223372036854776e18"},
    {18446744073709551616.0, "18446744073709552000.0", "1.8446744073709552e19"},
    {0.30000000000000004, "0.30000000000000004", "0.30000000000000004"},
    {5e-324, nullptr, "5e-324"},
    {1.7976931348623157e308, nullptr, "1.7976931348623157e308"},
    {2.2250738585072014e-308, nullptr, "2.2250738585072014e-308"},
};

TEST(FloatText, BothLayouts) {
  for (const FloatCase& c : float_cases) {
    std::string json;
    append_float_json(json, c.value);
    EXPECT_EQ(json, c.json) << c.json;
    // The values with a null plain text need hundreds of positional digits, so
    // PlainExtremesArePositional checks them on their own.
    if (c.plain != nullptr) {
      std::string plain;
      append_float_plain(plain, c.value);
      EXPECT_EQ(plain, c.plain) << c.json;
    }
  }
}

// The plain layout never uses an exponent. 5e-324 gets 323 zeros after the point, and the largest
// double is its 17 shortest digits plus 292 zeros, 309 digits in all. stod shows that the padded
// text still reads back as the same double.
TEST(FloatText, PlainExtremesArePositional) {
  std::string tiny;
  append_float_plain(tiny, 5e-324);
  EXPECT_EQ(tiny, "0." + std::string(323, '0') + "5");
  std::string huge;
  append_float_plain(huge, 1.7976931348623157e308);
  EXPECT_EQ(huge, "17976931348623157" + std::string(292, '0') + ".0");
  std::string e300;
  append_float_plain(e300, 1e300);
  EXPECT_EQ(e300, "1" + std::string(300, '0') + ".0");
  EXPECT_EQ(std::stod(huge), 1.7976931348623157e308);
}

// NaN of either sign prints as "NaN.0" in plain text, and infinities keep their sign. The JSON
// layout writes null for all four values.
TEST(FloatText, NonFinite) {
  const struct {
    double value;
    const char* plain;
  } cases[] = {
      {std::nan(""), "NaN.0"},
      {-std::nan(""), "NaN.0"},
      {inf, "inf.0"},
      {-inf, "-inf.0"},
  };
  for (const auto& c : cases) {
    std::string plain;
    append_float_plain(plain, c.value);
    EXPECT_EQ(plain, c.plain);
    std::string json;
    append_float_json(json, c.value);
    EXPECT_EQ(json, "null");
  }
}

// Both layouts must survive a std::stod round trip for values that need many digits, such as 1/3,
// and for values near the ends of the exponent range.
TEST(FloatText, ShortestDigitsReadBack) {
  // Every JSON text reads back as the same double.
  const double samples[] = {0.1, 1.0 / 3, 2.0 / 3, 1e-300, 123.456e200, 4.35e-6, 7e22, 6.02214076e23};
  for (double v : samples) {
    std::string json;
    append_float_json(json, v);
    EXPECT_EQ(std::stod(json), v) << json;
    std::string plain;
    append_float_plain(plain, v);
    EXPECT_EQ(std::stod(plain), v) << plain;
  }
}

// Output is appended after an existing "x", so append_int must keep what the buffer already holds.
// INT64_MIN is included because its magnitude does not fit in an int64_t.
TEST(IntText, Extremes) {
  const struct {
    int64_t value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {7, "7"},
      {-1, "-1"},
      {INT64_MAX, "9223372036854775807"},
      {INT64_MIN, "-9223372036854775808"},
  };
  for (const auto& c : cases) {
    std::string out = "x";
    append_int(out, c.value);
    EXPECT_EQ(out, std::string("x") + c.text);
  }
}

}  // namespace
}  // namespace volp
