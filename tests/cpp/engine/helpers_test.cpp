// The shared helpers of the blocks and the marker table.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "volp/engine/helpers.hpp"
#include "volp/engine/markers.hpp"
#include "volp/engine/pipeline.hpp"
#include "volp/parser.hpp"

namespace volp::engine {
namespace {

TEST(FormatNumber, WholeNumbersAsIntegersOthersShortestPositional) {
  struct Case {
    double x;
    const char* text;
  } cases[] = {
      {3.0, "3"},
      {-0.0, "0"},
      {2.5, "2.5"},
      {0.1, "0.1"},
      {1e21, "1000000000000000000000"},
      {1e-7, "0.0000001"},
      {-1.5, "-1.5"},
      {9223372036854775807.0, "9223372036854776000"},  // 2^63: past rule 1, shortest digits
      {-9223372036854774784.0, "-9223372036854774784"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_number(c.x), c.text) << c.text;
  // Written positionally, 1e300 takes 301 characters: a leading 1 and then 300 more digits, the
  // first of them 0.
  std::string big = format_number(1e300);
  EXPECT_EQ(big.size(), 301u);
  EXPECT_EQ(big.substr(0, 2), "10");
}

// Signed integers stay int64, and a point or an exponent makes a double. Twenty nines overflow
// int64 and come back as the double 1e20. One pair of quotes is stripped. Only lowercase true and
// null are keywords. A leading blank, a lone sign or a bare exponent leave the text a string.
TEST(CastPrimitive, SignsAndExponentsMakeNumbers) {
  EXPECT_EQ(cast_primitive("+5"), Value(int64_t{5}));
  EXPECT_EQ(cast_primitive("-5"), Value(int64_t{-5}));
  EXPECT_EQ(cast_primitive("1e5"), Value(100000.0));
  EXPECT_EQ(cast_primitive(".5"), Value(0.5));
  EXPECT_EQ(cast_primitive("5."), Value(5.0));
  EXPECT_EQ(cast_primitive("99999999999999999999"), Value(1e20));
  EXPECT_TRUE(std::isinf(cast_primitive("-Infinity").as_float()));
  EXPECT_TRUE(std::isnan(cast_primitive("NaN").as_float()));
  EXPECT_EQ(cast_primitive("'x'"), Value("x"));
  EXPECT_EQ(cast_primitive("\"a b\""), Value("a b"));
  EXPECT_EQ(cast_primitive(""), Value(""));
  EXPECT_EQ(cast_primitive("true"), Value(true));
  EXPECT_EQ(cast_primitive("null"), Value(Null{}));
  EXPECT_EQ(cast_primitive("True"), Value("True"));
  EXPECT_EQ(cast_primitive(" 5"), Value(" 5"));
  EXPECT_EQ(cast_primitive("+"), Value("+"));
  EXPECT_EQ(cast_primitive("1e"), Value("1e"));
}

// The sibling key "a.b" holding 2 wins over the nested a then b holding 1, because the whole key
// is tried before the path is split. A list index, an empty segment, a path past a leaf and a
// lookup on a non-object all find nothing.
TEST(DeepGet, WholeKeyFirstThenSegmentsNeverIntoLists) {
  Value root(parse_root("a\n  b 1\na.b 2\nc\n  d\n    e x\nl\n  - 1\n"));
  EXPECT_EQ(*deep_get(root, "a.b"), Value(int64_t{2}));
  EXPECT_EQ(*deep_get(root, "c.d.e"), Value("x"));
  EXPECT_FALSE(deep_get(root, "c.d.e.f"));
  EXPECT_FALSE(deep_get(root, "l.0"));
  EXPECT_FALSE(deep_get(root, "c..d"));
  EXPECT_FALSE(deep_get(Value("x"), "x"));
}

// Appending plain strings leaves a string value. A single Secret taints the whole Text, so
// text_value returns a Secret carrying the full concatenation.
TEST(Secrets, ATextComputedFromASecretIsASecret) {
  Text t;
  t.append("user=");
  t.append(Value("bob"));
  EXPECT_TRUE(text_value(Text(t)).is_string());
  t.append(Value(Secret{"pw"}));
  Value v = text_value(std::move(t));
  ASSERT_TRUE(v.is_secret());
  EXPECT_EQ(v.as_secret().text, "user=bobpw");

  // holds_secret finds a Secret nested inside an object within an array, and taint_from carries
  // that flag into a Text.
  Value nested(Array{Value(Object())});
  nested.as_array()[0].as_object().insert_or_assign(std::string_view("k"), Value(Secret{"s"}));
  EXPECT_TRUE(holds_secret(nested));
  Text rendered;
  rendered.taint_from(nested);
  EXPECT_TRUE(rendered.secret);
}

// The table holds the 27 builtins in this exact order, followed by replace, sort and sum, which
// can be found but are not builtins. Lookup is case-sensitive.
TEST(MarkerTable, TwentySevenBuiltinsInOrderThenThreeMore) {
  const char* builtins[] = {"spam",   "include", "import",  "env",      "random", "ref",    "i18n",
                            "calc",   "alias",   "secret",  "unique",   "geo",    "template", "split",
                            "join",   "default", "clamp",   "round",    "map",    "format", "fallback",
                            "once",   "version", "watch",   "prompt",   "vision", "audio"};
  static_assert(std::size(marker_table) == builtin_marker_count + 3);
  for (unsigned i = 0; i < builtin_marker_count; ++i) {
    EXPECT_EQ(marker_table[i].name, builtins[i]);
    EXPECT_TRUE(is_builtin_marker(builtins[i]));
  }
  for (const char* name : {"replace", "sort", "sum"}) {
    ASSERT_NE(find_marker(name), nullptr);
    EXPECT_FALSE(is_builtin_marker(name));
  }
  EXPECT_EQ(find_marker("Env"), nullptr);
  EXPECT_EQ(find_marker("inherit"), nullptr);
  // Every step from 1 to 28 has its block, and the names lead to theirs.
  for (unsigned s = 1; s < step_count; ++s) EXPECT_NE(block_of(static_cast<Step>(s)), nullptr) << s;
  // import resolves through the same step as include, and template has no step of its own.
  EXPECT_EQ(find_marker("import")->step, step_include);
  EXPECT_EQ(find_marker("template")->step, step_none);
  int lists = 0;
  // The makes_list flag is summed as an int across the whole table, and exactly four entries set
  // it.
  for (const MarkerInfo& m : marker_table) lists += m.makes_list;
  EXPECT_EQ(lists, 4);  // geo, join, random, unique
}

}  // namespace
}  // namespace volp::engine
