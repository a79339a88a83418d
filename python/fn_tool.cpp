// Tool-call reshaping: parse_tool, parse_tool_to_json.
#include <string>

#include "active_args.hpp"
#include "convert.hpp"
#include "functions.hpp"
#include "volp/facade/volp.hpp"
#include "volp/json_writer.hpp"

namespace volp::py {

// Takes the same text, env and base_path arguments as the active functions and returns the
// reshaped tool call as Python objects.
VOLP_PY_FUNCTION(parse_tool) {
  std::string_view text;
  Options options;
  if (!active_args("parse_tool", args, nargs, kwnames, &text, &options)) return nullptr;
  return value_to_py(Volp::parse_tool(text, options));
}

VOLP_PY_FUNCTION(parse_tool_to_json) {
  std::string_view text;
  Options options;
  if (!active_args("parse_tool_to_json", args, nargs, kwnames, &text, &options)) return nullptr;
  std::string json = to_json(Volp::parse_tool(text, options));
  // Decoded with "replace", so invalid UTF-8 in the JSON text becomes U+FFFD instead of raising.
  return PyUnicode_DecodeUTF8(json.data(), static_cast<Py_ssize_t>(json.size()), "replace");
}

}  // namespace volp::py
