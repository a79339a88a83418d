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

#include <cstddef>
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
  X(br_nc)                        \
  X(br_nez_nc)                    \
  X(br_eqz_nc)                    \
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
// form each. Branches have a form that charges no fuel (_nc), used when a
// forward branch turns out to carry no cost.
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
#define VOLP_X(name, ...) br_##name##_ss_nc, br_##name##_si_nc,
  VOLP_WASM_BINARY_OPS(VOLP_X)
#undef VOLP_X
  count_
};

inline constexpr size_t internal_op_count = static_cast<size_t>(IOp::count_);

// The form of a branch that charges no fuel, or the branch itself when it
// has none.
inline IOp uncharged(IOp op) {
  switch (op) {
    case IOp::br: return IOp::br_nc;
    case IOp::br_nez: return IOp::br_nez_nc;
    case IOp::br_eqz: return IOp::br_eqz_nc;
    default: break;
  }
  if (op >= IOp::br_i32_eq_ss && op < IOp::br_i32_eq_ss_nc) {
    return static_cast<IOp>(size_t(op) - size_t(IOp::br_i32_eq_ss) + size_t(IOp::br_i32_eq_ss_nc));
  }
  return op;
}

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
// Fuel costs are 64-bit and 8-byte aligned, so that charging is one
// subtraction from memory. In every branch the 32-bit offset `rel` is
// immediately followed by its cost (forward branches are patched as a pair).
struct InsBr {
  const void* h = nullptr;
  uint32_t pad = 0;
  int32_t rel = 0;
  uint64_t cost = 0;
};
struct InsBrCond {         // br_nez, br_eqz
  const void* h = nullptr;
  uint32_t c = 0;
  int32_t rel = 0;
  uint64_t cost = 0;
};
struct InsBrCmp {          // br_<op>_ss
  const void* h = nullptr;
  uint32_t a = 0, b = 0, pad = 0;
  int32_t rel = 0;
  uint64_t cost = 0;
};
struct InsBrCmpI {         // br_<op>_si
  const void* h = nullptr;
  uint32_t a = 0;
  int32_t rel = 0;
  uint64_t cost = 0;
  uint64_t imm = 0;
};
struct InsBrTable {        // followed by count + 1 BrTableEntry, the last the default
  const void* h = nullptr;
  uint32_t index = 0, count = 0;
};
struct BrTableEntry {
  uint32_t pad = 0;
  int32_t rel = 0;             // relative to the br_table instruction
  uint64_t cost = 0;
};
struct InsFuel {
  const void* h = nullptr;
  uint64_t cost = 0;
};
struct InsRet {
  const void* h = nullptr;
  uint64_t cost = 0;
};
struct InsCall {           // a defined function of the same module
  const void* h = nullptr;
  int32_t rel = 0;             // to the callee's first instruction
  uint32_t frame = 0;          // callee frame starts at this slot of the caller
  uint64_t cost = 0;
  uint32_t num_params = 0;
  uint32_t num_locals = 0;
  uint32_t frame_slots = 0;
  uint32_t pad = 0;
};
struct InsCallAny {        // an imported function: resolved through the instance
  const void* h = nullptr;
  uint32_t func = 0, frame = 0;
  uint64_t cost = 0;
};
struct InsCallIndirect {
  const void* h = nullptr;
  uint32_t type = 0, table = 0, index = 0, frame = 0;
  uint64_t cost = 0;
};
struct InsBulk {           // memory_fill/copy/init, table_* with up to five operands
  const void* h;
  uint32_t a, b, c, d, e, f;
};

}  // namespace volp::wasm

namespace volp::wasm {
static_assert(sizeof(InsBrCmp) == sizeof(InsBrCmpI) && sizeof(InsDSS) == sizeof(InsDSI),
              "the slot and immediate forms have one size");
static_assert(offsetof(InsBr, cost) == offsetof(InsBr, rel) + 4 && offsetof(InsBrCond, cost) == offsetof(InsBrCond, rel) + 4 &&
                  offsetof(InsBrCmp, cost) == offsetof(InsBrCmp, rel) + 4 &&
                  offsetof(InsBrCmpI, cost) == offsetof(InsBrCmpI, rel) + 4 &&
                  offsetof(BrTableEntry, cost) == offsetof(BrTableEntry, rel) + 4,
              "a branch's cost follows its offset");
}  // namespace volp::wasm
