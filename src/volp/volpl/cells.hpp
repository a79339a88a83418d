// The compact form of one record's values as record building makes them:
// one 16-byte cell per declared field. Inline strings are never copied: a
// string cell is an offset into the text it was read from (the record line
// while building, the whole input once stored in a document). Block values,
// which the text parser builds as trees, are kept aside as boxed Values.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "volp/value.hpp"
#include "volp/volpl/types.hpp"

namespace volp::volpl {

enum class CellKind : uint8_t { Null, False, True, Int, Float, Str, Boxed };

struct Cell {
  CellKind kind = CellKind::Null;
  bool ascii = true;   // a string cell known to hold only ASCII bytes
  uint32_t len = 0;    // string length in bytes
  union {
    int64_t i;
    double f;
    uint64_t off;      // string offset into its base text
    uint64_t box;      // index into the boxed values
  };

  Cell() : i(0) {}
  static Cell null() { return Cell(); }
  static Cell boolean(bool b) {
    Cell c;
    c.kind = b ? CellKind::True : CellKind::False;
    return c;
  }
  static Cell integer(int64_t v) {
    Cell c;
    c.kind = CellKind::Int;
    c.i = v;
    return c;
  }
  static Cell floating(double v) {
    Cell c;
    c.kind = CellKind::Float;
    c.f = v;
    return c;
  }
  static Cell string(uint64_t offset, size_t length, bool ascii) {
    Cell c;
    c.kind = CellKind::Str;
    c.off = offset;
    c.len = static_cast<uint32_t>(length);
    c.ascii = ascii;
    return c;
  }
  static Cell boxed(uint64_t index) {
    Cell c;
    c.kind = CellKind::Boxed;
    c.box = index;
    return c;
  }
};
static_assert(sizeof(Cell) == 16);

// One built record: the cells in declaration order of its field list, the
// boxed block values they point to, and its diagnostics.
struct RecordCells {
  std::vector<Cell> cells;
  std::vector<Value> boxes;
  std::vector<Diagnostic> diagnostics;
  std::string_view base;  // the record line the string cells point into
  uint64_t index = 0;
  uint64_t line = 0;
  uint64_t field_list = 0;

  void clear() {
    cells.clear();
    boxes.clear();
    diagnostics.clear();
  }
};

// The Value a cell stands for; string cells are read from `base`.
Value cell_to_value(const Cell& cell, std::string_view base, const std::vector<Value>& boxes);

// The record Object: every field of the list with its cell's value, in
// declaration order.
Value cells_to_object(const FieldList& list, const Cell* cells, std::string_view base,
                      const std::vector<Value>& boxes);

}  // namespace volp::volpl
