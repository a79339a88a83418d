// A decoded, validated and compiled module: the result of compile(). It is
// immutable afterwards and shared by every instance made from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "volp/wasm/limits.hpp"
#include "volp/wasm/types.hpp"

namespace volp::wasm {

// A constant expression: one value, a read of an imported global, a function
// reference or a null reference.
struct ConstExpr {
  enum class Kind : uint8_t { Value, GlobalGet, RefFunc, RefNull };
  Kind kind = Kind::Value;
  ValType type = ValType::I32;
  uint64_t bits = 0;    // Value: the slot bits
  uint32_t index = 0;   // GlobalGet: global index; RefFunc: function index
};

struct Import {
  std::string module;
  std::string name;
  ExternKind kind = ExternKind::Func;
  uint32_t type_index = 0;  // Func
  TableType table;          // Table
  MemoryType memory;        // Memory
  GlobalType global;        // Global
};

struct Export {
  std::string name;
  ExternKind kind = ExternKind::Func;
  uint32_t index = 0;
};

struct ElemSegment {
  enum class Mode : uint8_t { Passive, Active, Declarative };
  Mode mode = Mode::Passive;
  ValType type = ValType::FuncRef;
  uint32_t table = 0;
  ConstExpr offset;
  std::vector<ConstExpr> items;
};

struct DataSegment {
  bool active = false;
  ConstExpr offset;
  std::vector<uint8_t> bytes;
};

// One defined function: where its body lies in the module bytes (until it is
// compiled) and where its code starts in the compiled code.
struct FuncCode {
  uint32_t type_index = 0;
  uint32_t body_offset = 0;  // offset of the locals declarations in the module bytes
  uint32_t body_size = 0;
  uint32_t num_params = 0;
  uint32_t num_locals = 0;   // parameters included
  uint32_t frame_slots = 0;  // locals plus the deepest operand stack
  uint32_t entry = 0;        // byte offset of the first instruction in Module::code
};

// Compiled code: a byte buffer of instructions (see code.hpp). Address space
// for the whole limit is reserved at the first append and the kernel commits
// pages as they are written, so the buffer never moves or copies while it
// grows and never holds more than the limit; an append that would pass the
// limit is refused before anything is written. shrink_to_fit() returns the
// unused reservation.
class CodeBuffer {
 public:
  CodeBuffer() = default;
  ~CodeBuffer();
  CodeBuffer(const CodeBuffer&) = delete;
  CodeBuffer& operator=(const CodeBuffer&) = delete;

  const std::byte* data() const { return data_; }
  std::byte* data() { return data_; }
  size_t size() const { return size_; }
  // True once an append would have passed the limit (or no address space
  // could be reserved); later appends are dropped.
  bool overflowed() const { return overflowed_; }
  // Set before the first append.
  void set_limit(size_t limit) { limit_ = limit; }

  // Appends the bytes of one instruction and returns its offset.
  template <class T>
  uint32_t emit(const T& ins) {
    static_assert(sizeof(T) % 8 == 0, "instructions are 8-byte multiples");
    return append(&ins, sizeof(T));
  }
  uint32_t append(const void* bytes, size_t n);
  void truncate(size_t n) { size_ = n; }

  template <class T>
  T* at(size_t offset) {
    return reinterpret_cast<T*>(data_ + offset);
  }
  void shrink_to_fit();

  // Code starts on a page, so that where instructions fall on cache lines
  // does not change from one module to the next.
  static constexpr size_t alignment = 64;

 private:
  std::byte* data_ = nullptr;
  size_t size_ = 0;
  size_t reserved_ = 0;
  size_t limit_ = max_code_bytes;
  bool overflowed_ = false;
};

// How code is compiled: with fuel checks, and with stores recording the
// blocks they write in the memory's map (what snapshots need). Code of one
// mode runs only in a store of the same mode.
struct CodeMode {
  bool metered = true;
  bool tracked = false;

  bool operator==(const CodeMode&) const = default;
};

struct Module {
  std::vector<FuncType> types;
  std::vector<const FuncType*> canonical_types;  // type index -> first equal type
  std::vector<Import> imports;

  // Index spaces, imports first.
  std::vector<uint32_t> func_types;  // function index -> type index
  std::vector<TableType> tables;
  std::vector<MemoryType> memories;
  std::vector<GlobalType> globals;
  uint32_t num_imported_funcs = 0;
  uint32_t num_imported_tables = 0;
  uint32_t num_imported_memories = 0;
  uint32_t num_imported_globals = 0;

  std::vector<ConstExpr> global_inits;  // defined globals
  std::vector<Export> exports;
  std::optional<uint32_t> start;
  std::vector<ElemSegment> elems;
  std::vector<DataSegment> datas;
  std::optional<uint32_t> data_count;
  std::vector<uint8_t> declared_refs;   // function index -> may appear in ref.func

  std::vector<FuncCode> funcs;          // defined functions
  CodeBuffer code;
  CodeMode mode;

  const FuncType& func_type(uint32_t func_index) const { return types[func_types[func_index]]; }
  const Export* find_export(std::string_view name) const;
};

}  // namespace volp::wasm
