#include "py_tree.hpp"

#include "convert.hpp"
#include "gc_pause.hpp"
#include "str_cache.hpp"
#include "str_source.hpp"
#include "volp/parser_impl.hpp"
#include "volp/unicode.hpp"

namespace volp::py {
namespace {

// Handles are borrowed references to dicts and lists that the tree itself
// owns; the parser drops them whenever a change could replace their owner.
// After the first failed Python call every operation does nothing, so no
// further C API call runs with an exception set.
class PyTree {
 public:
  using Obj = PyObject*;
  using List = PyObject*;
  // A dict cannot be given room in advance without losing its compact
  // str-keyed form.
  static constexpr bool reserves = false;

  // With `source`, texts of lines that are not ASCII are taken from the str
  // the segments were written from.
  PyTree(PyObject* root, StrCache& strings, const StrSource* source = nullptr)
      : root_(root), strings_(strings), source_(source) {}

  void line_read(std::string_view raw, size_t first_char) {
    line_ = raw;
    line_char_ = first_char;
  }

  bool failed() const { return failed_; }

  Obj root() { return root_; }

  Obj step(Obj parent, std::string_view key, bool item, size_t index) {
    PyObject* v = get(parent, key);
    if (!v) return nullptr;
    if (!item) return PyDict_CheckExact(v) ? v : nullptr;
    if (!PyList_CheckExact(v) || static_cast<size_t>(PyList_GET_SIZE(v)) <= index) return nullptr;
    PyObject* it = PyList_GET_ITEM(v, static_cast<Py_ssize_t>(index));
    return PyDict_CheckExact(it) ? it : nullptr;
  }

  void put(Obj target, std::string_view key, Value&& value) {
    if (!failed_) set(target, key, to_py(value));
  }

  // The key is found first, so that its lookup runs while the value is made.
  void put_scalar(Obj target, std::string_view key, const Scalar& value) {
    if (failed_) return;
    PyObject* k = strings_.key_borrowed(key, value.ascii);
    if (!k) return void(fail());
    Ref v(to_py(value));
    if (!v || PyDict_SetItem(target, k, v.get()) < 0) fail();
  }

  Obj put_object(Obj target, std::string_view key, size_t) {
    if (failed_) return nullptr;
    PyObject* dict = PyDict_New();
    return set(target, key, dict) ? dict : nullptr;
  }

  List list_at(Obj container, std::string_view key) {
    if (failed_) return nullptr;
    PyObject* v = get(container, key);
    if (v) return PyList_CheckExact(v) ? v : nullptr;
    if (failed_) return nullptr;
    PyObject* list = PyList_New(0);
    return set(container, key, list) ? list : nullptr;
  }

  size_t list_size(List items) { return static_cast<size_t>(PyList_GET_SIZE(items)); }

  void list_push_scalar(List items, const Scalar& item) {
    if (!failed_) append(items, to_py(item));
  }

  Obj list_push_object(List items, std::string_view first_key, Value&& first, size_t) {
    if (failed_) return nullptr;
    PyObject* dict = PyDict_New();
    if (!dict) return fail();
    Ref owned(dict);
    if (!set(dict, first_key, to_py(first))) return nullptr;
    return append(items, owned.release()) ? dict : nullptr;
  }

  Obj list_push_object_scalar(List items, std::string_view first_key, const Scalar& first, size_t) {
    if (failed_) return nullptr;
    Ref dict(PyDict_New());
    if (!dict) return fail();
    PyObject* k = strings_.key_borrowed(first_key, first.ascii);
    if (!k) return fail();
    Ref value(to_py(first));
    if (!value || PyDict_SetItem(dict.get(), k, value.get()) < 0) return fail();
    PyObject* made = dict.get();
    return append(items, dict.release()) ? made : nullptr;
  }

  size_t object_size(Obj) { return 0; }

 private:
  PyObject* fail() {
    failed_ = true;
    return nullptr;
  }

  PyObject* to_py(const Scalar& value) {
    switch (value.kind) {
      case Kind::Int:
        return PyLong_FromLongLong(value.integer);
      case Kind::Float:
        return PyFloat_FromDouble(value.real);
      case Kind::Bool:
        return Py_NewRef(value.boolean ? Py_True : Py_False);
      case Kind::Null:
        return Py_NewRef(Py_None);
      default:
        if (!value.ascii && source_) return source_text(value.text);
        return strings_.text(value.text, value.ascii);
    }
  }

  // A text of the line read last, from the source's characters: its place
  // there is the line's, moved by the characters before the text.
  PyObject* source_text(std::string_view text) {
    const char* begin = line_.data();
    if (text.data() < begin || text.data() + text.size() > begin + line_.size()) return strings_.text(text);
    // Whole characters only (the byte after the line, its end or the
    // segment's padding, is there to read).
    if (!text.empty() &&
        (is_utf8_continuation(static_cast<unsigned char>(text.front())) ||
         is_utf8_continuation(static_cast<unsigned char>(*(text.data() + text.size()))))) {
      return strings_.text(text);
    }
    const size_t first = line_char_ + static_cast<size_t>(text.data() - begin) - count_continuation(begin, text.data());
    const size_t count = text.size() - count_continuation(text.data(), text.data() + text.size());
    if (!source_->written(first, count)) return strings_.text(text);
    return source_->slice(first, count);
  }

  // The parser hands whole values over only for block texts, new empty
  // containers and the first entry of an item object.
  PyObject* to_py(const Value& value) {
    switch (value.kind()) {
      case Kind::String:
        return strings_.text(value.as_string());
      case Kind::Int:
        return PyLong_FromLongLong(value.as_int());
      case Kind::Float:
        return PyFloat_FromDouble(value.as_float());
      case Kind::Bool:
        return Py_NewRef(value.as_bool() ? Py_True : Py_False);
      case Kind::Null:
        return Py_NewRef(Py_None);
      case Kind::Array:
        if (value.as_array().empty()) return PyList_New(0);
        break;
      case Kind::Object:
        if (value.as_object().empty()) return PyDict_New();
        break;
      default:
        break;
    }
    return value_to_py(value);
  }

  // A borrowed reference to the value under `key`, or nullptr.
  PyObject* get(PyObject* dict, std::string_view key) {
    if (failed_) return nullptr;
    PyObject* k = strings_.key_borrowed(key);
    if (!k) return fail();
    PyObject* v = PyDict_GetItemWithError(dict, k);
    if (!v && PyErr_Occurred()) return fail();
    return v;
  }

  // Stores (and releases) an owned value; the dict keeps its own reference.
  bool set(PyObject* dict, std::string_view key, PyObject* owned, bool ascii_key = false) {
    Ref value(owned);
    if (!value) return fail(), false;
    PyObject* k = strings_.key_borrowed(key, ascii_key);
    if (!k || PyDict_SetItem(dict, k, value.get()) < 0) return fail(), false;
    return true;
  }

  bool append(PyObject* list, PyObject* owned) {
    Ref value(owned);
    if (!value || PyList_Append(list, value.get()) < 0) return fail(), false;
    return true;
  }

  PyObject* root_;
  StrCache& strings_;
  const StrSource* source_;
  std::string_view line_;  // the line read last, and the characters before it
  size_t line_char_ = 0;
  bool failed_ = false;
};

}  // namespace

PyObject* parse_root_to_py(std::string_view text) {
  GcPause pause;
  Ref root(PyDict_New());
  if (!root) return nullptr;
  StrCache strings(text.data(), text.data() + text.size());
  PyTree tree(root.get(), strings);
  ParseResult result;
  parse_into(text, true, result, tree);
  if (tree.failed()) return nullptr;
  return root.release();
}

PyObject* parse_str_to_py(PyObject* str) {
#if PY_VERSION_HEX < 0x030C0000
  if (PyUnicode_READY(str) < 0) return nullptr;  // every str is ready from 3.12 on
#endif
  if (PyUnicode_IS_ASCII(str)) {
    return parse_root_to_py(std::string_view(static_cast<const char*>(PyUnicode_DATA(str)),
                                             static_cast<size_t>(PyUnicode_GET_LENGTH(str))));
  }
#if PY_VERSION_HEX < 0x030E0000
  // A UTF-8 form the str already keeps costs nothing more to read.
  if (const char* utf8 = reinterpret_cast<PyCompactUnicodeObject*>(str)->utf8) {
    const auto size = reinterpret_cast<PyCompactUnicodeObject*>(str)->utf8_length;
    return parse_root_to_py(std::string_view(utf8, static_cast<size_t>(size)));
  }
#endif
  GcPause pause;
  Ref root(PyDict_New());
  if (!root) return nullptr;
  StrSource source(str);
  StrCache strings(nullptr, nullptr, static_cast<size_t>(PyUnicode_GET_LENGTH(str)));
  PyTree tree(root.get(), strings, &source);
  ParseResult result;
  bool out_of_memory;
  {
    Segments segments(source, default_segment_bytes);
    parse_into(segments, true, result, tree);
    out_of_memory = segments.out_of_memory();
  }
  if (tree.failed()) return nullptr;
  if (out_of_memory) return PyErr_NoMemory();
  if (source.met_surrogate()) {
    // No UTF-8 form: CPython's own conversion raises the UnicodeEncodeError.
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(str, &size);
    if (!utf8) return nullptr;
    return parse_root_to_py(std::string_view(utf8, static_cast<size_t>(size)));
  }
  return root.release();
}

}  // namespace volp::py
