// The WebAssembly instruction set we accept, in one table. Each opcode has a
// 16-bit code: the byte itself, or 0xFC00 | n for the 0xFC-prefixed ones.
//
// The numeric families carry what the compiler and the interpreter need to
// handle them generically: operand and result types (u32 = i32, u64 = i64,
// f32, f64), and for binary operators whether they commute, whether a form
// with an immediate right operand exists, and whether they are integer
// comparisons whose negation is again a comparison, so that a following
// br_if or if can fuse with them. The semantics of
// every numeric opcode is the function op_<name> in numeric.hpp.
#pragma once

#include <cstdint>
#include <string_view>

namespace volp::wasm {

// Control, parametric, variable, table, memory-management and reference
// instructions: compiled one by one. X(name, code)
#define VOLP_WASM_SPECIAL_OPS(X)   \
  X(unreachable, 0x00)             \
  X(nop, 0x01)                     \
  X(block, 0x02)                   \
  X(loop, 0x03)                    \
  X(if_, 0x04)                     \
  X(else_, 0x05)                   \
  X(end, 0x0B)                     \
  X(br, 0x0C)                      \
  X(br_if, 0x0D)                   \
  X(br_table, 0x0E)                \
  X(return_, 0x0F)                 \
  X(call, 0x10)                    \
  X(call_indirect, 0x11)           \
  X(drop, 0x1A)                    \
  X(select, 0x1B)                  \
  X(select_t, 0x1C)                \
  X(local_get, 0x20)               \
  X(local_set, 0x21)               \
  X(local_tee, 0x22)               \
  X(global_get, 0x23)              \
  X(global_set, 0x24)              \
  X(table_get, 0x25)               \
  X(table_set, 0x26)               \
  X(memory_size, 0x3F)             \
  X(memory_grow, 0x40)             \
  X(i32_const, 0x41)               \
  X(i64_const, 0x42)               \
  X(f32_const, 0x43)               \
  X(f64_const, 0x44)               \
  X(ref_null, 0xD0)                \
  X(ref_is_null, 0xD1)             \
  X(ref_func, 0xD2)                \
  X(memory_init, 0xFC08)           \
  X(data_drop, 0xFC09)             \
  X(memory_copy, 0xFC0A)           \
  X(memory_fill, 0xFC0B)           \
  X(table_init, 0xFC0C)            \
  X(elem_drop, 0xFC0D)             \
  X(table_copy, 0xFC0E)            \
  X(table_grow, 0xFC0F)            \
  X(table_size, 0xFC10)            \
  X(table_fill, 0xFC11)

// Loads: X(name, code, result, memory type, natural alignment log2)
#define VOLP_WASM_LOAD_OPS(X)                 \
  X(i32_load, 0x28, u32, uint32_t, 2)         \
  X(i64_load, 0x29, u64, uint64_t, 3)         \
  X(f32_load, 0x2A, f32, float, 2)            \
  X(f64_load, 0x2B, f64, double, 3)           \
  X(i32_load8_s, 0x2C, u32, int8_t, 0)        \
  X(i32_load8_u, 0x2D, u32, uint8_t, 0)       \
  X(i32_load16_s, 0x2E, u32, int16_t, 1)      \
  X(i32_load16_u, 0x2F, u32, uint16_t, 1)     \
  X(i64_load8_s, 0x30, u64, int8_t, 0)        \
  X(i64_load8_u, 0x31, u64, uint8_t, 0)       \
  X(i64_load16_s, 0x32, u64, int16_t, 1)      \
  X(i64_load16_u, 0x33, u64, uint16_t, 1)     \
  X(i64_load32_s, 0x34, u64, int32_t, 2)      \
  X(i64_load32_u, 0x35, u64, uint32_t, 2)

// Stores: X(name, code, operand, memory type, natural alignment log2)
#define VOLP_WASM_STORE_OPS(X)                \
  X(i32_store, 0x36, u32, uint32_t, 2)        \
  X(i64_store, 0x37, u64, uint64_t, 3)        \
  X(f32_store, 0x38, f32, float, 2)           \
  X(f64_store, 0x39, f64, double, 3)          \
  X(i32_store8, 0x3A, u32, uint8_t, 0)        \
  X(i32_store16, 0x3B, u32, uint16_t, 1)      \
  X(i64_store8, 0x3C, u64, uint8_t, 0)        \
  X(i64_store16, 0x3D, u64, uint16_t, 1)      \
  X(i64_store32, 0x3E, u64, uint32_t, 2)

// Binary operators that cannot trap:
// X(name, code, operand, result, commutative, fusable compare)
#define VOLP_WASM_BINARY_OPS(X)               \
  X(i32_eq, 0x46, u32, u32, 1, 1)          \
  X(i32_ne, 0x47, u32, u32, 1, 1)          \
  X(i32_lt_s, 0x48, u32, u32, 0, 1)        \
  X(i32_lt_u, 0x49, u32, u32, 0, 1)        \
  X(i32_gt_s, 0x4A, u32, u32, 0, 1)        \
  X(i32_gt_u, 0x4B, u32, u32, 0, 1)        \
  X(i32_le_s, 0x4C, u32, u32, 0, 1)        \
  X(i32_le_u, 0x4D, u32, u32, 0, 1)        \
  X(i32_ge_s, 0x4E, u32, u32, 0, 1)        \
  X(i32_ge_u, 0x4F, u32, u32, 0, 1)        \
  X(i64_eq, 0x51, u64, u32, 1, 1)          \
  X(i64_ne, 0x52, u64, u32, 1, 1)          \
  X(i64_lt_s, 0x53, u64, u32, 0, 1)        \
  X(i64_lt_u, 0x54, u64, u32, 0, 1)        \
  X(i64_gt_s, 0x55, u64, u32, 0, 1)        \
  X(i64_gt_u, 0x56, u64, u32, 0, 1)        \
  X(i64_le_s, 0x57, u64, u32, 0, 1)        \
  X(i64_le_u, 0x58, u64, u32, 0, 1)        \
  X(i64_ge_s, 0x59, u64, u32, 0, 1)        \
  X(i64_ge_u, 0x5A, u64, u32, 0, 1)        \
  X(f32_eq, 0x5B, f32, u32, 1, 0)          \
  X(f32_ne, 0x5C, f32, u32, 1, 0)          \
  X(f32_lt, 0x5D, f32, u32, 0, 0)          \
  X(f32_gt, 0x5E, f32, u32, 0, 0)          \
  X(f32_le, 0x5F, f32, u32, 0, 0)          \
  X(f32_ge, 0x60, f32, u32, 0, 0)          \
  X(f64_eq, 0x61, f64, u32, 1, 0)          \
  X(f64_ne, 0x62, f64, u32, 1, 0)          \
  X(f64_lt, 0x63, f64, u32, 0, 0)          \
  X(f64_gt, 0x64, f64, u32, 0, 0)          \
  X(f64_le, 0x65, f64, u32, 0, 0)          \
  X(f64_ge, 0x66, f64, u32, 0, 0)          \
  X(i32_add, 0x6A, u32, u32, 1, 0)         \
  X(i32_sub, 0x6B, u32, u32, 0, 0)         \
  X(i32_mul, 0x6C, u32, u32, 1, 0)         \
  X(i32_and, 0x71, u32, u32, 1, 0)         \
  X(i32_or, 0x72, u32, u32, 1, 0)          \
  X(i32_xor, 0x73, u32, u32, 1, 0)         \
  X(i32_shl, 0x74, u32, u32, 0, 0)         \
  X(i32_shr_s, 0x75, u32, u32, 0, 0)       \
  X(i32_shr_u, 0x76, u32, u32, 0, 0)       \
  X(i32_rotl, 0x77, u32, u32, 0, 0)        \
  X(i32_rotr, 0x78, u32, u32, 0, 0)        \
  X(i64_add, 0x7C, u64, u64, 1, 0)         \
  X(i64_sub, 0x7D, u64, u64, 0, 0)         \
  X(i64_mul, 0x7E, u64, u64, 1, 0)         \
  X(i64_and, 0x83, u64, u64, 1, 0)         \
  X(i64_or, 0x84, u64, u64, 1, 0)          \
  X(i64_xor, 0x85, u64, u64, 1, 0)         \
  X(i64_shl, 0x86, u64, u64, 0, 0)         \
  X(i64_shr_s, 0x87, u64, u64, 0, 0)       \
  X(i64_shr_u, 0x88, u64, u64, 0, 0)       \
  X(i64_rotl, 0x89, u64, u64, 0, 0)        \
  X(i64_rotr, 0x8A, u64, u64, 0, 0)        \
  X(f32_add, 0x92, f32, f32, 0, 0)         \
  X(f32_sub, 0x93, f32, f32, 0, 0)         \
  X(f32_mul, 0x94, f32, f32, 0, 0)         \
  X(f32_div, 0x95, f32, f32, 0, 0)         \
  X(f32_min, 0x96, f32, f32, 0, 0)         \
  X(f32_max, 0x97, f32, f32, 0, 0)         \
  X(f32_copysign, 0x98, f32, f32, 0, 0)    \
  X(f64_add, 0xA0, f64, f64, 0, 0)         \
  X(f64_sub, 0xA1, f64, f64, 0, 0)         \
  X(f64_mul, 0xA2, f64, f64, 0, 0)         \
  X(f64_div, 0xA3, f64, f64, 0, 0)         \
  X(f64_min, 0xA4, f64, f64, 0, 0)         \
  X(f64_max, 0xA5, f64, f64, 0, 0)         \
  X(f64_copysign, 0xA6, f64, f64, 0, 0)

// Binary operators that can trap (op_<name> returns a Trap):
// X(name, code, operand, result)
#define VOLP_WASM_TRAPPING_BINARY_OPS(X)      \
  X(i32_div_s, 0x6D, u32, u32)                \
  X(i32_div_u, 0x6E, u32, u32)                \
  X(i32_rem_s, 0x6F, u32, u32)                \
  X(i32_rem_u, 0x70, u32, u32)                \
  X(i64_div_s, 0x7F, u64, u64)                \
  X(i64_div_u, 0x80, u64, u64)                \
  X(i64_rem_s, 0x81, u64, u64)                \
  X(i64_rem_u, 0x82, u64, u64)

// Unary operators that cannot trap: X(name, code, operand, result)
#define VOLP_WASM_UNARY_OPS(X)                \
  X(i32_eqz, 0x45, u32, u32)                  \
  X(i64_eqz, 0x50, u64, u32)                  \
  X(i32_clz, 0x67, u32, u32)                  \
  X(i32_ctz, 0x68, u32, u32)                  \
  X(i32_popcnt, 0x69, u32, u32)               \
  X(i64_clz, 0x79, u64, u64)                  \
  X(i64_ctz, 0x7A, u64, u64)                  \
  X(i64_popcnt, 0x7B, u64, u64)               \
  X(f32_abs, 0x8B, f32, f32)                  \
  X(f32_neg, 0x8C, f32, f32)                  \
  X(f32_ceil, 0x8D, f32, f32)                 \
  X(f32_floor, 0x8E, f32, f32)                \
  X(f32_trunc, 0x8F, f32, f32)                \
  X(f32_nearest, 0x90, f32, f32)              \
  X(f32_sqrt, 0x91, f32, f32)                 \
  X(f64_abs, 0x99, f64, f64)                  \
  X(f64_neg, 0x9A, f64, f64)                  \
  X(f64_ceil, 0x9B, f64, f64)                 \
  X(f64_floor, 0x9C, f64, f64)                \
  X(f64_trunc, 0x9D, f64, f64)                \
  X(f64_nearest, 0x9E, f64, f64)              \
  X(f64_sqrt, 0x9F, f64, f64)                 \
  X(i32_wrap_i64, 0xA7, u64, u32)             \
  X(i64_extend_i32_s, 0xAC, u32, u64)         \
  X(f32_convert_i32_s, 0xB2, u32, f32)        \
  X(f32_convert_i32_u, 0xB3, u32, f32)        \
  X(f32_convert_i64_s, 0xB4, u64, f32)        \
  X(f32_convert_i64_u, 0xB5, u64, f32)        \
  X(f32_demote_f64, 0xB6, f64, f32)           \
  X(f64_convert_i32_s, 0xB7, u32, f64)        \
  X(f64_convert_i32_u, 0xB8, u32, f64)        \
  X(f64_convert_i64_s, 0xB9, u64, f64)        \
  X(f64_convert_i64_u, 0xBA, u64, f64)        \
  X(f64_promote_f32, 0xBB, f32, f64)          \
  X(i32_extend8_s, 0xC0, u32, u32)            \
  X(i32_extend16_s, 0xC1, u32, u32)           \
  X(i64_extend8_s, 0xC2, u64, u64)            \
  X(i64_extend16_s, 0xC3, u64, u64)           \
  X(i64_extend32_s, 0xC4, u64, u64)           \
  X(i32_trunc_sat_f32_s, 0xFC00, f32, u32)    \
  X(i32_trunc_sat_f32_u, 0xFC01, f32, u32)    \
  X(i32_trunc_sat_f64_s, 0xFC02, f64, u32)    \
  X(i32_trunc_sat_f64_u, 0xFC03, f64, u32)    \
  X(i64_trunc_sat_f32_s, 0xFC04, f32, u64)    \
  X(i64_trunc_sat_f32_u, 0xFC05, f32, u64)    \
  X(i64_trunc_sat_f64_s, 0xFC06, f64, u64)    \
  X(i64_trunc_sat_f64_u, 0xFC07, f64, u64)

// Unary operators that can trap (op_<name> returns a Trap):
// X(name, code, operand, result)
#define VOLP_WASM_TRAPPING_UNARY_OPS(X)       \
  X(i32_trunc_f32_s, 0xA8, f32, u32)          \
  X(i32_trunc_f32_u, 0xA9, f32, u32)          \
  X(i32_trunc_f64_s, 0xAA, f64, u32)          \
  X(i32_trunc_f64_u, 0xAB, f64, u32)          \
  X(i64_trunc_f32_s, 0xAE, f32, u64)          \
  X(i64_trunc_f32_u, 0xAF, f32, u64)          \
  X(i64_trunc_f64_s, 0xB0, f64, u64)          \
  X(i64_trunc_f64_u, 0xB1, f64, u64)

// Operators that leave the bits of a slot unchanged and only retype it: an
// i32 or f32 slot always holds its 32 bits zero-extended, so widening an
// unsigned i32 and every reinterpretation cost nothing. X(name, code, operand, result)
#define VOLP_WASM_RETYPE_OPS(X)               \
  X(i64_extend_i32_u, 0xAD, u32, u64)         \
  X(i32_reinterpret_f32, 0xBC, f32, u32)      \
  X(i64_reinterpret_f64, 0xBD, f64, u64)      \
  X(f32_reinterpret_i32, 0xBE, u32, f32)      \
  X(f64_reinterpret_i64, 0xBF, u64, f64)

// Families of the opcode table.
enum class OpKind : uint8_t {
  Invalid = 0,  // not an instruction we accept
  Special,
  Load,
  Store,
  Binary,
  TrappingBinary,
  Unary,
  TrappingUnary,
  Retype,
};

enum class Opcode : uint16_t {
#define VOLP_X(name, code, ...) name = code,
  VOLP_WASM_SPECIAL_OPS(VOLP_X)
  VOLP_WASM_LOAD_OPS(VOLP_X)
  VOLP_WASM_STORE_OPS(VOLP_X)
  VOLP_WASM_BINARY_OPS(VOLP_X)
  VOLP_WASM_TRAPPING_BINARY_OPS(VOLP_X)
  VOLP_WASM_UNARY_OPS(VOLP_X)
  VOLP_WASM_TRAPPING_UNARY_OPS(VOLP_X)
  VOLP_WASM_RETYPE_OPS(VOLP_X)
#undef VOLP_X
};

// What the compiler needs to know about one opcode.
struct OpInfo {
  OpKind kind = OpKind::Invalid;
  uint8_t operand = 0;      // ValType byte of the operands (numeric families)
  uint8_t result = 0;       // ValType byte of the result
  uint8_t align = 0;        // natural alignment log2 (loads and stores)
  bool commutative = false;
  bool fusable = false;     // integer comparison that a branch can fuse with
  uint16_t family_index = 0;  // position of the opcode within its family's list
  std::string_view name;
};

// Opcode information by 16-bit code: single bytes 0x00-0xFF and 0xFC00-0xFCFF.
// Unknown codes give kind Invalid.
const OpInfo& op_info(uint16_t code);

// Prefixes and opcodes of features outside the supported set, to refuse them
// with a clear message instead of "unknown opcode".
std::string_view unsupported_feature(uint16_t first_byte);

}  // namespace volp::wasm
