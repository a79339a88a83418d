// Raw DEFLATE (RFC 1951, no zlib or gzip wrapper) for the compiled form.
// Whole buffers go through libdeflate; zlib's streaming inflater steps in
// only where libdeflate cannot answer: to describe a bad stream, to count the
// true length of a stream that inflates to more than is kept, and to find the
// block boundaries where two compressed pieces are joined.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "volp/result.hpp"

namespace volp::binary {

// Appends `data` compressed as one raw DEFLATE stream by libdeflate at level
// 10, ended by a final block. A payload of at least 256 KiB with a `split`
// inside it is compressed in two pieces at once, the bytes before `split` on
// a second thread: the first piece's stream is made to go on (its final bit
// cleared, a sync flush after it) and the second's follows it, so any
// inflater reads one stream. The second piece starts without the first's
// window, which costs a few hundred bytes at the seam. A compressor that
// cannot be allocated throws std::bad_alloc, as any allocation does.
//
// Below min_split_payload a second thread does not pay for itself.
inline constexpr size_t min_split_payload = 256 * 1024;
Status deflate_append(std::string& out, std::string_view data, size_t split = 0);

// The two-piece road of deflate_append whatever the size (0 < split <
// data.size()).
Status deflate_in_two_pieces(std::string& out, std::string_view data, size_t split);

// The two-piece road in two steps, so that the first piece is compressed
// while the caller is still writing the second: start copies the first
// piece and sets it going, finish compresses the second and appends the
// whole stream. The second thread touches only that copy and the buffers
// made for it before it starts; destroying a started deflater waits for it.
class TwoPieceDeflater {
 public:
  TwoPieceDeflater();
  ~TwoPieceDeflater();
  TwoPieceDeflater(const TwoPieceDeflater&) = delete;
  TwoPieceDeflater& operator=(const TwoPieceDeflater&) = delete;

  Status start(std::string_view first);
  bool started() const;
  Status finish(std::string& out, std::string_view second);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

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
