// The JSON writer: canonical key order, escaping, numbers and depth.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "volp/json_writer.hpp"
#include "volp/limits.hpp"

namespace volp {
namespace {

// Inserts entries in the given order with insert_or_assign, so a repeated key keeps its last
// value. The tests use it to feed keys out of sorted order.
Object object_of(std::vector<std::pair<std::string, Value>> entries) {
  Object o;
  for (auto& [k, v] : entries) o.insert_or_assign(k, std::move(v));
  return o;
}

// Expected JSON is compact with byte-sorted keys. Floats always carry a fraction or an exponent,
// NaN and both infinities become null, and Secret values become the masked string.
TEST(JsonWriter, Values) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    Value value;
    const char* json;
  } cases[] = {
      {Value(object_of({{"b", 1}, {"a", Array{true, Value()}}})), R"({"a":[true,null],"b":1})"},
      {Value(Object()), "{}"},
      {Value(Array{}), "[]"},
      {Value(INT64_MIN), "-9223372036854775808"},
      {Value(INT64_MAX), "9223372036854775807"},
      {Value(100.0), "100.0"},
      {Value(0.1), "0.1"},
      {Value(1e21), "1e21"},
      {Value(1e-7), "1e-7"},
      {Value(123456789012345680.0), "1.2345678901234568e17"},
      {Value(-0.0), "-0.0"},
      {Value(std::numeric_limits<double>::quiet_NaN()), "null"},
      {Value(Array{inf, -inf}), "[null,null]"},
      {Value(false), "false"},
      {Value(object_of({{"pw", Secret{"hunter2"}}})), R"({"pw":"[SECRET]"})"},
      {Value(Secret{"x"}), R"("[SECRET]")"},
      // Byte-wise key order, also inside nested objects and list items.
      {Value(object_of({{"ab", 1}, {"a", 2}, {"B", 3}, {"\xc3\xa9", 4}})), "{\"B\":3,\"a\":2,\"ab\":1,\"\xc3\xa9\":4}"},
      {Value(Array{object_of({{"y", 1}, {"x", object_of({{"d", 1}, {"c", 2}})}}), 2}),
       R"([{"x":{"c":2,"d":1},"y":1},2])"},
      {Value(object_of({{"k\"\n", "v"}})), R"({"k\"\n":"v"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_json(c.value), c.json);
}

TEST(JsonWriter, StringEscaping) {
  const struct {
    std::string text;
    const char* json;
  } cases[] = {
      {"\t\"\x01", R"("\t\"\u0001")"},
      {"a\\b/c", R"("a\\b/c")"},
      {"\n\r", R"("\n\r")"},
      {"\b\f", R"("\u0008\u000c")"},
      {std::string("\0\x1f", 2), R"("\u0000\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
      {"", R"("")"},
      {"plain text with no escapes at all, long enough to span many bytes",
       R"("plain text with no escapes at all, long enough to span many bytes")"},
  };
  for (const auto& c : cases) {
    std::string out = "<";
    append_json_string(out, c.text);
    EXPECT_EQ(out, std::string("<") + c.json);
  }
  // A default string_view, with size 0, still produces an empty quoted string.
  std::string empty_view;
  append_json_string(empty_view, std::string_view{});
  EXPECT_EQ(empty_view, "\"\"");
}

TEST(JsonWriter, DepthLimit) {
  // Arrays nested `levels` deep around 7: the innermost array sits at depth levels-1.
  auto nested = [](size_t levels) {
    // Each pass wraps the value in one more array, so after `levels` passes the outermost array
    // sits at depth 0.
    Value v(7);
    for (size_t i = 0; i < levels; ++i) v = Value(Array{std::move(v)});
    return v;
  };
  // 128 arrays: the 7 sits at depth 128 and is still written.
  EXPECT_EQ(to_json(nested(128)), std::string(128, '[') + "7" + std::string(128, ']'));
  // 129 arrays: the 7 at depth 129 becomes null; 130: the array at depth 129 does.
  EXPECT_EQ(to_json(nested(129)), std::string(129, '[') + "null" + std::string(129, ']'));
  EXPECT_EQ(to_json(nested(130)), std::string(129, '[') + "null" + std::string(129, ']'));

  // With 129 wrappers around {"v":1}, the objects at depths 0 to 128 keep their "k", and the
  // {"v":1} object at depth 129 is written as null.
  Value objects = Value(object_of({{"v", 1}}));
  for (int i = 0; i < 129; ++i) objects = Value(object_of({{"k", std::move(objects)}}));
  std::string expected;
  for (int i = 0; i < 129; ++i) expected += "{\"k\":";
  expected += "null";
  expected += std::string(129, '}');
  EXPECT_EQ(to_json(objects), expected);
}

TEST(JsonWriter, AppendsToBuffer) {
  std::string out = "[";
  // write_json_depth appends without clearing out and starts counting at the given depth. A start
  // past max_json_write_depth writes null at once.
  write_json_depth(out, Value(object_of({{"b", 2}, {"a", 1}})), 0);
  write_json_depth(out, Value(1), max_json_write_depth + 1);
  EXPECT_EQ(out, R"([{"a":1,"b":2}null)");
  // to_json reserves at least json_buffer_capacity bytes, even for a one-byte result.
  EXPECT_GE(to_json(Value(1)).capacity(), json_buffer_capacity);
}

// Keys k99 down to k00 are inserted in reverse, and the output must still list them sorted.
TEST(JsonWriter, LargeObjectOrder) {
  // Enough keys for the indexed object, inserted in reverse.
  Object o;
  for (int i = 99; i >= 0; --i) {
    char key[8];
    // %02d pads to two digits, so byte-wise order matches numeric order.
    snprintf(key, sizeof(key), "k%02d", i);
    o.insert_or_assign(std::string(key), Value(i));
  }
  std::string json = to_json(Value(std::move(o)));
  EXPECT_EQ(json.substr(0, 22), R"({"k00":0,"k01":1,"k02")");
  EXPECT_EQ(json.substr(json.size() - 9), R"("k99":99})");
}

}  // namespace
}  // namespace volp
