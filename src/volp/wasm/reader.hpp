// Reading the binary format: bytes, LEB128 integers (padded encodings up to
// the maximal length are accepted, as linkers write them), floats, names.
// Every read checks the end of input; on failure the reader records the first
// problem and its offset, and later reads fail too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "volp/wasm/error.hpp"

namespace volp::wasm {

class Reader {
 public:
  Reader(const uint8_t* base, size_t begin, size_t end) : base_(base), p_(base + begin), end_(base + end) {}

  size_t offset() const { return static_cast<size_t>(p_ - base_); }
  size_t remaining() const { return static_cast<size_t>(end_ - p_); }
  bool at_end() const { return p_ == end_; }
  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }
  size_t error_offset() const { return error_offset_; }
  const uint8_t* base() const { return base_; }
  Fault fault() const { return fault_; }

  // Records the first failure (at the current offset) and returns false.
  bool fail(std::string_view message, Fault fault = Fault::Malformed);
  bool fail_at(size_t offset, std::string_view message, Fault fault = Fault::Malformed);
  // A reader over the next n bytes; this one moves past them.
  bool sub(size_t n, Reader& out) {
    if (remaining() < n) return fail("length out of bounds");
    out = Reader(base_, offset(), offset() + n);
    p_ += n;
    return true;
  }
  // Takes over the failure of a sub-reader.
  bool fail_from(const Reader& other) { return fail_at(other.error_offset_, other.error_, other.fault_); }

  bool byte(uint8_t& out) {
    if (p_ == end_) return fail("unexpected end");
    out = *p_++;
    return true;
  }
  bool peek(uint8_t& out) const {
    if (p_ == end_) return false;
    out = *p_;
    return true;
  }
  bool skip(size_t n) {
    if (remaining() < n) return fail("unexpected end");
    p_ += n;
    return true;
  }

  bool u32(uint32_t& out) {
    // Fast path: one byte.
    if (p_ != end_ && *p_ < 0x80) {
      out = *p_++;
      return true;
    }
    return u32_slow(out);
  }
  bool s32(int32_t& out);
  bool s33(int64_t& out);
  bool s64(int64_t& out);
  bool f32_bits(uint32_t& out) {
    if (remaining() < 4) return fail("unexpected end");
    std::memcpy(&out, p_, 4);
    p_ += 4;
    return true;
  }
  bool f64_bits(uint64_t& out) {
    if (remaining() < 8) return fail("unexpected end");
    std::memcpy(&out, p_, 8);
    p_ += 8;
    return true;
  }
  // A length-prefixed UTF-8 name.
  bool name(std::string& out);

 private:
  bool u32_slow(uint32_t& out);

  const uint8_t* base_;
  const uint8_t* p_;
  const uint8_t* end_;
  std::string error_;
  size_t error_offset_ = 0;
  Fault fault_ = Fault::Malformed;
};

// True when the bytes are well-formed UTF-8 (no overlongs, surrogates or
// code points above U+10FFFF).
bool valid_utf8(const uint8_t* p, size_t n);

}  // namespace volp::wasm
