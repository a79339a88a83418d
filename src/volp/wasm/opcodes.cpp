/*
 * Builds, on first use, two 256-entry tables of OpInfo from the X-macro opcode lists: one for
 * single-byte codes and one for 0xFC-prefixed codes. op_info then looks codes up in them. Each
 * family's expansion fills in the kind, the operand and result type bytes, the alignment, the
 * flags and a family_index that counts from zero within that family. The rest of the file turns
 * value types, function types, extern kinds and traps into text for messages.
 */
#include "volp/wasm/opcodes.hpp"

#include <array>

#include "volp/wasm/trap.hpp"
#include "volp/wasm/types.hpp"

namespace volp::wasm {
namespace {

// Only two characters are examined: 'u' picks an integer type and '3' the 32-bit one, so "u32"
// gives 0x7F and "f64" gives 0x7C.
constexpr uint8_t vt(const char* t) {
  // u32, u64, f32, f64 -> value type bytes
  return t[0] == 'u' ? (t[1] == '3' ? 0x7F : 0x7E) : (t[1] == '3' ? 0x7D : 0x7C);
}

struct Tables {
  std::array<OpInfo, 256> single{};
  std::array<OpInfo, 256> prefixed{};

  // Prefixed codes are stored by their low byte, so 0xFC0A lands in prefixed[0x0A].
  OpInfo& slot(uint16_t code) { return code >= 0xFC00 ? prefixed[code & 0xFF] : single[code & 0xFF]; }

  Tables() {
    // i restarts at zero before each family, so family_index is a position within one list;
    // i32_div_s, for example, is 0 among the trapping binaries.
    uint16_t i = 0;
#define VOLP_X(name_, code, ...) slot(code) = OpInfo{OpKind::Special, 0, 0, 0, false, false, i++, #name_};
    VOLP_WASM_SPECIAL_OPS(VOLP_X)
#undef VOLP_X
    i = 0;
// Loads take an i32 address as operand (0x7F) and produce the listed type. Stores below take the
// value type as operand and have no result.
#define VOLP_X(name_, code, type, mem, align) \
  slot(code) = OpInfo{OpKind::Load, 0x7F, vt(#type), align, false, false, i++, #name_};
    VOLP_WASM_LOAD_OPS(VOLP_X)
#undef VOLP_X
    i = 0;
#define VOLP_X(name_, code, type, mem, align) \
  slot(code) = OpInfo{OpKind::Store, vt(#type), 0, align, false, false, i++, #name_};
    VOLP_WASM_STORE_OPS(VOLP_X)
#undef VOLP_X
    i = 0;
#define VOLP_X(name_, code, in, out, comm, fus) \
  slot(code) = OpInfo{OpKind::Binary, vt(#in), vt(#out), 0, comm != 0, fus != 0, i++, #name_};
    VOLP_WASM_BINARY_OPS(VOLP_X)
#undef VOLP_X
    i = 0;
#define VOLP_X(name_, code, in, out) \
  slot(code) = OpInfo{OpKind::TrappingBinary, vt(#in), vt(#out), 0, false, false, i++, #name_};
    VOLP_WASM_TRAPPING_BINARY_OPS(VOLP_X)
#undef VOLP_X
    i = 0;
#define VOLP_X(name_, code, in, out) \
  slot(code) = OpInfo{OpKind::Unary, vt(#in), vt(#out), 0, false, false, i++, #name_};
    VOLP_WASM_UNARY_OPS(VOLP_X)
#undef VOLP_X
    i = 0;
#define VOLP_X(name_, code, in, out) \
  slot(code) = OpInfo{OpKind::TrappingUnary, vt(#in), vt(#out), 0, false, false, i++, #name_};
    VOLP_WASM_TRAPPING_UNARY_OPS(VOLP_X)
#undef VOLP_X
    i = 0;
#define VOLP_X(name_, code, in, out) \
  slot(code) = OpInfo{OpKind::Retype, vt(#in), vt(#out), 0, false, false, i++, #name_};
    VOLP_WASM_RETYPE_OPS(VOLP_X)
#undef VOLP_X
  }
};

// The function-local static is built once, on the first call, and C++ makes that initialization
// thread-safe.
const Tables& tables() {
  static const Tables t;
  return t;
}

}  // namespace

// Codes outside both ranges, such as 0xFD00, get a default OpInfo of kind Invalid, as do unfilled
// slots inside the tables.
const OpInfo& op_info(uint16_t code) {
  static const OpInfo invalid{};
  if (code < 0x100) return tables().single[code];
  if ((code & 0xFF00) == 0xFC00) return tables().prefixed[code & 0xFF];
  return invalid;
}

// The switch returns an empty view when no unsupported feature is named for the byte.
std::string_view unsupported_feature(uint16_t first_byte) {
  switch (first_byte) {
    case 0xFD:
      return "SIMD instructions are not supported";
    case 0xFE:
      return "threads (atomic instructions) are not supported";
    case 0xFB:
      return "garbage collection instructions are not supported";
    case 0x06:
    case 0x07:
    case 0x08:
    case 0x09:
    case 0x0A:
    case 0x18:
    case 0x19:
    case 0x1F:
      return "exception handling is not supported";
    case 0x12:
    case 0x13:
    case 0x15:
      return "tail calls are not supported";
    case 0x14:
    case 0xD3:
    case 0xD4:
    case 0xD5:
    case 0xD6:
      return "typed function references are not supported";
    default:
      return {};
  }
}

// Unknown, and any value outside the enumerators, falls through to "unknown".
std::string_view type_name(ValType t) {
  switch (t) {
    case ValType::I32: return "i32";
    case ValType::I64: return "i64";
    case ValType::F32: return "f32";
    case ValType::F64: return "f64";
    case ValType::FuncRef: return "funcref";
    case ValType::ExternRef: return "externref";
    case ValType::Unknown: break;
  }
  return "unknown";
}

// Types are joined with ", ": params (i32, i64) with result f32 give "(i32, i64) -> (f32)", and
// empty lists give "() -> ()".
std::string type_text(const FuncType& t) {
  std::string s = "(";
  for (size_t i = 0; i < t.params.size(); ++i) {
    if (i) s += ", ";
    s += type_name(t.params[i]);
  }
  s += ") -> (";
  for (size_t i = 0; i < t.results.size(); ++i) {
    if (i) s += ", ";
    s += type_name(t.results[i]);
  }
  s += ")";
  return s;
}

std::string_view extern_kind_name(ExternKind k) {
  switch (k) {
    case ExternKind::Func: return "function";
    case ExternKind::Table: return "table";
    case ExternKind::Memory: return "memory";
    case ExternKind::Global: return "global";
  }
  return "unknown";
}

std::string_view trap_message(Trap t) {
  switch (t) {
    case Trap::None: return "no trap";
    case Trap::Unreachable: return "unreachable";
    case Trap::MemoryOutOfBounds: return "out of bounds memory access";
    case Trap::TableOutOfBounds: return "out of bounds table access";
    case Trap::UninitializedElement: return "uninitialized element";
    case Trap::UndefinedElement: return "undefined element";
    case Trap::IndirectCallTypeMismatch: return "indirect call type mismatch";
    case Trap::IntegerDivideByZero: return "integer divide by zero";
    case Trap::IntegerOverflow: return "integer overflow";
    case Trap::InvalidConversion: return "invalid conversion to integer";
    case Trap::CallStackExhausted: return "call stack exhausted";
    case Trap::OutOfFuel: return "out of fuel";
  }
  return "unknown trap";
}

}  // namespace volp::wasm
