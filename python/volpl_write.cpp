// volpl_write(records, fields=None): Python records into canonical VOLPL text.
//
// Each record is taken as it comes out of the iterable and copied into a
// compact snapshot: values of the exact built-in scalar types as they are,
// texts into an arena, anything else converted to a Value tree (with the
// usual conversion and its errors). So a generator that reuses one dict, or
// a conversion that runs code changing earlier records, cannot change what
// is written, and nothing is written before every record was taken. Then
// the fields are read, and the writer decides placement and writes the text
// from the snapshot.
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "args.hpp"
#include "convert.hpp"
#include "functions.hpp"
#include "volp/unicode.hpp"
#include "volp/volpl/writer_impl.hpp"
#include "volpl_types.hpp"

namespace volp::py {

namespace {

using volpl::FieldDecl;
using volpl::FieldView;

// The texts of the records, copied once into large chunks.
class Arena {
 public:
  const char* copy(const char* data, size_t size) {
    if (size > left_) {
      size_t bytes = size > chunk_bytes / 4 ? size : chunk_bytes;
      chunks_.emplace_back(new char[bytes]);
      next_ = chunks_.back().get();
      left_ = bytes;
    }
    char* at = next_;
    if (size) std::memcpy(at, data, size);
    next_ += size;
    left_ -= size;
    return at;
  }

 private:
  static constexpr size_t chunk_bytes = size_t{1} << 20;
  std::vector<std::unique_ptr<char[]>> chunks_;
  char* next_ = nullptr;
  size_t left_ = 0;
};

enum SlotTag : uint32_t { kNull, kFalse, kTrue, kInt, kFloat, kStr, kBox };
constexpr uint32_t tag_bits = 3;
constexpr uint32_t tag_mask = (1u << tag_bits) - 1;
// Longer texts are kept as Values.
constexpr size_t max_slot_text = (size_t{1} << (32 - tag_bits)) - 1;

// One entry of one record: its key, and its value.
struct Slot {
  uint32_t key = 0;
  uint32_t len_tag = kNull;  // the tag in the low bits, a text's length above them
  union {
    int64_t i;
    double f;
    const char* s;
    uint64_t box;
  };
  Slot() : i(0) {}
  uint32_t tag() const { return len_tag & tag_mask; }
};
static_assert(sizeof(Slot) == 16);

// "'{type}' object cannot be converted to '{target}'".
void conversion_error(PyObject* obj, const char* target) {
  std::string type = type_name(obj);
  PyErr_Format(PyExc_TypeError, "'%s' object cannot be converted to '%s'", type.c_str(), target);
}

// A str as UTF-8, characters that cannot be encoded replaced. `lossy` tells
// whether any was.
bool utf8_of(PyObject* str, std::string_view* out, std::string* scratch, bool* lossy) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(str, &size);
  if (data) {
    *out = std::string_view(data, static_cast<size_t>(size));
    *lossy = false;
    return true;
  }
  PyErr_Clear();
  if (!str_to_utf8_lossy(str, scratch)) return false;
  *out = *scratch;
  *lossy = true;
  return true;
}

class Snapshot {
 public:
  // Takes one record; false with an exception set.
  bool add(PyObject* record) {
    starts_.push_back(slots_.size());
    if (Py_TYPE(record) == &PyDict_Type) return add_dict(record);
    // Anything else goes through the general conversion; only a mapping
    // becomes a record.
    Value value;
    if (!py_to_value(record, &value)) return false;
    if (!value.is_object()) {
      PyErr_SetString(PyExc_TypeError, "each VOLPL record must be a mapping");
      return false;
    }
    for (ObjectEntry& e : value.as_object()) {
      Slot slot;
      slot.key = key_id(e.key, nullptr);
      box(std::move(e.value), &slot);
      slots_.push_back(slot);
    }
    previous_.clear();
    return true;
  }

  size_t size() const { return starts_.size(); }
  size_t key_count() const { return key_texts_.size(); }
  const Slot* begin(size_t r) const { return slots_.data() + starts_[r]; }
  const Slot* end(size_t r) const { return slots_.data() + (r + 1 < starts_.size() ? starts_[r + 1] : slots_.size()); }
  std::string_view key_text(uint32_t id) const { return key_texts_[id]; }
  // The key id of a text, or -1 when no record has it.
  int64_t find_key(std::string_view text) const {
    auto it = key_ids_.find(text);
    return it == key_ids_.end() ? -1 : static_cast<int64_t>(it->second);
  }

  FieldView view(const Slot& slot) const {
    FieldView v;
    switch (slot.tag()) {
      case kNull: v.tag = FieldView::Tag::Null; break;
      case kFalse: v.tag = FieldView::Tag::Bool; break;
      case kTrue: v.tag = FieldView::Tag::Bool; v.b = true; break;
      case kInt: v.tag = FieldView::Tag::Int; v.i = slot.i; break;
      case kFloat: v.tag = FieldView::Tag::Float; v.f = slot.f; break;
      case kStr:
        v.tag = FieldView::Tag::Str;
        v.s = std::string_view(slot.s, slot.len_tag >> tag_bits);
        break;
      default: return FieldView::of(boxes_[slot.box]);
    }
    return v;
  }

 private:
  bool add_dict(PyObject* dict) {
    current_.clear();
    const size_t first = slots_.size();
    bool lossy_record = false;
    Py_ssize_t pos = 0;
    PyObject* k;
    PyObject* v;
    while (PyDict_Next(dict, &pos, &k, &v)) {
      // Held while a conversion may run code that changes the dict.
      Ref key = Ref::borrow(k);
      Ref value = Ref::borrow(v);
      const size_t position = current_.size();
      uint32_t id;
      if (position < previous_.size() && key_objects_[previous_[position]].get() == key.get()) {
        id = previous_[position];
      } else {
        if (!PyUnicode_Check(key.get())) {
          conversion_error(key.get(), "PyString");
          return false;
        }
        std::string_view text;
        bool lossy = false;
        if (!utf8_of(key.get(), &text, &scratch_, &lossy)) return false;
        lossy_record = lossy_record || lossy;
        id = key_id(text, lossy ? nullptr : key.get());
      }
      current_.push_back(id);
      Slot slot;
      slot.key = id;
      if (!value_slot(value.get(), &slot)) return false;
      // Two keys that differ only in characters UTF-8 cannot hold become
      // one: the later value replaces the earlier, as in a conversion.
      bool replaced = false;
      if (lossy_record) {
        for (size_t i = first; i < slots_.size() && !replaced; ++i) {
          if (slots_[i].key == id) {
            slots_[i] = slot;
            replaced = true;
          }
        }
      }
      if (!replaced) slots_.push_back(slot);
    }
    previous_.swap(current_);
    return true;
  }

  uint32_t key_id(std::string_view text, PyObject* obj) {
    auto it = key_ids_.find(text);
    if (it != key_ids_.end()) return it->second;
    auto id = static_cast<uint32_t>(key_texts_.size());
    key_texts_.emplace_back(text);
    key_objects_.push_back(Ref::borrow(obj));
    key_ids_.emplace(key_texts_.back(), id);
    return id;
  }

  void box(Value value, Slot* slot) {
    slot->len_tag = kBox;
    slot->box = boxes_.size();
    boxes_.push_back(std::move(value));
  }

  void text_slot(std::string_view text, Slot* slot) {
    if (text.size() > max_slot_text) {
      box(Value(text), slot);
      return;
    }
    slot->len_tag = kStr | static_cast<uint32_t>(text.size() << tag_bits);
    slot->s = arena_.copy(text.data(), text.size());
  }

  // The value as the conversion reads it: exact built-in scalars directly,
  // anything else through py_to_value.
  bool value_slot(PyObject* value, Slot* slot) {
    PyTypeObject* type = Py_TYPE(value);
    if (value == Py_None) {
      slot->len_tag = kNull;
      return true;
    }
    if (type == &PyUnicode_Type) {
      std::string_view text;
      bool lossy = false;
      if (!utf8_of(value, &text, &scratch_, &lossy)) return false;
      text_slot(text, slot);
      return true;
    }
    if (type == &PyBool_Type) {
      slot->len_tag = value == Py_True ? kTrue : kFalse;
      return true;
    }
    if (type == &PyLong_Type) {
      int overflow = 0;
      long long i = PyLong_AsLongLongAndOverflow(value, &overflow);
      if (!overflow && !(i == -1 && PyErr_Occurred())) {
        slot->len_tag = kInt;
        slot->i = i;
        return true;
      }
      PyErr_Clear();
    } else if (type == &PyFloat_Type) {
      slot->len_tag = kFloat;
      slot->f = PyFloat_AS_DOUBLE(value);
      return true;
    }
    Value converted;
    if (!py_to_value(value, &converted)) return false;
    box(std::move(converted), slot);
    return true;
  }

  Arena arena_;
  std::vector<Slot> slots_;
  std::vector<size_t> starts_;  // first slot of each record
  std::vector<Value> boxes_;
  std::deque<std::string> key_texts_;  // stable: the map's keys point into them
  std::vector<Ref> key_objects_;       // a str for each key, when there was one
  std::unordered_map<std::string_view, uint32_t> key_ids_;
  std::vector<uint32_t> previous_;     // key ids of the previous record, by position
  std::vector<uint32_t> current_;
  std::string scratch_;
};

// The snapshot as the writer's record source: field k of record r.
class SnapshotSource {
 public:
  SnapshotSource(const Snapshot& snap, std::vector<int64_t> field_keys)
      : snap_(snap), field_keys_(std::move(field_keys)), stamp_(snap.key_count(), 0), where_(snap.key_count(), 0) {}

  size_t size() const { return snap_.size(); }
  bool is_object(size_t) const { return true; }
  FieldView field(size_t r, size_t k) {
    int64_t key = field_keys_[k];
    if (key < 0) return FieldView::missing();
    if (r != scattered_) scatter(r);
    if (stamp_[static_cast<size_t>(key)] != r + 1) return FieldView::missing();
    return snap_.view(*(snap_.begin(r) + where_[static_cast<size_t>(key)]));
  }

 private:
  void scatter(size_t r) {
    const Slot* begin = snap_.begin(r);
    for (const Slot* s = begin; s != snap_.end(r); ++s) {
      stamp_[s->key] = r + 1;
      where_[s->key] = static_cast<uint32_t>(s - begin);
    }
    scattered_ = r;
  }

  const Snapshot& snap_;
  std::vector<int64_t> field_keys_;
  std::vector<uint64_t> stamp_;  // per key: the record it was last seen in, plus one
  std::vector<uint32_t> where_;  // per key: its slot in that record
  size_t scattered_ = SIZE_MAX;
};

// spec[key] of a spec dict: a borrowed reference, nullptr when absent;
// false with an exception set.
bool spec_item(PyObject* spec, const char* key, PyObject** out) {
  Ref name(PyUnicode_FromString(key));
  if (!name) return false;
  *out = PyDict_GetItemWithError(spec, name.get());
  return *out || !PyErr_Occurred();
}

// One entry of `fields`; false with an exception set.
bool read_field_spec(PyObject* spec, FieldDecl* out) {
  std::string scratch;
  std::string_view text;
  bool lossy = false;
  if (PyUnicode_Check(spec)) {
    if (!utf8_of(spec, &text, &scratch, &lossy)) return false;
    out->name.assign(text);
    return true;
  }
  if (!PyDict_Check(spec)) {
    PyErr_SetString(PyExc_TypeError, "field spec must be a str or a dict with a `name` key");
    return false;
  }
  PyObject* name;
  if (!spec_item(spec, "name", &name)) return false;
  if (!name) {
    PyErr_SetString(PyExc_TypeError, "field spec dict requires a `name` key");
    return false;
  }
  Ref name_ref = Ref::borrow(name);
  if (!PyUnicode_Check(name)) {
    conversion_error(name, "PyString");
    return false;
  }
  if (!utf8_of(name, &text, &scratch, &lossy)) return false;
  out->name.assign(text);
  PyObject* block;
  if (!spec_item(spec, "block", &block)) return false;
  if (block) {
    if (!PyBool_Check(block)) {
      conversion_error(block, "PyBool");
      return false;
    }
    out->block = block == Py_True;
  }
  PyObject* type;
  if (!spec_item(spec, "type", &type)) return false;
  if (type && type != Py_None) {
    if (!PyUnicode_Check(type)) {
      conversion_error(type, "PyString");
      return false;
    }
    if (!utf8_of(type, &text, &scratch, &lossy)) return false;
    out->type_hint.emplace(text);
  }
  if (out->block && out->type_hint) {
    raise_volpl_block_with_type("field `" + out->name + "` combines `block` with a type");
    return false;
  }
  return true;
}

bool read_fields(PyObject* fields, std::vector<FieldDecl>* out) {
  Ref iterator(PyObject_GetIter(fields));
  if (!iterator) return false;
  while (true) {
    Ref spec(PyIter_Next(iterator.get()));
    if (!spec) return !PyErr_Occurred();
    FieldDecl decl;
    if (!read_field_spec(spec.get(), &decl)) return false;
    out->push_back(std::move(decl));
  }
}

PyObject* new_text(const std::string& text) {
  if (is_ascii(text)) {
    PyObject* out = PyUnicode_New(static_cast<Py_ssize_t>(text.size()), 127);
    if (out) std::memcpy(PyUnicode_1BYTE_DATA(out), text.data(), text.size());
    return out;
  }
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

PyObject* write_records(PyObject* records, PyObject* fields) {
  Snapshot snap;
  Ref iterator(PyObject_GetIter(records));
  if (!iterator) return nullptr;
  while (true) {
    Ref record(PyIter_Next(iterator.get()));
    if (!record) {
      if (PyErr_Occurred()) return nullptr;
      break;
    }
    if (!snap.add(record.get())) return nullptr;
  }
  iterator.reset();

  std::vector<FieldDecl> decls;
  std::vector<int64_t> field_keys;
  if (fields && fields != Py_None) {
    if (!read_fields(fields, &decls)) return nullptr;
    for (const FieldDecl& d : decls) field_keys.push_back(snap.find_key(d.name));
  } else {
    // First seen, first placed: key ids are given in that order.
    for (size_t k = 0; k < snap.key_count(); ++k) {
      FieldDecl d;
      d.name.assign(snap.key_text(static_cast<uint32_t>(k)));
      decls.push_back(std::move(d));
      field_keys.push_back(static_cast<int64_t>(k));
    }
  }

  SnapshotSource source(snap, std::move(field_keys));
  std::string out = "!volpl 1\n";
  Status written = volpl::write_group(out, decls, source);
  if (!written) return raise_volpl(written.error());
  return new_text(out);
}

}  // namespace

VOLP_PY_FUNCTION(volpl_write) {
  static const Param params[] = {{"records", true}, {"fields", false}};
  PyObject* bound[2];
  if (!bind_args("volpl_write", params, 2, args, nargs, kwnames, bound)) return nullptr;
  try {
    return write_records(bound[0], bound[1]);
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
}

}  // namespace volp::py
