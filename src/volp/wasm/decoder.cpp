/*
 * Decodes a binary module into a Module and validates everything outside function bodies.
 * Decoder::run walks the sections in order with a Reader, and each section reader appends to the
 * module's index spaces (types, func_types, tables, memories, globals). Later sections therefore
 * check indices against what earlier ones declared, and imported entries come first in each space.
 * Function bodies are only located here, by offset and size into the original bytes, and are
 * validated later. Each reader signals an error by returning false; run turns the Reader's
 * recorded error into a Status whose message ends with the byte offset.
 */
#include "volp/wasm/decoder.hpp"

#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "volp/wasm/limits.hpp"
#include "volp/wasm/opcodes.hpp"
#include "volp/wasm/reader.hpp"

namespace volp::wasm {
namespace {

// Section ids, and the order in which non-custom sections must appear.
enum SectionId : uint8_t {
  kCustom = 0,
  kType = 1,
  kImport = 2,
  kFunction = 3,
  kTable = 4,
  kMemory = 5,
  kGlobal = 6,
  kExport = 7,
  kStart = 8,
  kElement = 9,
  kCode = 10,
  kData = 11,
  kDataCount = 12,
  kTag = 13,
};

// Maps a section id to its required position. Ranks must strictly increase, so each non-custom
// section appears at most once and in order. The data count section (id 12) ranks 10, between
// element (9) and code (11). Unknown ids, custom and tag get 0; read_module handles those before
// looking at the rank.
int section_rank(uint8_t id) {
  switch (id) {
    case kType: return 1;
    case kImport: return 2;
    case kFunction: return 3;
    case kTable: return 4;
    case kMemory: return 5;
    case kGlobal: return 6;
    case kExport: return 7;
    case kStart: return 8;
    case kElement: return 9;
    case kDataCount: return 10;
    case kCode: return 11;
    case kData: return 12;
    default: return 0;
  }
}

// Builds the final error text, for example "section size mismatch at offset 40".
[[gnu::cold]] std::string with_offset(const std::string& message, size_t offset) {
  return message + " at offset " + std::to_string(offset);
}

// Accepts only the two reference type bytes and stores them as the ValType itself. Typed-reference
// encodings are reported as Unsupported, so a caller can tell them apart from plain garbage, which
// is malformed.
bool read_ref_type(Reader& r, ValType& out) {
  uint8_t b = 0;
  if (!r.byte(b)) return false;
  if (b == 0x70 || b == 0x6F) {
    out = static_cast<ValType>(b);
    return true;
  }
  if (b == 0x63 || b == 0x64) return r.fail("typed function references are not supported", Fault::Unsupported);
  return r.fail("malformed reference type");
}

// Holds the whole module's bytes and the Module being filled. Offsets recorded in the module
// (function bodies, data bytes) are positions in `bytes_`.
class Decoder {
 public:
  Decoder(std::span<const uint8_t> bytes, Module& m) : bytes_(bytes), m_(m) {}

  // The Reader covers the whole input starting at offset 0. Positions it reports are therefore
  // absolute, and so is the offset appended to the error message.
  Status run() {
    Reader r(bytes_.data(), 0, bytes_.size());
    if (!read_module(r)) {
      return make_error(r.fault(), with_offset(r.error(), r.error_offset()));
    }
    return Ok{};
  }

 private:
  // Checks the 8-byte header, then reads sections until the input ends. Each section gets a
  // sub-reader limited to its declared size, so a section reader cannot run past its own section.
  // A section that reads fewer bytes than declared fails with "section size mismatch".
  bool read_module(Reader& r) {
    uint8_t header[8];
    for (uint8_t& b : header) {
      // An input shorter than the header is reported at offset 0, not at the point where the bytes
      // ran out.
      if (!r.byte(b)) return r.fail_at(0, "unexpected end, magic header not detected");
    }
    static const uint8_t magic[4] = {0x00, 0x61, 0x73, 0x6D};
    if (std::memcmp(header, magic, 4) != 0) return r.fail_at(0, "magic header not detected");
    if (header[4] != 1 || header[5] != 0 || header[6] != 0 || header[7] != 0) {
      // A version field matching these bytes is reported as Unsupported rather than as an unknown
      // version.
      if (header[4] == 0x0D || header[6] == 0x01) {
        return r.fail_at(4, "component model binaries are not supported", Fault::Unsupported);
      }
      return r.fail_at(4, "unknown binary version");
    }
    int last_rank = 0;
    bool saw_function = false, saw_code = false, saw_data = false;
    while (!r.at_end()) {
      uint8_t id = 0;
      if (!r.byte(id)) return false;
      uint32_t size = 0;
      if (!r.u32(size)) return false;
      Reader s(nullptr, 0, 0);
      // A declared size larger than the bytes left fails here, before any section content is read.
      if (!r.sub(size, s)) return r.fail("length out of bounds");
      if (id == kCustom) {
        std::string name;
        // Only the custom section's name must be valid; the rest of its bytes are not examined.
        if (!s.name(name)) return r.fail_from(s);
        continue;  // contents are ignored
      }
      if (id == kTag) return r.fail("exception handling (tag section) is not supported", Fault::Unsupported);
      int rank = section_rank(id);
      // `s.offset() - 1` is the byte just before the section's contents. That is the last byte of
      // the size field and is used as the error position.
      if (rank == 0) return r.fail_at(s.offset() - 1, "malformed section id");
      if (rank <= last_rank) return r.fail_at(s.offset() - 1, "unexpected content after last section");
      last_rank = rank;
      bool ok = true;
      switch (id) {
        case kType: ok = type_section(s); break;
        case kImport: ok = import_section(s); break;
        case kFunction: ok = function_section(s); saw_function = true; break;
        case kTable: ok = table_section(s); break;
        case kMemory: ok = memory_section(s); break;
        case kGlobal: ok = global_section(s); break;
        case kExport: ok = export_section(s); break;
        case kStart: ok = start_section(s); break;
        case kElement: ok = element_section(s); break;
        case kDataCount: ok = data_count_section(s); break;
        case kCode: ok = code_section(s); saw_code = true; break;
        case kData: ok = data_section(s); saw_data = true; break;
        default: break;
      }
      if (!ok) return r.fail_from(s);
      if (!s.at_end()) return r.fail_at(s.offset(), "section size mismatch");
    }
    (void)saw_function;
    // A module that declares functions but has no code section is rejected. An empty function
    // section with no code section is accepted.
    if (!saw_code && !m_.funcs.empty()) {
      return r.fail("function and code section have inconsistent lengths");
    }
    // A data count of zero needs no data section; any other count does, so that it matches the
    // segments actually present.
    if (!saw_data && m_.data_count && *m_.data_count != 0) {
      return r.fail("data count and data section have inconsistent lengths");
    }
    return true;
  }

  // Reads a vector length and checks it against a limit and the bytes left
  // (every element takes at least one byte).
  bool count(Reader& r, uint32_t& n, size_t limit, const char* what) {
    // The remaining-bytes check runs before any reserve or resize by the caller. For example, a
    // count of 1000 with 3 bytes left fails as "length out of bounds" without allocating.
    if (!r.u32(n)) return false;
    if (n > limit) return r.fail(std::string("too many ") + what, Fault::Limit);
    if (n > r.remaining()) return r.fail("length out of bounds");
    return true;
  }

  // Each entry must start with the function-type form byte; other known forms of the GC proposal
  // are reported as Unsupported. After all types are read, a second pass assigns canonical
  // entries.
  bool type_section(Reader& r) {
    uint32_t n = 0;
    if (!count(r, n, max_types, "types")) return false;
    m_.types.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
      uint8_t form = 0;
      if (!r.byte(form)) return false;
      if (form != 0x60) {
        if (form == 0x5E || form == 0x5F || form == 0x4E || form == 0x4F || form == 0x50) {
          return r.fail("garbage collection types are not supported", Fault::Unsupported);
        }
        return r.fail("malformed function type");
      }
      FuncType t;
      if (!val_types(r, t.params, max_function_params, "parameters")) return false;
      if (!val_types(r, t.results, max_function_results, "results")) return false;
      m_.types.push_back(std::move(t));
    }
    // Equal types share one canonical entry, so that call_indirect compares
    // pointers within a module.
    std::unordered_map<std::string, uint32_t> seen;
    m_.canonical_types.resize(m_.types.size());
    for (size_t i = 0; i < m_.types.size(); ++i) {
      const FuncType& t = m_.types[i];
      uint32_t np = static_cast<uint32_t>(t.params.size());
      std::string key(reinterpret_cast<const char*>(&np), sizeof np);
      key.append(reinterpret_cast<const char*>(t.params.data()), t.params.size());
      key.append(reinterpret_cast<const char*>(t.results.data()), t.results.size());
      auto it = seen.emplace(std::move(key), static_cast<uint32_t>(i)).first;
      m_.canonical_types[i] = &m_.types[it->second];
    }
    return true;
  }

  bool val_types(Reader& r, std::vector<ValType>& out, size_t limit, const char* what) {
    uint32_t n = 0;
    if (!count(r, n, limit, what)) return false;
    // The vector is sized up front; on a failed element read the caller discards the whole decode.
    out.resize(n);
    for (uint32_t i = 0; i < n; ++i) {
      if (!read_val_type(r, out[i])) return false;
    }
    return true;
  }

  // Flag 0 means minimum only and flag 1 means minimum and maximum. Shared and 64-bit flag values
  // are reported as Unsupported; anything else is malformed.
  bool limits(Reader& r, Limits& out, bool memory) {
    uint8_t flags = 0;
    if (!r.byte(flags)) return false;
    if (memory && (flags == 0x02 || flags == 0x03)) {
      return r.fail("shared memories (threads) are not supported", Fault::Unsupported);
    }
    if (flags >= 0x04 && flags <= 0x07) {
      return r.fail("64-bit memories and tables are not supported", Fault::Unsupported);
    }
    if (flags > 0x01) return r.fail(memory ? "malformed limits flags" : "malformed limits flags");
    uint32_t v = 0;
    if (!r.u32(v)) return false;
    out.min = v;
    out.has_max = flags == 0x01;
    if (out.has_max) {
      if (!r.u32(v)) return false;
      out.max = v;
    }
    return true;
  }

  bool table_type(Reader& r, TableType& out) {
    if (!read_ref_type(r, out.elem)) return false;
    if (!limits(r, out.limits, false)) return false;
    if (out.limits.has_max && out.limits.min > out.limits.max) {
      return r.fail("size minimum must not be greater than maximum", Fault::Invalid);
    }
    return true;
  }

  bool memory_type(Reader& r, MemoryType& out) {
    if (!limits(r, out.limits, true)) return false;
    // Both bounds are checked against max_declared_pages before min <= max, so an oversized
    // maximum fails with the page-limit message even when min is larger.
    if (out.limits.min > max_declared_pages || (out.limits.has_max && out.limits.max > max_declared_pages)) {
      return r.fail("memory size must be at most 65536 pages (4GiB)", Fault::Invalid);
    }
    if (out.limits.has_max && out.limits.min > out.limits.max) {
      return r.fail("size minimum must not be greater than maximum", Fault::Invalid);
    }
    return true;
  }

  bool global_type(Reader& r, GlobalType& out) {
    if (!read_val_type(r, out.type)) return false;
    uint8_t mut = 0;
    if (!r.byte(mut)) return false;
    if (mut > 1) return r.fail("malformed mutability");
    out.mut = mut == 1;
    return true;
  }

  // Each import also extends the index space of its kind, so imported functions, tables, memories
  // and globals take the lowest indices. The num_imported_* counters record where the module's own
  // definitions begin.
  bool import_section(Reader& r) {
    uint32_t n = 0;
    if (!count(r, n, max_imports, "imports")) return false;
    m_.imports.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
      Import im;
      if (!r.name(im.module) || !r.name(im.name)) return false;
      uint8_t kind = 0;
      if (!r.byte(kind)) return false;
      switch (kind) {
        case 0x00: {
          im.kind = ExternKind::Func;
          if (!r.u32(im.type_index)) return false;
          if (im.type_index >= m_.types.size()) return r.fail("unknown type", Fault::Invalid);
          m_.func_types.push_back(im.type_index);
          ++m_.num_imported_funcs;
          break;
        }
        case 0x01:
          im.kind = ExternKind::Table;
          if (!table_type(r, im.table)) return false;
          m_.tables.push_back(im.table);
          ++m_.num_imported_tables;
          break;
        case 0x02:
          im.kind = ExternKind::Memory;
          if (!memory_type(r, im.memory)) return false;
          m_.memories.push_back(im.memory);
          ++m_.num_imported_memories;
          break;
        case 0x03:
          im.kind = ExternKind::Global;
          if (!global_type(r, im.global)) return false;
          m_.globals.push_back(im.global);
          ++m_.num_imported_globals;
          break;
        case 0x04:
          return r.fail("exception handling (tag imports) is not supported", Fault::Unsupported);
        default:
          return r.fail("malformed import kind");
      }
      m_.imports.push_back(std::move(im));
    }
    // Checked after the loop, so importing two memories fails here. Any memory section later adds
    // to this count.
    if (m_.memories.size() > 1) return r.fail("multiple memories (a module has at most one)", Fault::Invalid);
    return true;
  }

  // Function types are appended after the imported ones, so func_types is indexed by the full
  // function index. declared_refs is sized to that full count, one flag per function.
  bool function_section(Reader& r) {
    uint32_t n = 0;
    if (!count(r, n, max_functions, "functions")) return false;
    m_.funcs.resize(n);
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t t = 0;
      if (!r.u32(t)) return false;
      if (t >= m_.types.size()) return r.fail("unknown type", Fault::Invalid);
      m_.funcs[i].type_index = t;
      m_.func_types.push_back(t);
    }
    m_.declared_refs.assign(m_.func_types.size(), 0);
    return true;
  }

  bool table_section(Reader& r) {
    uint32_t n = 0;
    if (!count(r, n, max_tables, "tables")) return false;
    for (uint32_t i = 0; i < n; ++i) {
      TableType t;
      if (!table_type(r, t)) return false;
      m_.tables.push_back(t);
    }
    // The limit covers imported and defined tables together; count() above only bounds this
    // section's own entries.
    if (m_.tables.size() > max_tables) return r.fail("too many tables", Fault::Limit);
    return true;
  }

  bool memory_section(Reader& r) {
    uint32_t n = 0;
    // The count goes straight into the one-memory check instead of count(), so any value above 1
    // fails before memory types are read.
    if (!r.u32(n)) return false;
    // One memory per module (multi-memory is not supported).
    if (n + m_.memories.size() > 1) return r.fail("multiple memories (a module has at most one)", Fault::Invalid);
    for (uint32_t i = 0; i < n; ++i) {
      MemoryType t;
      if (!memory_type(r, t)) return false;
      m_.memories.push_back(t);
    }
    return true;
  }

  // A constant expression of type `want`, ending with `end`.
  bool const_expr(Reader& r, ValType want, ConstExpr& out) {
    uint8_t op = 0;
    if (!r.byte(op)) return false;
    switch (op) {
      case 0x41: {
        int32_t v = 0;
        if (!r.s32(v)) return false;
        out = {ConstExpr::Kind::Value, ValType::I32, static_cast<uint32_t>(v), 0};
        break;
      }
      case 0x42: {
        int64_t v = 0;
        if (!r.s64(v)) return false;
        out = {ConstExpr::Kind::Value, ValType::I64, static_cast<uint64_t>(v), 0};
        break;
      }
      case 0x43: {
        uint32_t v = 0;
        if (!r.f32_bits(v)) return false;
        out = {ConstExpr::Kind::Value, ValType::F32, v, 0};
        break;
      }
      case 0x44: {
        uint64_t v = 0;
        if (!r.f64_bits(v)) return false;
        out = {ConstExpr::Kind::Value, ValType::F64, v, 0};
        break;
      }
      case 0xD0: {
        ValType t{};
        if (!read_ref_type(r, t)) return false;
        out = {ConstExpr::Kind::RefNull, t, 0, 0};
        break;
      }
      case 0xD2: {
        uint32_t f = 0;
        if (!r.u32(f)) return false;
        // A function referenced here becomes a declared reference, which ref.func in function
        // bodies can rely on.
        if (f >= m_.func_types.size()) return r.fail("unknown function " + std::to_string(f), Fault::Invalid);
        declare_ref(f);
        out = {ConstExpr::Kind::RefFunc, ValType::FuncRef, 0, f};
        break;
      }
      case 0x23: {
        uint32_t g = 0;
        if (!r.u32(g)) return false;
        // Only imported globals may be read while the module is set up.
        if (g >= m_.num_imported_globals) return r.fail("unknown global " + std::to_string(g), Fault::Invalid);
        if (m_.globals[g].mut) return r.fail("constant expression required", Fault::Invalid);
        out = {ConstExpr::Kind::GlobalGet, m_.globals[g].type, 0, g};
        break;
      }
      case 0x0B:
        return r.fail("type mismatch", Fault::Invalid);
      default:
        if (op == 0xFD) return r.fail(unsupported_feature(op), Fault::Unsupported);
        return r.fail("constant expression required", Fault::Invalid);
    }
    uint8_t end = 0;
    if (!r.byte(end)) return false;
    if (end != 0x0B) {
      bool producer = end == 0x41 || end == 0x42 || end == 0x43 || end == 0x44 || end == 0xD0 || end == 0xD2 ||
                      end == 0x23;
      return r.fail(producer ? "type mismatch" : "constant expression required", Fault::Invalid);
    }
    if (out.type != want) return r.fail("type mismatch", Fault::Invalid);
    return true;
  }

  // Indices past the array are ignored. Callers have already checked `f` against func_types, and
  // ensure_refs keeps the array at that size.
  void declare_ref(uint32_t f) {
    if (f < m_.declared_refs.size()) m_.declared_refs[f] = 1;
  }

  bool global_section(Reader& r) {
    uint32_t n = 0;
    if (!count(r, n, max_globals, "globals")) return false;
    // Sizes declared_refs before any initializer can call declare_ref. Without it, a module with
    // imported functions but no function section would have an empty array and the marks would be
    // lost.
    ensure_refs();
    for (uint32_t i = 0; i < n; ++i) {
      GlobalType t;
      if (!global_type(r, t)) return false;
      ConstExpr init;
      if (!const_expr(r, t.type, init)) return false;
      m_.globals.push_back(t);
      m_.global_inits.push_back(init);
    }
    return true;
  }

  void ensure_refs() {
    if (m_.declared_refs.size() != m_.func_types.size()) m_.declared_refs.assign(m_.func_types.size(), 0);
  }

  bool export_section(Reader& r) {
    uint32_t n = 0;
    if (!count(r, n, max_exports, "exports")) return false;
    ensure_refs();
    // Views point into the names stored in m_.exports. The set is filled only after the loop, when
    // no more elements are added, so the views stay valid.
    std::unordered_set<std::string_view> names;
    m_.exports.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
      Export e;
      if (!r.name(e.name)) return false;
      uint8_t kind = 0;
      if (!r.byte(kind)) return false;
      if (!r.u32(e.index)) return false;
      size_t limit = 0;
      switch (kind) {
        case 0x00: e.kind = ExternKind::Func; limit = m_.func_types.size(); break;
        case 0x01: e.kind = ExternKind::Table; limit = m_.tables.size(); break;
        case 0x02: e.kind = ExternKind::Memory; limit = m_.memories.size(); break;
        case 0x03: e.kind = ExternKind::Global; limit = m_.globals.size(); break;
        case 0x04: return r.fail("exception handling (tag exports) is not supported", Fault::Unsupported);
        default: return r.fail("malformed export kind");
      }
      if (e.index >= limit) {
        return r.fail("unknown " + std::string(extern_kind_name(e.kind)) + " " + std::to_string(e.index),
                      Fault::Invalid);
      }
      // Exporting a function also makes it a declared reference.
      if (e.kind == ExternKind::Func) declare_ref(e.index);
      m_.exports.push_back(std::move(e));
    }
    for (const Export& e : m_.exports) {
      if (!names.insert(e.name).second) return r.fail("duplicate export name", Fault::Invalid);
    }
    return true;
  }

  bool start_section(Reader& r) {
    uint32_t f = 0;
    if (!r.u32(f)) return false;
    if (f >= m_.func_types.size()) return r.fail("unknown function " + std::to_string(f), Fault::Invalid);
    const FuncType& t = m_.func_type(f);
    // The start function must take no parameters and return nothing.
    if (!t.params.empty() || !t.results.empty()) return r.fail("start function", Fault::Invalid);
    m_.start = f;
    return true;
  }

  bool elem_kind(Reader& r) {
    uint8_t k = 0;
    if (!r.byte(k)) return false;
    if (k != 0x00) return r.fail("malformed element kind");
    return true;
  }

  // Bit 0 of the flags selects passive or declarative, with bit 1 choosing declarative. When bit 0
  // is clear, bit 1 means an explicit table index. Bit 2 means items are constant expressions
  // rather than function indices. For example, flags 0 is active on table 0 with function indices,
  // flags 2 adds a table index and an element-kind byte, and flags 5 is passive with a reference
  // type and expressions.
  bool element_section(Reader& r) {
    uint32_t n = 0;
    if (!count(r, n, max_element_segments, "element segments")) return false;
    ensure_refs();
    m_.elems.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t flags = 0;
      if (!r.u32(flags)) return false;
      if (flags > 7) return r.fail("malformed elements segment kind");
      ElemSegment seg;
      bool passive_or_declarative = flags & 1;
      bool explicit_table = (flags & 3) == 2;
      bool uses_exprs = flags & 4;
      if (passive_or_declarative) {
        seg.mode = (flags & 2) ? ElemSegment::Mode::Declarative : ElemSegment::Mode::Passive;
      } else {
        seg.mode = ElemSegment::Mode::Active;
        if (explicit_table && !r.u32(seg.table)) return false;
        if (!const_expr(r, ValType::I32, seg.offset)) return false;
      }
      // The element kind or reference type byte is present only when the segment is not the plain
      // active form on table 0.
      if (passive_or_declarative || explicit_table) {
        if (uses_exprs) {
          if (!read_ref_type(r, seg.type)) return false;
        } else if (!elem_kind(r)) {
          return false;
        }
      }
      uint32_t items = 0;
      if (!count(r, items, max_table_elements, "elements")) return false;
      seg.items.resize(items);
      for (uint32_t k = 0; k < items; ++k) {
        if (uses_exprs) {
          if (!const_expr(r, seg.type, seg.items[k])) return false;
        } else {
          uint32_t f = 0;
          if (!r.u32(f)) return false;
          if (f >= m_.func_types.size()) return r.fail("unknown function " + std::to_string(f), Fault::Invalid);
          declare_ref(f);
          // A bare function index is stored as the same RefFunc constant that a ref.func
          // expression would produce.
          seg.items[k] = {ConstExpr::Kind::RefFunc, ValType::FuncRef, 0, f};
        }
      }
      // The table index and element type of an active segment are checked only after all items are
      // read. The error position is therefore the end of the segment.
      if (seg.mode == ElemSegment::Mode::Active) {
        if (seg.table >= m_.tables.size()) return r.fail("unknown table " + std::to_string(seg.table), Fault::Invalid);
        if (m_.tables[seg.table].elem != seg.type) return r.fail("type mismatch", Fault::Invalid);
      }
      m_.elems.push_back(std::move(seg));
    }
    return true;
  }

  bool data_count_section(Reader& r) {
    uint32_t n = 0;
    if (!r.u32(n)) return false;
    if (n > max_data_segments) return r.fail("too many data segments", Fault::Limit);
    // Stored so that data_section and the end-of-module check can compare it with the segments
    // actually present.
    m_.data_count = n;
    return true;
  }

  // Bodies are not parsed here: only their absolute offset and size are recorded, and the reader
  // skips over them. The count must equal the function section's count.
  bool code_section(Reader& r) {
    uint32_t n = 0;
    if (!count(r, n, max_functions, "functions")) return false;
    if (n != m_.funcs.size()) return r.fail("function and code section have inconsistent lengths");
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t size = 0;
      if (!r.u32(size)) return false;
      if (size > r.remaining()) return r.fail("length out of bounds");
      if (size > max_function_body_bytes) return r.fail("function body too large", Fault::Limit);
      m_.funcs[i].body_offset = static_cast<uint32_t>(r.offset());
      m_.funcs[i].body_size = size;
      if (!r.skip(size)) return false;
    }
    return true;
  }

  // Flag 0 is active on memory 0, flag 1 is passive, and flag 2 is active with an explicit memory
  // index that must be 0.
  bool data_section(Reader& r) {
    uint32_t n = 0;
    if (!count(r, n, max_data_segments, "data segments")) return false;
    if (m_.data_count && *m_.data_count != n) {
      return r.fail("data count and data section have inconsistent lengths");
    }
    m_.datas.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t flags = 0;
      if (!r.u32(flags)) return false;
      DataSegment seg;
      if (flags > 2) return r.fail("malformed data segment kind");
      seg.active = flags != 1;
      if (flags == 2) {
        uint32_t mem = 0;
        if (!r.u32(mem)) return false;
        if (mem != 0) return r.fail("multiple memories are not supported", Fault::Unsupported);
      }
      if (seg.active) {
        if (!const_expr(r, ValType::I32, seg.offset)) return false;
        // An active segment needs a memory; the offset expression is read before this check, so
        // its own errors come first.
        if (m_.memories.empty()) return r.fail("unknown memory 0", Fault::Invalid);
      }
      uint32_t len = 0;
      if (!r.u32(len)) return false;
      if (len > r.remaining()) return r.fail("unexpected end of section or function");
      // Works because reader offsets are absolute positions in `bytes_`. The segment gets its own
      // copy of the bytes.
      const uint8_t* p = bytes_.data() + r.offset();
      seg.bytes.assign(p, p + len);
      if (!r.skip(len)) return false;
      m_.datas.push_back(std::move(seg));
    }
    return true;
  }

  std::span<const uint8_t> bytes_;
  Module& m_;
};

}  // namespace

// Accepts the four numeric types and the two reference types, stored as the byte itself; v128 and
// typed references are Unsupported.
bool read_val_type(Reader& r, ValType& out) {
  uint8_t b = 0;
  if (!r.byte(b)) return false;
  switch (b) {
    case 0x7F:
    case 0x7E:
    case 0x7D:
    case 0x7C:
    case 0x70:
    case 0x6F:
      out = static_cast<ValType>(b);
      return true;
    case 0x7B:
      return r.fail("SIMD (v128) is not supported", Fault::Unsupported);
    case 0x63:
    case 0x64:
      return r.fail("typed function references are not supported", Fault::Unsupported);
    default:
      return r.fail("malformed value type");
  }
}

Status decode_module(std::span<const uint8_t> bytes, Module& module) {
  Decoder d(bytes, module);
  VOLP_TRY_STATUS(d.run());
  // Sizes declared_refs to the function count when no section after imports has done so, for
  // example a module that only imports functions.
  if (module.declared_refs.size() != module.func_types.size()) {
    module.declared_refs.resize(module.func_types.size(), 0);
  }
  return Ok{};
}

}  // namespace volp::wasm
