// The compressor's two-piece road on any bytes and any seam: the joined
// stream must inflate, with libdeflate and with zlib, to exactly the input,
// and end exactly where its bytes end.
#include <libdeflate.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "volp/binary/deflate.hpp"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "two-piece stream: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size < 4) return 0;
  // The first two bytes place the seam; the rest is the payload.
  size_t where = bytes[0] | (bytes[1] << 8);
  std::string_view data(reinterpret_cast<const char*>(bytes) + 2, size - 2);
  size_t split = 1 + where % (data.size() - 1);
  std::string out;
  if (!volp::binary::deflate_in_two_pieces(out, data, split).ok()) fail("compression failed");

  std::string back(data.size() + 1, '\0');
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  size_t in_used = 0, actual = 0;
  libdeflate_result rc =
      libdeflate_deflate_decompress_ex(d, out.data(), out.size(), back.data(), back.size(), &in_used, &actual);
  libdeflate_free_decompressor(d);
  if (rc != LIBDEFLATE_SUCCESS || in_used != out.size()) fail("libdeflate does not read it whole");
  if (actual != data.size() || std::memcmp(back.data(), data.data(), data.size()) != 0) fail("libdeflate differs");

  z_stream zs;
  std::memset(&zs, 0, sizeof zs);
  if (inflateInit2(&zs, -15) != Z_OK) fail("inflateInit2");
  zs.next_in = reinterpret_cast<Bytef*>(out.data());
  zs.avail_in = static_cast<uInt>(out.size());
  zs.next_out = reinterpret_cast<Bytef*>(back.data());
  zs.avail_out = static_cast<uInt>(back.size());
  int zrc = inflate(&zs, Z_FINISH);
  bool whole = zrc == Z_STREAM_END && zs.avail_in == 0 && zs.total_out == data.size();
  inflateEnd(&zs);
  if (!whole || std::memcmp(back.data(), data.data(), data.size()) != 0) fail("zlib differs");
  return 0;
}
