// The text writer: one-line forms, key order, blocks, lists and depth.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "volp/text_writer.hpp"

namespace volp {
namespace {

Object object_of(std::vector<std::pair<std::string, Value>> entries) {
  Object o;
  for (auto& [k, v] : entries) o.insert_or_assign(k, std::move(v));
  return o;
}

TEST(FormatPrimitive, EveryVariant) {
  const struct {
    Value value;
    const char* text;
  } cases[] = {
      {Value("plain \"text\"\n"), "plain \"text\"\n"},
      {Value(""), ""},
      {Value(int64_t{-42}), "-42"},
      {Value(INT64_MIN), "-9223372036854775808"},
      {Value(1.0), "1.0"},
      {Value(-0.0), "-0.0"},
      {Value(1e-7), "0.0000001"},
      {Value(std::numeric_limits<double>::quiet_NaN()), "NaN.0"},
      {Value(-std::numeric_limits<double>::infinity()), "-inf.0"},
      {Value(true), "true"},
      {Value(false), "false"},
      {Value(), "null"},
      {Value(Array{}), "[]"},
      {Value(Array{1, "two", Value(), 2.5}), "[1, two, null, 2.5]"},
      {Value(Array{Array{}, Array{1, Array{2}}, 3}), "[[], [1, [2]], 3]"},
      {Value(Object()), "[Object]"},
      {Value(object_of({{"a", 1}})), "[Object]"},
      {Value(Secret{"hunter2"}), "[SECRET]"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_primitive(c.value), c.text);
}

TEST(FormatPrimitive, DeeplyNestedListDoesNotRecurse) {
  // Lists from Python can nest far deeper than any call stack allows.
  const size_t depth = 100000;
  Value v(Array{});
  for (size_t i = 0; i < depth; ++i) {
    Array outer;
    outer.push_back(std::move(v));
    v = Value(std::move(outer));
  }
  std::string text = format_primitive(v);
  EXPECT_EQ(text, std::string(depth + 1, '[') + std::string(depth + 1, ']'));
  // Release iteratively too, so the test itself stays within the stack.
  while (Array* a = v.if_array()) {
    if (a->empty()) break;
    Value inner = std::move(a->front());
    v = std::move(inner);
  }
}

TEST(Serialize, Documents) {
  const struct {
    Value value;
    const char* text;
  } cases[] = {
      {Value(object_of({{"b", 1}, {"a", object_of({{"c", true}})}})), "a\n  c true\nb 1\n"},
      {Value(object_of({{"text", "x\ny"}})), "text |\n  x\n  y\n"},
      // "\r" is dropped only before "\n"; a final "\n" opens no line; empty lines keep the indent.
      {Value(object_of({{"t", "a\r\nb\n\nc\r"}})), "t |\n  a\n  b\n  \n  c\r\n"},
      {Value(object_of({{"t", "x\n"}})), "t |\n  x\n"},
      {Value(object_of({{"t", "\n"}})), "t |\n  \n"},
      {Value(object_of({{"t", "a\rb"}})), "t a\rb\n"},
      {Value(object_of({{"list", Array{1, "two", Value()}}})), "list\n  - 1\n  - two\n  - null\n"},
      {Value(object_of({{"list", Array{}}})), "list\n"},
      {Value(object_of({{"list", Array{object_of({{"name", "web"}})}}})), "list\n  - name web\n"},
      // Item objects keep their own order; nested values are one-line; empty objects vanish.
      {Value(object_of({{"l", Array{object_of({{"z", 1}, {"a", object_of({{"q", 1}})}, {"m", Array{1, 2}}}),
                                     Object(), "s", Array{"x"}}}})),
       "l\n  - z 1\n    a [Object]\n    m [1, 2]\n  - s\n  - [x]\n"},
      {Value(object_of({{"f", 3.0}, {"g", 0.1}, {"s", Secret{"pw"}}, {"n", Value()}})),
       "f 3.0\ng 0.1\nn null\ns [SECRET]\n"},
      // Byte-wise order: upper case before lower case, prefixes first, UTF-8 after ASCII.
      {Value(object_of({{"ab", 1}, {"a", 2}, {"B", 3}, {"\xc3\xa9", 4}, {"z", 5}})), "B 3\na 2\nab 1\nz 5\n\xc3\xa9 4\n"},
      {Value(object_of({{"o", Object()}, {"p", 1}})), "o\np 1\n"},
      {Value(object_of({{"a", object_of({{"b", object_of({{"c", "x\ny"}})}})}})), "a\n  b\n    c |\n      x\n      y\n"},
      {Value(object_of({{"a", object_of({{"l", Array{1}}})}})), "a\n  l\n    - 1\n"},
      {Value(Object()), ""},
      {Value(Array{1, 2}), "[1, 2]"},
      {Value("bare"), "bare"},
      {Value(Secret{"pw"}), "[SECRET]"},
      {Value(9223372036854775808.0), "9223372036854775808.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(serialize(c.value), c.text);
}

// {"k": {"k": ... }} with `levels` objects below the root.
Value nested_objects(size_t levels) {
  Value v = Value(object_of({{"leaf", 1}}));
  for (size_t i = 0; i < levels; ++i) v = Value(object_of({{"k", std::move(v)}}));
  return v;
}

std::string expected_nesting(size_t written_levels, const std::string& innermost) {
  std::string out;
  for (size_t d = 0; d < written_levels; ++d) out += std::string(2 * d, ' ') + "k\n";
  return out + innermost;
}

TEST(Serialize, DepthLimit) {
  // The root is level 0. Level 128 is still written; level 129 becomes the marker line.
  EXPECT_EQ(serialize(nested_objects(128)), expected_nesting(128, std::string(256, ' ') + "leaf 1\n"));
  EXPECT_EQ(serialize(nested_objects(129)), expected_nesting(129, "[volp:max-depth]\n"));
  EXPECT_EQ(serialize(nested_objects(130)), expected_nesting(129, "[volp:max-depth]\n"));
  EXPECT_EQ(serialize(Value(1), 129), "[volp:max-depth]\n");
  EXPECT_EQ(serialize(Value(1), 128), "1");
}

TEST(Serialize, IntoAppends) {
  std::string out = "head\n";
  serialize_into(out, Value(object_of({{"a", 1}})));
  EXPECT_EQ(out, "head\na 1\n");
  std::string prim = "x=";
  append_primitive(prim, Value(Array{1}));
  EXPECT_EQ(prim, "x=[1]");
}

}  // namespace
}  // namespace volp
