// Record building helpers: the inline value conversions, the block key
// line map, and the number text of validation messages. The building step
// itself is ReaderCore::build / build_cells (reader.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "volp/value.hpp"
#include "volp/volpl/cells.hpp"

namespace volp::volpl {

// Spaces and tabs only, at both ends.
std::string_view trim_wsp(std::string_view text);

// The default conversion of a plain inline part: a text quoted at both
// ends with the same quote stays whole (quotes included); anything else is
// the untyped scalar cast.
Value cast_inline(std::string_view text);

// cast_inline as a cell: string cells are offsets into `base`, where `text`
// lies. Never allocates.
Cell cast_inline_cell(std::string_view text, std::string_view base, bool ascii);

// The typed inline conversions; nothing when the text is refused.
std::optional<int64_t> inline_int(std::string_view text);
std::optional<double> inline_float(std::string_view text);

// Top-level key of the block text -> 1-based source line where it is
// written (the first occurrence wins). Views point into `block`.
std::unordered_map<std::string_view, uint64_t> block_key_lines(std::string_view block, uint64_t first_line);

// The shortest decimal text that reads back to the same double, always
// positional, without a fractional part when the value is integral
// (1, 0.5, -3, 100000000000000000000).
void append_plain_number(std::string& out, double value);
std::string plain_number(double value);

}  // namespace volp::volpl
