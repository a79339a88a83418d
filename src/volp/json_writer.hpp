// The JSON writer: compact canonical JSON with keys sorted byte-wise, secrets
// masked, NaN/inf and content below the depth limit written as null.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "volp/value.hpp"

namespace volp {

// Appends the JSON text of `value` (callers pass depth 0).
void write_json_depth(std::string& out, const Value& value, size_t depth);

// A fresh buffer (reserved at json_buffer_capacity) holding the JSON of value.
std::string to_json(const Value& value);

// Appends `text` as a JSON string literal with the writer's escaping.
void append_json_string(std::string& out, std::string_view text);

}  // namespace volp
