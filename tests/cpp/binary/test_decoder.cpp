// The decoder: each check with its exact message, in order, on files and on
// bare payloads; what is ignored; the nesting and size bounds; the text.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "helpers.hpp"
#include "volp/binary/decoder.hpp"
#include "volp/binary/encoder.hpp"
#include "volp/binary/format.hpp"

namespace volp::binary {
namespace {

using testing::bytes;
using testing::file_of;
using testing::header;
using testing::zlib_deflate;

const std::string a_is_1 = bytes({0x01, 0x01, 'a', 0x07, 0x01, 0x00, 0x03, 0x02});

std::string error_of(const Result<ParseResult>& r) { return r.ok() ? "(ok)" : r.error().message; }

TEST(Decoder, HeaderChecks) {
  const std::string body = zlib_deflate(a_is_1);
  const struct {
    std::string file;
    std::string message;
  } cases[] = {
      {"", "file too small for .volpb header"},
      {"VOLPB", "file too small for .volpb header"},
      {header(0, 8).substr(0, 10), "file too small for .volpb header"},
      {"VOLPX" + header(0, 8).substr(5) + body, "invalid .volpb magic (expected VOLPB)"},
      {"volpb" + header(0, 8).substr(5) + body, "invalid .volpb magic (expected VOLPB)"},
      {header(0, 8, 2) + body, "unsupported .volpb version: 2 (expected 1)"},
      {header(0, 8, 0) + "junk", "unsupported .volpb version: 0 (expected 1)"},
      {header(0, 9) + body, "size mismatch: expected 9, got 8"},
      {header(0, 7) + body, "size mismatch: expected 7, got 8"},
      {header(0, 0) + body, "size mismatch: expected 0, got 8"},
  };
  for (const auto& c : cases) {
    Result<ParseResult> r = decode(c.file);
    EXPECT_EQ(error_of(r), c.message) << c.message;
    if (!r.ok()) {
      EXPECT_EQ(r.error().kind, ErrorKind::Binary);
    }
  }
  EXPECT_TRUE(is_volpb("VOLPB"));
  EXPECT_TRUE(is_volpb("VOLPB\x02"));
  EXPECT_FALSE(is_volpb("VOLP"));
  EXPECT_FALSE(is_volpb("xVOLPB"));
}

TEST(Decoder, BadStreams) {
  const std::string body = zlib_deflate(a_is_1);
  const struct {
    const char* name;
    std::string file;
    std::string message;
  } cases[] = {
      {"no stream", header(0, 8), "decompression failed: stream ends before its final block"},
      {"cut stream", header(0, 8) + body.substr(0, body.size() - 2),
       "decompression failed: stream ends before its final block"},
      {"reserved block type", header(0, 8) + bytes({0x07, 0x00}), "decompression failed: invalid block type"},
      {"stored length check", header(0, 8) + bytes({0x01, 0x05, 0x00, 0x00, 0x00}),
       "decompression failed: invalid stored block lengths"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(decode(c.file)), c.message) << c.name;
  // A bad stream is reported before any size mismatch it would also have.
  EXPECT_EQ(error_of(decode(header(0, 1000) + bytes({0x07}))), "decompression failed: invalid block type");
}

TEST(Decoder, ForeignStreamsAndTrailingBytes) {
  std::string payload = a_is_1;
  for (int level : {0, 1, 6, 9}) {
    for (int mem_level : {1, 9}) {
      std::string file = header(0, 8) + zlib_deflate(payload, level, mem_level);
      Result<ParseResult> r = decode(file + "trailing bytes after the final block");
      ASSERT_TRUE(r.ok()) << level << "/" << mem_level << ": " << error_of(r);
      EXPECT_EQ(r->root.as_object().find("a")->as_int(), 1);
    }
  }
}

// A small stream that inflates far beyond the declared length: only the
// declared length plus one byte is kept, and the true length is still told.
TEST(Decoder, OversizedStreamReportsTrueLength) {
  std::string big(20'000'000, '\0');
  std::string body = zlib_deflate(big);
  ASSERT_LT(body.size(), 100'000u);
  EXPECT_EQ(error_of(decode(header(0, 8) + body)), "size mismatch: expected 8, got 20000000");
  // Declaring more than the stream could ever produce allocates by the
  // stream's bound, not the declaration.
  EXPECT_EQ(error_of(decode(header(0, 0xFFFFFFFF) + zlib_deflate(a_is_1))),
            "size mismatch: expected 4294967295, got 8");
  // A declared length above the decoded-size bound is counted, not kept.
  DecodeLimits small{max_binary_depth, 1000};
  EXPECT_EQ(error_of(decode(header(0, 20'000'000) + body, small)), "decoded document larger than 1000 bytes");
  EXPECT_EQ(error_of(decode(header(0, 20'000'001) + body, small)), "size mismatch: expected 20000001, got 20000000");
  EXPECT_EQ(error_of(decode(header(0, 5000) + bytes({0x07}), small)), "decompression failed: invalid block type");
  Result<Inflated> counted = inflate_raw(body, 10);
  ASSERT_TRUE(counted.ok());
  EXPECT_EQ(counted->total, 20'000'000u);
}

TEST(Decoder, PayloadChecks) {
  const uint8_t s = flag_sections;
  const std::string ff9 = bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  const std::string table_ab = bytes({0x02, 0x01, 'a', 0x01, 'b'});
  const std::string empty_root = bytes({0x00, 0x07, 0x00});
  const struct {
    const char* name;
    std::string payload;
    uint8_t flags;
    std::string message;
  } cases[] = {
      {"empty payload", "", 0, "unexpected end of data in varint"},
      {"string past the end", bytes({0x01, 0x05, 'a', 'b'}), 0, "unexpected end of data in string table"},
      {"huge string length", bytes({0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 'a'}), 0,
       "unexpected end of data in string table"},
      {"huge string count", ff9 + bytes({0x7F}), 0, "unexpected end of data in varint"},
      {"lone continuation", bytes({0x01, 0x02, 'a', 0x80}), 0,
       "invalid UTF-8 in string table: invalid utf-8 sequence of 1 bytes from index 1"},
      {"bad second byte", bytes({0x01, 0x02, 0xC3, 0x28}), 0,
       "invalid UTF-8 in string table: invalid utf-8 sequence of 1 bytes from index 0"},
      {"overlong", bytes({0x01, 0x02, 0xC0, 0x80}), 0,
       "invalid UTF-8 in string table: invalid utf-8 sequence of 1 bytes from index 0"},
      {"surrogate", bytes({0x01, 0x03, 0xED, 0xA0, 0x80}), 0,
       "invalid UTF-8 in string table: invalid utf-8 sequence of 1 bytes from index 0"},
      {"two good bytes of three", bytes({0x01, 0x04, 'x', 0xE2, 0x82, 0x41}), 0,
       "invalid UTF-8 in string table: invalid utf-8 sequence of 2 bytes from index 1"},
      {"three good bytes of four", bytes({0x01, 0x04, 0xF0, 0x90, 0x80, 0x41}), 0,
       "invalid UTF-8 in string table: invalid utf-8 sequence of 3 bytes from index 0"},
      {"beyond U+10FFFF", bytes({0x01, 0x04, 0xF4, 0x90, 0x80, 0x80}), 0,
       "invalid UTF-8 in string table: invalid utf-8 sequence of 1 bytes from index 0"},
      {"cut at the end", bytes({0x01, 0x03, 'a', 0xE2, 0x82}), 0,
       "invalid UTF-8 in string table: incomplete utf-8 byte sequence from index 1"},
      {"second entry bad", bytes({0x02, 0x01, 'a', 0x01, 0xFF}), 0,
       "invalid UTF-8 in string table: invalid utf-8 sequence of 1 bytes from index 0"},
      {"no root", bytes({0x00}), 0, "unexpected end of data"},
      {"short float", bytes({0x00, 0x04, 0, 0, 0, 0, 0, 0, 0xF0}), 0, "unexpected end of data in float"},
      {"tag 0x09", bytes({0x00, 0x09}), 0, "unknown type tag: 0x09"},
      {"tag 0xff", bytes({0x00, 0xFF}), 0, "unknown type tag: 0xff"},
      {"cut int", bytes({0x00, 0x03}), 0, "unexpected end of data in varint"},
      {"varint in the middle", bytes({0x00, 0x03, 0x80}), 0, "unexpected end of data in varint"},
      {"varint overflow", bytes({0x00, 0x03}) + ff9 + bytes({0xFF}), 0, "varint overflow"},
      {"key out of bounds", table_ab + bytes({0x07, 0x01, 0x05, 0x00}), 0, "string index 5 out of bounds (size 2)"},
      {"string out of bounds", bytes({0x00, 0x05, 0x00}), 0, "string index 0 out of bounds (size 0)"},
      {"secret out of bounds", table_ab + bytes({0x08, 0x02}), 0, "string index 2 out of bounds (size 2)"},
      {"array count beyond data", bytes({0x00, 0x06, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x00, 0x00}), 0,
       "unexpected end of data"},
      {"object cut after a value", table_ab + bytes({0x07, 0x02, 0x00, 0x00}), 0, "unexpected end of data in varint"},
      {"error deep inside", table_ab + bytes({0x06, 0x02, 0x00, 0x06, 0x01, 0x07, 0x01, 0x00, 0x0A}), 0,
       "unknown type tag: 0x0a"},
      {"sections missing", empty_root, s, "unexpected end of data in varint"},
      {"hint byte missing", table_ab + bytes({0x07, 0x00, 0x01, 0x00, 0x01, 0x01, 0x00, 0x00}), s,
       "unexpected end in meta"},
      {"constraints byte missing", table_ab + bytes({0x07, 0x00, 0x01, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00}), s,
       "unexpected end in meta"},
      {"hint index out of bounds", table_ab + bytes({0x07, 0x00, 0x01, 0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x07}), s,
       "string index 7 out of bounds (size 2)"},
      {"constraints flags missing",
       table_ab + bytes({0x07, 0x00, 0x01, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x01}), s,
       "unexpected end of data in constraints"},
      {"truncated min", table_ab + bytes({0x07, 0x00, 0x01, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x01, 0x01, 1, 2}), s,
       "truncated min"},
      {"truncated max",
       table_ab + bytes({0x07, 0x00, 0x01, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x01, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 1}),
       s, "truncated max"},
      {"marker out of bounds", table_ab + bytes({0x07, 0x00, 0x01, 0x00, 0x01, 0x01, 0x01, 0x09}), s,
       "string index 9 out of bounds (size 2)"},
      {"enum cut", table_ab + bytes({0x07, 0x00, 0x01, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x01, 0x40, 0x02, 0x00}), s,
       "unexpected end of data in varint"},
      // Both include indexes are read before either is looked up.
      {"include alias cut", table_ab + bytes({0x07, 0x00, 0x00, 0x01, 0x09}), s, "unexpected end of data in varint"},
      {"include path out of bounds", table_ab + bytes({0x07, 0x00, 0x00, 0x01, 0x09, 0x00}), s,
       "string index 9 out of bounds (size 2)"},
  };
  for (const auto& c : cases) {
    Result<ParseResult> r = decode_payload(c.payload, c.flags);
    EXPECT_EQ(error_of(r), c.message) << c.name;
    // The same payload inside a file fails the same way.
    EXPECT_EQ(error_of(decode(file_of(c.payload, c.flags))), c.message) << c.name;
  }
}

TEST(Decoder, AcceptedOddities) {
  const std::string table_ab = bytes({0x02, 0x01, 'a', 0x01, 'b'});
  // An index written as the varint of 2^32 is index 0.
  Result<ParseResult> r = decode_payload(table_ab + bytes({0x05, 0x80, 0x80, 0x80, 0x80, 0x10}), 0);
  ASSERT_TRUE(r.ok()) << error_of(r);
  EXPECT_EQ(r->root, Value("a"));
  // Ten-byte varint: only the lowest bit of the tenth byte counts.
  r = decode_payload(bytes({0x00, 0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}), 0);
  ASSERT_TRUE(r.ok()) << error_of(r);
  EXPECT_EQ(r->root.as_int(), std::numeric_limits<int64_t>::min());
  // A repeated key keeps the later value in the first one's place.
  r = decode_payload(table_ab + bytes({0x07, 0x03, 0x01, 0x03, 0x02, 0x00, 0x00, 0x01, 0x03, 0x04}), 0);
  ASSERT_TRUE(r.ok()) << error_of(r);
  ASSERT_EQ(r->root.as_object().size(), 2u);
  EXPECT_EQ(r->root.as_object().entry_at(0).key, "b");
  EXPECT_EQ(r->root.as_object().find("b")->as_int(), 2);
  // Any root value; bytes after the last section, with or without sections.
  r = decode_payload(bytes({0x00, 0x06, 0x01, 0x02, 0xDE, 0xAD}), 0);
  ASSERT_TRUE(r.ok()) << error_of(r);
  EXPECT_EQ(r->root, Value(Array{Value(true)}));
  r = decode_payload(table_ab + bytes({0x07, 0x00, 0x00, 0x01, 0x00, 0x01, 0xBE, 0xEF}), flag_sections);
  ASSERT_TRUE(r.ok()) << error_of(r);
  ASSERT_EQ(r->includes.size(), 1u);
  EXPECT_EQ(r->includes[0], (Include{"a", "b"}));
  // A presence byte other than 1 still means present; bit 7 of the
  // constraint flags is ignored.
  r = decode_payload(table_ab + bytes({0x07, 0x00, 0x01, 0x00, 0x01, 0x01, 0x00, 0x00, 0x05, 0x01, 0x09, 0x88, 0x00}),
                     flag_sections);
  ASSERT_TRUE(r.ok()) << error_of(r);
  const Meta meta = r->metadata.tree().at("a").at("b");
  EXPECT_EQ(meta.type_hint, "b");
  ASSERT_TRUE(meta.constraints.has_value());
  EXPECT_TRUE(meta.constraints->required);
  EXPECT_FALSE(meta.constraints->readonly);
}

TEST(Decoder, NestingBound) {
  auto nested_arrays = [](size_t depth) {
    std::string payload = bytes({0x00});
    for (size_t i = 0; i < depth; ++i) payload += bytes({0x06, 0x01});
    return payload + bytes({0x00});
  };
  Result<ParseResult> r = decode_payload(nested_arrays(max_binary_depth), 0);
  ASSERT_TRUE(r.ok()) << error_of(r);
  EXPECT_EQ(error_of(decode_payload(nested_arrays(max_binary_depth + 1), 0)), "nesting deeper than 8192 levels");
  // A million levels, through the whole file.
  EXPECT_EQ(error_of(decode(file_of(nested_arrays(1'000'000)))), "nesting deeper than 8192 levels");
  // Objects count as levels too.
  std::string objects = bytes({0x01, 0x01, 'k'});
  for (int i = 0; i < 3; ++i) objects += bytes({0x07, 0x01, 0x00});
  objects += bytes({0x00});
  EXPECT_TRUE(decode_payload(objects, 0, DecodeLimits{3, max_binary_decoded_bytes}).ok());
  EXPECT_EQ(error_of(decode_payload(objects, 0, DecodeLimits{2, max_binary_decoded_bytes})),
            "nesting deeper than 2 levels");
}

// One long string referenced over and over would copy it each time.
TEST(Decoder, DecodedSizeBound) {
  std::string payload = bytes({0x01});
  put_varint(payload, 100'000);
  payload += std::string(100'000, 'x');
  payload += bytes({0x06});
  put_varint(payload, 1000);
  for (int i = 0; i < 1000; ++i) payload += bytes({0x05, 0x00});
  DecodeLimits limits{max_binary_depth, 10'000'000};
  EXPECT_EQ(error_of(decode_payload(payload, 0, limits)), "decoded document larger than 10000000 bytes");
  // The tree's copies, the text and its str: three times 100 MB.
  limits.max_decoded_bytes = 310'000'000;
  EXPECT_TRUE(decode_payload(payload, 0, limits).ok());
  // Metadata texts count as well.
  std::string meta = bytes({0x01});
  put_varint(meta, 100'000);
  meta += std::string(100'000, 'x') + bytes({0x07, 0x00, 0x01, 0x00, 0x01, 0x00});
  put_varint(meta, 1000);
  for (int i = 0; i < 1000; ++i) meta += bytes({0x00});
  meta += bytes({0x00, 0x00, 0x00, 0x00});
  limits.max_decoded_bytes = 10'000'000;
  EXPECT_EQ(error_of(decode_payload(meta, flag_sections, limits)), "decoded document larger than 10000000 bytes");
}

// A payload: the string table, then `value` (raw bytes of one value).
std::string payload_with(const std::vector<std::string>& strings, const std::string& value) {
  std::string out;
  put_varint(out, strings.size());
  for (const std::string& s : strings) {
    put_varint(out, s.size());
    out += s;
  }
  return out + value;
}

std::string string_ref(uint64_t index) {
  std::string out = bytes({0x05});
  put_varint(out, index);
  return out;
}

// The least bound under which `payload` decodes, by bisection.
uint64_t least_bound(const std::string& payload) {
  uint64_t low = 0, high = uint64_t{1} << 40;  // fails at low, decodes at high
  while (high - low > 1) {
    uint64_t mid = low + (high - low) / 2;
    (decode_payload(payload, 0, DecodeLimits{max_binary_depth, mid}).ok() ? high : low) = mid;
  }
  return high;
}

// Bytes per character of the Python str holding `text`.
uint64_t str_width(std::string_view text) {
  uint64_t width = 1;
  for (unsigned char c : text) {
    if (c >= 0xF0) return 4;
    if (c >= 0xC4) width = 2;
  }
  return width;
}

// The decoded cost is charged from estimates: exactly at the least bound the
// document decodes, one below it fails with the bound's message, and the
// bound is never below what the payload, the text and its str really take.
TEST(Decoder, DecodedCostAtTheLimitAndOnePast) {
  auto nested = [](int depth, const std::string& inner) {
    std::string out;
    for (int i = 0; i < depth; ++i) out += bytes({0x07, 0x01, 0x00});  // {"k": ...}
    return out + inner;
  };
  std::string many_refs = bytes({0x06});
  put_varint(many_refs, 300);
  for (int i = 0; i < 300; ++i) many_refs += string_ref(1);
  std::string blocks = bytes({0x07});
  put_varint(blocks, 40);
  std::vector<std::string> block_strings = {"k", std::string(2000, '\n')};
  for (int i = 0; i < 40; ++i) {
    block_strings.push_back("key" + std::to_string(i));
    blocks += bytes({static_cast<char>(2 + i)}) + string_ref(1);
  }
  std::string floats = bytes({0x06, 0x04});
  for (double d : {5e-324, -1.7976931348623157e308, 0.1, -0.0}) {
    floats += bytes({0x04});
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    for (int i = 0; i < 8; ++i) floats.push_back(static_cast<char>(bits >> (8 * i)));
  }
  std::string lists;
  for (int i = 0; i < 3000; ++i) lists += bytes({0x06, 0x01});
  lists += bytes({0x00});
  std::string ints = bytes({0x06, 0x03, 0x03, 0x00, 0x03});
  put_varint(ints, ~uint64_t{0});  // INT64_MIN
  ints += bytes({0x03, 0x02});
  const struct {
    const char* name;
    std::string payload;
  } cases[] = {
      {"one string, many references", payload_with({"k", std::string(5000, 'x')}, many_refs)},
      {"blocks deep in objects", payload_with(block_strings, nested(100, blocks))},
      {"extreme floats", payload_with({}, floats)},
      {"ints", payload_with({}, ints)},
      {"wide characters", payload_with({"k", "\xf0\x9f\x98\x80" + std::string(5000, 'x')}, many_refs)},
      {"secrets", payload_with({"k", std::string(5000, 's')}, bytes({0x06, 0x02, 0x08, 0x01, 0x08, 0x01}))},
      {"deep lists", payload_with({"k"}, nested(200, lists))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t bound = least_bound(c.payload);
    Result<ParseResult> at = decode_payload(c.payload, 0, DecodeLimits{max_binary_depth, bound});
    ASSERT_TRUE(at.ok()) << error_of(at);
    EXPECT_EQ(error_of(decode_payload(c.payload, 0, DecodeLimits{max_binary_depth, bound - 1})),
              std::string(too_large_message_prefix) + std::to_string(bound - 1) + " bytes");
    const std::string text = to_text(*at);
    EXPECT_GE(bound, c.payload.size() + text.size() * (1 + str_width(text)));
  }
  EXPECT_EQ(max_binary_decoded_bytes, 536870912u);
}

// Kilobytes that would decode to gigabytes fail early, within the default bound.
TEST(Decoder, BombsFailWithinTheDefaultBound) {
  // A megabyte string referenced a thousand times: a gigabyte of text.
  std::string refs = bytes({0x06});
  put_varint(refs, 1000);
  for (int i = 0; i < 1000; ++i) refs += string_ref(0);
  // A megabyte of line breaks as the value of forty keys 120 levels deep:
  // every line indented, 10 GB of text.
  std::vector<std::string> keys = {std::string(1'000'000, '\n'), "k"};
  std::string deep;
  for (int i = 0; i < 120; ++i) deep += bytes({0x07, 0x01, 0x01});
  deep += bytes({0x07, 40});
  for (int i = 0; i < 40; ++i) {
    keys.push_back(std::string("v").append(std::to_string(i)));
    deep += bytes({static_cast<char>(2 + i)}) + string_ref(0);
  }
  for (const std::string& payload : {payload_with({std::string(1'000'000, 'x')}, refs), payload_with(keys, deep)}) {
    std::string file = file_of(payload);
    EXPECT_LT(file.size(), 12'000u);
    EXPECT_EQ(error_of(decode(file)), "decoded document larger than 536870912 bytes");
  }
}

TEST(Decoder, TextOfFlagsAndTree) {
  const struct {
    uint8_t flags;
    std::string text;
  } cases[] = {
      {0x00, "a 1\n"},
      {0x08, "a 1\n"},
      {0x80, "a 1\n"},
      {0x13, "!tool\n!active\n!lock\n\na 1\n"},
      {0x7F & ~0x04, "!tool\n!schema\n!llm\n!active\n!lock\n\na 1\n"},
  };
  for (const auto& c : cases) {
    Result<std::string> text = decompile(file_of(a_is_1, c.flags));
    ASSERT_TRUE(text.ok()) << int{c.flags};
    EXPECT_EQ(*text, c.text) << int{c.flags};
  }
  Result<std::string> empty = decompile(file_of(bytes({0x00, 0x07, 0x00})));
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, "");
  // A root that is not an object is written in its one-line form.
  Result<std::string> list = decompile(file_of(bytes({0x00, 0x06, 0x02, 0x03, 0x02, 0x00})));
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(*list, "[1, null]");
}

// Markers, hints and constraints are read and checked but never shown.
TEST(Decoder, MetadataDoesNotReachTheText) {
  std::string payload = bytes({0x04, 0x04}) + "port" + bytes({0x00, 0x03}) + "env" + bytes({0x07}) + "default" +
                        bytes({0x07, 0x01, 0x00, 0x03, 0xA0, 0x7E}) +
                        bytes({0x01, 0x01, 0x01, 0x00, 0x02, 0x02, 0x03, 0x00, 0x00, 0x00}) + bytes({0x00});
  Result<std::string> text = decompile(file_of(payload, 0x05));
  ASSERT_TRUE(text.ok()) << text.error().message;
  EXPECT_EQ(*text, "!active\n\nport 8080\n");
  Result<ParseResult> doc = decode(file_of(payload, 0x05));
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(doc->metadata.tree().at("").at("port").markers, (std::vector<std::string>{"env", "default"}));
}

// A file written elsewhere may carry a real secret: it decodes to the
// Secret variant, and the text shows it masked.
TEST(Decoder, SecretsDecodeAndAreMasked) {
  std::string payload = bytes({0x02, 0x05}) + "token" + bytes({0x07}) + "hunter2" + bytes({0x07, 0x01, 0x00, 0x08, 0x01});
  Result<ParseResult> doc = decode(file_of(payload));
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(doc->root.as_object().find("token")->as_secret().text, "hunter2");
  EXPECT_EQ(to_text(*doc), "token [SECRET]\n");
}

}  // namespace
}  // namespace volp::binary
