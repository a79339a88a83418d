// Transforms: number patterns, version comparison, prompt text, secrets and
// the budget of what the blocks build.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "support.hpp"
#include "volp/engine/limits.hpp"
#include "volp/engine/pipeline.hpp"
#include "volp/engine/transforms.hpp"

namespace volp::engine {
namespace {

using testing::typed;
using testing::World;

const double nan_value = std::numeric_limits<double>::quiet_NaN();
const double inf_value = std::numeric_limits<double>::infinity();

TEST(FormatFloatPattern, FixedExponentAndShortestForms) {
  // '%.Nf' rounds the exact binary value with ties to even: 2.5 gives 2, and 0.35, stored just
  // below .35, gives 0.3. '%.Ne' writes an unpadded, unsigned-positive exponent (1.23e4). '%e'
  // gives the shortest digits with a signed exponent and drops the sign of −0. Any other pattern,
  // including a missing digit count, a width or an unknown letter, falls back to the shortest
  // plain decimal.
  struct Case {
    const char* pattern;
    double x;
    const char* text;
  } cases[] = {
      {"%.2f", 3.14159, "3.14"},
      {"%.0f", 2.5, "2"},      // ties to even on the exact binary value
      {"%.0f", 3.5, "4"},
      {"%.1f", 0.25, "0.2"},
      {"%.1f", 0.35, "0.3"},   // 0.35 is below the tie in binary
      {"%.2f", -0.001, "-0.00"},
      {"%.+3f", 1.0, "1.000"},
      {"%.2e", 12345.678, "1.23e4"},
      {"%.2e", 0.00012, "1.20e-4"},
      {"%.0e", 5.0, "5e0"},
      {"%.2e", 0.0, "0.00e0"},
      {"%.3e", -1e-300, "-1.000e-300"},
      {"%.2f", nan_value, "NaN"},
      {"%.2e", -inf_value, "-inf"},
      {"%e", 12345.0, "1.2345e+4"},
      {"%e", 0.001, "1e-3"},
      {"%e", 1.0, "1e+0"},
      {"%e", 0.0, "0e+0"},
      {"%e", -0.0, "0e+0"},
      {"%e", -2.5e300, "-2.5e+300"},
      {"%e", 0.1, "1e-1"},
      {"%e", nan_value, "NaN"},
      {"%e", inf_value, "inf"},
      {"%s", 3.0, "3"},
      {"%s", -0.0, "-0"},
      {"%.f", 2.5, "2.5"},      // no digits: the shortest form
      {"%.+f", 2.5, "2.5"},     // a lone sign: the shortest form
      {"%5.2f", 2.5, "2.5"},
      {"%.2x", 2.5, "2.5"},
      {"x", 1e21, "1000000000000000000000"},
      {"x", 1e-7, "0.0000001"},
      {"x", -inf_value, "-inf"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_float_pattern(c.pattern, c.x), c.text) << c.pattern << " " << c.x;
}

TEST(FormatFloatPattern, PrecisionIsCappedAt1024) {
  std::string huge = format_float_pattern("%.1024f", 1e308);
  // 1e308 has 309 integer digits, then the point, then 1024 decimals.
  EXPECT_EQ(huge.size(), 309u + 1 + 1024);
  EXPECT_EQ(huge.substr(0, 4), "1000");
  // A requested precision of 5000 is cut to 1024.
  EXPECT_EQ(format_float_pattern("%.5000f", 1.5), format_float_pattern("%.1024f", 1.5));
  // A precision too large for any integer type is also capped: "1." plus 1024 digits.
  EXPECT_EQ(format_float_pattern("%.99999999999999999999999f", 1.5).size(), 2u + 1024);
  std::string tiny = format_float_pattern("%.1024e", 5e-324);
  // The smallest subnormal keeps its exponent −324.
  EXPECT_EQ(tiny.substr(tiny.size() - 5), "e-324");
  // The exact binary value of 0.1 shows at 60 decimals.
  EXPECT_EQ(format_float_pattern("%.60f", 0.1), "0.100000000000000005551115123125782702118158340454101562500000");
}

TEST(FormatValue, IntWidthsAndPatterns) {
  // '%0Nd' pads zeros on the left even before a minus sign (−42 becomes 00-42), and a plain width
  // pads with spaces. A '-' flag, an extra letter, or a bare %d or %0d add no padding, and a sign
  // after the 0 is ignored. Longer numbers are never cut, and non-d patterns format the int as a
  // float (42.00, 4.2e+1).
  struct Case {
    int64_t n;
    const char* pattern;
    const char* text;
  } cases[] = {
      {42, "%05d", "00042"},
      {-42, "%05d", "00-42"},
      {42, "%0+5d", "00042"},
      {42, "%5d", "   42"},
      {42, "%+5i", "   42"},
      {42, "%-5d", "42"},
      {42, "%xd", "42"},
      {42, "%d", "42"},       // too short for a width
      {42, "%0d", "42"},
      {42, "d%5", "42"},      // not a "%...d" pattern
      {123456, "%3d", "123456"},
      {42, "%.2f", "42.00"},
      {42, "%e", "4.2e+1"},
      {42, "%s", "42"},
      {INT64_MIN, "%05d", "-9223372036854775808"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(typed(format_value(Value(c.n), c.pattern)), std::string("\"") + c.text + "\"") << c.pattern;
  }
  // A width of 9999 is capped at max_format_width, as is a width too large to read as an integer.
  EXPECT_EQ(format_value(Value(1), "%9999d").as_string().size(), max_format_width);
  EXPECT_EQ(format_value(Value(1), "%099999999999999999999999d").as_string().size(), max_format_width);
  // %d on a float falls back to the shortest form.
  EXPECT_EQ(typed(format_value(Value(2.5), "%d")), "\"2.5\"");
  EXPECT_EQ(typed(format_value(Value(Null{}), "%s")), "\"null\"");
}

TEST(CompareVersions, NumericPartsAndOperators) {
  // Parts are split at dots and read as unsigned integers. Unreadable parts such as "v1" or
  // "3-beta", and values past 2^64 − 1, are dropped, so "v1.2" compares as "2". Missing parts
  // count as zero (1.0.0 = 1), an unknown operator gives false, and 9 < 10 makes 1.9.5 >= 1.10
  // false.
  struct Case {
    const char* current;
    const char* op;
    const char* target;
    bool result;
  } cases[] = {
      {"1.9.5", ">=", "1.10", false},
      {"1.99", "<", "2", true},
      {"1", "~", "1", false},
      {"1.2.3-beta", "==", "1.2", true},  // "3-beta" does not read
      {"v1.2", "=", "2", true},
      {"1.0.0", "=", "1", true},
      {"1..2", "=", "1.2", true},
      {"+1.2", "=", "1.2", true},
      {"1.2", "!=", "1.3", true},
      {"2", "<=", "2.0.0", true},
      {"2.1", ">", "2.0.9", true},
      {"18446744073709551615", ">", "18446744073709551614", true},
      {"18446744073709551616", "=", "", true},  // too large: dropped
      {"", ">=", "", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compare_versions(c.current, c.op, c.target), c.result) << c.current << c.op << c.target;
  }
}

TEST(StringifyValue, SortedKeysListsAndMaskedSecrets) {
  Object inner;
  inner.insert_or_assign(std::string_view("pw"), Value(Secret{"hunter2"}));
  inner.insert_or_assign(std::string_view("items"), Value(Array{Value(1), Value(Secret{"s"}), Value(Array{})}));
  Object outer;
  outer.insert_or_assign(std::string_view("z"), Value(true));
  outer.insert_or_assign(std::string_view("a"), Value(std::move(inner)));
  // Keys are sorted, with two spaces of indent per level. List items start with "- ", and an empty
  // list item shows nothing after it. Secrets become [SECRET] wherever they are.
  EXPECT_EQ(stringify_value(Value(outer), 0), "a\n  items\n    - 1\n    - [SECRET]\n    - \n  pw [SECRET]\nz true\n");
  // The second argument is the starting indent.
  EXPECT_EQ(stringify_value(Value(outer), 4).substr(0, 6), "    a\n");
  EXPECT_EQ(stringify_value(Value(Secret{"x"}), 0), "[SECRET]");
  // A top-level list renders as empty text.
  EXPECT_EQ(stringify_value(Value(Array{Value(1)}), 0), "");
}

TEST(StringifyValue, DepthIsBounded) {
  Value deep(Object{});
  for (int i = 0; i < 5000; ++i) {
    Object o;
    o.insert_or_assign(std::string_view("k"), std::move(deep));
    deep = Value(std::move(o));
  }
  std::string text = stringify_value(deep, 0);
  // The nesting depth of 5000 is cut at max_prompt_depth. Indentation grows with depth, so the
  // bound is quadratic in that limit.
  EXPECT_LT(text.size(), (max_prompt_depth + 2) * (max_prompt_depth + 2) * 2 + 4 * max_prompt_depth);
}

// Applies one key's chain to `value` and returns what the key holds after.
Value apply(const std::string& chain, Value value, World& world) {
  // The chain runs on a one-key object under the key "k".
  Object object;
  object.insert_or_assign(std::string_view("k"), std::move(value));
  Value root(object);
  Meta meta;
  size_t start = 0;
  // The chain is split at every colon and empty pieces are kept: "split:" gives split and "", and
  // "split::" gives split, "" and "".
  for (;;) {
    size_t colon = chain.find(':', start);
    meta.markers.push_back(chain.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  apply_markers(object, "k", meta, root, world.options, "", Metadata{});
  return *object.find("k");
}

Value apply(const std::string& chain, Value value) {
  World world;
  return apply(chain, std::move(value), world);
}

TEST(Transforms, ATextComputedFromASecretIsASecret) {
  Value list(Array{Value("user"), Value(Secret{"pw"})});
  // The argument dash joins with '-'. One secret element makes the whole result a Secret.
  Value joined = apply("join:dash", list);
  ASSERT_TRUE(joined.is_secret());
  EXPECT_EQ(joined.as_secret().text, "user-pw");
  // With no secret among the elements, the result is plain text.
  EXPECT_TRUE(apply("join", Value(Array{Value("a"), Value(1)})).is_string());
  // The secret's text is not read as a number, so it stays "42" without padding.
  Value formatted = apply("format:%05d", Value(Secret{"42"}));
  ASSERT_TRUE(formatted.is_secret());
  EXPECT_EQ(formatted.as_secret().text, "42");
  Value prompt = apply("prompt:P", Value(Secret{"hunter2"}));
  // The prompt masks the secret, and the result is plain text.
  EXPECT_EQ(typed(prompt), "\"P (VOLP):\\n```volp\\n[SECRET]```\"");
  // Blocks for texts leave a secret alone.
  EXPECT_TRUE(apply("split", Value(Secret{"a,b"})).is_secret());
  EXPECT_TRUE(apply("replace:a:b", Value(Secret{"a"})).is_secret());
  EXPECT_TRUE(apply("version:>=:1", Value(Secret{"2"})).is_secret());
}

TEST(Transforms, SumOfNothingAndOfNonNumbers) {
  EXPECT_EQ(typed(apply("sum", Value(Array{}))), "0");
  // Non-numbers add nothing, so the sum is 0.
  EXPECT_EQ(typed(apply("sum", Value(Array{Value("x"), Value(true)}))), "0");
  // The result is an int when every term is whole and the total fits, as in 3 and 1002. A fraction
  // (1.5), inf, or a total past int64 (1.8e19) gives a float.
  EXPECT_EQ(typed(apply("sum", Value(Array{Value(1.0), Value(2)}))), "3");
  EXPECT_EQ(typed(apply("sum", Value(Array{Value("1.5"), Value("1.5")}))), "3.0");
  EXPECT_EQ(typed(apply("sum", Value(Array{Value("1e3"), Value("+2")}))), "1002");
  EXPECT_EQ(typed(apply("sum", Value(Array{Value(inf_value), Value(1)}))), "inf.0");
  EXPECT_EQ(typed(apply("sum", Value(Array{Value(9e18), Value(9e18)}))), "18000000000000000000.0");
}

TEST(Transforms, SortIsStableAndSafeWithAnyComparison) {
  // Equal numbers keep their order; descending reverses the stable order.
  Value mixed(Array{Value(1.0), Value(1), Value("b"), Value(nan_value), Value(2), Value("10"), Value(Null{})});
  Value sorted = apply("sort", mixed);
  EXPECT_EQ(sorted.as_array().size(), 7u);
  // 1.0 and 1 compare equal, so they keep their order, and desc reverses that stable order.
  EXPECT_EQ(typed(apply("sort", Value(Array{Value(1.0), Value(1)}))), "[1.0, 1]");
  EXPECT_EQ(typed(apply("sort:desc", Value(Array{Value(1.0), Value(1)}))), "[1, 1.0]");
  // A comparison that is not transitive (2 < 10 by number, "10" < "1a" <
  // "2" by text) still sorts without reading out of bounds.
  Array cycle;
  // Mixing ints, "Na" texts and NaN gives no consistent order. Only the element count is checked.
  for (int i = 0; i < 1000; ++i) {
    cycle.push_back(Value(static_cast<int64_t>(i % 17)));
    cycle.push_back(Value(std::to_string(i % 13) + "a"));
    cycle.push_back(Value(nan_value));
  }
  EXPECT_EQ(apply("sort", Value(cycle)).as_array().size(), 3000u);
}

TEST(Transforms, SplitOnEveryCharacter) {
  // An empty argument splits by character, keeping the two-byte é whole. The space yields no
  // element, and "1" is read as an int.
  EXPECT_EQ(typed(apply("split:", Value("a\xC3\xA9 1"))), "[\"a\", \"\xC3\xA9\", 1]");
  EXPECT_EQ(typed(apply("split:tab", Value("a\tb"))), "[\"a\", \"b\"]");
  EXPECT_EQ(typed(apply("split::", Value("a::b"))), "[\"a\", \":\", \":\", \"b\"]");  // an empty argument
  // semi names ';'. Pieces are trimmed and read as scalars: 'x' becomes the text x and -0 becomes
  // 0.
  EXPECT_EQ(typed(apply("split:semi", Value("'x'; true; null; -0"))), "[\"x\", true, null, 0]");
}

TEST(Transforms, RoundEdges) {
  // Ints are left unchanged, including 2^53 + 1, which a double cannot hold.
  EXPECT_EQ(typed(apply("round", Value(int64_t{9007199254740993}))), "9007199254740993");  // unchanged
  // An int with decimals requested becomes a float.
  EXPECT_EQ(typed(apply("round:2", Value(5))), "5.0");
  // Values beyond int64 saturate at its bounds.
  EXPECT_EQ(typed(apply("round", Value(1e300))), "9223372036854775807");
  EXPECT_EQ(typed(apply("round", Value(-1e300))), "-9223372036854775808");
  EXPECT_EQ(typed(apply("round", Value(nan_value))), "0");
  EXPECT_EQ(typed(apply("round:400", Value(0.0))), "0.0");
  EXPECT_EQ(typed(apply("round:300", Value(1e10))), "10000000000.0");
  // 2^32 decimals is too many and counts as 0, so 2.5 rounds away from zero to 3.
  EXPECT_EQ(typed(apply("round:4294967296", Value(2.5))), "3");  // too large: 0 decimals
  EXPECT_EQ(typed(apply("round:+1", Value(2.25))), "2.3");        // half away from zero of 22.5
  EXPECT_EQ(typed(apply("round:2", Value(inf_value))), "inf.0");
}

TEST(Transforms, ClampBounds) {
  // The message keeps the bound texts as written, such as -0.
  EXPECT_EQ(typed(apply("clamp:-0:-1", Value(5))), "\"CONSTRAINT_ERR: clamp min (-0) > max (-1)\"");
  EXPECT_EQ(typed(apply("clamp:1e21:1", Value(5))), "\"CONSTRAINT_ERR: clamp min (1000000000000000000000) > max (1)\"");
  EXPECT_EQ(typed(apply("clamp:0.5:inf", Value(0))), "0.5");
  // A NaN or missing max leaves the value unclamped, even below min.
  EXPECT_EQ(typed(apply("clamp:0:nan", Value(-5))), "-5");
  EXPECT_EQ(typed(apply("clamp:0", Value(-5))), "-5");
  // A large int is compared against the bounds and replaced by 10.
  EXPECT_EQ(typed(apply("clamp:0:10", Value(int64_t{9007199254740993}))), "10");
  // Within the bounds an int stays exact.
  EXPECT_EQ(typed(apply("clamp:0:1e300", Value(int64_t{9007199254740993}))), "9007199254740993");
  EXPECT_EQ(typed(apply("clamp:0:10", Value(nan_value))), "NaN.0");
  // Strings are left as they are.
  EXPECT_EQ(typed(apply("clamp:0:10", Value("5"))), "\"5\"");
}

TEST(Transforms, BuiltValuesArePaidFromTheBudget) {
  // Sessions that have 1 MB of their budget left.
  auto nearly_spent = [] {
    auto w = std::make_unique<World>();
    // The charge leaves exactly 1,000,000 bytes of the budget.
    EXPECT_TRUE(w->session.charge(max_resolution_bytes - 1000000));
    return w;
  };
  // A long delimiter joined between many elements makes a text far beyond
  // the document: the budget refuses it.
  auto world = nearly_spent();
  std::string delimiter(4000, 'x');
  // 999 delimiters of 4000 bytes come to about 4 MB, so the budget refuses the join and marks the
  // session exhausted.
  Value joined = apply("join:" + delimiter, Value(Array(1000, Value(1))), *world);
  EXPECT_EQ(typed(joined).substr(0, 11), "\"LIMIT_ERR:");
  EXPECT_TRUE(world->session.exhausted);

  world = nearly_spent();
  // 1000 replacements of 4000 bytes come to about 4 MB.
  EXPECT_EQ(typed(apply("replace:a:" + delimiter, Value(std::string(1000, 'a')), *world)).substr(0, 11), "\"LIMIT_ERR:");
  world = nearly_spent();
  // 100,000 one-character elements cost more than the 1 MB left.
  EXPECT_EQ(typed(apply("split:", Value(std::string(100000, 'a')), *world)).substr(0, 11), "\"LIMIT_ERR:");
  world = nearly_spent();
  Object wide;
  // 20,000 entries of about 100 bytes make prompt text of about 2 MB.
  for (int i = 0; i < 20000; ++i) wide.insert_or_assign("key" + std::to_string(i), Value(std::string(100, 'v')));
  EXPECT_EQ(typed(apply("prompt", Value(wide), *world)).substr(0, 11), "\"LIMIT_ERR:");
  world = nearly_spent();
  Array distinct;
  // 20,000 texts of about 105 bytes come to about 2.1 MB, which is too much for both unique and
  // sort.
  for (int i = 0; i < 20000; ++i) distinct.push_back(Value(std::string(100, 'a') + std::to_string(i)));
  EXPECT_EQ(typed(apply("unique", Value(distinct), *world)).substr(0, 11), "\"LIMIT_ERR:");
  world = nearly_spent();
  EXPECT_EQ(typed(apply("sort", Value(distinct), *world)).substr(0, 11), "\"LIMIT_ERR:");

  World fresh;
  EXPECT_EQ(typed(apply("join:dash", Value(Array{Value(1), Value(2)}), fresh)), "\"1-2\"");
  // Even a small join in a fresh world is charged to the budget.
  EXPECT_GT(fresh.session.spent, 0u);
  EXPECT_FALSE(fresh.session.exhausted);
}

}  // namespace
}  // namespace volp::engine
