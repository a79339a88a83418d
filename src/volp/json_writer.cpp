#include "volp/json_writer.hpp"

#include <algorithm>
#include <vector>

#include "volp/limits.hpp"
#include "volp/numbers.hpp"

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

// Writes one tree; the key orders of all open objects share one buffer of
// entry pointers, so sorting allocates nothing once the buffer has grown.
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  void write(const Value& value, size_t depth) {
    if (depth > max_json_write_depth) {
      out_.append("null");
      return;
    }
    switch (value.kind()) {
      case Kind::String:
        append_json_string(out_, value.as_string());
        break;
      case Kind::Int:
        append_int(out_, value.as_int());
        break;
      case Kind::Float:
        append_float_json(out_, value.as_float());
        break;
      case Kind::Bool:
        out_.append(value.as_bool() ? "true" : "false");
        break;
      case Kind::Null:
        out_.append("null");
        break;
      case Kind::Secret:
        out_.append("\"[SECRET]\"");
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
    out_.push_back('[');
    bool first = true;
    for (const Value& item : items) {
      if (!first) out_.push_back(',');
      first = false;
      write(item, depth + 1);
    }
    out_.push_back(']');
  }

  void write_object(const Object& object, size_t depth) {
    const size_t base = order_.size();
    const size_t n = object.size();
    for (const ObjectEntry& entry : object) order_.push_back(&entry);
    std::sort(order_.begin() + static_cast<ptrdiff_t>(base), order_.end(),
              [](const ObjectEntry* a, const ObjectEntry* b) { return key_less(a->key, b->key); });
    out_.push_back('{');
    // By index: nested objects append to order_ and may move its storage.
    for (size_t i = 0; i < n; ++i) {
      if (i != 0) out_.push_back(',');
      const ObjectEntry* entry = order_[base + i];
      append_json_string(out_, entry->key);
      out_.push_back(':');
      write(entry->value, depth + 1);
    }
    out_.push_back('}');
    order_.resize(base);
  }

  std::string& out_;
  std::vector<const ObjectEntry*> order_;
};

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  const char* p = text.data();
  const char* end = p + text.size();
  const char* run = p;
  while (p < end) {
    char esc = escape_table.at[static_cast<unsigned char>(*p)];
    if (esc == 0) {
      ++p;
      continue;
    }
    out.append(run, static_cast<size_t>(p - run));
    if (esc == 'u') {
      unsigned char c = static_cast<unsigned char>(*p);
      char buf[6] = {'\\', 'u', '0', '0', hex_digits[c >> 4], hex_digits[c & 0xF]};
      out.append(buf, sizeof(buf));
    } else {
      char buf[2] = {'\\', esc};
      out.append(buf, sizeof(buf));
    }
    run = ++p;
  }
  out.append(run, static_cast<size_t>(end - run));
  out.push_back('"');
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
