#include "volp/binary/decoder.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "volp/binary/deflate.hpp"
#include "volp/binary/format.hpp"
#include "volp/text_writer.hpp"
#include "volp/unicode.hpp"

namespace volp::binary {
namespace {

// The decoded cost (DecodeLimits::max_decoded_bytes) is charged before
// anything is built, from these upper bounds of what the text writer writes.

// Text-writer indentation stops growing past its depth limit.
constexpr uint64_t indent_estimate(size_t depth) {
  return 2 * std::min<uint64_t>(depth, max_text_depth + 2);
}

// Around any value: "  - " and "\n", " " and "\n", or ", ".
constexpr uint64_t value_punctuation = 6;
// The longest one-word forms: "false", "[Object]", "[SECRET]", "-inf.0".
constexpr uint64_t word_text = 8;
// Besides the value: the entry's key string and its two index slots.
constexpr uint64_t entry_overhead = sizeof(ObjectEntry) - sizeof(Value) + 2 * sizeof(uint64_t);

// Decimal digits from the bit length (1233 / 4096 is log10(2) to within one
// digit over 64 bits), and a sign.
uint64_t int_text(int64_t v) {
  uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  return (static_cast<uint64_t>(std::bit_width(magnitude)) * 1233 >> 12) + 3;
}

// Positional notation: the decimal exponent's zeros (from the binary
// exponent, rounded up), seventeen significant digits, sign, "0." and ".0".
uint64_t float_text(uint64_t bits) {
  const uint64_t field = (bits >> 52) & 0x7FF;
  if (field == 0x7FF) return word_text;        // "NaN.0", "-inf.0"
  if ((bits << 1) == 0) return 4;              // "-0.0"
  const uint64_t exponent = field == 0 ? 1075 : field > 1023 ? field - 1023 : 1024 - field;
  return exponent * 1233 / 4096 + 1 + 17 + 5;
}

// Bytes per character the Python str of a text needs: 4 if it holds a
// character beyond U+FFFF, 2 beyond U+00FF, else 1.
uint64_t str_width(std::string_view s) {
  uint64_t width = 1;
  for (unsigned char c : s) {
    if (c >= 0xF0) return 4;
    if (c >= 0xC4) width = 2;
  }
  return width;
}

bool is_continuation(uint8_t c) { return (c & 0xC0) == 0x80; }

// Where and how `s` stops being UTF-8: "invalid utf-8 sequence of {n} bytes
// from index {i}" for a sequence that cannot be completed, "incomplete utf-8
// byte sequence from index {i}" for one cut off by the end. {n} counts the
// bytes of the maximal invalid prefix. Empty when `s` is valid.
[[gnu::cold, gnu::noinline]] std::string utf8_error_detail(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  size_t n = s.size();
  size_t i = 0;
  auto invalid = [&](int len) {
    return "invalid utf-8 sequence of " + std::to_string(len) + " bytes from index " + std::to_string(i);
  };
  auto incomplete = [&] { return "incomplete utf-8 byte sequence from index " + std::to_string(i); };
  while (i < n) {
    uint8_t c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    int width = (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
    if (width == 0) return invalid(1);
    if (i + 1 >= n) return incomplete();
    uint8_t c1 = p[i + 1];
    if (width == 2) {
      if (!is_continuation(c1)) return invalid(1);
      i += 2;
      continue;
    }
    bool second_ok;
    if (width == 3) {
      second_ok = (c == 0xE0) ? (c1 >= 0xA0 && c1 <= 0xBF)
                  : (c == 0xED) ? (c1 >= 0x80 && c1 <= 0x9F)
                                : is_continuation(c1);
    } else {
      second_ok = (c == 0xF0) ? (c1 >= 0x90 && c1 <= 0xBF)
                  : (c == 0xF4) ? (c1 >= 0x80 && c1 <= 0x8F)
                                : is_continuation(c1);
    }
    if (!second_ok) return invalid(1);
    if (i + 2 >= n) return incomplete();
    if (!is_continuation(p[i + 2])) return invalid(2);
    if (width == 3) {
      i += 3;
      continue;
    }
    if (i + 3 >= n) return incomplete();
    if (!is_continuation(p[i + 3])) return invalid(3);
    i += 4;
  }
  return std::string();
}

[[gnu::cold, gnu::noinline]] Error binary_error(std::string message) {
  return Error{ErrorKind::Binary, std::move(message)};
}

[[gnu::cold, gnu::noinline]] std::string too_large_message(const DecodeLimits& limits) {
  return std::string(too_large_message_prefix) + std::to_string(limits.max_decoded_bytes) + " bytes";
}

class Reader {
 public:
  // The inflated payload is alive while the document is built: it counts.
  Reader(std::string_view payload, const DecodeLimits& limits)
      : cur_(reinterpret_cast<const uint8_t*>(payload.data())),
        end_(cur_ + payload.size()),
        limits_(limits),
        used_(payload.size()) {}

  Error take_error() { return std::move(error_); }

  bool strings() {
    uint64_t count;
    uint64_t width = 1;
    if (!varint(count)) return false;
    strings_.reserve(std::min<uint64_t>(count, remaining()));
    newlines_.reserve(std::min<uint64_t>(count, remaining()));
    for (uint64_t k = 0; k < count; ++k) {
      uint64_t len;
      if (!varint(len)) return false;
      if (len > remaining()) return fail("unexpected end of data in string table");
      std::string_view text(reinterpret_cast<const char*>(cur_), static_cast<size_t>(len));
      if (!is_valid_utf8(text)) return fail("invalid UTF-8 in string table: " + utf8_error_detail(text));
      strings_.push_back(text);
      newlines_.push_back(static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n')));
      if (width < 4 && !is_ascii(text)) width = std::max(width, str_width(text));
      cur_ += len;
    }
    // The document's text, and its str at the widest character any text of
    // the table may put in it.
    text_factor_ = 1 + width;
    return true;
  }

  // One value and everything inside it. Containers are filled through an
  // explicit stack of open frames, so nesting costs heap, not native stack.
  bool value(Value& out) {
    struct Frame {
      Value* container;
      uint64_t remaining;
      std::string_view max_key;  // greatest key so far (objects)
      bool object;
      bool has_key;
    };
    std::vector<Frame> stack;
    Value* slot = &out;
    for (;;) {
      if (cur_ == end_) return fail("unexpected end of data");
      uint8_t tag = *cur_++;
      // Every value: its node, and its line or item of text.
      const uint64_t depth = stack.size();
      const uint64_t line = value_punctuation + indent_estimate(depth);
      switch (tag) {
        case tag_null:
        case tag_false:
        case tag_true:
          if (!charge_value(line + word_text)) return false;
          *slot = tag == tag_null ? Value() : Value(tag == tag_true);
          break;
        case tag_int: {
          uint64_t u;
          if (!varint(u)) return false;
          const auto v = static_cast<int64_t>((u >> 1) ^ (~(u & 1) + 1));
          if (!charge_value(line + int_text(v))) return false;
          *slot = Value(v);
          break;
        }
        case tag_float: {
          if (remaining() < 8) return fail("unexpected end of data in float");
          const uint64_t bits = read_bits();
          if (!charge_value(line + float_text(bits))) return false;
          *slot = Value(std::bit_cast<double>(bits));
          break;
        }
        case tag_string:
        case tag_secret: {
          std::string_view text;
          uint32_t index;
          if (!indexed_text(text, &index)) return false;
          if (tag == tag_string) {
            // A text with line breaks becomes a block: every line indented.
            const uint64_t lines = newlines_[index] + 1;
            if (!charge_value(line + text.size() + lines * (indent_estimate(depth + 1) + 1))) return false;
            *slot = Value(std::string(text));
          } else {
            if (!charge_value(line + word_text)) return false;
            *slot = Value(Secret{std::string(text)});
          }
          break;
        }
        case tag_array:
        case tag_object: {
          if (!charge_value(line + word_text)) return false;
          if (stack.size() >= limits_.max_depth) return too_deep();
          uint64_t count;
          if (!varint(count)) return false;
          uint64_t room = std::min<uint64_t>(count, remaining());
          room = std::min<uint64_t>(room, (limits_.max_decoded_bytes - used_) / sizeof(Value));
          if (tag == tag_array) {
            *slot = Value(Array());
            slot->as_array().reserve(static_cast<size_t>(room));
          } else {
            *slot = Value(Object());
            slot->as_object().reserve(static_cast<size_t>(room));
          }
          stack.push_back(Frame{slot, count, std::string_view(), tag == tag_object, false});
          break;
        }
        default:
          return unknown_tag(tag);
      }
      // The next slot to fill: in the innermost open container that still
      // expects entries, closing the finished ones.
      for (;;) {
        if (stack.empty()) return true;
        Frame& f = stack.back();
        if (f.remaining == 0) {
          stack.pop_back();
          continue;
        }
        --f.remaining;
        if (!f.object) {
          Array& items = f.container->as_array();
          items.emplace_back();
          slot = &items.back();
          break;
        }
        std::string_view key;
        if (!indexed_text(key) || !charge(entry_overhead + text_factor_ * key.size())) return false;
        Object& obj = f.container->as_object();
        if (!f.has_key || key > f.max_key) {
          // Above every key so far, so new: the encoder's ascending order
          // takes this path and skips the lookup.
          slot = &obj.append_unique(std::string(key), Value());
          f.max_key = key;
          f.has_key = true;
        } else {
          slot = &obj.insert_or_assign(key, Value());  // a repeated key keeps the later value
        }
        break;
      }
    }
  }

  bool metadata(Metadata& result) {
    MetadataTree out;
    if (!metadata_tree(out)) return false;
    result = Metadata(out);
    return true;
  }

  bool metadata_tree(MetadataTree& out) {
    uint64_t paths;
    if (!varint(paths)) return false;
    for (uint64_t p = 0; p < paths; ++p) {
      std::string_view path;
      uint64_t keys;
      if (!indexed_text(path) || !varint(keys)) return false;
      KeyMeta entries;
      for (uint64_t k = 0; k < keys; ++k) {
        std::string_view key;
        Meta meta;
        if (!indexed_text(key) || !charge(sizeof(Meta) + sizeof(std::string)) || !text_list(meta.markers) ||
            !text_list(meta.args)) {
          return false;
        }
        if (cur_ == end_) return fail("unexpected end in meta");
        if (*cur_++ != 0) {
          std::string_view hint;
          if (!indexed_text(hint)) return false;
          meta.type_hint = std::string(hint);
        }
        if (cur_ == end_) return fail("unexpected end in meta");
        if (*cur_++ != 0) {
          meta.constraints.emplace();
          if (!constraints(*meta.constraints)) return false;
        }
        entries.insert_or_assign(std::string(key), std::move(meta));
      }
      out.insert_or_assign(std::string(path), std::move(entries));
    }
    return true;
  }

  bool includes(std::vector<Include>& out) {
    uint64_t count;
    if (!varint(count)) return false;
    out.reserve(std::min<uint64_t>(count, remaining() / 2));
    for (uint64_t k = 0; k < count; ++k) {
      uint64_t path_index;
      uint64_t alias_index;
      std::string_view path;
      std::string_view alias;
      if (!varint(path_index) || !varint(alias_index)) return false;
      if (!lookup(path_index, path) || !lookup(alias_index, alias)) return false;
      out.push_back(Include{std::string(path), std::string(alias)});
    }
    return true;
  }

  bool varint(uint64_t& out) {
    if (cur_ < end_ && *cur_ < 0x80) [[likely]] {
      out = *cur_++;
      return true;
    }
    out = 0;
    uint64_t v = 0;
    for (int i = 0; i < 10; ++i) {
      if (cur_ == end_) return fail("unexpected end of data in varint");
      uint8_t b = *cur_++;
      if (i == 9) {
        // The tenth byte carries bit 63 only.
        if (b & 0x80) return fail("varint overflow");
        out = v | (static_cast<uint64_t>(b & 1) << 63);
        return true;
      }
      v |= static_cast<uint64_t>(b & 0x7F) << (7 * i);
      if (!(b & 0x80)) {
        out = v;
        return true;
      }
    }
    return false;  // not reached
  }

  size_t position(std::string_view data) const {
    return static_cast<size_t>(cur_ - reinterpret_cast<const uint8_t*>(data.data()));
  }

 private:
  uint64_t remaining() const { return static_cast<uint64_t>(end_ - cur_); }

  uint64_t read_bits() {
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(cur_[i]) << (8 * i);
    cur_ += 8;
    return bits;
  }
  double read_double() { return std::bit_cast<double>(read_bits()); }

  // A string index: the low 32 bits of the varint, below the table's size.
  // The text is charged against the decoded size, since it will be copied.
  bool lookup(uint64_t raw, std::string_view& out, uint32_t* index_out = nullptr) {
    uint32_t index = static_cast<uint32_t>(raw);
    if (index >= strings_.size()) [[unlikely]] {
      return fail("string index " + std::to_string(index) + " out of bounds (size " +
                  std::to_string(strings_.size()) + ")");
    }
    out = strings_[index];
    if (index_out) *index_out = index;
    return charge(out.size());
  }

  bool indexed_text(std::string_view& out, uint32_t* index = nullptr) {
    uint64_t raw;
    return varint(raw) && lookup(raw, out, index);
  }

  // A value's node in the tree, and `text` bytes of the document's text
  // (which the Python str repeats).
  bool charge_value(uint64_t text) { return charge(sizeof(Value) + text_factor_ * text); }

  bool text_list(std::vector<std::string>& out) {
    uint64_t count;
    if (!varint(count)) return false;
    out.reserve(std::min<uint64_t>(count, remaining()));
    for (uint64_t k = 0; k < count; ++k) {
      std::string_view text;
      if (!indexed_text(text) || !charge(sizeof(std::string))) return false;
      out.emplace_back(text);
    }
    return true;
  }

  bool constraints(Constraints& c) {
    if (cur_ == end_) return fail("unexpected end of data in constraints");
    uint8_t mask = *cur_++;
    if (mask & constraint_min) {
      if (remaining() < 8) return fail("truncated min");
      c.min = read_double();
    }
    if (mask & constraint_max) {
      if (remaining() < 8) return fail("truncated max");
      c.max = read_double();
    }
    std::string_view text;
    if (mask & constraint_type) {
      if (!indexed_text(text)) return false;
      c.type_name = std::string(text);
    }
    c.required = (mask & constraint_required) != 0;
    c.readonly = (mask & constraint_readonly) != 0;
    if (mask & constraint_pattern) {
      if (!indexed_text(text)) return false;
      c.pattern = std::string(text);
    }
    if (mask & constraint_enum) {
      c.enum_values.emplace();
      if (!text_list(*c.enum_values)) return false;
    }
    return true;
  }

  bool charge(uint64_t bytes) {
    used_ += bytes;
    if (used_ > limits_.max_decoded_bytes) [[unlikely]] return too_large();
    return true;
  }

  [[gnu::cold, gnu::noinline]] bool fail(std::string message) {
    error_ = binary_error(std::move(message));
    return false;
  }
  [[gnu::cold, gnu::noinline]] bool unknown_tag(uint8_t tag) {
    static const char digits[] = "0123456789abcdef";
    std::string message = "unknown type tag: 0x";
    message.push_back(digits[tag >> 4]);
    message.push_back(digits[tag & 15]);
    return fail(std::move(message));
  }
  [[gnu::cold, gnu::noinline]] bool too_deep() {
    return fail("nesting deeper than " + std::to_string(limits_.max_depth) + " levels");
  }
  [[gnu::cold, gnu::noinline]] bool too_large() { return fail(too_large_message(limits_)); }

  const uint8_t* cur_;
  const uint8_t* end_;
  DecodeLimits limits_;
  uint64_t used_ = 0;
  uint64_t text_factor_ = 2;
  std::vector<std::string_view> strings_;
  std::vector<uint64_t> newlines_;  // per string: its line breaks
  Error error_;
};

}  // namespace

Result<uint64_t> decode_varint(std::string_view data, size_t& pos) {
  Reader reader(data.substr(std::min(pos, data.size())), DecodeLimits{});
  uint64_t value;
  if (!reader.varint(value)) return reader.take_error();
  pos += reader.position(data.substr(std::min(pos, data.size())));
  return value;
}

Result<ParseResult> decode_payload(std::string_view payload, uint8_t flags, const DecodeLimits& limits) {
  ParseResult doc;
  Reader reader(payload, limits);
  if (!reader.strings() || !reader.value(doc.root)) return reader.take_error();
  if (flags & flag_sections) {
    if (!reader.metadata(doc.metadata) || !reader.includes(doc.includes)) return reader.take_error();
  }
  // Whatever follows the last section is ignored.
  doc.active = flags & flag_active;
  doc.locked = flags & flag_locked;
  doc.tool = flags & flag_tool;
  doc.schema = flags & flag_schema;
  doc.llm = flags & flag_llm;
  return doc;
}

Result<ParseResult> decode(std::string_view file, const DecodeLimits& limits) {
  if (file.size() < header_size) return binary_error("file too small for .volpb header");
  if (!is_volpb(file)) return binary_error("invalid .volpb magic (expected VOLPB)");
  auto version = static_cast<uint8_t>(file[5]);
  if (version != format_version) {
    return binary_error("unsupported .volpb version: " + std::to_string(version) + " (expected " +
                        std::to_string(format_version) + ")");
  }
  auto flags = static_cast<uint8_t>(file[6]);
  uint64_t declared = 0;
  for (int i = 0; i < 4; ++i) declared |= static_cast<uint64_t>(static_cast<uint8_t>(file[7 + i])) << (8 * i);
  // One byte beyond the declared length already decides a size mismatch. A
  // payload above the decoded-size bound is only counted, never kept: every
  // byte of a payload the encoder writes costs at least a byte decoded.
  const bool too_large = declared > limits.max_decoded_bytes;
  VOLP_TRY(Inflated payload, inflate_raw(file.substr(header_size), too_large ? 0 : declared + 1));
  if (payload.total != declared) {
    return binary_error("size mismatch: expected " + std::to_string(declared) + ", got " +
                        std::to_string(payload.total));
  }
  if (too_large) return binary_error(too_large_message(limits));
  return decode_payload(std::string_view(payload.data.get(), payload.kept), flags, limits);
}

std::string to_text(const ParseResult& doc) {
  std::string out;
  const std::pair<bool, std::string_view> directives[] = {
      {doc.tool, "!tool\n"}, {doc.schema, "!schema\n"}, {doc.llm, "!llm\n"},
      {doc.active, "!active\n"}, {doc.locked, "!lock\n"},
  };
  for (const auto& [set, line] : directives) {
    if (set) out.append(line);
  }
  if (!out.empty()) out.push_back('\n');
  serialize_into(out, doc.root, 0);
  return out;
}

Result<std::string> decompile(std::string_view file, const DecodeLimits& limits) {
  VOLP_TRY(ParseResult doc, decode(file, limits));
  return to_text(doc);
}

}  // namespace volp::binary
