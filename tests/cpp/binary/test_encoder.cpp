// The encoder: payload bytes of the documented examples, value encodings,
// key order, the string table, flags and sections, secrets, and the refusal
// of a payload the header cannot describe.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <vector>
#include <cstring>
#include <limits>
#include <string>

#include "helpers.hpp"

// GCC 12 warns falsely about chains of std::string + (its bug 105651).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
#include "volp/binary/decoder.hpp"
#include "volp/binary/encoder.hpp"
#include "volp/binary/format.hpp"

namespace volp::binary {
namespace {

using testing::bytes;
using testing::payload_of;

// Builds a ParseResult whose root is the given value, with every other field at its default, so
// the encoder sees no flags, metadata or includes.
ParseResult doc_of(Value root) {
  ParseResult doc;
  doc.root = std::move(root);
  return doc;
}

// insert_or_assign means a key given twice keeps its last value; the entry order here does not
// reach the payload, since the encoder sorts keys.
Object object_of(std::initializer_list<std::pair<const char*, Value>> entries) {
  Object o;
  for (const auto& [k, v] : entries) o.insert_or_assign(std::string(k), v);
  return o;
}

// {port: 8080} with the markers env and default recorded for "" -> port.
ParseResult active_port_doc() {
  // The metadata is filed under the root path "" and the key "port", the pair the metadata section
  // later writes as string-table indices.
  ParseResult doc = doc_of(object_of({{"port", Value(8080)}}));
  doc.active = true;
  Meta meta;
  meta.markers = {"env", "default"};
  doc.metadata.set("", "port", meta);
  return doc;
}

TEST(Encoder, SingleKeyDocumentFile) {
  Result<std::string> file = compile(doc_of(object_of({{"a", Value(1)}})), false);
  ASSERT_TRUE(file.ok());
  // Offsets 7 to 10 hold the payload length, low byte first: here 8, the size of the payload
  // checked below.
  EXPECT_EQ(file->substr(0, 11), bytes({'V', 'O', 'L', 'P', 'B', 1, 0, 8, 0, 0, 0}));
  // One table text ("a"), then tag 0x07 with one entry: key index 0, the integer tag 0x03 and
  // zigzag(1) = 2.
  EXPECT_EQ(payload_of(*file), bytes({0x01, 0x01, 'a', 0x07, 0x01, 0x00, 0x03, 0x02}));
}

TEST(Encoder, ActiveDocumentWithMetadata) {
  Result<std::string> file = compile(active_port_doc(), false);
  ASSERT_TRUE(file.ok());
  // 0x05 is the active bit 0x01 with the sections bit 0x04, which metadata turns on in an
  // unresolved compile.
  EXPECT_EQ(static_cast<uint8_t>((*file)[6]), 0x05);
  // Table port, "", env, default (indices 0 to 3); the root holds key 0 with zigzag(8080) = 16160
  // as A0 7E; then one path ("" = 1) with one key (port = 0), two markers (2, 3), and a 0 each for
  // no args, no hint and no constraints; the final 0 is the empty include list.
  std::string expected = bytes({0x04, 0x04}) + "port" + bytes({0x00, 0x03}) + "env" + bytes({0x07}) + "default" +
                         bytes({0x07, 0x01, 0x00, 0x03, 0xA0, 0x7E}) +
                         bytes({0x01, 0x01, 0x01, 0x00, 0x02, 0x02, 0x03, 0x00, 0x00, 0x00}) + bytes({0x00});
  EXPECT_EQ(payload_of(*file), expected);
  // The low length byte is 2 + 4 + 2 + 3 + 1 + 7 + 6 + 10 + 1 = 36, the size of the payload above.
  EXPECT_EQ(static_cast<uint8_t>((*file)[7]), 36);
}

TEST(Encoder, EmptyDocument) {
  Result<std::string> file = compile(ParseResult{}, false);
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(static_cast<uint8_t>((*file)[6]), 0x00);
  // A default ParseResult encodes as an empty table (0x00) and an empty object (0x07, 0x00), with
  // no flag set.
  EXPECT_EQ(payload_of(*file), bytes({0x00, 0x07, 0x00}));
}

// Integers are zigzagged, then varint-coded: 64 becomes 128, which needs 0x80 0x01, and the int64
// minimum becomes UINT64_MAX, ten bytes; 1.5 is the double 0x3FF8000000000000 written low byte
// first.
TEST(Encoder, ScalarEncodings) {
  const int64_t min64 = std::numeric_limits<int64_t>::min();
  const struct {
    Value value;
    std::string encoded;
  } cases[] = {
      {Value(), bytes({0x00})},
      {Value(false), bytes({0x01})},
      {Value(true), bytes({0x02})},
      {Value(0), bytes({0x03, 0x00})},
      {Value(-1), bytes({0x03, 0x01})},
      {Value(64), bytes({0x03, 0x80, 0x01})},
      {Value(min64), bytes({0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01})},
      {Value(1.5), bytes({0x04, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F})},
      {Value(Array{Value(1), Value()}), bytes({0x06, 0x02, 0x03, 0x02, 0x00})},
  };
  // Flags 0 means no sections, so each payload ends with the value itself.
  for (const auto& c : cases) {
    // No strings: the table is the single count byte 0.
    EXPECT_EQ(encode_payload(doc_of(c.value), 0), bytes({0x00}) + c.encoded) << kind_name(c.value.kind());
  }
}

TEST(Encoder, VarintsAndZigzag) {
  const struct {
    uint64_t value;
    std::string encoded;
  } varints[] = {
      {0, bytes({0x00})},
      {127, bytes({0x7F})},
      {128, bytes({0x80, 0x01})},
      {16160, bytes({0xA0, 0x7E})},
      {UINT64_MAX, bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01})},
  };
  for (const auto& c : varints) {
    std::string out;
    // 16160 = 126 × 128 + 32: the low seven bits go out first with the continuation bit (0xA0),
    // then 126 (0x7E); 64 bits take nine full groups of seven and a last byte of 1.
    put_varint(out, c.value);
    EXPECT_EQ(out, c.encoded) << c.value;
    // decode_varint advances pos past what it reads, so pos ending at out.size() shows that no
    // byte was left over or read beyond the end.
    size_t pos = 0;
    Result<uint64_t> back = decode_varint(out, pos);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, c.value);
    EXPECT_EQ(pos, out.size());
  }
  // Zigzag maps n ≥ 0 to 2n and n < 0 to −2n − 1, so small magnitudes of either sign stay short;
  // the int64 extremes take the two largest codes.
  EXPECT_EQ(zigzag(0), 0u);
  EXPECT_EQ(zigzag(-1), 1u);
  EXPECT_EQ(zigzag(1), 2u);
  EXPECT_EQ(zigzag(-2), 3u);
  EXPECT_EQ(zigzag(std::numeric_limits<int64_t>::min()), UINT64_MAX);
  EXPECT_EQ(zigzag(std::numeric_limits<int64_t>::max()), UINT64_MAX - 1);
}

TEST(Encoder, ObjectKeysAscendByteWise) {
  Object root = object_of({{"b", Value()}, {"a", Value()}, {"ab", Value()}, {"\xC3\xA9", Value()}, {"B", Value()}});
  Result<ParseResult> back = decode_payload(encode_payload(doc_of(Value(root)), 0), 0);
  ASSERT_TRUE(back.ok());
  std::string order;
  for (const auto& e : back->root.as_object()) order += e.key + ",";
  // Unsigned byte order: "B" (0x42) before "a" (0x61), a prefix before its extensions, and the
  // two-byte "é" (lead 0xC3) last.
  EXPECT_EQ(order, "B,a,ab,b,\xC3\xA9,");
}

TEST(Encoder, EachTextStoredOnce) {
  // "x" is a key, a value, a secret-free string inside a list and a nested key.
  Object inner = object_of({{"x", Value("x")}});
  Object root = object_of({{"x", Value("x")}, {"list", Value(Array{Value("x"), Value("list")})}, {"in", Value(inner)}});
  std::string payload = encode_payload(doc_of(Value(root)), 0);
  // Four uses of "x" (key, value, list item, nested key) still give three entries, and decoding
  // rebuilds the same tree from the shared indices.
  EXPECT_EQ(payload.substr(0, 1), bytes({0x03}));  // x, list, in
  Result<ParseResult> back = decode_payload(payload, 0);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->root, Value(root));
}

// Keys first, in order of first use in the sorted walk; then the value texts
// grouped by the key they sit under, each group sorted byte-wise; a text
// already in the table stays where it first went.
TEST(Encoder, TableHoldsKeysThenSortedValueGroups) {
  Object inner = object_of({{"e", Value("p")}, {"d", Value("q")}});
  Object root = object_of({{"b", Value("zeta")},
                           {"a", Value(Array{Value("y"), Value("x"), Value("b"), Value("x")})},
                           {"c", Value(inner)},
                           {"f", Value(Array{Value("y"), Value("m")})}});
  // Worked order: keys a, c, d, e, f; then the groups in the sorted walk: a gives b, x, y (the
  // second x dropped), b gives zeta, d gives q, e gives p, and f gives only m, because y is
  // already placed. That is twelve texts, count 0x0C.
  std::string payload = encode_payload(doc_of(Value(root)), 0);
  // "b" is met first as a value under a, and stays in a's group.
  std::string table = bytes({0x0C});
  for (const char* t : {"a", "c", "d", "e", "f", "b", "x", "y", "zeta", "q", "p", "m"}) {
    // Every text here is shorter than 128 bytes, so each length is one varint byte.
    table += bytes({static_cast<int>(std::strlen(t))}) + t;
  }
  EXPECT_EQ(payload.substr(0, table.size()), table);
  Result<ParseResult> back = decode_payload(payload, 0);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->root, Value(root));
}

// The group sort on texts that share long prefixes, differ in length around
// multiples of eight, hold zero bytes, and come in runs of equal bytes.
TEST(Encoder, ValueGroupSortsByteWise) {
  std::mt19937 rng(3);
  const std::string stems[] = {"", "a", "registry.example.com/", std::string("ab\0", 3), "abcdefgh", "abcdefghabcdefgh"};
  // A std::set drops duplicates, and std::string compares characters as unsigned char, so the set
  // holds the texts in the byte-wise order the group must have.
  std::set<std::string> texts;
  while (texts.size() < 3000) {
    std::string t = stems[rng() % 6];
    size_t extra = rng() % 20;
    // The literal's four characters are NUL, 'a', 'b' and 0xFF, so texts gain zero bytes, high
    // bytes and runs of equal bytes.
    for (size_t i = 0; i < extra; ++i) t.push_back("\0ab\xFF"[rng() % 4]);
    texts.insert(t);
  }
  std::vector<std::string> shuffled(texts.begin(), texts.end());
  // Shuffling with the same seeded generator hides the sorted order from the encoder while keeping
  // the test repeatable.
  std::shuffle(shuffled.begin(), shuffled.end(), rng);
  Array items;
  for (const std::string& t : shuffled) items.push_back(Value(t));
  std::string payload = encode_payload(doc_of(Value(object_of({{"k", Value(items)}}))), 0);
  size_t pos = 0;
  Result<uint64_t> count = decode_varint(payload, pos);
  ASSERT_TRUE(count.ok());
  // The table is the key "k" plus one entry per distinct text; a value text equal to "k" would be
  // stored only once, as the key.
  ASSERT_EQ(*count, texts.size() + (texts.count("k") ? 0 : 1));
  std::vector<std::string> table;
  for (uint64_t i = 0; i < *count; ++i) {
    Result<uint64_t> size = decode_varint(payload, pos);
    ASSERT_TRUE(size.ok());
    table.push_back(payload.substr(pos, *size));
    pos += *size;
  }
  ASSERT_EQ(table.front(), "k");
  std::vector<std::string> group(table.begin() + 1, table.end());
  // Putting "k" back at its sorted place lets the group be compared with the whole set.
  if (texts.count("k")) group.insert(std::lower_bound(group.begin(), group.end(), "k"), "k");
  EXPECT_EQ(group, std::vector<std::string>(texts.begin(), texts.end()));
}

TEST(Encoder, LargeStringTableCountTakesTwoBytes) {
  Object root;
  for (int i = 0; i < 128; ++i) root.insert_or_assign("k" + std::to_string(i), Value());
  std::string payload = encode_payload(doc_of(Value(root)), 0);
  // A count of 128 does not fit in seven bits, so its varint is 0x80 0x01.
  EXPECT_EQ(payload.substr(0, 2), bytes({0x80, 0x01}));
}

// Bits seen here: 0x01 active, 0x04 sections (metadata in an unresolved compile), 0x08 resolved.
// Includes alone set nothing, and a resolved compile drops sections even when active; the four
// remaining flags bring "every flag" to 0x77.
TEST(Encoder, FlagsAndSections) {
  ParseResult with_markers = active_port_doc();
  with_markers.includes.push_back(Include{"other.volp", "other"});

  ParseResult active_plain = doc_of(object_of({{"a", Value(1)}}));
  active_plain.active = true;
  active_plain.includes.push_back(Include{"other.volp", "other"});

  ParseResult static_with_meta = active_port_doc();
  static_with_meta.active = false;

  ParseResult all = active_port_doc();
  all.locked = all.tool = all.schema = all.llm = true;

  const struct {
    const char* name;
    const ParseResult* doc;
    bool resolved;
    uint8_t flags;
  } cases[] = {
      {"markers, unresolved", &with_markers, false, 0x05},
      {"markers, resolved", &with_markers, true, 0x09},
      {"active without markers", &active_plain, false, 0x01},
      {"static, resolved", &static_with_meta, true, 0x08},
      {"every flag", &all, false, 0x77},
  };
  for (const auto& c : cases) {
    Result<std::string> file = compile(*c.doc, c.resolved);
    ASSERT_TRUE(file.ok()) << c.name;
    EXPECT_EQ(static_cast<uint8_t>((*file)[6]), c.flags) << c.name;
    Result<ParseResult> back = decode(*file);
    ASSERT_TRUE(back.ok()) << c.name;
    bool sections = c.flags & flag_sections;
    EXPECT_EQ(back->metadata.empty(), !sections) << c.name;
    // Includes are decoded only when the sections bit was written, so the include of the plain
    // active document is lost.
    EXPECT_EQ(back->includes.size(), sections ? c.doc->includes.size() : 0u) << c.name;
    if (sections) {
      EXPECT_EQ(back->metadata, c.doc->metadata) << c.name;
      EXPECT_EQ(back->includes, c.doc->includes) << c.name;
    }
  }
  // Without sections nothing follows the root.
  Result<std::string> resolved = compile(with_markers, true);
  ASSERT_TRUE(resolved.ok());
  // Only "port" is in the table: once sections are dropped the marker texts are not interned.
  EXPECT_EQ(payload_of(*resolved), bytes({0x01, 0x04}) + "port" + bytes({0x07, 0x01, 0x00, 0x03, 0xA0, 0x7E}));
}

TEST(Encoder, UsesAreNeverStored) {
  ParseResult doc;
  doc.uses.push_back(UseDirective{"@acme/tools", "tools"});
  doc.llm = true;
  Result<std::string> file = compile(doc, false);
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(static_cast<uint8_t>((*file)[6]), flag_llm);
  // The use directive leaves no trace: the payload equals the empty document's, and only the llm
  // flag is set.
  EXPECT_EQ(payload_of(*file), bytes({0x00, 0x07, 0x00}));
}

// Constraint data follows min, max, type_name, pattern, enum_values whatever
// the bit order; the walk interns "" then k then t then p.
TEST(Encoder, ConstraintsRecordOrder) {
  ParseResult doc;
  Constraints c;
  c.min = 1.0;
  c.pattern = "p";
  c.type_name = "t";
  // required takes a bit in the mask but adds no bytes after it.
  c.required = true;
  // An empty enum list is still recorded, as a count of 0, which an absent list would not be.
  c.enum_values = std::vector<std::string>{};
  Meta meta;
  meta.constraints = c;
  meta.type_hint = "t";
  doc.metadata.set("", "k", meta);
  // header_flags sets the sections bit because metadata is present, so the metadata and the
  // include count follow the root.
  std::string payload = encode_payload(doc, header_flags(doc, false));
  std::string table = bytes({0x04, 0x00, 0x01, 'k', 0x01, 't', 0x01, 'p'});
  std::string expected = table + bytes({0x07, 0x00}) +                        // root {}
                         bytes({0x01, 0x00, 0x01, 0x01, 0x00, 0x00}) +          // "" -> k, no markers or args
                         bytes({0x01, 0x02}) +                                  // hint t
                         bytes({0x01, 0x6D, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}) +     // mask, min 1.0
                         bytes({0x02, 0x03, 0x00}) +                            // type t, pattern p, empty enum
                         bytes({0x00});                                         // no includes
  EXPECT_EQ(payload, expected);
  // decode_payload takes the header flags as a separate argument; flag_sections tells it that
  // sections follow the root.
  Result<ParseResult> back = decode_payload(payload, flag_sections);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->metadata, doc.metadata);
}

TEST(Encoder, SecretIsStoredMasked) {
  Object root = object_of({{"token", Value(Secret{"hunter2"})}});
  std::string payload = encode_payload(doc_of(Value(root)), 0);
  EXPECT_EQ(payload.find("hunter2"), std::string::npos);
  // "[SECRET]" takes the table slot that the plain text would have used, and tag 0x08 refers to it
  // by index 1.
  EXPECT_EQ(payload, bytes({0x02, 0x05}) + "token" + bytes({0x08}) + "[SECRET]" + bytes({0x07, 0x01, 0x00, 0x08, 0x01}));
  Result<ParseResult> back = decode_payload(payload, 0);
  ASSERT_TRUE(back.ok());
  // The decoder restores the secret kind, though the text it holds cannot be the original one.
  ASSERT_TRUE(back->root.as_object().find("token")->is_secret());
}

TEST(Encoder, RefusesPayloadBeyondLengthField) {
  // 2^32 bytes of address space that is never touched: the size alone decides.
  const size_t size = size_t{1} << 32;
  // PROT_READ with MAP_NORESERVE reserves the range without committing memory, and no page is
  // touched, so the test needs address space, not RAM.
  void* area = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (area == MAP_FAILED) GTEST_SKIP() << "cannot reserve 4 GiB of address space";
  // 2^32 is one byte more than the largest value of the 32-bit length field, 4294967295.
  Result<std::string> file = assemble(0, std::string_view(static_cast<const char*>(area), size));
  munmap(area, size);
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error().kind, ErrorKind::Value);
  EXPECT_EQ(file.error().message, "payload of 4294967296 bytes does not fit the .volpb length field (at most 4294967295 bytes)");
}

}  // namespace
}  // namespace volp::binary
