// The evaluator, whole-word replacement and the substitution phases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "support.hpp"
#include "volp/engine/blocks.hpp"
#include "volp/engine/calc.hpp"
#include "volp/engine/helpers.hpp"
#include "volp/engine/limits.hpp"
#include "volp/unicode.hpp"

namespace volp::engine {
namespace {

using testing::resolve_text;
using testing::typed;

const std::string dash = "VOLP :calc \xE2\x80\x94 ";

TEST(SafeCalc, Values) {
  struct Case {
    const char* text;
    double value;
  } cases[] = {
      {"", 0},
      {" \t ", 0},
      {"1 + 2 * 3", 7},
      {"(1 + 2) * 3", 9},
      {"7 / 2", 3.5},
      {"7 % 3", 1},
      {"-7 % 3", -1},
      {"7 % -3", 1},
      {"3 - -2", 5},
      {"1-2", -1},
      {"1 -2", -1},
      {"(1)-2", -1},
      {"2 * -3", -6},
      {"10 - 2 - 3", 5},
      {"8 / 2 / 2", 2},
      {"2 * 3 % 4", 2},
      {"5.", 5},
      {".5", 0.5},
      {"-.5", -0.5},
      {"007", 7},
      {"((((2))))", 2},
      {"  1+1  ", 2},
      {"0.1 + 0.2", 0.30000000000000004},
      {"\xE3\x80\x80" "4\xC2\xA0", 4},  // Unicode white space at the ends
  };
  for (const Case& c : cases) {
    CalcOutcome r = safe_calc(c.text);
    ASSERT_TRUE(r.ok) << c.text << ": " << r.message;
    EXPECT_EQ(r.value, c.value) << c.text;
  }
}

TEST(SafeCalc, MessagesNameTheFirstError) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"1 / 0", "division by zero"},
      {"1 % 0", "division by zero"},
      {"1 / -0", "division by zero"},
      {"1 / (2 - 2)", "division by zero"},
      {"1 / 0 + (", "division by zero"},  // evaluation stops before the end
      {"(1 / 0", "division by zero"},
      {"(1 + 2", "missing closing parenthesis"},
      {"((1)", "missing closing parenthesis"},
      {"(1 2)", "missing closing parenthesis"},
      {"1 +", "unexpected end of expression"},
      {"(", "unexpected end of expression"},
      {"* 2", "unexpected token: Op('*')"},
      {"1 + + 2", "unexpected token: Op('+')"},
      {"()", "unexpected token: RParen"},
      {")", "unexpected token: RParen"},
      {"1 2", "unexpected token at position 1"},
      {"1 2 / 0", "unexpected token at position 1"},
      {"1)", "unexpected token at position 1"},
      {"(1) (2)", "unexpected token at position 3"},
      {"2 ^ 3", "unexpected character: '^' in expression"},
      {"unknown + 1", "unexpected character: 'u' in expression"},
      {"1 . 2", "unexpected character: '.' in expression"},
      {"1\n+ 2", "unexpected character: '\n' in expression"},
      {"1 + \xC3\xA9", "unexpected character: '\xC3\xA9' in expression"},
      {"1 + \xFF", "unexpected character: '\xEF\xBF\xBD' in expression"},
      {"(1 + ^", "unexpected character: '^' in expression"},  // characters before the grammar
      {"-(2)", "invalid number: '-'"},
      {"1.2.3", "invalid number: '1.2.3'"},
      {"- 1", "invalid number: '-'"},
      {"5..", "invalid number: '5..'"},
      {"-.", "invalid number: '-.'"},
  };
  for (const Case& c : cases) {
    CalcOutcome r = safe_calc(c.text);
    EXPECT_FALSE(r.ok) << c.text;
    EXPECT_EQ(r.message, dash + c.message) << c.text;
  }
}

TEST(SafeCalc, OverflowIsAValueNotAnError) {
  std::string big = "1" + std::string(308, '0');
  CalcOutcome r = safe_calc(big + " * 10");
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(std::isinf(r.value) && r.value > 0);
  r = safe_calc(big + " * 10 - " + big + " * 10");
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(std::isnan(r.value));
  r = safe_calc(big + "0");  // a number text beyond the largest double
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(std::isinf(r.value));
  EXPECT_TRUE(calc_value(r.value).is_float());
  EXPECT_TRUE(calc_value(std::nan("")).is_float());
}

TEST(SafeCalc, NestingDepthIsBoundedOnlyByTheText) {
  const size_t depth = 200000;
  std::string deep = std::string(depth, '(') + "1" + std::string(depth, ')');
  CalcOutcome r = safe_calc(deep);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.value, 1);
  r = safe_calc(std::string(depth, '('));
  EXPECT_EQ(r.message, dash + "unexpected end of expression");
  r = safe_calc(std::string(depth, '(') + "1");
  EXPECT_EQ(r.message, dash + "missing closing parenthesis");
  std::string chain;
  for (int i = 0; i < 100000; ++i) chain += "1+";
  chain += "1";
  r = safe_calc(chain);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value, 100001);
}

TEST(CalcValue, WholeNumbersBelowTwoToThe63AreInts) {
  EXPECT_EQ(typed(calc_value(10.0)), "10");
  EXPECT_EQ(typed(calc_value(-0.0)), "0");
  EXPECT_EQ(typed(calc_value(3.5)), "3.5");
  EXPECT_EQ(typed(calc_value(9223372036854774784.0)), "9223372036854774784");
  EXPECT_EQ(typed(calc_value(-9223372036854775808.0)), "-9223372036854775808.0");
}

TEST(ReplaceWord, WholeWordsOnly) {
  struct Case {
    const char* text;
    const char* word;
    const char* replacement;
    const char* out;
  } cases[] = {
      {"a + ab + ba + a_b + a", "a", "1", "1 + ab + ba + a_b + 1"},
      {"a.b", "a", "5", "5.b"},  // "." is a boundary
      {"a.b", "b", "5", "a.5"},
      {"x", "xx", "1", "x"},
      {"", "a", "1", ""},
      {"aaa", "a", "1", "aaa"},
      {"a-a", "a", "22", "22-22"},
      {"\xC3\xA9" "a" "\xC3\xA9", "a", "1", "\xC3\xA9" "1" "\xC3\xA9"},  // non-ASCII bytes are boundaries
      {"price*qty", "price", "2.5", "2.5*qty"},
      {"aa a", "a", "b", "aa b"},
      {"abc", "", "1", "abc"},  // an empty word replaces nothing
  };
  for (const Case& c : cases) {
    EXPECT_EQ(replace_word(c.text, c.word, c.replacement), c.out) << c.text << " / " << c.word;
  }
}

TEST(ReplaceWord, OutputIsCutOnACharacterBoundaryAtItsLimit) {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "a ";
  std::string replacement(2000, 'x');
  replacement += "\xC3\xA9";  // a two-byte character at the end of each replacement
  std::string out = replace_word(text, "a", replacement);
  EXPECT_LE(out.size(), max_replace_word_bytes);
  EXPECT_GT(out.size(), max_replace_word_bytes - 2100);
  EXPECT_TRUE(is_valid_utf8(out));

  std::string wide(max_replace_word_bytes - 1, 'y');
  out = replace_word(wide + " a", "a", "\xC3\xA9");
  EXPECT_EQ(out.size(), max_replace_word_bytes);  // the space fits, the character does not
}

TEST(CalcChain, OneArithmeticStepOnANumber) {
  std::string_view times2 = "*2";
  std::string_view plus = "*2+1";
  std::string_view text = "x";
  std::string_view empty;
  std::string_view div0 = "/0";
  EXPECT_EQ(typed(*calc_chain(Value(21), &times2)), "42");
  EXPECT_EQ(typed(*calc_chain(Value(10), &plus)), "21");
  EXPECT_EQ(typed(*calc_chain(Value(2.5), &times2)), "5");
  EXPECT_EQ(typed(*calc_chain(Value(1), &div0)), "\"CALC_ERR: " + dash + "division by zero\"");
  EXPECT_FALSE(calc_chain(Value("21"), &times2));
  EXPECT_FALSE(calc_chain(Value(21), nullptr));
  EXPECT_FALSE(calc_chain(Value(21), &text));
  EXPECT_FALSE(calc_chain(Value(21), &empty));
}

}  // namespace
}  // namespace volp::engine

namespace volp::engine {
namespace {

// "x:calc:split": split runs after calc unless calc ended the pipeline.
std::string calc_then_split(const std::string& expression, const std::string& before = "") {
  Value root = resolve_text("!active\n" + before + "x:calc:split " + expression + "\n");
  return typed(*root.as_object().find("x"));
}

TEST(CalcBlock, InputLimitAtItsBoundaryEndsThePipeline) {
  std::string at_limit = "1";
  while (at_limit.size() + 2 <= max_calc_input_bytes) at_limit += "+1";
  at_limit += " ";
  ASSERT_EQ(at_limit.size(), max_calc_input_bytes);
  // The parser trims the value, so the limit is met with an expression that
  // ends on a digit.
  at_limit.back() = '0';
  at_limit[at_limit.size() - 2] = '1';
  EXPECT_EQ(calc_then_split(at_limit), typed(calc_value(safe_calc(at_limit).value)));
  std::string past = at_limit + "0";
  EXPECT_EQ(calc_then_split(past), "\"CALC_ERR: expression too long (4097 chars, max 4096)\"");
}

TEST(CalcBlock, SubstitutedLimitAtItsBoundaryEndsThePipeline) {
  // a is 1e300: 301 digits in place of one letter.
  std::string expr = "a";
  for (int i = 1; i < 217; ++i) expr += "+a";
  size_t substituted = 217 * 301 + 216;
  // Padded inside parentheses: the parser trims the value's ends.
  std::string fits = "(" + expr + std::string(max_calc_expression_bytes - substituted - 2, ' ') + ")";
  EXPECT_EQ(calc_then_split(fits, "a(float) 1e300\n").substr(0, 5), "21700");  // a Float, not an error
  std::string over = "(" + expr + std::string(max_calc_expression_bytes - substituted - 1, ' ') + ")";
  EXPECT_EQ(calc_then_split(over, "a(float) 1e300\n"), "\"CALC_ERR: resolved expression too long (max 65536 bytes)\"");
  // Growth in the path phase counts too.
  std::string paths = "(n.v";
  for (int i = 1; i < 217; ++i) paths += "+n.v";
  EXPECT_EQ(calc_then_split(paths + std::string(max_calc_expression_bytes - substituted - 2, ' ') + ")",
                            "n\n  v(float) 1e300\n").substr(0, 5), "21700");
  EXPECT_EQ(calc_then_split(paths + std::string(max_calc_expression_bytes - substituted - 1, ' ') + ")",
                            "n\n  v(float) 1e300\n"),
            "\"CALC_ERR: resolved expression too long (max 65536 bytes)\"");
}

TEST(CalcBlock, ReplacementsFollowTheEntriesOrder) {
  // Within one object the entries are taken in order: a key named "2" that
  // comes before "a" misses the "2" that "a" leaves; one after it sees it.
  auto x_of = [](const std::string& doc) {
    Value root = resolve_text("!active\n" + doc);
    return typed(*root.as_object().find("sub")->as_object().find("x"));
  };
  EXPECT_EQ(x_of("sub\n  2 7\n  a 2\n  x:calc a + 1\n"), "3");
  EXPECT_EQ(x_of("sub\n  a 2\n  2 7\n  x:calc a + 1\n"), "8");
  // At the top level the root pass and the sibling pass both run over the
  // root, so the second pass sees it either way.
  EXPECT_EQ(typed(*resolve_text("!active\n2 7\na 2\nx:calc a + 1\n").as_object().find("x")), "8");
  // A top-level name is never taken from a nested sibling of the same name.
  EXPECT_EQ(typed(*resolve_text("!active\nn 1\nsub\n  n 5\n  x:calc n\n").as_object().find("sub")),
            "{n: 5, x: 1}");
}

}  // namespace
}  // namespace volp::engine

namespace volp::engine {
namespace {

// The substitution takes a single pass over the expression's words when no
// replacement can make or break another's match, and replaces entry by
// entry otherwise. Whatever the keys, values, sizes and expressions, the
// result must be the one of the entry-by-entry replacement.
TEST(CalcSubstitution, OnePassAgreesWithEntryByEntry) {
  const char* keys[] = {"a", "b", "ab", "a_b", "x1", "qty", "2", "12", "NaN", "inf", "a.b", "a-b",
                        "\xC3\xA9", "-x", "1a", "b2", "_", "price", "", "k", "5", "f"};
  const Value values[] = {Value(1), Value(-3), Value(2.5), Value(0.1), Value(1e21), Value(-0.0),
                          Value(std::numeric_limits<double>::infinity()), Value(std::nan("")),
                          Value(int64_t{9007199254740993}), Value(12), Value("text"), Value(1e300),
                          Value(-std::numeric_limits<double>::infinity()), Value(int64_t{-9007199254740992}),
                          Value(Object())};
  const char* pieces[] = {"a", "b", "ab", "a_b", "x1", "qty", "2", "12", "NaN", "inf", "a.b", "a-b", "\xC3\xA9",
                          "-x", "1a", "b2", "_", "price", " ", " + ", "*", "-", ".", "(", ")", "1", "0.5", "/",
                          "k", "5", "f", "a.2", "sub.a"};
  uint64_t state = 88172645463325252ull;
  auto next = [&](uint64_t n) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state % n;
  };
  size_t agreed = 0;
  size_t too_long = 0;
  for (int round = 0; round < 40000; ++round) {
    Object root;
    Object own;
    for (int i = 0, n = static_cast<int>(next(6)); i < n; ++i) {
      root.insert_or_assign(std::string_view(keys[next(std::size(keys))]), values[next(std::size(values))]);
    }
    for (int i = 0, n = static_cast<int>(next(10)); i < n; ++i) {
      own.insert_or_assign(std::string_view(keys[next(std::size(keys))]), values[next(std::size(values))]);
    }
    // Large objects (looked up through their index) and small ones alike.
    const int pad = next(3) == 0 ? 30 : 0;
    for (int i = 0; i < pad; ++i) {
      root.insert_or_assign("pad" + std::to_string(i), Value(i));
      own.insert_or_assign("own" + std::to_string(i), Value("p"));
    }
    if (next(4) == 0) root.insert_or_assign(std::string_view("sub"), Value(own));
    if (next(4) == 0) {
      // A top-level key that begins with a digit: number texts such as
      // "12.5" name a path through it.
      Object twelve;
      twelve.insert_or_assign(std::string_view("5"), Value(7));
      root.insert_or_assign(std::string_view("12"), Value(std::move(twelve)));
    }
    std::string expr;
    if (next(2) == 0) {
      for (int i = 0, n = 1 + static_cast<int>(next(8)); i < n; ++i) expr += pieces[next(std::size(pieces))];
    } else {
      // Mostly well-formed: operands (names, paths, numbers, parentheses)
      // between operators, with and without spaces.
      const char* operands[] = {"a", "b", "ab", "qty", "price", "x1", "_", "k", "f", "sub.a", "sub.qty", "sub.k",
                                "sub.zz", "a.b", "12.5", "1", "0.5", "-2", "3.25", ".5", "-0", "7.", "-.5", "1a"};
      const char* ops[] = {"+", "-", "*", "/", "%", "-", " -", " ", ""};  // two operands side by side too
      auto operator_between = [&](std::string& out) {
        if (next(3) != 0) out += ' ';
        out += ops[next(std::size(ops))];
        if (next(3) != 0) out += ' ';
      };
      auto operand = [&](auto& self, std::string& out, int depth) -> void {
        if (depth < 3 && next(5) == 0) {
          out += '(';
          self(self, out, depth + 1);
          for (int i = 0, n = static_cast<int>(next(3)); i < n; ++i) {
            operator_between(out);
            self(self, out, depth + 1);
          }
          out += ')';
          return;
        }
        out += operands[next(std::size(operands))];
      };
      if (next(3) == 0) expr += ' ';
      operand(operand, expr, 0);
      for (int i = 0, n = static_cast<int>(next(5)); i < n; ++i) {
        operator_between(expr);
        operand(operand, expr, 0);
      }
    }
    // Some expressions long enough for their substituted text to pass the
    // limit: a run of names of 1e300 (301 digits each).
    if (next(50) == 0) {
      root.insert_or_assign(std::string_view("big"), Value(1e300));
      const size_t names = 150 + next(120);
      for (size_t i = 0; i < names; ++i) expr += "+big";
    }
    const Value root_value(root);
    const bool at_top = next(5) == 0;  // the key is itself a top-level key
    const Object& holder = at_top ? root_value.as_object() : own;
    bool a_long = false;
    bool b_long = false;
    // Half of the rounds within a scope (as the driver runs them), where the
    // second calculation finds the objects' odd keys remembered.
    std::optional<CalcScope> scope;
    if (next(2) == 0) {
      scope.emplace();
      bool ignored = false;
      (void)evaluate_calc(pieces[next(std::size(pieces))], root_value, holder, "k", ignored);
    }
    Value one = evaluate_calc(expr, root_value, holder, "k", a_long);
    Value two = evaluate_calc_stepwise(expr, root_value, holder, "k", b_long);
    ASSERT_EQ(typed(one), typed(two)) << expr;
    EXPECT_EQ(a_long, b_long);
    agreed += one.is_int() || one.is_float();
    too_long += a_long;
  }
  EXPECT_GT(agreed, 1000u);  // the expressions are not all errors
  EXPECT_GT(too_long, 10u);  // and the limit is met both ways
}

}  // namespace
}  // namespace volp::engine

namespace volp::engine {
namespace {

TEST(NumberText, SameTextAsFormatNumber) {
  uint64_t state = 0x2545F4914F6CDD1Dull;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  auto check = [](double x) {
    std::string fast;
    append_number_text(fast, x);
    ASSERT_EQ(fast, format_number(x)) << std::hexfloat << x;
  };
  const double fixed[] = {0.1, 0.2, 0.3, 0.1 + 0.2, 1.0 / 3, 2.5, -2.5, 12.341, 0.000123, 1e-7, 1e-22, 1e-23,
                          123456789012345.6, 99999999999999.99, 0.9999999999999999, 0.09999999999999999,
                          4503599627370495.5, 1e14 + 0.5, 5e-324, 1.7976931348623157e308, -0.0, 0.0, 3.0};
  for (double x : fixed) check(x);
  for (int i = 0; i < 200000; ++i) {
    const uint64_t r = next();
    // Short decimals of every size and sign, as documents write them.
    const int64_t digits = static_cast<int64_t>(r % 1000000000000000ull) >> (r % 50);
    const double decimal = static_cast<double>(digits) / std::pow(10.0, static_cast<double>(next() % 23));
    check((r & 1) ? -decimal : decimal);
    // Any double at all.
    double any;
    const uint64_t bits = next();
    std::memcpy(&any, &bits, sizeof any);
    check(any);
    // Results of arithmetic on short decimals.
    check(decimal * 1.1 + 0.3);
  }
}

}  // namespace
}  // namespace volp::engine
