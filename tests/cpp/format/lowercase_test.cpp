#include "volp/lowercase.hpp"

#include <gtest/gtest.h>

#include <string>

namespace volp {
namespace {

struct LowerCase {
  const char* input;
  const char* expected;
};

// Expected texts are what Python's str.lower() gives for the same input.
const LowerCase lower_cases[] = {
    {"ABC xyz", "abc xyz"},
    {"\xC4\xB0", "i\xCC\x87"},                                 // U+0130 becomes two code points
    {"\xCE\x91\xCE\xA3", "\xCE\xB1\xCF\x82"},                  // final sigma after a letter
    {"\xCE\xA3", "\xCF\x83"},                                  // alone: not final
    {"\xCE\x91\xCE\xA3\xCE\x91", "\xCE\xB1\xCF\x83\xCE\xB1"},  // a letter follows
    {"\xCE\x91'\xCE\xA3", "\xCE\xB1'\xCF\x82"},                // case-ignorable skipped before
    {"\xCE\x91\xCE\xA3'", "\xCE\xB1\xCF\x82'"},                // and after
    {"\xCE\x91\xCC\x81\xCE\xA3", "\xCE\xB1\xCC\x81\xCF\x82"},  // combining accent skipped
    {"1\xCE\xA3", "1\xCF\x83"},                                // a digit is not cased
    {"\xCE\x91\xCE\xA3\xCE\xB2", "\xCE\xB1\xCF\x83\xCE\xB2"},
    {"\xCE\x91\xCE\xA3" "1", "\xCE\xB1\xCF\x82" "1"},
    {"\xE1\xBA\x9E", "\xC3\x9F"},                              // capital sharp s
    {"\xE2\x84\xAA", "k"},                                     // Kelvin sign
    {"\xE2\x84\xA6", "\xCF\x89"},                              // Ohm sign
    {"\xC8\xBA", "\xE2\xB1\xA5"},                              // grows from two bytes to three
    {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},                  // outside the BMP
    {"\xC7\x85", "\xC7\x86"},                                  // title case
    {"\xC4\x80\xC4\x81\xC4\x82", "\xC4\x81\xC4\x81\xC4\x83"},  // alternating upper/lower range
    {"\xFF" "A\xC3", "\xFF" "a\xC3"},                          // stray bytes pass through
    {"", ""},
};

TEST(Lowercase, MatchesFullUnicodeLowerCasing) {
  for (const LowerCase& c : lower_cases) {
    EXPECT_EQ(to_lowercase(c.input), c.expected) << c.input;
  }
}

TEST(Lowercase, AsciiLowercaseCheck) {
  EXPECT_TRUE(is_ascii_lowercase("port_2.x-y"));
  EXPECT_TRUE(is_ascii_lowercase(""));
  EXPECT_FALSE(is_ascii_lowercase("Port"));
  EXPECT_FALSE(is_ascii_lowercase("caf\xC3\xA9"));
}

TEST(Lowercase, CodePointMapping) {
  EXPECT_EQ(lowercase_code_point('Z'), uint32_t{'z'});
  EXPECT_EQ(lowercase_code_point('z'), uint32_t{'z'});
  EXPECT_EQ(lowercase_code_point(0x0178), 0x00FFu);   // Y with diaeresis
  EXPECT_EQ(lowercase_code_point(0x0101), 0x0101u);   // already lower case inside a stride-2 range
  EXPECT_EQ(lowercase_code_point(0x10FFFF), 0x10FFFFu);
  EXPECT_FALSE(lowercase_unicode_version().empty());
}

}  // namespace
}  // namespace volp
