// The hex transport of compiled bytes: two lowercase digits per byte, no
// separators or prefix. Reading accepts either case and surrounding
// whitespace.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "volp/result.hpp"

namespace volp::binary {

// Writes 2 * bytes.size() lowercase digits to `out`.
void hex_encode(std::string_view bytes, char* out);
std::string to_hex(std::string_view bytes);

// Trims whitespace, then reads digit pairs. Fails (ErrorKind::Hex) with
// "hex string must have even length" or "invalid hex digit".
Result<std::string> decode_hex(std::string_view text);

// True when the hex text, trimmed, has at least 10 digits and its first
// (at most) 16 decode to bytes that start with the magic. A malformed prefix
// fails as decode_hex does.
Result<bool> is_volpb_hex(std::string_view text);

}  // namespace volp::binary
