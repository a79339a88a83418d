// The boundary between C++ and CPython. Every function of the module and
// every method, accessor and slot of its types runs inside a trampoline that
// turns a C++ exception into a Python exception (MemoryError for a failed
// allocation, SystemError for anything else), so none reaches
// std::terminate. The trampolines are installed once, at initialisation, over
// whatever the module holds: functions and types added by any file get them
// without further work.
#pragma once

#include "pyref.hpp"

namespace volp::py {

// Sets the Python exception for the C++ exception being handled. Call it only
// inside a catch block.
void raise_cpp_exception() noexcept;

// Guards every function of the module (those whose code lives in this
// extension) and every type it holds. Called once, after everything is added.
// -1 with a Python exception set when it cannot.
int guard_module(PyObject* module);

// Guards one type's own slots, methods and accessors in place; for a type the
// module creates but does not expose. Idempotent.
int guard_type(PyTypeObject* type);

}  // namespace volp::py
