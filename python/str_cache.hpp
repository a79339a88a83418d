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
    const uint64_t mixed = (head * 0x9E3779B97F4A7C15ull) ^ (tail * 0xC2B2AE3D27D4EB4Full) ^ n;
    // Two ways per set, the one used last first.
    Slot* set = &slots_[2 * ((mixed ^ (mixed >> 29)) & set_mask_)];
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

  static bool ascii(const char* p, size_t n) {
    size_t i = 0;
    uint64_t bits = 0;
    for (; i + 8 <= n; i += 8) bits |= load(p + i);
    for (; i < n; ++i) bits |= static_cast<unsigned char>(p[i]);
    return (bits & 0x8080808080808080ull) == 0;
  }

  static PyObject* make(std::string_view s, bool known_ascii) {
    const Py_ssize_t n = static_cast<Py_ssize_t>(s.size());
    if (known_ascii || ascii(s.data(), s.size())) {
      PyObject* out = PyUnicode_New(n, 127);
      if (out) std::memcpy(PyUnicode_1BYTE_DATA(out), s.data(), s.size());
      return out;
    }
    return PyUnicode_DecodeUTF8(s.data(), n, "replace");
  }

  const char* begin_;
  size_t size_;
  PyObject* held_ = nullptr;  // a new key the cache does not keep
  size_t set_mask_;
  std::unique_ptr<Slot[]> slots_;
};

}  // namespace volp::py
