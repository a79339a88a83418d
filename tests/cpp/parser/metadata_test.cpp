// What the parser records for the active engine: which lines, under which
// path, with which markers, arguments, hints and constraints.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tree.hpp"
#include "volp/parser.hpp"

namespace volp {
namespace {

using Strings = std::vector<std::string>;

std::string paths_of(const Metadata& md) {
  std::string out;
  for (const auto& [path, keys] : md) {
    out += "[" + path + "]";
    for (const auto& [key, meta] : keys) out += key + ",";
  }
  return out;
}

TEST(Metadata, OnlyActiveDocumentsRecord) {
  ParseResult plain = parse_with("port:env:default 8080");
  EXPECT_TRUE(plain.metadata.empty());
  EXPECT_EQ(plain.root.as_object().find("port")->as_int(), 8080);

  ParseResult active = parse_with("!active\nport:env:default 8080");
  Meta want;
  want.markers = {"env", "default"};
  EXPECT_EQ(active.metadata[""]["port"], want);
  EXPECT_EQ(active.root.as_object().find("port")->as_int(), 8080);

  // The mode applies from the line that sets it on.
  ParseResult later = parse_with("a:env X\n!active\nb:env Y\n#!mode: static\nc:env Z");
  EXPECT_EQ(paths_of(later.metadata), "[]b,");
}

TEST(Metadata, OnlyLinesWithMarkersHintsOrGroups) {
  ParseResult r = parse_with("!active\nplain 1\nhint(int) 2\ngroup[required] 3\nmark:x 4\nempty:\nlist\n  - a:env 1\n");
  EXPECT_EQ(paths_of(r.metadata), "[]empty,group,hint,mark,");
  EXPECT_EQ(r.metadata[""]["hint"].type_hint, std::optional<std::string>("int"));
  EXPECT_EQ(r.metadata[""]["empty"].markers, Strings{""});
  ASSERT_TRUE(r.metadata[""]["group"].constraints);
  EXPECT_TRUE(r.metadata[""]["group"].constraints->required);
  EXPECT_FALSE(r.metadata[""]["mark"].constraints);
}

TEST(Metadata, PathsFollowNestedKeysAndListKeys) {
  ParseResult r = parse_with(
      "!active\n"
      "srv\n"
      "  db\n"
      "    port(int)[min:1, max:65535]:env 5432\n"
      "  name:env web\n"
      "items\n"
      "  - first\n"
      "    k:env V\n"
      "    inner\n"
      "      deep:env W\n"
      "top:env T\n");
  // Keys inside list items are recorded under the list key, where the engine
  // resolves the item objects.
  EXPECT_EQ(paths_of(r.metadata), "[]top,[items]k,[items.inner]deep,[srv]name,[srv.db]port,");
  const Meta& port = r.metadata["srv.db"]["port"];
  EXPECT_EQ(port.markers, Strings{"env"});
  EXPECT_EQ(port.type_hint, std::optional<std::string>("int"));
  ASSERT_TRUE(port.constraints);
  EXPECT_EQ(port.constraints->min, 1.0);
  EXPECT_EQ(port.constraints->max, 65535.0);
  EXPECT_EQ(r.root.as_object().find("srv")->as_object().find("db")->as_object().find("port")->as_int(), 5432);
}

TEST(Metadata, ArgumentsAndReplacement) {
  ParseResult r = parse_with(
      "!active\n"
      "pick:random 70 20 10\n"
      "  - red\n"
      "  - green\n"
      "  - blue\n"
      "child:inherit base\n"
      "words:random red blue\n"
      "a:x 1\n"
      "a:y 2\n");
  KeyMeta& top = r.metadata[""];
  EXPECT_EQ(top["pick"].args, (Strings{"70", "20", "10"}));
  EXPECT_EQ(top["child"].args, Strings{"base"});
  EXPECT_TRUE(top["words"].args.empty());
  EXPECT_EQ(top["a"].markers, Strings{"y"});
  EXPECT_TRUE(r.root == test::obj({{"pick", test::arr({test::str("red"), test::str("green"), test::str("blue")})},
                                   {"child", test::obj({})},
                                   {"words", test::str("red blue")},
                                   {"a", 2}}))
      << test::describe(r.root);
}

TEST(Metadata, RejectedAndReservedLinesRecordNothing) {
  ParseResult r = parse_with("!active\n__proto__:env 1\n(x):env 2\nok:env 3");
  EXPECT_EQ(paths_of(r.metadata), "[]ok,");
}

}  // namespace
}  // namespace volp

namespace volp {
namespace {

TEST(Metadata, ListItemKeysDeeperDownAndTheLastItemWins) {
  ParseResult r = parse_with(
      "!active\n"
      "srv\n"
      "  items\n"
      "    - name a:env X\n"
      "      v:calc 2 * 3\n"
      "    - name b\n"
      "      v:ref other\n");
  ASSERT_EQ(r.metadata.count("srv.items"), 1u);
  // Markers on an item's first line are not recorded; the last item's line
  // for a key wins for every item.
  EXPECT_EQ(r.metadata["srv.items"].count("name"), 0u);
  EXPECT_EQ(r.metadata["srv.items"]["v"].markers, std::vector<std::string>{"ref"});
  EXPECT_EQ(r.metadata.count("srv"), 0u);
}

TEST(Metadata, ActiveLinesWithMarkersKeepTheirTextUnderAHint) {
  // The hint must not turn the text the markers read into Int 0.
  ParseResult active = parse_with("!active\nport(int):env:default:8080 PORT\ntotal(int):calc a * b\nplain(int) 42\n");
  const Object& root = active.root.as_object();
  EXPECT_EQ(*root.find("port"), Value("PORT"));
  EXPECT_EQ(*root.find("total"), Value("a * b"));
  EXPECT_EQ(*root.find("plain"), Value(int64_t{42}));
  EXPECT_EQ(active.metadata[""]["port"].type_hint, std::optional<std::string>("int"));

  // A static document casts as the hint says.
  ParseResult plain = parse_with("port(int):env PORT\n");
  EXPECT_EQ(*plain.root.as_object().find("port"), Value(int64_t{0}));
}

}  // namespace
}  // namespace volp
