/*
 * Turns the core's Error values into Python exceptions. raise_error picks the exception class from
 * the error's kind, and raise_stream_error rewords read failures. raise_os_error maps an errno to
 * the matching OSError subclass, with the system text and an errno attribute. Each raise helper
 * sets the exception and returns nullptr, so a caller can return its result directly. The
 * VolplError class is created on first use by volpl_error_type and kept in a file-level pointer;
 * raise_volpl builds its instance before raising it.
 */
#include "errors.hpp"

#include <cerrno>
#include <cstring>
#include <string>

#include "convert.hpp"
#include "volp/json_reader.hpp"
#include "volp/volpl/types.hpp"

namespace volp::py {

namespace {

// Returns a borrowed pointer to a built-in exception class; any errno not listed gets plain
// OSError.
PyObject* os_error_type(int code) {
  switch (code) {
    case ENOENT: return PyExc_FileNotFoundError;
    case EEXIST: return PyExc_FileExistsError;
    case EISDIR: return PyExc_IsADirectoryError;
    case ENOTDIR: return PyExc_NotADirectoryError;
    case EACCES:
    case EPERM: return PyExc_PermissionError;
    case EINTR: return PyExc_InterruptedError;
    case ETIMEDOUT: return PyExc_TimeoutError;
    default: return PyExc_OSError;
  }
}

// The text is copied into a std::string before buf goes out of scope, since the returned pointer
// may point into buf.
std::string system_text(int code) {
  char buf[256];
  // GNU strerror_r returns the text (possibly not in buf).
  const char* text = strerror_r(code, buf, sizeof buf);
  return text ? std::string(text) : std::string("Unknown error");
}

// The description of a read failure without its exception type: the
// system's text and code, or the error's own message.
std::string os_description(const Error& error) {
  // An Os error with code 0 carries no errno and falls through to its message; code 13, for
  // example, yields the system's text for it followed by " (os error 13)".
  if (error.kind == ErrorKind::Os && error.code != 0) {
    return system_text(error.code) + " (os error " + std::to_string(error.code) + ")";
  }
  if (!error.message.empty()) return error.message;
  // raise_error sends Utf8 errors here, so a Utf8 error with an empty message yields this text.
  return "stream did not contain valid UTF-8";
}

// Returns nullptr whether or not the message str could be built; only a built str is raised.
PyObject* raise_text(PyObject* type, std::string_view text) {
  Ref arg(new_str(text));
  if (arg) PyErr_SetObject(type, arg.get());
  return nullptr;
}

PyObject* raise_volpl(const Error& error) {
  PyObject* type = volpl_error_type();
  // The class could not be created and its exception is already set.
  if (!type) return nullptr;
  std::string_view kind = volpl::error_kind_name(volpl::error_kind(error));
  std::string text = "VOLPL " + std::string(kind) + " at line " + std::to_string(error.line) + ": " + error.message;
  Ref arg(new_str(text));
  if (!arg) return nullptr;
  Ref exc(PyObject_CallOneArg(type, arg.get()));
  if (!exc) return nullptr;
  Ref kind_obj(new_str(kind));
  Ref line_obj(PyLong_FromUnsignedLongLong(error.line));
  Ref message_obj(new_str(error.message));
  // The short-circuit stops at the first failed conversion or attribute set, leaving that step's
  // exception pending.
  if (!kind_obj || !line_obj || !message_obj || PyObject_SetAttrString(exc.get(), "kind", kind_obj.get()) < 0 ||
      PyObject_SetAttrString(exc.get(), "line", line_obj.get()) < 0 ||
      PyObject_SetAttrString(exc.get(), "message", message_obj.get()) < 0) {
    return nullptr;
  }
  // Passing the instance as the value raises that very object, attributes included.
  PyErr_SetObject(type, exc.get());
  return nullptr;
}

// Filled by the first successful volpl_error_type call and returned as a borrowed reference
// afterwards.
PyObject* error_type = nullptr;

constexpr const char* error_doc =
    "VOLPL hard error (VOLPL-1 \xc2\xa7"
    "11.1). Carries `kind`, `line` and `message`.";

}  // namespace

// The exception object is built first so that its errno attribute can be set before it is raised;
// ENOENT, for example, raises FileNotFoundError carrying that code.
PyObject* raise_os_error(int code) {
  std::string message = system_text(code) + " (os error " + std::to_string(code) + ")";
  PyObject* type = os_error_type(code);
  Ref exc(PyObject_CallFunction(type, "s", message.c_str()));
  if (!exc) return nullptr;
  Ref number(PyLong_FromLong(code));
  if (!number || PyObject_SetAttrString(exc.get(), "errno", number.get()) < 0) return nullptr;
  PyErr_SetObject(type, exc.get());
  return nullptr;
}

// Every kind ends with an exception set and nullptr returned; Hex, Binary and Value share the
// ValueError-of-message path after the switch.
PyObject* raise_error(const Error& error) {
  switch (error.kind) {
    case ErrorKind::Os:
      if (error.code == 0) return raise_text(PyExc_OSError, error.message);
      return raise_os_error(error.code);
    case ErrorKind::Utf8:
      return raise_text(PyExc_OSError, os_description(error));
    case ErrorKind::Json:
      return raise_text(PyExc_ValueError, json_error_text(error));
    case ErrorKind::Volpl:
      return raise_volpl(error);
    case ErrorKind::Interrupted:
      // A signal handler's exception should already be pending; the SystemError covers the case
      // where none is, so nullptr never goes back without an exception.
      if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "volp_native: interrupted without an exception");
      return nullptr;
    case ErrorKind::Hex:
    case ErrorKind::Binary:
    case ErrorKind::Value:
      break;
  }
  return raise_text(PyExc_ValueError, error.message);
}

PyObject* raise_stream_error(const Error& error) {
  // Only read failures are reworded. An Os error with a code loses its errno subclass here and
  // becomes plain OSError.
  if (error.kind != ErrorKind::Os && error.kind != ErrorKind::Utf8) return raise_error(error);
  return raise_text(PyExc_OSError, "I/O error while reading VOLPL: " + os_description(error));
}

PyObject* volpl_error_type() {
  // If creation fails the pointer stays null, so the next call tries again.
  if (!error_type) {
    error_type = PyErr_NewExceptionWithDoc("volp_native.VolplError", error_doc, PyExc_ValueError, nullptr);
  }
  return error_type;
}

// PyErr_CheckSignals returns -1 with the handler's exception set, which the core sees as false.
bool check_signals() { return PyErr_CheckSignals() == 0; }

}  // namespace volp::py
