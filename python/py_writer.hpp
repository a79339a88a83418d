// Python objects straight into VOLP text: the same text as converting the
// object to a Value tree and writing that tree, without building the tree
// for plain dicts, lists and scalars.
#pragma once

#include "pyref.hpp"

#include <string>

namespace volp::py {

// Appends the text of `obj`; false with a Python exception set on the errors
// of the conversion (a non-str key, a cycle, an error inside a container).
bool write_py_text(PyObject* obj, std::string& out);

}  // namespace volp::py
