// The text writer: a Value tree back into VOLP text (plain key/value subset,
// keys sorted byte-wise, no quoting). Never fails.
#pragma once

#include <cstddef>
#include <string>

#include "volp/value.hpp"

namespace volp {

// The text of `value` at `depth` (callers pass 0). Deeper than
// max_text_depth gives the line "[volp:max-depth]".
std::string serialize(const Value& value, size_t depth = 0);
void serialize_into(std::string& out, const Value& value, size_t depth = 0);

// The one-line form of any value ("[Object]" for objects, "[a, b]" for lists).
std::string format_primitive(const Value& value);
void append_primitive(std::string& out, const Value& value);

}  // namespace volp
