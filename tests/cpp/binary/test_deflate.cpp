// The compressor: a payload compressed in two pieces is one raw DEFLATE
// stream that zlib and libdeflate both read whole, wherever the seam falls;
// small payloads take one call; the seam costs next to nothing on a
// document's payload.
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

TEST(Deflate, TwoPiecesAreOneStreamAtEverySeam) {
  // Many seams, so that the first piece's last block ends at every bit of
  // its last byte: the sync flush then fits in that byte or takes a new one.
  const std::string inputs[] = {mixed_data(9000, 1), std::string(5000, 'a'), mixed_data(3000, 2) + std::string(3000, '\0')};
  for (const std::string& data : inputs) {
    for (size_t split = 1; split < data.size(); split += split < 64 ? 1 : 97) {
      std::string out = "prefix";
      ASSERT_TRUE(deflate_in_two_pieces(out, data, split).ok());
      ASSERT_EQ(out.substr(0, 6), "prefix");
      expect_one_stream(std::string_view(out).substr(6), data, "split " + std::to_string(split));
    }
    std::string out;
    ASSERT_TRUE(deflate_in_two_pieces(out, data, data.size() - 1).ok());
    expect_one_stream(out, data, "last byte alone");
  }
}

TEST(Deflate, SmallOrUnsplitPayloadsTakeOneCall) {
  std::string data = mixed_data(min_split_payload - 1, 3);
  std::string single, split;
  ASSERT_TRUE(deflate_append(single, data).ok());
  ASSERT_TRUE(deflate_append(split, data, data.size() / 2).ok());
  EXPECT_EQ(split, single);
  expect_one_stream(single, data, "below the size for two pieces");

  std::string large = mixed_data(min_split_payload, 4);
  std::string whole, at_end, at_zero;
  ASSERT_TRUE(deflate_append(whole, large).ok());
  ASSERT_TRUE(deflate_append(at_end, large, large.size()).ok());
  ASSERT_TRUE(deflate_append(at_zero, large, 0).ok());
  EXPECT_EQ(at_end, whole);
  EXPECT_EQ(at_zero, whole);

  std::string empty;
  ASSERT_TRUE(deflate_append(empty, "").ok());
  expect_one_stream(empty, "", "empty");
}

// A config-like document of about 1.5 MB: the payload is split where the
// encoder says, and the seam costs less than 0.5% over one call.
TEST(Deflate, SeamCostsLittleOnADocument) {
  std::mt19937 rng(11);
  const char* words[] = {"alpha", "beta", "gamma", "delta", "edge", "cache", "proxy", "auth"};
  std::string text = "version 3\nservices\n";
  for (int i = 0; text.size() < 1500000; ++i) {
    std::string name = std::string(words[rng() % 8]) + "-" + std::to_string(i);
    text += "  " + name + "\n";
    text += "    image registry.example.com/" + name + ":" + std::to_string(rng() % 999) + "\n";
    text += "    replicas " + std::to_string(rng() % 64) + "\n";
    text += "    cpu " + std::to_string(rng() % 8000 / 1000.0) + "\n";
    text += "    path /health/" + name + "\n";
    text += "    env\n";
    for (int k = 0; k < 4; ++k) text += "      VAR_" + std::to_string(k) + " value-" + std::to_string(rng() % 1000000) + "\n";
    text += "    ports\n      - " + std::to_string(1024 + rng() % 60000) + "\n";
    text += "    note";
    for (int w = 0; w < 6; ++w) text += std::string(" ") + words[rng() % 8];
    text += "\n";
  }
  ParseResult doc = parse_with(text, true);
  size_t split = 0;
  std::string payload = encode_payload(doc, header_flags(doc, false), &split);
  ASSERT_GE(payload.size(), min_split_payload);
  ASSERT_GT(split, 0u);
  ASSERT_LT(split, payload.size());
  std::string one, two;
  ASSERT_TRUE(deflate_append(one, payload).ok());
  ASSERT_TRUE(deflate_append(two, payload, split).ok());
  EXPECT_NE(one, two);
  expect_one_stream(two, payload, "document");
  EXPECT_LT(static_cast<double>(two.size()), static_cast<double>(one.size()) * 1.005)
      << "one call " << one.size() << ", two pieces " << two.size();
}

}  // namespace
}  // namespace volp::binary
