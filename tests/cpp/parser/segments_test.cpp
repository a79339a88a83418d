// A text read in segments parses exactly as the whole text does, wherever
// the segments end: inside look-ahead, blocks, lists, comment regions, long
// lines, and at the input and line limits.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "string_source.hpp"
#include "tree.hpp"
#include "volp/limits.hpp"
#include "volp/parser.hpp"
#include "volp/text_source.hpp"

namespace volp {
namespace {

// The text is parsed whole and then through a StringSource cut into segment_bytes segments,
// handing over at most per_read bytes per call. Every result field is compared. The root uses
// Value ==, so key order is not checked here. The trace is truncated to 200 bytes to keep long
// documents readable.
void expect_same(const std::string& text, size_t segment_bytes, size_t per_read, bool directives = true) {
  ParseResult whole = parse_with(text, directives);
  test::StringSource source(text, per_read);
  ParseResult pieces = parse_source_with(source, directives, segment_bytes);
  SCOPED_TRACE("segments of " + std::to_string(segment_bytes) + " bytes, text: " + text.substr(0, 200));
  EXPECT_TRUE(pieces.root == whole.root) << test::describe(pieces.root) << "\nwhole: " << test::describe(whole.root);
  EXPECT_EQ(pieces.metadata, whole.metadata);
  EXPECT_EQ(pieces.includes, whole.includes);
  EXPECT_EQ(pieces.uses, whole.uses);
  EXPECT_EQ(pieces.active, whole.active);
  EXPECT_EQ(pieces.locked, whole.locked);
  EXPECT_EQ(pieces.tool, whole.tool);
  EXPECT_EQ(pieces.schema, whole.schema);
  EXPECT_EQ(pieces.llm, whole.llm);
}

// The documents include empty input, CRLF, comments inside lists and blocks, block scalars,
// directives, multi-byte text, a long blank run before a list item and a tab indent.
const char* const documents[] = {
    "",
    "\n",
    "a 1",
    "a 1\n",
    "a 1\r\nb\r\n  c 2\r\n",
    "servers\n  # primary\n\n  - a.example\n  - b.example\nnext 1\n",
    "servers\n  - name web\n    port 80\n  - name db\ncount 2\n",
    "root\n  child\n    grand\n      leaf x\n  sibling 2\nback 3\n",
    "text |\n  one\n\n  # two\n  three\nafter 1\n",
    "text |+\n  a\n    b\n      c\nz 1\n",
    "###\nhidden 1\n###\nshown 2\n",
    "!active\nport:env:default 8080\nsub\n  k(int)[min:1] 5\n  deeper\n    m:ref a.b x\n",
    "#!mode: active\nx:env HOME\n#!mode: static\ny:env HOME\n",
    "!include conf/base.volp\n!include x.volp my alias\n!use @org/tools as t\n!lock\n!llm\n!tool\n!schema\n",
    "tags:unique\n  - a\n  - b\npick:random 1 2\n  - x\n  - y\n",
    "caf\xC3\xA9 cr\xC3\xA8me\n\xE6\x9D\xB1\xE4\xBA\xAC\n  \xE5\x8C\x97 \xF0\x9F\x98\x80\n  x 1\n",
    "list\n  - 1\n  - nested\n      - inner\n  - 3\n",
    "a\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n  - late item\n",
    "  indented first 1\nkey\n\tvalue 2\n",
    "!foo bar\n__proto__ 1\nconstructor 2\nok 3\n",
};

// Segments of 1 to 3 bytes end inside multi-byte characters and CRLF pairs. A 65536-byte segment
// holds any of these documents at once. Each combination runs with directives on and off.
TEST(Segments, EveryDocumentParsesAsWholeAtEverySegmentSize) {
  for (const char* doc : documents) {
    for (size_t segment : {1, 2, 3, 5, 8, 16, 17, 64, 65536}) {
      for (size_t per_read : {1, 3, 4096}) {
        expect_same(doc, segment, per_read);
        expect_same(doc, segment, per_read, false);
      }
    }
  }
}

// Each 5000-byte value is longer than every segment size tried, so each segment must grow to hold
// a whole line. One such line ends in a multi-byte character.
TEST(Segments, LinesLongerThanASegmentGrowIt) {
  std::string long_value(5000, 'v');
  std::string text = "a " + long_value + "\nb\n  c " + long_value + "\xC3\xA9\n  - " + long_value + "\n";
  for (size_t segment : {1, 7, 100, 4096}) expect_same(text, segment, 1000);
}

// Documents built from the line shapes the parser knows, with few distinct
// keys, random indentation and non-ASCII text.
TEST(Segments, GeneratedDocumentsParseAsWhole) {
  const std::vector<std::string> shapes = {
      "a", "b 1", "c 2.5", "list", "x w", "y true", "t |", "u |+", "n null", "k(int) 7", "e:env HOME",
      "r:random", "m[min:1] 3", "- 1", "- w", "- a 1", "- b", "- c |", "# note", "", "###", "!active",
      "- ", "-", "v caf\xC3\xA9 # c", "w \xE6\x9D\xB1 // x", "!include p.volp", "#!mode:static", "z \"q # r\""};
  // The seed is fixed so that any failing document can be reproduced.
  std::mt19937 rng(1234);
  for (int round = 0; round < 400; ++round) {
    std::string text;
    // A document has 0 to 39 lines, so empty input is also generated.
    int lines = static_cast<int>(rng() % 40);
    for (int i = 0; i < lines; ++i) {
      text.append(rng() % 9, ' ');
      text += shapes[rng() % shapes.size()];
      // About one line in ten ends in CRLF.
      text += (rng() % 10 == 0) ? "\r\n" : "\n";
    }
    // Half the documents end with an unterminated line.
    if (rng() % 2) text += "tail 1";
    // per_read ranges from 1 to 50. StringSource raises anything below 4 to 4.
    for (size_t segment : {1, 4, 13, 256}) expect_same(text, segment, 1 + rng() % 50);
  }
}

// "k " is 2 bytes and the x run is max_input_bytes - 3, so the two-byte character fills bytes
// max_input_bytes - 1 and max_input_bytes, and only its first byte is inside the limit.
TEST(Segments, InputLimitCutsOnACharacterBoundary) {
  // A two-byte character straddling the limit is dropped whole, whatever the
  // segment size.
  std::string straddle = "k " + std::string(max_input_bytes - 3, 'x') + "\xC3\xA9\nz 1";
  test::StringSource source(straddle, 1 << 20);
  ParseResult result = parse_source_with(source, true, 1 << 16);
  EXPECT_EQ(result.root.as_object().find("k")->as_string(), std::string(max_input_bytes - 3, 'x'));
  EXPECT_FALSE(result.root.as_object().contains("z"));
}

// The max_lines - 1 newlines make that many blank lines, so "y 2" is line max_lines and is kept,
// while "z 1" falls past the limit. Blank lines count toward the limit, and the count runs over
// the whole input rather than per segment.
TEST(Segments, LineLimitHoldsAcrossSegments) {
  std::string past = std::string(max_lines - 1, '\n') + "y 2\nz 1";
  test::StringSource source(past, 1 << 20);
  ParseResult result = parse_source_with(source, true, 4096);
  EXPECT_EQ(result.root.as_object().find("y")->as_int(), 2);
  EXPECT_FALSE(result.root.as_object().contains("z"));
}

}  // namespace
}  // namespace volp
