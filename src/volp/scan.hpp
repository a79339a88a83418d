// Byte scans of the line readers: sixteen bytes at a time with SSE2 where the
// target has it, eight at a time otherwise. Nothing here reads outside
// [p, end).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "volp/unicode.hpp"

namespace volp {

namespace scan_detail {

inline uint64_t load8(const char* p) {
  uint64_t word;
  std::memcpy(&word, p, 8);
  return word;
}

// 0x80 in the bytes of `word` equal to `c`; the lowest one marked is exact
// (bytes above a match may be marked too).
inline uint64_t bytes_equal(uint64_t word, char c) {
  const uint64_t x = word ^ (0x0101010101010101ull * static_cast<uint8_t>(c));
  return (x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull;
}

}  // namespace scan_detail

// The first byte equal to `a` or `b` in [p, end), or end.
inline const char* find_either(const char* p, const char* end, char a, char b) {
#if defined(__SSE2__)
  const __m128i va = _mm_set1_epi8(a);
  const __m128i vb = _mm_set1_epi8(b);
  while (end - p >= 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(chunk, va), _mm_cmpeq_epi8(chunk, vb)));
    if (mask != 0) return p + std::countr_zero(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    while (end - p >= 8) {
      const uint64_t word = scan_detail::load8(p);
      const uint64_t mask = scan_detail::bytes_equal(word, a) | scan_detail::bytes_equal(word, b);
      if (mask != 0) return p + (std::countr_zero(mask) >> 3);
      p += 8;
    }
  }
  while (p < end && *p != a && *p != b) ++p;
  return p;
}

// What find_line_end notes about a line besides its end.
inline constexpr unsigned line_marked = 1;     // holds a "#" or a "/", the bytes a comment starts with
inline constexpr unsigned line_non_ascii = 2;  // holds a byte above 0x7F

// The end of the line that starts at p (its "\n", or end), with its notes.
inline const char* find_line_end(const char* p, const char* end, unsigned& notes) {
  unsigned marks_seen = 0;
  unsigned high_seen = 0;
#if defined(__SSE2__)
  const __m128i vn = _mm_set1_epi8('\n');
  const __m128i vh = _mm_set1_epi8('#');
  const __m128i vs = _mm_set1_epi8('/');
  while (end - p >= 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const unsigned nl = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, vn)));
    const unsigned marks =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(chunk, vh), _mm_cmpeq_epi8(chunk, vs))));
    const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(chunk));
    if (nl != 0) {
      const unsigned before = (nl & (0u - nl)) - 1;  // the bytes before the first newline
      notes = ((marks_seen | (marks & before)) != 0 ? line_marked : 0) |
              ((high_seen | (high & before)) != 0 ? line_non_ascii : 0);
      return p + std::countr_zero(nl);
    }
    marks_seen |= marks;
    high_seen |= high;
    p += 16;
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    while (end - p >= 8) {
      const uint64_t word = scan_detail::load8(p);
      const uint64_t nl = scan_detail::bytes_equal(word, '\n');
      const uint64_t marks = scan_detail::bytes_equal(word, '#') | scan_detail::bytes_equal(word, '/');
      const uint64_t high = word & 0x8080808080808080ull;
      if (nl != 0) {
        // A byte marked above a true match may be a false one; below the
        // first newline every mark stands for a real byte or a lower one.
        const uint64_t before = (nl & (0 - nl)) - 1;
        notes = ((marks_seen != 0 || (marks & before) != 0) ? line_marked : 0) |
                ((high_seen != 0 || (high & before) != 0) ? line_non_ascii : 0);
        return p + (std::countr_zero(nl) >> 3);
      }
      marks_seen |= marks != 0;
      high_seen |= high != 0;
      p += 8;
    }
  }
  while (p < end && *p != '\n') {
    marks_seen |= *p == '#' || *p == '/';
    high_seen |= static_cast<unsigned char>(*p) >> 7;
    ++p;
  }
  notes = (marks_seen != 0 ? line_marked : 0) | (high_seen != 0 ? line_non_ascii : 0);
  return p;
}

// The length of the key at the start of the n bytes at p: the bytes up to
// the first space, tab, "(", ":" or "[". Sixteen bytes from p are read at
// once when they all lie before `readable_end`.
inline size_t key_length(const char* p, size_t n, const char* readable_end) {
  size_t i = 0;
#if defined(__SSE2__)
  if (readable_end != nullptr && readable_end - p >= 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i stops =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\t'))),
                     _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('(')),
                                               _mm_cmpeq_epi8(chunk, _mm_set1_epi8(':'))),
                                  _mm_cmpeq_epi8(chunk, _mm_set1_epi8('['))));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(stops));
    if (n < 16) mask |= 1u << n;  // the end of the text stops the key too
    if (mask != 0) return std::countr_zero(mask);
    i = 16;
  }
#endif
  while (i < n && p[i] != ' ' && p[i] != '\t' && p[i] != '(' && p[i] != ':' && p[i] != '[') ++i;
  return i;
}

// The number of UTF-8 continuation bytes (0x80 to 0xBF) in [p, end): the
// bytes of the text less its characters.
inline size_t count_continuation(const char* p, const char* end) {
  size_t count = 0;
#if defined(__SSE2__)
  if (end - p >= 16) {
    // Continuation bytes are the signed bytes below -64; each chunk's
    // matches are summed as bytes of 1.
    const __m128i below = _mm_set1_epi8(-64);
    const __m128i one = _mm_set1_epi8(1);
    __m128i sums = _mm_setzero_si128();
    while (end - p >= 16) {
      const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i marks = _mm_and_si128(_mm_cmplt_epi8(chunk, below), one);
      sums = _mm_add_epi64(sums, _mm_sad_epu8(marks, _mm_setzero_si128()));
      p += 16;
    }
    count = static_cast<size_t>(_mm_cvtsi128_si64(sums)) +
            static_cast<size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  }
#endif
  for (; p < end; ++p) count += is_utf8_continuation(static_cast<unsigned char>(*p));
  return count;
}

// The first "\n" in [p, end), or end.
inline const char* find_newline(const char* p, const char* end) { return find_either(p, end, '\n', '\n'); }

// The number of spaces (U+0020 only) at the start of [p, end).
inline size_t count_spaces(const char* p, const char* end) {
  const char* start = p;
  if constexpr (std::endian::native == std::endian::little) {
    while (end - p >= 8) {
      const uint64_t other = scan_detail::load8(p) ^ 0x2020202020202020ull;
      if (other != 0) return static_cast<size_t>(p - start) + (std::countr_zero(other) >> 3);
      p += 8;
    }
  }
  while (p < end && *p == ' ') ++p;
  return static_cast<size_t>(p - start);
}

}  // namespace volp
