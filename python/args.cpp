/*
 * Binds the positional arguments, keyword names and their values of a module function to a fixed
 * parameter list, then converts each bound object to a C++ value. bind_args fills one borrowed
 * slot per parameter: positionals first, then keywords, whose values follow the positionals in the
 * same args array, then a check for required ones. The converters run afterwards on those slots,
 * where nullptr means omitted. Each bool function returns false only with a Python exception set.
 */
#include "args.hpp"

#include <cstring>

namespace volp::py {

namespace {

// When required equals total there are no optional parameters, so a single count is printed;
// otherwise a range, e.g. 1 required of 3 with 4 given gives "takes from 1 to 3 positional
// arguments but 4 were given".
void raise_too_many(const char* function, size_t required, size_t total, Py_ssize_t given) {
  const char* verb = given == 1 ? "was" : "were";
  if (required == total) {
    PyErr_Format(PyExc_TypeError, "%s() takes %zu positional argument%s but %zd %s given", function, total,
                 total == 1 ? "" : "s", given, verb);
  } else {
    PyErr_Format(PyExc_TypeError, "%s() takes from %zu to %zu positional arguments but %zd %s given", function,
                 required, total, given, verb);
  }
}

// Names are gathered in parameter order, at most 8, so the reported count also stops at 8.
void raise_missing(const char* function, const Param* params, size_t count, PyObject** out) {
  std::string names;
  size_t missing = 0;
  std::string list[8];
  for (size_t i = 0; i < count && missing < 8; ++i) {
    if (params[i].required && !out[i]) list[missing++] = std::string("'") + params[i].name + "'";
  }
  for (size_t i = 0; i < missing; ++i) {
    // Two names read "'a' and 'b'"; three read "'a', 'b', and 'c'".
    if (i > 0) names += (missing == 2) ? " and " : (i + 1 == missing ? ", and " : ", ");
    names += list[i];
  }
  PyErr_Format(PyExc_TypeError, "%s() missing %zu required positional argument%s: %s", function, missing,
               missing == 1 ? "" : "s", names.c_str());
}

}  // namespace

bool bind_args(const char* function, const Param* params, size_t count, PyObject* const* args,
               Py_ssize_t nargs, PyObject* kwnames, PyObject** out) {
  size_t required = 0;
  for (size_t i = 0; i < count; ++i) {
    out[i] = nullptr;
    if (params[i].required) ++required;
  }
  // A negative count is treated as no positional arguments.
  if (nargs < 0) nargs = 0;
  if (static_cast<size_t>(nargs) > count) {
    raise_too_many(function, required, count, nargs);
    return false;
  }
  // Positionals are placed before any keyword is read, so a keyword naming a parameter already
  // given by position hits the "multiple values" error.
  for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = args[i];
  if (kwnames) {
    Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < nkw; ++k) {
      PyObject* key = PyTuple_GET_ITEM(kwnames, k);
      size_t found = count;
      for (size_t i = 0; i < count; ++i) {
        // A key that is not a str never matches and so falls through to the "unexpected keyword"
        // error.
        if (PyUnicode_Check(key) && PyUnicode_CompareWithASCIIString(key, params[i].name) == 0) {
          found = i;
          break;
        }
      }
      if (found == count) {
        PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%S'", function, key);
        return false;
      }
      if (out[found]) {
        PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", function, params[found].name);
        return false;
      }
      // Keyword values follow the positionals in args, so the k-th keyword's value sits at index
      // nargs + k.
      out[found] = args[nargs + k];
    }
  }
  for (size_t i = 0; i < count; ++i) {
    if (params[i].required && !out[i]) {
      raise_missing(function, params, count, out);
      return false;
    }
  }
  return true;
}

// Drops any module prefix, so a type named "collections.OrderedDict" prints as "OrderedDict"; a
// name without a dot is kept whole.
std::string type_name(PyObject* obj) {
  const char* name = Py_TYPE(obj)->tp_name;
  const char* dot = std::strrchr(name, '.');
  return dot ? std::string(dot + 1) : std::string(name);
}

void raise_conversion(const char* name, PyObject* obj, const char* target) {
  std::string type = type_name(obj);
  PyErr_Format(PyExc_TypeError, "argument '%s': '%s' object cannot be converted to '%s'", name, type.c_str(),
               target);
}

bool arg_str(const char* name, PyObject* obj, std::string_view* out) {
  if (!PyUnicode_Check(obj)) {
    raise_conversion(name, obj, "PyString");
    return false;
  }
  Py_ssize_t size = 0;
  // The view points into the str's own UTF-8 buffer, so nothing is copied here.
  const char* data = PyUnicode_AsUTF8AndSize(obj, &size);
  if (!data) return false;  // UnicodeEncodeError for a lone surrogate
  *out = std::string_view(data, static_cast<size_t>(size));
  return true;
}

bool arg_path(const char* name, PyObject* obj, std::string_view* out) {
  if (!arg_str(name, obj, out)) return false;
  if (out->find('\0') != std::string_view::npos) {
    PyErr_SetString(PyExc_ValueError, "embedded null byte");
    return false;
  }
  return true;
}

bool arg_opt_str(const char* name, PyObject* obj, std::optional<std::string>* out) {
  if (!obj || obj == Py_None) {
    out->reset();
    return true;
  }
  std::string_view view;
  if (!arg_str(name, obj, &view)) return false;
  *out = std::string(view);
  return true;
}

bool arg_opt_path(const char* name, PyObject* obj, std::optional<std::string>* out) {
  if (!arg_opt_str(name, obj, out)) return false;
  // The optional is reset before raising, so on failure the caller never holds a path containing
  // NUL.
  if (*out && out->value().find('\0') != std::string::npos) {
    out->reset();
    PyErr_SetString(PyExc_ValueError, "embedded null byte");
    return false;
  }
  return true;
}

bool arg_bytes(const char* name, PyObject* obj, std::string_view* out) {
  if (!PyBytes_Check(obj)) {
    raise_conversion(name, obj, "PyBytes");
    return false;
  }
  *out = std::string_view(PyBytes_AS_STRING(obj), static_cast<size_t>(PyBytes_GET_SIZE(obj)));
  return true;
}

bool arg_bool(const char* name, PyObject* obj, bool fallback, bool* out) {
  if (!obj) {
    *out = fallback;
    return true;
  }
  // Only True and False pass; an int such as 1 is a type error.
  if (!PyBool_Check(obj)) {
    raise_conversion(name, obj, "PyBool");
    return false;
  }
  *out = obj == Py_True;
  return true;
}

bool arg_env(const char* name, PyObject* obj, std::optional<std::map<std::string, std::string>>* out) {
  if (!obj || obj == Py_None) {
    out->reset();
    return true;
  }
  if (!PyDict_Check(obj)) {
    raise_conversion(name, obj, "PyDict");
    return false;
  }
  // The map stays local until every pair has converted, so a failure partway leaves *out
  // unchanged.
  std::map<std::string, std::string> env;
  Py_ssize_t pos = 0;
  PyObject* key;
  PyObject* value;
  while (PyDict_Next(obj, &pos, &key, &value)) {
    std::string_view k, v;
    if (!arg_str(name, key, &k) || !arg_str(name, value, &v)) return false;
    env.insert_or_assign(std::string(k), std::string(v));
  }
  *out = std::move(env);
  return true;
}

}  // namespace volp::py
