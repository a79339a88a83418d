// The module functions, one declaration per entry of the function table.
// Each is a METH_FASTCALL | METH_KEYWORDS function: it binds its arguments
// with the shared binder, runs the core, and returns a new reference or
// nullptr with exactly one Python exception set.
// A function missing from the build is a link error.
#pragma once

#include "pyref.hpp"

namespace volp::py {

#define VOLP_PY_FUNCTION(name) \
  PyObject* fn_##name(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
#define VOLP_PY_DECLARE(name) VOLP_PY_FUNCTION(name)

// fn_text.cpp: text, file and JSON functions.
VOLP_PY_DECLARE(parse);
VOLP_PY_DECLARE(parse_to_json);
VOLP_PY_DECLARE(stringify_json);
VOLP_PY_DECLARE(stringify);
VOLP_PY_DECLARE(load);
VOLP_PY_DECLARE(save);
VOLP_PY_DECLARE(from_json);
// fn_active.cpp: resolution of active documents.
VOLP_PY_DECLARE(parse_active_to_json);
VOLP_PY_DECLARE(parse_active);
VOLP_PY_DECLARE(load_active);
// fn_tool.cpp: tool-call reshaping.
VOLP_PY_DECLARE(parse_tool_to_json);
VOLP_PY_DECLARE(parse_tool);
// fn_binary.cpp: compiled form and its hex transport.
VOLP_PY_DECLARE(compile_hex);
VOLP_PY_DECLARE(decompile_hex);
VOLP_PY_DECLARE(is_volpb_hex);
VOLP_PY_DECLARE(compile);
VOLP_PY_DECLARE(decompile);
VOLP_PY_DECLARE(is_volpb);
// fn_format.cpp: formatter, diff and prompt block.
VOLP_PY_DECLARE(format);
VOLP_PY_DECLARE(to_prompt_block);
VOLP_PY_DECLARE(diff);
VOLP_PY_DECLARE(diff_json);
// fn_extra.cpp: every resolution option, error reports, tool schemas.
VOLP_PY_DECLARE(resolve);
VOLP_PY_DECLARE(errors);
VOLP_PY_DECLARE(tool_schema);

// volpl/: the record-lines names, added after the functions.
int register_volpl(PyObject* module);

}  // namespace volp::py
