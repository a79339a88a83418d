/*
 * Checks whether a byte string is plain ASCII or well-formed UTF-8. It tests eight bytes at a time
 * while they are all below 0x80, and decodes a multi-byte sequence only when one appears.
 */
#include "volp/unicode.hpp"

#include <cstring>

namespace volp {

bool is_ascii(std::string_view s) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
  const unsigned char* end = p + s.size();
  // memcpy reads the eight-byte word without an aligned load; the mask has the top bit of every
  // byte set.
  while (end - p >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    if (w & 0x8080808080808080ull) return false;
    p += 8;
  }
  while (p < end) {
    if (*p++ & 0x80) return false;
  }
  return true;
}

bool is_valid_utf8(std::string_view s) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
  const unsigned char* end = p + s.size();
  while (p < end) {
    // ASCII fast path, eight bytes at a time.
    while (end - p >= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      if (w & 0x8080808080808080ull) break;
      p += 8;
    }
    if (p >= end) break;
    unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    size_t need;
    uint32_t cp;
    // Leads 0xC0, 0xC1 and 0xF5 and above are rejected here, since they could only start overlong
    // or out-of-range sequences.
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // A lead needing `need` continuation bytes requires need+1 bytes from p to end.
    if (static_cast<size_t>(end - p) <= need) return false;
    for (size_t i = 1; i <= need; ++i) {
      if (!is_utf8_continuation(p[i])) return false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    // E0 80 80 decodes to 0 and fails as overlong; ED A0 80 decodes to 0xD800, a surrogate, and
    // fails too.
    if (need == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) return false;
    if (need == 3 && (cp < 0x10000 || cp > 0x10FFFF)) return false;
    p += need + 1;
  }
  return true;
}

}  // namespace volp
