// VOLP text straight into Python dicts and lists, without a Value tree in
// between: the same parser as the core's, over a backend of Python objects.
#pragma once

#include "pyref.hpp"

#include <string_view>

namespace volp::py {

// The root dict of `text` parsed with directives on (no resolution), or
// nullptr with a Python exception set when memory runs out.
PyObject* parse_root_to_py(std::string_view text);

}  // namespace volp::py
