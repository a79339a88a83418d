// The compiled form and its hex transport: compile, compile_hex, decompile,
// decompile_hex, is_volpb, is_volpb_hex.
#include <string>
#include <string_view>

#include "args.hpp"
#include "convert.hpp"
#include "errors.hpp"
#include "functions.hpp"
#include "volp/binary/decoder.hpp"
#include "volp/binary/encoder.hpp"
#include "volp/binary/format.hpp"
#include "volp/binary/hex.hpp"
#include "volp/facade/volp.hpp"

namespace volp::py {
namespace {

// compile and compile_hex share their arguments: text, resolved=False.
bool compile_args(const char* function, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                  Result<std::string>* out) {
  // Arguments are bound and checked before compiling, so a bad argument never reaches
  // Volp::compile.
  static const Param params[] = {{"text", true}, {"resolved", false}};
  PyObject* bound[2];
  std::string_view text;
  bool resolved = false;
  if (!bind_args(function, params, 2, args, nargs, kwnames, bound) || !arg_str("text", bound[0], &text) ||
      !arg_bool("resolved", bound[1], false, &resolved)) {
    return false;
  }
  *out = Volp::compile(text, resolved);
  // On a compile error the exception is raised here, and false tells the caller to return nullptr.
  if (!*out) {
    raise_error(out->error());
    return false;
  }
  return true;
}

PyObject* text_of(std::string_view file) {
  Result<std::string> text = binary::decompile(file);
  if (!text) return raise_error(text.error());
  return new_str(*text);
}

}  // namespace

VOLP_PY_FUNCTION(compile) {
  // Starts as an error placeholder so the Result holds something before compile_args fills it; it
  // is only read after a true return.
  Result<std::string> file = Error{};
  if (!compile_args("compile", args, nargs, kwnames, &file)) return nullptr;
  return PyBytes_FromStringAndSize(file->data(), static_cast<Py_ssize_t>(file->size()));
}

VOLP_PY_FUNCTION(compile_hex) {
  Result<std::string> file = Error{};
  if (!compile_args("compile_hex", args, nargs, kwnames, &file)) return nullptr;
  // Written straight into a new ASCII str, without a copy in between.
  PyObject* hex = PyUnicode_New(static_cast<Py_ssize_t>(file->size() * 2), 127);
  if (!hex) return nullptr;
  binary::hex_encode(*file, static_cast<char*>(PyUnicode_DATA(hex)));
  return hex;
}

VOLP_PY_FUNCTION(decompile) {
  static const Signature<1> sig{"decompile", {{"data", true}}};
  PyObject* bound[1];
  std::string_view data;
  if (!bind(sig, args, nargs, kwnames, bound) || !arg_bytes("data", bound[0], &data)) return nullptr;
  return text_of(data);
}

VOLP_PY_FUNCTION(decompile_hex) {
  static const Signature<1> sig{"decompile_hex", {{"hex", true}}};
  PyObject* bound[1];
  std::string_view hex;
  if (!bind(sig, args, nargs, kwnames, bound) || !arg_str("hex", bound[0], &hex)) return nullptr;
  Result<std::string> data = binary::decode_hex(hex);
  if (!data) return raise_error(data.error());
  return text_of(*data);
}

VOLP_PY_FUNCTION(is_volpb) {
  static const Signature<1> sig{"is_volpb", {{"data", true}}};
  PyObject* bound[1];
  std::string_view data;
  if (!bind(sig, args, nargs, kwnames, bound) || !arg_bytes("data", bound[0], &data)) return nullptr;
  // is_volpb gives a plain answer, while is_volpb_hex returns a Result and so can raise for hex it
  // rejects.
  return PyBool_FromLong(binary::is_volpb(data));
}

VOLP_PY_FUNCTION(is_volpb_hex) {
  static const Signature<1> sig{"is_volpb_hex", {{"hex", true}}};
  PyObject* bound[1];
  std::string_view hex;
  if (!bind(sig, args, nargs, kwnames, bound) || !arg_str("hex", bound[0], &hex)) return nullptr;
  Result<bool> answer = binary::is_volpb_hex(hex);
  if (!answer) return raise_error(answer.error());
  return PyBool_FromLong(*answer);
}

}  // namespace volp::py
