// A whole VOLPL document in memory, and its JSON and NDJSON exports.
//
// Records are kept compactly: one 16-byte cell per field, strings as
// offsets into the input text (which the document owns or borrows), block
// values as boxed Values. record(i) rebuilds a record's Object on demand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "volp/limits.hpp"
#include "volp/result.hpp"
#include "volp/value.hpp"
#include "volp/volpl/cells.hpp"
#include "volp/volpl/types.hpp"

namespace volp::volpl {

class VolplDocument {
 public:
  VolplDocument() = default;
  VolplDocument(VolplDocument&&) noexcept = default;
  VolplDocument& operator=(VolplDocument&&) noexcept = default;
  VolplDocument(const VolplDocument&) = delete;
  VolplDocument& operator=(const VolplDocument&) = delete;

  uint32_t version = volpl_version;
  std::vector<uint64_t> record_lines;         // per record: its record line
  std::vector<uint32_t> record_field_lists;   // per record: the field list it was read under
  std::vector<Diagnostic> diagnostics;        // every record's, in record order, then the trailing ones
  std::vector<FieldList> field_lists;         // declaration order

  size_t size() const { return record_cells_.size(); }
  // The record's cells, one per field of its field list.
  const Cell* cells(size_t record) const { return record_cells_[record]; }
  const FieldList& field_list_of(size_t record) const { return field_lists[record_field_lists[record]]; }
  // What string cells point into.
  std::string_view text() const { return text_; }
  const std::vector<Value>& boxes() const { return boxes_; }

  // Record `i` as an Object of every declared field, in declaration order.
  Value record(size_t i) const;

  // "[" + the records as canonical JSON joined by "," + "]".
  std::string to_json() const;
  // Each record as canonical JSON followed by "\n".
  std::string to_ndjson() const;

  // Adds a built record; its string cells are moved from its record line to
  // offsets into text(), which must hold that line.
  void append(RecordCells& record);

 private:
  friend Result<VolplDocument> parse_lines_borrowed(std::string_view, bool, uint64_t);
  friend Result<VolplDocument> parse_lines_with(std::string, bool);

  // Cells live in chunks that never move, so a record keeps one pointer.
  struct Chunk {
    std::unique_ptr<Cell[]> cells;
    size_t capacity = 0;
    size_t used = 0;
  };
  Cell* allocate(size_t n);

  std::vector<const Cell*> record_cells_;
  std::vector<Chunk> chunks_;
  std::vector<Value> boxes_;
  std::string_view text_;
  std::shared_ptr<const std::string> owned_text_;
};

// The whole-document parse over a text the document keeps a copy of.
Result<VolplDocument> parse_lines_with(std::string text, bool validate);
// The same over a text the caller keeps alive for the document's life
// (the Python binding holds the str). `max_records` is the in-memory
// record limit; tests pass a small one.
Result<VolplDocument> parse_lines_borrowed(std::string_view text, bool validate,
                                           uint64_t max_records = max_volpl_records);

// parse_lines_with followed by to_json / to_ndjson, without keeping the
// records: each is written as soon as it is built. Same errors, same text.
Result<std::string> volpl_to_json(std::string_view text, bool validate, uint64_t max_records = max_volpl_records);
Result<std::string> volpl_to_ndjson(std::string_view text, bool validate,
                                    uint64_t max_records = max_volpl_records);

}  // namespace volp::volpl
