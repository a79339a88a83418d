// The characters of a str written out as UTF-8 a piece at a time, read from
// the str's own storage (one, two or four bytes per character), so that
// parsing a str that is not ASCII never needs the UTF-8 copy CPython would
// otherwise build and keep with it. Runs of ASCII go sixteen characters at a
// time.
#pragma once

#include "pyref.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "volp/text_source.hpp"

namespace volp::py {

class StrSource : public TextSource {
 public:
  // `str` must be a ready str; it is borrowed for the life of the source.
  explicit StrSource(PyObject* str)
      : kind_(PyUnicode_KIND(str)), data_(PyUnicode_DATA(str)), length_(static_cast<size_t>(PyUnicode_GET_LENGTH(str))) {}

  size_t read(char* out, size_t room) override {
    switch (kind_) {
      case PyUnicode_1BYTE_KIND:
        return convert(static_cast<const uint8_t*>(data_), out, room);
      case PyUnicode_2BYTE_KIND:
        return convert(static_cast<const uint16_t*>(data_), out, room);
      default:
        return convert(static_cast<const uint32_t*>(data_), out, room);
    }
  }

  bool done() const override { return pos_ == length_ || surrogate_; }

  // The str holds a lone surrogate, which has no UTF-8 form: the text was
  // read only up to it.
  bool met_surrogate() const { return surrogate_; }

  // Whether the `count` characters from `first` on have been written out.
  bool written(size_t first, size_t count) const { return first <= pos_ && count <= pos_ - first; }

  // A new str of the `count` characters from `first` on (written ones), of
  // the narrowest kind that holds them, as CPython makes every str; nullptr
  // with a Python error set when memory runs out. A text is taken from the
  // str's own characters instead of decoding what was written out.
  PyObject* slice(size_t first, size_t count) const {
    const char* at = static_cast<const char*>(data_) + first * static_cast<size_t>(kind_);
    return PyUnicode_FromKindAndData(kind_, at, static_cast<Py_ssize_t>(count));
  }

 private:
#if defined(__SSE2__)
  // Writes sixteen characters from p as bytes to out and returns how many of
  // them, from the first, are ASCII; the bytes after those are not theirs.
  static unsigned ascii16(const uint8_t* p, char* out) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
    return ascii_run(static_cast<unsigned>(_mm_movemask_epi8(bytes)));
  }
  static unsigned ascii16(const uint16_t* p, char* out) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
    // Units of 0x80 and more, one bit per unit.
    const __m128i mask = _mm_set1_epi16(static_cast<short>(0xFF80));
    const __m128i zero = _mm_setzero_si128();
    const __m128i wide = _mm_packs_epi16(_mm_cmpeq_epi16(_mm_and_si128(a, mask), zero),
                                         _mm_cmpeq_epi16(_mm_and_si128(b, mask), zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(a, b));
    return ascii_run(~static_cast<unsigned>(_mm_movemask_epi8(wide)) & 0xFFFF);
  }
  static unsigned ascii16(const uint32_t* p, char* out) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12));
    const __m128i mask = _mm_set1_epi32(static_cast<int>(0xFFFFFF80u));
    const __m128i zero = _mm_setzero_si128();
    const __m128i ab = _mm_packs_epi32(_mm_cmpeq_epi32(_mm_and_si128(a, mask), zero),
                                       _mm_cmpeq_epi32(_mm_and_si128(b, mask), zero));
    const __m128i cd = _mm_packs_epi32(_mm_cmpeq_epi32(_mm_and_si128(c, mask), zero),
                                       _mm_cmpeq_epi32(_mm_and_si128(d, mask), zero));
    const __m128i narrow = _mm_packs_epi16(ab, cd);
    // Signed packing keeps units below 0x80 as they are; the others are
    // not used.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d)));
    return ascii_run(~static_cast<unsigned>(_mm_movemask_epi8(narrow)) & 0xFFFF);
  }
  // The number of ASCII characters before the first marked one.
  static unsigned ascii_run(unsigned non_ascii) {
    return non_ascii == 0 ? 16 : static_cast<unsigned>(__builtin_ctz(non_ascii));
  }
#endif

  template <class Unit>
  size_t convert(const Unit* units, char* out, size_t room) {
    size_t n = 0;
    size_t i = pos_;
    while (i < length_) {
#if defined(__SSE2__)
      // Runs of ASCII are tried for only where one starts: text that is
      // not ASCII goes character by character.
      if (units[i] < 0x80 && length_ - i >= 16 && room - n >= 16) {
        const unsigned ascii = ascii16(units + i, out + n);
        n += ascii;
        i += ascii;
        if (ascii == 16) continue;
      }
#endif
      const uint32_t c = units[i];
      if (c < 0x80) {
        if (room - n < 1) break;
        out[n++] = static_cast<char>(c);
      } else if (c < 0x800) {
        if (room - n < 2) break;
        out[n++] = static_cast<char>(0xC0 | (c >> 6));
        out[n++] = static_cast<char>(0x80 | (c & 0x3F));
      } else if (c < 0x10000) {
        if (c >= 0xD800 && c <= 0xDFFF) [[unlikely]] {
          surrogate_ = true;
          break;
        }
        if (room - n < 3) break;
        out[n++] = static_cast<char>(0xE0 | (c >> 12));
        out[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[n++] = static_cast<char>(0x80 | (c & 0x3F));
      } else {
        if (room - n < 4) break;
        out[n++] = static_cast<char>(0xF0 | (c >> 18));
        out[n++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[n++] = static_cast<char>(0x80 | (c & 0x3F));
      }
      ++i;
    }
    pos_ = i;
    return n;
  }

  int kind_;
  const void* data_;
  size_t length_;
  size_t pos_ = 0;
  bool surrogate_ = false;
};

}  // namespace volp::py
