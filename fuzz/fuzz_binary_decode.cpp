// The binary decoder on any bytes: as a whole file, and as a bare payload
// whose first byte is the flags (so that mutations reach the payload reader
// without going through DEFLATE). Then the same bytes, when they are UTF-8
// (as every text from Python is), as VOLP text: compiled and decompiled, they
// must give the text writer's rendering of the tree.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "volp/binary/decoder.hpp"
#include "volp/binary/encoder.hpp"
#include "volp/parser.hpp"
#include "volp/unicode.hpp"

namespace {

// A decoded document may take at most this much: keeps a small input from
// legitimately building a tree larger than the fuzzer's memory limit.
constexpr uint64_t fuzz_decoded_bytes = 64 << 20;

// The encoder writes keys in byte-wise order; list-item objects keep it.
volp::Value sorted_copy(const volp::Value& v) {
  if (const volp::Array* items = v.if_array()) {
    volp::Array out;
    out.reserve(items->size());
    for (const volp::Value& item : *items) out.push_back(sorted_copy(item));
    return volp::Value(std::move(out));
  }
  if (const volp::Object* obj = v.if_object()) {
    volp::Object out;
    for (const volp::ObjectEntry* e : obj->sorted_entries()) out.append_unique(e->key, sorted_copy(e->value));
    return volp::Value(std::move(out));
  }
  return v;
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

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const volp::binary::DecodeLimits limits{volp::max_binary_depth, fuzz_decoded_bytes};

  (void)volp::binary::decompile(bytes, limits);
  if (size > 0) {
    auto doc = volp::binary::decode_payload(bytes.substr(1), data[0], limits);
    if (doc.ok()) {
      // The decoded cost is an upper estimate: a document it admits never
      // needs more for its payload, its text and that text's str.
      const std::string text = volp::binary::to_text(*doc);
      if (size - 1 + text.size() * (1 + str_width(text)) > fuzz_decoded_bytes) {
        fail("decoded cost underestimated", std::to_string(text.size()) + " bytes of text");
      }
    }
  }

  if (!volp::is_valid_utf8(bytes)) return 0;
  volp::ParseResult parsed = volp::parse_with(bytes, true);
  volp::ParseResult expected;
  expected.root = sorted_copy(parsed.root);
  expected.active = parsed.active;
  expected.locked = parsed.locked;
  expected.tool = parsed.tool;
  expected.schema = parsed.schema;
  expected.llm = parsed.llm;
  const std::string want = volp::binary::to_text(expected);
  for (bool resolved : {false, true}) {
    auto file = volp::binary::compile(parsed, resolved);
    if (!file.ok()) fail("compile failed", file.error().message);
    auto text = volp::binary::decompile(*file);
    if (!text.ok()) fail("own file rejected", text.error().message);
    if (*text != want) fail("round trip differs", *text + "\n--- expected ---\n" + want);
  }
  return 0;
}
