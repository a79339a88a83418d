// The compressor: whatever the payload (empty, tiny, incompressible, a large
// document), it appends one raw DEFLATE stream that zlib and libdeflate both
// read whole, ending exactly where the bytes end, and leaves what was before
// it in the buffer alone.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>

#include "helpers.hpp"
#include "volp/binary/deflate.hpp"
#include "volp/binary/encoder.hpp"
#include "volp/parser.hpp"

namespace volp::binary {
namespace {

// zlib's inflater over the whole stream: the output, and whether the stream
// ended at its final block exactly where the bytes end.
std::string zlib_inflate(std::string_view stream, size_t expected, bool& ended_at_end) {
  z_stream zs;
  std::memset(&zs, 0, sizeof zs);
  EXPECT_EQ(inflateInit2(&zs, -15), Z_OK);
  std::string out(expected + 16, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  zs.avail_in = static_cast<uInt>(stream.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = inflate(&zs, Z_FINISH);
  ended_at_end = rc == Z_STREAM_END && zs.avail_in == 0;
  out.resize(zs.total_out);
  inflateEnd(&zs);
  return out;
}

std::string libdeflate_inflate(std::string_view stream, size_t expected) {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  std::string out(expected + 16, '\0');
  size_t in_used = 0, actual = 0;
  libdeflate_result rc =
      libdeflate_deflate_decompress_ex(d, stream.data(), stream.size(), out.data(), out.size(), &in_used, &actual);
  libdeflate_free_decompressor(d);
  if (rc != LIBDEFLATE_SUCCESS || in_used != stream.size()) return "<failed>";
  out.resize(actual);
  return out;
}

void expect_one_stream(std::string_view stream, std::string_view data, const std::string& label) {
  bool ended_at_end = false;
  EXPECT_EQ(zlib_inflate(stream, data.size(), ended_at_end), data) << label;
  EXPECT_TRUE(ended_at_end) << label;
  EXPECT_EQ(libdeflate_inflate(stream, data.size()), data) << label;
}

std::string mixed_data(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string out;
  const char* words[] = {"alpha", "registry.example.com/", "value-", "\x01\x02\x03", "health", " "};
  while (out.size() < size) {
    if (rng() % 4 == 0) {
      for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(rng()));
    } else {
      out += words[rng() % 6];
      out += std::to_string(rng() % 1000);
    }
  }
  out.resize(size);
  return out;
}

// A config-like document of about `size` bytes of text.
std::string document_text(size_t size) {
  std::mt19937 rng(11);
  const char* words[] = {"alpha", "beta", "gamma", "delta", "edge", "cache", "proxy", "auth"};
  std::string text = "version 3\nservices\n";
  for (int i = 0; text.size() < size; ++i) {
    std::string name = std::string(words[rng() % 8]) + "-" + std::to_string(i);
    text += "  " + name + "\n";
    text += "    image registry.example.com/" + name + ":" + std::to_string(rng() % 999) + "\n";
    text += "    replicas " + std::to_string(rng() % 64) + "\n";
    text += "    path /health/" + name + "\n";
    text += "    env\n";
    for (int k = 0; k < 4; ++k) text += "      VAR_" + std::to_string(k) + " value-" + std::to_string(rng() % 1000000) + "\n";
    text += "    note";
    for (int w = 0; w < 6; ++w) text += std::string(" ") + words[rng() % 8];
    text += "\n";
  }
  return text;
}

TEST(Deflate, AnyPayloadIsOneStreamAfterWhatWasThere) {
  std::mt19937 rng(7);
  std::string noise(70000, '\0');
  for (char& c : noise) c = static_cast<char>(rng());
  ParseResult doc = parse_with(document_text(600000), true);
  const std::pair<std::string, std::string> inputs[] = {
      {"empty", ""},
      {"one byte", "x"},
      {"runs", std::string(5000, 'a') + std::string(3000, '\0')},
      {"mixed", mixed_data(9000, 1)},
      {"incompressible", noise},
      {"document payload", encode_payload(doc, header_flags(doc, false))},
  };
  for (const auto& [label, data] : inputs) {
    std::string out = "prefix";
    ASSERT_TRUE(deflate_append(out, data).ok()) << label;
    ASSERT_EQ(out.substr(0, 6), "prefix") << label;
    expect_one_stream(std::string_view(out).substr(6), data, label);
  }
}

// Level 10 of libdeflate is the point of using it: a document's payload
// comes out no larger than zlib's best, and the same bytes every time.
TEST(Deflate, DocumentPayloadIsNoLargerThanZlibNineAndRepeatable) {
  ParseResult doc = parse_with(document_text(600000), true);
  std::string payload = encode_payload(doc, header_flags(doc, false));
  std::string ours, again;
  ASSERT_TRUE(deflate_append(ours, payload).ok());
  ASSERT_TRUE(deflate_append(again, payload).ok());
  EXPECT_EQ(ours, again);
  EXPECT_LE(ours.size(), testing::zlib_deflate(payload).size());
}

}  // namespace
}  // namespace volp::binary
