// The value model: the ordered Object with its hash index, deep equality,
// and the small helpers shared by every reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

TEST(Object, KeysCopiedFromViewsAreIndexedLikeMovedOnes) {
  // Short and heap-held keys, appended both ways, across the size where the
  // index is built and while it grows.
  Object o;
  std::vector<std::string> keys;
  for (int i = 0; i < 100; ++i) keys.push_back((i % 2 ? std::string(40, 'x') : std::string("k")) + std::to_string(i));
  for (int i = 0; i < 100; ++i) {
    if (i % 3 == 0) {
      o.append_unique(keys[i], Value(i));
    } else if (i % 3 == 1) {
      o.append_unique_copy(std::string_view(keys[i]), Value(i));
    } else {
      o.insert_or_assign(std::string_view(keys[i]), Value(i));
    }
    for (int j = 0; j <= i; ++j) {
      const Value* v = o.find(keys[j]);
      ASSERT_NE(v, nullptr) << i << " " << j;
      EXPECT_EQ(v->as_int(), j);
    }
  }
  for (int i = 0; i < 100; ++i) EXPECT_EQ(o.entry_at(i).key, keys[i]);
  o.insert_or_assign(std::string_view(keys[7]), Value("again"));
  EXPECT_EQ(o.size(), 100u);
  EXPECT_EQ(*o.find(keys[7]), Value("again"));
  EXPECT_EQ(o.find(std::string(40, 'x')), nullptr);
}

// Two keys whose hashes agree in their upper 32 bits (what the index keeps
// of a hash) and in their low `bucket_bits` (where the lookup starts), found
// by the birthday bound among a few million candidates.
std::pair<std::string, std::string> colliding_keys(int bucket_bits) {
  constexpr uint32_t candidates = 1u << 21;
  const uint64_t bucket_mask = (uint64_t{1} << bucket_bits) - 1;
  std::vector<std::pair<uint64_t, uint32_t>> seen;
  seen.reserve(candidates);
  auto key = [](uint32_t i) { return "key" + std::to_string(i); };
  for (uint32_t i = 0; i < candidates; ++i) {
    uint64_t h = std::hash<std::string_view>{}(key(i));
    seen.emplace_back((h >> 32) << bucket_bits | (h & bucket_mask), i);
  }
  std::sort(seen.begin(), seen.end());
  for (size_t i = 1; i < seen.size(); ++i) {
    if (seen[i].first == seen[i - 1].first) return {key(seen[i - 1].second), key(seen[i].second)};
  }
  return {};
}

// A lookup must compare keys: a key that only shares the hash of a present
// key is absent, and inserting it adds an entry instead of replacing.
TEST(Object, CollidingHashesAreToldApartByTheirKeys) {
  auto [a, b] = colliding_keys(5);
  ASSERT_FALSE(a.empty()) << "no colliding pair found";
  ASSERT_NE(a, b);
  uint64_t ha = std::hash<std::string_view>{}(a), hb = std::hash<std::string_view>{}(b);
  ASSERT_EQ(ha >> 32, hb >> 32);
  ASSERT_EQ(ha & 31, hb & 31);
  Object o;
  o.insert_or_assign(a, Value(1));
  // Thirteen entries: indexed, 32 buckets.
  for (int i = 0; i < 12; ++i) o.insert_or_assign("filler" + std::to_string(i), Value(i));
  EXPECT_EQ(o.find(b), nullptr);
  EXPECT_FALSE(o.contains(b));
  o.insert_or_assign(b, Value(2));
  EXPECT_EQ(o.size(), 14u);
  ASSERT_NE(o.find(a), nullptr);
  ASSERT_NE(o.find(b), nullptr);
  EXPECT_EQ(*o.find(a), Value(1));
  EXPECT_EQ(*o.find(b), Value(2));
  EXPECT_TRUE(o.erase(b));
  EXPECT_EQ(*o.find(a), Value(1));
  EXPECT_FALSE(o.erase(b));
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
