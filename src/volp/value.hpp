// The document tree: a tagged union of eight variants. Objects keep their
// insertion order (document order), so Python dicts come out as written;
// every writer that needs a stable order sorts keys byte-wise itself.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace volp {

class Value;
struct ObjectEntry;

// Variant order is fixed: it is also the order a JSON value is tried in.
enum class Kind : uint8_t { String = 0, Int, Float, Bool, Null, Array, Object, Secret };

using Array = std::vector<Value>;

struct Null {
  bool operator==(const Null&) const = default;
};

// The real text of a secret. Every text, JSON and Python output masks it.
struct Secret {
  std::string text;
};

// Map from text key to Value with unique keys, kept in insertion order.
// Inserting an existing key replaces its value in place. Small maps are
// searched linearly; larger ones get an open-addressing index of positions
// (keys are always compared, never trusted by hash alone).
class Object {
 public:
  using Entry = ObjectEntry;

  Object();
  Object(const Object& other);
  Object(Object&& other) noexcept;
  Object& operator=(const Object& other);
  Object& operator=(Object&& other) noexcept;
  ~Object();

  size_t size() const;
  bool empty() const;
  void reserve(size_t n);
  void clear();

  Entry* begin();
  Entry* end();
  const Entry* begin() const;
  const Entry* end() const;
  Entry& entry_at(size_t i);
  const Entry& entry_at(size_t i) const;

  Value* find(std::string_view key);
  const Value* find(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // Position of the key's entry, or -1.
  ptrdiff_t index_of(std::string_view key) const { return find_index(key); }

  // Inserts or replaces; returns the stored value.
  Value& insert_or_assign(std::string key, Value value);
  Value& insert_or_assign(std::string_view key, Value value);
  // Appends without looking for an existing key: the caller guarantees the
  // key is new (used by decoders that have already checked uniqueness).
  Value& append_unique(std::string key, Value value);
  // As append_unique, the key copied straight into its entry.
  Value& append_unique_copy(std::string_view key, Value value);
  bool erase(std::string_view key);

  // Entries sorted by byte-wise comparison of their keys (references only).
  std::vector<const Entry*> sorted_entries() const;

 private:
  static constexpr size_t index_threshold = 12;
  ptrdiff_t find_index(std::string_view key) const;
  void rebuild_index();
  void index_insert(size_t pos, size_t hash);
  void index_appended(size_t pos);

  std::vector<Entry> entries_;
  // Open-addressing table of entry positions + 1 (0 = empty); power-of-two size.
  std::unique_ptr<uint64_t[]> index_;
  uint32_t index_mask_ = 0;
};

class Value {
 public:
  using Data = std::variant<std::string, int64_t, double, bool, Null, Array, Object, Secret>;

  Value() : data_(Null{}) {}
  Value(std::string s) : data_(std::move(s)) {}               // NOLINT
  Value(std::string_view s) : data_(std::string(s)) {}        // NOLINT
  Value(const char* s) : data_(std::string(s)) {}             // NOLINT
  Value(int64_t i) : data_(i) {}                              // NOLINT
  Value(int i) : data_(int64_t{i}) {}                         // NOLINT
  Value(double d) : data_(d) {}                               // NOLINT
  Value(bool b) : data_(b) {}                                 // NOLINT
  Value(Null n) : data_(n) {}                                 // NOLINT
  Value(Array a) : data_(std::move(a)) {}                     // NOLINT
  Value(Object o) : data_(std::move(o)) {}                    // NOLINT
  Value(Secret s) : data_(std::move(s)) {}                    // NOLINT

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_string() const { return kind() == Kind::String; }
  bool is_int() const { return kind() == Kind::Int; }
  bool is_float() const { return kind() == Kind::Float; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }
  bool is_secret() const { return kind() == Kind::Secret; }

  std::string& as_string() { return std::get<std::string>(data_); }
  const std::string& as_string() const { return std::get<std::string>(data_); }
  int64_t as_int() const { return std::get<int64_t>(data_); }
  double as_float() const { return std::get<double>(data_); }
  bool as_bool() const { return std::get<bool>(data_); }
  Array& as_array() { return std::get<Array>(data_); }
  const Array& as_array() const { return std::get<Array>(data_); }
  Object& as_object() { return std::get<Object>(data_); }
  const Object& as_object() const { return std::get<Object>(data_); }
  Secret& as_secret() { return std::get<Secret>(data_); }
  const Secret& as_secret() const { return std::get<Secret>(data_); }

  // Pointer access that yields nullptr for another variant.
  Array* if_array() { return std::get_if<Array>(&data_); }
  const Array* if_array() const { return std::get_if<Array>(&data_); }
  Object* if_object() { return std::get_if<Object>(&data_); }
  const Object* if_object() const { return std::get_if<Object>(&data_); }
  const std::string* if_string() const { return std::get_if<std::string>(&data_); }

  Data& data() { return data_; }
  const Data& data() const { return data_; }

 private:
  Data data_;
};

struct ObjectEntry {
  std::string key;
  Value value;
};

// Structural equality: same variant and same content. Floats compare under
// IEEE rules (NaN never equal, 0.0 == -0.0); objects compare as maps.
bool deep_equal(const Value& a, const Value& b);
inline bool operator==(const Value& a, const Value& b) { return deep_equal(a, b); }

// Name of a variant, for messages and tests ("String", "Int", ...).
std::string_view kind_name(Kind kind);

// Byte-wise key order used by every writer.
inline bool key_less(std::string_view a, std::string_view b) { return a < b; }

// --- inline Object members that need complete types -------------------------

inline size_t Object::size() const { return entries_.size(); }
inline bool Object::empty() const { return entries_.empty(); }
inline void Object::reserve(size_t n) { entries_.reserve(n); }
inline Object::Entry* Object::begin() { return entries_.data(); }
inline Object::Entry* Object::end() { return entries_.data() + entries_.size(); }
inline const Object::Entry* Object::begin() const { return entries_.data(); }
inline const Object::Entry* Object::end() const { return entries_.data() + entries_.size(); }
inline Object::Entry& Object::entry_at(size_t i) { return entries_[i]; }
inline const Object::Entry& Object::entry_at(size_t i) const { return entries_[i]; }

}  // namespace volp
