// The shared argument binder of the module functions and the converters of
// bound arguments. Every failure sets a Python exception and returns false;
// the messages follow CPython's own for the same errors.
#pragma once

#include "pyref.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace volp::py {

struct Param {
  const char* name;
  bool required;
};

template <size_t N>
struct Signature {
  const char* function;
  Param params[N];
  static constexpr size_t size = N;
};

// Binds positional and keyword arguments to `count` parameters. `out` gets a
// borrowed reference per parameter, nullptr for an omitted optional one.
bool bind_args(const char* function, const Param* params, size_t count, PyObject* const* args,
               Py_ssize_t nargs, PyObject* kwnames, PyObject** out);

template <size_t N>
inline bool bind(const Signature<N>& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                 PyObject* (&out)[N]) {
  return bind_args(sig.function, sig.params, N, args, nargs, kwnames, out);
}

// "argument '{name}': '{type}' object cannot be converted to '{target}'".
void raise_conversion(const char* name, PyObject* obj, const char* target);
// The type name CPython prints in such messages ("int", "bytes", ...).
std::string type_name(PyObject* obj);

// A `str` argument as UTF-8 (a view into the object's own buffer, valid while
// the object lives). A lone surrogate raises UnicodeEncodeError.
bool arg_str(const char* name, PyObject* obj, std::string_view* out);
// A file path: a str without NUL characters (ValueError "embedded null
// byte" otherwise, as open() raises).
bool arg_path(const char* name, PyObject* obj, std::string_view* out);
// None or omitted gives nothing.
bool arg_opt_str(const char* name, PyObject* obj, std::optional<std::string>* out);
// A directory or file path that may be None: as arg_path.
bool arg_opt_path(const char* name, PyObject* obj, std::optional<std::string>* out);
bool arg_bytes(const char* name, PyObject* obj, std::string_view* out);
// Omitted gives `fallback`; an explicit None is a type error.
bool arg_bool(const char* name, PyObject* obj, bool fallback, bool* out);
// A dict of str to str; None or omitted gives nothing.
bool arg_env(const char* name, PyObject* obj, std::optional<std::map<std::string, std::string>>* out);

}  // namespace volp::py
