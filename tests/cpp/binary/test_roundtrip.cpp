// Text through the parser, the encoder and the decoder: the result is the
// text writer's rendering of the parsed tree (with its directives), for the
// examples and for the shapes the parser can build at its limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "helpers.hpp"
#include "volp/binary/decoder.hpp"
#include "volp/binary/encoder.hpp"
#include "volp/binary/format.hpp"
#include "volp/parser.hpp"
#include "volp/text_writer.hpp"

namespace volp::binary {
namespace {

// The encoder writes object keys in byte-wise order, which list items (whose
// entries the writer takes in their own order) then keep.
Value sorted_copy(const Value& v) {
  // Lists keep their item order and scalars are copied as they are; only objects are rebuilt, in
  // sorted_entries order, at every depth.
  if (const Array* items = v.if_array()) {
    Array out;
    for (const Value& item : *items) out.push_back(sorted_copy(item));
    return Value(std::move(out));
  }
  if (const Object* obj = v.if_object()) {
    Object out;
    for (const ObjectEntry* e : obj->sorted_entries()) out.append_unique(e->key, sorted_copy(e->value));
    return Value(std::move(out));
  }
  return v;
}

std::string expected_text(const ParseResult& doc) {
  // Only the root and the five flags are copied, so the expected text is what to_text writes
  // without metadata or includes, which expect_round_trip checks separately.
  ParseResult sorted;
  sorted.root = sorted_copy(doc.root);
  sorted.active = doc.active;
  sorted.locked = doc.locked;
  sorted.tool = doc.tool;
  sorted.schema = doc.schema;
  sorted.llm = doc.llm;
  return to_text(sorted);
}

void expect_round_trip(const std::string& text, const std::string& label) {
  ParseResult doc = parse_with(text, true);
  // Each text is compiled unresolved, which keeps the metadata, and resolved, which drops the
  // sections; the root must match either way.
  for (bool resolved : {false, true}) {
    Result<std::string> file = compile_text(text, resolved);
    ASSERT_TRUE(file.ok()) << label;
    Result<ParseResult> back = decode(*file);
    ASSERT_TRUE(back.ok()) << label << ": " << back.error().message;
    EXPECT_EQ(back->root, doc.root) << label;
    EXPECT_EQ(to_text(*back), expected_text(doc)) << label;
    // Metadata survives only the unresolved compile, and includes are written only when metadata
    // turns the sections on.
    if (!resolved) {
      EXPECT_EQ(back->metadata, doc.metadata) << label;
      if (!doc.metadata.empty()) {
        EXPECT_EQ(back->includes, doc.includes) << label;
      }
    }
  }
}

TEST(RoundTrip, Examples) {
  // VOLP_SOURCE_DIR comes from the build; requiring at least one file keeps an empty or wrong
  // directory from passing silently.
  std::filesystem::path dir = std::filesystem::path(VOLP_SOURCE_DIR) / "examples";
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".volp") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    expect_round_trip(buffer.str(), entry.path().filename().string());
    ++seen;
  }
  EXPECT_GT(seen, 0);
}

TEST(RoundTrip, Shapes) {
  // The texts cover an empty document, all five flag directives, a typed, constrained and marked
  // key beside an include, list items with unsorted keys, a block string, negative zero, a number
  // past the int64 range, the int64 minimum, and non-ASCII keys and values.
  const char* texts[] = {
      "",
      "a 1",
      "!tool\n!schema\n!llm\n!lock\nsearch\n  q 1\n",
      "!active\nport(int)[min:1, max:65535, required, enum:a|b|]:env:default 8080\n!include base.volp as base\n",
      "!active\n!include base.volp as base\nplain 1\n",
      "list\n  - name web\n    zeta 1\n    alpha 2\n  - 3\n  - \"quoted\"\n",
      "text |\n  first\n  second\n",
      "f 0.1\ng -0.0\nbig 99999999999999999999\nneg -9223372036854775808\n",
      "unicode \xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80\n\xE2\x82\xAC 1\n",
  };
  for (const char* text : texts) expect_round_trip(text, text);
}

TEST(RoundTrip, DeepestParsedDocument) {
  // Nested keys and list items far past the parser's stack limit.
  std::string keys;
  std::string items;
  // Line i of keys is indented 2i spaces, so each key nests under the one before; items alternates
  // a key at 4i with a list item at 4i + 2 holding a one-key object.
  for (int i = 0; i < 300; ++i) {
    keys += std::string(2 * i, ' ') + "k" + std::to_string(i) + "\n";
    items += std::string(4 * i, ' ') + "l" + std::to_string(i) + "\n";
    items += std::string(4 * i + 2, ' ') + "- k " + std::to_string(i) + "\n";
  }
  expect_round_trip(keys, "nested keys");
  expect_round_trip(items, "nested items");
}

TEST(RoundTrip, ActiveExampleFromText) {
  Result<std::string> file = compile_text("!active\nport:env:default 8080\n", false);
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(static_cast<uint8_t>((*file)[6]), 0x05);
  Result<std::string> text = decompile(*file);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "!active\n\nport 8080\n");
  Result<std::string> resolved = compile_text("!active\nport:env:default 8080\n", true);
  ASSERT_TRUE(resolved.ok());
  // 0x09 is active plus resolved: resolving clears the sections bit.
  EXPECT_EQ(static_cast<uint8_t>((*resolved)[6]), 0x09);
  Result<std::string> plain = compile_text("a 1", false);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(testing::payload_of(*plain), testing::bytes({0x01, 0x01, 'a', 0x07, 0x01, 0x00, 0x03, 0x02}));
}

}  // namespace
}  // namespace volp::binary
