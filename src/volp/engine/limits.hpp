// Every bound of the active engine. Resolution never fails: what lies beyond
// a bound is cut, skipped or becomes an error text in the tree.
#pragma once

#include <cstddef>
#include <cstdint>

#include "volp/limits.hpp"

namespace volp::engine {

// Driver.
inline constexpr size_t default_include_depth_limit = 16;   // when max_include_depth is absent
inline constexpr size_t max_nesting_depth = max_resolve_depth;  // 512 levels below the root
inline constexpr size_t max_interpolation_bytes = 4194304;  // output of one placeholder pass

// Files: one file read by the engine, and the chain of symbolic links one
// confined path may follow.
inline constexpr size_t max_file_bytes = max_engine_file_bytes;  // 10 MiB; larger files are refused
inline constexpr size_t max_symlink_hops = 40;

// One resolution, its includes and package documents together: the bytes it
// may read from files and the bytes of values it may copy or build (a value
// copied by `ref`, a filled placeholder, an included tree). Each file read
// costs at least `min_file_read_cost`, so that a document including itself
// many times over stops quickly. Beyond the budget a copy or read is
// refused with limit_error_prefix.
inline constexpr uint64_t max_resolution_bytes = 268435456;  // 256 MiB
inline constexpr uint64_t min_file_read_cost = 4096;
inline constexpr uint64_t value_node_cost = 32;  // per value of a copied tree, besides its text

// Validation.
inline constexpr size_t max_pattern_bytes = 256;  // longer patterns are not applied

// Calculator (the `calc` block and `ref` chaining).
inline constexpr size_t max_calc_input_bytes = 4096;
inline constexpr size_t max_calc_expression_bytes = 65536;
inline constexpr size_t max_replace_word_bytes = 4194304;

// `format`.
inline constexpr size_t max_format_width = 4096;
inline constexpr size_t max_format_precision = 1024;

// Error texts: every failure a block reports starts with one of these.
inline constexpr const char* spam_error_prefix = "SPAM_ERR: ";
inline constexpr const char* include_error_prefix = "INCLUDE_ERR: ";
inline constexpr const char* watch_error_prefix = "WATCH_ERR: ";
inline constexpr const char* calc_error_prefix = "CALC_ERR: ";
inline constexpr const char* alias_error_prefix = "ALIAS_ERR: ";
inline constexpr const char* constraint_error_prefix = "CONSTRAINT_ERR: ";
inline constexpr const char* type_error_prefix = "TYPE_ERR: ";
inline constexpr const char* wasm_error_prefix = "WASM_ERR: ";
inline constexpr const char* nesting_error_prefix = "NESTING_ERR: ";
inline constexpr const char* limit_error_prefix = "LIMIT_ERR: ";

}  // namespace volp::engine
