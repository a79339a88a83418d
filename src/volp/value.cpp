/*
 * Implements the insertion-ordered Object map, structural equality of Value trees and the variant
 * names. Entries live in one vector, and lookups scan it linearly until the object holds more than
 * index_threshold entries. Past that size a hash index of positions is built and kept in step by
 * every append. Erase rebuilds it, because positions shift, or drops it once the size falls back
 * to the threshold. Copies build their own index from their own entries.
 */
#include "volp/value.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

namespace volp {

namespace {

inline uint64_t hash_key(std::string_view key) { return std::hash<std::string_view>{}(key); }

}  // namespace

// The index holds one 64-bit slot per bucket: the upper 32 bits are the key's
// hash, the lower 32 bits the entry position plus one (0 marks an empty slot).

Object::Object() = default;
Object::~Object() = default;

// A copy gets a fresh table built over its own entries; the source's unique_ptr index cannot be
// shared.
Object::Object(const Object& other) : entries_(other.entries_) {
  if (other.index_) rebuild_index();
}

Object::Object(Object&& other) noexcept
    : entries_(std::move(other.entries_)), index_(std::move(other.index_)), index_mask_(other.index_mask_) {
  // A zero mask keeps the moved-from object's mask consistent with its now null index.
  other.index_mask_ = 0;
}

Object& Object::operator=(const Object& other) {
  if (this != &other) {
    entries_ = other.entries_;
    index_.reset();
    index_mask_ = 0;
    // Unlike the copy constructor, this decides by size alone: any object above index_threshold
    // gets an index.
    if (entries_.size() > index_threshold) rebuild_index();
  }
  return *this;
}

Object& Object::operator=(Object&& other) noexcept {
  if (this != &other) {
    entries_ = std::move(other.entries_);
    index_ = std::move(other.index_);
    index_mask_ = other.index_mask_;
    other.index_mask_ = 0;
  }
  return *this;
}

void Object::clear() {
  entries_.clear();
  index_.reset();
  index_mask_ = 0;
}

ptrdiff_t Object::find_index(std::string_view key) const {
  if (!index_) {
    // Keys of one object often share their length: the first byte decides
    // most comparisons without a call.
    const size_t n = key.size();
    for (size_t i = 0; i < entries_.size(); ++i) {
      const std::string& k = entries_[i].key;
      if (k.size() != n) continue;
      // An empty key matches the first entry whose key is also empty; memcmp is skipped for length
      // zero.
      if (n == 0) return static_cast<ptrdiff_t>(i);
      if (k[0] == key[0] && std::memcmp(k.data(), key.data(), n) == 0) return static_cast<ptrdiff_t>(i);
    }
    return -1;
  }
  const uint64_t* slots = index_.get();
  uint64_t h = hash_key(key);
  uint32_t tag = static_cast<uint32_t>(h >> 32);
  // Linear probing starts from the hash's low bits. The table is kept at most about half full, so
  // an empty slot is always reached and ends a miss. A matching 32-bit tag still needs a full key
  // compare.
  for (size_t b = h & index_mask_;; b = (b + 1) & index_mask_) {
    uint64_t slot = slots[b];
    if (slot == 0) return -1;
    if (static_cast<uint32_t>(slot >> 32) == tag) {
      size_t pos = static_cast<uint32_t>(slot) - 1;
      if (entries_[pos].key == key) return static_cast<ptrdiff_t>(pos);
    }
  }
}

void Object::index_insert(size_t pos, size_t h) {
  uint64_t* slots = index_.get();
  size_t b = h & index_mask_;
  while (slots[b] != 0) b = (b + 1) & index_mask_;
  slots[b] = (static_cast<uint64_t>(static_cast<uint32_t>(static_cast<uint64_t>(h) >> 32)) << 32) |
             static_cast<uint64_t>(pos + 1);
}

void Object::rebuild_index() {
  // The size is the smallest power of two, at least 16, that reaches twice the entry count plus
  // two: 13 entries give 32 slots, mask 31.
  size_t want = 16;
  while (want < entries_.size() * 2 + 2) want <<= 1;
  index_.reset(new uint64_t[want]());
  index_mask_ = static_cast<uint32_t>(want - 1);
  for (size_t i = 0; i < entries_.size(); ++i) index_insert(i, hash_key(entries_[i].key));
}

Value* Object::find(std::string_view key) {
  ptrdiff_t i = find_index(key);
  return i < 0 ? nullptr : &entries_[static_cast<size_t>(i)].value;
}

const Value* Object::find(std::string_view key) const {
  ptrdiff_t i = find_index(key);
  return i < 0 ? nullptr : &entries_[static_cast<size_t>(i)].value;
}

Value& Object::append_unique(std::string key, Value value) {
  size_t pos = entries_.size();
  entries_.push_back(ObjectEntry{std::move(key), std::move(value)});
  index_appended(pos);
  return entries_[pos].value;
}

Value& Object::append_unique_copy(std::string_view key, Value value) {
  size_t pos = entries_.size();
  ObjectEntry& e = entries_.emplace_back();
  e.key.assign(key.data(), key.size());
  e.value = std::move(value);
  index_appended(pos);
  return entries_[pos].value;
}

// Brings the index up to date with the entry just appended at `pos`.
void Object::index_appended(size_t pos) {
  if (index_) {
    // With mask 31, inserts go straight into the table until the 16th entry; its 32 exceeds 31 and
    // triggers a rebuild to 64 slots.
    if ((entries_.size() * 2) > index_mask_) {
      rebuild_index();
    } else {
      index_insert(pos, hash_key(entries_[pos].key));
    }
  } else if (entries_.size() > index_threshold) {
    rebuild_index();
  }
}

Value& Object::insert_or_assign(std::string key, Value value) {
  // Replacing keeps the entry at its original position, so document order is preserved.
  ptrdiff_t i = find_index(key);
  if (i >= 0) {
    Value& slot = entries_[static_cast<size_t>(i)].value;
    slot = std::move(value);
    return slot;
  }
  return append_unique(std::move(key), std::move(value));
}

Value& Object::insert_or_assign(std::string_view key, Value value) {
  ptrdiff_t i = find_index(key);
  if (i >= 0) {
    Value& slot = entries_[static_cast<size_t>(i)].value;
    slot = std::move(value);
    return slot;
  }
  return append_unique_copy(key, std::move(value));
}

bool Object::erase(std::string_view key) {
  ptrdiff_t i = find_index(key);
  if (i < 0) return false;
  // Erasing shifts every later position down by one, so the stored slot positions go stale. The
  // index is rebuilt, or dropped in favour of the linear scan at index_threshold entries or fewer.
  entries_.erase(entries_.begin() + i);
  if (index_) {
    if (entries_.size() > index_threshold) {
      rebuild_index();
    } else {
      index_.reset();
      index_mask_ = 0;
    }
  }
  return true;
}

std::vector<const Object::Entry*> Object::sorted_entries() const {
  std::vector<const Entry*> out;
  out.reserve(entries_.size());
  for (const Entry& e : entries_) out.push_back(&e);
  // std::sort is not stable, but keys are unique, so the order is fully determined.
  std::sort(out.begin(), out.end(), [](const Entry* a, const Entry* b) { return a->key < b->key; });
  return out;
}

bool deep_equal(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::String:
      return a.as_string() == b.as_string();
    case Kind::Int:
      return a.as_int() == b.as_int();
    case Kind::Float:
      return a.as_float() == b.as_float();
    case Kind::Bool:
      return a.as_bool() == b.as_bool();
    case Kind::Null:
      return true;
    case Kind::Array: {
      const Array& x = a.as_array();
      const Array& y = b.as_array();
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i) {
        if (!deep_equal(x[i], y[i])) return false;
      }
      return true;
    }
    case Kind::Object: {
      const Object& x = a.as_object();
      const Object& y = b.as_object();
      // Equal sizes plus every key of x found in y mean both hold the same key set, whatever their
      // order.
      if (x.size() != y.size()) return false;
      for (const ObjectEntry& e : x) {
        const Value* other = y.find(e.key);
        if (!other || !deep_equal(e.value, *other)) return false;
      }
      return true;
    }
    case Kind::Secret:
      return a.as_secret().text == b.as_secret().text;
  }
  return false;
}

std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::String: return "String";
    case Kind::Int: return "Int";
    case Kind::Float: return "Float";
    case Kind::Bool: return "Bool";
    case Kind::Null: return "Null";
    case Kind::Array: return "Array";
    case Kind::Object: return "Object";
    case Kind::Secret: return "Secret";
  }
  // Reached only for a Kind value outside the eight enumerators.
  return "?";
}

}  // namespace volp
