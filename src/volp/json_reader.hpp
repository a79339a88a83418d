// The JSON reader: exactly RFC 8259, at most max_json_read_depth levels,
// integers in the int64 range as Int and every other number as Float, the
// last of repeated keys wins. Errors carry a fixed description and a 1-based
// line and column.
#pragma once

#include <string_view>

#include "volp/result.hpp"
#include "volp/value.hpp"

namespace volp {

// On failure: ErrorKind::Json with the description as message and the line
// and column of the offending character (0 when no position applies).
Result<Value> read_json(std::string_view text);

// "description at line L column C" (or the description alone).
std::string json_error_text(const Error& error);

}  // namespace volp
