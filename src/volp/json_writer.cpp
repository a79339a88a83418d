#include "volp/json_writer.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "volp/limits.hpp"
#include "volp/numbers.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace volp {

namespace {

// For each byte: 0 when it is written as it is, otherwise the letter after
// the backslash ('u' for the \u00XX form).
constexpr auto escape_table = [] {
  struct Table {
    char at[256] = {};
  } t;
  for (int c = 0; c < 0x20; ++c) t.at[c] = 'u';
  t.at['\t'] = 't';
  t.at['\n'] = 'n';
  t.at['\r'] = 'r';
  t.at['"'] = '"';
  t.at['\\'] = '\\';
  return t;
}();

constexpr char hex_digits[] = "0123456789abcdef";

// First byte at or after p that needs an escape (or end).
inline const char* scan_unescaped(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i control_max = _mm_set1_epi8(0x1F);
  while (end - p >= 16) {
    __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Unsigned "<= 0x1F": max(byte, 0x1F) == 0x1F; bytes >= 0x80 pass as they are.
    __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(chunk, control_max), control_max);
    __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash)), control);
    int mask = _mm_movemask_epi8(hits);
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (p < end && escape_table.at[static_cast<unsigned char>(*p)] == 0) ++p;
  return p;
}

// Appends to the caller's string through a raw cursor: the string is grown
// ahead of the writes (doubling) and cut to the written length at the end,
// so single characters cost a store, not a capacity check in a call.
class Sink {
 public:
  explicit Sink(std::string& out) : out_(out), len_(out.size()) {
    out_.resize(len_ + 64);
    data_ = out_.data();
    cap_ = out_.size();
  }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;
  ~Sink() { out_.resize(len_); }

  // Room for n more bytes at the returned cursor; advance() after writing.
  char* room(size_t n) {
    if (cap_ - len_ < n) [[unlikely]] grow(n);
    return data_ + len_;
  }
  void advance(char* end) { len_ = static_cast<size_t>(end - data_); }

  void put(char c) {
    *room(1) = c;
    ++len_;
  }
  void put(const char* s, size_t n) {
    if (n == 0) return;
    std::memcpy(room(n), s, n);
    len_ += n;
  }
  void put(std::string_view s) { put(s.data(), s.size()); }

 private:
  [[gnu::noinline]] void grow(size_t n) {
    out_.resize(std::max(cap_ * 2, len_ + n));
    data_ = out_.data();
    cap_ = out_.size();
  }

  std::string& out_;
  char* data_;
  size_t len_;
  size_t cap_;
};

// For single strings appended straight to a caller's buffer.
struct StringSink {
  std::string& out;
  void put(char c) { out.push_back(c); }
  void put(const char* s, size_t n) { out.append(s, n); }
};

template <class Out>
void put_json_string(Out& sink, std::string_view text) {
  sink.put('"');
  const char* p = text.data();
  const char* end = p + text.size();
  for (;;) {
    const char* stop = scan_unescaped(p, end);
    sink.put(p, static_cast<size_t>(stop - p));
    if (stop == end) break;
    unsigned char c = static_cast<unsigned char>(*stop);
    char esc = escape_table.at[c];
    if (esc == 'u') {
      char buf[6] = {'\\', 'u', '0', '0', hex_digits[c >> 4], hex_digits[c & 0xF]};
      sink.put(buf, sizeof(buf));
    } else {
      char buf[2] = {'\\', esc};
      sink.put(buf, sizeof(buf));
    }
    p = stop + 1;
  }
  sink.put('"');
}

// Writes one tree; the key orders of all open objects share one buffer of
// entry pointers, so sorting allocates nothing once the buffer has grown.
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : sink_(out) {}

  void write(const Value& value, size_t depth) {
    if (depth > max_json_write_depth) {
      sink_.put("null", 4);
      return;
    }
    switch (value.kind()) {
      case Kind::String:
        put_json_string(sink_, value.as_string());
        break;
      case Kind::Int:
        sink_.advance(write_int(sink_.room(max_int_chars), value.as_int()));
        break;
      case Kind::Float:
        sink_.advance(write_float_json(sink_.room(max_float_json_chars), value.as_float()));
        break;
      case Kind::Bool:
        if (value.as_bool()) {
          sink_.put("true", 4);
        } else {
          sink_.put("false", 5);
        }
        break;
      case Kind::Null:
        sink_.put("null", 4);
        break;
      case Kind::Secret:
        sink_.put("\"[SECRET]\"", 10);
        break;
      case Kind::Array:
        write_array(value.as_array(), depth);
        break;
      case Kind::Object:
        write_object(value.as_object(), depth);
        break;
    }
  }

 private:
  void write_array(const Array& items, size_t depth) {
    sink_.put('[');
    bool first = true;
    for (const Value& item : items) {
      if (!first) sink_.put(',');
      first = false;
      write(item, depth + 1);
    }
    sink_.put(']');
  }

  void write_object(const Object& object, size_t depth) {
    const size_t base = order_.size();
    const size_t n = object.size();
    for (const ObjectEntry& entry : object) order_.push_back(&entry);
    std::sort(order_.begin() + static_cast<ptrdiff_t>(base), order_.end(),
              [](const ObjectEntry* a, const ObjectEntry* b) { return key_less(a->key, b->key); });
    sink_.put('{');
    // By index: nested objects append to order_ and may move its storage.
    for (size_t i = 0; i < n; ++i) {
      if (i != 0) sink_.put(',');
      const ObjectEntry* entry = order_[base + i];
      put_json_string(sink_, entry->key);
      sink_.put(':');
      write(entry->value, depth + 1);
    }
    sink_.put('}');
    order_.resize(base);
  }

  Sink sink_;
  std::vector<const ObjectEntry*> order_;
};

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  StringSink sink{out};
  put_json_string(sink, text);
}

void write_json_depth(std::string& out, const Value& value, size_t depth) {
  JsonWriter writer(out);
  writer.write(value, depth);
}

std::string to_json(const Value& value) {
  std::string out;
  out.reserve(json_buffer_capacity);
  write_json_depth(out, value, 0);
  return out;
}

}  // namespace volp
