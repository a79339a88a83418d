// Raw DEFLATE (RFC 1951, no zlib or gzip wrapper) for the compiled form.
// Whole buffers go through libdeflate; zlib's streaming inflater steps in
// only where libdeflate cannot answer: to describe a bad stream and to count
// the true length of a stream that inflates to more than is kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "volp/result.hpp"

namespace volp::binary {

// Appends `data` compressed as one raw DEFLATE stream by libdeflate at level
// 10, ended by a final block: one call on the caller's thread. A compressor
// that cannot be allocated throws std::bad_alloc, as any allocation does.
Status deflate_append(std::string& out, std::string_view data);

// The most bytes a raw DEFLATE stream of `compressed` bytes can inflate to:
// one length/distance pair (two bits at best) yields at most 258 bytes.
inline uint64_t max_inflated_size(uint64_t compressed) { return compressed * 1032 + 258; }

struct Inflated {
  std::unique_ptr<char[]> data;  // the first `kept` bytes of the output
  size_t kept = 0;
  uint64_t total = 0;  // the stream's whole inflated length
};

// Inflates the raw DEFLATE stream at the start of `in` (bytes after its final
// block are ignored), keeping at most `keep` bytes of output and counting the
// rest (with `keep` 0 it only counts). The buffer is allocated once, at
// most `keep` bytes and never more than the stream could possibly produce. A bad or unfinished stream fails
// with ErrorKind::Binary and "decompression failed: " plus the reason.
Result<Inflated> inflate_raw(std::string_view in, uint64_t keep);

}  // namespace volp::binary
