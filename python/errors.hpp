// The one place where core error values become Python exceptions.
#pragma once

#include "pyref.hpp"

#include "volp/result.hpp"

namespace volp::py {

// Sets the Python exception for `error` and returns nullptr.
PyObject* raise_error(const Error& error);

// OSError (or the errno's subclass, such as FileNotFoundError) whose str()
// is "{system text} (os error {code})" and whose errno attribute is set.
PyObject* raise_os_error(int code);

}  // namespace volp::py
