#include "volp/binary/encoder.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "volp/binary/deflate.hpp"
#include "volp/binary/format.hpp"
#include "volp/parser.hpp"

namespace volp::binary {
namespace {

uint64_t hash_text(std::string_view s) {
  constexpr uint64_t k = 0x9E3779B97F4A7C15ull;
  uint64_t h = s.size() * k;
  const char* p = s.data();
  size_t n = s.size();
  while (n >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    h = std::rotl((h ^ w) * k, 29);
    p += 8;
    n -= 8;
  }
  uint64_t w = 0;
  std::memcpy(&w, p, n);
  h = (h ^ w) * k;
  return h ^ (h >> 32);
}

void put_double(std::string& out, double d) {
  uint64_t bits = std::bit_cast<uint64_t>(d);
  char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(bits >> (8 * i));
  out.append(bytes, 8);
}

class Encoder {
 public:
  explicit Encoder(std::string& body) : body_(body) {}

  void value(const Value& v) {
    switch (v.kind()) {
      case Kind::Null:
        body_.push_back(static_cast<char>(tag_null));
        break;
      case Kind::Bool:
        body_.push_back(static_cast<char>(v.as_bool() ? tag_true : tag_false));
        break;
      case Kind::Int:
        body_.push_back(static_cast<char>(tag_int));
        put_varint(body_, zigzag(v.as_int()));
        break;
      case Kind::Float:
        body_.push_back(static_cast<char>(tag_float));
        put_double(body_, v.as_float());
        break;
      case Kind::String:
        body_.push_back(static_cast<char>(tag_string));
        text(v.as_string());
        break;
      case Kind::Secret:
        body_.push_back(static_cast<char>(tag_secret));
        text(secret_placeholder);
        break;
      case Kind::Array: {
        const Array& items = v.as_array();
        body_.push_back(static_cast<char>(tag_array));
        put_varint(body_, items.size());
        for (const Value& item : items) value(item);
        break;
      }
      case Kind::Object:
        object(v.as_object());
        break;
    }
  }

  void metadata(const Metadata& metadata) {
    // std::map orders std::string keys byte-wise already.
    put_varint(body_, metadata.size());
    for (const auto& [path, keys] : metadata) {
      text(path);
      put_varint(body_, keys.size());
      for (const auto& [key, meta] : keys) {
        text(key);
        texts(meta.markers);
        texts(meta.args);
        if (meta.type_hint) {
          body_.push_back(1);
          text(*meta.type_hint);
        } else {
          body_.push_back(0);
        }
        if (meta.constraints) {
          body_.push_back(1);
          constraints(*meta.constraints);
        } else {
          body_.push_back(0);
        }
      }
    }
  }

  void includes(const std::vector<Include>& includes) {
    put_varint(body_, includes.size());
    for (const Include& inc : includes) {
      text(inc.path);
      text(inc.alias);
    }
  }

  const StringTable& table() const { return table_; }

 private:
  void text(std::string_view s) { put_varint(body_, table_.intern(s)); }

  void texts(const std::vector<std::string>& list) {
    put_varint(body_, list.size());
    for (const std::string& s : list) text(s);
  }

  void object(const Object& obj) {
    body_.push_back(static_cast<char>(tag_object));
    put_varint(body_, obj.size());
    // Entries are sorted through references kept on one shared stack; the
    // nested objects push above this range and pop back before it is reused.
    size_t base = order_.size();
    for (const ObjectEntry& e : obj) order_.push_back(&e);
    auto by_key = [](const ObjectEntry* a, const ObjectEntry* b) { return key_less(a->key, b->key); };
    if (!std::is_sorted(order_.begin() + base, order_.end(), by_key)) {
      std::sort(order_.begin() + base, order_.end(), by_key);
    }
    for (size_t i = base; i < base + obj.size(); ++i) {
      const ObjectEntry* e = order_[i];
      text(e->key);
      value(e->value);
    }
    order_.resize(base);
  }

  void constraints(const Constraints& c) {
    uint8_t mask = 0;
    if (c.min) mask |= constraint_min;
    if (c.max) mask |= constraint_max;
    if (c.type_name) mask |= constraint_type;
    if (c.required) mask |= constraint_required;
    if (c.readonly) mask |= constraint_readonly;
    if (c.pattern) mask |= constraint_pattern;
    if (c.enum_values) mask |= constraint_enum;
    body_.push_back(static_cast<char>(mask));
    if (c.min) put_double(body_, *c.min);
    if (c.max) put_double(body_, *c.max);
    if (c.type_name) text(*c.type_name);
    if (c.pattern) text(*c.pattern);
    if (c.enum_values) texts(*c.enum_values);
  }

  std::string& body_;
  StringTable table_;
  std::vector<const ObjectEntry*> order_;
};

[[gnu::cold, gnu::noinline]] Error payload_too_large(size_t size) {
  return Error{ErrorKind::Value, "payload of " + std::to_string(size) +
                                     " bytes does not fit the .volpb length field (at most 4294967295 bytes)"};
}

}  // namespace

uint32_t StringTable::intern(std::string_view text) {
  if ((texts_.size() + 1) * 2 > slots_.size()) grow();
  uint64_t h = hash_text(text);
  size_t mask = slots_.size() - 1;
  for (size_t i = h & mask;; i = (i + 1) & mask) {
    uint32_t slot = slots_[i];
    if (slot == 0) {
      slots_[i] = static_cast<uint32_t>(texts_.size() + 1);
      texts_.push_back(text);
      hashes_.push_back(h);
      bytes_ += text.size();
      return static_cast<uint32_t>(texts_.size() - 1);
    }
    if (hashes_[slot - 1] == h && texts_[slot - 1] == text) return slot - 1;
  }
}

void StringTable::grow() {
  size_t size = slots_.empty() ? 64 : slots_.size() * 2;
  slots_.assign(size, 0);
  size_t mask = size - 1;
  for (size_t k = 0; k < texts_.size(); ++k) {
    size_t i = hashes_[k] & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = static_cast<uint32_t>(k + 1);
  }
}

void StringTable::write(std::string& out) const {
  out.reserve(out.size() + bytes_ + texts_.size() * 2 + 10);
  put_varint(out, texts_.size());
  for (std::string_view t : texts_) {
    put_varint(out, t.size());
    out.append(t);
  }
}

void put_varint(std::string& out, uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

uint8_t header_flags(const ParseResult& doc, bool resolved) {
  uint8_t flags = 0;
  if (doc.active) flags |= flag_active;
  if (doc.locked) flags |= flag_locked;
  if (!doc.metadata.empty() && !resolved) flags |= flag_sections;
  if (resolved) flags |= flag_resolved;
  if (doc.tool) flags |= flag_tool;
  if (doc.schema) flags |= flag_schema;
  if (doc.llm) flags |= flag_llm;
  return flags;
}

std::string encode_payload(const ParseResult& doc, uint8_t flags) {
  std::string body;
  body.reserve(1024);
  Encoder encoder(body);
  encoder.value(doc.root);
  if (flags & flag_sections) {
    encoder.metadata(doc.metadata);
    encoder.includes(doc.includes);
  }
  // The table goes first in the payload but is complete only now.
  std::string payload;
  encoder.table().write(payload);
  payload.append(body);
  return payload;
}

Result<std::string> assemble(uint8_t flags, std::string_view payload) {
  if (payload.size() > max_payload_bytes) return payload_too_large(payload.size());
  std::string out;
  out.reserve(header_size + payload.size() / 2 + 64);
  out.append(magic);
  out.push_back(static_cast<char>(format_version));
  out.push_back(static_cast<char>(flags));
  uint64_t length = payload.size();
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(length >> (8 * i)));
  VOLP_TRY_STATUS(deflate_append(out, payload));
  return out;
}

Result<std::string> compile(const ParseResult& doc, bool resolved) {
  uint8_t flags = header_flags(doc, resolved);
  std::string payload = encode_payload(doc, flags);
  return assemble(flags, payload);
}

Result<std::string> compile_text(std::string_view text, bool resolved) {
  ParseResult doc = parse_with(text, true);
  return compile(doc, resolved);
}

}  // namespace volp::binary
