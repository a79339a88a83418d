/*
 * Turns a value tree into indented text. serialize and serialize_into start a TextWriter, which
 * writes each object's entries sorted by key_less, one "key value" line each, and goes one level
 * deeper for each nested object. Lists become "  - " item lines through append_list, and strings
 * that hold a newline become " |" blocks through append_block. Items and list elements are written
 * on one line by append_primitive, where a nested object shows as "[Object]" and a secret as
 * "[SECRET]".
 */
#include "volp/text_writer.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "volp/limits.hpp"
#include "volp/numbers.hpp"

namespace volp {

namespace {


// Every variant but Array in its one-line form.
void append_scalar(std::string& out, const Value& value) {
  // Array writes nothing here, so callers send arrays through append_primitive instead.
  switch (value.kind()) {
    case Kind::String:
      out.append(value.as_string());
      break;
    case Kind::Int:
      append_int(out, value.as_int());
      break;
    case Kind::Float:
      append_float_plain(out, value.as_float());
      break;
    case Kind::Bool:
      out.append(value.as_bool() ? "true" : "false");
      break;
    case Kind::Null:
      out.append("null");
      break;
    case Kind::Object:
      out.append("[Object]");
      break;
    case Kind::Secret:
      out.append("[SECRET]");
      break;
    case Kind::Array:
      break;  // handled by append_array
  }
}

// "[a, b, [c]]". Nested lists are walked with an explicit stack, so a list
// nested arbitrarily deep (it may come from Python) cannot exhaust the
// call stack; the stack is only allocated when a list holds a list.
void append_array(std::string& out, const Array& root) {
  using Range = std::pair<const Value*, const Value*>;
  std::vector<Range> outer;
  const Value* it = root.data();
  const Value* end = it + root.size();
  bool first = true;
  out.push_back('[');
  // Trace for [1, [2], 3]: "[1", then ", [" saves the outer range, "2]" pops it back, and ", 3]"
  // gives "[1, [2], 3]". first is reset after a pop so the next sibling gets its ", ".
  for (;;) {
    if (it == end) {
      out.push_back(']');
      if (outer.empty()) return;
      std::tie(it, end) = outer.back();
      outer.pop_back();
      first = false;
      continue;
    }
    if (!first) out.append(", ");
    first = false;
    const Value& item = *it++;
    if (const Array* inner = item.if_array()) {
      out.push_back('[');
      outer.emplace_back(it, end);
      it = inner->data();
      end = it + inner->size();
      first = true;
      continue;
    }
    append_scalar(out, item);
  }
}

// Two spaces per depth level.
inline void append_indent(std::string& out, size_t depth) { out.append(2 * depth, ' '); }

// Items are indented at the owning key's depth plus the "  - " prefix. An object item puts its
// first entry after the dash and the rest under it with four spaces, unsorted, so {b: 1, a: 2} at
// depth 0 gives "  - b 1" then "    a 2".
void append_list(std::string& out, size_t depth, const Array& items) {
  for (const Value& item : items) {
    if (const Object* object = item.if_object()) {
      // Entries in the object's own order; an empty object writes nothing.
      bool first = true;
      for (const ObjectEntry& entry : *object) {
        append_indent(out, depth);
        out.append(first ? "  - " : "    ");
        first = false;
        out.append(entry.key);
        out.push_back(' ');
        append_primitive(out, entry.value);
        out.push_back('\n');
      }
      continue;
    }
    append_indent(out, depth);
    out.append("  - ");
    append_primitive(out, item);
    out.push_back('\n');
  }
}

// Writes one tree; the key orders of all open objects share one buffer of
// entry pointers, so sorting allocates nothing once the buffer has grown.
class TextWriter {
 public:
  explicit TextWriter(std::string& out) : out_(out) {}

  void write(const Value& value, size_t depth) {
    // Past the limit the whole subtree is replaced by one max_depth_line, and nothing below it is
    // visited.
    if (depth > max_text_depth) {
      out_.append(max_depth_line);
      return;
    }
    if (const Object* object = value.if_object()) {
      write_object(*object, depth);
    } else {
      append_primitive(out_, value);
    }
  }

 private:
  void write_object(const Object& object, size_t depth) {
    // order_ works as a stack: this object's pointers sit from base up, and nested calls push
    // above them and cut back before returning.
    const size_t base = order_.size();
    const size_t n = object.size();
    for (const ObjectEntry& entry : object) order_.push_back(&entry);
    std::sort(order_.begin() + static_cast<ptrdiff_t>(base), order_.end(),
              [](const ObjectEntry* a, const ObjectEntry* b) { return key_less(a->key, b->key); });
    // By index: nested objects append to order_ and may move its storage.
    for (size_t i = 0; i < n; ++i) write_entry(*order_[base + i], depth);
    // Drops this object's pointers so the parent's range is again at the top.
    order_.resize(base);
  }

  void write_entry(const ObjectEntry& entry, size_t depth) {
    const Value& v = entry.value;
    switch (v.kind()) {
      case Kind::String: {
        const std::string& text = v.as_string();
        // Only strings with a newline use the block form; all other strings fall through to the
        // one-line form.
        if (text.find('\n') != std::string::npos) {
          append_block(out_, depth, entry.key, text);
          break;
        }
        [[fallthrough]];
      }
      case Kind::Int:
      case Kind::Float:
      case Kind::Bool:
      case Kind::Null:
      case Kind::Secret:
        append_indent(out_, depth);
        out_.append(entry.key);
        out_.push_back(' ');
        append_scalar(out_, v);
        out_.push_back('\n');
        break;
      case Kind::Array:
        append_indent(out_, depth);
        out_.append(entry.key);
        out_.push_back('\n');
        // Depth is not raised: append_list indents the items by its own prefix under the key.
        append_list(out_, depth, v.as_array());
        break;
      case Kind::Object:
        append_indent(out_, depth);
        out_.append(entry.key);
        out_.push_back('\n');
        write(v, depth + 1);
        break;
    }
  }

  std::string& out_;
  std::vector<const ObjectEntry*> order_;
};

}  // namespace

void append_primitive(std::string& out, const Value& value) {
  if (const Array* array = value.if_array()) {
    append_array(out, *array);
  } else {
    append_scalar(out, value);
  }
}

std::string format_primitive(const Value& value) {
  std::string out;
  append_primitive(out, value);
  return out;
}

void serialize_into(std::string& out, const Value& value, size_t depth) {
  // A new writer on each call, so the order buffer is reused only within one tree.
  TextWriter writer(out);
  writer.write(value, depth);
}

std::string serialize(const Value& value, size_t depth) {
  std::string out;
  serialize_into(out, value, depth);
  return out;
}

// Each line is written at depth + 1, and a "\r" right before a "\n" is dropped. A final newline
// adds no empty line: "a\nb\n" gives the lines "a" and "b", while "a\n\nb" gives "a", an empty
// indented line, and "b".
void append_block(std::string& out, size_t depth, std::string_view key, std::string_view text) {
  append_indent(out, depth);
  out.append(key);
  out.append(" |\n");
  size_t pos = 0;
  while (pos < text.size()) {
    const char* nl = static_cast<const char*>(std::memchr(text.data() + pos, '\n', text.size() - pos));
    size_t stop = nl ? static_cast<size_t>(nl - text.data()) : text.size();
    size_t line_end = stop;
    if (nl && line_end > pos && text[line_end - 1] == '\r') --line_end;
    append_indent(out, depth + 1);
    out.append(text.substr(pos, line_end - pos));
    out.push_back('\n');
    if (!nl) break;
    pos = stop + 1;
  }
}

}  // namespace volp
