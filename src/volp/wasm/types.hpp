// The type vocabulary of WebAssembly modules: value types, function types,
// limits and the types of tables, memories and globals.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace volp::wasm {

// Value types carry their binary encoding. `Unknown` is the validator's
// bottom type for operands of unreachable code and never appears in modules.
enum class ValType : uint8_t {
  Unknown = 0,
  I32 = 0x7F,
  I64 = 0x7E,
  F32 = 0x7D,
  F64 = 0x7C,
  FuncRef = 0x70,
  ExternRef = 0x6F,
};

inline bool is_num(ValType t) {
  return t == ValType::I32 || t == ValType::I64 || t == ValType::F32 || t == ValType::F64;
}
inline bool is_ref(ValType t) { return t == ValType::FuncRef || t == ValType::ExternRef; }

std::string_view type_name(ValType t);

struct FuncType {
  std::vector<ValType> params;
  std::vector<ValType> results;

  bool operator==(const FuncType&) const = default;
};

// "(i32, i32) -> (i64)"
std::string type_text(const FuncType& t);

struct Limits {
  uint64_t min = 0;
  uint64_t max = 0;
  bool has_max = false;
};

struct TableType {
  ValType elem = ValType::FuncRef;
  Limits limits;
};

struct MemoryType {
  Limits limits;  // in pages
};

struct GlobalType {
  ValType type = ValType::I32;
  bool mut = false;

  bool operator==(const GlobalType&) const = default;
};

enum class ExternKind : uint8_t { Func = 0, Table = 1, Memory = 2, Global = 3 };

std::string_view extern_kind_name(ExternKind k);

// Import subtyping of limits: the provided limits must lie within the
// required ones.
inline bool limits_match(const Limits& have, const Limits& want) {
  if (have.min < want.min) return false;
  if (!want.has_max) return true;
  return have.has_max && have.max <= want.max;
}

}  // namespace volp::wasm
