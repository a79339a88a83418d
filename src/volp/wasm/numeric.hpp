// The semantics of every numeric opcode, one small function each (op_<name>,
// named as in opcodes.hpp). Integers are unsigned of their width; signed
// operations convert explicitly. Floats follow IEEE 754 with the WebAssembly
// rules for NaN (any quiet NaN out of NaN in, canonical NaN out of numbers),
// min/max of zeros, and round-to-nearest-even for nearest.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "volp/wasm/trap.hpp"

namespace volp::wasm {

using u32 = uint32_t;
using u64 = uint64_t;
using f32 = float;
using f64 = double;

namespace numeric {

// ---- Slot encoding: i32 and f32 are held zero-extended in a 64-bit slot.
template <class T>
inline T from_slot(uint64_t s);
// The 32-bit specializations take only the low half of the slot and ignore the high half. The
// float ones reinterpret the bits rather than convert the value, so NaN payloads survive the round
// trip.
template <>
inline u32 from_slot<u32>(uint64_t s) { return static_cast<u32>(s); }
template <>
inline u64 from_slot<u64>(uint64_t s) { return s; }
template <>
inline f32 from_slot<f32>(uint64_t s) { return std::bit_cast<f32>(static_cast<u32>(s)); }
template <>
inline f64 from_slot<f64>(uint64_t s) { return std::bit_cast<f64>(s); }

// to_slot is the inverse of from_slot. 32-bit values are widened with zeros, so an i32 or f32 slot
// always has its high 32 bits clear, which is what the retype family relies on.
inline uint64_t to_slot(u32 v) { return v; }
inline uint64_t to_slot(u64 v) { return v; }
inline uint64_t to_slot(f32 v) { return std::bit_cast<u32>(v); }
inline uint64_t to_slot(f64 v) { return std::bit_cast<u64>(v); }

// ---- Comparisons
inline u32 op_i32_eq(u32 a, u32 b) { return a == b; }
inline u32 op_i32_ne(u32 a, u32 b) { return a != b; }
// Signed forms reinterpret the two's-complement bits: lt_s(0xFFFFFFFF, 0) compares -1 with 0 and
// gives 1, while lt_u gives 0.
inline u32 op_i32_lt_s(u32 a, u32 b) { return int32_t(a) < int32_t(b); }
inline u32 op_i32_lt_u(u32 a, u32 b) { return a < b; }
inline u32 op_i32_gt_s(u32 a, u32 b) { return int32_t(a) > int32_t(b); }
inline u32 op_i32_gt_u(u32 a, u32 b) { return a > b; }
inline u32 op_i32_le_s(u32 a, u32 b) { return int32_t(a) <= int32_t(b); }
inline u32 op_i32_le_u(u32 a, u32 b) { return a <= b; }
inline u32 op_i32_ge_s(u32 a, u32 b) { return int32_t(a) >= int32_t(b); }
inline u32 op_i32_ge_u(u32 a, u32 b) { return a >= b; }
inline u32 op_i64_eq(u64 a, u64 b) { return a == b; }
inline u32 op_i64_ne(u64 a, u64 b) { return a != b; }
inline u32 op_i64_lt_s(u64 a, u64 b) { return int64_t(a) < int64_t(b); }
inline u32 op_i64_lt_u(u64 a, u64 b) { return a < b; }
inline u32 op_i64_gt_s(u64 a, u64 b) { return int64_t(a) > int64_t(b); }
inline u32 op_i64_gt_u(u64 a, u64 b) { return a > b; }
inline u32 op_i64_le_s(u64 a, u64 b) { return int64_t(a) <= int64_t(b); }
inline u32 op_i64_le_u(u64 a, u64 b) { return a <= b; }
inline u32 op_i64_ge_s(u64 a, u64 b) { return int64_t(a) >= int64_t(b); }
inline u32 op_i64_ge_u(u64 a, u64 b) { return a >= b; }
// C++ float comparisons are false when either operand is NaN, except ne, which is then true; eq
// treats -0.0 and +0.0 as equal.
inline u32 op_f32_eq(f32 a, f32 b) { return a == b; }
inline u32 op_f32_ne(f32 a, f32 b) { return a != b; }
inline u32 op_f32_lt(f32 a, f32 b) { return a < b; }
inline u32 op_f32_gt(f32 a, f32 b) { return a > b; }
inline u32 op_f32_le(f32 a, f32 b) { return a <= b; }
inline u32 op_f32_ge(f32 a, f32 b) { return a >= b; }
inline u32 op_f64_eq(f64 a, f64 b) { return a == b; }
inline u32 op_f64_ne(f64 a, f64 b) { return a != b; }
inline u32 op_f64_lt(f64 a, f64 b) { return a < b; }
inline u32 op_f64_gt(f64 a, f64 b) { return a > b; }
inline u32 op_f64_le(f64 a, f64 b) { return a <= b; }
inline u32 op_f64_ge(f64 a, f64 b) { return a >= b; }
inline u32 op_i32_eqz(u32 a) { return a == 0; }
inline u32 op_i64_eqz(u64 a) { return a == 0; }

// ---- Integer arithmetic
inline u32 op_i32_add(u32 a, u32 b) { return a + b; }
inline u32 op_i32_sub(u32 a, u32 b) { return a - b; }
inline u32 op_i32_mul(u32 a, u32 b) { return a * b; }
inline u32 op_i32_and(u32 a, u32 b) { return a & b; }
inline u32 op_i32_or(u32 a, u32 b) { return a | b; }
inline u32 op_i32_xor(u32 a, u32 b) { return a ^ b; }
// The count is masked to the width, as WebAssembly requires, and because shifting by the width or
// more is undefined in C++: shl(1, 33) shifts by 1 and gives 2.
inline u32 op_i32_shl(u32 a, u32 b) { return a << (b & 31); }
// Converting to int32_t first makes >> copy the sign bit: shr_s(0x80000000, 31) gives 0xFFFFFFFF,
// where shr_u gives 1.
inline u32 op_i32_shr_s(u32 a, u32 b) { return u32(int32_t(a) >> (b & 31)); }
inline u32 op_i32_shr_u(u32 a, u32 b) { return a >> (b & 31); }
inline u32 op_i32_rotl(u32 a, u32 b) { return std::rotl(a, int(b & 31)); }
inline u32 op_i32_rotr(u32 a, u32 b) { return std::rotr(a, int(b & 31)); }
inline u64 op_i64_add(u64 a, u64 b) { return a + b; }
inline u64 op_i64_sub(u64 a, u64 b) { return a - b; }
inline u64 op_i64_mul(u64 a, u64 b) { return a * b; }
inline u64 op_i64_and(u64 a, u64 b) { return a & b; }
inline u64 op_i64_or(u64 a, u64 b) { return a | b; }
inline u64 op_i64_xor(u64 a, u64 b) { return a ^ b; }
inline u64 op_i64_shl(u64 a, u64 b) { return a << (b & 63); }
inline u64 op_i64_shr_s(u64 a, u64 b) { return u64(int64_t(a) >> (b & 63)); }
inline u64 op_i64_shr_u(u64 a, u64 b) { return a >> (b & 63); }
inline u64 op_i64_rotl(u64 a, u64 b) { return std::rotl(a, int(b & 63)); }
inline u64 op_i64_rotr(u64 a, u64 b) { return std::rotr(a, int(b & 63)); }

// out is written only when Trap::None is returned. The overflow test precedes the division because
// INT32_MIN / -1 does not fit and is undefined in C++.
inline Trap op_i32_div_s(u32 a, u32 b, u32& out) {
  if (b == 0) return Trap::IntegerDivideByZero;
  if (a == 0x80000000u && b == 0xFFFFFFFFu) return Trap::IntegerOverflow;
  out = u32(int32_t(a) / int32_t(b));
  return Trap::None;
}
inline Trap op_i32_div_u(u32 a, u32 b, u32& out) {
  if (b == 0) return Trap::IntegerDivideByZero;
  out = a / b;
  return Trap::None;
}
inline Trap op_i32_rem_s(u32 a, u32 b, u32& out) {
  if (b == 0) return Trap::IntegerDivideByZero;
  // A divisor of -1 yields 0 directly, since any value modulo -1 is 0 and INT32_MIN % -1 would be
  // undefined in C++; this case does not trap.
  out = b == 0xFFFFFFFFu ? 0 : u32(int32_t(a) % int32_t(b));
  return Trap::None;
}
inline Trap op_i32_rem_u(u32 a, u32 b, u32& out) {
  if (b == 0) return Trap::IntegerDivideByZero;
  out = a % b;
  return Trap::None;
}
inline Trap op_i64_div_s(u64 a, u64 b, u64& out) {
  if (b == 0) return Trap::IntegerDivideByZero;
  // As in the 32-bit form, INT64_MIN / -1 is the one quotient that cannot be represented.
  if (a == 0x8000000000000000ull && b == ~0ull) return Trap::IntegerOverflow;
  out = u64(int64_t(a) / int64_t(b));
  return Trap::None;
}
inline Trap op_i64_div_u(u64 a, u64 b, u64& out) {
  if (b == 0) return Trap::IntegerDivideByZero;
  out = a / b;
  return Trap::None;
}
inline Trap op_i64_rem_s(u64 a, u64 b, u64& out) {
  if (b == 0) return Trap::IntegerDivideByZero;
  out = b == ~0ull ? 0 : u64(int64_t(a) % int64_t(b));
  return Trap::None;
}
inline Trap op_i64_rem_u(u64 a, u64 b, u64& out) {
  if (b == 0) return Trap::IntegerDivideByZero;
  out = a % b;
  return Trap::None;
}

// countl_zero and countr_zero return the width for zero, so clz(0) is 32, or 64 for i64.
inline u32 op_i32_clz(u32 a) { return u32(std::countl_zero(a)); }
inline u32 op_i32_ctz(u32 a) { return u32(std::countr_zero(a)); }
inline u32 op_i32_popcnt(u32 a) { return u32(std::popcount(a)); }
inline u64 op_i64_clz(u64 a) { return u64(std::countl_zero(a)); }
inline u64 op_i64_ctz(u64 a) { return u64(std::countr_zero(a)); }
inline u64 op_i64_popcnt(u64 a) { return u64(std::popcount(a)); }
// Narrow, then widen: extend8_s(0x00000180) keeps byte 0x80, reads it as -128 and gives
// 0xFFFFFF80; the upper input bits are ignored.
inline u32 op_i32_extend8_s(u32 a) { return u32(int32_t(int8_t(a))); }
inline u32 op_i32_extend16_s(u32 a) { return u32(int32_t(int16_t(a))); }
inline u64 op_i64_extend8_s(u64 a) { return u64(int64_t(int8_t(a))); }
inline u64 op_i64_extend16_s(u64 a) { return u64(int64_t(int16_t(a))); }
inline u64 op_i64_extend32_s(u64 a) { return u64(int64_t(int32_t(a))); }
inline u32 op_i32_wrap_i64(u64 a) { return u32(a); }
inline u64 op_i64_extend_i32_s(u32 a) { return u64(int64_t(int32_t(a))); }

// ---- Float arithmetic
inline f32 op_f32_add(f32 a, f32 b) { return a + b; }
inline f32 op_f32_sub(f32 a, f32 b) { return a - b; }
inline f32 op_f32_mul(f32 a, f32 b) { return a * b; }
inline f32 op_f32_div(f32 a, f32 b) { return a / b; }
inline f64 op_f64_add(f64 a, f64 b) { return a + b; }
inline f64 op_f64_sub(f64 a, f64 b) { return a - b; }
inline f64 op_f64_mul(f64 a, f64 b) { return a * b; }
inline f64 op_f64_div(f64 a, f64 b) { return a / b; }

// min and max: NaN in gives a quiet NaN; -0 is below +0.
template <class F, class U>
inline F float_min(F a, F b) {
  // a != a holds only for NaN, and a + b then yields a quiet NaN whichever operand was the NaN.
  if (a != a || b != b) return a + b;
  // Equal values include -0 and +0. OR-ing the bit patterns keeps the sign bit if either is -0, so
  // min(+0, -0) is -0; for identical values the OR is the value itself.
  if (a == b) return std::bit_cast<F>(U(std::bit_cast<U>(a) | std::bit_cast<U>(b)));
  return a < b ? a : b;
}
template <class F, class U>
inline F float_max(F a, F b) {
  if (a != a || b != b) return a + b;
  // AND clears the sign unless both are -0, so max(-0, +0) is +0.
  if (a == b) return std::bit_cast<F>(U(std::bit_cast<U>(a) & std::bit_cast<U>(b)));
  return a > b ? a : b;
}
inline f32 op_f32_min(f32 a, f32 b) { return float_min<f32, u32>(a, b); }
inline f32 op_f32_max(f32 a, f32 b) { return float_max<f32, u32>(a, b); }
inline f64 op_f64_min(f64 a, f64 b) { return float_min<f64, u64>(a, b); }
inline f64 op_f64_max(f64 a, f64 b) { return float_max<f64, u64>(a, b); }

// Sign operations work on the bits, so NaN payloads pass unchanged.
inline f32 op_f32_copysign(f32 a, f32 b) {
  // Magnitude and payload come from a and only the sign bit from b, so copysign(NaN, -1.0) is the
  // same NaN with its sign set.
  return std::bit_cast<f32>((std::bit_cast<u32>(a) & 0x7FFFFFFFu) | (std::bit_cast<u32>(b) & 0x80000000u));
}
inline f64 op_f64_copysign(f64 a, f64 b) {
  return std::bit_cast<f64>((std::bit_cast<u64>(a) & 0x7FFFFFFFFFFFFFFFull) |
                            (std::bit_cast<u64>(b) & 0x8000000000000000ull));
}
// Flipping or clearing the sign bit means neg(+0) is -0 and NaN payloads are untouched.
inline f32 op_f32_abs(f32 a) { return std::bit_cast<f32>(std::bit_cast<u32>(a) & 0x7FFFFFFFu); }
inline f32 op_f32_neg(f32 a) { return std::bit_cast<f32>(std::bit_cast<u32>(a) ^ 0x80000000u); }
inline f64 op_f64_abs(f64 a) { return std::bit_cast<f64>(std::bit_cast<u64>(a) & 0x7FFFFFFFFFFFFFFFull); }
inline f64 op_f64_neg(f64 a) { return std::bit_cast<f64>(std::bit_cast<u64>(a) ^ 0x8000000000000000ull); }
// Rounding of a NaN goes through an addition, which quiets it (the C
// library may return a signalling NaN unchanged).
inline f32 op_f32_ceil(f32 a) { return a != a ? a + a : std::ceil(a); }
inline f32 op_f32_floor(f32 a) { return a != a ? a + a : std::floor(a); }
inline f32 op_f32_trunc(f32 a) { return a != a ? a + a : std::trunc(a); }
// In the default rounding mode nearbyint rounds ties to even, so 2.5 gives 2.0 and 3.5 gives 4.0.
inline f32 op_f32_nearest(f32 a) { return a != a ? a + a : std::nearbyint(a); }
inline f32 op_f32_sqrt(f32 a) { return std::sqrt(a); }
inline f64 op_f64_ceil(f64 a) { return a != a ? a + a : std::ceil(a); }
inline f64 op_f64_floor(f64 a) { return a != a ? a + a : std::floor(a); }
inline f64 op_f64_trunc(f64 a) { return a != a ? a + a : std::trunc(a); }
inline f64 op_f64_nearest(f64 a) { return a != a ? a + a : std::nearbyint(a); }
inline f64 op_f64_sqrt(f64 a) { return std::sqrt(a); }

// ---- Conversions
inline f32 op_f32_convert_i32_s(u32 a) { return f32(int32_t(a)); }
inline f32 op_f32_convert_i32_u(u32 a) { return f32(a); }
inline f32 op_f32_convert_i64_s(u64 a) { return f32(int64_t(a)); }
inline f32 op_f32_convert_i64_u(u64 a) { return f32(a); }
inline f32 op_f32_demote_f64(f64 a) { return f32(a); }
inline f64 op_f64_convert_i32_s(u32 a) { return f64(int32_t(a)); }
inline f64 op_f64_convert_i32_u(u32 a) { return f64(a); }
inline f64 op_f64_convert_i64_s(u64 a) { return f64(int64_t(a)); }
inline f64 op_f64_convert_i64_u(u64 a) { return f64(a); }
inline f64 op_f64_promote_f32(f32 a) { return f64(a); }

// Truncation: in range when lo < x < hi (bounds exclusive, exactly
// representable), NaN is an invalid conversion.
template <class To, class From>
inline Trap truncate(From x, From lo, From hi, To& out) {
  // NaN is tested first because every comparison with NaN is false, so the range test would
  // misreport it as IntegerOverflow.
  if (x != x) return Trap::InvalidConversion;
  // The bounds are the nearest values that truncate out of range, so the test is strict. For i32
  // from f64, -2147483648.9 is above -2147483649.0 and truncates to INT32_MIN, while 2147483648.0
  // fails.
  if (!(x > lo && x < hi)) return Trap::IntegerOverflow;
  out = To(x);
  return Trap::None;
}
inline Trap op_i32_trunc_f32_s(f32 a, u32& out) {
  // The signed forms convert into an int32_t. out receives u32(v) even on a trap, and then it is 0
  // because v starts at 0.
  int32_t v = 0;
  // f32 values near 2^31 are 256 apart, so the float below -2^31 is -2147483904.0f; -2^31 itself
  // passes.
  Trap t = truncate<int32_t, f32>(a, -2147483904.0f, 2147483648.0f, v);
  out = u32(v);
  return t;
}
// The lower bound -1 lets values in (-1, 0] truncate to 0, and 2^32 is the first value past
// UINT32_MAX.
inline Trap op_i32_trunc_f32_u(f32 a, u32& out) { return truncate<u32, f32>(a, -1.0f, 4294967296.0f, out); }
inline Trap op_i32_trunc_f64_s(f64 a, u32& out) {
  int32_t v = 0;
  Trap t = truncate<int32_t, f64>(a, -2147483649.0, 2147483648.0, v);
  out = u32(v);
  return t;
}
inline Trap op_i32_trunc_f64_u(f64 a, u32& out) { return truncate<u32, f64>(a, -1.0, 4294967296.0, out); }
inline Trap op_i64_trunc_f32_s(f32 a, u64& out) {
  int64_t v = 0;
  // f32 values near 2^63 are 2^40 apart, hence a lower bound of -2^63 - 2^40. The f64 form below
  // uses -2^63 - 2048 for the same reason.
  Trap t = truncate<int64_t, f32>(a, -9223373136366403584.0f, 9223372036854775808.0f, v);
  out = u64(v);
  return t;
}
inline Trap op_i64_trunc_f32_u(f32 a, u64& out) { return truncate<u64, f32>(a, -1.0f, 18446744073709551616.0f, out); }
inline Trap op_i64_trunc_f64_s(f64 a, u64& out) {
  int64_t v = 0;
  Trap t = truncate<int64_t, f64>(a, -9223372036854777856.0, 9223372036854775808.0, v);
  out = u64(v);
  return t;
}
inline Trap op_i64_trunc_f64_u(f64 a, u64& out) { return truncate<u64, f64>(a, -1.0, 18446744073709551616.0, out); }

// Saturating truncation: NaN gives 0, values beyond the range its bound.
template <class To, class From>
inline To saturate(From x, From lo, From hi, To min, To max) {
  // Saturation never traps. The bound comparisons are inclusive, so a value equal to a bound
  // returns min or max without being converted.
  if (x != x) return 0;
  if (x <= lo) return min;
  if (x >= hi) return max;
  return To(x);
}
inline u32 op_i32_trunc_sat_f32_s(f32 a) {
  // 2147483648.0f is 2^31, one past INT32_MAX, so x >= hi returns INT32_MAX rather than converting
  // a value that does not fit.
  return u32(saturate<int32_t, f32>(a, -2147483648.0f, 2147483648.0f, INT32_MIN, INT32_MAX));
}
inline u32 op_i32_trunc_sat_f32_u(f32 a) { return saturate<u32, f32>(a, 0.0f, 4294967296.0f, 0, UINT32_MAX); }
inline u32 op_i32_trunc_sat_f64_s(f64 a) {
  return u32(saturate<int32_t, f64>(a, -2147483648.0, 2147483647.0, INT32_MIN, INT32_MAX));
}
// The upper bound here is UINT32_MAX itself, so 4294967295.0 returns max, the same value
// conversion would give.
inline u32 op_i32_trunc_sat_f64_u(f64 a) { return saturate<u32, f64>(a, 0.0, 4294967295.0, 0, UINT32_MAX); }
inline u64 op_i64_trunc_sat_f32_s(f32 a) {
  return u64(saturate<int64_t, f32>(a, -9223372036854775808.0f, 9223372036854775808.0f, INT64_MIN, INT64_MAX));
}
inline u64 op_i64_trunc_sat_f32_u(f32 a) {
  return saturate<u64, f32>(a, 0.0f, 18446744073709551616.0f, 0, UINT64_MAX);
}
inline u64 op_i64_trunc_sat_f64_s(f64 a) {
  return u64(saturate<int64_t, f64>(a, -9223372036854775808.0, 9223372036854775808.0, INT64_MIN, INT64_MAX));
}
inline u64 op_i64_trunc_sat_f64_u(f64 a) {
  return saturate<u64, f64>(a, 0.0, 18446744073709551616.0, 0, UINT64_MAX);
}

}  // namespace numeric
}  // namespace volp::wasm
