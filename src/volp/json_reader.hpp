// The JSON reader: exactly RFC 8259, at most max_json_read_depth levels,
// integers in the int64 range as Int and every other number as Float, the
// last of repeated keys wins. Errors carry a fixed description and a 1-based
// line and column.
#pragma once

#include <string_view>

#include "volp/result.hpp"
#include "volp/value.hpp"

namespace volp {

// On failure: ErrorKind::Json with one of the fixed descriptions ("trailing
// comma", "EOF while parsing a list", ...) as message, and the 1-based line
// and byte column of the offending character. Lines are counted at "\n".
// When the text ends too early the position is its end: the last line and
// the number of bytes on it (column 0 for an empty text or a text ending in
// "\n"). "-0" is the Int 0; a number too large for a double is refused as
// "number out of range", one too small reads as a zero of its sign.
Result<Value> read_json(std::string_view text);

// "description at line L column C", or the description alone when the line
// is 0 (no position known).
std::string json_error_text(const Error& error);

}  // namespace volp
