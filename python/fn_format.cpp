// Formatter, structural diff and prompt block: format, to_prompt_block, diff,
// diff_json.
#include <string>
#include <string_view>
#include <utility>

#include "args.hpp"
#include "convert.hpp"
#include "functions.hpp"
#include "volp/diff.hpp"
#include "volp/formatter.hpp"
#include "volp/json_writer.hpp"
#include "volp/parser.hpp"

namespace volp::py {
namespace {

// A diff argument: any convertible object; one that is not a dict counts as
// an empty map.
bool diff_operand(PyObject* obj, Object* out) {
  // A value that is not a dict leaves *out as the caller's empty Object, so diff(1, {...})
  // compares against an empty map; a failed conversion is still an error.
  Value value;
  if (!py_to_value(obj, &value)) return false;
  if (Object* map = value.if_object()) *out = std::move(*map);
  return true;
}

}  // namespace

VOLP_PY_FUNCTION(format) {
  static const Signature<1> sig{"format", {{"text", true}}};
  PyObject* bound[1];
  std::string_view text;
  if (!bind(sig, args, nargs, kwnames, bound) || !arg_str("text", bound[0], &text)) return nullptr;
  return new_str(volp::format(text));
}

VOLP_PY_FUNCTION(to_prompt_block) {
  static const Signature<2> sig{"to_prompt_block", {{"text", true}, {"label", false}}};
  PyObject* bound[2];
  std::string_view text;
  // Used when label is omitted; a label that is given must be a str.
  std::string_view label = "Memory";
  if (!bind(sig, args, nargs, kwnames, bound) || !arg_str("text", bound[0], &text)) return nullptr;
  // bound[1] is null when label was not passed, and then the default stays.
  if (bound[1] && !arg_str("label", bound[1], &label)) return nullptr;
  return new_str(volp::to_prompt_block(text, label));
}

VOLP_PY_FUNCTION(diff) {
  static const Signature<2> sig{"diff", {{"a", true}, {"b", true}}};
  PyObject* bound[2];
  if (!bind(sig, args, nargs, kwnames, bound)) return nullptr;
  Object a;
  Object b;
  // Both operands are converted before diffing; a failure in a stops before b is read.
  if (!diff_operand(bound[0], &a) || !diff_operand(bound[1], &b)) return nullptr;
  Value result = diff_to_value(volp::diff(std::move(a), std::move(b)));
  return value_to_py(result);
}

VOLP_PY_FUNCTION(diff_json) {
  static const Signature<2> sig{"diff_json", {{"text_a", true}, {"text_b", true}}};
  PyObject* bound[2];
  std::string_view text_a;
  std::string_view text_b;
  if (!bind(sig, args, nargs, kwnames, bound) || !arg_str("text_a", bound[0], &text_a) ||
      !arg_str("text_b", bound[1], &text_b)) {
    return nullptr;
  }
  // Both texts go through parse_root and are diffed as root maps, and the diff value is then
  // written as JSON.
  Value result = diff_to_value(volp::diff(parse_root(text_a), parse_root(text_b)));
  return new_str(to_json(result));
}

}  // namespace volp::py
