// Tool-call reshaping: a document as a call {tool, params} or as a list of
// tool definitions {tools: [{name, params}, ...]}.
#pragma once

#include "volp/value.hpp"

namespace volp::engine {

// The first key in byte order becomes the call (schema false), or every key
// a definition in byte order (schema true). The input is not modified.
Value reshape_tool_output(const Value& root, bool schema);

}  // namespace volp::engine
