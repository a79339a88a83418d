/*
 * Implements the run-time objects: values, linear memories backed by an mmap reservation, growable
 * tables, the linker's name map, export lookup, and the store that instantiates modules and runs
 * calls. Engine::compile decodes bytes into a shared Module tagged with the engine's mode.
 * Store::instantiate resolves imports through a Linker, charges fuel when metered, builds
 * functions, tables, memory, globals and segments, copies active segments in order, then runs the
 * start function through Store::call. Store::call checks arguments against the function type,
 * lends the store's value and frame stacks to Interp::run and takes the remaining fuel back.
 */
#include "volp/wasm/runtime.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "volp/wasm/compiler.hpp"
#include "volp/wasm/decoder.hpp"
#include "volp/wasm/error.hpp"
#include "volp/wasm/interp.hpp"
#include "volp/wasm/wasm.hpp"

namespace volp::wasm {

// ---- Values

Val Val::f32(float v) { return {ValType::F32, std::bit_cast<uint32_t>(v)}; }
Val Val::f64(double v) { return {ValType::F64, std::bit_cast<uint64_t>(v)}; }
// Only the low 32 bits hold an f32, matching the zero-extended bits Val::f32 produces.
float Val::as_f32() const { return std::bit_cast<float>(static_cast<uint32_t>(bits)); }
double Val::as_f64() const { return std::bit_cast<double>(bits); }

// ---- Memory

Result<std::unique_ptr<Memory>> Memory::create(const MemoryType& type) {
  const Limits& l = type.limits;
  // The minimum is checked before any mapping, so an oversized request fails with Fault::Limit
  // without touching address space.
  if (l.min > max_memory_pages) {
    return make_error(Fault::Limit, "memory of " + std::to_string(l.min) + " pages exceeds the limit of " +
                                        std::to_string(max_memory_pages) + " pages");
  }
  std::unique_ptr<Memory> m(new Memory());
  m->has_max_ = l.has_max;
  m->max_pages_ = l.max;
  // The reservation is the declared maximum clipped to the ceiling, or the whole ceiling without a
  // maximum, so growing only changes protection and base_ never moves; a maximum of 10 pages
  // reserves 10 * page_bytes.
  uint64_t reserve_pages = l.has_max ? std::min<uint64_t>(l.max, max_memory_pages) : max_memory_pages;
  m->reserved_ = reserve_pages * page_bytes;
  // The map of written blocks, then the memory itself, inaccessible until
  // it grows.
  void* p = mmap(nullptr, written_map_bytes + m->reserved_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                 -1, 0);
  // Only the written-block map in front is made accessible; the memory part stays PROT_NONE until
  // grow opens it, and MAP_NORESERVE avoids committing the reservation up front.
  if (p == MAP_FAILED || mprotect(p, written_map_bytes, PROT_READ | PROT_WRITE) != 0) {
    // Here base_ is still null, so the destructor would not unmap; the mapping is released by
    // hand.
    if (p != MAP_FAILED) munmap(p, written_map_bytes + m->reserved_);
    return make_error(Fault::Limit, "cannot reserve address space for a linear memory");
  }
  m->base_ = static_cast<uint8_t*>(p) + written_map_bytes;
  // Once base_ is set, a failed grow drops m and its destructor unmaps the whole reservation.
  if (l.min > 0 && m->grow(l.min) < 0) {
    return make_error(Fault::Limit, "cannot allocate a linear memory of " + std::to_string(l.min) + " pages");
  }
  return m;
}

Memory::~Memory() {
  // The unmap starts at the written-block map so both parts go together.
  if (base_) munmap(base_ - written_map_bytes, written_map_bytes + reserved_);
}

Status Memory::shrink_to(uint64_t pages) {
  uint64_t new_size = pages * page_bytes;
  if (new_size > size_) return make_error(Fault::Usage, "a memory cannot shrink to a larger size");
  if (new_size == size_) return Ok{};
  uint8_t* from = base_ + new_size;
  uint64_t n = size_ - new_size;
  // MADV_DONTNEED on this private anonymous mapping drops the pages so they read as zero when grow
  // re-enables them; mprotect makes them inaccessible again.
  if (madvise(from, n, MADV_DONTNEED) != 0 || mprotect(from, n, PROT_NONE) != 0) {
    return make_error(Fault::Limit, "cannot release memory");
  }
  // Clears the written flags of the released range, one map byte per block, so a regrown memory
  // does not show stale writes.
  std::memset(written_map() + (new_size >> written_block_shift), 0, n >> written_block_shift);
  size_ = new_size;
  return Ok{};
}

int64_t Memory::grow(uint64_t delta) {
  uint64_t old_pages = pages();
  // A zero delta reports the size without touching protection.
  if (delta == 0) return int64_t(old_pages);
  uint64_t new_pages = old_pages + delta;
  // Checks go declared maximum, ceiling, then reservation; any refusal returns -1 with size_
  // unchanged.
  if (has_max_ && new_pages > max_pages_) return -1;
  if (new_pages > max_memory_pages) return -1;
  uint64_t new_size = new_pages * page_bytes;
  if (new_size > reserved_) return -1;
  // Only the added range is opened: going from 1 page to 3 opens 2 pages starting at base_ +
  // page_bytes.
  if (mprotect(base_ + size_, new_size - size_, PROT_READ | PROT_WRITE) != 0) return -1;
  size_ = new_size;
  return int64_t(old_pages);
}

Status Memory::read(uint64_t offset, std::span<uint8_t> out) const {
  // The test is written as a subtraction so that offset + size cannot overflow.
  if (offset > size_ || out.size() > size_ - offset) {
    return make_error(Fault::Usage, "read of " + std::to_string(out.size()) + " bytes at " + std::to_string(offset) +
                                        " is out of bounds of memory of " + std::to_string(size_) + " bytes");
  }
  if (!out.empty()) std::memcpy(out.data(), base_ + offset, out.size());
  return Ok{};
}

Status Memory::write(uint64_t offset, std::span<const uint8_t> in) {
  if (offset > size_ || in.size() > size_ - offset) {
    return make_error(Fault::Usage, "write of " + std::to_string(in.size()) + " bytes at " + std::to_string(offset) +
                                        " is out of bounds of memory of " + std::to_string(size_) + " bytes");
  }
  if (!in.empty()) std::memcpy(base_ + offset, in.data(), in.size());
  // Host writes mark the written map just as stores from code do.
  mark_written(base_, offset, in.size());
  return Ok{};
}

// ---- Table

int64_t Table::grow(uint64_t delta, uint64_t init) {
  uint64_t old = elems.size();
  uint64_t n = old + delta;
  if (has_max && n > max) return -1;
  if (n > max_table_elements) return -1;
  // When the table draws on a store budget, the delta is deducted before resizing; a refusal
  // leaves budget and table unchanged.
  if (budget) {
    if (delta > *budget) return -1;
    *budget -= delta;
  }
  elems.resize(n, init);
  return int64_t(old);
}

// ---- Linker

void Linker::define(std::string_view module, std::string_view name, const Extern& e) {
  // A later definition of the same module and name replaces the earlier one.
  defs_[{std::string(module), std::string(name)}] = e;
}

void Linker::define_instance(std::string_view module, const Instance& instance) {
  for (const Export& e : instance.module().exports) {
    // Each export is stored as pointers to the instance's own objects.
    if (auto x = instance.find_export(e.name)) define(module, e.name, *x);
  }
}

const Extern* Linker::find(std::string_view module, std::string_view name) const {
  auto it = defs_.find(std::make_pair(std::string(module), std::string(name)));
  return it == defs_.end() ? nullptr : &it->second;
}

// ---- Instance exports

std::optional<Extern> Instance::find_export(std::string_view name) const {
  const Export* e = module_->find_export(name);
  if (!e) return std::nullopt;
  Extern x;
  x.kind = e->kind;
  switch (e->kind) {
    // The index is in the instance's index space, imports first, which is the order instantiate
    // fills funcs_, tables_ and globals_.
    case ExternKind::Func: x.func = funcs_[e->index]; break;
    case ExternKind::Table: x.table = tables_[e->index]; break;
    // An instance holds at most one memory, so the index is not used.
    case ExternKind::Memory: x.memory = memory_; break;
    case ExternKind::Global: x.global = globals_[e->index]; break;
  }
  return x;
}

Result<FuncInst*> Instance::func(std::string_view name) const {
  auto x = find_export(name);
  if (!x) return make_error(Fault::Usage, "no export named \"" + std::string(name) + "\"");
  if (x->kind != ExternKind::Func) {
    return make_error(Fault::Usage, "export \"" + std::string(name) + "\" is a " +
                                        std::string(extern_kind_name(x->kind)) + ", not a function");
  }
  return x->func;
}

Result<FuncInst*> Instance::func(std::string_view name, std::span<const ValType> params,
                                 std::span<const ValType> results) const {
  VOLP_TRY(FuncInst * f, func(name));
  const FuncType& t = *f->type;
  // The four-iterator std::equal also requires equal lengths, so an extra or missing parameter
  // fails.
  if (!std::equal(t.params.begin(), t.params.end(), params.begin(), params.end()) ||
      !std::equal(t.results.begin(), t.results.end(), results.begin(), results.end())) {
    FuncType want{{params.begin(), params.end()}, {results.begin(), results.end()}};
    return make_error(Fault::Usage, "function \"" + std::string(name) + "\" has type " + type_text(t) +
                                        ", expected " + type_text(want));
  }
  return f;
}

Result<Memory*> Instance::memory(std::string_view name) const {
  auto x = find_export(name);
  if (!x) return make_error(Fault::Usage, "no export named \"" + std::string(name) + "\"");
  if (x->kind != ExternKind::Memory) {
    return make_error(Fault::Usage, "export \"" + std::string(name) + "\" is a " +
                                        std::string(extern_kind_name(x->kind)) + ", not a memory");
  }
  return x->memory;
}

Result<Global*> Instance::global(std::string_view name) const {
  auto x = find_export(name);
  if (!x) return make_error(Fault::Usage, "no export named \"" + std::string(name) + "\"");
  if (x->kind != ExternKind::Global) {
    return make_error(Fault::Usage, "export \"" + std::string(name) + "\" is a " +
                                        std::string(extern_kind_name(x->kind)) + ", not a global");
  }
  return x->global;
}

// ---- Store

Store::Store(CodeMode mode, uint64_t fuel) : mode_(mode), fuel_(fuel) {}
Store::~Store() = default;

namespace {

[[gnu::cold]] Error unlinkable(const Import& im, const char* what) {
  return make_error(Fault::Unlinkable, std::string(what) + ": \"" + im.module + "\".\"" + im.name + "\"");
}


}  // namespace

uint64_t instantiation_fuel(const Module& m) {
  uint64_t cost = 0;
  if (m.memories.size() > m.num_imported_memories) {
    // Only a module-defined memory costs fuel; its minimum is clipped to the ceiling, so a minimum
    // of 3 pages costs 3 * fuel_per_memory_page.
    cost += std::min(m.memories.back().limits.min, max_memory_pages) * fuel_per_memory_page;
  }
  for (size_t i = m.num_imported_tables; i < m.tables.size(); ++i) {
    // Integer division means a table below bulk_elements_per_fuel elements costs nothing for its
    // elements.
    cost += std::min(m.tables[i].limits.min, max_table_elements) / bulk_elements_per_fuel;
  }
  cost += m.global_inits.size() + m.elems.size() + m.datas.size();
  for (const ElemSegment& seg : m.elems) cost += seg.items.size() / bulk_elements_per_fuel;
  for (const DataSegment& seg : m.datas) cost += seg.bytes.size() / bulk_bytes_per_fuel;
  return cost;
}

Result<Instance*> Store::instantiate(std::shared_ptr<const Module> module, const Linker* linker) {
  if (!module) return make_error(Fault::Usage, "no module");
  // Code compiled for one mode cannot run in a store of another, since handlers differ by mode.
  if (module->mode != mode_) {
    return make_error(Fault::Usage, "the module was compiled for a different fuel-metering or write-tracking mode");
  }
  const Module& m = *module;
  auto owned = std::make_unique<Instance>();
  Instance& inst = *owned;
  inst.module_ = module;

  // Imports.
  for (const Import& im : m.imports) {
    // Without a linker every import is unknown, so a module with imports fails here.
    const Extern* x = linker ? linker->find(im.module, im.name) : nullptr;
    if (!x) return unlinkable(im, "unknown import");
    if (x->kind != im.kind) return unlinkable(im, "incompatible import type");
    switch (im.kind) {
      case ExternKind::Func:
        // The provided function's type must equal the module's declared type for that import.
        if (!(*x->func->type == m.types[im.type_index])) return unlinkable(im, "incompatible import type");
        inst.funcs_.push_back(x->func);
        break;
      case ExternKind::Table:
        if (x->table->elem != im.table.elem || !limits_match(x->table->limits(), im.table.limits)) {
          return unlinkable(im, "incompatible import type");
        }
        inst.tables_.push_back(x->table);
        break;
      case ExternKind::Memory:
        if (!limits_match(x->memory->limits(), im.memory.limits)) return unlinkable(im, "incompatible import type");
        // An imported memory becomes the instance's only memory.
        inst.memory_ = x->memory;
        break;
      case ExternKind::Global:
        if (!(x->global->type == im.global)) return unlinkable(im, "incompatible import type");
        inst.globals_.push_back(x->global);
        break;
    }
  }

  // What this instance will hold is paid for before anything is allocated.
  if (mode_.metered) {
    // Fuel is charged after imports resolve but before tables, memory or segments are allocated;
    // an unaffordable cost zeroes the fuel and traps with OutOfFuel.
    uint64_t cost = instantiation_fuel(m);
    if (cost > fuel_) {
      fuel_ = 0;
      return trap_error(Trap::OutOfFuel);
    }
    fuel_ -= cost;
  }

  // Functions.
  inst.own_funcs_.resize(m.funcs.size());
  for (size_t i = 0; i < m.funcs.size(); ++i) {
    const FuncCode& fc = m.funcs[i];
    FuncInst& f = inst.own_funcs_[i];
    f.type = m.canonical_types[fc.type_index];
    f.instance = &inst;
    f.entry = m.code.data() + fc.entry;
    f.num_params = fc.num_params;
    f.num_locals = fc.num_locals;
    f.frame_slots = fc.frame_slots;
    // num_locals includes the parameters, so the difference is the locals a call must zero.
    f.zeroing_fuel = uint32_t(zeroing_fuel(fc.num_locals - fc.num_params));
    inst.funcs_.push_back(&f);
  }

  // Tables and memory.
  for (size_t i = m.num_imported_tables; i < m.tables.size(); ++i) {
    const TableType& t = m.tables[i];
    // A defined table must fit both the per-table ceiling and what the store has left for all
    // tables; the table keeps a pointer to that budget so its later grows draw from it.
    if (t.limits.min > max_table_elements || t.limits.min > table_budget_) {
      return make_error(Fault::Limit, "table of " + std::to_string(t.limits.min) + " elements exceeds the limit of " +
                                          std::to_string(std::min(max_table_elements, table_budget_)));
    }
    table_budget_ -= t.limits.min;
    auto table = std::make_unique<Table>();
    table->budget = &table_budget_;
    table->elem = t.elem;
    // Entries start as 0, the null reference.
    table->elems.assign(t.limits.min, 0);
    table->max = t.limits.max;
    table->has_max = t.limits.has_max;
    inst.tables_.push_back(table.get());
    inst.own_tables_.push_back(std::move(table));
  }
  if (m.memories.size() > m.num_imported_memories) {
    VOLP_TRY(inst.own_memory_, Memory::create(m.memories.back()));
    inst.memory_ = inst.own_memory_.get();
  }

  // Globals: initialisers read only imported globals.
  auto eval = [&](const ConstExpr& e) -> uint64_t {
    switch (e.kind) {
      case ConstExpr::Kind::Value: return e.bits;
      case ConstExpr::Kind::GlobalGet: return inst.globals_[e.index]->value;
      // A function reference is the FuncInst pointer itself, as Table entries expect.
      case ConstExpr::Kind::RefFunc: return reinterpret_cast<uint64_t>(inst.funcs_[e.index]);
      case ConstExpr::Kind::RefNull: return 0;
    }
    return 0;
  };
  for (size_t i = 0; i < m.global_inits.size(); ++i) {
    // own_globals_ is a deque, so emplace_back keeps earlier Global addresses valid for the
    // pointers in globals_.
    Global& g = inst.own_globals_.emplace_back();
    g.type = m.globals[m.num_imported_globals + i];
    g.value = eval(m.global_inits[i]);
    inst.globals_.push_back(&g);
  }

  // Segments.
  inst.elem_segments_.resize(m.elems.size());
  inst.elem_dropped_.assign(m.elems.size(), 0);
  for (size_t i = 0; i < m.elems.size(); ++i) {
    const ElemSegment& seg = m.elems[i];
    if (seg.mode == ElemSegment::Mode::Declarative) {  // dropped at once
      inst.elem_dropped_[i] = 1;
      continue;
    }
    std::vector<uint64_t>& refs = inst.elem_segments_[i];
    refs.reserve(seg.items.size());
    // Passive segments keep their evaluated references for later use; active ones are consumed
    // below.
    for (const ConstExpr& e : seg.items) refs.push_back(eval(e));
  }
  inst.data_dropped_.assign(m.datas.size(), 0);

  // The instance joins the store before segments are copied, so after a trap below it stays owned
  // by the store, and inst stays valid because the unique_ptr's object does not move.
  instances_.push_back(std::move(owned));

  // Active segments in order; the first one out of bounds traps, and what
  // earlier ones wrote stays.
  for (size_t i = 0; i < m.elems.size(); ++i) {
    const ElemSegment& seg = m.elems[i];
    if (seg.mode != ElemSegment::Mode::Active) continue;
    // The offset is truncated to 32 bits and the sum is computed in 64 bits, so it cannot wrap.
    uint64_t offset = uint32_t(eval(seg.offset));
    std::vector<uint64_t>& refs = inst.elem_segments_[i];
    Table* t = inst.tables_[seg.table];
    if (offset + refs.size() > t->elems.size()) return trap_error(Trap::TableOutOfBounds);
    std::copy(refs.begin(), refs.end(), t->elems.begin() + offset);
    // Swapping with an empty vector frees the references; together with the dropped flag the
    // segment then reads as empty.
    std::vector<uint64_t>().swap(refs);
    inst.elem_dropped_[i] = 1;
  }
  for (size_t i = 0; i < m.datas.size(); ++i) {
    const DataSegment& seg = m.datas[i];
    if (!seg.active) continue;
    uint64_t offset = uint32_t(eval(seg.offset));
    // Without a memory the size is 0, so any non-empty active data segment traps and an empty one
    // at offset 0 passes.
    uint64_t size = inst.memory_ ? inst.memory_->size() : 0;
    if (offset + seg.bytes.size() > size) return trap_error(Trap::MemoryOutOfBounds);
    // Skipped when empty, since memory_ may be null in that case.
    if (!seg.bytes.empty()) {
      std::memcpy(inst.memory_->data() + offset, seg.bytes.data(), seg.bytes.size());
      Memory::mark_written(inst.memory_->data(), offset, seg.bytes.size());
    }
    inst.data_dropped_[i] = 1;
  }

  if (m.start) {
    // The start function runs through call, so its trap becomes the error while the instance stays
    // in the store.
    VOLP_TRY_STATUS(call(inst.funcs_[*m.start], {}));
  }
  return &inst;
}

Result<std::vector<Val>> Store::call(const FuncInst* func, std::span<const Val> args) {
  if (!func) return make_error(Fault::Usage, "no function");
  const FuncType& t = *func->type;
  if (args.size() != t.params.size()) {
    return make_error(Fault::Usage, "expected " + std::to_string(t.params.size()) + " arguments, got " +
                                        std::to_string(args.size()));
  }
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i].type != t.params[i]) {
      return make_error(Fault::Usage, "argument " + std::to_string(i) + " should be " +
                                          std::string(type_name(t.params[i])) + ", got " +
                                          std::string(type_name(args[i].type)));
    }
  }
  if (func->instance->module_->mode != mode_) {
    return make_error(Fault::Usage, "the function was compiled for a different fuel-metering or write-tracking mode");
  }
  // A call started while another is running is refused, since both would share the one value and
  // frame stack.
  if (running_) return make_error(Fault::Usage, "the store is already running a call");
  if (!stack_) {
    // The stacks are allocated on the first call and reused; frames get one extra slot beyond
    // max_call_depth.
    stack_.reset(new uint64_t[value_stack_slots]);
    frames_.reset(new Frame[max_call_depth + 1]);
  }
  uint64_t* slots = stack_.get();
  // Arguments fill the first slots, and results are read back from those same slots after the run.
  for (size_t i = 0; i < args.size(); ++i) slots[i] = args[i].bits;
  running_ = true;
  ExecStack exec{slots, slots + value_stack_slots, frames_.get(), frames_.get() + max_call_depth, fuel_};
  Trap trap = Interp::run(mode_, func, exec);
  // The remaining fuel is written back whether or not the call trapped.
  fuel_ = exec.fuel;
  running_ = false;
  if (trap != Trap::None) return trap_error(trap);
  std::vector<Val> results(t.results.size());
  for (size_t i = 0; i < results.size(); ++i) results[i] = Val{t.results[i], slots[i]};
  return results;
}

// ---- Module and engine

const Export* Module::find_export(std::string_view name) const {
  // A linear scan that returns the first export with that name.
  for (const Export& e : exports) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

Result<std::shared_ptr<const Module>> Engine::compile(std::span<const uint8_t> bytes, size_t max_bytes) const {
  // The size is checked before any decoding work.
  if (bytes.size() > max_bytes) {
    return make_error(Fault::Limit, "module too large (" + std::to_string(bytes.size()) + " bytes, max " +
                                        std::to_string(max_bytes) + ")");
  }
  auto module = std::make_shared<Module>();
  VOLP_TRY_STATUS(decode_module(bytes, *module));
  // The mode is set before compile_functions, which picks its handler table by that mode.
  module->mode = mode();
  VOLP_TRY_STATUS(compile_functions(*module, bytes, handler_table(mode())));
  return std::shared_ptr<const Module>(std::move(module));
}

}  // namespace volp::wasm
