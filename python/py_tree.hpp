// VOLP text straight into Python dicts and lists, without a Value tree in
// between: the same parser as the core's, over a backend of Python objects.
#pragma once

#include "pyref.hpp"

#include <string_view>

namespace volp::py {

// The root dict of `text` parsed with directives on (no resolution), or
// nullptr with a Python exception set when memory runs out.
PyObject* parse_root_to_py(std::string_view text);

// The same for a str, read from its own characters: a str that is not ASCII
// is converted a segment at a time, never copied whole. A str that holds a
// lone surrogate raises UnicodeEncodeError, as its conversion to UTF-8 does.
PyObject* parse_str_to_py(PyObject* str);

}  // namespace volp::py
