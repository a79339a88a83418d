// The VOLPL reader core: physical lines, the prologue search, line
// classification, the field-list grammar and the state machine that hands
// out one record at a time. Record building (record.cpp) turns a record's
// source into its values and diagnostics.
//
// A document opens with "!volpl 1", declares its columns with "!fields"
// lines, and holds one record per record line; fields declared [block]
// take their values from the indented VOLP text under the record line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "volp/result.hpp"
#include "volp/volpl/cells.hpp"
#include "volp/volpl/types.hpp"

namespace volp::volpl {

// One physical line: [start, end) in the text ("\n" and one trailing "\r"
// excluded) and its 1-based number.
struct LineRef {
  size_t start = 0;
  size_t end = 0;
  uint64_t number = 0;
};

enum class LineClass : uint8_t { NotRecord, Record };

// The version of a prologue line (already trimmed), or the hard error.
Result<uint32_t> parse_prologue(std::string_view line, uint64_t line_number);

// The field-list grammar over a whole "!fields" line (already trimmed);
// `existing_lists` is the number of field lists declared before it.
Result<FieldList> parse_field_list(std::string_view line, uint64_t line_number, size_t existing_lists);

class ReaderCore {
 public:
  // Positions a reader after the prologue, or the prologue's hard error.
  static Result<ReaderCore> start(std::string_view text, bool validate);
  // A reader with no text of its own (the file stream feeds it lines
  // itself): it runs the prologue search through prologue_line, then
  // classify, note_orphan and build per line and record.
  static ReaderCore detached(bool validate);

  // One line of the prologue search, already trimmed: true once this line
  // was the prologue (the version is then set), false for a line the
  // search skips, or the prologue's hard error.
  Result<bool> prologue_line(std::string_view line, uint64_t line_number);
  // The error for a text that ended before its prologue.
  static Error missing_prologue(uint64_t lines_read);
  // The error for a record line read before any field list.
  static Error missing_field_list(uint64_t line_number);

  // The next record, nothing at the end, or a hard error. The same text
  // must be passed on every call; after the end or an error every call
  // yields nothing.
  Result<std::optional<VolplRecord>> next_item(std::string_view text);

  // The allocation-light form used by the whole-document parse: finds the
  // next record and builds it into `out` (reused between calls). False at
  // the end.
  Result<bool> next_cells(std::string_view text, RecordCells& out);

  // The next record's source without building it (the block text and
  // record line are views into `text`). Nothing at the end.
  Result<std::optional<RecordSource>> next_source(std::string_view text);

  std::optional<LineRef> read_line(std::string_view text);
  // Classifies a trimmed, non-empty, non-indented line; a valid "!fields"
  // line is added to the field lists here.
  Result<LineClass> classify(std::string_view line, uint64_t line_number);
  void note_orphan(std::string_view line, uint64_t line_number);

  // Record building (record.cpp). Never fails; consumes the pending
  // diagnostics and advances record_count.
  VolplRecord build(size_t field_list, const RecordSource& source);
  void build_cells(size_t field_list, const RecordSource& source, RecordCells& out);

  const std::vector<FieldList>& field_lists() const { return field_lists_; }
  std::vector<FieldList>& field_lists() { return field_lists_; }
  std::optional<size_t> current_field_list() const { return current_field_list_; }
  std::vector<Diagnostic>& pending_diagnostics() { return pending_diagnostics_; }
  uint64_t record_count() const { return record_count_; }
  uint32_t version() const { return version_; }
  bool validate() const { return validate_; }
  bool done() const { return done_; }
  void set_done() { done_ = true; }
  uint64_t lines_read() const { return next_line_ - 1; }

 private:
  ReaderCore() = default;
  Error fail(Error error) {
    done_ = true;
    return error;
  }

  std::optional<LineRef> pending_line_;
  std::vector<FieldList> field_lists_;
  std::optional<size_t> current_field_list_;
  std::vector<Diagnostic> pending_diagnostics_;
  size_t pos_ = 0;
  uint64_t next_line_ = 1;
  uint64_t record_count_ = 0;
  uint32_t version_ = 0;
  bool in_block_comment_ = false;
  bool done_ = false;
  bool validate_ = false;
};

}  // namespace volp::volpl
