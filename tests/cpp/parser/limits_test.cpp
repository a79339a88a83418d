// Every silent limit of the parser, exactly at its bound and one past it.
#include <gtest/gtest.h>

#include <string>

#include "tree.hpp"
#include "volp/limits.hpp"
#include "volp/parser.hpp"

namespace volp {
namespace {

using test::describe;

TEST(Limits, InputSizeIsCutOnACharacterBoundary) {
  // Exactly at the limit: nothing is lost.
  std::string exact = "k " + std::string(max_input_bytes - 2, 'x');
  ASSERT_EQ(exact.size(), max_input_bytes);
  Object root = parse_root(exact);
  EXPECT_EQ(root.find("k")->as_string().size(), max_input_bytes - 2);

  // A two-byte character straddling the limit is dropped whole.
  std::string straddle = "k " + std::string(max_input_bytes - 3, 'x') + "\xC3\xA9";
  ASSERT_EQ(straddle.size(), max_input_bytes + 1);
  root = parse_root(straddle);
  EXPECT_EQ(root.find("k")->as_string(), std::string(max_input_bytes - 3, 'x'));

  // Lines past the limit never exist.
  std::string past = "k " + std::string(max_input_bytes - 2, 'x') + "\nz 1";
  root = parse_root(past);
  EXPECT_EQ(root.find("k")->as_string().size(), max_input_bytes - 2);
  EXPECT_FALSE(root.contains("z"));
}

TEST(Limits, LineCount) {
  // max_lines lines (max_lines - 1 newlines): the last one is read.
  std::string at = std::string(max_lines - 1, '\n') + "z 1";
  EXPECT_EQ(parse_root(at).find("z")->as_int(), 1);

  // The text is cut just before the max_lines-th newline.
  std::string past = std::string(max_lines - 1, '\n') + "y 2\nz 1";
  Object root = parse_root(past);
  EXPECT_EQ(root.find("y")->as_int(), 2);
  EXPECT_FALSE(root.contains("z"));

  // The cut also bounds look-ahead: the dash line beyond it is not seen.
  std::string ahead = std::string(max_lines - 1, '\n') + "a\n  - x";
  EXPECT_TRUE(Value(parse_root(ahead)) == test::obj({{"a", test::obj({})}})) << describe(Value(parse_root(ahead)));
}

TEST(Limits, ListItems) {
  std::string text = "l\n";
  text.reserve(max_list_items * 6 + 16);
  for (size_t i = 0; i < max_list_items; ++i) text += " - 1\n";
  text += " - 2\n";
  text += "after 3\n";
  Object root = parse_root(text);
  const Array& items = root.find("l")->as_array();
  ASSERT_EQ(items.size(), max_list_items);
  EXPECT_EQ(items.back().as_int(), 1);
  EXPECT_EQ(root.find("after")->as_int(), 3);
}

TEST(Limits, BlockText) {
  // 1024 lines of 1023 bytes fill all but one byte; the next separator
  // reaches the limit and the text stops there.
  std::string line(1023, 'a');
  std::string text = "t |\n";
  for (int i = 0; i < 1026; ++i) text += "  " + line + "\n";
  text += "k 1\n";
  Object root = parse_root(text);
  const std::string& got = root.find("t")->as_string();
  ASSERT_EQ(got.size(), max_block_bytes);
  EXPECT_EQ(got.back(), '\n');
  EXPECT_EQ(got.substr(0, 1023), line);
  EXPECT_EQ(root.find("k")->as_int(), 1);

  // Exactly full after one line: later lines add nothing, not even "\n".
  std::string full = "t |\n  " + std::string(max_block_bytes, 'x') + "\n  y\n";
  EXPECT_EQ(parse_root(full).find("t")->as_string(), std::string(max_block_bytes, 'x'));

  // A single line longer than the block is cut at the limit.
  std::string longer = "t |\n  " + std::string(max_block_bytes + 1, 'x') + "\n";
  EXPECT_EQ(parse_root(longer).find("t")->as_string().size(), max_block_bytes);

  // A line crossing the limit is cut at the last character boundary: three
  // bytes of room take one two-byte character, not one and a half.
  std::string cross = "t |\n  " + std::string(max_block_bytes - 4, 'x') + "\n  \xC3\xA9\xC3\xA9\n";
  std::string want = std::string(max_block_bytes - 4, 'x') + "\n\xC3\xA9";
  EXPECT_EQ(parse_root(cross).find("t")->as_string(), want);
}

TEST(Limits, Includes) {
  std::string text;
  for (size_t i = 0; i <= max_includes; ++i) text += "!include f" + std::to_string(i) + ".volp\n";
  ParseResult r = parse_with(text);
  ASSERT_EQ(r.includes.size(), max_includes);
  EXPECT_EQ(r.includes.back().path, "f4095.volp");
  // The ignored line is still a directive, not a key.
  EXPECT_TRUE(r.root.as_object().empty());
}

TEST(Limits, MarkerChainInMetadata) {
  std::string chain;
  for (size_t i = 0; i < max_marker_chain; ++i) chain += ":m" + std::to_string(i);
  ParseResult at = parse_with("!active\nk" + chain + " 1");
  EXPECT_EQ(at.metadata.tree()[""]["k"].markers.size(), max_marker_chain);
  ParseResult past = parse_with("!active\nk" + chain + ":join:extra\n  - 1");
  const Meta m = past.metadata.tree()[""]["k"];
  EXPECT_EQ(m.markers.size(), max_marker_chain);
  EXPECT_EQ(m.markers.back(), "m511");
  // "join" was the 513th piece: dropped, so no list is opened by it; the
  // dash line below still makes one through look-ahead.
  EXPECT_TRUE(past.root == test::obj({{"k", test::arr({1})}})) << describe(past.root);
}

}  // namespace
}  // namespace volp
