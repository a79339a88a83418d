// Tool documents as JSON Schema objects for model function calling: each
// tool becomes {"name", "parameters": {"type": "object", "properties",
// "required"}}, its parameters typed by their type hints (or, without one,
// by their values) and narrowed by their declared constraints.
#pragma once

#include <cstddef>
#include <string_view>

#include "volp/document.hpp"
#include "volp/value.hpp"

namespace volp::engine {

// Parameter schemas nested deeper than this (counting the tool as level 1)
// carry their type alone.
inline constexpr size_t max_tool_schema_depth = 128;

// The tools of a (resolved) root as an Array of schema objects: every
// top-level key in byte order when `schema` is set, else the first key in
// byte order alone (the call shape's tool). `metadata` holds the hints and
// constraints by parent path; keys of list items are found under the list's
// own key. Never fails.
Value tool_schemas(const Value& root, bool schema, const Metadata& metadata);

// The hints and constraints written in `text`. The parser records them only
// for active documents; for a static one they are read by parsing the text
// once more in active mode, whose metadata alone is kept.
Metadata declared_metadata(std::string_view text);

}  // namespace volp::engine
