// Resolution of active documents: parse_active, parse_active_to_json,
// load_active.
#include <optional>
#include <string>
#include <string_view>

#include "active_args.hpp"
#include "args.hpp"
#include "convert.hpp"
#include "errors.hpp"
#include "functions.hpp"
#include "gc_pause.hpp"
#include "py_tree.hpp"
#include "volp/facade/volp.hpp"
#include "volp/file_io.hpp"
#include "volp/json_writer.hpp"

namespace volp::py {

// Binds text, env and base_path in that order; each converter runs only if the step before it
// succeeded, so the exception raised belongs to the first bad argument.
bool active_args(const char* function, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                 std::string_view* text, Options* options) {
  static const Param params[] = {{"text", true}, {"env", false}, {"base_path", false}};
  PyObject* bound[3];
  return bind_args(function, params, 3, args, nargs, kwnames, bound) && arg_str("text", bound[0], text) &&
         arg_env("env", bound[1], &options->env) && arg_opt_path("base_path", bound[2], &options->base_path);
}

namespace {

// Undecodable bytes become U+FFFD instead of raising.
PyObject* new_str(const std::string& text) {
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

// The directory part of a file path: everything before its last component
// ("" for a bare name); nothing when there is no component to strip.
std::optional<std::string> directory_of(std::string_view path) {
  // Trailing slashes are dropped first, so "a/b/" is treated like "a/b".
  size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  // An empty path, or one made only of slashes, has no directory to derive.
  if (end == 0) return std::nullopt;
  std::string_view trimmed = path.substr(0, end);
  size_t slash = trimmed.rfind('/');
  // A bare name such as "doc.volp" sits in the current directory, given as the empty string.
  if (slash == std::string_view::npos) return std::string();
  size_t cut = slash;
  while (cut > 0 && trimmed[cut - 1] == '/') --cut;
  // "/b" gives "/", keeping the root instead of an empty string.
  if (cut == 0) return std::string("/");
  return std::string(trimmed.substr(0, cut));
}

PyObject* tree_to_py(Value& root) {
  // The collector stays paused until the whole tree of dicts is built and resumes when pause is
  // destroyed.
  GcPause pause;
  return value_to_py_releasing(root);
}

// The resolved root as a dict. Text with nothing to resolve goes straight
// into dicts, as parse does it.
PyObject* resolved_to_py(std::string_view text, const Options& options) {
  if (Volp::resolves_as_parsed(text)) return parse_root_to_py(text);
  ParseResult result = Volp::parse_active(text, options);
  return tree_to_py(result.root);
}

}  // namespace

VOLP_PY_FUNCTION(parse_active) {
  std::string_view text;
  Options options;
  if (!active_args("parse_active", args, nargs, kwnames, &text, &options)) return nullptr;
  return resolved_to_py(text, options);
}

VOLP_PY_FUNCTION(parse_active_to_json) {
  std::string_view text;
  Options options;
  if (!active_args("parse_active_to_json", args, nargs, kwnames, &text, &options)) return nullptr;
  // The resolved root is written as JSON text, with no Python tree built in between.
  ParseResult result = Volp::parse_active(text, options);
  return new_str(to_json(result.root));
}

VOLP_PY_FUNCTION(load_active) {
  static const Signature<2> sig{"load_active", {{"file_path", true}, {"base_path", false}}};
  PyObject* bound[2];
  std::string_view path;
  Options options;
  if (!bind(sig, args, nargs, kwnames, bound) || !arg_path("file_path", bound[0], &path) ||
      !arg_opt_path("base_path", bound[1], &options.base_path)) {
    return nullptr;
  }
  Result<std::string> text = read_text_file(std::string(path));
  if (!text) return raise_error(text.error());
  // An explicit base_path wins; otherwise includes resolve against the file's own directory, so
  // "docs/a.volp" gives "docs".
  if (!options.base_path) options.base_path = directory_of(path);
  return resolved_to_py(*text, options);
}

}  // namespace volp::py
