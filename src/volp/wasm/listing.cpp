// A readable listing of compiled code, for tests and for looking at what the
// compiler made of a function.
#include "volp/wasm/listing.hpp"

#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "volp/wasm/code.hpp"
#include "volp/wasm/interp.hpp"

namespace volp::wasm {
namespace {

// Names are looked up by the opcode's numeric value, so they are listed in the order IOp declares
// them: internal ops, single-form ops, then an _ss and an _si name for each binary op, then the
// two kinds of branch-compare forms; the static_assert below checks only the count.
const char* const op_names[] = {
#define VOLP_X(name) #name,
    VOLP_WASM_INTERNAL_OPS(VOLP_X)
#undef VOLP_X
#define VOLP_X(name, ...) #name,
    VOLP_WASM_LOAD_OPS(VOLP_X)
    VOLP_WASM_STORE_OPS(VOLP_X)
    VOLP_WASM_UNARY_OPS(VOLP_X)
    VOLP_WASM_TRAPPING_UNARY_OPS(VOLP_X)
#undef VOLP_X
#define VOLP_X(name, ...) #name "_ss", #name "_si",
    VOLP_WASM_BINARY_OPS(VOLP_X)
    VOLP_WASM_TRAPPING_BINARY_OPS(VOLP_X)
#undef VOLP_X
#define VOLP_X(name, ...) "br_" #name "_ss", "br_" #name "_si",
    VOLP_WASM_BINARY_OPS(VOLP_X)
#undef VOLP_X
#define VOLP_X(name, ...) "br_" #name "_ss_nc", "br_" #name "_si_nc",
    VOLP_WASM_BINARY_OPS(VOLP_X)
#undef VOLP_X
};
static_assert(sizeof(op_names) / sizeof(op_names[0]) == internal_op_count, "one name per internal opcode");

bool between(IOp op, IOp first, IOp last) { return op >= first && op <= last; }

// Returns the byte length of the instruction at pc, so the listing can step to the next one; a
// br_table is followed by count + 1 entries, so count 3 adds four BrTableEntry sizes.
size_t size_of(IOp op, const std::byte* pc) {
  switch (op) {
    case IOp::halt:
    case IOp::unreachable: return sizeof(InsOp);
    case IOp::const64: return sizeof(InsConst);
    case IOp::select: return sizeof(InsSelect);
    case IOp::fuel: return sizeof(InsFuel);
    case IOp::br:
    case IOp::br_nc: return sizeof(InsBr);
    case IOp::br_nez:
    case IOp::br_eqz:
    case IOp::br_nez_nc:
    case IOp::br_eqz_nc: return sizeof(InsBrCond);
    case IOp::br_table: {
      uint32_t entries = reinterpret_cast<const InsBrTable*>(pc)->count + 1;
      return sizeof(InsBrTable) + sizeof(BrTableEntry) * entries;
    }
    case IOp::ret: return sizeof(InsRet);
    case IOp::call: return sizeof(InsCall);
    case IOp::call_any: return sizeof(InsCallAny);
    case IOp::call_indirect: return sizeof(InsCallIndirect);
    case IOp::memory_fill:
    case IOp::memory_copy:
    case IOp::memory_init:
    case IOp::data_drop:
    case IOp::table_get:
    case IOp::table_set:
    case IOp::table_size:
    case IOp::table_grow:
    case IOp::table_fill:
    case IOp::table_copy:
    case IOp::table_init:
    case IOp::elem_drop: return sizeof(InsBulk);
    default: break;
  }
  // These range tests depend on opcode order: branch-compare forms come after the plain binary
  // forms, so they must be tested first.
  if (between(op, IOp::i32_load, IOp::i64_store32)) return sizeof(InsMem);
  if (op >= IOp::br_i32_eq_ss) return sizeof(InsBrCmp);  // _ss and _si are both 32 bytes
  if (op >= IOp::i32_eq_ss) return sizeof(InsDSS);  // _ss and _si are both 24 bytes
  return sizeof(InsDS);
}

}  // namespace

std::vector<std::string> code_listing(const Module& module, uint32_t func_index) {
  std::vector<std::string> lines;
  // Imported functions have no code here; testing them first also keeps the subtraction below from
  // wrapping around.
  if (func_index < module.num_imported_funcs || func_index - module.num_imported_funcs >= module.funcs.size()) {
    return lines;
  }
  // Compiled instructions begin with a handler address, not an opcode, so opcodes are recovered
  // through a reverse map built from the table of this module's mode.
  const void* const* handlers = handler_table(module.mode);
  std::unordered_map<const void*, IOp> by_handler;
  for (size_t i = 0; i < internal_op_count; ++i) by_handler.emplace(handlers[i], static_cast<IOp>(i));

  uint32_t def = func_index - module.num_imported_funcs;
  size_t begin = module.funcs[def].entry;
  // A function's code runs up to the next defined function's entry, or to the end of the buffer
  // for the last one.
  size_t end = def + 1 < module.funcs.size() ? module.funcs[def + 1].entry : module.code.size();
  const std::byte* code = module.code.data();
  for (size_t at = begin; at < end;) {
    const void* h = reinterpret_cast<const InsOp*>(code + at)->h;
    auto it = by_handler.find(h);
    // With an unknown handler the instruction's length is unknown, so the listing stops there.
    if (it == by_handler.end()) {
      lines.push_back(std::to_string(at - begin) + ": ?");
      break;
    }
    size_t n = size_of(it->second, code + at);
    char buf[256];
    int len = std::snprintf(buf, sizeof buf, "%zu: %s", at - begin, op_names[static_cast<size_t>(it->second)]);
    // Fields after the handler pointer print as signed 32-bit words, at most eight; a 24-byte
    // instruction on a 64-bit host prints four, at offsets 8, 12, 16 and 20.
    for (size_t k = sizeof(void*); k + 4 <= n && k < sizeof(void*) + 32; k += 4) {
      int32_t v;
      std::memcpy(&v, code + at + k, 4);
      len += std::snprintf(buf + len, sizeof buf - size_t(len), " %d", v);
    }
    lines.emplace_back(buf, size_t(len));
    at += n;
  }
  return lines;
}

}  // namespace volp::wasm
