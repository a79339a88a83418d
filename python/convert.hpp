// Conversion between Value trees and Python objects.
#pragma once

#include "pyref.hpp"

#include <string>
#include <string_view>

#include "volp/value.hpp"

namespace volp::py {

// The one way the binding creates str objects from UTF-8 text: ASCII is
// copied straight into a new compact str, anything else decoded with
// invalid bytes replaced by U+FFFD. A new reference, or nullptr with
// MemoryError set.
PyObject* new_str(std::string_view s);
// As new_str, for text the caller knows is ASCII.
PyObject* new_ascii_str(std::string_view s);

// Creates str objects from UTF-8 through new_str, plus a small cache
// of repeated short keys (bytes are always compared on a hit). One cache per
// conversion call; it holds references until it is destroyed.
class StrMaker {
 public:
  StrMaker() = default;
  StrMaker(const StrMaker&) = delete;
  StrMaker& operator=(const StrMaker&) = delete;
  ~StrMaker();

  // A new reference, or nullptr with a Python error set.
  PyObject* text(std::string_view s);
  PyObject* key(std::string_view s);

 private:
  static constexpr size_t slots = 512;
  static constexpr size_t max_key_bytes = 32;
  PyObject* cache_[slots] = {};
};

// A new Python object for the value; nullptr only when memory runs out.
PyObject* value_to_py(const Value& value);
PyObject* value_to_py(const Value& value, StrMaker& strings);
// As value_to_py for a tree that is not needed afterwards: its objects and
// lists are emptied as they are converted, which frees the memory while it
// is at hand instead of in a later walk.
PyObject* value_to_py_releasing(Value& value);
// A dict of an Object's entries, in its order.
PyObject* object_to_py(const Object& object, StrMaker& strings);

// Converts any Python object; false with a Python exception set (TypeError
// for a non-str dict key, RecursionError for a cycle or extreme depth, or an
// error raised while converting a nested element).
bool py_to_value(PyObject* obj, Value* out);

// UTF-8 of a str; characters that cannot be encoded (lone surrogates) become
// U+FFFD. Never fails except on memory.
bool str_to_utf8_lossy(PyObject* str, std::string* out);

// After a conversion step failed: clears an ordinary exception, so that the
// next form can be tried, and returns true; leaves KeyboardInterrupt,
// SystemExit, MemoryError and the like pending and returns false.
bool clear_ordinary_error();

// The decimal digits of an int (with "-" when negative), however many, as
// str() gives them without the interpreter's digit limit. False with an
// exception set (MemoryError, or a signal handler's exception).
bool int_to_decimal(PyObject* number, std::string* out);

// RuntimeError "dictionary changed size during iteration"; returns false.
bool raise_dict_changed_size();

}  // namespace volp::py
