// Plain lines take a shortcut past the parser's general steps, and the
// look-ahead one of its own; documents of every kind of line, in any order
// and at any indent, must parse exactly as they do with both turned off.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "general_path.hpp"
#include "tree.hpp"
#include "volp/parser.hpp"

namespace volp {
namespace {

// Parses the text once through parse_with and once through test::parse_general_path, under both
// directive settings, and requires every result field to match. The ASSERT on the tree returns
// from this helper on a mismatch. That skips the remaining field checks and, on the first pass,
// the directives-off pass too.
void expect_same(const std::string& text) {
  for (bool directives : {true, false}) {
    ParseResult fast = parse_with(text, directives);
    ParseResult general = test::parse_general_path(text, directives);
    SCOPED_TRACE(std::string("directives ") + (directives ? "on" : "off") + ", text:\n" + text);
    // The trees are compared as describe strings rather than with Value ==. describe tells Int
    // from Float and prints object keys in stored order, so a fast path that reorders keys fails
    // here even though Value == compares objects as maps.
    ASSERT_EQ(test::describe(fast.root), test::describe(general.root));
    EXPECT_EQ(fast.metadata, general.metadata);
    EXPECT_EQ(fast.includes, general.includes);
    EXPECT_EQ(fast.uses, general.uses);
    EXPECT_EQ(fast.active, general.active);
    EXPECT_EQ(fast.locked, general.locked);
  }
}

// The cases set plain lines beside block scalars, list items, ### regions, trailing comments, tabs
// and CR, odd indents, hints, markers, directive lines, quoted and numeric scalars, non-ASCII
// bytes and keys starting with punctuation.
TEST(PlainLines, LinesNextToEveryOtherKindParseAsTheGeneralStepsRead) {
  const std::vector<std::string> cases = {
      "a 1\nb two\nc 3.5\n",
      "a 1\n  b 2\n c 3\nd 4",
      "k |\n  one\n  two\nafter 1\n",
      "k |+\n  x 1\n    y 2\nz 3\n",
      "list\n  - 1\n  - 2\nnext 3\n",
      "list\n  - a 1\n    b 2\n  - c 3\nd 4\n",
      "items\n  - x\n  y 5\n  - z\n",
      "###\na 1\n###\nb 2\n",
      "a 1 # note\nb 2 // note\nc #x\nd http://x/y\ne a # b\n",
      "a # only a comment\n  - 1\n",
      "__proto__ 1\nprototype 2\nconstructor 3\nok 4\n",
      "a\t1\nb \t 2\nc\t\t3\r\nd 4\r\n",
      "a | \nb |+\n  c\nd |x\ne ||\n",
      "!active\nport:env 8080\nname(int) 7\nplain 9\n",
      "#!mode: active\nx[min:1] 3\ny 4\n#!mode: static\nz 5\n",
      "!include a.volp\n!use @o/p\n!foo bar\nkey value\n",
      "a 1\n\n\n   \nb 2\n",
      "t true\nf false\nn null\nq \"quoted\"\ns 'single'\nm -\nz 007\nbig 99999999999999999999\n",
      "k \xc2\xa0value\nk2 v\xc2\xa0\nk3\xc2\xa0v\n\xc2\xa0k4 v\n",
      "geo:geo\n  - US x\nafter 1\n",
      "a\n  b\n    c 1\n  d 2\ne 3\n",
      "- top 1\nkey 2\n",
      "k\n  - \n  - x\nj\n  -\n  -y\n  - z\n",
      "k\n  - a\n    b 1\n  - c\n\n    d 2\n  - e\n    # c\n    f 3\n",
      "k\n\n  - a\nj\n  # c\n  - b\nl\n  !x\n  - c\n",
      "k\n  - a\n    \tb 1\n  - c\n  \xc2\xa0" "d 2\n",
      "k\n  - a\n  -\tb\n  - c\r\n    d 1\r\n",
      ".dot 1\n:colon 2\n(x) 3\n[y] 4\n/ 5\nplain 6\n",
  };
  // There is no HasFatalFailure check, so each case still runs after an earlier one fails and
  // reports on its own.
  for (const std::string& text : cases) expect_same(text);
}

// Random documents from a small stock of lines of every kind, at random
// indents.
TEST(PlainLines, RandomDocumentsParseAsTheGeneralStepsRead) {
  // The empty entry yields blank lines, and entries such as "- ", "-x" and "- -" probe where a
  // list item starts.
  const std::vector<std::string> stock = {
      "key value", "k 1", "k2 2.5", "name a b c", "t true", "n null", "q \"x\"", "v |", "v |+",
      "e", "nest", "- item", "- k 1", "- ", "-x", "# comment", "// c", "###", "a # c", "b // c",
      "c x#y", "k v # c", "k v // c", "k v #c", "k | # c", "p http://h/p", "h(int) 5", "g[min:1] 2", "m:env 3", "r:random 1 2", "u:unique",
      "!active", "!lock", "#!mode:active", "#!mode:static", "!x y", "__proto__ 1", "constructor 2",
      "k\tv", "k \t v", "k v\r", "\xc2\xa0k v", "k v\xc2\xa0", "k \xc3\xa9t\xc3\xa9", "",
      "- 1", "- x", "-  y", "-\tz", "- #", "- a b", "x", "ab", "- -", "\xc3\xa9 1", "- \xc3\xa9",
  };
  // The seed is fixed, so every run builds the same 6000 documents, and SCOPED_TRACE in
  // expect_same prints any one that fails.
  std::mt19937 rng(20261213);
  for (int doc = 0; doc < 6000; ++doc) {
    std::string text;
    // Each document has between 1 and 24 lines.
    const int lines = 1 + static_cast<int>(rng() % 24);
    for (int i = 0; i < lines; ++i) {
      // The indent width is 1 for about one line in five (an odd indent), otherwise 0, 2, 4 or 6.
      // About one line in nine is indented with tabs instead of spaces, never a mix.
      text.append(rng() % 5 == 0 ? 1 : 2 * (rng() % 4), rng() % 9 == 0 ? '\t' : ' ');
      text += stock[rng() % stock.size()];
      text += '\n';
    }
    // About a third of the documents lose the final newline, so their last line ends at the end of
    // input.
    if (rng() % 3 == 0) text.pop_back();
    expect_same(text);
    // The first tree mismatch ends the test, rather than repeating similar reports across
    // thousands of documents.
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace volp
