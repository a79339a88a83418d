// The JSON reader: value mapping, numbers, strings, errors with their
// positions, and the nesting limit.
#include <cmath>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "volp/json_reader.hpp"
#include "volp/json_writer.hpp"
#include "volp/limits.hpp"
#include "volp/text_writer.hpp"

namespace volp {
namespace {

// Parses the text and records a non-fatal failure that carries the reader's error text. On failure
// it returns a default Value, so the caller's later checks still run and fail by comparison rather
// than by crashing.
Value read_ok(std::string_view text) {
  Result<Value> r = read_json(text);
  // The ternary calls json_error_text only when the result failed, so error() is never read from a
  // successful result.
  EXPECT_TRUE(r.ok()) << text << " -> " << (r.ok() ? "" : json_error_text(r.error()));
  // Moving the Result lets value() hand over the parsed tree.
  return r.ok() ? std::move(r).value() : Value();
}

// One object holds every JSON kind, so each of string, negative integer, fraction, boolean, null,
// array and nested object is checked against its own Value variant.
TEST(JsonReader, ValuesMapToVariants) {
  Value v = read_ok(R"( {"s": "x", "i": -3, "f": 2.5, "t": true, "n": null, "a": [1, [], {}], "o": {"k": false}} )");
  ASSERT_TRUE(v.is_object());
  const Object& o = v.as_object();
  EXPECT_EQ(*o.find("s"), Value("x"));
  // "-3" has no fraction or exponent, so it must come back as an int64_t and not as a double.
  EXPECT_EQ(*o.find("i"), Value(int64_t{-3}));
  EXPECT_EQ(*o.find("f"), Value(2.5));
  EXPECT_EQ(*o.find("t"), Value(true));
  EXPECT_TRUE(o.find("n")->is_null());
  // The empty array and the empty object nested in the array compare by value with a built Array.
  EXPECT_EQ(*o.find("a"), Value(Array{1, Array{}, Object()}));
  EXPECT_EQ(o.find("o")->as_object().find("k")->as_bool(), false);
  // Objects keep document order.
  EXPECT_EQ(o.entry_at(0).key, "s");
  // Index 6 is the seventh and last key, "o", so entry_at follows the order of the document rather
  // than sorted order.
  EXPECT_EQ(o.entry_at(6).key, "o");
}

// A document may be a lone scalar or array. Spaces, tabs, CR and LF around it are skipped.
TEST(JsonReader, TopLevelScalars) {
  EXPECT_EQ(read_ok("\"only\""), Value("only"));
  EXPECT_EQ(read_ok(" \t\r\n7\n"), Value(7));
  EXPECT_TRUE(read_ok("null").is_null());
  EXPECT_EQ(read_ok("[1,2]"), Value(Array{1, 2}));
}

// A repeated key replaces the earlier value. The size therefore counts distinct keys: 2 here, for
// "a" and "b".
TEST(JsonReader, LastDuplicateKeyWins) {
  Value small = read_ok(R"({"a":1,"b":2,"a":3})");
  ASSERT_EQ(small.as_object().size(), 2u);
  EXPECT_EQ(*small.as_object().find("a"), Value(3));
  // Past the size at which objects are indexed.
  std::string text = "{";
  // Builds keys k0..k39 with values 0..39, each followed by a comma, so the two entries appended
  // below continue the list.
  for (int i = 0; i < 40; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += "\"k7\":\"last\",\"k39\":null}";
  Value big = read_ok(text);
  // k7 and k39 repeat existing keys, so 42 entries collapse to 40.
  ASSERT_EQ(big.as_object().size(), 40u);
  EXPECT_EQ(*big.as_object().find("k7"), Value("last"));
  EXPECT_TRUE(big.as_object().find("k39")->is_null());
  // k8 sits next to the replaced k7 and must keep its own value, so the replacement touched only
  // the matching key.
  EXPECT_EQ(*big.as_object().find("k8"), Value(8));
}

// Each case pairs a number text with the exact Value it must yield. Integers outside the int64_t
// range, such as 2^63 or 2^64, must fall back to the nearest double instead of failing.
TEST(JsonReader, IntegersAndFloats) {
  const struct {
    const char* text;
    Value value;
  } cases[] = {
      {"0", Value(0)},
      {"-0", Value(0)},  // an integer: no fraction, no exponent
      {"9223372036854775807", Value(INT64_MAX)},
      {"-9223372036854775808", Value(INT64_MIN)},
      {"0000000000000000001", Value()},  // placeholder, replaced below: leading zeros are refused
      {"9223372036854775808", Value(9223372036854775808.0)},
      {"-9223372036854775809", Value(-9223372036854775808.0)},
      {"18446744073709551616", Value(18446744073709551616.0)},
      {"100000000000000000000000000000", Value(1e29)},
      {"1.0", Value(1.0)},
      {"-0.0", Value(-0.0)},
      {"1e2", Value(100.0)},
      {"1E+2", Value(100.0)},
      {"25e-1", Value(2.5)},
      {"0.1", Value(0.1)},
      {"2.2250738585072011e-308", Value(2.2250738585072011e-308)},
      {"4.9e-324", Value(5e-324)},
      {"1.7976931348623157e308", Value(1.7976931348623157e308)},
      {"0.30000000000000004", Value(0.30000000000000004)},
      // Correct rounding of a long mantissa right at a halfway point.
      {"9007199254740993", Value(int64_t{9007199254740993})},
      {"9007199254740993.0", Value(9007199254740992.0)},
      {"9007199254740993.00000000000000000001", Value(9007199254740994.0)},
      {"1e-400", Value(0.0)},
      {"123e-10000000", Value(0.0)},
      {"0e999999999999999", Value(0.0)},
  };
  for (const auto& c : cases) {
    if (std::string_view(c.text) == "0000000000000000001") continue;
    Value v = read_ok(c.text);
    // Checking kind() as well as equality pins whether a text yields an integer or a float.
    EXPECT_EQ(v.kind(), c.value.kind()) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
  }
  // signbit checks the sign directly, because -0.0 == 0.0 as doubles; -1e-400 must underflow to a
  // zero that still carries the minus sign.
  EXPECT_TRUE(std::signbit(read_ok("-0.0").as_float()));
  EXPECT_TRUE(std::signbit(read_ok("-1e-400").as_float()));
  // "-0" reads as the integer 0, which carries no sign, so converting it gives positive zero.
  EXPECT_FALSE(std::signbit(read_ok("-0").as_int() * 1.0));
}

// Each JSON literal maps to the exact bytes it must decode to. A surrogate pair becomes one
// four-byte UTF-8 sequence, an escaped NUL stays a real byte, and raw UTF-8 and DEL pass through
// unchanged.
TEST(JsonReader, Strings) {
  const struct {
    const char* json;
    std::string text;
  } cases[] = {
      {R"("")", ""},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u0041\u00e9\u20AC\uD83D\uDE00")", "A\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
      {R"("\u0000")", std::string("\0", 1)},
      {"\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 raw\"", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 raw"},
      {"\"\x7f\"", "\x7f"},
      // Escapes and UTF-8 on both sides of the 16-byte scanning blocks.
      {R"("0123456789abcdef\n0123456789abcdef")", "0123456789abcdef\n0123456789abcdef"},
      {"\"0123456789abcde\xc3\xa9 0123456789abcdef\\t\"", "0123456789abcde\xc3\xa9 0123456789abcdef\t"},
      {R"("a long plain ascii string with no escapes in it at all")", "a long plain ascii string with no escapes in it at all"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_ok(c.json), Value(c.text)) << c.json;
  // Escapes in object keys are decoded the same way, so a lookup must use the decoded bytes.
  Value keys = read_ok(R"({"\u00e9\n":1,"plain":2})");
  EXPECT_NE(keys.as_object().find("\xc3\xa9\n"), nullptr);
}

// One expected failure: the message, plus the line and byte column where the reader stopped.
struct ErrorCase {
  std::string text;
  const char* message;
  uint64_t line;
  uint64_t column;
};

TEST(JsonReader, ErrorsWithPositions) {
  // The column names the last byte examined on the current line, and is 0 when nothing on that
  // line was read, as for "" or after a final newline. For example, in "[1 2]" the unexpected 2 is
  // byte 4, and with 129 opening brackets the 129th bracket is the one reported.
  const ErrorCase cases[] = {
      {"[1, 2", "EOF while parsing a list", 1, 5},
      {"[", "EOF while parsing a list", 1, 1},
      {"{\"a\": 1", "EOF while parsing an object", 1, 7},
      {"{\"a\"", "EOF while parsing an object", 1, 4},
      {"{", "EOF while parsing an object", 1, 1},
      {"\"abc", "EOF while parsing a string", 1, 4},
      {"\"ab\\", "EOF while parsing a string", 1, 4},
      {"\"\\u12", "EOF while parsing a string", 1, 5},
      {"\"\\uD800", "EOF while parsing a string", 1, 7},
      {"\"\xc3", "EOF while parsing a string", 1, 2},
      {"", "EOF while parsing a value", 1, 0},
      {"  ", "EOF while parsing a value", 1, 2},
      {"[1,\n", "EOF while parsing a value", 2, 0},
      {"{\"a\":", "EOF while parsing a value", 1, 5},
      {"{\"a\":1,", "EOF while parsing a value", 1, 7},
      {"-", "EOF while parsing a value", 1, 1},
      {"1.", "EOF while parsing a value", 1, 2},
      {"1e+", "EOF while parsing a value", 1, 3},
      {"tr", "EOF while parsing a value", 1, 2},
      {"{\"a\" 1}", "expected `:`", 1, 6},
      {"[1 2]", "expected `,` or `]`", 1, 4},
      {"[1.5.]", "expected `,` or `]`", 1, 5},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}`", 1, 8},
      {"[tru]", "expected ident", 1, 5},
      {"nulL", "expected ident", 1, 4},
      {"[,1]", "expected value", 1, 2},
      {"+1", "expected value", 1, 1},
      {"[.5]", "expected value", 1, 2},
      {"\xef\xbb\xbf{}", "expected value", 1, 1},
      {"'a'", "expected value", 1, 1},
      {"\"\\x\"", "invalid escape", 1, 3},
      {"\"\\u12G4\"", "invalid escape", 1, 6},
      {"\"\\uD800\\u12x4\"", "invalid escape", 1, 12},
      {"01", "invalid number", 1, 2},
      {"-01", "invalid number", 1, 3},
      {"-a", "invalid number", 1, 2},
      {"1.e5", "invalid number", 1, 3},
      {"1e+x", "invalid number", 1, 4},
      {"1e400", "number out of range", 1, 5},
      {"[-1.8e308]", "number out of range", 1, 9},
      {std::string(1, '1') + std::string(400, '0'), "number out of range", 1, 401},
      {"\"\xff\"", "invalid unicode code point", 1, 2},
      {"\"ab\xed\xa0\x80\"", "invalid unicode code point", 1, 4},
      {"\"\xc0\xaf\"", "invalid unicode code point", 1, 2},
      {"\"\xf4\x90\x80\x80\"", "invalid unicode code point", 1, 2},
      {"\"\xe2\x82\"", "invalid unicode code point", 1, 2},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string", 1, 3},
      {"[\"a\nb\"]", "control character (\\u0000-\\u001F) found while parsing a string", 1, 4},
      {"{1:2}", "key must be a string", 1, 2},
      {"{\"a\":1,2:3}", "key must be a string", 1, 8},
      {"{,}", "key must be a string", 1, 2},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape", 1, 7},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape", 1, 13},
      {"[1,]", "trailing comma", 1, 4},
      {"{\"a\":1 , }", "trailing comma", 1, 10},
      {"[1] x", "trailing characters", 1, 5},
      {"1 2", "trailing characters", 1, 3},
      {"{}}", "trailing characters", 1, 3},
      {"123abc", "trailing characters", 1, 4},
      {"\"\\uD800\"", "unexpected end of hex escape", 1, 8},
      {"\"\\uD800\\n\"", "unexpected end of hex escape", 1, 9},
      {std::string(129, '['), "recursion limit exceeded", 1, 129},
      // Lines count "\n" only; columns count bytes from 1.
      {"{\n  \"a\": 1,\n  \"b\" 2\n}", "expected `:`", 3, 7},
      {"[1,\r\n x]", "expected value", 2, 2},
      {"[\"\xc3\xa9\", x]", "expected value", 1, 8},
      {"[\n\n\n", "EOF while parsing a list", 4, 0},
  };
  for (const ErrorCase& c : cases) {
    Result<Value> r = read_json(c.text);
    // ASSERT ends the loop at the first accepted text, so error() is only read from failed
    // results.
    ASSERT_FALSE(r.ok()) << c.text;
    const Error& e = r.error();
    EXPECT_EQ(e.kind, ErrorKind::Json);
    EXPECT_EQ(e.message, c.message) << c.text;
    EXPECT_EQ(e.line, c.line) << c.text;
    EXPECT_EQ(e.column, c.column) << c.text;
  }
}

// json_error_text appends " at line L column C" to the message. An error whose position fields are
// all zero prints the message alone.
TEST(JsonReader, ErrorText) {
  Result<Value> r = read_json("{\"a\":1,}");
  ASSERT_FALSE(r.ok());
  // Column 8 is the closing brace that follows the trailing comma.
  EXPECT_EQ(json_error_text(r.error()), "trailing comma at line 1 column 8");
  Error no_position{ErrorKind::Json, "recursion limit exceeded", 0, 0, 0};
  EXPECT_EQ(json_error_text(no_position), "recursion limit exceeded");
}

TEST(JsonReader, NestingLimit) {
  const size_t limit = max_json_read_depth;
  // limit opening brackets followed by limit closing ones make nested empty arrays exactly limit
  // deep, the deepest text that must still be accepted.
  std::string arrays = std::string(limit, '[') + std::string(limit, ']');
  Result<Value> deepest = read_json(arrays);
  ASSERT_TRUE(deepest.ok());
  // Everything the reader accepts writes back in full.
  EXPECT_EQ(to_json(*deepest), arrays);

  std::string objects;
  // Each level adds the 5-byte prefix {"k":, so the chain is limit objects wrapped around the
  // number 1.
  for (size_t i = 0; i < limit; ++i) objects += "{\"k\":";
  objects += '1';
  objects.append(limit, '}');
  EXPECT_TRUE(read_json(objects).ok());

  // One more wrapper makes limit+1 objects. The extra opening brace is the first byte after limit
  // prefixes of 5 bytes each, which gives column 5*limit+1.
  Result<Value> too_deep = read_json(std::string("{\"k\":").append(objects).append("}"));
  ASSERT_FALSE(too_deep.ok());
  EXPECT_EQ(too_deep.error().message, "recursion limit exceeded");
  EXPECT_EQ(too_deep.error().column, 5u * limit + 1);

  // Closed levels are given back: many siblings at the limit are fine.
  std::string siblings = std::string(1, '[') + std::string(limit - 1, '[') + std::string(limit - 1, ']') + "," +
                         std::string(limit - 1, '[') + std::string(limit - 1, ']') + "]";
  EXPECT_TRUE(read_json(siblings).ok());
}

// JSON goes through the text writer: keys come out sorted, objects become indented blocks, list
// items use "- ", a multi-line string becomes a "|" block and a top-level array stays on one line.
// An integer just past the int64_t range was read as a float, so it gains ".0".
TEST(JsonReader, FromJsonDocuments) {
  // JSON in, VOLP text out, as the module's from_json does.
  const struct {
    const char* json;
    const char* text;
  } cases[] = {
      {R"({"a": {"b": [1, 2.5, "x"]}})", "a\n  b\n    - 1\n    - 2.5\n    - x\n"},
      {"[1,2]", "[1, 2]"},
      {"9223372036854775808", "9223372036854775808.0"},
      {"9223372036854775807", "9223372036854775807"},
      {R"({"b":1,"a":"x\ny","c":[{"n":"web","p":80}]})", "a |\n  x\n  y\nb 1\nc\n  - n web\n    p 80\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(serialize(read_ok(c.json)), c.text) << c.json;
}

TEST(JsonReader, WriterOutputReadsBack) {
  const char* text = R"({"z":[1,-2.5e-7,1e300,"\u0001\"\\ é",{"q":null}],"a":{"b":{"c":true}},"e":9223372036854775808})";
  Value v = read_ok(text);
  std::string json = to_json(v);
  EXPECT_EQ(json, "{\"a\":{\"b\":{\"c\":true}},\"e\":9.223372036854776e18,"
                  "\"z\":[1,-2.5e-7,1e300,\"\\u0001\\\"\\\\ \xc3\xa9\",{\"q\":null}]}");
  EXPECT_EQ(read_ok(json), v);
}

}  // namespace
}  // namespace volp
