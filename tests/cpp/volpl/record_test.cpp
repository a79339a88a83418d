// Record building: inline parts, typed casts, block keys, the validating
// mode and the order of diagnostics.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "volp/json_writer.hpp"
#include "volp/scalar.hpp"
#include "volp/volpl/document.hpp"
#include "volp/volpl/record.hpp"

namespace volp::volpl {
namespace {

struct Built {
  std::string json;                   // the record as canonical JSON
  std::vector<std::string> messages;  // "Kind@line: message"
};

// The first record of "!volpl 1", "!fields {fields}", then `body`.
Built build_one(const std::string& fields, const std::string& body, bool validate = false) {
  Result<VolplDocument> doc = parse_lines_with("!volpl 1\n!fields " + fields + "\n" + body + "\n", validate);
  EXPECT_TRUE(doc.ok()) << doc.error().message;
  Built out;
  // On failure or an empty document, the result stays empty, so check's comparisons fail instead
  // of reading a missing record.
  if (!doc.ok() || doc->size() == 0) return out;
  out.json = to_json(doc->record(0));
  for (const Diagnostic& d : doc->diagnostics) {
    // Each diagnostic becomes "Kind@line: message" so a whole list can be compared in one step.
    out.messages.push_back(std::string(diagnostic_kind_name(d.kind)) + "@" + std::to_string(d.line) + ": " +
                           d.message);
  }
  return out;
}

// One row of expectations: the field declarations, the body after the `!fields` line, the record's
// canonical JSON, and its formatted diagnostics in order.
struct Case {
  std::string fields;
  std::string line;
  std::string json;
  std::vector<std::string> messages;
};

// Builds each case in the requested mode, tracing the fields and body so a failing row can be
// identified.
void check(const std::vector<Case>& cases, bool validate = false) {
  for (const Case& c : cases) {
    SCOPED_TRACE("fields: " + c.fields + " | line: " + c.line);
    Built b = build_one(c.fields, c.line, validate);
    EXPECT_EQ(b.json, c.json);
    EXPECT_EQ(b.messages, c.messages);
  }
}

// A trailing `;` counts as a part, so "1;2;3;" has 4. A line of only separators and whitespace
// nulls every field and gives no count diagnostic. A `;` inside a closed quote does not split.
// Text after a closing quote makes the part plain, so "'a;b' z;c" splits into three. Doubled
// quotes like `'it''s'` are not unescaped. An unclosed `"` is plain text.
TEST(VolplRecord, InlinePartsAndCounts) {
  check({
      {"a;b;c", "1;2", R"({"a":1,"b":2,"c":null})",
       {"MissingFields@3: record has 2 inline part(s), field list declares 3; 1 trailing field(s) set to null"}},
      {"a;b;c", "1;2;3;4", R"({"a":1,"b":2,"c":3})",
       {"ExtraFields@3: record has 4 inline part(s), field list declares 3; 1 discarded"}},
      {"a;b;c", "1;2;3;", R"({"a":1,"b":2,"c":3})",
       {"ExtraFields@3: record has 4 inline part(s), field list declares 3; 1 discarded"}},
      {"a;b;c", ";", R"({"a":null,"b":null,"c":null})", {}},
      {"a;b;c", "; ;", R"({"a":null,"b":null,"c":null})", {}},
      {"a;b;c", ";  \t", R"({"a":null,"b":null,"c":null})", {}},
      {"a;b;c", ";;", R"({"a":null,"b":null,"c":null})", {}},
      {"x;y", "'a;b';c", R"({"x":"a;b","y":"c"})", {}},
      {"x;y", "'a;b' z;c", R"({"x":"'a","y":"b' z"})",
       {"ExtraFields@3: record has 3 inline part(s), field list declares 2; 1 discarded"}},
      {"x;y", "\"a b\" \t; 'it''s'", R"({"x":"a b","y":"'it''s'"})", {}},
      {"x;y", "\"\";''", R"({"x":"","y":""})", {}},
      {"x;y", "\"open;x", R"({"x":"\"open","y":"x"})", {}},
      {"x", "\"a\" \"b\"", R"({"x":"\"a\" \"b\""})", {}},
      {"x;y", "a  ;\tb\t", R"({"x":"a","y":"b"})", {}},
      // Block fields take no inline part.
      {"a;n[block];b", "1;2", R"({"a":1,"b":2,"n":null})", {}},
  });
}

// Untyped cast: leading zeros parse ("007" gives 7), but "+7", ".5", "5." and "1e3" stay strings.
// A 20-digit integer beyond int64 also stays a string. Only lowercase "true" is a bool, and a
// quoted part always stays a string.
TEST(VolplRecord, UntypedValuesFollowTheScalarCast) {
  check({
      {"v", "42", R"({"v":42})", {}},
      {"v", "-7", R"({"v":-7})", {}},
      {"v", "007", R"({"v":7})", {}},
      {"v", "+7", R"({"v":"+7"})", {}},
      {"v", "3.14", R"({"v":3.14})", {}},
      {"v", ".5", R"({"v":".5"})", {}},
      {"v", "5.", R"({"v":"5."})", {}},
      {"v", "1e3", R"({"v":"1e3"})", {}},
      {"v", "99999999999999999999", R"({"v":"99999999999999999999"})", {}},
      {"v", "true", R"({"v":true})", {}},
      {"v", "True", R"({"v":"True"})", {}},
      {"v", "null", R"({"v":null})", {}},
      {"v", "-", R"({"v":"-"})", {}},
      {"v", "'42'", R"({"v":"42"})", {}},
  });
  // Against the shared cast: every text that is not quoted at both ends.
  for (std::string text : {"0", "-0", "1.0", "-1.5", "1.2.3", "12a", "-", "--1", "9223372036854775807",
                           "9223372036854775808", "-9223372036854775808", "-9223372036854775809", "x y",
                           "0.000000000000000000000000000001", "tru", "nulll", "\"a", "a'"}) {
    SCOPED_TRACE(text);
    // Unquoted text must cast exactly as the shared cast does, both in JSON form and in value
    // kind.
    EXPECT_EQ(to_json(cast_inline(text)), to_json(cast(text)));
    EXPECT_EQ(cast_inline(text).kind(), cast(text).kind());
  }
  // cast_inline does not remove quotes: a quoted text comes back whole, quotes included.
  EXPECT_EQ(cast_inline("'a'").as_string(), "'a'");
  EXPECT_EQ(cast_inline("\"true\"").as_string(), "\"true\"");
  // A 400-digit decimal overflows to infinity instead of staying a string, and one with 400
  // leading zeros underflows to 0.0.
  std::string huge = std::string(400, '9') + ".5";
  EXPECT_TRUE(std::isinf(cast_inline(huge).as_float()));
  EXPECT_EQ(cast_inline("0." + std::string(400, '0') + "1").as_float(), 0.0);
}

// Typed int accepts "+7" and int64's minimum, while one past the maximum fails. Float accepts
// exponents and "5.", and it underflows 1e-400 to 0.0, but rejects 1e400, inf, NaN, "." and "1e".
// Bool is exact lowercase. Unknown names like "Int", and empty "()", cast as untyped. Each failed
// field gets its own diagnostic, in field order.
TEST(VolplRecord, TypedCasts) {
  auto failed = [](std::string field, std::string text, std::string type) {
    return "CastFailed@3: field `" + field + "`: `" + text + "` is not a valid " + type;
  };
  check({
      {"x(int)", "4.5", R"({"x":null})", {failed("x", "4.5", "int")}},
      {"x(int)", "+7", R"({"x":7})", {}},
      {"x(int)", "-9223372036854775808", R"({"x":-9223372036854775808})", {}},
      {"x(int)", "9223372036854775808", R"({"x":null})", {failed("x", "9223372036854775808", "int")}},
      {"x(int)", "+", R"({"x":null})", {failed("x", "+", "int")}},
      {"x(int)", "'42'", R"({"x":"42"})", {}},
      {"x[type:int]", "12", R"({"x":12})", {}},
      {"x[type:int]", "a", R"({"x":null})", {failed("x", "a", "int")}},
      {"x(float)", "2", R"({"x":2.0})", {}},
      {"x(float)", "-.5e+1", R"({"x":-5.0})", {}},
      {"x(float)", "5.", R"({"x":5.0})", {}},
      {"x(float)", "1e-400", R"({"x":0.0})", {}},
      {"x(float)", "1e400", R"({"x":null})", {failed("x", "1e400", "float")}},
      {"x(float)", "inf", R"({"x":null})", {failed("x", "inf", "float")}},
      {"x(float)", "NaN", R"({"x":null})", {failed("x", "NaN", "float")}},
      {"x(float)", ".", R"({"x":null})", {failed("x", ".", "float")}},
      {"x(float)", "1e", R"({"x":null})", {failed("x", "1e", "float")}},
      {"x(bool)", "true", R"({"x":true})", {}},
      {"x(bool)", "True", R"({"x":null})", {failed("x", "True", "bool")}},
      {"x(string)", "'q' ", R"({"x":"q"})", {}},  // quoted parts are quoted whatever the type
      {"x(string)", "42 'q'", R"({"x":"42 'q'"})", {}},
      {"x(Int)", "42", R"({"x":42})", {}},  // unknown type names cast as untyped
      {"x()", "42", R"({"x":42})", {}},
      {"a(int);b(bool)", "x;y", R"({"a":null,"b":null})", {failed("a", "x", "int"), failed("b", "y", "bool")}},
  });
  // A 61-byte text is quoted as its first 48 bytes plus an ellipsis.
  std::string long_text(60, '7');
  long_text += "x";
  check({{"x(int)", long_text, R"({"x":null})",
          {"CastFailed@3: field `x`: `" + long_text.substr(0, 48) + "\xe2\x80\xa6` is not a valid int"}}});
}

// In the second case the block-key diagnostics come out in key-name order (b, id, zz), not in line
// order. The nested "k v" under t2 is not a key. `!active` inside a block gives no diagnostic, and
// the key `t:env` still fills t, with the text "HOME".
TEST(VolplRecord, BlockKeys) {
  check({
      {"id;note[block]", "1\n  note hello\n  other x", R"({"id":1,"note":"hello"})",
       {"UnknownBlockKey@5: block key `other` matches no declared field"}},
      {"id;note[block]", "1\n  id 2\n  zz 1\n  b 1", R"({"id":1,"note":null})",
       {"UnknownBlockKey@6: block key `b` matches no declared field",
        "BlockFieldNotDeclared@4: block key `id` matches a field that is not declared [block]; inline value kept",
        "UnknownBlockKey@5: block key `zz` matches no declared field"}},
      {"id;t[block]", "1\n  t\n    - a\n    - b\n  t2\n    k v", R"({"id":1,"t":["a","b"]})",
       {"UnknownBlockKey@7: block key `t2` matches no declared field"}},
      {"id;t[block]", "1\n  t |\n    one\n    two", R"({"id":1,"t":"one\ntwo"})", {}},
      // Directives are not read inside blocks.
      {"id;t[block]", "1\n  !active\n  t:env HOME", R"({"id":1,"t":"HOME"})", {}},
  });
}

TEST(VolplRecord, BlockKeyLines) {
  auto map = block_key_lines("  a 1\n\n    nested 2\n  b\n  a 3\n  # c\n  - x\n  c(int) 4\r\n  d:env 5", 10);
  EXPECT_EQ(map.size(), 4u);
  EXPECT_EQ(map["a"], 10u);  // the first occurrence wins
  EXPECT_EQ(map["b"], 13u);
  EXPECT_EQ(map["c"], 17u);
  EXPECT_EQ(map["d"], 18u);
  EXPECT_EQ(map.count("nested"), 0u);
  EXPECT_TRUE(block_key_lines("   \n\t", 1).empty());
}

// An empty quoted string fails `required`. Enum compares the value's text, so 2.5 matches "2.5"
// and the float 1.0 matches "1". For strings, min and max check the length ("abcd" is 4).
// 100000000000000000001.5 casts to 1e20, which does not exceed max 1e20. Booleans skip min.
// `type:` both types the cast and checks it, and a failed bool cast gives null with no enum check.
// Patterns use unanchored search; a pattern that does not compile is skipped, and non-strings are
// not matched.
TEST(VolplRecord, ValidatingMode) {
  check({
      {"f[required]", "''", R"({"f":""})", {"ConstraintViolation@3: `f` is required"}},
      {"a;f[required]", "1", R"({"a":1,"f":null})",
       {"MissingFields@3: record has 1 inline part(s), field list declares 2; 1 trailing field(s) set to null",
        "ConstraintViolation@3: `f` is required"}},
      {"f[enum:a|b]", "3", R"({"f":3})", {"ConstraintViolation@3: `f` must be one of [a|b]"}},
      {"f[enum:1|2.5|true]", "2.5", R"({"f":2.5})", {}},
      {"f[enum:1|x]", "1", R"({"f":1})", {}},
      {"f[enum:1]", "1.0", R"({"f":1.0})", {}},  // a float's number text has no fraction when integral
      {"f[min:0]", "-1", R"({"f":-1})", {"ConstraintViolation@3: `f` value -1 is below min 0"}},
      {"f[min:0.5]", "0.25", R"({"f":0.25})", {"ConstraintViolation@3: `f` value 0.25 is below min 0.5"}},
      {"f[max:3]", "abcd", R"({"f":"abcd"})", {"ConstraintViolation@3: `f` value 4 exceeds max 3"}},
      {"f(float)[max:1e300]", "1e301", R"({"f":1e301})",
       {"ConstraintViolation@3: `f` value 1" + std::string(301, '0') + " exceeds max 1" + std::string(300, '0')}},
      {"f[max:1e20]", "100000000000000000001.5", R"({"f":1e20})", {}},
      {"f[min:1]", "true", R"({"f":true})", {}},
      {"f[type:int]", "'7'", R"({"f":"7"})", {"ConstraintViolation@3: `f` expected type `int`"}},
      {"f[type:float]", "7", R"({"f":7.0})", {}},  // the type name also types the cast
      {"f[type:bool, enum:x]", "1", R"({"f":null})",
       {"CastFailed@3: field `f`: `1` is not a valid bool", }},
      {"f[type:thing]", "1", R"({"f":1})", {}},
      {"f[pattern:^a+$]", "aaa", R"({"f":"aaa"})", {}},
      {"f[pattern:b]", "abc", R"({"f":"abc"})", {}},  // unanchored search
      {"f[pattern:^b]", "abc", R"({"f":"abc"})", {"ConstraintViolation@3: `f` does not match pattern /^b/"}},
      {"f[pattern:(]", "abc", R"({"f":"abc"})", {}},  // does not compile: ignored
      {"f[pattern:^b]", "12", R"({"f":12})", {}},     // only strings are matched
      {"f[pattern:^x$]", ";", R"({"f":null})", {}},    // null and not required: nothing checked
      {"f[required, min:5]", "1", R"({"f":1})", {"ConstraintViolation@3: `f` value 1 is below min 5"}},
      // One violation per field: the first failing check.
      {"f[type:int, min:5]", "'x'", R"({"f":"x"})", {"ConstraintViolation@3: `f` expected type `int`"}},
  }, true);
  // A 257-byte pattern is not applied, while one of exactly 256 bytes is applied and quoted in
  // full.
  std::string long_pattern(257, 'q');
  check({{"f[pattern:" + long_pattern + "]", "abc", R"({"f":"abc"})", {}}}, true);
  std::string pattern_256(256, 'q');
  check({{"f[pattern:" + pattern_256 + "]", "abc", R"({"f":"abc"})",
          {"ConstraintViolation@3: `f` does not match pattern /" + pattern_256 + "/"}}},
        true);
  // Long enum lists: membership through the sorted index, and the quoted
  // list is bounded (in full up to 256 bytes, then cut on a character
  // boundary and marked), so a huge declaration is not copied per record.
  std::string many;
  // The list runs v40 down to v1, 40 values in 150 bytes, under the 256-byte cap, so v41's message
  // quotes it in full and in declared order.
  for (int i = 40; i > 0; --i) many += (many.empty() ? "v" : "|v") + std::to_string(i);
  check({{"f[enum:" + many + "]", "v17", R"({"f":"v17"})", {}},
         {"f[enum:" + many + "]", "v41", R"({"f":"v41"})", {"ConstraintViolation@3: `f` must be one of [" + many + "]"}}},
        true);
  // The list "x|" + huge is 304 bytes. The quote keeps 256 bytes: "x|", then "é" and 252 e's, then
  // the ellipsis.
  std::string huge = "\xc3\xa9" + std::string(300, 'e');  // 2-byte character, then 300 bytes
  std::string shown = "x|" + huge.substr(0, 254) + "\xe2\x80\xa6";
  check({{"f[enum:x|" + huge + "]", "y", R"({"f":"y"})", {"ConstraintViolation@3: `f` must be one of [" + shown + "]"}}},
        true);
  // The list is 255 'a' bytes then "é". A 256-byte cut would split the "é", so the quote stops
  // after the 255 'a' bytes.
  std::string split = std::string(255, 'a') + "\xc3\xa9";  // byte 256 is inside the character
  check({{"f[enum:" + split + "]", "y", R"({"f":"y"})",
          {"ConstraintViolation@3: `f` must be one of [" + std::string(255, 'a') + "\xe2\x80\xa6]"}}},
        true);
  // Without validating mode nothing is checked.
  check({{"f[required, min:5]", "1", R"({"f":1})", {}}}, false);
}

TEST(VolplRecord, BlockFieldViolationsUseTheKeyLine) {
  check({
      {"id;n[block, min:10]", "1\n  x 1\n  n 3", R"({"id":1,"n":3})",
       {"UnknownBlockKey@4: block key `x` matches no declared field",
        "ConstraintViolation@5: `n` value 3 is below min 10"}},
      {"id;n[block, required]", "1", R"({"id":1,"n":null})", {"ConstraintViolation@3: `n` is required"}},
  }, true);
}

TEST(VolplRecord, DiagnosticOrder) {
  // Orphan, cast failure, part count, block keys, violations.
  Built b = build_one("a(int);b[required];c[block]", "  orphan\nx;;1\n  zz 1\n  a 2", true);
  EXPECT_EQ(b.messages, (std::vector<std::string>{
                            "OrphanBlockLine@3: indented line `orphan` has no open record; discarded",
                            "CastFailed@4: field `a`: `x` is not a valid int",
                            "ExtraFields@4: record has 3 inline part(s), field list declares 2; 1 discarded",
                            "BlockFieldNotDeclared@6: block key `a` matches a field that is not declared [block]; "
                            "inline value kept",
                            "UnknownBlockKey@5: block key `zz` matches no declared field",
                            "ConstraintViolation@4: `b` is required",
                        }));
}

// plain_number writes doubles without an exponent: 1e20 becomes 21 digits, 1.5e-7 becomes
// "0.00000015", and integral values have no fraction.
TEST(VolplRecord, PlainNumberText) {
  const std::vector<std::pair<double, std::string>> cases = {
      {1, "1"}, {0.5, "0.5"}, {-3, "-3"}, {1e20, "100000000000000000000"}, {0.0001, "0.0001"}, {1.5e-7, "0.00000015"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(plain_number(value), text);
}

// trim_wsp strips only spaces and tabs, yet the reader counts a leading U+00A0 as indentation.
TEST(VolplRecord, TrimWsp) {
  EXPECT_EQ(trim_wsp(" \t a b \t "), "a b");
  EXPECT_EQ(trim_wsp("\xc2\xa0x"), "\xc2\xa0x");  // only spaces and tabs
}

}  // namespace
}  // namespace volp::volpl
