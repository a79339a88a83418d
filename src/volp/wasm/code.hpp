// The internal code the compiler produces and the interpreter runs.
//
// Functions run on a register machine: every frame is an array of 8-byte
// slots (parameters, locals, then one slot per operand-stack position, whose
// depth is known statically), and every instruction names the slots it reads
// and writes. Instructions are structs laid out back to back in one byte
// buffer; the first member is the address of the handler that runs it
// (threaded dispatch). Branch targets are byte offsets relative to the start
// of the branch instruction.
//
// Fuel: taken branches, calls, returns and `fuel` instructions carry a cost,
// the number of WebAssembly instructions executed since the last charge on
// that path (see compiler.cpp).
#pragma once

#include <cstdint>

#include "volp/wasm/opcodes.hpp"

namespace volp::wasm {

// Instructions that are not a numeric family.
#define VOLP_WASM_INTERNAL_OPS(X) \
  X(halt)                         \
  X(unreachable)                  \
  X(copy)                         \
  X(const64)                      \
  X(select)                       \
  X(fuel)                         \
  X(br)                           \
  X(br_nez)                       \
  X(br_eqz)                       \
  X(br_table)                     \
  X(ret)                          \
  X(call)                         \
  X(call_any)                     \
  X(call_indirect)                \
  X(global_get)                   \
  X(global_set)                   \
  X(memory_size)                  \
  X(memory_grow)                  \
  X(memory_fill)                  \
  X(memory_copy)                  \
  X(memory_init)                  \
  X(data_drop)                    \
  X(table_get)                    \
  X(table_set)                    \
  X(table_size)                   \
  X(table_grow)                   \
  X(table_fill)                   \
  X(table_copy)                   \
  X(table_init)                   \
  X(elem_drop)                    \
  X(ref_is_null)                  \
  X(ref_func)

// Internal opcodes. Every binary operator has a slot-slot form (_ss), a
// slot-immediate form (_si) and fused "branch if the result is non-zero"
// forms (br_<name>_ss, br_<name>_si); unary operators, loads and stores one
// form each.
enum class IOp : uint16_t {
#define VOLP_X(name) name,
  VOLP_WASM_INTERNAL_OPS(VOLP_X)
#undef VOLP_X
#define VOLP_X(name, ...) name,
  VOLP_WASM_LOAD_OPS(VOLP_X)
  VOLP_WASM_STORE_OPS(VOLP_X)
  VOLP_WASM_UNARY_OPS(VOLP_X)
  VOLP_WASM_TRAPPING_UNARY_OPS(VOLP_X)
#undef VOLP_X
#define VOLP_X(name, ...) name##_ss, name##_si,
  VOLP_WASM_BINARY_OPS(VOLP_X)
  VOLP_WASM_TRAPPING_BINARY_OPS(VOLP_X)
#undef VOLP_X
#define VOLP_X(name, ...) br_##name##_ss, br_##name##_si,
  VOLP_WASM_BINARY_OPS(VOLP_X)
#undef VOLP_X
  count_
};

inline constexpr size_t internal_op_count = static_cast<size_t>(IOp::count_);

// ---- Instruction layouts (all multiples of 8 bytes).

struct InsOp {             // halt, unreachable
  const void* h;
};
struct InsDS {             // copy, unary ops, ref_is_null, memory_grow (s = delta),
  const void* h;           // global_get (s = index), global_set (d = index),
  uint32_t d, s;           // memory_size (s unused), ref_func (s = function index)
};
struct InsDSS {            // binary ops slot-slot
  const void* h;
  uint32_t d, a, b, pad;
};
struct InsDSI {            // binary ops slot-immediate
  const void* h;
  uint32_t d, a;
  uint64_t imm;
};
struct InsConst {
  const void* h;
  uint32_t d, pad;
  uint64_t imm;
};
struct InsSelect {
  const void* h;
  uint32_t d, a, b, c;
};
struct InsMem {            // loads: x = destination; stores: x = value
  const void* h;
  uint32_t x, addr, offset, pad;
};
struct InsBr {
  const void* h;
  int32_t rel;
  uint32_t cost;
};
struct InsBrCond {         // br_nez, br_eqz
  const void* h;
  uint32_t c;
  int32_t rel;
  uint32_t cost, pad;
};
struct InsBrCmp {          // br_<op>_ss
  const void* h;
  uint32_t a, b;
  int32_t rel;
  uint32_t cost;
};
struct InsBrCmpI {         // br_<op>_si
  const void* h;
  uint32_t a;
  int32_t rel;
  uint32_t cost, pad;
  uint64_t imm;
};
struct InsBrTable {        // followed by count + 1 BrTableEntry, the last the default
  const void* h;
  uint32_t index, count;
};
struct BrTableEntry {
  int32_t rel;             // relative to the br_table instruction
  uint32_t cost;
};
struct InsFuel {
  const void* h;
  uint32_t cost, pad;
};
struct InsRet {
  const void* h;
  uint32_t cost, pad;
};
struct InsCall {           // a defined function of the same module
  const void* h;
  int32_t rel;             // to the callee's first instruction
  uint32_t frame;          // callee frame starts at this slot of the caller
  uint32_t cost;
  uint32_t num_params;
  uint32_t num_locals;
  uint32_t frame_slots;
};
struct InsCallAny {        // an imported function: resolved through the instance
  const void* h;
  uint32_t func, frame, cost, pad;
};
struct InsCallIndirect {
  const void* h;
  uint32_t type, table, index, frame, cost, pad;
};
struct InsBulk {           // memory_fill/copy/init, table_* with up to five operands
  const void* h;
  uint32_t a, b, c, d, e, f;
};

}  // namespace volp::wasm
