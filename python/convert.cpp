#include "convert.hpp"

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "args.hpp"
#include "volp/unicode.hpp"

namespace volp::py {

// --- Value -> Python ---------------------------------------------------------

namespace {

constexpr size_t short_text_bytes = 256;

}  // namespace

PyObject* new_ascii_str(std::string_view s) {
  PyObject* out = PyUnicode_New(static_cast<Py_ssize_t>(s.size()), 127);
  if (out) std::memcpy(PyUnicode_1BYTE_DATA(out), s.data(), s.size());
  return out;
}

PyObject* new_str(std::string_view s) {
  // CPython's decoder copies ASCII in the same pass that checks it, which
  // wins on long texts; on short ones its set-up costs more than a check
  // and a copy.
  if (s.size() <= short_text_bytes && is_ascii(s)) return new_ascii_str(s);
  return PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace");
}

namespace {

// The bytes of a short text as two words: its first and last eight bytes,
// or, below eight bytes, the bytes zero-padded and 0. Loads stay inside the
// text (they may overlap, which or-ing makes exact).
inline void key_words(const char* p, size_t n, uint64_t& head, uint64_t& tail) {
  if (n >= 8) {
    std::memcpy(&head, p, 8);
    std::memcpy(&tail, p + n - 8, 8);
    return;
  }
  tail = 0;
  if (n >= 4) {
    uint32_t lo;
    uint32_t hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + n - 4, 4);
    head = lo | (uint64_t{hi} << (8 * (n - 4)));
  } else if (n >= 2) {
    uint16_t lo;
    uint16_t hi;
    std::memcpy(&lo, p, 2);
    std::memcpy(&hi, p + n - 2, 2);
    head = lo | (uint64_t{hi} << (8 * (n - 2)));
  } else {
    head = n ? static_cast<unsigned char>(p[0]) : 0;
  }
}

inline size_t key_slot(uint64_t head, uint64_t tail, size_t n) {
  // Only picks a slot: the bytes are compared.
  return static_cast<size_t>(((head ^ (tail * 0xC2B2AE3D27D4EB4Full) ^ n) * 0x9E3779B97F4A7C15ull) >> 40);
}

// Whether the cached str holds exactly the n bytes whose words are given:
// up to 16 bytes the words are the whole text; longer texts compare their
// middle too.
inline bool same_key(PyObject* str, std::string_view s, uint64_t head, uint64_t tail) {
  if (!PyUnicode_IS_COMPACT_ASCII(str) || static_cast<size_t>(PyUnicode_GET_LENGTH(str)) != s.size()) return false;
  const char* data = reinterpret_cast<const char*>(PyUnicode_1BYTE_DATA(str));
  uint64_t h;
  uint64_t t;
  key_words(data, s.size(), h, t);
  if (h != head || t != tail) return false;
  return s.size() <= 16 || std::memcmp(data + 8, s.data() + 8, s.size() - 16) == 0;
}

}  // namespace

StrMaker::~StrMaker() {
  for (PyObject* o : cache_) Py_XDECREF(o);
}

PyObject* StrMaker::text(std::string_view s) { return new_str(s); }

PyObject* StrMaker::key(std::string_view s) {
  if (s.size() > max_key_bytes) return new_str(s);
  uint64_t head;
  uint64_t tail;
  key_words(s.data(), s.size(), head, tail);
  size_t slot = key_slot(head, tail, s.size()) & (slots - 1);
  PyObject* hit = cache_[slot];
  if (hit && same_key(hit, s, head, tail)) {
    Py_INCREF(hit);
    return hit;
  }
  PyObject* made = new_str(s);
  if (made && PyUnicode_IS_COMPACT_ASCII(made)) {
    Py_INCREF(made);
    Py_XDECREF(cache_[slot]);
    cache_[slot] = made;
  }
  return made;
}

namespace {

// One walk for `const Value` and for `Value`: a tree that is not const is
// not needed afterwards, so each of its objects and lists is emptied right
// after it is converted, while its entries are still in the cache, rather
// than in a second walk over the whole tree.
template <class V>
PyObject* tree_to_py(V& value, StrMaker& strings);

template <class O>
PyObject* entries_to_py(O& object, StrMaker& strings) {
  Ref dict(PyDict_New());
  if (!dict) return nullptr;
  for (auto& e : object) {
    Ref key(strings.key(e.key));
    if (!key) return nullptr;
    Ref item(tree_to_py(e.value, strings));
    if (!item) return nullptr;
    if (PyDict_SetItem(dict.get(), key.get(), item.get()) < 0) return nullptr;
  }
  if constexpr (!std::is_const_v<O>) object.clear();
  return dict.release();
}

template <class V>
PyObject* tree_to_py(V& value, StrMaker& strings) {
  switch (value.kind()) {
    case Kind::String:
      return strings.text(value.as_string());
    case Kind::Int:
      return PyLong_FromLongLong(value.as_int());
    case Kind::Float:
      return PyFloat_FromDouble(value.as_float());
    case Kind::Bool:
      if (value.as_bool()) Py_RETURN_TRUE;
      Py_RETURN_FALSE;
    case Kind::Null:
      Py_RETURN_NONE;
    case Kind::Array: {
      auto& items = value.as_array();
      Ref list(PyList_New(static_cast<Py_ssize_t>(items.size())));
      if (!list) return nullptr;
      for (size_t i = 0; i < items.size(); ++i) {
        PyObject* item = tree_to_py(items[i], strings);
        if (!item) return nullptr;
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
      }
      if constexpr (!std::is_const_v<V>) Array().swap(items);
      return list.release();
    }
    case Kind::Object:
      return entries_to_py(value.as_object(), strings);
    case Kind::Secret:
      return new_ascii_str("[SECRET]");
  }
  Py_RETURN_NONE;
}

}  // namespace

PyObject* object_to_py(const Object& object, StrMaker& strings) { return entries_to_py(object, strings); }

PyObject* value_to_py(const Value& value, StrMaker& strings) { return tree_to_py(value, strings); }

PyObject* value_to_py(const Value& value) {
  StrMaker strings;
  return tree_to_py(value, strings);
}

PyObject* value_to_py_releasing(Value& value) {
  StrMaker strings;
  return tree_to_py(value, strings);
}

// --- Python -> Value ---------------------------------------------------------

bool clear_ordinary_error() {
  // MemoryError is an Exception, but never a reason to try another form.
  if (!PyErr_ExceptionMatches(PyExc_Exception) || PyErr_ExceptionMatches(PyExc_MemoryError)) return false;
  PyErr_Clear();
  return true;
}

bool str_to_utf8_lossy(PyObject* str, std::string* out) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(str, &size);
  if (data) {
    out->assign(data, static_cast<size_t>(size));
    return true;
  }
  if (!clear_ordinary_error()) return false;
  // Slow path: encode code point by code point, surrogates as U+FFFD.
  if (PyUnicode_READY(str) < 0) return false;
  int kind = PyUnicode_KIND(str);
  const void* chars = PyUnicode_DATA(str);
  Py_ssize_t n = PyUnicode_GET_LENGTH(str);
  out->clear();
  out->reserve(static_cast<size_t>(n) * 2);
  for (Py_ssize_t i = 0; i < n; ++i) {
    Py_UCS4 c = PyUnicode_READ(kind, chars, i);
    if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
    if (c < 0x80) {
      out->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (c >> 6)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | (c >> 12)));
      out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | (c >> 18)));
      out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return true;
}

namespace {

// Limbs of 2^32 are divided down to chunks of nine decimal digits; the signal
// check between rounds keeps a huge number interruptible.
constexpr uint32_t decimal_chunk = 1000000000;
constexpr size_t chunks_between_signal_checks = 256;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

}  // namespace

bool int_to_decimal(PyObject* number, std::string* out) {
  // CPython limits int to decimal str conversions, not hexadecimal ones.
  Ref hex(PyNumber_ToBase(number, 16));
  if (!hex) return false;
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(hex.get(), &size);
  if (!text) return false;
  std::string_view digits(text, static_cast<size_t>(size));
  const bool negative = !digits.empty() && digits[0] == '-';
  digits.remove_prefix(negative ? 3 : 2);  // "-0x" or "0x"
  // Limbs, most significant first.
  std::vector<uint32_t> limbs((digits.size() + 7) / 8);
  size_t first = digits.size() - 8 * (limbs.size() - 1);
  size_t pos = 0;
  for (size_t i = 0; i < limbs.size(); ++i) {
    size_t n = i == 0 ? first : 8;
    uint32_t limb = 0;
    for (size_t k = 0; k < n; ++k) limb = (limb << 4) | static_cast<uint32_t>(hex_digit(digits[pos++]));
    limbs[i] = limb;
  }
  std::vector<uint32_t> chunks;  // least significant first
  size_t lead = 0;
  while (lead < limbs.size() && limbs[lead] == 0) ++lead;
  while (lead < limbs.size()) {
    uint64_t rest = 0;
    for (size_t i = lead; i < limbs.size(); ++i) {
      uint64_t cur = (rest << 32) | limbs[i];
      limbs[i] = static_cast<uint32_t>(cur / decimal_chunk);
      rest = cur % decimal_chunk;
    }
    chunks.push_back(static_cast<uint32_t>(rest));
    while (lead < limbs.size() && limbs[lead] == 0) ++lead;
    if (chunks.size() % chunks_between_signal_checks == 0 && PyErr_CheckSignals() < 0) return false;
  }
  out->clear();
  if (negative) out->push_back('-');
  if (chunks.empty()) {
    out->push_back('0');
    return true;
  }
  out->append(std::to_string(chunks.back()));
  for (size_t i = chunks.size() - 1; i-- > 0;) {
    std::string part = std::to_string(chunks[i]);
    out->append(9 - part.size(), '0');
    out->append(part);
  }
  return true;
}

namespace {

// The str() text of anything else. A failing __str__ is reported through the
// unraisable hook and gives "<unprintable {type} object>"; KeyboardInterrupt,
// SystemExit and MemoryError are not swallowed. An int whose text is its
// decimal digits gets all of them, whatever the interpreter's digit limit.
bool str_fallback(PyObject* obj, Value* out) {
  PyTypeObject* type = Py_TYPE(obj);
  if (PyLong_Check(obj) && type->tp_str == PyLong_Type.tp_str && type->tp_repr == PyLong_Type.tp_repr) {
    std::string digits;
    if (!int_to_decimal(obj, &digits)) return false;
    *out = Value(std::move(digits));
    return true;
  }
  Ref text(PyObject_Str(obj));
  if (!text) {
    if (!PyErr_ExceptionMatches(PyExc_Exception) || PyErr_ExceptionMatches(PyExc_MemoryError)) return false;
    PyErr_WriteUnraisable(obj);
    *out = Value("<unprintable " + type_name(obj) + " object>");
    return true;
  }
  std::string utf8;
  if (!str_to_utf8_lossy(text.get(), &utf8)) return false;
  *out = Value(std::move(utf8));
  return true;
}

bool convert(PyObject* obj, Value* out);

bool convert_list(PyObject* list, Value* out) {
  Array items;
  items.reserve(static_cast<size_t>(PyList_GET_SIZE(list)));
  // The list may change while its items run arbitrary code (__str__,
  // __index__, __float__): re-read the size each time and hold the item.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
    Ref item = Ref::borrow(PyList_GET_ITEM(list, i));
    Value v;
    if (!convert(item.get(), &v)) return false;
    items.push_back(std::move(v));
  }
  *out = Value(std::move(items));
  return true;
}

bool convert_dict(PyObject* dict, Value* out) {
  Object object;
  const Py_ssize_t size = PyDict_GET_SIZE(dict);
  object.reserve(static_cast<size_t>(size));
  Py_ssize_t pos = 0;
  PyObject* k;
  PyObject* v;
  // PyDict_Next stays in bounds if the dict is changed meanwhile; the key
  // and value are held while their conversion runs arbitrary code, and a
  // change of size ends the walk as Python's own iteration does.
  while (PyDict_Next(dict, &pos, &k, &v)) {
    Ref key = Ref::borrow(k);
    Ref value = Ref::borrow(v);
    if (!PyUnicode_Check(key.get())) {
      std::string type = type_name(key.get());
      PyErr_Format(PyExc_TypeError, "'%s' object cannot be converted to 'PyString'", type.c_str());
      return false;
    }
    std::string key_text;
    if (!str_to_utf8_lossy(key.get(), &key_text)) return false;
    Value item;
    if (!convert(value.get(), &item)) return false;
    if (PyDict_GET_SIZE(dict) != size) return raise_dict_changed_size();
    object.insert_or_assign(std::move(key_text), std::move(item));
  }
  *out = Value(std::move(object));
  return true;
}

bool convert_general(PyObject* obj, Value* out) {
  PyTypeObject* type = Py_TYPE(obj);
  // Integer conversion (int subclasses and anything with __index__).
  if (PyLong_Check(obj) || (type->tp_as_number && type->tp_as_number->nb_index)) {
    long long i = PyLong_AsLongLong(obj);
    if (!(i == -1 && PyErr_Occurred())) {
      *out = Value(static_cast<int64_t>(i));
      return true;
    }
    if (!clear_ordinary_error()) return false;
  }
  // Float conversion (__float__, or __index__ for integers too large above).
  if (PyFloat_Check(obj) || PyLong_Check(obj) ||
      (type->tp_as_number && (type->tp_as_number->nb_float || type->tp_as_number->nb_index))) {
    double d = PyFloat_AsDouble(obj);
    if (!(d == -1.0 && PyErr_Occurred())) {
      *out = Value(d);
      return true;
    }
    if (!clear_ordinary_error()) return false;
  }
  if (PyUnicode_Check(obj)) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(obj, &size);
    if (data) {
      *out = Value(std::string(data, static_cast<size_t>(size)));
      return true;
    }
    if (!clear_ordinary_error()) return false;
    return str_fallback(obj, out);
  }
  if (PyList_Check(obj)) {
    if (Py_EnterRecursiveCall(" while converting a Python object")) return false;
    bool ok = convert_list(obj, out);
    Py_LeaveRecursiveCall();
    return ok;
  }
  if (PyDict_Check(obj)) {
    if (Py_EnterRecursiveCall(" while converting a Python object")) return false;
    bool ok = convert_dict(obj, out);
    Py_LeaveRecursiveCall();
    return ok;
  }
  return str_fallback(obj, out);
}

bool convert(PyObject* obj, Value* out) {
  // Exact built-in types first: they give the same result as the general
  // order below without raising and clearing conversion errors.
  if (obj == Py_None) {
    *out = Value(Null{});
    return true;
  }
  PyTypeObject* type = Py_TYPE(obj);
  if (type == &PyUnicode_Type) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(obj, &size);
    if (data) {
      *out = Value(std::string(data, static_cast<size_t>(size)));
      return true;
    }
    if (!clear_ordinary_error()) return false;
    return str_fallback(obj, out);
  }
  if (type == &PyBool_Type) {
    *out = Value(obj == Py_True);
    return true;
  }
  if (type == &PyLong_Type) {
    int overflow = 0;
    long long i = PyLong_AsLongLongAndOverflow(obj, &overflow);
    if (!overflow) {
      *out = Value(static_cast<int64_t>(i));
      return true;
    }
    double d = PyLong_AsDouble(obj);
    if (!(d == -1.0 && PyErr_Occurred())) {
      *out = Value(d);
      return true;
    }
    if (!clear_ordinary_error()) return false;
    return str_fallback(obj, out);
  }
  if (type == &PyFloat_Type) {
    *out = Value(PyFloat_AS_DOUBLE(obj));
    return true;
  }
  if (type == &PyList_Type) {
    if (Py_EnterRecursiveCall(" while converting a Python object")) return false;
    bool ok = convert_list(obj, out);
    Py_LeaveRecursiveCall();
    return ok;
  }
  if (type == &PyDict_Type) {
    if (Py_EnterRecursiveCall(" while converting a Python object")) return false;
    bool ok = convert_dict(obj, out);
    Py_LeaveRecursiveCall();
    return ok;
  }
  return convert_general(obj, out);
}

}  // namespace

bool raise_dict_changed_size() {
  PyErr_SetString(PyExc_RuntimeError, "dictionary changed size during iteration");
  return false;
}

bool py_to_value(PyObject* obj, Value* out) { return convert(obj, out); }

}  // namespace volp::py
