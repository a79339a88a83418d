// Module entry: the function table in its fixed order, and an initialisation
// that builds the module once per process and refuses sub-interpreters.
#include <cstddef>
#include <iterator>

#include "docs.hpp"
#include "functions.hpp"
#include "guard.hpp"

namespace volp::py {
namespace {

using FastFunction = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

struct Entry {
  const char* name;
  FastFunction function;
  const char* doc;
};

#define VOLP_PY_ENTRY(name) {#name, fn_##name, doc::name}

// The order of this table is the order in which the functions appear in the
// module.
const Entry table[] = {
    VOLP_PY_ENTRY(parse),
    VOLP_PY_ENTRY(parse_to_json),
    VOLP_PY_ENTRY(parse_active_to_json),
    VOLP_PY_ENTRY(parse_tool_to_json),
    VOLP_PY_ENTRY(stringify_json),
    VOLP_PY_ENTRY(compile_hex),
    VOLP_PY_ENTRY(decompile_hex),
    VOLP_PY_ENTRY(is_volpb_hex),
    VOLP_PY_ENTRY(parse_active),
    VOLP_PY_ENTRY(parse_tool),
    VOLP_PY_ENTRY(stringify),
    VOLP_PY_ENTRY(format),
    VOLP_PY_ENTRY(compile),
    VOLP_PY_ENTRY(decompile),
    VOLP_PY_ENTRY(is_volpb),
    VOLP_PY_ENTRY(to_prompt_block),
    VOLP_PY_ENTRY(diff),
    VOLP_PY_ENTRY(diff_json),
    VOLP_PY_ENTRY(load),
    VOLP_PY_ENTRY(load_active),
    VOLP_PY_ENTRY(save),
    VOLP_PY_ENTRY(from_json),
    VOLP_PY_ENTRY(resolve),
    VOLP_PY_ENTRY(errors),
    VOLP_PY_ENTRY(tool_schema),
};

// Filled from `table` at initialisation; the last element stays the
// terminating zero entry.
PyMethodDef methods[std::size(table) + 1] = {};

void fill_methods() {
  size_t n = 0;
  for (const Entry& e : table) {
    methods[n++] = {e.name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(e.function)),
                    METH_FASTCALL | METH_KEYWORDS, e.doc};
  }
}

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "volp_native",
    doc::module,
    // Not -1: CPython then calls the init function again for every new
    // interpreter (instead of copying the first module's dict), so that a
    // sub-interpreter is refused and the main one gets the cached module.
    0,
    methods,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

PyObject* cached_module = nullptr;

}  // namespace
}  // namespace volp::py

namespace volp::py {
namespace {

PyObject* init_module() {
  if (PyInterpreterState_Get() != PyInterpreterState_Main()) {
    PyErr_SetString(PyExc_ImportError, "volp_native cannot be imported in a sub-interpreter");
    return nullptr;
  }
  if (cached_module) {
    Py_INCREF(cached_module);
    return cached_module;
  }
  fill_methods();
  Ref module(PyModule_Create(&module_def));
  if (!module) return nullptr;
  if (register_volpl(module.get()) < 0) return nullptr;
  // Last, over everything the module now holds.
  if (guard_module(module.get()) < 0) return nullptr;
  // The module stays alive for the life of the process.
  cached_module = Py_NewRef(module.get());
  return module.release();
}

}  // namespace
}  // namespace volp::py

extern "C" __attribute__((visibility("default"))) PyObject* PyInit_volp_native(void) {
  try {
    return volp::py::init_module();
  } catch (...) {
    volp::py::raise_cpp_exception();
    return nullptr;
  }
}
