// Key lines, casting, type hints, constraint groups, comment stripping and
// the per-thread random state.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tree.hpp"
#include "volp/scalar.hpp"

namespace volp {
namespace {

using test::describe;
using test::str;

// This is the expected result for decimal and float-hinted text whose magnitude overflows a
// double.
const double inf = std::numeric_limits<double>::infinity();

// Values are compared with Value ==, under which Int 7 and Float 7.0 differ. Each expectation
// therefore pins the kind as well as the number.
struct CastCase {
  std::string text;
  Value expected;
};

// Without a hint, an optional minus followed by digits gives an Int, with leading zeros dropped
// and "-0" read as 0. Digits, a point and digits give a Float. A plus sign, a bare point, an
// exponent or an overflow past int64 leaves the text as a String. Only lowercase true, false and
// null are recognised. Matching outer double or single quotes are removed with no escape
// processing.
TEST(Cast, UntypedValues) {
  // The first string has a 401-digit integer part with a fraction. It still takes the decimal
  // form, so it becomes Float infinity rather than a String. The 400 zeros after the point in the
  // second make it underflow to 0.0.
  const std::string huge_int_part = "1" + std::string(400, '0') + ".5";
  const std::string tiny = "0." + std::string(400, '0') + "1";
  const CastCase cases[] = {
      {"42", Value(42)},
      {"-7", Value(-7)},
      {"-0", Value(0)},
      {"007", Value(7)},
      {"+7", str("+7")},
      {"3.14", Value(3.14)},
      {"-0.5", Value(-0.5)},
      {".5", str(".5")},
      {"5.", str("5.")},
      {"-.5", str("-.5")},
      {"1e3", str("1e3")},
      {"1.2.3", str("1.2.3")},
      {"1 2", str("1 2")},
      {"12a", str("12a")},
      {"9223372036854775807", Value(int64_t{9223372036854775807})},
      {"-9223372036854775808", Value(std::numeric_limits<int64_t>::min())},
      {"9223372036854775808", str("9223372036854775808")},
      {"99999999999999999999", str("99999999999999999999")},
      {"-", str("-")},
      {"--1", str("--1")},
      {"", str("")},
      {"true", Value(true)},
      {"false", Value(false)},
      {"null", Value(Null{})},
      {"True", str("True")},
      {"nul", str("nul")},
      {"\"true\"", str("true")},
      {"'42'", str("42")},
      {"\"\"", str("")},
      {"\"", str("\"")},
      {"\"a\"b\"", str("a\"b")},
      {"'a\"", str("'a\"")},
      {"\"a\\nb\"", str("a\\nb")},
      {huge_int_part, Value(inf)},
      {tiny, Value(0.0)},
  };
  // Each mismatch is reported with both sides described, and the loop goes on to the next case.
  for (const auto& c : cases) {
    Value got = cast(c.text);
    EXPECT_TRUE(got == c.expected) << "cast(" << c.text << ") = " << describe(got) << ", want "
                                   << describe(c.expected);
  }
}

struct TypedCase {
  std::string text;
  std::string hint;
  Value expected;
};

// The int hint accepts an optional sign and digits only; anything else, including spaces, a
// fraction or overflow, gives 0. The float hint accepts exponents, a bare leading or trailing
// point and inf/Infinity, and gives 0.0 for anything invalid. The bool hint trims white space and
// is true only for "true". The string hint keeps quotes verbatim. Unknown, wrongly cased or empty
// hints behave like an untyped cast.
TEST(Cast, TypeHints) {
  const TypedCase cases[] = {
      {"8080", "int", Value(8080)},
      {"+7", "int", Value(7)},
      {"-7", "int", Value(-7)},
      {"abc", "int", Value(0)},
      {"", "int", Value(0)},
      {"+", "int", Value(0)},
      {" 7", "int", Value(0)},
      {"7.5", "int", Value(0)},
      {"-9223372036854775808", "int", Value(std::numeric_limits<int64_t>::min())},
      {"9223372036854775808", "int", Value(0)},
      {"1e3", "float", Value(1000.0)},
      {"+2.5E+2", "float", Value(250.0)},
      {".5", "float", Value(0.5)},
      {"5.", "float", Value(5.0)},
      {"-3", "float", Value(-3.0)},
      {"inf", "float", Value(inf)},
      {"-Infinity", "float", Value(-inf)},
      {"1e400", "float", Value(inf)},
      {"-1e400", "float", Value(-inf)},
      {"1e-400", "float", Value(0.0)},
      {"1e", "float", Value(0.0)},
      {".", "float", Value(0.0)},
      {"abc", "float", Value(0.0)},
      {"0x10", "float", Value(0.0)},
      {"infinit", "float", Value(0.0)},
      {"true", "bool", Value(true)},
      {" true\t", "bool", Value(true)},
      {"yes", "bool", Value(false)},
      {"True", "bool", Value(false)},
      {"\"quoted\"", "string", str("\"quoted\"")},
      {"42", "string", str("42")},
      {"42", "unknown", Value(42)},
      {"x", "INT", str("x")},
      {"", "", str("")},
  };
  for (const auto& c : cases) {
    Value got = cast_typed(c.text, c.hint);
    EXPECT_TRUE(got == c.expected) << "cast_typed(" << c.text << ", " << c.hint << ") = " << describe(got)
                                   << ", want " << describe(c.expected);
  }
  // NaN is checked apart from the table because NaN never equals itself under Value ==.
  Value nan = cast_typed("NaN", "float");
  ASSERT_TRUE(nan.is_float());
  EXPECT_TRUE(std::isnan(nan.as_float()));
  EXPECT_TRUE(std::isnan(cast_typed("-nan", "float").as_float()));
}

// Seeding with 1 before each hint check makes every check read the first step after that seed, so
// all of them compare against the same 1082269761 state.
TEST(Random, XorshiftStepAndHints) {
  random_seed(1);
  // 1 -> 1 ^ 1<<13 = 8193 -> ^ >>7 = 8257 -> ^ <<17 = 8257 * 131073.
  EXPECT_EQ(random_next(), 1082269761u);

  random_seed(1);
  EXPECT_TRUE(cast_typed("ignored", "random") == Value(1082269761));
  random_seed(1);
  EXPECT_TRUE(cast_typed("", "random:int") == Value(1082269761));
  random_seed(1);
  EXPECT_TRUE(cast_typed("", "random:bool") == Value(false));  // odd state
  random_seed(1);
  EXPECT_TRUE(cast_typed("", "random:float") == Value(0.9761));

  // These bounds hold over 2000 unseeded draws: random gives an Int from 0 to 2147483646, and
  // random:float gives a Float from 0.0 to 0.9999.
  for (int i = 0; i < 2000; ++i) {
    int64_t n = cast_typed("", "random").as_int();
    EXPECT_GE(n, 0);
    EXPECT_LE(n, 2147483646);
    double f = cast_typed("", "random:float").as_float();
    EXPECT_GE(f, 0.0);
    EXPECT_LE(f, 0.9999);
  }
}

// The same seed must give the same first value in another thread, and reseeding there must leave
// this thread's sequence unchanged.
TEST(Random, StateIsPerThread) {
  random_seed(42);
  uint64_t here = random_next();
  uint64_t there_seeded = 0;
  uint64_t there_fresh_a = 0;
  uint64_t there_fresh_b = 0;
  // The lambda captures by reference, so the three values are read only after join() has returned.
  std::thread([&] {
    // A new thread seeds itself from the clock: never stuck at zero.
    there_fresh_a = random_next();
    there_fresh_b = random_next();
    random_seed(42);
    there_seeded = random_next();
  }).join();
  EXPECT_EQ(there_seeded, here);
  EXPECT_NE(there_fresh_a, 0u);
  EXPECT_NE(there_fresh_a, there_fresh_b);
  // The other thread's reseed left this thread's sequence alone.
  random_seed(42);
  EXPECT_EQ(random_next(), here);
  random_seed(0);  // zero would freeze xorshift; it takes the fallback seed
  EXPECT_NE(random_next(), 0u);
}

// The text is cut at " //" or " #", and trailing white space, multi-byte characters included, is
// then trimmed. A # or / with no space before it stays, and quotes give no protection. A leading "
// #" empties the whole text.
TEST(StripComment, CutsAtSpaceSlashSlashThenSpaceHash) {
  const std::pair<std::string, std::string> cases[] = {
      {"a // b", "a"},
      {"a # b", "a"},
      {"a # b // c", "a"},
      {"a // b # c", "a"},
      {"a#b", "a#b"},
      {"http://x/y", "http://x/y"},
      {"a /b", "a /b"},
      {"a /", "a /"},
      {"a //", "a"},
      {"a #", "a"},
      {"\"a # b\"", "\"a"},
      {"a   ", "a"},
      {"a\xC2\xA0", "a"},
      {"a \xE3\x80\x80", "a"},
      {" #x", ""},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(strip_comment(in), want) << in;
}

// accepted is whether parse_line returns a value at all. The other fields are checked only then.
// hint is optional so that an absent hint differs from an empty one.
struct LineCase {
  std::string line;
  bool accepted;
  std::string key;
  std::optional<std::string> hint;
  std::vector<std::string> markers;
  std::vector<std::string> args;
  std::string value;
};

// The key runs to the first white space, colon, paren or bracket, and each colon starts a marker,
// empty ones included. A hint exists only when its paren closes. Text glued after ")" or "]"
// starts the value. The random and inherit markers move trailing words into args. A line is
// rejected when it is empty or starts with ( # - / : [ or a dot; "!" is kept in the key.
TEST(ParseLine, SplitsKeyHintGroupChainValue) {
  const LineCase cases[] = {
      {"name", true, "name", {}, {}, {}, ""},
      {"a 1", true, "a", {}, {}, {}, "1"},
      {"a\t 1 # c", true, "a", {}, {}, {}, "1"},
      {"a:b:c", true, "a", {}, {"b", "c"}, {}, ""},
      {"a:", true, "a", {}, {""}, {}, ""},
      {"a::b", true, "a", {}, {"", "b"}, {}, ""},
      {"a:b c d // note", true, "a", {}, {"b"}, {}, "c d"},
      {"port(int) 8080", true, "port", "int", {}, {}, "8080"},
      {"x(random:int)", true, "x", "random:int", {}, {}, ""},
      {"a( x ) 1", true, "a", " x ", {}, {}, "1"},
      {"a(int 5", true, "a", {}, {}, {}, "int 5"},
      {"a[x]y", true, "a", {}, {}, {}, "y"},
      {"a(int)x 5", true, "a", "int", {}, {}, "x 5"},
      {"a b:c", true, "a", {}, {}, {}, "b:c"},
      {"a\xC2\xA0" "b 1", true, "a\xC2\xA0" "b", {}, {}, {}, "1"},
      {"!foo bar", true, "!foo", {}, {}, {}, "bar"},
      {"pick:random 70 20 10", true, "pick", {}, {"random"}, {"70", "20", "10"}, ""},
      {"pick:random red blue", true, "pick", {}, {"random"}, {}, "red blue"},
      {"pick:random red 2.5 nan", true, "pick", {}, {"random"}, {"2.5", "nan"}, ""},
      {"child:inherit base", true, "child", {}, {"inherit"}, {"base"}, ""},
      {"child:inherit two words", true, "child", {}, {"inherit"}, {"two words"}, ""},
      {"c:random:inherit 1 2", true, "c", {}, {"random", "inherit"}, {"1", "2"}, ""},
      {"c:random:inherit base", true, "c", {}, {"random", "inherit"}, {"base"}, ""},
      {"c:inherit", true, "c", {}, {"inherit"}, {}, ""},
      {"", false, "", {}, {}, {}, ""},
      {"(x) 1", false, "", {}, {}, {}, ""},
      {"#a", false, "", {}, {}, {}, ""},
      {"- a", false, "", {}, {}, {}, ""},
      {"/a", false, "", {}, {}, {}, ""},
      {":a", false, "", {}, {}, {}, ""},
      {"[a]", false, "", {}, {}, {}, ""},
      {".a", false, "", {}, {}, {}, ""},
  };
  // This is an ASSERT because comparing fields of a rejected line would be meaningless.
  for (const auto& c : cases) {
    std::optional<ParsedLine> got = parse_line(c.line);
    ASSERT_EQ(got.has_value(), c.accepted) << c.line;
    if (!got) continue;
    EXPECT_EQ(got->key, c.key) << c.line;
    EXPECT_EQ(got->type_hint.has_value(), c.hint.has_value()) << c.line;
    if (got->type_hint && c.hint) {
      EXPECT_EQ(*got->type_hint, *c.hint) << c.line;
    }
    EXPECT_EQ(got->markers, c.markers) << c.line;
    EXPECT_EQ(got->args, c.args) << c.line;
    EXPECT_EQ(got->value, c.value) << c.line;
  }
}

// The parts come in the order key, hint, bracket group, marker chain and value. The group is
// parsed into constraints.
TEST(ParseLine, FullLineAndConstraintGroups) {
  auto line = parse_line("port(int)[min:1, max:65535]:env:default 8080");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->key, "port");
  EXPECT_EQ(line->type_hint, std::optional<std::string_view>("int"));
  ASSERT_TRUE(line->constraints);
  EXPECT_EQ(line->constraints->min, 1.0);
  EXPECT_EQ(line->constraints->max, 65535.0);
  EXPECT_EQ(line->markers, (std::vector<std::string>{"env", "default"}));
  EXPECT_EQ(line->value, "8080");

  // Nested brackets are matched; unbalanced ones end at the first "]", or
  // run to the end of the line when there is none.
  const std::pair<std::string, std::string> groups[] = {
      {"a[enum:[x]|y] 1", "enum:[x]|y"},
      {"a[x[y]z", "x[y"},
      {"a[min:1", "min:1"},
      {"a[]", ""},
  };
  for (const auto& [text, want] : groups) {
    LineParts parts;
    ASSERT_TRUE(split_line(text, parts)) << text;
    EXPECT_TRUE(parts.has_group) << text;
    EXPECT_EQ(parts.group, want) << text;
  }
  LineParts parts;
  ASSERT_TRUE(split_line("a[x[y]z", parts));
  EXPECT_EQ(parts.value, "z");
  ASSERT_TRUE(split_line("a[]", parts));
  // An empty "[]" group still yields a constraints value, all defaults, which differs from the
  // nullopt a line with no group gives.
  ASSERT_TRUE(parse_line("a[]")->constraints);
  EXPECT_EQ(*parse_line("a[]")->constraints, Constraints{});
}

// list_marker is set when geo, join, unique or random appears anywhere in the chain. It is not set
// by env, by a longer name such as geox, by a hint, or by a value word.
TEST(ParseLine, ListMarkersAreFound) {
  const std::pair<std::string, bool> cases[] = {
      {"a:geo", true},  {"a:join", true},  {"a:x:unique", true}, {"a:random", true},
      {"a:env", false}, {"a:geox", false}, {"a(geo)", false},    {"a geo", false},
  };
  for (const auto& [text, want] : cases) {
    LineParts parts;
    ASSERT_TRUE(split_line(text, parts));
    EXPECT_EQ(parts.list_marker, want) << text;
  }
}

// The chain keeps at most 512 markers, m0 to m511, and drops any later colon pieces.
TEST(ParseLine, MarkerChainStopsAt512) {
  std::string line = "k";
  for (int i = 0; i < 512; ++i) line += ":m" + std::to_string(i);
  auto at_limit = parse_line(line);
  ASSERT_TRUE(at_limit);
  ASSERT_EQ(at_limit->markers.size(), 512u);
  EXPECT_EQ(at_limit->markers.back(), "m511");

  // longer must outlive past, since the parsed line's fields are views into it.
  const std::string longer = line + ":random 1 2";  // views point into it
  auto past = parse_line(longer);
  ASSERT_TRUE(past);
  EXPECT_EQ(past->markers.size(), 512u);
  EXPECT_EQ(past->markers.back(), "m511");
  // The dropped 513th piece does not count as a marker: no weights taken.
  EXPECT_TRUE(past->args.empty());
  EXPECT_EQ(past->value, "1 2");
}

// Pieces are split at commas, and each name is split from its setting at the first colon. Both
// sides are trimmed. A bad number clears an earlier min or max.
TEST(Constraints, GroupSyntax) {
  Constraints c = parse_constraints("min:1, max:10, required");
  EXPECT_EQ(c.min, 1.0);
  EXPECT_EQ(c.max, 10.0);
  EXPECT_TRUE(c.required);
  EXPECT_FALSE(c.readonly);

  EXPECT_FALSE(parse_constraints("min:abc").min);
  EXPECT_FALSE(parse_constraints("min:1, min:abc").min);  // a later setting replaces
  EXPECT_EQ(parse_constraints("max:1, max:2").max, 2.0);
  EXPECT_EQ(parse_constraints(" min : -2.5e1 ").min, -25.0);

  // enum pieces are split at "|" and not trimmed, and empty pieces are kept.
  EXPECT_EQ(parse_constraints("enum:a|b| c").enum_values, (std::vector<std::string>{"a", "b", " c"}));
  EXPECT_EQ(parse_constraints("enum:").enum_values, (std::vector<std::string>{""}));
  EXPECT_EQ(parse_constraints("enum:a||b").enum_values, (std::vector<std::string>{"a", "", "b"}));

  // No escaping: a comma always ends a piece.
  Constraints p = parse_constraints("pattern:^a{1,3}$");
  EXPECT_EQ(p.pattern, std::optional<std::string>("^a{1"));
  EXPECT_EQ(parse_constraints("pattern: a:b ").pattern, std::optional<std::string>("a:b"));

  Constraints t = parse_constraints("type: string , readonly");
  EXPECT_EQ(t.type_name, std::optional<std::string>("string"));
  EXPECT_TRUE(t.readonly);

  // Empty pieces, unknown or uppercase names and flags given a setting are all ignored, leaving
  // every field at its default.
  for (const char* empty : {"", ",,", " , ", "foo", "Required", "bar:1", "MIN:1", "required:x"}) {
    EXPECT_EQ(parse_constraints(empty), Constraints{}) << empty;
  }
}

}  // namespace
}  // namespace volp
