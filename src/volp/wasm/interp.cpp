// The interpreter loop: threaded dispatch through handler addresses stored
// in the code (GCC and Clang "labels as values"). The loop keeps the program
// counter, frame pointer, memory bounds and fuel in locals; calls push a
// Frame and continue in the same loop.
#include "volp/wasm/interp.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "volp/wasm/code.hpp"
#include "volp/wasm/limits.hpp"
#include "volp/wasm/numeric.hpp"

#if !defined(__GNUC__)
#error "the WebAssembly interpreter needs computed goto (GCC or Clang)"
#endif

// Linear memory is little-endian, and loads and stores copy bytes with memcpy without swapping, so
// only little-endian hosts are accepted.
static_assert(std::endian::native == std::endian::little, "linear memory is accessed in host byte order");

namespace volp::wasm {

#define VOLP_LIKELY(x) __builtin_expect(!!(x), 1)
#define VOLP_UNLIKELY(x) __builtin_expect(!!(x), 0)

// Locals [from, to) of a new frame start at zero. (A plain loop: a call of
// memset here would make the compiler spill the loop's registers.)
inline void zero_locals(uint64_t* fp, uint32_t from, uint32_t to) {
  // Parameters occupy slots [0, num_params) and arrive already set by the caller, so only the
  // slots after them are cleared. For example, 2 parameters and 5 locals clear slots 2, 3 and 4.
  for (uint32_t i = from; i < to; ++i) fp[i] = 0;
}

// Metered adds fuel accounting to every charging point, and Tracked makes each store mark its
// block in the memory's written map. Each of the four instantiations has its own label table. When
// `table_out` is given, the function only reports that table and returns, without touching `func`
// or `stack`.
template <bool Metered, bool Tracked>
Trap Interp::loop(const FuncInst* func, ExecStack* stack, const void* const** table_out) {
  using namespace numeric;
  // Handler addresses in the order of IOp.
  static const void* const labels[] = {
#define VOLP_X(name) &&L_##name,
      VOLP_WASM_INTERNAL_OPS(VOLP_X)
#undef VOLP_X
#define VOLP_X(name, ...) &&L_##name,
      VOLP_WASM_LOAD_OPS(VOLP_X)
      VOLP_WASM_STORE_OPS(VOLP_X)
      VOLP_WASM_UNARY_OPS(VOLP_X)
      VOLP_WASM_TRAPPING_UNARY_OPS(VOLP_X)
#undef VOLP_X
#define VOLP_X(name, ...) &&L_##name##_ss, &&L_##name##_si,
      VOLP_WASM_BINARY_OPS(VOLP_X)
      VOLP_WASM_TRAPPING_BINARY_OPS(VOLP_X)
#undef VOLP_X
#define VOLP_X(name, ...) &&L_br_##name##_ss, &&L_br_##name##_si,
      VOLP_WASM_BINARY_OPS(VOLP_X)
#undef VOLP_X
#define VOLP_X(name, ...) &&L_br_##name##_ss_nc, &&L_br_##name##_si_nc,
      VOLP_WASM_BINARY_OPS(VOLP_X)
#undef VOLP_X
  };
  // The compiler indexes this table by IOp, so the order of the macro lists here must match the
  // IOp enumeration.
  static_assert(sizeof(labels) / sizeof(labels[0]) == internal_op_count, "one handler per internal opcode");
  if (table_out) {
    *table_out = labels;
    return Trap::None;
  }

  // ---- Machine state
  const InsOp halt{&&L_halt};
  // Fuel beyond INT64_MAX is as good as unlimited; what the call uses is
  // taken from the stack's count at the end.
  auto fuel_at_start = [stack] {
    // Fuel is kept in a signed local so that an overdraft shows as a negative value; larger counts
    // are clamped to INT64_MAX.
    return stack->fuel > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(stack->fuel);
  };
  const std::byte* pc = func->entry;
  uint64_t* fp = stack->slots;
  Instance* inst = func->instance;
  Frame* frame = stack->frames;
  int64_t fuel = fuel_at_start();
  Trap trap = Trap::None;

  // State of the current instance, reloaded when a call or return crosses
  // into another one and after memory.grow.
  uint8_t* mem;
  uint64_t mem_size;
  Global* const* globals;
// Without a memory, mem_size is 0, so every bounds check fails and the null `mem` is never
// dereferenced.
#define VOLP_LOAD_INSTANCE()                                      \
  do {                                                            \
    mem = inst->memory_ ? inst->memory_->data() : nullptr;        \
    mem_size = inst->memory_ ? inst->memory_->size() : 0;         \
    globals = inst->globals_.data();                              \
  } while (0)
  VOLP_LOAD_INSTANCE();

  // Callee, frame offset and return address of a call through an instance
  // or a table (shared tail of call_any and call_indirect).
  const FuncInst* callee = nullptr;
  // Set by call_any and call_indirect before jumping to call_function.
  uint32_t call_frame = 0;
  const std::byte* next_pc = nullptr;

// Every instruction begins with an InsOp holding its handler address; dispatch jumps straight to
// it.
#define VOLP_NEXT() goto* reinterpret_cast<const InsOp*>(pc)->h
#define VOLP_INS(T) const T* in = reinterpret_cast<const T*>(pc)
// Deducts first and compares after, so the instruction whose cost crosses zero is the one that
// traps.
#define VOLP_CHARGE(cost)                              \
  do {                                                 \
    if constexpr (Metered) {                           \
      fuel -= int64_t(cost);                           \
      if (VOLP_UNLIKELY(fuel < 0)) goto out_of_fuel;   \
    }                                                  \
  } while (0)
#define VOLP_TRAP(t) \
  do {               \
    trap = (t);      \
    goto trapped;    \
  } while (0)

  // The entry frame returns to `halt`.
  if (VOLP_UNLIKELY(fp + func->frame_slots > stack->slots_end)) VOLP_TRAP(Trap::CallStackExhausted);
  // The entry function's local-zeroing cost is charged before its locals are cleared.
  VOLP_CHARGE(func->zeroing_fuel);
  zero_locals(fp, func->num_params, func->num_locals);
  // The entry frame's return address is the local `halt` pseudo-instruction, so returning from the
  // outermost function dispatches to L_halt and leaves the loop.
  frame->pc = reinterpret_cast<const std::byte*>(&halt);
  frame->fp = fp;
  frame->instance = inst;
  ++frame;
  VOLP_NEXT();

  // ---- Control
L_halt:
  // Subtracts only what this run used. For example, stack fuel 100 and a final balance of 40 leave
  // 40.
  if constexpr (Metered) stack->fuel -= uint64_t(fuel_at_start() - fuel);
  return Trap::None;

L_unreachable:
  VOLP_TRAP(Trap::Unreachable);

L_copy: {
  VOLP_INS(InsDS);
  fp[in->d] = fp[in->s];
  pc += sizeof(InsDS);
  VOLP_NEXT();
}
L_const64: {
  VOLP_INS(InsConst);
  fp[in->d] = in->imm;
  pc += sizeof(InsConst);
  VOLP_NEXT();
}
L_select: {
  VOLP_INS(InsSelect);
  // Only the low 32 bits of the condition slot decide the choice.
  fp[in->d] = uint32_t(fp[in->c]) ? fp[in->a] : fp[in->b];
  pc += sizeof(InsSelect);
  VOLP_NEXT();
}
// Charges the cost of a run of instructions in one step.
L_fuel: {
  VOLP_INS(InsFuel);
  VOLP_CHARGE(in->cost);
  pc += sizeof(InsFuel);
  VOLP_NEXT();
}
// `rel` is measured from the start of this instruction, so the branch adds it to the pc without
// first stepping past the instruction.
L_br: {
  VOLP_INS(InsBr);
  VOLP_CHARGE(in->cost);
  pc += in->rel;
  VOLP_NEXT();
}
L_br_nez: {
  VOLP_INS(InsBrCond);
  // Cost is charged only when the branch is taken; falling through costs nothing here.
  if (fp[in->c] != 0) {
    VOLP_CHARGE(in->cost);
    pc += in->rel;
    VOLP_NEXT();
  }
  pc += sizeof(InsBrCond);
  VOLP_NEXT();
}
L_br_eqz: {
  VOLP_INS(InsBrCond);
  if (fp[in->c] == 0) {
    VOLP_CHARGE(in->cost);
    pc += in->rel;
    VOLP_NEXT();
  }
  pc += sizeof(InsBrCond);
  VOLP_NEXT();
}
// The _nc forms do the same without charging fuel.
L_br_nc: {
  VOLP_INS(InsBr);
  pc += in->rel;
  VOLP_NEXT();
}
L_br_nez_nc: {
  VOLP_INS(InsBrCond);
  pc += fp[in->c] != 0 ? in->rel : int32_t(sizeof(InsBrCond));
  VOLP_NEXT();
}
L_br_eqz_nc: {
  VOLP_INS(InsBrCond);
  pc += fp[in->c] == 0 ? in->rel : int32_t(sizeof(InsBrCond));
  VOLP_NEXT();
}
// Indices past the end select the default entry, stored as entry `count`. For example, count 3 and
// index 7 use entry 3, the fourth one. The entries follow the instruction directly, each with its
// own cost and offset.
L_br_table: {
  VOLP_INS(InsBrTable);
  uint32_t i = uint32_t(fp[in->index]);
  if (i > in->count) i = in->count;
  const BrTableEntry* e = reinterpret_cast<const BrTableEntry*>(in + 1) + i;
  VOLP_CHARGE(e->cost);
  pc += e->rel;
  VOLP_NEXT();
}
L_ret: {
  VOLP_INS(InsRet);
  VOLP_CHARGE(in->cost);
  // Pops the caller's frame. Instance state is reloaded on every return, so a memory grown by a
  // callee is seen by the caller.
  --frame;
  pc = frame->pc;
  fp = frame->fp;
  if (frame->instance != inst) inst = frame->instance;
  VOLP_LOAD_INSTANCE();
  VOLP_NEXT();
}
// A direct call whose target offset is fixed in the code. The callee's frame starts `frame` slots
// above the caller's, and its parameters are the caller's slots at that position. For example,
// caller fp at slot 100 and frame 12 give a callee fp at slot 112. Both slot space and frame
// records are checked before anything is written.
L_call: {
  VOLP_INS(InsCall);
  VOLP_CHARGE(in->cost);
  uint64_t* nfp = fp + in->frame;
  if (VOLP_UNLIKELY(nfp + in->frame_slots > stack->slots_end || frame == stack->frames_end)) {
    VOLP_TRAP(Trap::CallStackExhausted);
  }
  frame->pc = pc + sizeof(InsCall);
  frame->fp = fp;
  frame->instance = inst;
  ++frame;
  zero_locals(nfp, in->num_params, in->num_locals);
  fp = nfp;
  pc += in->rel;
  VOLP_NEXT();
}
// Calls through the instance's function list, which can reach imported functions of other
// instances. The callee's zeroing cost is part of the charge, because call_function does not
// charge fuel.
L_call_any: {
  VOLP_INS(InsCallAny);
  callee = inst->funcs_[in->func];
  VOLP_CHARGE(in->cost + callee->zeroing_fuel);
  call_frame = in->frame;
  next_pc = pc + sizeof(InsCallAny);
  goto call_function;
}
// The table index is checked before the entry is read, and a null entry traps separately. Types
// within one module compare by canonical pointer. The structural comparison covers callees from
// other modules, whose canonical pointers differ.
L_call_indirect: {
  VOLP_INS(InsCallIndirect);
  uint32_t i = uint32_t(fp[in->index]);
  const Table* table = inst->tables_[in->table];
  if (VOLP_UNLIKELY(i >= table->elems.size())) VOLP_TRAP(Trap::UndefinedElement);
  callee = reinterpret_cast<const FuncInst*>(table->elems[i]);
  if (VOLP_UNLIKELY(!callee)) VOLP_TRAP(Trap::UninitializedElement);
  const FuncType* want = inst->module_->canonical_types[in->type];
  if (VOLP_UNLIKELY(callee->type != want && !(*callee->type == *want))) {
    VOLP_TRAP(Trap::IndirectCallTypeMismatch);
  }
  VOLP_CHARGE(in->cost + callee->zeroing_fuel);
  call_frame = in->frame;
  next_pc = pc + sizeof(InsCallIndirect);
  goto call_function;
}
// Shared by call_any and call_indirect. It pushes the return frame, clears the callee's
// non-parameter locals, and reloads instance state only when the callee belongs to another
// instance.
call_function: {
  uint64_t* nfp = fp + call_frame;
  if (VOLP_UNLIKELY(nfp + callee->frame_slots > stack->slots_end || frame == stack->frames_end)) {
    VOLP_TRAP(Trap::CallStackExhausted);
  }
  frame->pc = next_pc;
  frame->fp = fp;
  frame->instance = inst;
  ++frame;
  zero_locals(nfp, callee->num_params, callee->num_locals);
  fp = nfp;
  pc = callee->entry;
  if (callee->instance != inst) {
    inst = callee->instance;
    VOLP_LOAD_INSTANCE();
  }
  VOLP_NEXT();
}

  // ---- Variables and references
L_global_get: {
  VOLP_INS(InsDS);
  // Globals are reached through pointers, so a global imported from another instance is read and
  // written in place.
  fp[in->d] = globals[in->s]->value;
  pc += sizeof(InsDS);
  VOLP_NEXT();
}
L_global_set: {
  VOLP_INS(InsDS);
  globals[in->d]->value = fp[in->s];
  pc += sizeof(InsDS);
  VOLP_NEXT();
}
L_ref_is_null: {
  VOLP_INS(InsDS);
  // A null reference is the slot value 0.
  fp[in->d] = fp[in->s] == 0;
  pc += sizeof(InsDS);
  VOLP_NEXT();
}
L_ref_func: {
  VOLP_INS(InsDS);
  // A function reference is the FuncInst pointer itself. Tables store the same representation,
  // which is what call_indirect casts back.
  fp[in->d] = reinterpret_cast<uint64_t>(inst->funcs_[in->s]);
  pc += sizeof(InsDS);
  VOLP_NEXT();
}

  // ---- Memory management
L_memory_size: {
  VOLP_INS(InsDS);
  // Converts bytes to pages.
  fp[in->d] = mem_size / page_bytes;
  pc += sizeof(InsDS);
  VOLP_NEXT();
}
L_memory_grow: {
  VOLP_INS(InsDS);
  // The page delta is the low 32 bits of the operand. A negative result from grow, cast to 32
  // bits, stores the i32 value -1.
  uint64_t delta = uint32_t(fp[in->s]);
  int64_t old = inst->memory_->grow(delta);
  mem_size = inst->memory_->size();
  fp[in->d] = uint32_t(old);
  // Paid for once it succeeded (growing itself is cheap; touching the new
  // pages is not).
  if (old >= 0) VOLP_CHARGE(delta * fuel_per_memory_page);
  pc += sizeof(InsDS);
  VOLP_NEXT();
}
L_memory_fill: {
  VOLP_INS(InsBulk);
  // Address and length are zero-extended to 64 bits, so their sum cannot wrap. For example, with
  // mem_size 65536, d 65530 and n 6 succeed while n 7 traps. A zero-length fill at d == mem_size
  // is allowed. Fuel is charged only after the bounds check passes.
  uint64_t d = uint32_t(fp[in->a]), n = uint32_t(fp[in->c]);
  if (VOLP_UNLIKELY(d + n > mem_size)) VOLP_TRAP(Trap::MemoryOutOfBounds);
  VOLP_CHARGE(n / bulk_bytes_per_fuel);
  std::memset(mem + d, int(uint8_t(fp[in->b])), n);
  // Records the filled range as written.
  Memory::mark_written(mem, d, n);
  pc += sizeof(InsBulk);
  VOLP_NEXT();
}
L_memory_copy: {
  VOLP_INS(InsBulk);
  uint64_t d = uint32_t(fp[in->a]), s = uint32_t(fp[in->b]), n = uint32_t(fp[in->c]);
  // Both ranges are checked before copying; memmove handles overlapping ranges.
  if (VOLP_UNLIKELY(d + n > mem_size || s + n > mem_size)) VOLP_TRAP(Trap::MemoryOutOfBounds);
  VOLP_CHARGE(n / bulk_bytes_per_fuel);
  std::memmove(mem + d, mem + s, n);
  Memory::mark_written(mem, d, n);
  pc += sizeof(InsBulk);
  VOLP_NEXT();
}
L_memory_init: {
  VOLP_INS(InsBulk);
  uint64_t d = uint32_t(fp[in->b]), s = uint32_t(fp[in->c]), n = uint32_t(fp[in->d]);
  const std::vector<uint8_t>& bytes = inst->module_->datas[in->a].bytes;
  // A dropped segment counts as empty, so only n 0 with s 0 still succeeds on it.
  uint64_t len = inst->data_dropped_[in->a] ? 0 : bytes.size();
  if (VOLP_UNLIKELY(s + n > len || d + n > mem_size)) VOLP_TRAP(Trap::MemoryOutOfBounds);
  VOLP_CHARGE(n / bulk_bytes_per_fuel);
  // Skipped when n is 0, so an empty segment's data pointer is never passed to memcpy.
  if (n) std::memcpy(mem + d, bytes.data() + s, n);
  Memory::mark_written(mem, d, n);
  pc += sizeof(InsBulk);
  VOLP_NEXT();
}
L_data_drop: {
  VOLP_INS(InsBulk);
  // Only sets a flag; the segment's bytes stay in the module.
  inst->data_dropped_[in->a] = 1;
  pc += sizeof(InsBulk);
  VOLP_NEXT();
}

  // ---- Tables
L_table_get: {
  VOLP_INS(InsBulk);
  const Table* t = inst->tables_[in->b];
  uint64_t i = uint32_t(fp[in->c]);
  // `in->a` is the destination slot, `in->b` the table and `in->c` the index.
  if (VOLP_UNLIKELY(i >= t->elems.size())) VOLP_TRAP(Trap::TableOutOfBounds);
  fp[in->a] = t->elems[i];
  pc += sizeof(InsBulk);
  VOLP_NEXT();
}
L_table_set: {
  VOLP_INS(InsBulk);
  Table* t = inst->tables_[in->a];
  uint64_t i = uint32_t(fp[in->b]);
  if (VOLP_UNLIKELY(i >= t->elems.size())) VOLP_TRAP(Trap::TableOutOfBounds);
  t->elems[i] = fp[in->c];
  pc += sizeof(InsBulk);
  VOLP_NEXT();
}
L_table_size: {
  VOLP_INS(InsBulk);
  // The size is in elements.
  fp[in->a] = inst->tables_[in->b]->elems.size();
  pc += sizeof(InsBulk);
  VOLP_NEXT();
}
L_table_grow: {
  VOLP_INS(InsBulk);
  uint64_t init = fp[in->c], n = uint32_t(fp[in->d]);
  // Growth beyond the element limit fails without work.
  VOLP_CHARGE(std::min(n, max_table_elements) / bulk_elements_per_fuel);
  // The result of grow is stored as a 32-bit value.
  fp[in->a] = uint32_t(inst->tables_[in->b]->grow(n, init));
  pc += sizeof(InsBulk);
  VOLP_NEXT();
}
L_table_fill: {
  VOLP_INS(InsBulk);
  Table* t = inst->tables_[in->a];
  uint64_t i = uint32_t(fp[in->b]), v = fp[in->c], n = uint32_t(fp[in->d]);
  // The range is checked in 64 bits before anything is written, so a trapping fill changes no
  // elements.
  if (VOLP_UNLIKELY(i + n > t->elems.size())) VOLP_TRAP(Trap::TableOutOfBounds);
  VOLP_CHARGE(n / bulk_elements_per_fuel);
  std::fill_n(t->elems.begin() + i, n, v);
  pc += sizeof(InsBulk);
  VOLP_NEXT();
}
L_table_copy: {
  VOLP_INS(InsBulk);
  Table* dt = inst->tables_[in->a];
  const Table* st = inst->tables_[in->b];
  uint64_t d = uint32_t(fp[in->c]), s = uint32_t(fp[in->d]), n = uint32_t(fp[in->e]);
  if (VOLP_UNLIKELY(d + n > dt->elems.size() || s + n > st->elems.size())) VOLP_TRAP(Trap::TableOutOfBounds);
  VOLP_CHARGE(n / bulk_elements_per_fuel);
  // memmove allows source and destination to be the same table with overlapping ranges.
  if (n) std::memmove(dt->elems.data() + d, st->elems.data() + s, n * sizeof(uint64_t));
  pc += sizeof(InsBulk);
  VOLP_NEXT();
}
L_table_init: {
  VOLP_INS(InsBulk);
  Table* t = inst->tables_[in->a];
  const std::vector<uint64_t>& seg = inst->elem_segments_[in->b];
  // Same rule as memory.init: a dropped element segment counts as length 0.
  uint64_t len = inst->elem_dropped_[in->b] ? 0 : seg.size();
  uint64_t d = uint32_t(fp[in->c]), s = uint32_t(fp[in->d]), n = uint32_t(fp[in->e]);
  if (VOLP_UNLIKELY(s + n > len || d + n > t->elems.size())) VOLP_TRAP(Trap::TableOutOfBounds);
  VOLP_CHARGE(n / bulk_elements_per_fuel);
  if (n) std::memcpy(t->elems.data() + d, seg.data() + s, n * sizeof(uint64_t));
  pc += sizeof(InsBulk);
  VOLP_NEXT();
}
L_elem_drop: {
  VOLP_INS(InsBulk);
  // Only marks the segment as dropped.
  inst->elem_dropped_[in->a] = 1;
  pc += sizeof(InsBulk);
  VOLP_NEXT();
}

  // ---- Loads and stores: the effective address is computed in 64 bits.
#define VOLP_X(name, code, R, M, align)                                              \
  L_##name: {                                                                        \
    VOLP_INS(InsMem);                                                                \
    uint64_t ea = uint64_t(uint32_t(fp[in->addr])) + in->offset;                     \
    if (VOLP_UNLIKELY(ea + sizeof(M) > mem_size)) VOLP_TRAP(Trap::MemoryOutOfBounds); \
    M v;                                                                             \
    std::memcpy(&v, mem + ea, sizeof(M));                                            \
    fp[in->x] = to_slot(static_cast<R>(v));                                          \
    pc += sizeof(InsMem);                                                            \
    VOLP_NEXT();                                                                     \
  }
  // The effective address is the zero-extended 32-bit address plus the static offset, computed in
  // 64 bits. For example, address 0xFFFFFFFF with offset 8 gives 2^32 + 7, which is beyond any
  // memory and traps. M is the width read from memory and R the type it is converted to before
  // being stored in the slot.
  VOLP_WASM_LOAD_OPS(VOLP_X)
#undef VOLP_X

#define VOLP_X(name, code, T, M, align)                                              \
  L_##name: {                                                                        \
    VOLP_INS(InsMem);                                                                \
    uint64_t ea = uint64_t(uint32_t(fp[in->addr])) + in->offset;                     \
    if (VOLP_UNLIKELY(ea + sizeof(M) > mem_size)) VOLP_TRAP(Trap::MemoryOutOfBounds); \
    M v = static_cast<M>(from_slot<T>(fp[in->x]));                                   \
    std::memcpy(mem + ea, &v, sizeof(M));                                            \
    if constexpr (Tracked) Memory::written_map(mem)[ea >> written_block_shift] = 1;  \
    pc += sizeof(InsMem);                                                            \
    VOLP_NEXT();                                                                     \
  }
  VOLP_WASM_STORE_OPS(VOLP_X)
#undef VOLP_X

  // ---- Numeric families: op_<name> of numeric.hpp on slot operands.
#define VOLP_X(name, code, T, R)                            \
  L_##name: {                                               \
    VOLP_INS(InsDS);                                        \
    fp[in->d] = to_slot(op_##name(from_slot<T>(fp[in->s]))); \
    pc += sizeof(InsDS);                                    \
    VOLP_NEXT();                                            \
  }
  VOLP_WASM_UNARY_OPS(VOLP_X)
#undef VOLP_X

#define VOLP_X(name, code, T, R)                                   \
  L_##name: {                                                      \
    VOLP_INS(InsDS);                                               \
    R out{};                                                       \
    Trap t = op_##name(from_slot<T>(fp[in->s]), out);              \
    if (VOLP_UNLIKELY(t != Trap::None)) VOLP_TRAP(t);              \
    fp[in->d] = to_slot(out);                                      \
    pc += sizeof(InsDS);                                           \
    VOLP_NEXT();                                                   \
  }
  VOLP_WASM_TRAPPING_UNARY_OPS(VOLP_X)
#undef VOLP_X

#define VOLP_X(name, code, T, R, ...)                                                   \
  L_##name##_ss: {                                                                      \
    VOLP_INS(InsDSS);                                                                   \
    fp[in->d] = to_slot(op_##name(from_slot<T>(fp[in->a]), from_slot<T>(fp[in->b])));  \
    pc += sizeof(InsDSS);                                                               \
    VOLP_NEXT();                                                                        \
  }                                                                                     \
  L_##name##_si: {                                                                      \
    VOLP_INS(InsDSI);                                                                   \
    fp[in->d] = to_slot(op_##name(from_slot<T>(fp[in->a]), from_slot<T>(in->imm)));     \
    pc += sizeof(InsDSI);                                                               \
    VOLP_NEXT();                                                                        \
  }                                                                                     \
  L_br_##name##_ss: {                                                                   \
    VOLP_INS(InsBrCmp);                                                                 \
    if (op_##name(from_slot<T>(fp[in->a]), from_slot<T>(fp[in->b]))) {                  \
      VOLP_CHARGE(in->cost);                                                            \
      pc += in->rel;                                                                    \
      VOLP_NEXT();                                                                      \
    }                                                                                   \
    pc += sizeof(InsBrCmp);                                                             \
    VOLP_NEXT();                                                                        \
  }                                                                                     \
  L_br_##name##_si: {                                                                   \
    VOLP_INS(InsBrCmpI);                                                                \
    if (op_##name(from_slot<T>(fp[in->a]), from_slot<T>(in->imm))) {                    \
      VOLP_CHARGE(in->cost);                                                            \
      pc += in->rel;                                                                    \
      VOLP_NEXT();                                                                      \
    }                                                                                   \
    pc += sizeof(InsBrCmpI);                                                            \
    VOLP_NEXT();                                                                        \
  }                                                                                     \
  L_br_##name##_ss_nc: {                                                                \
    VOLP_INS(InsBrCmp);                                                                 \
    if (op_##name(from_slot<T>(fp[in->a]), from_slot<T>(fp[in->b]))) {                  \
      pc += in->rel;                                                                    \
      VOLP_NEXT();                                                                      \
    }                                                                                   \
    pc += sizeof(InsBrCmp);                                                             \
    VOLP_NEXT();                                                                        \
  }                                                                                     \
  L_br_##name##_si_nc: {                                                                \
    VOLP_INS(InsBrCmpI);                                                                \
    if (op_##name(from_slot<T>(fp[in->a]), from_slot<T>(in->imm))) {                    \
      pc += in->rel;                                                                    \
      VOLP_NEXT();                                                                      \
    }                                                                                   \
    pc += sizeof(InsBrCmpI);                                                            \
    VOLP_NEXT();                                                                        \
  }
  VOLP_WASM_BINARY_OPS(VOLP_X)
#undef VOLP_X

#define VOLP_X(name, code, T, R)                                                \
  L_##name##_ss: {                                                              \
    VOLP_INS(InsDSS);                                                           \
    R out{};                                                                    \
    Trap t = op_##name(from_slot<T>(fp[in->a]), from_slot<T>(fp[in->b]), out);  \
    if (VOLP_UNLIKELY(t != Trap::None)) VOLP_TRAP(t);                           \
    fp[in->d] = to_slot(out);                                                   \
    pc += sizeof(InsDSS);                                                       \
    VOLP_NEXT();                                                                \
  }                                                                             \
  L_##name##_si: {                                                              \
    VOLP_INS(InsDSI);                                                           \
    R out{};                                                                    \
    Trap t = op_##name(from_slot<T>(fp[in->a]), from_slot<T>(in->imm), out);    \
    if (VOLP_UNLIKELY(t != Trap::None)) VOLP_TRAP(t);                           \
    fp[in->d] = to_slot(out);                                                   \
    pc += sizeof(InsDSI);                                                       \
    VOLP_NEXT();                                                                \
  }
  VOLP_WASM_TRAPPING_BINARY_OPS(VOLP_X)
#undef VOLP_X

  (void)&&out_of_fuel;
// Zeroing the balance makes the accounting below charge all the fuel this run started with.
out_of_fuel:
  trap = Trap::OutOfFuel;
  fuel = 0;
// Every trap ends here. Under metering, the fuel spent before the trap is subtracted from the
// stack's count, and a negative balance counts as zero.
trapped:
  if constexpr (Metered) stack->fuel -= uint64_t(fuel_at_start() - (fuel < 0 ? 0 : fuel));
  return trap;

#undef VOLP_LOAD_INSTANCE
#undef VOLP_NEXT
#undef VOLP_INS
#undef VOLP_CHARGE
#undef VOLP_TRAP
}

// Picks the label table of the instantiation that `run` will use for the same mode. Code built
// with one table must run under the matching mode.
const void* const* handler_table(CodeMode mode) {
  const void* const* table = nullptr;
  if (mode.metered) {
    if (mode.tracked) Interp::loop<true, true>(nullptr, nullptr, &table);
    else Interp::loop<true, false>(nullptr, nullptr, &table);
  } else {
    if (mode.tracked) Interp::loop<false, true>(nullptr, nullptr, &table);
    else Interp::loop<false, false>(nullptr, nullptr, &table);
  }
  return table;
}

// Dispatches to one of the four instantiations; both flags are fixed at compile time inside the
// loop.
Trap Interp::run(CodeMode mode, const FuncInst* func, ExecStack& stack) {
  if (mode.metered) {
    return mode.tracked ? loop<true, true>(func, &stack, nullptr) : loop<true, false>(func, &stack, nullptr);
  }
  return mode.tracked ? loop<false, true>(func, &stack, nullptr) : loop<false, false>(func, &stack, nullptr);
}

}  // namespace volp::wasm
