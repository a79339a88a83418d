// Builds small binary modules for tests: types, imports, functions with raw
// bodies, one memory, tables, globals, exports, start, data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "volp/wasm/opcodes.hpp"
#include "volp/wasm/types.hpp"

namespace wasm_test {

using Bytes = std::vector<uint8_t>;
using volp::wasm::Opcode;
using volp::wasm::ValType;

// Unsigned LEB128, seven bits per byte, low bits first, with the high bit marking that more bytes
// follow. For example, 300 becomes 0xAC 0x02, and 0 still writes one byte because the loop is a
// do-while.
inline void put_u32(Bytes& b, uint64_t v) {
  do {
    uint8_t byte = v & 0x7F;
    v >>= 7;
    if (v) byte |= 0x80;
    b.push_back(byte);
  } while (v);
}
// Signed LEB128. It stops only once the remaining value is all sign bits and bit 6 of the last
// byte agrees with that sign. For example, 64 needs 0xC0 0x00 because a lone 0x40 would read as
// negative, while -1 is the single byte 0x7F.
inline void put_s64(Bytes& b, int64_t v) {
  while (true) {
    uint8_t byte = v & 0x7F;
    v >>= 7;
    bool done = (v == 0 && !(byte & 0x40)) || (v == -1 && (byte & 0x40));
    if (!done) byte |= 0x80;
    b.push_back(byte);
    if (done) break;
  }
}
// A u32 written in five bytes, as linkers pad relocated immediates.
inline void put_padded_u32(Bytes& b, uint32_t v) {
  // Four bytes with the continuation bit always set, then the top four bits. For example, 1
  // becomes 0x81 0x80 0x80 0x80 0x00.
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t((v >> (7 * i)) & 0x7F) | 0x80);
  b.push_back(uint8_t(v >> 28));
}
inline void put_name(Bytes& b, const std::string& s) {
  // Writes a length prefix and then the raw bytes, which is also how data() writes segment
  // contents.
  put_u32(b, s.size());
  b.insert(b.end(), s.begin(), s.end());
}

// Instruction helpers for bodies.
inline Bytes& operator<<(Bytes& b, Opcode op) {
  uint16_t c = static_cast<uint16_t>(op);
  // Opcode values at or above 0xFC00 are prefixed instructions: the 0xFC prefix byte, then the low
  // byte as a LEB128 sub-opcode. For example, 0xFC0B becomes 0xFC 0x0B.
  if (c >= 0xFC00) {
    b.push_back(0xFC);
    put_u32(b, c & 0xFF);
  } else {
    b.push_back(uint8_t(c));
  }
  return b;
}
inline Bytes& operator<<(Bytes& b, uint8_t byte) {
  b.push_back(byte);
  return b;
}
inline Bytes i32_const(int32_t v) {
  Bytes b;
  b << Opcode::i32_const;
  // Constants use the signed encoding, so negative values stay short and round-trip.
  put_s64(b, v);
  return b;
}
inline Bytes i64_const(int64_t v) {
  Bytes b;
  b << Opcode::i64_const;
  put_s64(b, v);
  return b;
}
inline Bytes with_index(Opcode op, uint32_t index) {
  Bytes b;
  b << op;
  put_u32(b, index);
  return b;
}
inline Bytes local_get(uint32_t i) { return with_index(Opcode::local_get, i); }
inline Bytes local_set(uint32_t i) { return with_index(Opcode::local_set, i); }
inline Bytes local_tee(uint32_t i) { return with_index(Opcode::local_tee, i); }
inline Bytes call(uint32_t f) { return with_index(Opcode::call, f); }
inline Bytes br(uint32_t depth) { return with_index(Opcode::br, depth); }
inline Bytes br_if(uint32_t depth) { return with_index(Opcode::br_if, depth); }
// The alignment immediate comes before the offset, as the binary format orders memarg.
inline Bytes mem(Opcode op, uint32_t align, uint32_t offset) {
  Bytes b;
  b << op;
  put_u32(b, align);
  put_u32(b, offset);
  return b;
}
// Concatenates the pieces in order, for assembling a body from helper outputs.
inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
inline Bytes ops(std::initializer_list<Opcode> list) {
  Bytes b;
  for (Opcode op : list) b << op;
  return b;
}

class ModuleBuilder {
 public:
  // 0x60 opens a function type. Each ValType is cast straight to a byte, so the enum values must
  // be the binary type codes. Returns the index in declaration order, starting at 0.
  uint32_t type(std::vector<ValType> params, std::vector<ValType> results) {
    Bytes t{0x60};
    put_u32(t, params.size());
    for (ValType v : params) t.push_back(uint8_t(v));
    put_u32(t, results.size());
    for (ValType v : results) t.push_back(uint8_t(v));
    types_.push_back(t);
    return uint32_t(types_.size() - 1);
  }
  // Kind 0x00 is a function import. Imported functions take the lowest function indices, so every
  // import must be declared before any func(); func() fixes its index from the import count at
  // that moment.
  uint32_t import_func(const std::string& module, const std::string& name, uint32_t type) {
    Bytes e;
    put_name(e, module);
    put_name(e, name);
    e.push_back(0x00);
    put_u32(e, type);
    imports_.push_back(e);
    return num_imported_funcs_++;
  }
  // `locals`: (count, type) groups. Returns the function index.
  uint32_t func(uint32_t type, std::vector<std::pair<uint32_t, ValType>> locals, Bytes body,
                const std::string& export_name = "") {
    Bytes code;
    // The number of (count, type) groups, not the total number of locals.
    put_u32(code, locals.size());
    for (auto [n, t] : locals) {
      put_u32(code, n);
      code.push_back(uint8_t(t));
    }
    code.insert(code.end(), body.begin(), body.end());
    // Each body is closed with the end opcode here, so callers supply bodies without it.
    code.push_back(0x0B);
    funcs_.push_back(type);
    codes_.push_back(code);
    // Defined functions are numbered after all imports. For example, with two imports the first
    // func() returns 2.
    uint32_t index = num_imported_funcs_ + uint32_t(funcs_.size() - 1);
    if (!export_name.empty()) export_(export_name, 0x00, index);
    return index;
  }
  void memory(uint32_t min, std::optional<uint32_t> max = std::nullopt, const std::string& export_name = "memory") {
    // There is only one memory; a later call replaces the limits.
    memory_ = Bytes{};
    // The limits flag is 1 when a maximum follows and 0 for a minimum only.
    memory_->push_back(max ? 0x01 : 0x00);
    put_u32(*memory_, min);
    if (max) put_u32(*memory_, *max);
    // Export kind 0x02 refers to memory index 0.
    if (!export_name.empty()) export_(export_name, 0x02, 0);
  }
  void table(uint32_t min, std::optional<uint32_t> max = std::nullopt, ValType elem = ValType::FuncRef) {
    // The element type byte comes first, then the same limits layout as memory().
    Bytes t{uint8_t(elem), uint8_t(max ? 0x01 : 0x00)};
    put_u32(t, min);
    if (max) put_u32(t, *max);
    tables_.push_back(t);
  }
  // Globals are numbered from 0 because this builder has no global imports. The init expression is
  // closed with end here.
  uint32_t global(ValType type, bool mut, Bytes init, const std::string& export_name = "") {
    Bytes g{uint8_t(type), uint8_t(mut ? 1 : 0)};
    g.insert(g.end(), init.begin(), init.end());
    g.push_back(0x0B);
    globals_.push_back(g);
    uint32_t index = uint32_t(globals_.size() - 1);
    if (!export_name.empty()) export_(export_name, 0x03, index);
    return index;
  }
  // An active element segment of function indices for table 0.
  void elems(uint32_t offset, std::vector<uint32_t> funcs) {
    // Flag 0 is an active segment for table 0, placed by a constant i32 offset expression.
    Bytes e{0x00};
    Bytes off = i32_const(int32_t(offset));
    e.insert(e.end(), off.begin(), off.end());
    e.push_back(0x0B);
    put_u32(e, funcs.size());
    for (uint32_t f : funcs) put_u32(e, f);
    elems_.push_back(e);
  }
  void data(uint32_t offset, const std::string& bytes) {
    // Flag 0 is an active data segment for memory 0 at a constant i32 offset.
    Bytes d{0x00};
    Bytes off = i32_const(int32_t(offset));
    d.insert(d.end(), off.begin(), off.end());
    d.push_back(0x0B);
    put_name(d, bytes);
    datas_.push_back(d);
  }
  void start(uint32_t f) { start_ = f; }
  void export_(const std::string& name, uint8_t kind, uint32_t index) {
    Bytes e;
    put_name(e, name);
    e.push_back(kind);
    put_u32(e, index);
    exports_.push_back(e);
  }

  Bytes build() const {
    // The binary module header, magic then version, required before any section.
    Bytes out{0x00, 0x61, 0x73, 0x6D, 0x01, 0x00, 0x00, 0x00};
    // Sections are written in increasing id order as the format requires, and a section with no
    // entries is left out.
    vec_section(out, 1, types_);
    vec_section(out, 2, imports_);
    if (!funcs_.empty()) {
      Bytes f;
      put_u32(f, funcs_.size());
      for (uint32_t t : funcs_) put_u32(f, t);
      // The function section lists only the type index of each defined function; the bodies go
      // into section 10 in the same order.
      section(out, 3, f);
    }
    vec_section(out, 4, tables_);
    if (memory_) {
      Bytes m{0x01};
      m.insert(m.end(), memory_->begin(), memory_->end());
      section(out, 5, m);
    }
    vec_section(out, 6, globals_);
    vec_section(out, 7, exports_);
    if (start_) {
      Bytes s;
      put_u32(s, *start_);
      section(out, 8, s);
    }
    vec_section(out, 9, elems_);
    if (!codes_.empty()) {
      Bytes c;
      put_u32(c, codes_.size());
      for (const Bytes& body : codes_) {
        // Each body is prefixed by its byte size so a reader can skip it.
        put_u32(c, body.size());
        c.insert(c.end(), body.begin(), body.end());
      }
      section(out, 10, c);
    }
    vec_section(out, 11, datas_);
    return out;
  }

 private:
  // Every section is its id, the content size as LEB128, then the content.
  static void section(Bytes& out, uint8_t id, const Bytes& content) {
    out.push_back(id);
    put_u32(out, content.size());
    out.insert(out.end(), content.begin(), content.end());
  }
  static void vec_section(Bytes& out, uint8_t id, const std::vector<Bytes>& items) {
    if (items.empty()) return;
    Bytes s;
    put_u32(s, items.size());
    for (const Bytes& i : items) s.insert(s.end(), i.begin(), i.end());
    section(out, id, s);
  }

  std::vector<Bytes> types_, imports_, tables_, globals_, exports_, elems_, codes_, datas_;
  std::vector<uint32_t> funcs_;
  std::optional<Bytes> memory_;
  std::optional<uint32_t> start_;
  uint32_t num_imported_funcs_ = 0;
};

}  // namespace wasm_test
