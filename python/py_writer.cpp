#include "py_writer.hpp"

#include <algorithm>
#include <cstring>
#include <deque>
#include <string_view>
#include <vector>

#include "args.hpp"
#include "convert.hpp"
#include "volp/limits.hpp"
#include "volp/numbers.hpp"
#include "volp/text_writer.hpp"

namespace volp::py {
namespace {

inline void append_indent(std::string& out, size_t depth) { out.append(2 * depth, ' '); }

// What a fast path did: wrote the value, found it is not for it (the general
// conversion then decides), or failed with a Python exception set.
enum class Fast { Written, NotPlain, Failed };

// The UTF-8 of an exact str, or nullptr: `failed` tells a pending error
// apart from a text that cannot be encoded (a lone surrogate), which the
// general conversion writes with U+FFFD.
const char* plain_utf8(PyObject* str, Py_ssize_t* size, bool* failed) {
  const char* data = PyUnicode_AsUTF8AndSize(str, size);
  *failed = !data && !clear_ordinary_error();
  return data;
}

// The one-line text of an object of an exact built-in scalar type.
Fast append_fast_scalar(std::string& out, PyObject* obj) {
  PyTypeObject* type = Py_TYPE(obj);
  if (type == &PyUnicode_Type) {
    Py_ssize_t size = 0;
    bool failed = false;
    const char* data = plain_utf8(obj, &size, &failed);
    if (!data) return failed ? Fast::Failed : Fast::NotPlain;
    out.append(data, static_cast<size_t>(size));
    return Fast::Written;
  }
  if (type == &PyLong_Type) {
    int overflow = 0;
    long long i = PyLong_AsLongLongAndOverflow(obj, &overflow);
    if (overflow) return Fast::NotPlain;
    append_int(out, static_cast<int64_t>(i));
    return Fast::Written;
  }
  if (type == &PyFloat_Type) {
    append_float_plain(out, PyFloat_AS_DOUBLE(obj));
    return Fast::Written;
  }
  if (obj == Py_True || obj == Py_False) {
    out.append(obj == Py_True ? "true" : "false");
    return Fast::Written;
  }
  if (obj == Py_None) {
    out.append("null");
    return Fast::Written;
  }
  return Fast::NotPlain;
}

// A list whose items are all exact scalars, every text among them encodable,
// can be written without conversion: no Python code runs for those types.
Fast check_plain_list(PyObject* list) {
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
    PyObject* item = PyList_GET_ITEM(list, i);
    PyTypeObject* type = Py_TYPE(item);
    if (type == &PyUnicode_Type) {
      Py_ssize_t size = 0;
      bool failed = false;
      if (plain_utf8(item, &size, &failed)) continue;
      return failed ? Fast::Failed : Fast::NotPlain;
    }
    if (type == &PyFloat_Type || item == Py_None || item == Py_True || item == Py_False) continue;
    if (type == &PyLong_Type) {
      int overflow = 0;
      PyLong_AsLongLongAndOverflow(item, &overflow);
      if (!overflow) continue;
    }
    return Fast::NotPlain;
  }
  return Fast::Written;
}

struct Entry {
  std::string_view key;  // into key_obj's UTF-8, or into a lossy copy
  PyObject* key_obj;     // owned while the entry is on the stack
  PyObject* value;       // owned while the entry is on the stack
};

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  bool write_root(PyObject* obj) {
    if (PyDict_CheckExact(obj)) return write_dict(obj, 0);
    return write_general(obj, 0);
  }

 private:
  // Anything but a plain dict: convert, then write the tree.
  bool write_general(PyObject* obj, size_t depth) {
    Value value;
    if (!py_to_value(obj, &value)) return false;
    serialize_into(out_, value, depth);
    return true;
  }

  // One entry whose value needs the general conversion: written as the
  // one-entry object {key: value} would be at this depth.
  bool write_general_entry(std::string_view key, PyObject* obj, size_t depth) {
    Value value;
    if (!py_to_value(obj, &value)) return false;
    Object single;
    single.append_unique(std::string(key), std::move(value));
    serialize_into(out_, Value(std::move(single)), depth);
    return true;
  }

  bool write_dict(PyObject* dict, size_t depth) {
    if (depth > max_text_depth) {
      // Nothing below is written, but the conversion's errors still count.
      Value ignored;
      if (!py_to_value(dict, &ignored)) return false;
      out_.append(max_depth_line);
      return true;
    }
    if (Py_EnterRecursiveCall(" while converting a Python object")) return false;
    bool ok = write_entries(dict, depth);
    Py_LeaveRecursiveCall();
    return ok;
  }

  bool write_entries(PyObject* dict, size_t depth) {
    // Snapshot the entries into the shared stack, holding references
    // (converting a value may run code that changes the dict), check every
    // key, then sort. Nested dicts push above `base` and pop back to it.
    const size_t base = entries_.size();
    bool ok = snapshot(dict) && write_sorted(dict, base, depth);
    for (size_t i = base; i < entries_.size(); ++i) {
      Py_DECREF(entries_[i].key_obj);
      Py_DECREF(entries_[i].value);
    }
    entries_.resize(base);
    return ok;
  }

  bool snapshot(PyObject* dict) {
    Py_ssize_t pos = 0;
    PyObject* k;
    PyObject* v;
    while (PyDict_Next(dict, &pos, &k, &v)) {
      if (!PyUnicode_Check(k)) {
        std::string type = type_name(k);
        PyErr_Format(PyExc_TypeError, "'%s' object cannot be converted to 'PyString'", type.c_str());
        return false;
      }
      Py_INCREF(k);
      Py_INCREF(v);
      entries_.push_back(Entry{std::string_view(), k, v});
      Py_ssize_t size = 0;
      bool failed = false;
      const char* data = plain_utf8(k, &size, &failed);
      if (data) {
        entries_.back().key = std::string_view(data, static_cast<size_t>(size));
      } else {
        if (failed) return false;
        lossy_keys_.emplace_back();
        if (!str_to_utf8_lossy(k, &lossy_keys_.back())) return false;
        entries_.back().key = lossy_keys_.back();
      }
    }
    return true;
  }

  bool write_sorted(PyObject* dict, size_t base, size_t depth) {
    const size_t end = entries_.size();
    const Py_ssize_t size = PyDict_GET_SIZE(dict);
    std::stable_sort(entries_.begin() + static_cast<ptrdiff_t>(base), entries_.end(),
                     [](const Entry& a, const Entry& b) { return a.key < b.key; });
    // By index: nested dicts push onto entries_ and may move its storage.
    for (size_t i = base; i < end; ++i) {
      // Keys that became equal through replacement characters: the last wins.
      if (i + 1 < end && entries_[i + 1].key == entries_[i].key) continue;
      const Entry e = entries_[i];
      if (!write_entry(e.key, e.value, depth)) return false;
      // Writing the value may have run code that changed the dict.
      if (PyDict_GET_SIZE(dict) != size) return raise_dict_changed_size();
    }
    return true;
  }

  bool write_entry(std::string_view key, PyObject* value, size_t depth) {
    PyTypeObject* type = Py_TYPE(value);
    if (type == &PyUnicode_Type) {
      Py_ssize_t size = 0;
      bool failed = false;
      const char* data = plain_utf8(value, &size, &failed);
      if (!data) return failed ? false : write_general_entry(key, value, depth);
      std::string_view text(data, static_cast<size_t>(size));
      if (text.find('\n') != std::string_view::npos) {
        append_block(out_, depth, key, text);
        return true;
      }
      append_indent(out_, depth);
      out_.append(key);
      out_.push_back(' ');
      out_.append(text);
      out_.push_back('\n');
      return true;
    }
    if (type == &PyDict_Type) {
      append_indent(out_, depth);
      out_.append(key);
      out_.push_back('\n');
      return write_dict(value, depth + 1);
    }
    const size_t mark = out_.size();
    if (type == &PyList_Type) {
      Fast plain = check_plain_list(value);
      if (plain == Fast::Failed) return false;
      if (plain == Fast::Written && write_plain_list(key, value, depth)) return true;
      if (PyErr_Occurred()) return false;
    } else {
      append_indent(out_, depth);
      out_.append(key);
      out_.push_back(' ');
      Fast done = append_fast_scalar(out_, value);
      if (done == Fast::Failed) return false;
      if (done == Fast::Written) {
        out_.push_back('\n');
        return true;
      }
    }
    out_.resize(mark);
    return write_general_entry(key, value, depth);
  }

  // A list check_plain_list accepted; false (text rewound by the caller)
  // should an item still not be written by the fast path.
  bool write_plain_list(std::string_view key, PyObject* list, size_t depth) {
    append_indent(out_, depth);
    out_.append(key);
    out_.push_back('\n');
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
      append_indent(out_, depth);
      out_.append("  - ");
      if (append_fast_scalar(out_, PyList_GET_ITEM(list, i)) != Fast::Written) return false;
      out_.push_back('\n');
    }
    return true;
  }

  std::string& out_;
  std::vector<Entry> entries_;
  std::deque<std::string> lossy_keys_;  // stable addresses for lossy keys
};

}  // namespace

bool write_py_text(PyObject* obj, std::string& out) { return Writer(out).write_root(obj); }

}  // namespace volp::py
