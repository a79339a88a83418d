// A decoded, validated and compiled module: the result of compile(). It is
// immutable afterwards and shared by every instance made from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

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

// Compiled code: a byte buffer of instructions (see code.hpp), 8-byte aligned.
class CodeBuffer {
 public:
  const std::byte* data() const { return data_.get(); }
  std::byte* data() { return data_.get(); }
  size_t size() const { return size_; }
  // True once an append would have passed the limit given to reserve_limit;
  // later appends are dropped.
  bool overflowed() const { return overflowed_; }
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
    return reinterpret_cast<T*>(data_.get() + offset);
  }
  void shrink_to_fit();

  // Code starts on a cache line, so that where instructions fall on cache
  // lines does not change from one allocation to the next.
  static constexpr size_t alignment = 64;

 private:
  struct Free {
    void operator()(std::byte* p) const { ::operator delete[](p, std::align_val_t(alignment)); }
  };
  static std::byte* allocate(size_t n) {
    return static_cast<std::byte*>(::operator new[](n, std::align_val_t(alignment)));
  }
  std::unique_ptr<std::byte[], Free> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
  size_t limit_ = SIZE_MAX;
  bool overflowed_ = false;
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
  bool metered = true;                  // compiled with fuel checks

  const FuncType& func_type(uint32_t func_index) const { return types[func_types[func_index]]; }
  const Export* find_export(std::string_view name) const;
};

}  // namespace volp::wasm
