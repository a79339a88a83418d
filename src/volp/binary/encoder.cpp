#include "volp/binary/encoder.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <span>

#include "volp/binary/deflate.hpp"
#include "volp/binary/format.hpp"
#include "volp/parser.hpp"
#include "volp/text_hash.hpp"

namespace volp::binary {
namespace {

size_t varint_size(uint64_t value) {
  size_t n = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++n;
  }
  return n;
}

void put_double(std::string& out, double d) {
  uint64_t bits = std::bit_cast<uint64_t>(d);
  char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(bits >> (8 * i));
  out.append(bytes, 8);
}

// Two walks over the same document in the same order. The first interns
// every text and records, per reference, its table entry and the sorted
// entries of every object; the table is then ordered; the second writes the
// values, taking references and key orders back from the records instead of
// hashing and sorting again.
//
// Table order: keys first, in order of first use (the keys used most get the
// short indexes), then the value texts grouped by the key they sit under (in
// the order those keys first hold a text), each group sorted byte-wise, then
// the texts of the metadata and includes sections in order of first use.
// Texts under one key tend to look alike (paths, image names, numbered
// values); grouped and sorted, each shares a long prefix with the one before
// it, which makes the table compress much smaller and the compressor's
// match search shorter than plain first-use order does.
class Encoder {
 public:
  explicit Encoder(const ParseResult& doc, bool sections) : doc_(doc), sections_(sections) {}

  // The payload, written once: the table first, then the values straight
  // after it. The first walk counted the bytes of the values, so the buffer
  // is allocated at its final size.
  std::string payload() {
    walk();
    order_table();
    uint64_t size = varint_size(final_order_.size()) + fixed_bytes_;
    for (uint32_t k : final_order_) size += varint_size(table_.at(k).size()) + table_.at(k).size();
    for (uint32_t k : refs_) size += varint_size(final_index_[k]);

    std::string payload;
    payload.reserve(static_cast<size_t>(size));
    put_varint(payload, final_order_.size());
    for (uint32_t k : final_order_) {
      std::string_view t = table_.at(k);
      put_varint(payload, t.size());
      payload.append(t);
    }
    collecting_ = false;
    out_ = &payload;
    walk();
    out_ = nullptr;
    return payload;
  }

 private:
  static constexpr uint32_t key_group = 0;
  static constexpr uint32_t no_group = UINT32_MAX;

  void walk() {
    ref_cursor_ = 0;
    order_cursor_ = 0;
    value(doc_.root, root_group());
    if (sections_) {
      uint32_t group = new_group();
      if (collecting_) sections_group_ = group;
      metadata(group);
      includes(group);
    }
  }

  // In the first walk these only count the bytes the second will write.
  void put(uint8_t byte) {
    if (collecting_) {
      ++fixed_bytes_;
    } else {
      out_->push_back(static_cast<char>(byte));
    }
  }
  void count(uint64_t n) {
    if (collecting_) {
      fixed_bytes_ += varint_size(n);
    } else {
      put_varint(*out_, n);
    }
  }
  void number(double d) {
    if (collecting_) {
      fixed_bytes_ += 8;
    } else {
      put_double(*out_, d);
    }
  }

  void text(std::string_view s, uint32_t group) {
    if (collecting_) {
      size_t before = table_.size();
      uint32_t k = table_.intern(s);
      if (table_.size() != before) group_of_.push_back(group);
      refs_.push_back(k);
    } else {
      put_varint(*out_, final_index_[refs_[ref_cursor_++]]);
    }
  }

  void texts(const std::vector<std::string>& list, uint32_t group) {
    count(list.size());
    for (const std::string& s : list) text(s, group);
  }

  void texts(std::span<const std::string_view> list, uint32_t group) {
    count(list.size());
    for (std::string_view s : list) text(s, group);
  }

  void value(const Value& v, uint32_t group) {
    switch (v.kind()) {
      case Kind::Null:
        put(tag_null);
        break;
      case Kind::Bool:
        put(v.as_bool() ? tag_true : tag_false);
        break;
      case Kind::Int:
        put(tag_int);
        count(zigzag(v.as_int()));
        break;
      case Kind::Float:
        put(tag_float);
        number(v.as_float());
        break;
      case Kind::String:
        put(tag_string);
        text(v.as_string(), group);
        break;
      case Kind::Secret:
        put(tag_secret);
        text(secret_placeholder, group);
        break;
      case Kind::Array:
        put(tag_array);
        count(v.as_array().size());
        for (const Value& item : v.as_array()) value(item, group);
        break;
      case Kind::Object:
        object(v.as_object());
        break;
    }
  }

  void object(const Object& obj) {
    put(tag_object);
    count(obj.size());
    size_t base;
    if (collecting_) {
      base = sorted_.size();
      for (const ObjectEntry& e : obj) sorted_.push_back(&e);
      auto by_key = [](const ObjectEntry* a, const ObjectEntry* b) { return key_less(a->key, b->key); };
      if (!std::is_sorted(sorted_.begin() + base, sorted_.end(), by_key)) {
        std::sort(sorted_.begin() + base, sorted_.end(), by_key);
      }
    } else {
      base = order_cursor_;
    }
    // Nested objects take the ranges after this one, in the same order in
    // both walks.
    order_cursor_ = base + obj.size();
    for (size_t i = base; i < base + obj.size(); ++i) {
      const ObjectEntry* e = sorted_[i];
      text(e->key, key_group);
      value(e->value, collecting_ ? group_under(refs_.back()) : no_group);
    }
  }

  void metadata(uint32_t group) {
    const Metadata& md = doc_.metadata;
    if (meta_order_.empty()) {
      // Paths, and the keys under each, in byte order; found once for both passes.
      meta_order_.resize(md.path_count());
      for (uint32_t p = 0; p < meta_order_.size(); ++p) {
        PathKeys& path = meta_order_[p];
        path.path = p;
        for (uint32_t r = md.first_of(p); r != Metadata::none; r = md.at(r).next) path.keys.push_back(&md.at(r));
        std::sort(path.keys.begin(), path.keys.end(),
                  [](const Metadata::Record* a, const Metadata::Record* b) { return a->key < b->key; });
      }
      std::sort(meta_order_.begin(), meta_order_.end(),
                [&](const PathKeys& a, const PathKeys& b) { return md.path_text(a.path) < md.path_text(b.path); });
    }
    count(meta_order_.size());
    for (const PathKeys& path : meta_order_) {
      text(md.path_text(path.path), group);
      count(path.keys.size());
      for (const Metadata::Record* r : path.keys) {
        const MetaView meta = md.view(*r);
        text(r->key, group);
        texts(meta.markers, group);
        texts(meta.args, group);
        put(meta.type_hint ? 1 : 0);
        if (meta.type_hint) text(*meta.type_hint, group);
        put(meta.constraints ? 1 : 0);
        if (meta.constraints) constraints(*meta.constraints, group);
      }
    }
  }

  void constraints(const Constraints& c, uint32_t group) {
    uint8_t mask = 0;
    if (c.min) mask |= constraint_min;
    if (c.max) mask |= constraint_max;
    if (c.type_name) mask |= constraint_type;
    if (c.required) mask |= constraint_required;
    if (c.readonly) mask |= constraint_readonly;
    if (c.pattern) mask |= constraint_pattern;
    if (c.enum_values) mask |= constraint_enum;
    put(mask);
    if (c.min) number(*c.min);
    if (c.max) number(*c.max);
    if (c.type_name) text(*c.type_name, group);
    if (c.pattern) text(*c.pattern, group);
    if (c.enum_values) texts(*c.enum_values, group);
  }

  void includes(uint32_t group) {
    count(doc_.includes.size());
    for (const Include& inc : doc_.includes) {
      text(inc.path, group);
      text(inc.alias, group);
    }
  }

  // The group of the texts under the key with table entry `key`.
  uint32_t group_under(uint32_t key) {
    if (key >= key_groups_.size()) key_groups_.resize(key + 1, no_group);
    if (key_groups_[key] == no_group) key_groups_[key] = new_group();
    return key_groups_[key];
  }
  uint32_t root_group() { return collecting_ ? new_group() : no_group; }
  uint32_t new_group() { return groups_++; }

  // Stable counting sort of the table entries by group, then each group of
  // value texts sorted byte-wise.
  void order_table() {
    std::vector<uint32_t> start(groups_ + 1, 0);
    for (uint32_t g : group_of_) ++start[g + 1];
    for (size_t g = 1; g < start.size(); ++g) start[g] += start[g - 1];
    std::vector<uint32_t> next(start.begin(), start.end() - 1);
    final_order_.resize(table_.size());
    for (uint32_t k = 0; k < table_.size(); ++k) final_order_[next[group_of_[k]]++] = k;
    for (uint32_t g = 0; g < groups_; ++g) {
      if (g == key_group || g == sections_group_ || start[g + 1] - start[g] < 2) continue;
      std::sort(final_order_.begin() + start[g], final_order_.begin() + start[g + 1],
                [this](uint32_t a, uint32_t b) { return table_.at(a) < table_.at(b); });
    }
    final_index_.resize(table_.size());
    for (uint32_t at = 0; at < final_order_.size(); ++at) final_index_[final_order_[at]] = at;
  }

  const ParseResult& doc_;
  const bool sections_;
  bool collecting_ = true;
  uint64_t fixed_bytes_ = 0;  // bytes of the values other than string indexes
  std::string* out_ = nullptr;
  StringTable table_;                       // entries in first-use order
  std::vector<uint32_t> group_of_;          // per entry
  std::vector<uint32_t> key_groups_;        // per key entry: group of the texts under it
  uint32_t groups_ = key_group + 1;
  uint32_t sections_group_ = no_group;
  std::vector<uint32_t> refs_;              // per reference, in walk order: its entry
  // The metadata in the order it is written: paths, and each path's keys.
  struct PathKeys {
    uint32_t path = 0;
    std::vector<const Metadata::Record*> keys;
  };
  std::vector<PathKeys> meta_order_;
  std::vector<const ObjectEntry*> sorted_;  // every object's entries in key order, objects in walk order
  std::vector<uint32_t> final_index_;       // entry -> index in the written table
  std::vector<uint32_t> final_order_;       // index in the written table -> entry
  size_t ref_cursor_ = 0;
  size_t order_cursor_ = 0;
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
  return Encoder(doc, (flags & flag_sections) != 0).payload();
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
