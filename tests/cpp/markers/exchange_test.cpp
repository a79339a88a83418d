// What travels between the engine and a module: the text form of a value,
// the request JSON, and the conversion of the module's JSON answer.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "volp/engine/wasm_markers.hpp"

using namespace volp;

namespace {

// Builds an Object Value from the pairs in the order given; because insert_or_assign is used, a
// key given twice keeps its later value.
Value object(std::initializer_list<std::pair<const char*, Value>> entries) {
  Object o;
  for (const auto& [k, v] : entries) o.insert_or_assign(std::string(k), v);
  return Value(std::move(o));
}

// Strings and secrets come out raw, with no quotes or escapes. Floats always show a decimal point
// or an exponent, so 1.0 stays "1.0" and cannot be read back as the Int 1. Containers nest without
// spaces.
TEST(WasmExchange, TextFormOfEveryVariant) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    Value value;
    const char* text;
  } cases[] = {
      {Value("say \"hi\"\n"), "say \"hi\"\n"},  // raw, not escaped
      {Value(Secret{"hunter2"}), "hunter2"},     // the real text
      {Value(int64_t(42)), "42"},
      {Value(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {Value(2.5), "2.5"},
      {Value(1.0), "1.0"},
      {Value(-0.0), "-0.0"},
      {Value(1e16), "1e16"},
      {Value(1.5e-7), "1.5e-7"},
      {Value(std::nan("")), "NaN"},
      {Value(inf), "inf"},
      {Value(-inf), "-inf"},
      {Value(true), "true"},
      {Value(false), "false"},
      {Value(Null{}), "null"},
      {Value(Array{}), "[]"},
      {Value(Array{Value(int64_t(1)), Value("a b"), Value(Array{Value(true)})}), "[1,a b,[true]]"},
      {object({}), "{}"},
      {object({{"a", Value("x")}}), "{\"a\":x}"},
      // Entries in the object's order, keys unescaped.
      {object({{"z", Value(int64_t(1))}, {"q\"k", Value(Null{})}, {"a", object({{"b", Value(0.5)}})}}),
       "{\"z\":1,\"q\"k\":null,\"a\":{\"b\":0.5}}"},
  };
  // Each case compares the text form of its value with the expected text exactly.
  for (const auto& c : cases) EXPECT_EQ(value_to_json_string(c.value), c.text);
}

TEST(WasmExchange, RequestJson) {
  const std::vector<std::string> none, args{"a", "b,c]\"{", "", "tab\there\x01"};
  EXPECT_EQ(marker_request_json("m", Value("hello"), none), R"({"args":[],"marker":"m","value":"hello"})");
  EXPECT_EQ(marker_request_json("m", Value(int64_t(42)), none), R"({"args":[],"marker":"m","value":"42"})");
  EXPECT_EQ(marker_request_json("m", object({{"a", Value("x")}}), none),
            R"({"args":[],"marker":"m","value":"{\"a\":x}"})");
  EXPECT_EQ(marker_request_json("up\"per", Value("q\"\\\n\r/é"), args),
            R"({"args":["a","b,c]\"{","","tab\there\u0001"],"marker":"up\"per","value":"q\"\\\n\r/é"})");
}

// Integers that fit in int64 become Int, and -0 becomes Int 0. Larger integers such as
// 9223372036854775808 become Float instead of failing. When a key repeats, as "a" does in the last
// case, the last occurrence wins.
TEST(WasmExchange, JsonToValue) {
  const struct {
    const char* json;
    Value value;
  } cases[] = {
      {"null", Value(Null{})},
      {"true", Value(true)},
      {"5", Value(int64_t(5))},
      {"-0", Value(int64_t(0))},
      {"-9223372036854775808", Value(std::numeric_limits<int64_t>::min())},
      {"9223372036854775808", Value(9223372036854775808.0)},
      {"18446744073709551615", Value(18446744073709551615.0)},
      {"99999999999999999999999", Value(1e23)},
      {"2.0", Value(2.0)},
      {"1e2", Value(100.0)},
      {"\"\\u00e9\\n\"", Value("é\n")},
      {"[1, \"x\", [null]]", Value(Array{Value(int64_t(1)), Value("x"), Value(Array{Value(Null{})})})},
      {R"({"a": 1, "b": {"c": []}, "a": 2})", object({{"a", Value(int64_t(2))}, {"b", object({{"c", Value(Array{})}})}})},
  };
  for (const auto& c : cases) {
    auto v = json_to_value(c.json);
    // ASSERT stops this test at the first unparsed case, because *v would otherwise read an error
    // result.
    ASSERT_TRUE(v.ok()) << c.json;
    EXPECT_EQ(*v, c.value) << c.json;
    // The kind is compared on its own as well as through equality.
    EXPECT_EQ(v->kind(), c.value.kind()) << c.json;
  }
  // A missing member value makes the conversion fail instead of producing a partial object.
  EXPECT_FALSE(json_to_value("{\"a\": }").ok());
}

}  // namespace
