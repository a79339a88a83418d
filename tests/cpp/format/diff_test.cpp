/*
 * Tests `diff` over two Objects, which sorts keys into added, removed, changed and unchanged. Most
 * checks render `diff_to_value` as canonical JSON and compare it with expected text. A table of
 * cases runs through both the copying and the moving call. Separate tests cover NaN, the shape of
 * the result value, maps of 500 keys and trees read by `parse_root`.
 */
#include "volp/diff.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "volp/json_writer.hpp"
#include "volp/parser.hpp"

namespace volp {
namespace {

// Builds an Object from a brace list with insert_or_assign, so a key given twice keeps its last
// value.
Object map(std::initializer_list<std::pair<const char*, Value>> entries) {
  Object out;
  for (const auto& [key, value] : entries) out.insert_or_assign(std::string_view(key), value);
  return out;
}

// The diff both ways it can be called, as canonical JSON.
std::vector<std::string> diff_json_both(const Object& a, const Object& b) {
  // Copies are moved into the second call so the rvalue overload runs without emptying the
  // caller's maps.
  Object a2 = a;
  Object b2 = b;
  return {to_json(diff_to_value(diff(a, b))), to_json(diff_to_value(diff(std::move(a2), std::move(b2))))};
}

// NaN compares unequal to itself, so a key holding it can never be unchanged, even when an object
// is diffed against itself.
const double nan = std::numeric_limits<double>::quiet_NaN();

// name only labels failure messages; json is the exact canonical text that both overloads must
// produce.
struct DiffCase {
  const char* name;
  Object a;
  Object b;
  const char* json;
};

TEST(Diff, Cases) {
  const DiffCase cases[] = {
      {"two empty maps", {}, {}, R"({"added":{},"changed":{},"removed":{},"unchanged":[]})"},
      {"int is not float", map({{"x", 1}}), map({{"x", 1.0}}),
       R"({"added":{},"changed":{"x":{"from":1,"to":1.0}},"removed":{},"unchanged":[]})"},
      {"zero equals negative zero", map({{"z", 0.0}}), map({{"z", -0.0}}),
       R"({"added":{},"changed":{},"removed":{},"unchanged":["z"]})"},
      {"string is not secret", map({{"s", "t"}}), map({{"s", Secret{"t"}}}),
       R"({"added":{},"changed":{"s":{"from":"t","to":"[SECRET]"}},"removed":{},"unchanged":[]})"},
      {"secrets compare their text", map({{"s", Secret{"t"}}, {"u", Secret{"x"}}}),
       map({{"s", Secret{"t"}}, {"u", Secret{"y"}}}),
       R"({"added":{},"changed":{"u":{"from":"[SECRET]","to":"[SECRET]"}},"removed":{},"unchanged":["s"]})"},
      {"nested change carries whole values", map({{"cfg", map({{"p", 1}, {"q", 2}})}}),
       map({{"cfg", map({{"q", 3}, {"p", 1}})}}),
       R"({"added":{},"changed":{"cfg":{"from":{"p":1,"q":2},"to":{"p":1,"q":3}}},"removed":{},"unchanged":[]})"},
      {"objects equal in any order", map({{"o", map({{"p", 1}, {"q", 2}})}}),
       map({{"o", map({{"q", 2}, {"p", 1}})}}), R"({"added":{},"changed":{},"removed":{},"unchanged":["o"]})"},
      {"array order matters", map({{"l", Array{1, 2}}}), map({{"l", Array{2, 1}}}),
       R"({"added":{},"changed":{"l":{"from":[1,2],"to":[2,1]}},"removed":{},"unchanged":[]})"},
      {"array length matters", map({{"l", Array{1}}}), map({{"l", Array{1, Null{}}}}),
       R"({"added":{},"changed":{"l":{"from":[1],"to":[1,null]}},"removed":{},"unchanged":[]})"},
      {"new map empty", map({{"a", 1}, {"b", "x"}}), {},
       R"({"added":{},"changed":{},"removed":{"a":1,"b":"x"},"unchanged":[]})"},
      {"old map empty", {}, map({{"a", true}}), R"({"added":{"a":true},"changed":{},"removed":{},"unchanged":[]})"},
      {"unchanged sorted byte-wise", map({{"b", 1}, {"\xC3\xA9", 1}, {"a", 1}, {"ab", 1}, {"B", 1}}),
       map({{"ab", 1}, {"a", 1}, {"b", 1}, {"B", 1}, {"\xC3\xA9", 1}}),
       R"({"added":{},"changed":{},"removed":{},"unchanged":["B","a","ab","b","é"]})"},
      {"all four at once", map({{"same", Null{}}, {"gone", 1}, {"moved", "a"}}),
       map({{"moved", "b"}, {"new", Array{}}, {"same", Null{}}}),
       R"({"added":{"new":[]},"changed":{"moved":{"from":"a","to":"b"}},"removed":{"gone":1},"unchanged":["same"]})"},
  };
  // Each case is checked twice, once per result from diff_json_both.
  for (const DiffCase& c : cases) {
    for (const std::string& json : diff_json_both(c.a, c.b)) EXPECT_EQ(json, c.json) << c.name;
  }
}

TEST(Diff, NanIsNeverEqual) {
  Object a = map({{"k", 1}, {"n", nan}, {"deep", Array{map({{"x", nan}})}}, {"inf", INFINITY}});
  DiffResult r = diff(a, a);
  // Unchanged keys come back sorted byte-wise, so "inf" precedes "k"; infinity equals itself,
  // unlike NaN.
  EXPECT_EQ(r.unchanged, (std::vector<std::string>{"inf", "k"}));
  ASSERT_EQ(r.changed.size(), 2u);
  EXPECT_EQ(r.changed[0].first, "n");
  EXPECT_TRUE(std::isnan(r.changed[0].second.from.as_float()));
  // A NaN buried in an array element's object still makes the whole "deep" entry changed.
  EXPECT_EQ(r.changed[1].first, "deep");
  EXPECT_TRUE(r.added.empty());
  EXPECT_TRUE(r.removed.empty());
}

TEST(Diff, ResultShape) {
  // The result value always has four members, and each change is an object with exactly "from" and
  // "to".
  Value v = diff_to_value(diff(map({{"a", 1}}), map({{"a", 2}})));
  const Object& o = v.as_object();
  ASSERT_EQ(o.size(), 4u);
  EXPECT_TRUE(o.find("added")->is_object());
  EXPECT_TRUE(o.find("removed")->is_object());
  EXPECT_TRUE(o.find("unchanged")->is_array());
  const Object& change = o.find("changed")->as_object().find("a")->as_object();
  ASSERT_EQ(change.size(), 2u);
  EXPECT_EQ(change.find("from")->as_int(), 1);
  EXPECT_EQ(change.find("to")->as_int(), 2);
}

TEST(Diff, LargeMapsUseLookups) {
  // Beyond the linear-search size of Object: every key must still be found.
  Object a;
  Object b;
  for (int i = 0; i < 500; ++i) {
    a.insert_or_assign("k" + std::to_string(i), Value(i));
    // For i = 0, b gets "k499" = 499, matching a's value; for i = 1, b gets "k498" = -1, a change.
    // Only i = 0, 7, …, 497 match: 72 keys, leaving 500 - 72 = 428 changed.
    b.insert_or_assign("k" + std::to_string(499 - i), Value(i % 7 == 0 ? 499 - i : -1));
  }
  // "extra" exists only in b, so it is the single added key; a has no key b lacks, so nothing is
  // removed.
  b.insert_or_assign(std::string("extra"), Value(1));
  DiffResult r = diff(std::move(a), std::move(b));
  EXPECT_EQ(r.unchanged.size(), 72u);  // i with (499 - i) % 7 == 0
  EXPECT_EQ(r.changed.size(), 428u);
  EXPECT_EQ(r.removed.size(), 0u);
  ASSERT_EQ(r.added.size(), 1u);
  EXPECT_TRUE(r.added.contains("extra"));
}

TEST(Diff, OfParsedDocuments) {
  // The nested "b" differs only in its child c, yet the change carries both whole subtrees; "d" is
  // removed and "e" added.
  Value v = diff_to_value(diff(parse_root("a 1\nb\n  c 2\nd x"), parse_root("a 1\nb\n  c 3\ne y")));
  EXPECT_EQ(to_json(v),
            R"({"added":{"e":"y"},"changed":{"b":{"from":{"c":2},"to":{"c":3}}},"removed":{"d":"x"},"unchanged":["a"]})");
}

}  // namespace
}  // namespace volp
