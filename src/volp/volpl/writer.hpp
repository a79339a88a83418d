// The VOLPL writer: records and a list of field declarations into canonical
// VOLPL text. Per group of records it decides which fields stay inline on the
// record line and which are written as [block] fields in VOLP text under it,
// quotes inline strings only where reading them back would change them, and
// writes block values in the indentation syntax of the text format.
//
// The writer reads records through a source (see writer_impl.hpp), so that a
// Value tree, a parsed document and the Python binding's compact snapshot of
// Python records are all written by the same code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "volp/result.hpp"
#include "volp/value.hpp"
#include "volp/volpl/document.hpp"
#include "volp/volpl/types.hpp"

namespace volp::volpl {

// Nesting below a block field's key beyond which nothing is written.
inline constexpr size_t max_volpl_write_depth = 64;
// Output reserved per record before a group is written.
inline constexpr size_t write_bytes_per_record = 64;

// What the writer sees of one field of one record.
struct FieldView {
  enum class Tag : uint8_t { Missing, Null, Bool, Int, Float, Str, Tree };
  Tag tag = Tag::Missing;
  bool b = false;
  int64_t i = 0;
  double f = 0;
  std::string_view s;
  const Value* tree = nullptr;  // an Array or an Object

  static FieldView missing() { return FieldView(); }
  static FieldView of(const Value& value);
};

// The one-line VOLP text of a scalar appended to `out`; false (and nothing
// appended) when it has none: arrays, objects, texts holding "\n", texts
// holding a comment marker (" #", " //", which quotes do not protect), and
// texts that need quotes but hold both quote characters.
bool append_volp_scalar(std::string& out, const Value& value);
bool append_volp_string(std::string& out, std::string_view text);

// `key |+` at `indent` spaces, then every piece of `text` split at "\n"
// two spaces deeper.
void write_volp_multiline(std::string& out, std::string_view key, std::string_view text, size_t indent);

// One key and its value in VOLP text. False when the value holds something
// with no VOLP text form (a list item that is a list, an empty object or a
// text without a one-line form, or an object item whose values are all
// nested); `what` then describes it.
bool write_volp_entry(std::string& out, std::string_view key, const Value& value, size_t indent, size_t depth,
                      std::string* what);

// Whether an inline text must be quoted to read back as itself. `typed`:
// the field reads plain values as int, float or bool.
bool inline_needs_quote(std::string_view text, bool typed = false);

// Number texts: the shortest digits placed positionally, no fractional part
// for whole values (trim_float: "min:" and "max:"); write_float adds ".0"
// when there is no "." and writes nothing for NaN and infinities.
void trim_float(std::string& out, double value);
void write_float(std::string& out, double value);

// "!volpl 1\n", then one group of the records under `fields`.
Result<std::string> write_lines(const std::vector<FieldDecl>& fields, const std::vector<Value>& records);

// "!volpl 1\n", then the document's records in runs of consecutive records
// read under the same field list, each run written as one group.
Result<std::string> write_document(const VolplDocument& doc);

// The Unwritable error of the writer (line 0).
Error unwritable(std::string message);

}  // namespace volp::volpl
