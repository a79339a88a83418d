// The value model: the ordered Object with its hash index, deep equality,
// and the small helpers shared by every reader.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "volp/unicode.hpp"
#include "volp/value.hpp"

namespace volp {
namespace {

std::string keys_of(const Object& o) {
  std::string out;
  for (const auto& e : o) out += e.key + ",";
  return out;
}

TEST(Object, KeepsInsertionOrderAndReplacesInPlace) {
  Object o;
  o.insert_or_assign(std::string("b"), Value(1));
  o.insert_or_assign(std::string("a"), Value(2));
  o.insert_or_assign(std::string("b"), Value(3));
  EXPECT_EQ(keys_of(o), "b,a,");
  EXPECT_EQ(o.find("b")->as_int(), 3);
  std::string sorted;
  for (const auto* e : o.sorted_entries()) sorted += e->key;
  EXPECT_EQ(sorted, "ab");
}

// Crossing the size where the hash index takes over, and erasing, must keep
// every key findable and the order intact.
TEST(Object, IndexSurvivesGrowthEraseAndCopy) {
  Object o;
  for (int i = 0; i < 200; ++i) o.insert_or_assign("k" + std::to_string(i), Value(i));
  for (int i = 0; i < 200; i += 3) EXPECT_TRUE(o.erase("k" + std::to_string(i)));
  EXPECT_FALSE(o.erase("k0"));
  Object copy = o;
  Object moved = std::move(copy);
  for (int i = 0; i < 200; ++i) {
    const Value* v = moved.find("k" + std::to_string(i));
    if (i % 3 == 0) {
      EXPECT_EQ(v, nullptr) << i;
    } else {
      ASSERT_NE(v, nullptr) << i;
      EXPECT_EQ(v->as_int(), i);
    }
  }
  EXPECT_EQ(moved.entry_at(0).key, "k1");
  moved.insert_or_assign(std::string("k0"), Value(true));
  EXPECT_EQ(moved.entry_at(moved.size() - 1).key, "k0");
  EXPECT_TRUE(moved.append_unique("fresh", Value(Null{})).is_null());
}

TEST(DeepEqual, FollowsVariantsAndFloatRules) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(Value(nan) == Value(nan));
  EXPECT_TRUE(Value(0.0) == Value(-0.0));
  EXPECT_FALSE(Value(1) == Value(1.0));
  EXPECT_FALSE(Value("1") == Value(1));
  EXPECT_FALSE(Value(Secret{"x"}) == Value("x"));
  Object a, b;
  a.insert_or_assign(std::string("x"), Value(Array{Value(1), Value("s")}));
  a.insert_or_assign(std::string("y"), Value(Null{}));
  b.insert_or_assign(std::string("y"), Value(Null{}));
  b.insert_or_assign(std::string("x"), Value(Array{Value(1), Value("s")}));
  EXPECT_TRUE(Value(a) == Value(b));  // objects compare as maps
  b.insert_or_assign(std::string("z"), Value(1));
  EXPECT_FALSE(Value(a) == Value(b));
}

TEST(Unicode, TrimsEveryWhiteSpaceCharacter) {
  // Tab, NBSP, ogham space, en quad, ideographic space, line separator.
  const std::string ws = "\t \xc2\xa0\xe1\x9a\x80\xe2\x80\x80\xe3\x80\x80\xe2\x80\xa8";
  EXPECT_EQ(trim(ws + "a b" + ws), "a b");
  EXPECT_EQ(leading_ws(ws + "x"), ws.size());
  // Zero-width space and BOM are not White_Space.
  EXPECT_EQ(trim("\xe2\x80\x8bx\xef\xbb\xbf"), "\xe2\x80\x8bx\xef\xbb\xbf");
}

TEST(Unicode, CutsOnCharacterBoundaries) {
  const std::string s = "a\xc3\xa9\xe2\x82\xac";  // a, e-acute, euro
  EXPECT_EQ(utf8_floor(s, 2), 1u);
  EXPECT_EQ(utf8_floor(s, 3), 3u);
  EXPECT_EQ(utf8_floor(s, 5), 3u);
  EXPECT_EQ(utf8_floor(s, 100), s.size());
  EXPECT_TRUE(is_valid_utf8(s));
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // a surrogate
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));      // overlong
}

}  // namespace
}  // namespace volp
