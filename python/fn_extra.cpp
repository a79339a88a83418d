// Functions beyond the fixed table: resolve (every resolution option),
// errors (the error texts of a resolved tree) and tool_schema (tool
// documents as JSON Schema).
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "args.hpp"
#include "convert.hpp"
#include "functions.hpp"
#include "volp/engine/error_values.hpp"
#include "volp/engine/tool_schema.hpp"
#include "volp/facade/volp.hpp"
#include "volp/limits.hpp"

namespace volp::py {
namespace {

// Only the first parameter may be given by position.
bool keyword_only_after_first(const char* function, Py_ssize_t nargs) {
  // With zero or one positional argument the call passes; resolve("x", {}) fails with a TypeError
  // naming 2, so env and the later options must be given by keyword.
  if (nargs <= 1) return true;
  PyErr_Format(PyExc_TypeError, "%s() takes 1 positional argument but %zd were given", function, nargs);
  return false;
}

// A language or region code: a non-empty str.
bool arg_opt_code(const char* name, PyObject* obj, std::optional<std::string>* out) {
  // Only a present, empty str is rejected, after arg_opt_str has accepted the value.
  if (!arg_opt_str(name, obj, out)) return false;
  if (*out && out->value().empty()) {
    PyErr_Format(PyExc_ValueError, "argument '%s' must not be empty", name);
    return false;
  }
  return true;
}

// An int (not a bool) from 0 to max_include_depth_limit, or None.
bool arg_include_depth(const char* name, PyObject* obj, std::optional<size_t>* out) {
  // An absent argument or None leaves the option unset.
  if (!obj || obj == Py_None) {
    out->reset();
    return true;
  }
  // bool is a subclass of int in Python, so without this check True would be read as depth 1.
  if (!PyLong_Check(obj) || PyBool_Check(obj)) {
    PyErr_Format(PyExc_TypeError, "argument '%s': '%s' object cannot be interpreted as an integer", name,
                 type_name(obj).c_str());
    return false;
  }
  int overflow = 0;
  // The overflow flag reports values outside long long without raising: -1 for too small, +1 for
  // too large.
  long long depth = PyLong_AsLongLongAndOverflow(obj, &overflow);
  // -1 is also a real depth result, so only a pending exception marks failure.
  if (depth == -1 && PyErr_Occurred()) return false;
  // Negative values, including ones too small for long long, get the ">= 0" message.
  if (overflow < 0 || (overflow == 0 && depth < 0)) {
    PyErr_Format(PyExc_ValueError, "argument '%s' must be >= 0", name);
    return false;
  }
  // Values too large for long long or above the limit get the upper-bound message; the unsigned
  // cast only ever sees a non-negative depth here.
  if (overflow > 0 || static_cast<unsigned long long>(depth) > max_include_depth_limit) {
    PyErr_Format(PyExc_ValueError, "argument '%s' must be at most %zu", name, max_include_depth_limit);
    return false;
  }
  *out = static_cast<size_t>(depth);
  return true;
}

PyObject* error_values_to_py(const std::vector<engine::ErrorValue>& found) {
  // The list is created at full length, and each slot is filled with PyList_SET_ITEM, which takes
  // over the tuple's reference.
  Ref list(PyList_New(static_cast<Py_ssize_t>(found.size())));
  if (!list) return nullptr;
  StrMaker strings;
  for (size_t i = 0; i < found.size(); ++i) {
    const engine::ErrorValue& e = found[i];
    Ref path(strings.text(e.path));
    // Each conversion runs only if the previous one succeeded, so one null check on message covers
    // all three.
    Ref prefix(path ? strings.key(e.prefix) : nullptr);
    Ref message(prefix ? strings.text(e.message) : nullptr);
    if (!message) return nullptr;
    // PyTuple_Pack takes its own references to the three strs.
    PyObject* item = PyTuple_Pack(3, path.get(), prefix.get(), message.get());
    if (!item) return nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
  }
  return list.release();
}

}  // namespace

// Exposes every Options field, unlike the active functions, which take only text, env and
// base_path.
VOLP_PY_FUNCTION(resolve) {
  static const Param params[] = {{"text", true},      {"env", false},          {"base_path", false},
                                 {"lang", false},     {"region", false},       {"packages_dir", false},
                                 {"max_include_depth", false}};
  PyObject* bound[7];
  std::string_view text;
  Options options;
  if (!keyword_only_after_first("resolve", nargs) || !bind_args("resolve", params, 7, args, nargs, kwnames, bound) ||
      !arg_str("text", bound[0], &text) || !arg_env("env", bound[1], &options.env) ||
      !arg_opt_path("base_path", bound[2], &options.base_path) || !arg_opt_code("lang", bound[3], &options.lang) ||
      !arg_opt_code("region", bound[4], &options.region) ||
      !arg_opt_path("packages_dir", bound[5], &options.packages_dir) ||
      !arg_include_depth("max_include_depth", bound[6], &options.max_include_depth)) {
    return nullptr;
  }
  ParseResult result = Volp::parse_active(text, options);
  return value_to_py(result.root);
}

VOLP_PY_FUNCTION(errors) {
  static const Signature<1> sig{"errors", {{"tree", true}}};
  PyObject* bound[1];
  if (!bind(sig, args, nargs, kwnames, bound)) return nullptr;
  Value tree;
  // The tree is converted back into a Value, so any object py_to_value accepts can be scanned for
  // error values.
  if (!py_to_value(bound[0], &tree)) return nullptr;
  return error_values_to_py(engine::find_error_values(tree));
}

VOLP_PY_FUNCTION(tool_schema) {
  static const Param params[] = {{"text", true}, {"env", false}, {"base_path", false}};
  PyObject* bound[3];
  std::string_view text;
  Options options;
  if (!keyword_only_after_first("tool_schema", nargs) ||
      !bind_args("tool_schema", params, 3, args, nargs, kwnames, bound) || !arg_str("text", bound[0], &text) ||
      !arg_env("env", bound[1], &options.env) || !arg_opt_path("base_path", bound[2], &options.base_path)) {
    return nullptr;
  }
  ParseResult result = Volp::parse_active(text, options);
  // For a document that is not active, the metadata comes from the declarations in the text itself
  // and not from the resolution result.
  Metadata metadata = result.active ? std::move(result.metadata) : engine::declared_metadata(text);
  return value_to_py(engine::tool_schemas(result.root, result.schema, metadata));
}

}  // namespace volp::py
