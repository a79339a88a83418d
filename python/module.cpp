// Module entry: the function table in its fixed order, and an initialisation
// that builds the module once per process and refuses sub-interpreters.
#include "docs.hpp"
#include "functions.hpp"

namespace volp::py {
namespace {

#define VOLP_PY_ENTRY(name) \
  {#name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(fn_##name)), \
   METH_FASTCALL | METH_KEYWORDS, doc::name}

// The order of this table is the order in which the functions appear in the
// module; functions not built yet are simply absent.
PyMethodDef functions[] = {
    VOLP_PY_ENTRY(parse),
    VOLP_PY_ENTRY(parse_to_json),
    VOLP_PY_ENTRY(stringify_json),
    VOLP_PY_ENTRY(stringify),
    VOLP_PY_ENTRY(load),
    VOLP_PY_ENTRY(save),
    VOLP_PY_ENTRY(from_json),
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "volp_native",
    doc::module,
    // Not -1: CPython then calls the init function again for every new
    // interpreter (instead of copying the first module's dict), so that a
    // sub-interpreter is refused and the main one gets the cached module.
    0,
    functions,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

PyObject* cached_module = nullptr;

}  // namespace
}  // namespace volp::py

extern "C" __attribute__((visibility("default"))) PyObject* PyInit_volp_native(void) {
  using namespace volp::py;
  if (PyInterpreterState_Get() != PyInterpreterState_Main()) {
    PyErr_SetString(PyExc_ImportError, "volp_native cannot be imported in a sub-interpreter");
    return nullptr;
  }
  if (cached_module) {
    Py_INCREF(cached_module);
    return cached_module;
  }
  PyObject* module = PyModule_Create(&module_def);
  if (!module) return nullptr;
  // The module stays alive for the life of the process.
  Py_INCREF(module);
  cached_module = module;
  return module;
}
