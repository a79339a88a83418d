// Validation and lowering of function bodies.
//
// Operands. The compile-time operand stack mirrors the validator's stack of
// types and also records where each value lives: in its own slot (Temp: the
// slot of its stack position), still in a local (Local: a local.get whose
// copy was deferred) or as a constant (Const). Instructions read locals and
// constants directly, so `local.get a; local.get b; i32.add; local.set c`
// becomes one instruction `c = a + b`: the result of the last instruction is
// retargeted into the local when nothing else reads the temporary.
//
// Deferred reads stay correct because they are materialised (copied into
// their own slot) before anything can change the local: before a local.set
// or local.tee of that local, and at the entry of every block, loop and if
// (so that no copy is ever skipped by a branch).
//
// Control. Values that flow to a label live in fixed slots: the slots of
// stack positions height..height+n-1 of the target frame. Branches copy their
// values there when they are not in place already; forward branches are
// patched when their label is placed.
//
// Fuel. `pending_` counts the WebAssembly instructions executed since the
// last charge along the current path. Calls, returns and taken branches
// charge it: a branch back to a loop header charges what the iteration added
// since the header (the count up to the header, the floor, stays pending until
// the loop is left); a forward branch charges what it carries beyond the
// count at its label (patched when the label is placed). A fall-through arm
// much longer than the branch paths into its label gets an instruction that
// charges the difference. So every instruction is charged about once, and
// every loop iteration and call at least one unit. Work that one instruction
// repeats is charged by its size: the copies of label and result values a
// branch or return makes (copies_per_fuel), the locals a call zeroes (see
// zeroing_fuel), and bulk memory and table operations (by length, at run
// time).
#include "volp/wasm/compiler.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>

#include "volp/wasm/code.hpp"
#include "volp/wasm/decoder.hpp"
#include "volp/wasm/limits.hpp"
#include "volp/wasm/reader.hpp"

namespace volp::wasm {
namespace {

// Deferred local reads on the stack beyond this many are materialised at
// once, so that the scans that look for them stay short.
constexpr size_t max_deferred_locals = 64;

constexpr uint32_t no_type = UINT32_MAX;

// A fall-through arm may be charged up to this many instructions more than
// the branch paths that meet it, before it gets an instruction of its own
// that charges the difference.
constexpr uint32_t fuel_slack = 12;

// A loop whose body is straight-line code ending in its conditional back
// edge, up to this many bytes of code, is laid out twice with an exit test
// between the copies: the back edge (and its fuel charge) runs once per two
// iterations. (More copies confuse the prediction of the handlers' indirect
// jumps, whose targets then repeat with a longer period.)
constexpr size_t unroll_body_bytes = 256;

enum class Loc : uint8_t { Temp, Local, Const };

struct Operand {
  ValType type = ValType::Unknown;
  Loc loc = Loc::Temp;
  uint32_t local = 0;
  uint64_t bits = 0;
};

struct Ctrl {
  Opcode op = Opcode::block;
  uint32_t type_index = no_type;
  ValType single = ValType::Unknown;  // the one result of a value-typed block
  uint32_t height = 0;
  bool unreachable = false;
  bool dead = false;                  // inside unreachable code: nothing is emitted
  bool is_function = false;
  uint32_t label = 0;                 // loop: offset of the header
  int32_t fixups = -1;                // forward branches to the end (a fixup list)
  int32_t else_fixup = -1;            // if: the branch to the else arm
  uint32_t floor = 0;                 // fuel count at the innermost loop header
  uint32_t jumps_at_entry = 0;        // loop: jumps_ when the loop began
};

// Forward branches wait for their label in lists kept in the code itself,
// so that compiling needs no memory beyond the code: a list is the offset of
// the `rel` field of its first branch (-1: empty); until the label is placed
// that field holds the next list entry and the cost field that follows it
// holds the offset of the branch instruction (high half) and the fuel count
// at the branch (low half).
// A conditional jump just emitted: where it is and what it is.
struct Jump {
  uint32_t at;
  uint32_t field;
  IOp op;
};

// The last instruction emitted, when it wrote one temporary: it may be
// retargeted into a local or fused with a following branch.
struct LastDef {
  size_t start = SIZE_MAX;
  size_t end = 0;
  size_t pos = 0;           // stack position of the temporary
  uint32_t dst_field = 0;   // offset of the destination slot within the instruction
  uint16_t code = 0;        // WebAssembly opcode (binary operators and eqz)
  bool binary = false;
  bool eqz = false;
  bool imm_form = false;
  uint32_t a = 0, b = 0;
  uint64_t imm = 0;
};

uint16_t inverse_compare(uint16_t code) {
  // eq<->ne, lt_s<->ge_s, lt_u<->ge_u, gt_s<->le_s, gt_u<->le_u (i32 and i64)
  uint16_t base = code >= 0x51 ? 0x51 : 0x46;
  switch (code - base) {
    case 0: return base + 1;
    case 1: return base + 0;
    case 2: return base + 8;
    case 3: return base + 9;
    case 4: return base + 6;
    case 5: return base + 7;
    case 6: return base + 4;
    case 7: return base + 5;
    case 8: return base + 2;
    case 9: return base + 3;
  }
  return 0;
}

IOp iop_at(IOp first, size_t i) { return static_cast<IOp>(static_cast<size_t>(first) + i); }

class FunctionCompiler {
 public:
  FunctionCompiler(Module& m, std::span<const uint8_t> bytes, const void* const* handlers)
      : m_(m), bytes_(bytes), h_(handlers), code_(m.code), r_(bytes.data(), 0, 0) {
    for (size_t i = 0; i < internal_op_count; ++i) {
      IOp op = static_cast<IOp>(i);
      if (uncharged(op) != op) uncharged_[h(op)] = h(uncharged(op));
    }
  }

  // Direct calls wait for their callee's entry in a list threaded through
  // the call instructions (offset + 1 of the first; 0: none): `num_params`
  // holds the callee's defined-function index and `pad` the next entry.
  uint32_t call_fixups() const { return call_fixups_; }

  Status compile(uint32_t def_index) {
    FuncCode& fc = m_.funcs[def_index];
    def_index_ = def_index;
    r_ = Reader(bytes_.data(), fc.body_offset, size_t(fc.body_offset) + fc.body_size);
    fc.entry = static_cast<uint32_t>(code_.size());
    bool ok = body(fc);
    if (ok && code_.overflowed()) ok = r_.fail("module too large to compile", Fault::Limit);
    if (!ok) {
      return make_error(r_.fault(), r_.error() + " in function " +
                                        std::to_string(m_.num_imported_funcs + def_index) + " at offset " +
                                        std::to_string(r_.error_offset()));
    }
    return Ok{};
  }

 private:
  // ---- Failure helpers
  bool invalid(std::string_view msg) { return r_.fail(msg, Fault::Invalid); }
  bool mismatch() { return invalid("type mismatch"); }

  // ---- Frame layout
  uint32_t slot(size_t pos) const { return static_cast<uint32_t>(num_locals_ + pos); }
  Ctrl& top() { return ctrls_.back(); }
  bool live() const { return !ctrls_.back().unreachable && !ctrls_.back().dead; }

  // ---- Emission
  template <class T>
  uint32_t emit(const T& ins) {
    return code_.emit(ins);
  }
  const void* h(IOp op) const { return h_[static_cast<size_t>(op)]; }

  void emit_copy(uint32_t dst, uint32_t src) {
    if (dst != src) emit(InsDS{h(IOp::copy), dst, src});
  }
  void emit_const(uint32_t dst, uint64_t bits) { emit(InsConst{h(IOp::const64), dst, 0, bits}); }

  // Records an instruction that wrote the temporary of stack position `pos`.
  void def(uint32_t start, size_t pos, uint32_t dst_field) {
    last_ = LastDef{};
    last_.start = start;
    last_.end = code_.size();
    last_.pos = pos;
    last_.dst_field = dst_field;
  }
  // The last instruction still stands right before the current position, no
  // label lies between, and the operand is its temporary.
  bool last_is(const Operand& o, size_t pos) const {
    return o.loc == Loc::Temp && last_.start != SIZE_MAX && last_.end == code_.size() && barrier_ <= last_.start &&
           last_.pos == pos && !code_.overflowed();
  }
  void place_label() {
    barrier_ = code_.size();
    last_ = LastDef{};
  }

  // ---- Forward branch fixups (lists in the code; see above). Once the code
  // has overflowed nothing is recorded: compiling fails after the current
  // instruction.
  int32_t new_fixup(const Jump& j, int32_t next) {
    if (code_.overflowed()) return -1;
    uint64_t link = (uint64_t(j.at) << 32) | pending_;
    std::memcpy(code_.data() + j.field, &next, 4);
    std::memcpy(code_.data() + j.field + 4, &link, 8);
    return static_cast<int32_t>(j.field);
  }
  void add_fixup(Ctrl& c, const Jump& j) { c.fixups = new_fixup(j, c.fixups); }
  struct PendingFixup {
    int32_t next;
    uint32_t ins;
    uint32_t pending;
  };
  PendingFixup read_fixup(int32_t field) const {
    int32_t next;
    uint64_t link;
    std::memcpy(&next, code_.data() + field, 4);
    std::memcpy(&link, code_.data() + field + 4, 8);
    return PendingFixup{next, uint32_t(link >> 32), uint32_t(link)};
  }

  // Places a label that the forward branches of the lists `a` and `b` jump
  // to, and that the preceding code falls into when `fallthrough`. The fuel
  // count at the label is the fall-through count; branches that arrive with
  // more charge the difference. A fall-through arm much longer than a branch
  // path is charged by an explicit instruction, so that the short path is
  // not charged for it.
  void place_forward_label(int32_t a, int32_t b, bool fallthrough) {
    uint32_t lo = UINT32_MAX;
    if (code_.overflowed()) a = b = -1;
    for (int32_t head : {a, b}) {
      for (int32_t i = head; i >= 0; i = read_fixup(i).next) lo = std::min(lo, read_fixup(i).pending);
    }
    uint32_t at_label = pending_;
    if (!fallthrough) {
      if (lo != UINT32_MAX) at_label = lo;
    } else if (lo != UINT32_MAX && pending_ > lo + fuel_slack && m_.mode.metered) {
      ++jumps_;
      emit(InsFuel{.h = h(IOp::fuel), .cost = pending_ - lo});
      at_label = lo;
    }
    size_t target = code_.size();
    if (!code_.overflowed()) {
      for (int32_t head : {a, b}) {
        for (int32_t i = head; i >= 0;) {
          PendingFixup f = read_fixup(i);
          int32_t rel = static_cast<int32_t>(int64_t(target) - int64_t(f.ins));
          uint64_t cost = f.pending > at_label ? f.pending - at_label : 0;
          std::memcpy(code_.data() + i, &rel, 4);
          std::memcpy(code_.data() + i + 4, &cost, 8);
          if (cost == 0) {
            // The form that charges nothing, for branches that have one.
            const void* handler;
            std::memcpy(&handler, code_.data() + f.ins, sizeof handler);
            if (auto it = uncharged_.find(handler); it != uncharged_.end()) {
              std::memcpy(code_.data() + f.ins, &it->second, sizeof handler);
            }
          }
          i = f.next;
        }
      }
    }
    place_label();
    pending_ = at_label;
  }

  // ---- Operand stack
  bool push_checked() {
    if (stack_.size() > max_height_) {
      max_height_ = static_cast<uint32_t>(stack_.size());
      if (max_height_ > max_operand_stack_height) return r_.fail("operand stack too deep", Fault::Limit);
    }
    return true;
  }
  bool push_temp(ValType t) {
    stack_.push_back(Operand{t, Loc::Temp, 0, 0});
    return push_checked();
  }
  bool push_const(ValType t, uint64_t bits) {
    if (!live()) return push_temp(t);
    stack_.push_back(Operand{t, Loc::Const, 0, bits});
    return push_checked();
  }
  bool push_local(uint32_t x) {
    if (!live()) return push_temp(local_types_[x]);
    stack_.push_back(Operand{local_types_[x], Loc::Local, x, 0});
    ++local_refs_[x];
    deferred_.push_back(static_cast<uint32_t>(stack_.size() - 1));
    if (deferred_.size() > max_deferred_locals) materialize_all_locals();
    return push_checked();
  }
  // Puts an operand back after a pop (keeps its location).
  bool push_operand(const Operand& o) {
    stack_.push_back(o);
    if (o.loc == Loc::Local) {
      ++local_refs_[o.local];
      deferred_.push_back(static_cast<uint32_t>(stack_.size() - 1));
    }
    return push_checked();
  }
  void release_top() {
    const Operand& o = stack_.back();
    if (o.loc == Loc::Local) {
      --local_refs_[o.local];
      deferred_.pop_back();
    }
    stack_.pop_back();
  }

  // Pops one operand of type `want` (Unknown: any). In unreachable code an
  // empty frame yields Unknown operands. `pos` receives its stack position.
  bool pop(ValType want, Operand& out, size_t& pos) {
    Ctrl& c = top();
    if (stack_.size() == c.height) {
      if (!c.unreachable) return mismatch();
      out = Operand{want, Loc::Temp, 0, 0};
      pos = stack_.size();
      return true;
    }
    out = stack_.back();
    pos = stack_.size() - 1;
    release_top();
    if (want != ValType::Unknown && out.type != ValType::Unknown && out.type != want) return mismatch();
    if (out.type == ValType::Unknown) out.type = want;
    return true;
  }
  bool pop(ValType want, Operand& out) {
    size_t pos;
    return pop(want, out, pos);
  }
  bool pop(ValType want) {
    Operand o;
    return pop(want, o);
  }

  // Checks that the top operands have the given types without popping them;
  // `exact` also requires that nothing else lies above the frame's height.
  bool check_top(std::span<const ValType> types, bool exact) {
    Ctrl& c = top();
    size_t avail = stack_.size() - c.height;
    if (exact && avail > types.size()) return mismatch();
    if (avail < types.size() && !c.unreachable) return mismatch();
    size_t n = std::min(avail, types.size());
    for (size_t k = 0; k < n; ++k) {
      ValType have = stack_[stack_.size() - 1 - k].type;
      ValType want = types[types.size() - 1 - k];
      if (have != ValType::Unknown && have != want) return mismatch();
    }
    return true;
  }

  // Copies (or writes) an operand into its own slot.
  void materialize(size_t pos) {
    Operand& o = stack_[pos];
    if (o.loc == Loc::Temp) return;
    if (o.loc == Loc::Local) {
      emit_copy(slot(pos), o.local);
      --local_refs_[o.local];
      auto it = std::find(deferred_.rbegin(), deferred_.rend(), static_cast<uint32_t>(pos));
      deferred_.erase(std::next(it).base());
    } else {
      emit_const(slot(pos), o.bits);
    }
    o.loc = Loc::Temp;
  }
  void materialize_all_locals() {
    for (uint32_t pos : deferred_) {
      Operand& o = stack_[pos];
      emit_copy(slot(pos), o.local);
      --local_refs_[o.local];
      o.loc = Loc::Temp;
    }
    deferred_.clear();
  }
  void materialize_refs_to(uint32_t x) {
    if (local_refs_[x] == 0) return;
    size_t keep = 0;
    for (size_t i = 0; i < deferred_.size(); ++i) {
      uint32_t pos = deferred_[i];
      Operand& o = stack_[pos];
      if (o.local == x) {
        emit_copy(slot(pos), x);
        o.loc = Loc::Temp;
      } else {
        deferred_[keep++] = pos;
      }
    }
    deferred_.resize(keep);
    local_refs_[x] = 0;
  }
  void materialize_top(size_t n) {
    for (size_t i = stack_.size() - n; i < stack_.size(); ++i) materialize(i);
  }

  // The slot holding a popped operand, writing a constant into the operand's
  // own slot first.
  uint32_t operand_slot(const Operand& o, size_t pos) {
    switch (o.loc) {
      case Loc::Temp: return slot(pos);
      case Loc::Local: return o.local;
      case Loc::Const: emit_const(slot(pos), o.bits); return slot(pos);
    }
    return slot(pos);
  }

  // Writes the value of the operand at `pos` into slot `dst`; false when it
  // is there already.
  bool place(size_t pos, uint32_t dst) {
    const Operand& o = stack_[pos];
    switch (o.loc) {
      case Loc::Temp:
        if (slot(pos) == dst) return false;
        emit_copy(dst, slot(pos));
        return true;
      case Loc::Local:
        if (o.local == dst) return false;
        emit_copy(dst, o.local);
        return true;
      case Loc::Const: emit_const(dst, o.bits); return true;
    }
    return false;
  }

  void set_unreachable() {
    Ctrl& c = top();
    while (stack_.size() > c.height) release_top();
    c.unreachable = true;
    last_ = LastDef{};
  }

  // ---- Block types
  std::span<const ValType> params(const Ctrl& c) const {
    if (c.type_index == no_type) return {};
    return m_.types[c.type_index].params;
  }
  std::span<const ValType> results(const Ctrl& c) const {
    if (c.is_function) return func_type_->results;
    if (c.type_index == no_type) {
      if (c.single == ValType::Unknown) return {};
      return std::span<const ValType>(&c.single, 1);
    }
    return m_.types[c.type_index].results;
  }
  std::span<const ValType> label_types(const Ctrl& c) const { return c.op == Opcode::loop ? params(c) : results(c); }

  bool block_type(uint32_t& type_index, ValType& single) {
    type_index = no_type;
    single = ValType::Unknown;
    uint8_t b = 0;
    if (!r_.peek(b)) return r_.fail("unexpected end");
    if (b == 0x40) return r_.skip(1);
    if (b >= 0x40 && b < 0x80) {
      return read_val_type(r_, single);
    }
    int64_t idx = 0;
    if (!r_.s33(idx)) return false;
    if (idx < 0) return r_.fail("malformed block type");
    if (uint64_t(idx) >= m_.types.size()) return invalid("unknown type");
    type_index = static_cast<uint32_t>(idx);
    return true;
  }

  // ---- Fuel accounting
  uint32_t floor() const { return ctrls_.back().floor; }
  uint32_t loop_cost(const Ctrl& target) const {
    return pending_ > target.floor ? pending_ - target.floor : 1;
  }

  // ---- Branches

  // Emits the copies of the label values of `target` and an unconditional
  // jump (or return) to it.
  void branch_to(Ctrl& target) {
    ++jumps_;
    if (target.is_function) {
      emit_return();
      return;
    }
    std::span<const ValType> types = label_types(target);
    size_t n = types.size();
    // The copies of the label values are charged with the branch: they run
    // every time it is taken.
    uint32_t saved = pending_, copies = 0;
    for (size_t i = 0; i < n; ++i) copies += place(stack_.size() - n + i, slot(target.height + i));
    pending_ += copies / copies_per_fuel;
    if (target.op == Opcode::loop) {
      uint32_t at = static_cast<uint32_t>(code_.size());
      emit(InsBr{.h = h(IOp::br), .rel = static_cast<int32_t>(int64_t(target.label) - int64_t(at)), .cost = loop_cost(target)});
    } else {
      uint32_t at = emit(InsBr{.h = h(IOp::br)});
      add_fixup(target, Jump{at, uint32_t(at + offsetof(InsBr, rel)), IOp::br});
    }
    pending_ = saved;
  }

  // True when the label values of `target` already sit in its slots.
  bool values_in_place(const Ctrl& target) const {
    size_t n = label_types(target).size();
    for (size_t i = 0; i < n; ++i) {
      size_t pos = stack_.size() - n + i;
      if (stack_[pos].loc != Loc::Temp || pos != target.height + i) return false;
    }
    return true;
  }

  void emit_return() {
    ++jumps_;
    size_t r = func_type_->results.size();
    // Results go to slots 0..r-1 in order; a local that an earlier copy
    // overwrites before it is read goes to its own slot first.
    size_t first = stack_.size() - r;
    for (size_t i = first; i < stack_.size(); ++i) {
      if (stack_[i].loc == Loc::Local && stack_[i].local < i - first) materialize(i);
    }
    uint32_t copies = 0;
    for (size_t i = 0; i < r; ++i) copies += place(stack_.size() - r + i, static_cast<uint32_t>(i));
    emit(InsRet{.h = h(IOp::ret), .cost = pending_ + copies / copies_per_fuel});
  }

  // Where a branch condition comes from: its slot, or the comparison that
  // computed it when that was the last instruction (which is then removed
  // and fused into the branch). A negated branch fuses only with comparisons
  // whose negation is again a comparison.
  struct CondSource {
    bool fused = false;
    LastDef def;
    uint32_t slot = 0;
  };
  CondSource take_condition(const Operand& cond, size_t pos, bool negated) {
    CondSource s;
    if (last_is(cond, pos) && (last_.eqz || (last_.binary && (!negated || op_info(last_.code).fusable)))) {
      s.fused = true;
      s.def = last_;
      code_.truncate(last_.start);
      last_ = LastDef{};
      return s;
    }
    s.slot = operand_slot(cond, pos);
    return s;
  }
  // Emits the jump; `negate` jumps when the condition is zero. Returns the
  // instruction offset and the offset of its rel field.
  Jump emit_cond_jump(const CondSource& s, bool negate, uint32_t cost, int32_t rel) {
    ++jumps_;
    if (!s.fused || s.def.eqz) {
      // eqz(x) is true when x == 0: the fused form tests x itself.
      bool when_zero = s.fused ? !negate : negate;
      IOp op = when_zero ? IOp::br_eqz : IOp::br_nez;
      uint32_t at = emit(InsBrCond{.h = h(op), .c = s.fused ? s.def.a : s.slot, .rel = rel, .cost = cost});
      return Jump{at, uint32_t(at + offsetof(InsBrCond, rel)), op};
    }
    const LastDef& d = s.def;
    uint16_t code = negate ? inverse_compare(d.code) : d.code;
    const OpInfo& info = op_info(code);
    if (d.imm_form) {
      IOp op = iop_at(IOp::br_i32_eq_ss, 2 * info.family_index + 1);
      uint32_t at = emit(InsBrCmpI{.h = h(op), .a = d.a, .rel = rel, .cost = cost, .imm = d.imm});
      return Jump{at, uint32_t(at + offsetof(InsBrCmpI, rel)), op};
    }
    IOp op = iop_at(IOp::br_i32_eq_ss, 2 * info.family_index);
    uint32_t at = emit(InsBrCmp{.h = h(op), .a = d.a, .b = d.b, .rel = rel, .cost = cost});
    return Jump{at, uint32_t(at + offsetof(InsBrCmp, rel)), op};
  }

  // ---- Function body
  bool body(FuncCode& fc) {
    const FuncType& ft = m_.types[fc.type_index];
    func_type_ = &ft;
    local_types_.assign(ft.params.begin(), ft.params.end());
    uint32_t groups = 0;
    if (!r_.u32(groups)) return false;
    if (groups > r_.remaining()) return r_.fail("unexpected end");
    for (uint32_t i = 0; i < groups; ++i) {
      uint32_t n = 0;
      ValType t{};
      if (!r_.u32(n)) return false;
      if (uint64_t(n) + local_types_.size() > max_function_locals) {
        return r_.fail("too many locals", Fault::Limit);
      }
      if (!read_val_type(r_, t)) return false;
      local_types_.insert(local_types_.end(), n, t);
    }
    num_locals_ = static_cast<uint32_t>(local_types_.size());
    fc.num_params = static_cast<uint32_t>(ft.params.size());
    fc.num_locals = num_locals_;
    local_refs_.assign(num_locals_, 0);
    deferred_.clear();
    stack_.clear();
    ctrls_.clear();
    max_height_ = 0;
    pending_ = 0;
    barrier_ = code_.size();
    last_ = LastDef{};

    Ctrl fn;
    fn.is_function = true;
    ctrls_.push_back(fn);
    while (!ctrls_.empty()) {
      if (r_.at_end()) return r_.fail("unexpected end of section or function");
      if (!instruction()) return false;
      if (code_.overflowed()) return r_.fail("module too large to compile", Fault::Limit);
    }
    if (!r_.at_end()) return r_.fail("section size mismatch");
    fc.frame_slots = num_locals_ + std::max<uint32_t>(max_height_, static_cast<uint32_t>(ft.results.size()));
    return true;
  }

  bool read_index(uint32_t& out) { return r_.u32(out); }
  bool zero_byte() {
    uint8_t b = 0;
    if (!r_.byte(b)) return false;
    if (b != 0) return r_.fail("zero byte expected");
    return true;
  }
  bool memarg(const OpInfo& info, uint32_t& offset) {
    uint32_t align = 0;
    if (!r_.u32(align)) return false;
    // Bit 6 announces a memory index (multi-memory).
    if (align & 0x40) return r_.fail("multiple memories are not supported", Fault::Unsupported);
    if (!r_.u32(offset)) return false;
    if (m_.memories.empty()) return invalid("unknown memory 0");
    if (align > info.align) return invalid("alignment must not be larger than natural");
    return true;
  }
  bool need_memory() {
    if (m_.memories.empty()) return invalid("unknown memory 0");
    return true;
  }
  bool table_index(uint32_t& t) {
    if (!r_.u32(t)) return false;
    if (t >= m_.tables.size()) return invalid("unknown table " + std::to_string(t));
    return true;
  }
  bool elem_index(uint32_t& e) {
    if (!r_.u32(e)) return false;
    if (e >= m_.elems.size()) return invalid("unknown elem segment " + std::to_string(e));
    return true;
  }
  bool data_index(uint32_t& d) {
    if (!r_.u32(d)) return false;
    if (!m_.data_count) return r_.fail("data count section required");
    if (d >= *m_.data_count) return invalid("unknown data segment " + std::to_string(d));
    return true;
  }

  bool push_ctrl(Opcode op, uint32_t type_index, ValType single) {
    if (ctrls_.size() >= max_control_depth) return r_.fail("blocks nested too deeply", Fault::Limit);
    Ctrl c;
    c.op = op;
    c.type_index = type_index;
    c.single = single;
    c.dead = !live();
    c.floor = top().floor;
    c.height = static_cast<uint32_t>(stack_.size() - params(c).size());
    ctrls_.push_back(c);
    return true;
  }

  // block, loop, if: checks the parameters, puts them and every deferred
  // local into their own slots.
  bool enter_block(Opcode op) {
    uint32_t type_index;
    ValType single;
    if (!block_type(type_index, single)) return false;
    Operand cond;
    size_t cond_pos = 0;
    if (op == Opcode::if_ && !pop(ValType::I32, cond, cond_pos)) return false;
    std::span<const ValType> ps = type_index == no_type ? std::span<const ValType>() : m_.types[type_index].params;
    // Pop and push back the parameters: checks them and gives Unknown ones
    // their declared types.
    Operand saved[16];
    std::vector<Operand> many;
    Operand* buf = saved;
    if (ps.size() > 16) {
      many.resize(ps.size());
      buf = many.data();
    }
    for (size_t i = ps.size(); i-- > 0;) {
      if (!pop(ps[i], buf[i])) return false;
    }
    for (size_t i = 0; i < ps.size(); ++i) {
      if (!push_operand(buf[i])) return false;
    }
    CondSource cs;
    if (op == Opcode::if_ && live()) cs = take_condition(cond, cond_pos, true);
    if (live()) {
      materialize_all_locals();
      materialize_top(ps.size());
    }
    if (!push_ctrl(op, type_index, single)) return false;
    Ctrl& c = top();
    if (op == Opcode::loop && !c.dead) {
      place_label();
      c.label = static_cast<uint32_t>(code_.size());
      c.floor = pending_;
      c.jumps_at_entry = jumps_;
    }
    if (op == Opcode::if_ && !c.dead) {
      c.else_fixup = new_fixup(emit_cond_jump(cs, true, 0, 0), -1);
      last_ = LastDef{};
    }
    return true;
  }

  bool do_else() {
    Ctrl& c = top();
    if (c.op != Opcode::if_) return r_.fail("else without if");
    if (!check_top(results(c), true)) return false;
    if (live()) {
      materialize_top(results(c).size());
      uint32_t at = emit(InsBr{.h = h(IOp::br)});
      add_fixup(c, Jump{at, uint32_t(at + offsetof(InsBr, rel)), IOp::br});
    }
    if (!c.dead) place_forward_label(c.else_fixup, -1, false);
    c.else_fixup = -1;
    while (stack_.size() > c.height) release_top();
    for (ValType t : params(c)) {
      if (!push_temp(t)) return false;
    }
    c.op = Opcode::else_;
    c.unreachable = false;
    return true;
  }

  bool do_end() {
    Ctrl& c = top();
    std::span<const ValType> res = results(c);
    if (!check_top(res, true)) return false;
    if (c.op == Opcode::if_) {
      // Without an else arm the parameters pass through as results.
      std::span<const ValType> ps = params(c);
      if (!std::equal(ps.begin(), ps.end(), res.begin(), res.end())) return mismatch();
    }
    bool reachable = live();
    if (c.is_function) {
      if (reachable) emit_return();
      ctrls_.pop_back();
      return true;
    }
    // Loops have a label at their end only when unrolled (the exits of the
    // copies jump there).
    bool labelled = !c.dead && (c.fixups >= 0 || c.else_fixup >= 0);
    if (labelled) {
      if (reachable) materialize_top(res.size());
      place_forward_label(c.fixups, c.else_fixup, reachable);
    }
    // Results stay where they are when only the fall-through reaches the end
    // (their stack positions are the result positions); otherwise they are
    // in their slots.
    Ctrl done = c;
    ctrls_.pop_back();
    if (labelled || !reachable) {
      while (stack_.size() > done.height) release_top();
      for (ValType t : res) {
        if (!push_temp(t)) return false;
      }
    } else {
      // Retype Unknown results (cannot happen when reachable) and keep them.
      for (size_t i = 0; i < res.size(); ++i) stack_[stack_.size() - res.size() + i].type = res[i];
    }
    return true;
  }

  bool label_at(uint32_t depth, Ctrl*& out) {
    if (depth >= ctrls_.size()) return invalid("unknown label");
    out = &ctrls_[ctrls_.size() - 1 - depth];
    return true;
  }

  bool do_br() {
    uint32_t depth = 0;
    if (!r_.u32(depth)) return false;
    Ctrl* target = nullptr;
    if (!label_at(depth, target)) return false;
    if (!check_top(label_types(*target), false)) return false;
    if (live()) branch_to(*target);
    set_unreachable();
    return true;
  }

  bool do_br_if() {
    uint32_t depth = 0;
    if (!r_.u32(depth)) return false;
    Ctrl* target = nullptr;
    if (!label_at(depth, target)) return false;
    Operand cond;
    size_t cond_pos = 0;
    if (!pop(ValType::I32, cond, cond_pos)) return false;
    std::span<const ValType> types = label_types(*target);
    // Pop and push back: checks the values and types Unknown ones.
    std::vector<Operand>& buf = scratch_;
    buf.resize(types.size());
    for (size_t i = types.size(); i-- > 0;) {
      if (!pop(types[i], buf[i])) return false;
    }
    for (size_t i = 0; i < types.size(); ++i) {
      if (!push_operand(buf[i])) return false;
    }
    if (!live()) return true;
    bool direct = !target->is_function && values_in_place(*target);
    CondSource cs = take_condition(cond, cond_pos, !direct);
    if (direct) {
      if (target->op == Opcode::loop) {
        Ctrl& loop = *target;
        uint32_t copies = unroll_copies(loop, cs);
        uint32_t per_iteration = loop_cost(loop);
        if (copies > 1) {
          std::vector<std::byte> body(code_.data() + loop.label, code_.data() + code_.size());
          for (uint32_t j = 1; j < copies; ++j) {
            pending_ = loop.floor + j * per_iteration;
            add_fixup(loop, emit_cond_jump(cs, true, 0, 0));  // leaves the loop
            code_.append(body.data(), body.size());
          }
          pending_ = loop.floor + copies * per_iteration;
        }
        uint32_t at = static_cast<uint32_t>(code_.size());
        emit_cond_jump(cs, false, copies * per_iteration, static_cast<int32_t>(int64_t(loop.label) - int64_t(at)));
      } else {
        add_fixup(*target, emit_cond_jump(cs, false, 0, 0));
      }
    } else {
      // Jump over the copies when the condition is false.
      int32_t skip = new_fixup(emit_cond_jump(cs, true, 0, 0), -1);
      branch_to(*target);
      place_forward_label(skip, -1, false);
    }
    last_ = LastDef{};
    return true;
  }

  // How many copies of a loop body to lay out at its back edge (1 or 2).
  // Only a loop without type whose body is straight-line code (no branch,
  // call or label since its header) and which ends right after this br_if.
  uint32_t unroll_copies(const Ctrl& loop, const CondSource& cs) {
    if (&loop != &ctrls_.back() || loop.type_index != no_type || loop.single != ValType::Unknown) return 1;
    if (stack_.size() != loop.height || jumps_ != loop.jumps_at_entry || code_.overflowed()) return 1;
    if (cs.fused && !cs.def.eqz && !op_info(cs.def.code).fusable) return 1;  // no negated form
    uint8_t next = 0;
    if (!r_.peek(next) || next != 0x0B) return 1;
    size_t body = code_.size() - loop.label;
    return body == 0 || body > unroll_body_bytes ? 1 : 2;
  }

  bool do_br_table() {
    uint32_t n = 0;
    if (!r_.u32(n)) return false;
    if (n > max_br_table_targets) return r_.fail("br_table too large", Fault::Limit);
    if (n > r_.remaining()) return r_.fail("unexpected end");
    std::vector<uint32_t> depths(size_t(n) + 1);
    for (uint32_t i = 0; i <= n; ++i) {
      if (!r_.u32(depths[i])) return false;
      if (depths[i] >= ctrls_.size()) return invalid("unknown label");
    }
    Operand index;
    size_t index_pos = 0;
    if (!pop(ValType::I32, index, index_pos)) return false;
    size_t arity = label_types(ctrls_[ctrls_.size() - 1 - depths[n]]).size();
    // Each distinct label is checked once.
    std::vector<uint32_t> distinct(depths);
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    for (uint32_t depth : distinct) {
      const Ctrl& t = ctrls_[ctrls_.size() - 1 - depth];
      if (label_types(t).size() != arity) return mismatch();
      if (!check_top(label_types(t), false)) return false;
    }
    if (live()) {
      ++jumps_;
      uint32_t index_slot = operand_slot(index, index_pos);
      uint32_t at = emit(InsBrTable{h(IOp::br_table), index_slot, n});
      size_t entries = code_.size();
      std::vector<BrTableEntry> table(size_t(n) + 1);
      code_.append(table.data(), table.size() * sizeof(BrTableEntry));
      // Entries whose label needs copies go through a shared stub per label.
      std::vector<std::pair<uint32_t, uint32_t>> stubs;  // (depth, entry)
      std::unordered_map<uint32_t, bool> in_place;        // by depth
      for (uint32_t i = 0; i <= n; ++i) {
        Ctrl& t = ctrls_[ctrls_.size() - 1 - depths[i]];
        uint32_t field = static_cast<uint32_t>(entries + i * sizeof(BrTableEntry) + offsetof(BrTableEntry, rel));
        auto [it, fresh] = in_place.try_emplace(depths[i], false);
        if (fresh) it->second = !t.is_function && values_in_place(t);
        if (!it->second) {
          stubs.emplace_back(depths[i], i);
          continue;
        }
        if (code_.overflowed()) continue;
        if (t.op == Opcode::loop) {
          BrTableEntry e{.rel = static_cast<int32_t>(int64_t(t.label) - int64_t(at)), .cost = loop_cost(t)};
          std::memcpy(code_.data() + field - offsetof(BrTableEntry, rel), &e, sizeof e);
        } else {
          add_fixup(t, Jump{at, field, IOp::br_table});
        }
      }
      std::sort(stubs.begin(), stubs.end());
      for (size_t k = 0; k < stubs.size(); ++k) {
        if (k == 0 || stubs[k].first != stubs[k - 1].first) {
          stub_at_ = static_cast<uint32_t>(code_.size());
          branch_to(ctrls_[ctrls_.size() - 1 - stubs[k].first]);
        }
        if (code_.overflowed()) break;
        size_t entry = entries + stubs[k].second * sizeof(BrTableEntry);
        BrTableEntry e{.rel = static_cast<int32_t>(int64_t(stub_at_) - int64_t(at)), .cost = 0};
        std::memcpy(code_.data() + entry, &e, sizeof e);
      }
    }
    set_unreachable();
    return true;
  }

  bool do_call(uint32_t func) {
    if (func >= m_.func_types.size()) return invalid("unknown function " + std::to_string(func));
    const FuncType& ft = m_.func_type(func);
    return call_common(ft, [&](uint32_t frame, uint32_t cost) {
      if (func < m_.num_imported_funcs) {
        emit(InsCallAny{.h = h(IOp::call_any), .func = func, .frame = frame, .cost = cost});
      } else {
        uint32_t at = emit(InsCall{.h = h(IOp::call), .frame = frame, .cost = cost,
                                   .num_params = func - m_.num_imported_funcs, .pad = call_fixups_});
        if (!code_.overflowed()) call_fixups_ = at + 1;
      }
    });
  }

  bool do_call_indirect() {
    uint32_t type = 0, table = 0;
    if (!r_.u32(type)) return false;
    if (!r_.u32(table)) return false;
    if (type >= m_.types.size()) return invalid("unknown type");
    if (table >= m_.tables.size()) return invalid("unknown table " + std::to_string(table));
    if (m_.tables[table].elem != ValType::FuncRef) return mismatch();
    Operand index;
    size_t index_pos = 0;
    if (!pop(ValType::I32, index, index_pos)) return false;
    const FuncType& ft = m_.types[type];
    return call_common(ft, [&](uint32_t frame, uint32_t cost) {
      uint32_t index_slot = operand_slot(index, index_pos);
      emit(InsCallIndirect{.h = h(IOp::call_indirect), .type = type, .table = table, .index = index_slot, .frame = frame,
                           .cost = cost});
    });
  }

  template <class EmitCall>
  bool call_common(const FuncType& ft, EmitCall emit_call) {
    size_t k = ft.params.size();
    if (!check_top(ft.params, false)) return false;
    if (live()) {
      materialize_top(std::min(k, stack_.size() - top().height));
      uint32_t frame = slot(stack_.size() - k);
      uint32_t cost = pending_ > floor() ? pending_ - floor() : 1;
      ++jumps_;
      emit_call(frame, cost);
      pending_ = floor();
      last_ = LastDef{};
    }
    for (size_t i = k; i-- > 0;) {
      if (!pop(ft.params[i])) return false;
    }
    for (ValType t : ft.results) {
      if (!push_temp(t)) return false;
    }
    return true;
  }

  bool do_local_set(bool tee) {
    uint32_t x = 0;
    if (!r_.u32(x)) return false;
    if (x >= num_locals_) return invalid("unknown local " + std::to_string(x));
    Operand v;
    size_t pos = 0;
    if (!pop(local_types_[x], v, pos)) return false;
    if (!live()) return tee ? push_temp(local_types_[x]) : true;
    bool retarget = last_is(v, pos) && local_refs_[x] == 0;
    if (retarget) {
      uint32_t dst = x;
      std::memcpy(code_.data() + last_.start + last_.dst_field, &dst, 4);
      last_ = LastDef{};
      if (tee) return push_local(x);
      return true;
    }
    materialize_refs_to(x);
    switch (v.loc) {
      case Loc::Temp: emit_copy(x, slot(pos)); break;
      case Loc::Local: emit_copy(x, v.local); break;
      case Loc::Const: emit_const(x, v.bits); break;
    }
    last_ = LastDef{};
    if (tee) {
      // The value is in the local now; a temporary copy may not exist.
      if (v.loc == Loc::Temp) return push_operand(Operand{v.type, Loc::Temp, 0, 0});
      if (v.loc == Loc::Const) return push_const(v.type, v.bits);
      return push_local(x);
    }
    return true;
  }

  bool do_select(bool typed) {
    ValType want = ValType::Unknown;
    if (typed) {
      uint32_t n = 0;
      if (!r_.u32(n)) return false;
      if (n != 1) return invalid("invalid result arity");
      if (!read_val_type(r_, want)) return false;
    }
    Operand c, b, a;
    size_t cpos = 0, bpos = 0, apos = 0;
    if (!pop(ValType::I32, c, cpos)) return false;
    if (!pop(want, b, bpos) || !pop(want, a, apos)) return false;
    ValType t = want;
    if (!typed) {
      if ((a.type != ValType::Unknown && !is_num(a.type)) || (b.type != ValType::Unknown && !is_num(b.type))) {
        return mismatch();
      }
      if (a.type != ValType::Unknown && b.type != ValType::Unknown && a.type != b.type) return mismatch();
      t = a.type != ValType::Unknown ? a.type : b.type;
    }
    if (live()) {
      uint32_t sa = operand_slot(a, apos), sb = operand_slot(b, bpos), sc = operand_slot(c, cpos);
      uint32_t at = emit(InsSelect{h(IOp::select), slot(apos), sa, sb, sc});
      if (!push_temp(t)) return false;
      def(at, apos, offsetof(InsSelect, d));
      return true;
    }
    return push_temp(t);
  }

  bool numeric(const OpInfo& info, uint16_t code) {
    ValType in = static_cast<ValType>(info.operand);
    ValType out = static_cast<ValType>(info.result);
    switch (info.kind) {
      case OpKind::Binary:
      case OpKind::TrappingBinary: {
        Operand b, a;
        size_t bpos = 0, apos = 0;
        if (!pop(in, b, bpos) || !pop(in, a, apos)) return false;
        if (!live()) return push_temp(out);
        IOp first = info.kind == OpKind::Binary ? IOp::i32_eq_ss : IOp::i32_div_s_ss;
        LastDef d;
        d.code = code;
        d.binary = info.kind == OpKind::Binary;
        uint32_t at;
        uint32_t dst = slot(apos);
        if (b.loc == Loc::Const || (a.loc == Loc::Const && info.commutative)) {
          const Operand& k = b.loc == Loc::Const ? b : a;
          const Operand& s = b.loc == Loc::Const ? a : b;
          size_t spos = b.loc == Loc::Const ? apos : bpos;
          uint32_t sa = operand_slot(s, spos);
          at = emit(InsDSI{h(iop_at(first, 2 * info.family_index + 1)), dst, sa, k.bits});
          d.imm_form = true;
          d.a = sa;
          d.imm = k.bits;
        } else {
          uint32_t sa = operand_slot(a, apos), sb = operand_slot(b, bpos);
          at = emit(InsDSS{h(iop_at(first, 2 * info.family_index)), dst, sa, sb, 0});
          d.a = sa;
          d.b = sb;
        }
        if (!push_temp(out)) return false;
        def(at, apos, offsetof(InsDSS, d));
        last_.code = d.code;
        last_.binary = d.binary;
        last_.imm_form = d.imm_form;
        last_.a = d.a;
        last_.b = d.b;
        last_.imm = d.imm;
        return true;
      }
      case OpKind::Unary:
      case OpKind::TrappingUnary: {
        Operand a;
        size_t apos = 0;
        if (!pop(in, a, apos)) return false;
        if (!live()) return push_temp(out);
        IOp first = info.kind == OpKind::Unary ? IOp::i32_eqz : IOp::i32_trunc_f32_s;
        uint32_t sa = operand_slot(a, apos);
        uint32_t at = emit(InsDS{h(iop_at(first, info.family_index)), slot(apos), sa});
        if (!push_temp(out)) return false;
        def(at, apos, offsetof(InsDS, d));
        if (code == uint16_t(Opcode::i32_eqz) || code == uint16_t(Opcode::i64_eqz)) {
          last_.eqz = true;
          last_.code = code;
          last_.a = sa;
        }
        return true;
      }
      case OpKind::Retype: {
        Operand a;
        size_t apos = 0;
        if (!pop(in, a, apos)) return false;
        if (!live()) return push_temp(out);
        // The bits stay as they are, wherever they live.
        a.type = out;
        return push_operand(a);
      }
      case OpKind::Load: {
        uint32_t offset = 0;
        if (!memarg(info, offset)) return false;
        Operand addr;
        size_t apos = 0;
        if (!pop(ValType::I32, addr, apos)) return false;
        if (!live()) return push_temp(out);
        uint32_t sa = operand_slot(addr, apos);
        uint32_t at = emit(InsMem{h(iop_at(IOp::i32_load, info.family_index)), slot(apos), sa, offset, 0});
        if (!push_temp(out)) return false;
        def(at, apos, offsetof(InsMem, x));
        return true;
      }
      case OpKind::Store: {
        uint32_t offset = 0;
        if (!memarg(info, offset)) return false;
        Operand v, addr;
        size_t vpos = 0, apos = 0;
        if (!pop(in, v, vpos) || !pop(ValType::I32, addr, apos)) return false;
        if (!live()) return true;
        uint32_t sv = operand_slot(v, vpos), sa = operand_slot(addr, apos);
        emit(InsMem{h(iop_at(IOp::i32_store, info.family_index)), sv, sa, offset, 0});
        return true;
      }
      default:
        return r_.fail("illegal opcode");
    }
  }

  // Pops `n` i32 operands (the last popped first in `slots`) and returns
  // their slots, materialising constants.
  bool pop_slots(std::initializer_list<ValType> types, uint32_t* slots) {
    Operand ops[5];
    size_t pos[5];
    size_t n = types.size();
    for (size_t i = n; i-- > 0;) {
      if (!pop(*(types.begin() + i), ops[i], pos[i])) return false;
    }
    if (live()) {
      for (size_t i = 0; i < n; ++i) slots[i] = operand_slot(ops[i], pos[i]);
    }
    bulk_pos_ = n ? pos[0] : stack_.size();
    return true;
  }

  bool prefixed() {
    uint32_t sub = 0;
    if (!r_.u32(sub)) return false;
    if (sub > 0xFF) return r_.fail("illegal opcode");
    uint16_t code = static_cast<uint16_t>(0xFC00 | sub);
    const OpInfo& info = op_info(code);
    if (info.kind == OpKind::Invalid) return r_.fail("illegal opcode 0xfc " + std::to_string(sub));
    if (info.kind != OpKind::Special) return numeric(info, code);
    uint32_t s[5] = {};
    const ValType i32 = ValType::I32;
    switch (static_cast<Opcode>(code)) {
      case Opcode::memory_init: {
        uint32_t seg = 0;
        if (!data_index(seg) || !zero_byte() || !need_memory()) return false;
        if (!pop_slots({i32, i32, i32}, s)) return false;
        if (live()) emit(InsBulk{h(IOp::memory_init), seg, s[0], s[1], s[2], 0, 0});
        return true;
      }
      case Opcode::data_drop: {
        uint32_t seg = 0;
        if (!data_index(seg)) return false;
        if (live()) emit(InsBulk{h(IOp::data_drop), seg, 0, 0, 0, 0, 0});
        return true;
      }
      case Opcode::memory_copy: {
        if (!zero_byte() || !zero_byte() || !need_memory()) return false;
        if (!pop_slots({i32, i32, i32}, s)) return false;
        if (live()) emit(InsBulk{h(IOp::memory_copy), s[0], s[1], s[2], 0, 0, 0});
        return true;
      }
      case Opcode::memory_fill: {
        if (!zero_byte() || !need_memory()) return false;
        if (!pop_slots({i32, i32, i32}, s)) return false;
        if (live()) emit(InsBulk{h(IOp::memory_fill), s[0], s[1], s[2], 0, 0, 0});
        return true;
      }
      case Opcode::table_init: {
        uint32_t seg = 0, t = 0;
        if (!elem_index(seg) || !table_index(t)) return false;
        if (m_.tables[t].elem != m_.elems[seg].type) return mismatch();
        if (!pop_slots({i32, i32, i32}, s)) return false;
        if (live()) emit(InsBulk{h(IOp::table_init), t, seg, s[0], s[1], s[2], 0});
        return true;
      }
      case Opcode::elem_drop: {
        uint32_t seg = 0;
        if (!elem_index(seg)) return false;
        if (live()) emit(InsBulk{h(IOp::elem_drop), seg, 0, 0, 0, 0, 0});
        return true;
      }
      case Opcode::table_copy: {
        uint32_t dst = 0, src = 0;
        if (!table_index(dst) || !table_index(src)) return false;
        if (m_.tables[dst].elem != m_.tables[src].elem) return mismatch();
        if (!pop_slots({i32, i32, i32}, s)) return false;
        if (live()) emit(InsBulk{h(IOp::table_copy), dst, src, s[0], s[1], s[2], 0});
        return true;
      }
      case Opcode::table_grow: {
        uint32_t t = 0;
        if (!table_index(t)) return false;
        if (!pop_slots({m_.tables[t].elem, i32}, s)) return false;
        size_t pos = bulk_pos_;
        if (live()) {
          uint32_t at = emit(InsBulk{h(IOp::table_grow), slot(pos), t, s[0], s[1], 0, 0});
          if (!push_temp(ValType::I32)) return false;
          def(at, pos, offsetof(InsBulk, a));
          return true;
        }
        return push_temp(ValType::I32);
      }
      case Opcode::table_size: {
        uint32_t t = 0;
        if (!table_index(t)) return false;
        if (live()) {
          size_t pos = stack_.size();
          uint32_t at = emit(InsBulk{h(IOp::table_size), slot(pos), t, 0, 0, 0, 0});
          if (!push_temp(ValType::I32)) return false;
          def(at, pos, offsetof(InsBulk, a));
          return true;
        }
        return push_temp(ValType::I32);
      }
      case Opcode::table_fill: {
        uint32_t t = 0;
        if (!table_index(t)) return false;
        if (!pop_slots({i32, m_.tables[t].elem, i32}, s)) return false;
        if (live()) emit(InsBulk{h(IOp::table_fill), t, s[0], s[1], s[2], 0, 0});
        return true;
      }
      default:
        return r_.fail("illegal opcode 0xfc " + std::to_string(sub));
    }
  }

  bool instruction() {
    uint8_t b = 0;
    if (!r_.byte(b)) return false;
    // Structure (block, loop, else, end) and nop execute nothing; every
    // other instruction counts one fuel unit.
    bool structural = b == 0x01 || b == 0x02 || b == 0x03 || b == 0x05 || b == 0x0B;
    if (live() && !structural) ++pending_;
    if (b == 0xFC) return prefixed();
    const OpInfo& info = op_info(b);
    if (info.kind == OpKind::Invalid) {
      std::string_view feature = unsupported_feature(b);
      if (!feature.empty()) return r_.fail(feature, Fault::Unsupported);
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02x", b);
      return r_.fail(std::string("illegal opcode ") + hex);
    }
    if (info.kind != OpKind::Special) return numeric(info, b);
    switch (static_cast<Opcode>(b)) {
      case Opcode::unreachable:
        if (live()) emit(InsOp{h(IOp::unreachable)});
        set_unreachable();
        return true;
      case Opcode::nop:
        return true;
      case Opcode::block:
        return enter_block(Opcode::block);
      case Opcode::loop:
        return enter_block(Opcode::loop);
      case Opcode::if_:
        return enter_block(Opcode::if_);
      case Opcode::else_:
        return do_else();
      case Opcode::end:
        return do_end();
      case Opcode::br:
        return do_br();
      case Opcode::br_if:
        return do_br_if();
      case Opcode::br_table:
        return do_br_table();
      case Opcode::return_: {
        if (!check_top(func_type_->results, false)) return false;
        if (live()) emit_return();
        set_unreachable();
        return true;
      }
      case Opcode::call: {
        uint32_t f = 0;
        if (!r_.u32(f)) return false;
        return do_call(f);
      }
      case Opcode::call_indirect:
        return do_call_indirect();
      case Opcode::drop:
        return pop(ValType::Unknown);
      case Opcode::select:
        return do_select(false);
      case Opcode::select_t:
        return do_select(true);
      case Opcode::local_get: {
        uint32_t x = 0;
        if (!r_.u32(x)) return false;
        if (x >= num_locals_) return invalid("unknown local " + std::to_string(x));
        return push_local(x);
      }
      case Opcode::local_set:
        return do_local_set(false);
      case Opcode::local_tee:
        return do_local_set(true);
      case Opcode::global_get: {
        uint32_t g = 0;
        if (!r_.u32(g)) return false;
        if (g >= m_.globals.size()) return invalid("unknown global " + std::to_string(g));
        ValType t = m_.globals[g].type;
        if (!live()) return push_temp(t);
        size_t pos = stack_.size();
        uint32_t at = emit(InsDS{h(IOp::global_get), slot(pos), g});
        if (!push_temp(t)) return false;
        def(at, pos, offsetof(InsDS, d));
        return true;
      }
      case Opcode::global_set: {
        uint32_t g = 0;
        if (!r_.u32(g)) return false;
        if (g >= m_.globals.size()) return invalid("unknown global " + std::to_string(g));
        if (!m_.globals[g].mut) return invalid("global is immutable");
        Operand v;
        size_t pos = 0;
        if (!pop(m_.globals[g].type, v, pos)) return false;
        if (live()) emit(InsDS{h(IOp::global_set), g, operand_slot(v, pos)});
        return true;
      }
      case Opcode::table_get: {
        uint32_t t = 0;
        if (!table_index(t)) return false;
        Operand i;
        size_t pos = 0;
        if (!pop(ValType::I32, i, pos)) return false;
        if (!live()) return push_temp(m_.tables[t].elem);
        uint32_t si = operand_slot(i, pos);
        uint32_t at = emit(InsBulk{h(IOp::table_get), slot(pos), t, si, 0, 0, 0});
        if (!push_temp(m_.tables[t].elem)) return false;
        def(at, pos, offsetof(InsBulk, a));
        return true;
      }
      case Opcode::table_set: {
        uint32_t t = 0;
        if (!table_index(t)) return false;
        uint32_t s[2] = {};
        if (!pop_slots({ValType::I32, m_.tables[t].elem}, s)) return false;
        if (live()) emit(InsBulk{h(IOp::table_set), t, s[0], s[1], 0, 0, 0});
        return true;
      }
      case Opcode::memory_size: {
        if (!zero_byte() || !need_memory()) return false;
        if (!live()) return push_temp(ValType::I32);
        size_t pos = stack_.size();
        uint32_t at = emit(InsDS{h(IOp::memory_size), slot(pos), 0});
        if (!push_temp(ValType::I32)) return false;
        def(at, pos, offsetof(InsDS, d));
        return true;
      }
      case Opcode::memory_grow: {
        if (!zero_byte() || !need_memory()) return false;
        Operand n;
        size_t pos = 0;
        if (!pop(ValType::I32, n, pos)) return false;
        if (!live()) return push_temp(ValType::I32);
        uint32_t sn = operand_slot(n, pos);
        uint32_t at = emit(InsDS{h(IOp::memory_grow), slot(pos), sn});
        if (!push_temp(ValType::I32)) return false;
        def(at, pos, offsetof(InsDS, d));
        return true;
      }
      case Opcode::i32_const: {
        int32_t v = 0;
        if (!r_.s32(v)) return false;
        return push_const(ValType::I32, static_cast<uint32_t>(v));
      }
      case Opcode::i64_const: {
        int64_t v = 0;
        if (!r_.s64(v)) return false;
        return push_const(ValType::I64, static_cast<uint64_t>(v));
      }
      case Opcode::f32_const: {
        uint32_t v = 0;
        if (!r_.f32_bits(v)) return false;
        return push_const(ValType::F32, v);
      }
      case Opcode::f64_const: {
        uint64_t v = 0;
        if (!r_.f64_bits(v)) return false;
        return push_const(ValType::F64, v);
      }
      case Opcode::ref_null: {
        uint8_t t = 0;
        if (!r_.byte(t)) return false;
        if (t != 0x70 && t != 0x6F) return r_.fail("malformed reference type");
        return push_const(static_cast<ValType>(t), 0);
      }
      case Opcode::ref_is_null: {
        Operand v;
        size_t pos = 0;
        if (!pop(ValType::Unknown, v, pos)) return false;
        if (v.type != ValType::Unknown && !is_ref(v.type)) return mismatch();
        if (!live()) return push_temp(ValType::I32);
        uint32_t sv = operand_slot(v, pos);
        uint32_t at = emit(InsDS{h(IOp::ref_is_null), slot(pos), sv});
        if (!push_temp(ValType::I32)) return false;
        def(at, pos, offsetof(InsDS, d));
        return true;
      }
      case Opcode::ref_func: {
        uint32_t f = 0;
        if (!r_.u32(f)) return false;
        if (f >= m_.func_types.size()) return invalid("unknown function " + std::to_string(f));
        if (!m_.declared_refs[f]) return invalid("undeclared function reference");
        if (!live()) return push_temp(ValType::FuncRef);
        size_t pos = stack_.size();
        uint32_t at = emit(InsDS{h(IOp::ref_func), slot(pos), f});
        if (!push_temp(ValType::FuncRef)) return false;
        def(at, pos, offsetof(InsDS, d));
        return true;
      }
      default:
        return r_.fail("illegal opcode");
    }
  }

  Module& m_;
  std::span<const uint8_t> bytes_;
  const void* const* h_;
  CodeBuffer& code_;
  std::unordered_map<const void*, const void*> uncharged_;  // handler -> its form that charges nothing
  uint32_t call_fixups_ = 0;
  Reader r_;
  uint32_t def_index_ = 0;
  const FuncType* func_type_ = nullptr;

  std::vector<ValType> local_types_;
  uint32_t num_locals_ = 0;
  std::vector<uint32_t> local_refs_;
  std::vector<uint32_t> deferred_;  // stack positions of Local operands, ascending
  std::vector<Operand> stack_;
  std::vector<Ctrl> ctrls_;
  std::vector<Operand> scratch_;
  uint32_t max_height_ = 0;
  uint32_t pending_ = 0;
  uint32_t jumps_ = 0;  // branches, calls and returns emitted so far
  size_t barrier_ = 0;
  LastDef last_;
  size_t bulk_pos_ = 0;
  uint32_t stub_at_ = 0;
};

}  // namespace

Status compile_functions(Module& m, std::span<const uint8_t> bytes, const void* const* handlers) {
  m.code.set_limit(max_code_bytes);
  FunctionCompiler fc(m, bytes, handlers);
  for (uint32_t i = 0; i < m.funcs.size(); ++i) {
    VOLP_TRY_STATUS(fc.compile(i));
  }
  for (uint32_t next = fc.call_fixups(); next != 0;) {
    uint32_t ins = next - 1;
    InsCall* c = m.code.at<InsCall>(ins);
    next = c->pad;
    c->pad = 0;
    const FuncCode& callee = m.funcs[c->num_params];
    c->rel = static_cast<int32_t>(int64_t(callee.entry) - int64_t(ins));
    c->cost += zeroing_fuel(callee.num_locals - callee.num_params);
    c->num_params = callee.num_params;
    c->num_locals = callee.num_locals;
    c->frame_slots = callee.frame_slots;
  }
  m.code.shrink_to_fit();
  return Ok{};
}

}  // namespace volp::wasm
