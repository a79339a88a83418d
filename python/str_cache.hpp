// str objects for the parse backend: ASCII text is copied into a compact str
// directly, and keys are shared through a direct-mapped cache. The cache is
// indexed by the key's first and last eight bytes and length; a hit compares
// those words (the whole key up to 16 bytes) and, for longer keys, the bytes
// themselves, so a hash never stands in for the text.
#pragma once

#include "pyref.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace volp::py {

class StrCache {
 public:
  // Bytes of the input (begin, end) that may be read in whole eight-byte
  // words; keys outside it are read byte by byte.
  // The cache grows with the input (one set per 64 bytes, 16 to 1024 sets),
  // so small documents pay little for it.
  StrCache(const char* begin, const char* end) : StrCache(begin, end, static_cast<size_t>(end - begin)) {}
  // With `input_bytes` the size of an input that is not in one buffer.
  StrCache(const char* begin, const char* end, size_t input_bytes)
      : begin_(begin),
        size_(static_cast<size_t>(end - begin)),
        set_mask_(std::bit_ceil(std::clamp<size_t>(input_bytes / 64, min_sets, max_sets)) - 1),
        slots_(new (std::nothrow) Slot[2 * (set_mask_ + 1)]()) {}
  StrCache(const StrCache&) = delete;
  StrCache& operator=(const StrCache&) = delete;
  ~StrCache() {
    Py_XDECREF(held_);  // before anything else
    if (!slots_) return;
    for (size_t i = 0; i < 2 * (set_mask_ + 1); ++i) Py_XDECREF(slots_[i].str);
  }

  // New references, or nullptr with a Python error set.
  // `ascii`: the caller knows the text is ASCII.
  PyObject* text(std::string_view s, bool ascii = false) { return make(s, ascii); }

  PyObject* key(std::string_view s) {
    PyObject* k = key_borrowed(s);
    Py_XINCREF(k);
    return k;
  }

  // A borrowed reference that stays valid until the next call, or nullptr
  // with a Python error set: a cached key is lent by the cache, a new one
  // that the cache does not keep is held here until then.
  PyObject* key_borrowed(std::string_view s, bool ascii = false) {
    Py_CLEAR(held_);
    return lookup(s, ascii);
  }

 private:
  struct Slot {
    PyObject* str = nullptr;
    uint64_t head = 0;
    uint64_t tail = 0;
    uint32_t size = 0;
  };

  PyObject* lookup(std::string_view s, bool ascii) {
    const size_t n = s.size();
    if (n > max_key_bytes || !slots_) [[unlikely]] return hold(make(s, ascii));
    uint64_t head;
    uint64_t tail;
    words(s, head, tail);
    // The set from the top bits of one multiply, which every byte of the
    // words reaches (the low bits of a product see only the low bytes).
    const uint64_t mixed = (head ^ (tail * 0xC2B2AE3D27D4EB4Full) ^ n) * 0x9E3779B97F4A7C15ull;
    // Two ways per set, the one used last first.
    Slot* set = &slots_[2 * ((mixed >> 32) & set_mask_)];
    if (matches(set[0], s, head, tail)) return set[0].str;
    if (matches(set[1], s, head, tail)) {
      std::swap(set[0], set[1]);
      return set[0].str;
    }
    PyObject* made = make(s, ascii);
    // Longer keys are compared against the str's own bytes: ASCII only.
    if (made && (n <= 16 || PyUnicode_IS_COMPACT_ASCII(made))) {
      Py_XDECREF(set[1].str);
      set[1] = set[0];
      set[0] = Slot{made, head, tail, static_cast<uint32_t>(n)};
      return made;
    }
    return hold(made);
  }

  static bool matches(const Slot& slot, std::string_view s, uint64_t head, uint64_t tail) {
    return slot.str && slot.size == s.size() && slot.head == head && slot.tail == tail &&
           (s.size() <= 16 || std::memcmp(PyUnicode_DATA(slot.str), s.data(), s.size()) == 0);
  }

  PyObject* hold(PyObject* made) {
    held_ = made;
    return made;
  }

  static constexpr size_t min_sets = 16;
  static constexpr size_t max_sets = 1024;
  static constexpr size_t max_key_bytes = 48;

  // Every caller keeps the eight bytes inside the input; GCC, inlining a
  // key given as a short literal, cannot see the guard.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#endif
  static uint64_t load(const char* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
  }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

  // The first and last eight bytes (zero-padded below eight bytes, where the
  // tail is zero); together with the size they are the key up to 16 bytes.
  void words(std::string_view s, uint64_t& head, uint64_t& tail) const {
    const char* p = s.data();
    const size_t n = s.size();
    if (n >= 8) {
      head = load(p);
      tail = load(p + n - 8);
      return;
    }
    tail = 0;
    // A word that starts at the key stays inside the input when the key is
    // a view of it at least eight bytes before its end.
    const size_t offset = reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(begin_);
    if (std::endian::native == std::endian::little && n > 0 && size_ >= 8 && offset <= size_ - 8) {
      head = load(begin_ + offset) & (~uint64_t{0} >> (64 - 8 * n));
    } else {
      head = small_word(p, n);
    }
  }

  // The n < 8 bytes at p, zero-padded, from two loads that may overlap (an
  // overlap holds the same bytes twice, so or-ing them is exact).
  static uint64_t small_word(const char* p, size_t n) {
    if constexpr (std::endian::native == std::endian::little) {
      if (n >= 4) {
        uint32_t lo;
        uint32_t hi;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + n - 4, 4);
        return lo | (uint64_t{hi} << (8 * (n - 4)));
      }
      if (n >= 2) {
        uint16_t lo;
        uint16_t hi;
        std::memcpy(&lo, p, 2);
        std::memcpy(&hi, p + n - 2, 2);
        return lo | (uint64_t{hi} << (8 * (n - 2)));
      }
      return n ? static_cast<unsigned char>(p[0]) : 0;
    }
    uint64_t word = 0;
    std::memcpy(&word, p, n);
    return word;
  }

  static PyObject* make(std::string_view s, bool known_ascii) {
    const Py_ssize_t n = static_cast<Py_ssize_t>(s.size());
    if (known_ascii) return ascii_str(s);
    // One pass finds how wide the text is and how many characters it holds.
    const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
    unsigned char widest = 0;
    size_t continuation = 0;
    for (size_t i = 0; i < s.size(); ++i) {
      widest = bytes[i] > widest ? bytes[i] : widest;
      continuation += (bytes[i] & 0xC0) == 0x80;
    }
    if (widest < 0x80) return ascii_str(s);
    // Well-formed UTF-8 whose widest lead byte is below C4 holds characters
    // up to U+00FF only, and some above U+007F; below F0, some above U+00FF
    // and none above U+FFFF; else some above U+FFFF. That is the kind CPython
    // itself gives the text.
    const Py_UCS4 maxchar = widest < 0xC4 ? 0xFF : widest < 0xF0 ? 0xFFFF : 0x10FFFF;
    const size_t chars = s.size() - continuation;
    PyObject* out = PyUnicode_New(static_cast<Py_ssize_t>(chars), maxchar);
    if (!out) return nullptr;
    bool well_formed;
    switch (PyUnicode_KIND(out)) {
      case PyUnicode_1BYTE_KIND:
        well_formed = decode(bytes, s.size(), PyUnicode_1BYTE_DATA(out), chars, 0xFF);
        break;
      case PyUnicode_2BYTE_KIND:
        well_formed = decode(bytes, s.size(), PyUnicode_2BYTE_DATA(out), chars, 0xFFFF);
        break;
      default:
        well_formed = decode(bytes, s.size(), PyUnicode_4BYTE_DATA(out), chars, 0x10FFFF);
        break;
    }
    if (well_formed) return out;
    // CPython's decoder replaces what is not UTF-8.
    Py_DECREF(out);
    return PyUnicode_DecodeUTF8(s.data(), n, "replace");
  }

  static PyObject* ascii_str(std::string_view s) {
    PyObject* out = PyUnicode_New(static_cast<Py_ssize_t>(s.size()), 127);
    if (out) std::memcpy(PyUnicode_1BYTE_DATA(out), s.data(), s.size());
    return out;
  }

#if defined(__SSE2__)
  // Stores sixteen bytes as sixteen units; only the ASCII ones among them
  // are taken.
  static void widen16(__m128i bytes, uint8_t* out) { _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes); }
  static void widen16(__m128i bytes, uint16_t* out) {
    const __m128i zero = _mm_setzero_si128();
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(bytes, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(bytes, zero));
  }
  static void widen16(__m128i bytes, uint32_t* out) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i lo = _mm_unpacklo_epi8(bytes, zero);
    const __m128i hi = _mm_unpackhi_epi8(bytes, zero);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(lo, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), _mm_unpackhi_epi16(lo, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpacklo_epi16(hi, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), _mm_unpackhi_epi16(hi, zero));
  }
#endif

  // Decodes n bytes of UTF-8 into one unit per character, at most `room`
  // of them, false at the first byte that is not well-formed UTF-8 (overlong
  // forms, surrogates and code points past U+10FFFF included) or a character
  // above `max`. A false return may leave the units partly written, never
  // more of them than the text has lead bytes. Runs of ASCII go sixteen
  // bytes at a time while sixteen units of room are left.
  template <class Unit>
  static bool decode(const unsigned char* s, size_t n, Unit* out, size_t room, uint32_t max) {
    size_t i = 0;
#if defined(__SSE2__)
    Unit* const out_end = out + room;
#endif
    while (i < n) {
      // A run of ASCII is taken whole; characters that are not ASCII one by
      // one, without trying for a run between them.
      if (s[i] < 0x80) {
#if defined(__SSE2__)
        while (n - i >= 16 && out_end - out >= 16) {
          const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
          widen16(bytes, out);
          const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(bytes));
          const unsigned run = high == 0 ? 16 : static_cast<unsigned>(__builtin_ctz(high));
          out += run;
          i += run;
          if (run != 16) break;
        }
#endif
        while (n - i >= 8) {
          uint64_t word;
          std::memcpy(&word, s + i, 8);
          if (word & 0x8080808080808080ull) break;
          for (int k = 0; k < 8; ++k) out[k] = static_cast<Unit>(s[i + k]);
          out += 8;
          i += 8;
        }
        if (i == n) break;
      }
      const uint32_t c = s[i];
      uint32_t cp;
      if (c < 0x80) {
        cp = c;
        i += 1;
      } else if (c < 0xC2) {
        return false;
      } else if (c < 0xE0) {
        if (n - i < 2 || (s[i + 1] & 0xC0) != 0x80) return false;
        cp = ((c & 0x1F) << 6) | (s[i + 1] & 0x3F);
        i += 2;
      } else if (c < 0xF0) {
        if (n - i < 3 || (s[i + 1] & 0xC0) != 0x80 || (s[i + 2] & 0xC0) != 0x80) return false;
        cp = ((c & 0x0F) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3F);
        if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += 3;
      } else if (c < 0xF5) {
        if (n - i < 4 || (s[i + 1] & 0xC0) != 0x80 || (s[i + 2] & 0xC0) != 0x80 || (s[i + 3] & 0xC0) != 0x80) {
          return false;
        }
        cp = ((c & 0x07) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) | (s[i + 3] & 0x3F);
        if (cp < 0x10000 || cp > 0x10FFFF) return false;
        i += 4;
      } else {
        return false;
      }
      if (cp > max) return false;
      *out++ = static_cast<Unit>(cp);
    }
    return true;
  }

  const char* begin_;
  size_t size_;
  PyObject* held_ = nullptr;  // a new key the cache does not keep
  size_t set_mask_;
  std::unique_ptr<Slot[]> slots_;
};

}  // namespace volp::py
