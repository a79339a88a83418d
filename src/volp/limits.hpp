// Every bound the library enforces, in one place. Readers cut or refuse input
// beyond these; each has a test at its boundary.
#pragma once

#include <cstddef>
#include <cstdint>

namespace volp {

// Text parser: all silent, excess input is dropped.
inline constexpr size_t max_input_bytes = 16777216;        // cut on a character boundary
inline constexpr size_t max_lines = 2000000;               // cut before the 2,000,000th "\n"
inline constexpr size_t max_stack_depth = 128;             // root plus 127 nested levels
inline constexpr size_t max_list_items = 1048576;          // items of one list
inline constexpr size_t max_block_bytes = 1048576;         // bytes of one "|" block
inline constexpr size_t max_includes = 4096;               // "!include" lines recorded
inline constexpr size_t max_marker_chain = 512;            // ":"-separated markers of one key

// Writers and readers of trees.
inline constexpr size_t max_text_depth = 128;              // text writer: deeper is "[volp:max-depth]"
inline constexpr size_t max_json_write_depth = 128;        // JSON writer: deeper is "null"
inline constexpr size_t max_json_read_depth = 128;         // JSON reader: deeper is an error
inline constexpr size_t json_buffer_capacity = 2048;       // initial JSON output buffer

// Canonical formatter.
inline constexpr size_t max_format_depth = 128;

// Active engine.
inline constexpr size_t max_resolve_depth = 512;
inline constexpr size_t max_include_depth_limit = 64;     // largest max_include_depth a caller may set
inline constexpr size_t max_engine_file_bytes = 10485760;
inline constexpr size_t max_wasm_module_bytes = 2097152;

// Binary decoder: nesting of arrays and objects (deeper fails), and what one
// decoded document may cost in memory, counted while it is decoded: the
// inflated payload, the tree, and its text together with the Python str made
// of that text (an estimate that is never below the real sizes; larger fails).
// A few kilobytes of input therefore never take more than about this much.
inline constexpr size_t max_binary_depth = 8192;
inline constexpr size_t max_binary_decoded_bytes = 536870912;

// VOLPL.
inline constexpr uint32_t volpl_version = 1;
inline constexpr size_t max_volpl_record_bytes = 16777216;
inline constexpr size_t max_volpl_fields = 4096;
inline constexpr size_t max_volpl_field_name_bytes = 255;
inline constexpr size_t max_volpl_field_lists = 65536;
inline constexpr size_t max_volpl_records = 16777216;

}  // namespace volp
