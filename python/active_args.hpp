// The arguments shared by the functions that resolve active text:
// (text, env=None, base_path=None).
#pragma once

#include "pyref.hpp"

#include <string_view>

#include "volp/document.hpp"

namespace volp::py {

// Binds and converts them; `options` gets env and base_path. False with a
// TypeError set (an env dict with a non-str key or value included), before
// anything is parsed.
bool active_args(const char* function, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                 std::string_view* text, Options* options);

}  // namespace volp::py
