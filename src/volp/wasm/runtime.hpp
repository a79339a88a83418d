// Run-time objects: function, table, memory and global instances, module
// instances, and the store that owns them together with the execution stacks
// and the fuel budget.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "volp/result.hpp"
#include "volp/wasm/limits.hpp"
#include "volp/wasm/module.hpp"
#include "volp/wasm/trap.hpp"
#include "volp/wasm/types.hpp"

namespace volp::wasm {

class Instance;
class Snapshot;
class Store;

// A function of an instance. A funcref value is a pointer to one (null: 0).
struct FuncInst {
  const FuncType* type = nullptr;  // canonical type of its module
  Instance* instance = nullptr;
  const std::byte* entry = nullptr;
  uint32_t num_params = 0;
  uint32_t num_locals = 0;
  uint32_t frame_slots = 0;
  uint32_t zeroing_fuel = 0;  // what a call pays for zeroing its locals (a direct call has it in its cost)
};

// A linear memory: a reservation of address space of its maximum size (at
// most max_memory_bytes), of which the first size() bytes are accessible.
// Its address never changes while it grows. Below it lies the map of written
// blocks: byte b is set when a store, bulk operation or host write touched
// bytes [b, b + 1) * written_block_bytes (a store of up to 8 bytes marks only
// the block it starts in).
class Memory {
 public:
  // Fails when the minimum size is beyond the run-time ceiling or the
  // address space cannot be reserved.
  static Result<std::unique_ptr<Memory>> create(const MemoryType& type);
  ~Memory();
  Memory(const Memory&) = delete;
  Memory& operator=(const Memory&) = delete;

  uint8_t* data() const { return base_; }
  uint64_t size() const { return size_; }
  uint64_t pages() const { return size_ / page_bytes; }
  // Current limits, as matched against an import's declaration.
  Limits limits() const { return Limits{pages(), max_pages_, has_max_}; }

  // Grows by `delta` pages: the old size in pages, or -1 when the result
  // would pass the declared maximum or the ceiling.
  int64_t grow(uint64_t delta);

  // Copies between the memory and host buffers; fails when out of bounds.
  Status read(uint64_t offset, std::span<uint8_t> out) const;
  Status write(uint64_t offset, std::span<const uint8_t> in);

  // The map of written blocks (written_map_bytes long); written_map(base)
  // finds it from the memory's base address.
  uint8_t* written_map() const { return written_map(base_); }
  static uint8_t* written_map(uint8_t* base) { return base - written_map_bytes; }
  // Marks the blocks of [offset, offset + n) as written.
  static void mark_written(uint8_t* base, uint64_t offset, uint64_t n) {
    if (n == 0) return;
    uint64_t first = offset >> written_block_shift, last = (offset + n - 1) >> written_block_shift;
    std::memset(written_map(base) + first, 1, last - first + 1);
  }

  // Shrinks back to `pages` (not more than now): the bytes beyond are
  // released and read as zero if the memory grows again.
  Status shrink_to(uint64_t pages);

 private:
  Memory() = default;
  uint8_t* base_ = nullptr;
  uint64_t size_ = 0;
  uint64_t reserved_ = 0;
  uint64_t max_pages_ = 0;
  bool has_max_ = false;
};

struct Table {
  ValType elem = ValType::FuncRef;
  std::vector<uint64_t> elems;
  uint64_t max = 0;
  bool has_max = false;
  uint64_t* budget = nullptr;  // elements the store may still allocate

  Limits limits() const { return Limits{elems.size(), max, has_max}; }
  // Grows by `delta` entries set to `init`: the old size, or -1.
  int64_t grow(uint64_t delta, uint64_t init);
};

struct Global {
  GlobalType type;
  uint64_t value = 0;  // slot bits
};

// A value passed into or out of WebAssembly: its type and its slot bits
// (i32 and f32 zero-extended; references are FuncInst pointers or, for
// externref, the host's opaque number; 0 is null).
struct Val {
  ValType type = ValType::I32;
  uint64_t bits = 0;

  static Val i32(int32_t v) { return {ValType::I32, static_cast<uint32_t>(v)}; }
  static Val i64(int64_t v) { return {ValType::I64, static_cast<uint64_t>(v)}; }
  static Val f32(float v);
  static Val f64(double v);
  int32_t as_i32() const { return static_cast<int32_t>(static_cast<uint32_t>(bits)); }
  int64_t as_i64() const { return static_cast<int64_t>(bits); }
  float as_f32() const;
  double as_f64() const;
};

// Something an instance exports or a linker provides.
struct Extern {
  ExternKind kind = ExternKind::Func;
  FuncInst* func = nullptr;
  Table* table = nullptr;
  Memory* memory = nullptr;
  Global* global = nullptr;
};

// Named definitions for imports: "module"."name" -> Extern. Only the
// conformance runner links modules together; the marker host instantiates
// without a linker, so any import fails.
class Linker {
 public:
  void define(std::string_view module, std::string_view name, const Extern& e);
  // Every export of `instance` under the module name `module`.
  void define_instance(std::string_view module, const Instance& instance);
  const Extern* find(std::string_view module, std::string_view name) const;

 private:
  std::map<std::pair<std::string, std::string>, Extern, std::less<>> defs_;
};

class Instance {
 public:
  const Module& module() const { return *module_; }

  std::optional<Extern> find_export(std::string_view name) const;
  // An exported function of exactly this type.
  Result<FuncInst*> func(std::string_view name, std::span<const ValType> params,
                         std::span<const ValType> results) const;
  // An exported function of any type.
  Result<FuncInst*> func(std::string_view name) const;
  Result<Memory*> memory(std::string_view name) const;
  Result<Global*> global(std::string_view name) const;

 private:
  friend class Store;
  friend struct Interp;
  friend class Snapshot;

  std::shared_ptr<const Module> module_;
  std::vector<FuncInst*> funcs_;                  // function index space
  std::vector<Table*> tables_;
  Memory* memory_ = nullptr;                      // null when the module has none
  std::vector<Global*> globals_;
  std::vector<std::vector<uint64_t>> elem_segments_;  // the references of each element segment
  std::vector<uint8_t> elem_dropped_;                 // a dropped segment reads as empty
  std::vector<uint8_t> data_dropped_;

  std::vector<FuncInst> own_funcs_;
  std::vector<std::unique_ptr<Table>> own_tables_;
  std::unique_ptr<Memory> own_memory_;
  std::deque<Global> own_globals_;
};

// The fuel that instantiating `module` costs a metered store before its
// start function runs: its memory by the page (fuel_per_memory_page), its
// table elements and element items at the bulk element rate, its data at the
// bulk byte rate, and one unit per global and per segment.
uint64_t instantiation_fuel(const Module& module);

// One call frame of the interpreter.
struct Frame {
  const std::byte* pc;
  uint64_t* fp;
  Instance* instance;
};

// Owns instances and the execution stacks; holds the fuel budget that every
// call and start function draws from. Not thread-safe; one call at a time.
class Store {
 public:
  // `mode`: how the modules run here were compiled (it must match the
  // engine that compiled them); `metered` alone: without write tracking.
  explicit Store(CodeMode mode, uint64_t fuel = UINT64_MAX);
  explicit Store(bool metered, uint64_t fuel = UINT64_MAX) : Store(CodeMode{metered, false}, fuel) {}
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  void set_fuel(uint64_t fuel) { fuel_ = fuel; }
  uint64_t fuel() const { return fuel_; }
  bool metered() const { return mode_.metered; }
  CodeMode mode() const { return mode_; }

  // Links imports, allocates, initialises tables and memory from the active
  // segments and runs the start function. On a trap the error has Fault
  // Trap; the partly set-up instance stays alive in the store (its writes to
  // imported tables and memories remain visible), but is not returned.
  Result<Instance*> instantiate(std::shared_ptr<const Module> module, const Linker* linker = nullptr);

  // Calls a function with arguments of its exact parameter types.
  Result<std::vector<Val>> call(const FuncInst* func, std::span<const Val> args);

 private:
  friend struct Interp;
  friend class Snapshot;
  Status initialize(Instance& inst);
  Trap execute(const FuncInst* func, uint64_t* slots);

  CodeMode mode_;
  uint64_t fuel_;
  uint64_t table_budget_ = max_store_table_elements;
  bool running_ = false;
  std::vector<std::unique_ptr<Instance>> instances_;
  std::unique_ptr<uint64_t[]> stack_;
  std::unique_ptr<Frame[]> frames_;
};

}  // namespace volp::wasm
