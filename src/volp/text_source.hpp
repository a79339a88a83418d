// Text that the parser reads a piece at a time instead of from one buffer:
// a TextSource writes UTF-8 into buffers it is handed, and Segments cuts what
// it writes into segments that end on a line end, so that no line straddles
// two of them. A caller whose text is not UTF-8 already (say, a str of two
// bytes per character) converts it piece by piece and never holds a copy of
// the whole.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "volp/limits.hpp"

namespace volp {

class TextSource {
 public:
  virtual ~TextSource() = default;
  // Writes whole characters of UTF-8 into [out, out + room), as many as fit,
  // and returns the number of bytes written: 0 when the next character does
  // not fit, or when nothing is left.
  virtual size_t read(char* out, size_t room) = 0;
  // Nothing is left to read.
  virtual bool done() const = 0;
};

// Zeroed bytes after every segment: scans may load sixteen bytes at once
// from any position inside it.
inline constexpr size_t segment_padding = 16;
// The usual size of a segment; a longer line makes its segment larger.
inline constexpr size_t default_segment_bytes = 65536;
// The longest UTF-8 character.
inline constexpr size_t max_char_bytes = 4;

// The segments of a source, numbered from 0 and produced on demand. A
// segment stays until released. Input beyond max_input_bytes is cut on a
// character boundary (the source writes whole characters only).
class Segments {
 public:
  Segments(TextSource& source, size_t segment_bytes) : source_(source), segment_bytes_(std::max<size_t>(segment_bytes, 1)) {}
  Segments(const Segments&) = delete;
  Segments& operator=(const Segments&) = delete;

  // The text of segment `index`, produced when it is the next one. Segment 0
  // exists unless memory ran out (it may be empty); false past the last one.
  bool get(size_t index, const char*& begin, const char*& end) {
    while (index >= segments_.size()) {
      if (!produce()) return false;
    }
    const Segment& s = segments_[index];
    if (!s.data) return false;
    begin = s.data.get();
    end = begin + s.size;
    return true;
  }

  // Memory ran out: the text was read only up to where it did.
  bool out_of_memory() const { return out_of_memory_; }

  // Frees every segment before `index`.
  void release_before(size_t index) {
    for (size_t i = released_; i < index && i < segments_.size(); ++i) segments_[i].data.reset();
    released_ = std::max(released_, index);
  }

 private:
  struct Segment {
    std::unique_ptr<char[]> data;  // size bytes of text, then segment_padding zero bytes
    size_t size = 0;
  };

  static std::unique_ptr<char[]> allocate(size_t capacity) {
    return std::unique_ptr<char[]>(new (std::nothrow) char[capacity + segment_padding]);
  }

  // Appends the next segment; false when nothing is left (segment 0 is made
  // even then) or memory ran out.
  bool produce() {
    if (finished_ && carry_.empty() && !segments_.empty()) return false;
    size_t capacity = std::max(segment_bytes_, carry_.size() * 2);
    std::unique_ptr<char[]> data = allocate(capacity);
    if (!data) return fail();
    size_t size = carry_.size();
    if (size) std::memcpy(data.get(), carry_.data(), size);
    carry_.clear();
    for (;;) {
      while (!finished_ && size < capacity) {
        const size_t limit = max_input_bytes - total_;
        const size_t room = std::min(capacity - size, limit);
        const size_t n = room ? source_.read(data.get() + size, room) : 0;
        size += n;
        total_ += n;
        if (n == 0) {
          // Nothing left, the input limit reached, or a source that writes
          // nothing into room for any character: the text ends here.
          // Otherwise the next character needs more room than is left.
          if (source_.done() || room == limit || room >= max_char_bytes) finished_ = true;
          break;
        }
      }
      if (finished_) break;
      // Cut after the last line end; a line longer than the buffer grows it.
      const char* last = find_last_newline(data.get(), size);
      if (last) {
        const size_t cut = static_cast<size_t>(last - data.get()) + 1;
        carry_.assign(data.get() + cut, data.get() + size);
        size = cut;
        break;
      }
      std::unique_ptr<char[]> bigger = allocate(capacity * 2);
      if (!bigger) return fail();
      std::memcpy(bigger.get(), data.get(), size);
      data = std::move(bigger);
      capacity *= 2;
    }
    std::memset(data.get() + size, 0, segment_padding);
    segments_.push_back(Segment{std::move(data), size});
    return true;
  }

  // Out of memory: the text ends before this segment.
  bool fail() {
    out_of_memory_ = true;
    finished_ = true;
    carry_.clear();
    return false;
  }

  static const char* find_last_newline(const char* p, size_t n) {
    return static_cast<const char*>(memrchr(p, '\n', n));
  }

  TextSource& source_;
  const size_t segment_bytes_;
  std::vector<Segment> segments_;
  std::vector<char> carry_;  // text after the last line end of the newest segment
  size_t released_ = 0;
  size_t total_ = 0;  // bytes read from the source
  bool finished_ = false;
  bool out_of_memory_ = false;
};

}  // namespace volp
