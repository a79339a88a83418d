// Text, file and JSON functions: parse, parse_to_json, stringify_json,
// stringify, load, save, from_json.
#include <string>
#include <string_view>

#include "args.hpp"
#include "convert.hpp"
#include "errors.hpp"
#include "functions.hpp"
#include "py_tree.hpp"
#include "py_writer.hpp"
#include "volp/file_io.hpp"
#include "volp/json_reader.hpp"
#include "volp/json_writer.hpp"
#include "volp/limits.hpp"
#include "volp/parser.hpp"
#include "volp/text_writer.hpp"

namespace volp::py {
namespace {

// from_json and stringify_json: JSON text in, VOLP text out.
PyObject* json_to_text(const char* function, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Param params[] = {{"json_text", true}};
  PyObject* bound[1];
  std::string_view text;
  if (!bind_args(function, params, 1, args, nargs, kwnames, bound) || !arg_str("json_text", bound[0], &text)) {
    return nullptr;
  }
  Result<Value> value = read_json(text);
  if (!value) return raise_error(value.error());
  return new_str(serialize(*value));
}

}  // namespace

VOLP_PY_FUNCTION(parse) {
  static const Signature<1> sig{"parse", {{"text", true}}};
  PyObject* bound[1];
  if (!bind(sig, args, nargs, kwnames, bound)) return nullptr;
  if (PyUnicode_Check(bound[0])) return parse_str_to_py(bound[0]);
  std::string_view text;
  if (!arg_str("text", bound[0], &text)) return nullptr;  // raises the TypeError
  return nullptr;
}

VOLP_PY_FUNCTION(parse_to_json) {
  static const Signature<1> sig{"parse_to_json", {{"text", true}}};
  PyObject* bound[1];
  std::string_view text;
  if (!bind(sig, args, nargs, kwnames, bound) || !arg_str("text", bound[0], &text)) return nullptr;
  return new_str(to_json(Value(parse_root(text))));
}

VOLP_PY_FUNCTION(stringify_json) { return json_to_text("stringify_json", args, nargs, kwnames); }

VOLP_PY_FUNCTION(from_json) { return json_to_text("from_json", args, nargs, kwnames); }

VOLP_PY_FUNCTION(stringify) {
  static const Signature<1> sig{"stringify", {{"obj", true}}};
  PyObject* bound[1];
  if (!bind(sig, args, nargs, kwnames, bound)) return nullptr;
  std::string text;
  if (!write_py_text(bound[0], text)) return nullptr;
  return new_str(text);
}

VOLP_PY_FUNCTION(load) {
  static const Signature<1> sig{"load", {{"file_path", true}}};
  PyObject* bound[1];
  std::string_view path;
  if (!bind(sig, args, nargs, kwnames, bound) || !arg_path("file_path", bound[0], &path)) return nullptr;
  // Never more than the parser keeps: a device or an endless file is cut
  // like any long text.
  ReadOptions options;
  options.max_bytes = max_input_bytes;
  options.on_signal = check_signals;
  Result<std::string> text = read_text_file(path, options);
  if (!text) return raise_error(text.error());
  return parse_root_to_py(*text);
}

VOLP_PY_FUNCTION(save) {
  static const Signature<2> sig{"save", {{"file_path", true}, {"obj", true}}};
  PyObject* bound[2];
  std::string_view path;
  if (!bind(sig, args, nargs, kwnames, bound) || !arg_path("file_path", bound[0], &path)) return nullptr;
  // The whole text is built before the file is touched, so a conversion
  // error leaves the file as it was.
  std::string text;
  if (!write_py_text(bound[1], text)) return nullptr;
  WriteOptions options;
  options.on_signal = check_signals;
  Status written = write_file_atomic(path, text, options);
  if (!written) return raise_error(written.error());
  Py_RETURN_NONE;
}

}  // namespace volp::py
