// The module functions, one declaration per entry of the function table.
// Each is a METH_FASTCALL | METH_KEYWORDS function: it binds its arguments
// with the shared binder, runs the core, and returns a new reference or
// nullptr with exactly one Python exception set.
#pragma once

#include "pyref.hpp"

namespace volp::py {

#define VOLP_PY_FUNCTION(name) \
  PyObject* fn_##name(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)

// fn_text.cpp: text, file and JSON functions.
VOLP_PY_FUNCTION(parse);
VOLP_PY_FUNCTION(parse_to_json);
VOLP_PY_FUNCTION(stringify_json);
VOLP_PY_FUNCTION(stringify);
VOLP_PY_FUNCTION(load);
VOLP_PY_FUNCTION(save);
VOLP_PY_FUNCTION(from_json);

}  // namespace volp::py
