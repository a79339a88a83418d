#include "volp/binary/deflate.hpp"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace volp::binary {
namespace {

// libdeflate's levels above 9 search harder than zlib's 9 (near-optimal
// parsing): on compiled payloads 10 is smaller than 9 (and faster on some).
constexpr int compression_level = 10;
// zlib counts its buffers in 32-bit unsigned ints; feed it in slices.
constexpr uint64_t zlib_slice = uint64_t{1} << 30;

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

[[gnu::cold, gnu::noinline]] Error inflate_error(const char* reason) {
  return Error{ErrorKind::Binary, std::string("decompression failed: ") + reason};
}

[[gnu::cold, gnu::noinline]] Error out_of_memory() {
  return Error{ErrorKind::Value, "out of memory"};
}

std::unique_ptr<char[]> allocate(uint64_t size) {
  if (size > std::numeric_limits<size_t>::max()) return nullptr;
  return std::unique_ptr<char[]>(new (std::nothrow) char[size == 0 ? 1 : size]);
}

// zlib's streaming inflate over the whole stream: keeps the first `keep`
// bytes in a buffer that starts at twice the input length and doubles, and
// counts the rest through a scratch buffer. It decides validity on its own,
// so any stream zlib accepts decodes even where libdeflate declined it.
Result<Inflated> inflate_streaming(std::string_view in, uint64_t keep) {
  z_stream zs;
  std::memset(&zs, 0, sizeof zs);
  if (inflateInit2(&zs, -15) != Z_OK) return out_of_memory();
  struct End {
    z_stream* zs;
    ~End() { inflateEnd(zs); }
  } end{&zs};

  Inflated result;
  uint64_t capacity = 0;
  char scratch[65536];
  size_t fed = 0;
  for (;;) {
    if (zs.avail_in == 0 && fed < in.size()) {
      uint64_t slice = std::min<uint64_t>(in.size() - fed, zlib_slice);
      zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + fed));
      zs.avail_in = static_cast<uInt>(slice);
      fed += slice;
    }
    char* out;
    uint64_t room;
    if (result.total < keep) {
      if (result.total == capacity) {
        uint64_t grown = capacity == 0 ? std::max<uint64_t>(in.size() * 2, 4096) : capacity * 2;
        grown = std::min(grown, keep);
        std::unique_ptr<char[]> bigger = allocate(grown);
        if (!bigger) return out_of_memory();
        if (capacity) std::memcpy(bigger.get(), result.data.get(), capacity);
        result.data = std::move(bigger);
        capacity = grown;
      }
      out = result.data.get() + result.total;
      room = std::min(capacity - result.total, zlib_slice);
    } else {
      out = scratch;
      room = sizeof scratch;
    }
    zs.next_out = reinterpret_cast<Bytef*>(out);
    zs.avail_out = static_cast<uInt>(room);
    int rc = inflate(&zs, Z_NO_FLUSH);
    uint64_t produced = room - zs.avail_out;
    result.total += produced;
    if (rc == Z_STREAM_END) break;
    if (rc == Z_OK || rc == Z_BUF_ERROR) {
      if (produced == 0 && zs.avail_in == 0 && fed == in.size()) {
        return inflate_error("stream ends before its final block");
      }
      continue;
    }
    if (rc == Z_MEM_ERROR) return out_of_memory();
    return inflate_error(zs.msg ? zs.msg : "invalid deflate stream");
  }
  result.kept = static_cast<size_t>(std::min(result.total, keep));
  return result;
}

// A compressor that cannot be allocated fails like any other allocation.
libdeflate_compressor* new_compressor() {
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(compression_level);
  if (!compressor) throw std::bad_alloc();
  return compressor;
}

}  // namespace

Status deflate_append(std::string& out, std::string_view data) {
  std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(new_compressor());
  size_t bound = libdeflate_deflate_compress_bound(compressor.get(), data.size());
  size_t start = out.size();
  out.resize(start + bound);
  size_t written =
      libdeflate_deflate_compress(compressor.get(), data.data(), data.size(), out.data() + start, bound);
  out.resize(start + written);  // the bound always suffices, so written > 0
  return Ok{};
}

Result<Inflated> inflate_raw(std::string_view in, uint64_t keep) {
  uint64_t capacity = std::min(keep, max_inflated_size(in.size()));
  if (capacity > 0) {
    std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(libdeflate_alloc_decompressor());
    std::unique_ptr<char[]> buffer = allocate(capacity);
    if (!decompressor || !buffer) return out_of_memory();
    size_t actual = 0;
    libdeflate_result rc = libdeflate_deflate_decompress(decompressor.get(), in.data(), in.size(), buffer.get(),
                                                         static_cast<size_t>(capacity), &actual);
    if (rc == LIBDEFLATE_SUCCESS) {
      Inflated result;
      result.data = std::move(buffer);
      result.kept = actual;
      result.total = actual;
      return result;
    }
    if (rc == LIBDEFLATE_INSUFFICIENT_SPACE && capacity == keep) {
      // More output than is kept: only the stream's validity and its true
      // length are still open, so count without keeping anything.
      return inflate_streaming(in, 0);
    }
  }
  return inflate_streaming(in, keep);
}

}  // namespace volp::binary
