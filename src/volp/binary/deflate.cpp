#include "volp/binary/deflate.hpp"

#include <libdeflate.h>
#include <pthread.h>
#include <signal.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <thread>

namespace volp::binary {
namespace {

// libdeflate's levels above 9 search harder than zlib's 9 (near-optimal
// parsing); on compiled payloads 10 is both smaller and faster than 9.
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

// Appends `data` as a complete raw DEFLATE stream.
void compress_into(std::string& out, std::string_view data) {
  std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(new_compressor());
  size_t bound = libdeflate_deflate_compress_bound(compressor.get(), data.size());
  size_t start = out.size();
  out.resize(start + bound);
  size_t written =
      libdeflate_deflate_compress(compressor.get(), data.data(), data.size(), out.data() + start, bound);
  out.resize(start + written);  // the bound always suffices, so written > 0
}

// One piece of a payload compressed on its own, with everything it needs
// allocated beforehand by the calling thread: the thread that compresses it
// calls no allocator, so no malloc arena is made for that thread (an idle
// arena would later serve the calling thread's allocations and blur its
// memory limits).
struct Piece {
  std::string_view in;
  libdeflate_compressor* compressor = nullptr;
  std::string out;  // sized to the compressor's bound beforehand
  size_t written = 0;
  // Seams of a piece that others follow: the bit offsets of its final
  // block's header and of the end of that block, found by zlib's inflater,
  // which stops at every block boundary. Its state and window come from
  // `zone`.
  bool find_seams = false;
  bool seams_found = false;
  uint64_t last_header = 0;
  uint64_t end = 0;
  size_t zone_used = 0;
  alignas(std::max_align_t) unsigned char zone[64 * 1024];
  char scratch[64 * 1024];
};

voidpf zone_alloc(voidpf opaque, uInt items, uInt size) {
  Piece* piece = static_cast<Piece*>(opaque);
  size_t bytes = (size_t{items} * size + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
  if (bytes > sizeof piece->zone - piece->zone_used) return Z_NULL;
  voidpf at = piece->zone + piece->zone_used;
  piece->zone_used += bytes;
  return at;
}
void zone_free(voidpf, voidpf) {}

void find_seams(Piece& piece) {
  z_stream zs;
  std::memset(&zs, 0, sizeof zs);
  zs.zalloc = zone_alloc;
  zs.zfree = zone_free;
  zs.opaque = &piece;
  if (inflateInit2(&zs, -15) != Z_OK) return;
  const Bytef* begin = reinterpret_cast<const Bytef*>(piece.out.data());
  size_t fed = 0;
  uint64_t last_header = 0;  // the header of the block being read
  for (;;) {
    if (zs.avail_in == 0 && fed < piece.written) {
      uint64_t slice = std::min<uint64_t>(piece.written - fed, zlib_slice);
      zs.next_in = const_cast<Bytef*>(begin + fed);
      zs.avail_in = static_cast<uInt>(slice);
      fed += slice;
    }
    zs.next_out = reinterpret_cast<Bytef*>(piece.scratch);
    zs.avail_out = sizeof piece.scratch;
    int rc = inflate(&zs, Z_BLOCK);
    if (rc != Z_OK && rc != Z_BUF_ERROR) break;
    // data_type: the unused bits of the last byte read (0 to 7), +64 once
    // the final block's header has been read, +128 at a block boundary.
    if (zs.data_type & 128) {
      uint64_t at = static_cast<uint64_t>(zs.next_in - begin) * 8 - (zs.data_type & 7);
      if (zs.data_type & 64) {
        piece.last_header = last_header;
        piece.end = at;
        piece.seams_found = true;
        break;
      }
      last_header = at;
    } else if (rc == Z_BUF_ERROR && zs.avail_in == 0 && fed == piece.written) {
      break;
    }
  }
  inflateEnd(&zs);
}

void* compress_piece(void* arg) {
  Piece& piece = *static_cast<Piece*>(arg);
  piece.written = libdeflate_deflate_compress(piece.compressor, piece.in.data(), piece.in.size(), piece.out.data(),
                                              piece.out.size());
  if (piece.find_seams) find_seams(piece);
  return nullptr;
}

struct PieceCompressor {
  libdeflate_compressor* compressor;
  ~PieceCompressor() { libdeflate_free_compressor(compressor); }
};

// Appends the first piece's stream made to go on: the final block's BFINAL
// bit cleared, the bits after its end-of-block code dropped, and an empty
// stored block (a sync flush) to reach a byte boundary, so that the next
// piece's stream follows it byte for byte.
void append_continued(std::string& out, const Piece& piece) {
  size_t start = out.size();
  out.append(piece.out.data(), (piece.end + 7) / 8);
  char* bytes = out.data() + start;
  bytes[piece.last_header / 8] = static_cast<char>(bytes[piece.last_header / 8] & ~(1u << (piece.last_header % 8)));
  unsigned used = piece.end % 8;
  if (used != 0) out.back() = static_cast<char>(out.back() & ((1u << used) - 1));
  // The stored block's three header bits (not final, type 00) are zero: they
  // fit in the free bits of the last byte or take a new one.
  if (used == 0 || used > 5) out.push_back('\0');
  out.append("\x00\x00\xff\xff", 4);
}

}  // namespace

// The first piece on a second thread, the second on the calling thread; the
// bytes do not depend on which thread does what.
struct TwoPieceDeflater::State {
  std::string first;  // the first piece's own copy: the caller's buffer may still grow
  Piece head;
  Piece tail;
  PieceCompressor head_compressor{nullptr};
  PieceCompressor tail_compressor{nullptr};
  pthread_t worker{};
  bool threaded = false;
  bool started = false;
};

TwoPieceDeflater::TwoPieceDeflater() = default;

TwoPieceDeflater::~TwoPieceDeflater() {
  if (state_ && state_->threaded) pthread_join(state_->worker, nullptr);
}

bool TwoPieceDeflater::started() const { return state_ && state_->started; }

Status TwoPieceDeflater::start(std::string_view first) {
  auto state = std::make_unique<State>();
  State& s = *state;
  s.head_compressor.compressor = new_compressor();
  s.tail_compressor.compressor = new_compressor();
  s.first.assign(first);
  s.head.in = s.first;
  s.head.compressor = s.head_compressor.compressor;
  s.head.out.resize(libdeflate_deflate_compress_bound(s.head.compressor, first.size()));
  s.head.find_seams = true;
  s.tail.compressor = s.tail_compressor.compressor;
  if (std::thread::hardware_concurrency() != 1) {
    // The thread starts with every signal blocked, so that signals keep
    // going to the threads that handle them.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    s.threaded = pthread_create(&s.worker, nullptr, compress_piece, &s.head) == 0;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
  s.started = true;
  state_ = std::move(state);
  return Ok{};
}

Status TwoPieceDeflater::finish(std::string& out, std::string_view second) {
  State& s = *state_;
  s.tail.in = second;
  s.tail.out.resize(libdeflate_deflate_compress_bound(s.tail.compressor, second.size()));
  compress_piece(&s.tail);
  if (s.threaded) {
    pthread_join(s.worker, nullptr);
    s.threaded = false;
  } else {
    compress_piece(&s.head);
  }
  if (!s.head.seams_found) {
    // Not for a stream libdeflate made; one call is always right.
    s.first.append(second);
    compress_into(out, s.first);
    return Ok{};
  }
  out.reserve(out.size() + s.head.written + 5 + s.tail.written);
  append_continued(out, s.head);
  out.append(s.tail.out.data(), s.tail.written);
  return Ok{};
}

Status deflate_in_two_pieces(std::string& out, std::string_view data, size_t split) {
  TwoPieceDeflater deflater;
  VOLP_TRY_STATUS(deflater.start(data.substr(0, split)));
  return deflater.finish(out, data.substr(split));
}

Status deflate_append(std::string& out, std::string_view data, size_t split) {
  if (split == 0 || split >= data.size() || data.size() < min_split_payload) {
    compress_into(out, data);
    return Ok{};
  }
  return deflate_in_two_pieces(out, data, split);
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
