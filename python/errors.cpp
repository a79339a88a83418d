#include "errors.hpp"

#include <cerrno>
#include <cstring>
#include <string>

#include "volp/json_reader.hpp"

namespace volp::py {

namespace {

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

std::string system_text(int code) {
  char buf[256];
  // GNU strerror_r returns the text (possibly not in buf).
  const char* text = strerror_r(code, buf, sizeof buf);
  return text ? std::string(text) : std::string("Unknown error");
}

}  // namespace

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

PyObject* raise_error(const Error& error) {
  switch (error.kind) {
    case ErrorKind::Os:
      return raise_os_error(error.code);
    case ErrorKind::Utf8:
      PyErr_SetString(PyExc_OSError, error.message.empty() ? "stream did not contain valid UTF-8"
                                                           : error.message.c_str());
      return nullptr;
    case ErrorKind::Json: {
      std::string text = json_error_text(error);
      PyErr_SetString(PyExc_ValueError, text.c_str());
      return nullptr;
    }
    case ErrorKind::Hex:
    case ErrorKind::Binary:
    case ErrorKind::Value:
    case ErrorKind::Volpl:
      PyErr_SetString(PyExc_ValueError, error.message.c_str());
      return nullptr;
  }
  PyErr_SetString(PyExc_ValueError, error.message.c_str());
  return nullptr;
}

}  // namespace volp::py
