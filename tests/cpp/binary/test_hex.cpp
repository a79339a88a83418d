// The hex transport: lowercase output, tolerant input, the two failures, and
// the prefix test.
#include <gtest/gtest.h>

#include <string>

#include "helpers.hpp"
#include "volp/binary/hex.hpp"

namespace volp::binary {
namespace {

using testing::bytes;

TEST(Hex, EncodesLowercase) {
  // 'V' is 0x56; digits above 9 come out as lowercase letters.
  EXPECT_EQ(to_hex(bytes({0x00, 0x0F, 0xA0, 0xFF, 'V'})), "000fa0ff56");
  EXPECT_EQ(to_hex(""), "");
}

TEST(Hex, Decodes) {
  // Whitespace is trimmed only at the two ends, and case is free, so "Ff" and "fF" both give 0xFF.
  const struct {
    std::string text;
    std::string bytes;
  } ok[] = {
      {"", ""},
      {"  \n", ""},
      {"000fa0ff", bytes({0x00, 0x0F, 0xA0, 0xFF})},
      {"00FfA0fF", bytes({0x00, 0xFF, 0xA0, 0xFF})},
      {" \t564f4c5042\n", "VOLPB"},
      {"\xE3\x80\x80" "4142\xC2\xA0", "AB"},  // Unicode spaces are trimmed too
  };
  for (const auto& c : ok) {
    Result<std::string> r = decode_hex(c.text);
    ASSERT_TRUE(r.ok()) << c.text;
    EXPECT_EQ(*r, c.bytes) << c.text;
  }
  // Length is checked before the digits: "abc" and "00 11" (five bytes) fail on parity, while "0
  // 11" (four bytes) fails on its inner space; "é" is two bytes, even, and fails as a digit, as
  // does the "0x" prefix.
  const struct {
    std::string text;
    std::string message;
  } bad[] = {
      {"abc", "hex string must have even length"},
      {"zz", "invalid hex digit"},
      {"0g", "invalid hex digit"},
      {"00 11", "hex string must have even length"},
      {"0 11", "invalid hex digit"},
      {"0x00", "invalid hex digit"},
      {"\xC3\xA9", "invalid hex digit"},
  };
  for (const auto& c : bad) {
    Result<std::string> r = decode_hex(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().kind, ErrorKind::Hex);
    EXPECT_EQ(r.error().message, c.message) << c.text;
  }
}

TEST(Hex, PrefixTest) {
  // At most the first 16 digits are examined; a text with fewer than the ten digits that spell
  // "VOLPB" is simply not .volpb, which is not an error.
  const struct {
    std::string text;
    bool volpb;
  } ok[] = {
      {"564f4c5042", true},
      {"564F4C5042010000", true},
      {"564f4c504201000008000000zzzz", true},  // only the first 16 digits are read
      {"  564f4c5042  ", true},
      {"564f4c5043", false},
      {"12345678", false},  // fewer than 10 digits
      {"zz", false},
      {"", false},
  };
  for (const auto& c : ok) {
    Result<bool> r = is_volpb_hex(c.text);
    ASSERT_TRUE(r.ok()) << c.text;
    EXPECT_EQ(*r, c.volpb) << c.text;
  }
  // Errors come only from the digits examined: 11 and 15 digits are odd counts, and the "zz" of
  // the 18-digit text lies within the first 16.
  const struct {
    std::string text;
    std::string message;
  } bad[] = {
      {"564f4c50420", "hex string must have even length"},
      {"564f4c50420100z", "hex string must have even length"},
      {"564f4c504z", "invalid hex digit"},
      {"zz4f4c504201000000", "invalid hex digit"},
  };
  for (const auto& c : bad) {
    Result<bool> r = is_volpb_hex(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().message, c.message) << c.text;
  }
}

}  // namespace
}  // namespace volp::binary
