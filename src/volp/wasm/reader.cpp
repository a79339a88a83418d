/*
 * Decodes the primitive pieces of the binary format from a byte range: unsigned and signed LEB128
 * integers of 32, 33 and 64 bits, and length-prefixed names checked as UTF-8. Each decoder moves
 * p_ forward and sends any problem through fail or fail_at. Those keep only the first message,
 * offset and fault, then move p_ to end_, so every later read sees the end of input. valid_utf8 is
 * a free function that name calls.
 */
#include "volp/wasm/reader.hpp"

#include "volp/wasm/limits.hpp"

namespace volp::wasm {

// The offset is where p_ stands when the failure happens, so a decoder that has already consumed
// bytes reports the position after them.
bool Reader::fail(std::string_view message, Fault fault) { return fail_at(offset(), message, fault); }

bool Reader::fail_at(size_t offset, std::string_view message, Fault fault) {
  // Only the first failure is kept; a later one leaves message, offset and fault unchanged but
  // still moves p_ to the end.
  if (error_.empty()) {
    // An empty message becomes "malformed" so that failed(), which tests error_ for emptiness,
    // still turns true.
    error_ = message.empty() ? std::string("malformed") : std::string(message);
    error_offset_ = offset;
    fault_ = fault;
  }
  p_ = end_;  // later reads fail at once
  return false;
}

bool Reader::u32_slow(uint32_t& out) {
  uint32_t result = 0;
  // Five 7-bit groups cover 32 bits; the fifth byte may carry only 4 payload bits (28 + 4 = 32).
  for (int i = 0; i < 5; ++i) {
    if (p_ == end_) return fail("unexpected end");
    uint8_t b = *p_++;
    if (i == 4) {
      if (b & 0x80) return fail("integer representation too long");
      // Mask 0x70 tests the bits that would land at 32-34: FF FF FF FF 0F gives 0xFFFFFFFF, while
      // FF FF FF FF 1F fails.
      if (b & 0x70) return fail("integer too large");
    }
    result |= static_cast<uint32_t>(b & 0x7F) << (7 * i);
    if (!(b & 0x80)) break;
  }
  out = result;
  return true;
}

bool Reader::s32(int32_t& out) {
  uint32_t result = 0;
  for (int i = 0; i < 5; ++i) {
    if (p_ == end_) return fail("unexpected end");
    uint8_t b = *p_++;
    if (i == 4) {
      if (b & 0x80) return fail("integer representation too long");
      // Bits 4-6 of the last byte must repeat the sign bit (bit 3).
      uint8_t high = b & 0x78;
      if (high != 0 && high != 0x78) return fail("integer too large");
      // The fifth byte's low 4 bits fill bits 28-31, and bit 3 becomes bit 31, so no separate sign
      // extension is needed.
      result |= static_cast<uint32_t>(b & 0x0F) << 28;
      break;
    }
    result |= static_cast<uint32_t>(b & 0x7F) << (7 * i);
    if (!(b & 0x80)) {
      int shift = 7 * (i + 1);
      // Bit 6 of the last byte is the sign of a shorter encoding and is copied into every bit
      // above those read: the single byte 0x7F fills bits 7-31 and gives -1.
      if (b & 0x40) result |= ~uint32_t(0) << shift;
      break;
    }
  }
  out = static_cast<int32_t>(result);
  return true;
}

bool Reader::s33(int64_t& out) {
  uint64_t result = 0;
  for (int i = 0; i < 5; ++i) {
    if (p_ == end_) return fail("unexpected end");
    uint8_t b = *p_++;
    if (i == 4) {
      if (b & 0x80) return fail("integer representation too long");
      // Bits 5-6 of the last byte must repeat the sign bit (bit 4).
      if ((b & 0x10) ? (b & 0x60) != 0x60 : (b & 0x60) != 0) return fail("integer too large");
      // Five payload bits sit at 28-32; bit 32 is the sign, extended upward by the next line.
      result |= static_cast<uint64_t>(b & 0x1F) << 28;
      if (b & 0x10) result |= ~uint64_t(0) << 33;
      break;
    }
    result |= static_cast<uint64_t>(b & 0x7F) << (7 * i);
    if (!(b & 0x80)) {
      int shift = 7 * (i + 1);
      if (b & 0x40) result |= ~uint64_t(0) << shift;
      break;
    }
  }
  out = static_cast<int64_t>(result);
  return true;
}

bool Reader::s64(int64_t& out) {
  uint64_t result = 0;
  for (int i = 0; i < 10; ++i) {
    if (p_ == end_) return fail("unexpected end");
    uint8_t b = *p_++;
    if (i == 9) {
      if (b & 0x80) return fail("integer representation too long");
      // Only bit 0 is used; bits 1-6 repeat it.
      if (b != 0 && b != 0x7F) return fail("integer too large");
      // The tenth byte supplies only bit 63: nine 0xFF bytes then 0x7F give -1.
      result |= static_cast<uint64_t>(b & 1) << 63;
      break;
    }
    result |= static_cast<uint64_t>(b & 0x7F) << (7 * i);
    if (!(b & 0x80)) {
      int shift = 7 * (i + 1);
      if ((b & 0x40) && shift < 64) result |= ~uint64_t(0) << shift;
      break;
    }
  }
  out = static_cast<int64_t>(result);
  return true;
}

bool Reader::name(std::string& out) {
  uint32_t n = 0;
  if (!u32(n)) return false;
  // The length is checked against the bytes left before valid_utf8 runs, so it never reads past
  // end_; p_ advances only after every check passes.
  if (n > remaining()) return fail("length out of bounds");
  if (n > max_name_bytes) return fail("name too long");
  if (!valid_utf8(p_, n)) return fail("malformed UTF-8 encoding");
  out.assign(reinterpret_cast<const char*>(p_), n);
  p_ += n;
  return true;
}

bool valid_utf8(const uint8_t* p, size_t n) {
  size_t i = 0;
  while (i < n) {
    uint8_t c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    uint32_t cp;
    // Lead bytes 0xC0, 0xC1 and 0xF5-0xFF, like bare continuation bytes, fall to the else branch
    // and reject the input.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the buffer is rejected.
    if (n - i < len) return false;
    for (size_t k = 1; k < len; ++k) {
      uint8_t d = p[i + k];
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // ED A0 80 decodes to 0xD800, a surrogate, and is rejected.
    if (len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) return false;
    // F4 90 80 80 decodes to 0x110000 and fails.
    if (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) return false;
    i += len;
  }
  return true;
}

}  // namespace volp::wasm
