// The one place where core error values become Python exceptions, VOLPL's
// included.
#pragma once

#include "pyref.hpp"

#include <string_view>

#include "volp/result.hpp"

namespace volp::py {

// Sets the Python exception for `error` and returns nullptr:
//   Os           OSError (or the errno's subclass), see raise_os_error;
//                with a message and no code, OSError of that message
//   Utf8         OSError "stream did not contain valid UTF-8"
//   Json         ValueError "{description} at line {l} column {c}"
//   Hex, Binary, Value   ValueError of the message
//   Volpl        VolplError "VOLPL {kind} at line {line}: {message}" with the
//                attributes kind, line and message
//   Interrupted  the exception a signal handler raised (already set)
PyObject* raise_error(const Error& error);

// As raise_error, for a failure of a VOLPL file stream: a read failure
// becomes OSError "I/O error while reading VOLPL: {description}".
PyObject* raise_stream_error(const Error& error);

// OSError (or the errno's subclass, such as FileNotFoundError) whose str()
// is "{system text} (os error {code})" and whose errno attribute is set.
PyObject* raise_os_error(int code);

// The VolplError class, created once per process; a borrowed reference, or
// nullptr with an exception set.
PyObject* volpl_error_type();

// The signal check handed to the core's file operations: runs Python's
// signal handlers; false when one of them raised.
bool check_signals();

}  // namespace volp::py
