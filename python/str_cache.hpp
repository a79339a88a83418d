// str objects for the parse backend: ASCII text is copied into a compact str
// directly, and keys are shared through a direct-mapped cache. The cache is
// indexed by the key's first and last eight bytes and length; a hit compares
// those words (the whole key up to 16 bytes) and, for longer keys, the bytes
// themselves, so a hash never stands in for the text.
#pragma once

#include "pyref.hpp"

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace volp::py {

class StrCache {
 public:
  // Bytes of the input (begin, end) that may be read in whole eight-byte
  // words; keys outside it are read byte by byte.
  StrCache(const char* begin, const char* end) : begin_(begin), size_(static_cast<size_t>(end - begin)) {}
  StrCache(const StrCache&) = delete;
  StrCache& operator=(const StrCache&) = delete;
  ~StrCache() {
    Py_XDECREF(held_);
    for (const Slot& s : slots_) Py_XDECREF(s.str);
  }

  // New references, or nullptr with a Python error set.
  PyObject* text(std::string_view s) { return make(s); }

  PyObject* key(std::string_view s) {
    PyObject* k = key_borrowed(s);
    Py_XINCREF(k);
    return k;
  }

  // A borrowed reference that stays valid until the next call, or nullptr
  // with a Python error set: a cached key is lent by the cache, a new one
  // that the cache does not keep is held here until then.
  PyObject* key_borrowed(std::string_view s) {
    Py_CLEAR(held_);
    return lookup(s);
  }

 private:
  PyObject* lookup(std::string_view s) {
    const size_t n = s.size();
    if (n > max_key_bytes) return hold(make(s));
    uint64_t head;
    uint64_t tail;
    words(s, head, tail);
    const uint64_t mixed = (head * 0x9E3779B97F4A7C15ull) ^ (tail * 0xC2B2AE3D27D4EB4Full) ^ n;
    Slot& slot = slots_[(mixed ^ (mixed >> 29)) & (slot_count - 1)];
    if (slot.str && slot.size == n && slot.head == head && slot.tail == tail &&
        (n <= 16 || std::memcmp(PyUnicode_DATA(slot.str), s.data(), n) == 0)) {
      return slot.str;
    }
    PyObject* made = make(s);
    // Longer keys are compared against the str's own bytes: ASCII only.
    if (made && (n <= 16 || PyUnicode_IS_COMPACT_ASCII(made))) {
      Py_XDECREF(slot.str);
      slot = Slot{made, head, tail, static_cast<uint32_t>(n)};
      return made;
    }
    return hold(made);
  }

  PyObject* hold(PyObject* made) {
    held_ = made;
    return made;
  }

  static constexpr size_t slot_count = 1024;
  static constexpr size_t max_key_bytes = 48;

  struct Slot {
    PyObject* str = nullptr;
    uint64_t head = 0;
    uint64_t tail = 0;
    uint32_t size = 0;
  };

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
      head = 0;
      std::memcpy(&head, p, n);
    }
  }

  static bool ascii(const char* p, size_t n) {
    size_t i = 0;
    uint64_t bits = 0;
    for (; i + 8 <= n; i += 8) bits |= load(p + i);
    for (; i < n; ++i) bits |= static_cast<unsigned char>(p[i]);
    return (bits & 0x8080808080808080ull) == 0;
  }

  static PyObject* make(std::string_view s) {
    const Py_ssize_t n = static_cast<Py_ssize_t>(s.size());
    if (ascii(s.data(), s.size())) {
      PyObject* out = PyUnicode_New(n, 127);
      if (out) std::memcpy(PyUnicode_1BYTE_DATA(out), s.data(), s.size());
      return out;
    }
    return PyUnicode_DecodeUTF8(s.data(), n, "replace");
  }

  const char* begin_;
  size_t size_;
  PyObject* held_ = nullptr;  // a new key the cache does not keep
  Slot slots_[slot_count];
};

}  // namespace volp::py
