#include "volp/formatter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "volp/limits.hpp"
#include "volp/parser.hpp"
#include "volp/value.hpp"

namespace volp {
namespace {

struct FormatCase {
  const char* name;
  const char* input;
  const char* expected;
};

const FormatCase format_cases[] = {
    // Ordering.
    {"sorted without blank lines", "b 1\na 2", "a 2\nb 1\n"},
    {"case-insensitive", "B 1\na 2\nc 3", "a 2\nB 1\nc 3\n"},
    {"key ends before hint, markers, group",
     "port:env 80\nport2 1\nname(string) x\nlimit[min:1] 3", "limit[min:1] 3\nname(string) x\nport:env 80\nport2 1\n"},
    {"equal keys keep document order", "name 2\nName 1\nb 0", "b 0\nname 2\nName 1\n"},
    {"prefix first", "ab 1\na 2", "a 2\nab 1\n"},
    {"nested levels re-indented and sorted", "server\n    port 80\n    host x\nz 1",
     "server\n  host x\n  port 80\n\nz 1\n"},
    {"children at several depths join one level", "a\n    x 1\n  y 2", "a\n  x 1\n  y 2\n"},
    // Header.
    {"directives stay on top", "!active\n\n# comment\nb 1\na 2", "!active\n\na 2\nb 1\n"},
    {"mode with a blank is a mode line", "#!mode: active\na 1", "#!mode:active\n\na 1\n"},
    {"mode directive kept", "// top\n#!mode:active\n!lock\na 1", "#!mode:active\n!lock\n\na 1\n"},
    {"use and include end the header", "!tool\n!use @x/y\nb 1\n!include f.volp",
     "!tool\n\n!include f.volp\n!use @x/y\nb 1\n"},
    {"only directives", "!llm\n\n!tool\n", "!llm\n!tool\n"},
    {"empty", "", "\n"},
    {"only comments and blanks", "# a\n\n   \n// b\n", "\n"},
    // Lines without a place.
    {"indented first line dropped", "  a 1\nb 2", "b 2\n"},
    {"top-level item dropped", "- x\na 1", "a 1\n"},
    {"crlf", "b 1\r\na\r\n  y 2\r\n", "a\n  y 2\n\nb 1\n"},
    {"unicode indentation", "a\n\xE3\x80\x80x 1\n\xE3\x80\x80\xE3\x80\x80y 2", "a\n  x 1\n    y 2\n"},
    // Blocks.
    {"block kept in order, trimmed, comments included",
     "text |\n  one\n\n  # two\n      three\nz 1", "text |\n  one\n  # two\n  three\n\nz 1\n"},
    {"block opener with a comment", "t | # note\n  b\n  a\n", "t | # note\n  b\n  a\n"},
    {"bare bar", "|\n  b\n  a", "|\n  b\n  a\n"},
    {"kept block keeps relative indentation", "text |+\n    a\n      b\n    c\nz 1",
     "text |+\n  a\n    b\n  c\n\nz 1\n"},
    {"kept block: a less indented line loses its own", "t |+\n    a\n  b\n      c",
     "t |+\n  a\n  b\n    c\n"},
    {"kept block: base from the first content line", "t |+\n      # c\n    a\n      b",
     "t |+\n    # c\n  a\n    b\n"},
    {"kept block: tabs stay", "t |+\n  a\n  \tb", "t |+\n  a\n  \tb\n"},
    // Items.
    {"items keep their order and follow children", "list\n  - b\n  - a\n  k 1",
     "list\n  k 1\n  - b\n  - a\n"},
    {"item with its own lines", "servers\n  - name web\n    port 80\n  - name db",
     "servers\n  - name web\n    port 80\n  - name db\n"},
    {"an item's lines keep their order", "l\n  - a 1\n    z 1\n    b\n  - c", "l\n  - a 1\n    z 1\n    b\n  - c\n"},
    // A bare top-level key right before a dash line at column 0 reads as an
    // empty list (the dash line is not its item): the line stays with it.
    {"a dash line after a bare top-level key stays with it", "b 1\na\n- c", "a\n- c\n\nb 1\n"},
    {"deeper levels under an item are sorted", "l\n  - a\n    cfg\n      y 1\n      x 2",
     "l\n  - a\n    cfg\n      x 2\n      y 1\n"},
    {"item lines at two depths stay with the item", "l\n    - a\n        k 1\n      m 2\n    - b",
     "l\n  - a\n    k 1\n    m 2\n  - b\n"},
    {"a deeper dash line is a further item", "l\n  - a\n    - b", "l\n  - a\n  - b\n"},
    {"nested list under an item line", "l\n  - a\n    tags\n      - x\n      - y",
     "l\n  - a\n    tags\n      - x\n      - y\n"},
    {"empty item stays in place", "l\n  - a\n  - \n  - b", "l\n  - a\n  -\n  - b\n"},
    // Comments.
    {"comments never end a level", "a\n  x 1\n# c\n  y 2\n", "a\n  x 1\n  y 2\n"},
    {"comment below a block's indent does not end it", "t |\n  a\n# c\n  b", "t |\n  a\n  b\n"},
    {"comment region dropped", "###\na 1\n###\nb 2", "b 2\n"},
    {"directive inside a comment region kept", "###\n!active\nx 1\n###\nb 2", "!active\n\nb 2\n"},
    {"comment region inside a block", "t |\n  a\n  ###\n  b\n  ###\n  c", "t |\n  a\n  c\n"},
};

TEST(Format, Cases) {
  for (const FormatCase& c : format_cases) {
    EXPECT_EQ(volp::format(c.input), c.expected) << c.name;
  }
}

TEST(Format, FormattingTwiceChangesNothing) {
  for (const FormatCase& c : format_cases) {
    std::string once = volp::format(c.input);
    EXPECT_EQ(volp::format(once), once) << c.name;
  }
}

// The output sets the flags the input sets, wherever its flag lines stand:
// they leave the body and the header writes one line per flag, in the order
// of the lines that set them; the mode is the one the last mode line leaves.
TEST(Format, FlagsMatchTheInput) {
  const FormatCase cases[] = {
      {"indented flag line", "!llm\n#!mode:active\n  !lock\nb 1", "!llm\n#!mode:active\n!lock\n\nb 1\n"},
      {"mode line after the first body line", "a 1\n#!mode:active\nb 2", "#!mode:active\n\na 1\nb 2\n"},
      {"a later static mode wins", "#!mode:active\n#!mode:static\na 1", "a 1\n"},
      {"an empty mode word is static", "!active\n#!mode:", "\n"},
      {"active again after static", "!active\nb 1\n#!mode: static\n!active\na 2", "!active\n\na 2\nb 1\n"},
      {"mode words end at a colon", "#!mode:active:x\nk 1", "#!mode:active\n\nk 1\n"},
      {"flag after the first body line", "b 1\n!llm\na 2", "!llm\n\na 2\nb 1\n"},
      {"header and body flags", "!active\nb 1\n!llm\na 2", "!active\n!llm\n\na 2\nb 1\n"},
      {"each flag once", "!lock\n!lock\n!tool\n!lock", "!lock\n!tool\n"},
      {"flags inside a block", "t |\n  a\n  !schema\n  #!mode:active\n  b", "!schema\n#!mode:active\n\nt |\n  a\n  b\n"},
      {"mode inside a comment region", "###\n#!mode: active\n###\nk 1", "#!mode:active\n\nk 1\n"},
      {"flag between items", "l\n  - a\n  !tool\n  - b", "!tool\n\nl\n  - a\n  - b\n"},
      {"lines under a flag line belong to the key above", "x\n!lock\n  a 1", "!lock\n\nx\n  a 1\n"},
      {"not a flag line", "!active now\nk 1", "!active now\nk 1\n"},
  };
  for (const FormatCase& c : cases) {
    const std::string once = volp::format(c.input);
    EXPECT_EQ(once, c.expected) << c.name;
    EXPECT_EQ(volp::format(once), once) << c.name;
    ParseResult in = parse_with(c.input);
    ParseResult out = parse_with(once);
    EXPECT_EQ(std::tie(in.active, in.locked, in.llm, in.tool, in.schema),
              std::tie(out.active, out.locked, out.llm, out.tool, out.schema))
        << c.name;
    EXPECT_TRUE(deep_equal(Value(std::move(out.root)), Value(std::move(in.root)))) << c.name;
  }
  // Like any indented line before the first key line, the lines under a flag
  // line with no key line above it have no place.
  EXPECT_EQ(volp::format("!llm\n  x 1\nb 2"), "!llm\n\nb 2\n");
}

// The mended cases: by the letter of the line rules these lose or reorder
// data; formatted, they parse to the same tree.
TEST(Format, KeepsWhatTheParserReads) {
  const char* inputs[] = {
      "servers\n  - name web\n    port 80\n  - name db\n",
      "text |+\n  a\n    b\n  c\n",
      "a\n  x 1\n# note\n  y 2\n",
      "l\n  - a\n  - \n  - b\n",
      "t | # note\n  z 1\n  a 2\n",
      "###\nhidden 1\n###\nshown 2\n",
  };
  for (const char* input : inputs) {
    EXPECT_TRUE(deep_equal(Value(parse_root(volp::format(input))), Value(parse_root(input)))) << input;
  }
}

TEST(Format, SortKeysUseFullLowerCasing) {
  // U+0130 lower-cases to "i" + U+0308 (bytes 69 CC 87), after "ia".
  EXPECT_EQ(volp::format("\xC4\xB0x 1\nia 2"), "ia 2\n\xC4\xB0x 1\n");
  // A final capital sigma lower-cases to U+03C2, which sorts before U+03C3.
  EXPECT_EQ(volp::format("\xCE\xB1\xCF\x83 2\n\xCE\x91\xCE\xA3 1"), "\xCE\x91\xCE\xA3 1\n\xCE\xB1\xCF\x83 2\n");
  // Unicode whitespace ends the key too.
  EXPECT_EQ(volp::format("b\xC2\xA0" "1 x\na 2"), "a 2\nb\xC2\xA0" "1 x\n");
}

std::string nested_chain(int levels, const char* item_prefix) {
  std::string text;
  for (int i = 0; i < levels; ++i) {
    text.append(static_cast<size_t>(2 * i), ' ');
    text.append(item_prefix);
    text.append("k" + std::to_string(i) + "\n");
  }
  return text;
}

TEST(Format, DepthLimitDropsDeeperLevelsAndMovesOn) {
  std::string text = nested_chain(200, "");
  text.append("  side 1\nz 1\n");
  std::string out = volp::format(text);
  std::string expected = nested_chain(static_cast<int>(max_format_depth) + 1, "");
  expected.append("  side 1\n\nz 1\n");
  EXPECT_EQ(out, expected);
  EXPECT_EQ(volp::format(out), out);
}

TEST(Format, DepthLimitUnderItems) {
  // Every level is an item whose own line opens the next level.
  std::string text = "l\n";
  for (int i = 0; i < 300; ++i) {
    text.append(static_cast<size_t>(2 + 4 * i), ' ');
    text.append("- x\n");
    text.append(static_cast<size_t>(4 + 4 * i), ' ');
    text.append("k\n");
  }
  text.append("z 1\n");
  std::string out = volp::format(text);
  EXPECT_TRUE(out.ends_with("\nz 1\n"));
  EXPECT_EQ(volp::format(out), out);
}

TEST(Format, InputCutAtTheSizeLimitOnACharacterBoundary) {
  // "é" straddles the limit: it and everything after it are cut.
  std::string text = "b 1\na ";
  text.append(max_input_bytes - text.size() - 1, 'x');
  text.append("\xC3\xA9\nc 3\n");
  ASSERT_GT(text.size(), max_input_bytes);
  std::string out = volp::format(text);
  std::string expected = "a " + std::string(max_input_bytes - 7, 'x') + "\nb 1\n";
  EXPECT_EQ(out, expected);

  // Exactly at the limit nothing is cut.
  std::string exact = "b 1\na ";
  exact.append(max_input_bytes - exact.size() - 4, 'x');
  exact.append("\nc 3");
  ASSERT_EQ(exact.size(), max_input_bytes);
  EXPECT_TRUE(volp::format(exact).ends_with("\nb 1\nc 3\n"));
}

TEST(Format, NeverFailsOnBytes) {
  const std::string inputs[] = {
      std::string("\xFF\xFE\x00\x01 |+\n\xC3\n  \xE2\x80", 14),
      std::string(1000, '\n'),
      std::string("a\n") + std::string(5000, ' ') + "b\n  - \n\t- c\n",
      "- \n-\n###\n",
  };
  for (const std::string& input : inputs) {
    std::string out = volp::format(input);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), '\n');
    EXPECT_EQ(volp::format(out), out);
  }
}

TEST(Format, KeptBlockWithStrayBytesIsStable) {
  // A stray continuation byte right after the indentation is not part of a
  // space: the cut stays after the whitespace.
  std::string out = volp::format("s |+\n \x8D\x8B w\n  - a\n      b\n");
  EXPECT_EQ(out, "s |+\n  \x8D\x8B w\n   - a\n       b\n");
  EXPECT_EQ(volp::format(out), out);
}

TEST(PromptBlock, Layout) {
  EXPECT_EQ(to_prompt_block("  x  "), "Memory (VOLP):\n```volp\nx\n```");
  EXPECT_EQ(to_prompt_block("a 1\nb 2\n", "Core memory"), "Core memory (VOLP):\n```volp\na 1\nb 2\n```");
  EXPECT_EQ(to_prompt_block("", " L "), " L  (VOLP):\n```volp\n\n```");
  EXPECT_EQ(to_prompt_block("\xE3\x80\x80x\xC2\xA0"), "Memory (VOLP):\n```volp\nx\n```");
}

}  // namespace
}  // namespace volp
