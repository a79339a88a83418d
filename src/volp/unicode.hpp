// UTF-8 helpers shared by the readers: Unicode White_Space trimming,
// character-boundary cuts and validation. Inputs are assumed to be UTF-8;
// nothing here reads past the given view.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace volp {

// Byte length of the White_Space character starting at s[0], or 0 if s does
// not start with one. White_Space: U+0009-000D, U+0020, U+0085, U+00A0,
// U+1680, U+2000-200A, U+2028, U+2029, U+202F, U+205F, U+3000.
inline size_t ws_len_at(std::string_view s) {
  if (s.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c < 0xC2) return 0;
  if (c == 0xC2) {
    if (s.size() >= 2) {
      unsigned char d = static_cast<unsigned char>(s[1]);
      if (d == 0x85 || d == 0xA0) return 2;
    }
    return 0;
  }
  if (s.size() < 3) return 0;
  unsigned char d = static_cast<unsigned char>(s[1]);
  unsigned char e = static_cast<unsigned char>(s[2]);
  if (c == 0xE1) return (d == 0x9A && e == 0x80) ? 3 : 0;
  if (c == 0xE2) {
    if (d == 0x80) return ((e >= 0x80 && e <= 0x8A) || e == 0xA8 || e == 0xA9 || e == 0xAF) ? 3 : 0;
    if (d == 0x81) return e == 0x9F ? 3 : 0;
    return 0;
  }
  if (c == 0xE3) return (d == 0x80 && e == 0x80) ? 3 : 0;
  return 0;
}

// Byte length of the White_Space character ending at s[size-1], or 0.
inline size_t ws_len_before(std::string_view s) {
  size_t n = s.size();
  if (n == 0) return 0;
  unsigned char c = static_cast<unsigned char>(s[n - 1]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c < 0x80) return 0;
  if (n >= 2 && static_cast<unsigned char>(s[n - 2]) == 0xC2 && (c == 0x85 || c == 0xA0)) return 2;
  if (n >= 3 && ws_len_at(s.substr(n - 3)) == 3) return 3;
  return 0;
}

// Number of bytes of leading White_Space (the indent of a line).
inline size_t leading_ws(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) {
      ++i;
      continue;
    }
    if (c < 0x80) break;
    size_t n = ws_len_at(s.substr(i));
    if (n == 0) break;
    i += n;
  }
  return i;
}

inline size_t trailing_ws(std::string_view s) {
  size_t end = s.size();
  while (end > 0) {
    size_t n = ws_len_before(s.substr(0, end));
    if (n == 0) break;
    end -= n;
  }
  return s.size() - end;
}

inline std::string_view trim_start(std::string_view s) { return s.substr(leading_ws(s)); }
inline std::string_view trim_end(std::string_view s) { return s.substr(0, s.size() - trailing_ws(s)); }
inline std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

inline bool is_utf8_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Longest prefix length <= max that ends on a character boundary.
inline size_t utf8_floor(std::string_view s, size_t max) {
  if (s.size() <= max) return s.size();
  size_t n = max;
  while (n > 0 && is_utf8_continuation(static_cast<unsigned char>(s[n]))) --n;
  return n;
}

// True if s is well-formed UTF-8 (no surrogates, no overlongs, <= U+10FFFF).
bool is_valid_utf8(std::string_view s);

// True if every byte is below 0x80.
bool is_ascii(std::string_view s);

}  // namespace volp
