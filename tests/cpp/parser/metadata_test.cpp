// What the parser records for the active engine: which lines, under which
// path, with which markers, arguments, hints and constraints.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tree.hpp"
#include "volp/limits.hpp"
#include "volp/parser.hpp"
#include "volp/scalar.hpp"

namespace volp {
namespace {

using Strings = std::vector<std::string>;

std::string paths_of(const Metadata& md) {
  std::string out;
  for (const auto& [path, keys] : md.tree()) {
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
  EXPECT_EQ(active.metadata.tree()[""]["port"], want);
  EXPECT_EQ(active.root.as_object().find("port")->as_int(), 8080);

  // The mode applies from the line that sets it on.
  ParseResult later = parse_with("a:env X\n!active\nb:env Y\n#!mode: static\nc:env Z");
  EXPECT_EQ(paths_of(later.metadata), "[]b,");
}

TEST(Metadata, OnlyLinesWithMarkersHintsOrGroups) {
  ParseResult r = parse_with("!active\nplain 1\nhint(int) 2\ngroup[required] 3\nmark:x 4\nempty:\nlist\n  - a:env 1\n");
  EXPECT_EQ(paths_of(r.metadata), "[]empty,group,hint,mark,");
  MetadataTree md = r.metadata.tree();
  EXPECT_EQ(md[""]["hint"].type_hint, std::optional<std::string>("int"));
  EXPECT_EQ(md[""]["empty"].markers, Strings{""});
  ASSERT_TRUE(md[""]["group"].constraints);
  EXPECT_TRUE(md[""]["group"].constraints->required);
  EXPECT_FALSE(md[""]["mark"].constraints);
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
  MetadataTree md = r.metadata.tree();
  const Meta& port = md["srv.db"]["port"];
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
  MetadataTree md = r.metadata.tree();
  KeyMeta& top = md[""];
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
  MetadataTree md = r.metadata.tree();
  ASSERT_EQ(md.count("srv.items"), 1u);
  // Markers on an item's first line are not recorded; the last item's line
  // for a key wins for every item.
  EXPECT_EQ(md["srv.items"].count("name"), 0u);
  EXPECT_EQ(md["srv.items"]["v"].markers, std::vector<std::string>{"ref"});
  EXPECT_EQ(md.count("srv"), 0u);
}

TEST(Metadata, ActiveLinesWithMarkersKeepTheirTextUnderAHint) {
  // The hint must not turn the text the markers read into Int 0.
  ParseResult active = parse_with("!active\nport(int):env:default:8080 PORT\ntotal(int):calc a * b\nplain(int) 42\n");
  const Object& root = active.root.as_object();
  EXPECT_EQ(*root.find("port"), Value("PORT"));
  EXPECT_EQ(*root.find("total"), Value("a * b"));
  EXPECT_EQ(*root.find("plain"), Value(int64_t{42}));
  EXPECT_EQ(active.metadata.tree()[""]["port"].type_hint, std::optional<std::string>("int"));

  // A static document casts as the hint says.
  ParseResult plain = parse_with("port(int):env PORT\n");
  EXPECT_EQ(*plain.root.as_object().find("port"), Value(int64_t{0}));
}

}  // namespace
}  // namespace volp

namespace volp {
namespace {

// The flat store against the map it stands for: the same records in, the
// same tree out, whatever the number of paths and keys and the replacements.
TEST(MetadataStore, AgreesWithTheMapOfPathsAndKeys) {
  Metadata store;
  MetadataTree model;
  for (int i = 0; i < 6000; ++i) {
    const std::string path = i % 7 == 0 ? "" : "p" + std::to_string(i % 301) + ".q";
    const std::string key = "k" + std::to_string((i * 37) % 23);
    Meta meta;
    meta.markers = {"m" + std::to_string(i), "", "calc"};
    if (i % 3 == 0) meta.args = {std::to_string(i), "x"};
    if (i % 5 == 0) meta.type_hint = i % 10 == 0 ? "" : "int";
    if (i % 11 == 0) {
      meta.constraints.emplace();
      meta.constraints->min = i;
      meta.constraints->enum_values = std::vector<std::string>{"a", std::to_string(i)};
    }
    store.set(path, key, meta);
    model[path][key] = meta;
  }
  EXPECT_EQ(store.tree(), model);
  EXPECT_EQ(store.path_count(), model.size());
  for (const auto& [path, keys] : model) {
    for (const auto& [key, meta] : keys) {
      std::optional<MetaView> found = store.find(path, key);
      ASSERT_TRUE(found) << path << " " << key;
      EXPECT_EQ(found->owned(), meta);
    }
  }
  EXPECT_FALSE(store.find("p1.q", "absent"));
  EXPECT_FALSE(store.find("absent", "k1"));

  // Copies and the tree constructor keep everything, paths without keys too.
  Metadata copy = store;
  EXPECT_TRUE(copy == store);
  model["lonely"];
  Metadata from_tree(model);
  EXPECT_EQ(from_tree.tree(), model);
  EXPECT_FALSE(from_tree == store);
  EXPECT_EQ(from_tree.first_of(from_tree.find_path("lonely")), Metadata::none);
}

TEST(MetadataStore, ReplacedKeysKeepTheirFirstPlaceAmongTheirPathsKeys) {
  Metadata store;
  Meta hinted;
  hinted.type_hint = "int";
  hinted.markers = {"env"};
  Meta plain;
  plain.markers = {"calc"};
  store.set("", "b", hinted);
  store.set("", "a", plain);
  store.set("", "b", plain);
  const uint32_t top = store.find_path("");
  std::vector<std::string_view> keys;
  for (uint32_t r = store.first_of(top); r != Metadata::none; r = store.at(r).next) keys.push_back(store.at(r).key);
  EXPECT_EQ(keys, (std::vector<std::string_view>{"b", "a"}));
  EXPECT_EQ(store.find("", "b")->owned(), plain);  // no hint left from the first line
}

// A store moved from is empty and records into an arena of its own.
TEST(MetadataStore, AStoreMovedFromStartsAfresh) {
  Metadata first;
  Meta meta;
  meta.markers = {"a-long-marker-name-that-fills-the-arena"};
  first.set("p", "k", meta);
  Metadata second = std::move(first);
  EXPECT_TRUE(first.empty());  // NOLINT(bugprone-use-after-move)
  Meta other;
  other.markers = {"other-marker-text-of-some-length"};
  first.set("p", "j", other);
  EXPECT_EQ(second.find("p", "k")->owned(), meta);
  EXPECT_FALSE(second.find("p", "j"));
  EXPECT_EQ(first.find("p", "j")->owned(), other);
  first = std::move(second);
  EXPECT_EQ(first.find("p", "k")->owned(), meta);
  EXPECT_FALSE(first.find("p", "j"));
}

// The parser splits a chain in the store; split_markers is the reference.
TEST(MetadataStore, ChainsSplitAsSplitMarkersSplitsThem) {
  std::string long_chain;
  for (size_t i = 0; i < max_marker_chain + 20; ++i) long_chain += (i ? ":" : "") + std::to_string(i);
  for (const std::string& chain : {std::string(""), std::string(":"), std::string("env"), std::string("a::b:"),
                                   std::string(":x:"), long_chain, long_chain + ":"}) {
    Metadata store;
    Metadata::Line line;
    line.key = "k";
    line.chain = chain;
    store.record(store.intern_path("p"), std::move(line));
    std::vector<std::string> want;
    split_markers(chain, want);
    EXPECT_EQ(store.find("p", "k")->owned().markers, want) << chain.substr(0, 40);
  }
}

// Empty texts (the top path, empty pieces, keys, hints) are views of real
// memory: the binary encoder copies them with memcpy, which null offends.
TEST(MetadataStore, EmptyTextsAreNeverNullViews) {
  Metadata store;
  Metadata::Line line;
  line.key = "";
  line.chain = "::";
  line.type_hint = "";
  store.record(store.intern_path(""), std::move(line));
  EXPECT_NE(store.path_text(store.find_path("")).data(), nullptr);
  const Metadata::Record* r = store.find(store.find_path(""), "");
  ASSERT_NE(r, nullptr);
  EXPECT_NE(r->key.data(), nullptr);
  MetaView v = store.view(*r);
  ASSERT_EQ(v.markers.size(), 3u);
  for (std::string_view piece : v.markers) EXPECT_NE(piece.data(), nullptr);
  ASSERT_TRUE(v.type_hint);
  EXPECT_NE(v.type_hint->data(), nullptr);
}

}  // namespace
}  // namespace volp
