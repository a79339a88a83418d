// The text writer: a Value tree back into VOLP text (plain key/value subset,
// keys sorted byte-wise, no quoting). Never fails.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "volp/value.hpp"

namespace volp {

// The text of `value` at `depth` (callers pass 0). Deeper than
// max_text_depth gives the line "[volp:max-depth]".
std::string serialize(const Value& value, size_t depth = 0);
void serialize_into(std::string& out, const Value& value, size_t depth = 0);

// What stands in for content deeper than max_text_depth.
inline constexpr std::string_view max_depth_line = "[volp:max-depth]\n";

// `key |` at `depth`, then the lines of `text` one level deeper. A "\r"
// right before a "\n" is dropped; a final "\n" does not open another line.
void append_block(std::string& out, size_t depth, std::string_view key, std::string_view text);

// The one-line form of any value ("[Object]" for objects, "[a, b]" for lists).
std::string format_primitive(const Value& value);
void append_primitive(std::string& out, const Value& value);

}  // namespace volp
