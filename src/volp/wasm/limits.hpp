// Every bound the WebAssembly interpreter enforces, in one place. Modules that
// declare more than a structural limit are refused at compile time; runtime
// limits turn into traps (stacks) or failed growth (memory.grow, table.grow
// return -1).
#pragma once

#include <cstddef>
#include <cstdint>

namespace volp::wasm {

// Linear memory.
inline constexpr uint64_t page_bytes = 65536;
inline constexpr uint64_t max_declared_pages = 65536;          // 4 GiB, the 32-bit address space
inline constexpr uint64_t max_memory_pages = 4096;             // 256 MiB per instance at run time
inline constexpr uint64_t max_memory_bytes = max_memory_pages * page_bytes;
// Writes are recorded per block of this size (one byte per block in a map
// kept below the memory), so that an instance can be put back to a saved
// state by copying only what changed (snapshot.hpp).
inline constexpr uint64_t written_block_shift = 12;
inline constexpr uint64_t written_block_bytes = uint64_t(1) << written_block_shift;
inline constexpr uint64_t written_map_bytes = max_memory_bytes / written_block_bytes;

// Tables: declared sizes are 32-bit; an instance holds at most this many
// elements (a larger minimum fails instantiation, table.grow beyond returns -1).
inline constexpr uint64_t max_table_elements = 10000000;
inline constexpr uint64_t max_store_table_elements = 10000000;  // all tables of one store together

// Module structure (a module declaring more is refused).
inline constexpr size_t max_types = 1000000;
inline constexpr size_t max_functions = 1000000;
inline constexpr size_t max_imports = 100000;
inline constexpr size_t max_exports = 100000;
inline constexpr size_t max_globals = 1000000;
inline constexpr size_t max_tables = 100000;
inline constexpr size_t max_element_segments = 10000000;
inline constexpr size_t max_data_segments = 100000;
inline constexpr size_t max_function_params = 1000;
inline constexpr size_t max_function_results = 1000;
inline constexpr size_t max_function_locals = 50000;           // parameters included
inline constexpr size_t max_function_body_bytes = 7654321;
inline constexpr size_t max_br_table_targets = 65520;
inline constexpr size_t max_operand_stack_height = 65536;      // per function, checked while validating
inline constexpr size_t max_control_depth = 65536;             // nested blocks of one function
inline constexpr size_t max_name_bytes = 100000;               // import, export and custom-section names
inline constexpr size_t max_code_bytes = size_t(64) << 20;     // compiled code of one module

// Execution.
inline constexpr size_t max_call_depth = 20000;                // frames of nested WebAssembly calls
inline constexpr size_t value_stack_slots = 1 << 21;           // 8-byte slots shared by all frames (16 MiB)
// Fuel for work that one instruction repeats, set so that a budget spent on
// it takes about as long as one spent on plain instructions (a unit is
// roughly a nanosecond of either).
inline constexpr uint64_t bulk_bytes_per_fuel = 16;            // memory.fill/copy/init: bytes per unit
inline constexpr uint64_t bulk_elements_per_fuel = 2;          // table.fill/copy/init/grow: elements per unit
inline constexpr uint64_t locals_per_fuel = 2;                 // call entry: locals zeroed per unit
inline constexpr uint32_t copies_per_fuel = 2;                 // values a branch or return copies, per unit
// Memory made available (at instantiation and by memory.grow) is paid for by
// the page: the kernel zeroes and maps it on first touch, which costs far
// more than an instruction.
inline constexpr uint64_t fuel_per_memory_page = page_bytes / 4;
// Instantiation also pays one unit per global and per segment and the table
// elements it creates at the bulk rate, so that the state a store builds (and
// a snapshot restores) is bounded by its fuel.

// Fuel a call pays, on top of the call itself, for zeroing `locals` locals.
constexpr uint64_t zeroing_fuel(uint64_t locals) { return locals / locals_per_fuel; }

}  // namespace volp::wasm
