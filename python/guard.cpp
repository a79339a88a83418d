#include "guard.hpp"

#include <dlfcn.h>

#include <array>
#include <cstddef>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace volp::py {

void raise_cpp_exception() noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::length_error&) {
    // A container asked for more than it can ever hold: memory, too.
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    PyErr_Format(PyExc_SystemError, "volp_native: internal error: %s", e.what());
  } catch (...) {
    PyErr_SetString(PyExc_SystemError, "volp_native: internal error");
  }
}

namespace {

// Trampolines per function type: at most this many functions of one type.
// Running out makes initialisation fail, so a test catches it at once.
constexpr size_t pool_size = 128;

template <class R>
R failure() {
  if constexpr (std::is_pointer_v<R>) {
    return nullptr;
  } else {
    return static_cast<R>(-1);
  }
}

// A fixed set of trampolines for functions of type R(A...): trampoline I
// calls originals[I] inside a try block.
template <class Fn>
class Pool;

template <class R, class... A>
class Pool<R (*)(A...)> {
 public:
  using Fn = R (*)(A...);

  // The trampoline for `original` (itself when it already is one), or
  // nullptr when the pool is full.
  static Fn wrap(Fn original) {
    const auto& all = trampolines();
    for (size_t i = 0; i < used_; ++i) {
      if (originals_[i] == original) return all[i];
      if (all[i] == original) return original;
    }
    if (used_ == pool_size) return nullptr;
    originals_[used_] = original;
    return all[used_++];
  }

 private:
  template <size_t I>
  static R call(A... args) noexcept {
    try {
      return originals_[I](args...);
    } catch (...) {
      raise_cpp_exception();
      return failure<R>();
    }
  }

  template <size_t... I>
  static constexpr std::array<Fn, sizeof...(I)> make(std::index_sequence<I...>) {
    return {{&call<I>...}};
  }

  static const std::array<Fn, pool_size>& trampolines() {
    static constexpr std::array<Fn, pool_size> all = make(std::make_index_sequence<pool_size>{});
    return all;
  }

  static inline Fn originals_[pool_size] = {};
  static inline size_t used_ = 0;
};

using FastFunction = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t);
using FastKeywordsFunction = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
using KeywordsFunction = PyObject* (*)(PyObject*, PyObject*, PyObject*);
using ClassMethodFunction = PyObject* (*)(PyObject*, PyTypeObject*, PyObject* const*, size_t, PyObject*);

template <class Fn>
const void* address(Fn fn) {
  return reinterpret_cast<const void*>(fn);
}

// True when `fn` is code of this extension (not of CPython, whose functions
// fill inherited slots and the accessors every class shares).
bool in_this_module(const void* fn) {
  static const void* base = [] {
    Dl_info info{};
    return dladdr(address(&in_this_module), &info) ? info.dli_fbase : nullptr;
  }();
  Dl_info info{};
  return fn && base && dladdr(fn, &info) && info.dli_fbase == base;
}

[[gnu::cold]] bool pool_full() {
  PyErr_SetString(PyExc_SystemError, "volp_native: too many functions of one kind to guard");
  return false;
}

// Original and trampoline of every slot replaced in one type: the type's
// slot wrappers (`__getitem__` and the like) hold a copy of the pointer.
using Swaps = std::vector<std::pair<const void*, void*>>;

template <class Fn>
bool guard(Fn& slot, Swaps* swaps = nullptr) {
  if (!slot || !in_this_module(address(slot))) return true;
  Fn wrapped = Pool<Fn>::wrap(slot);
  if (!wrapped) return pool_full();
  if (swaps && wrapped != slot) swaps->emplace_back(address(slot), reinterpret_cast<void*>(wrapped));
  slot = wrapped;
  return true;
}

// A method entry's function, as the type its flags say it has.
template <class Fn>
bool guard_as(PyCFunction& meth) {
  Fn fn = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(meth));
  if (!guard(fn)) return false;
  meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn));
  return true;
}

bool guard_method(PyMethodDef& def) {
  if (!def.ml_meth || !in_this_module(address(def.ml_meth))) return true;
  switch (def.ml_flags & ~(METH_CLASS | METH_STATIC | METH_COEXIST)) {
    case METH_FASTCALL | METH_KEYWORDS:
      return guard_as<FastKeywordsFunction>(def.ml_meth);
    case METH_FASTCALL:
      return guard_as<FastFunction>(def.ml_meth);
    case METH_NOARGS:
    case METH_O:
    case METH_VARARGS:
      return guard_as<PyCFunction>(def.ml_meth);
    case METH_VARARGS | METH_KEYWORDS:
      return guard_as<KeywordsFunction>(def.ml_meth);
    case METH_METHOD | METH_FASTCALL | METH_KEYWORDS:
      return guard_as<ClassMethodFunction>(def.ml_meth);
    default:
      PyErr_Format(PyExc_SystemError, "volp_native: cannot guard '%s' (flags %d)", def.ml_name, def.ml_flags);
      return false;
  }
}

bool guard_methods(PyMethodDef* defs) {
  for (PyMethodDef* m = defs; m && m->ml_name; ++m) {
    if (!guard_method(*m)) return false;
  }
  return true;
}

bool guard_getset(PyGetSetDef* defs) {
  for (PyGetSetDef* g = defs; g && g->name; ++g) {
    if (!guard(g->get) || !guard(g->set)) return false;
  }
  return true;
}

bool guard_slots(PyTypeObject* type, Swaps& swaps) {
  bool ok = guard(type->tp_repr, &swaps) && guard(type->tp_str, &swaps) && guard(type->tp_hash, &swaps) &&
            guard(type->tp_call, &swaps) && guard(type->tp_getattro, &swaps) &&
            guard(type->tp_setattro, &swaps) && guard(type->tp_richcompare, &swaps) &&
            guard(type->tp_iter, &swaps) && guard(type->tp_iternext, &swaps) &&
            guard(type->tp_descr_get, &swaps) && guard(type->tp_descr_set, &swaps) &&
            guard(type->tp_init, &swaps) && guard(type->tp_new, &swaps);
  if (!ok) return false;
  // The protocol tables of a heap type are its own; a static type's may be
  // read-only, and this module has none.
  if (!(type->tp_flags & Py_TPFLAGS_HEAPTYPE)) return true;
  if (PyMappingMethods* m = type->tp_as_mapping) {
    if (!guard(m->mp_length, &swaps) || !guard(m->mp_subscript, &swaps) || !guard(m->mp_ass_subscript, &swaps)) {
      return false;
    }
  }
  if (PySequenceMethods* s = type->tp_as_sequence) {
    if (!guard(s->sq_length, &swaps) || !guard(s->sq_concat, &swaps) || !guard(s->sq_repeat, &swaps) ||
        !guard(s->sq_item, &swaps) || !guard(s->sq_contains, &swaps)) {
      return false;
    }
  }
  if (PyAsyncMethods* a = type->tp_as_async) {
    if (!guard(a->am_await, &swaps) || !guard(a->am_aiter, &swaps) || !guard(a->am_anext, &swaps)) return false;
  }
  return true;
}

// The slot wrappers in the type's dict call the pointer they copied when the
// type was made; point them at the trampolines too.
void guard_slot_wrappers(PyTypeObject* type, const Swaps& swaps) {
  if (swaps.empty() || !type->tp_dict) return;
  Py_ssize_t pos = 0;
  PyObject* key;
  PyObject* value;
  while (PyDict_Next(type->tp_dict, &pos, &key, &value)) {
    if (!Py_IS_TYPE(value, &PyWrapperDescr_Type)) continue;
    auto* wrapper = reinterpret_cast<PyWrapperDescrObject*>(value);
    if (wrapper->d_common.d_type != type) continue;
    for (const auto& [original, trampoline] : swaps) {
      if (wrapper->d_wrapped == original) wrapper->d_wrapped = trampoline;
    }
  }
}

}  // namespace

int guard_type(PyTypeObject* type) {
  Swaps swaps;
  if (!guard_slots(type, swaps) || !guard_methods(type->tp_methods) || !guard_getset(type->tp_getset)) return -1;
  guard_slot_wrappers(type, swaps);
  PyType_Modified(type);
  return 0;
}

int guard_module(PyObject* module) {
  PyObject* dict = PyModule_GetDict(module);
  if (!dict) return -1;
  Py_ssize_t pos = 0;
  PyObject* key;
  PyObject* value;
  while (PyDict_Next(dict, &pos, &key, &value)) {
    if (PyCFunction_Check(value) && PyCFunction_GET_SELF(value) == module) {
      if (!guard_method(*reinterpret_cast<PyCFunctionObject*>(value)->m_ml)) return -1;
    } else if (PyType_Check(value)) {
      if (guard_type(reinterpret_cast<PyTypeObject*>(value)) < 0) return -1;
    }
  }
  return 0;
}

}  // namespace volp::py
