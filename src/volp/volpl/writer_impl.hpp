// The group writer over any record source. A source is a class with
//
//   size_t size() const;                     // number of records
//   bool is_object(size_t r);                // record r is a map of fields
//   FieldView field(size_t r, size_t k);     // field k of `fields` in record r
//
// Records are visited in order, first to decide the placement of every
// field, then to write them; a source may prepare record r on the first
// field() call for it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "volp/numbers.hpp"
#include "volp/volpl/writer.hpp"

namespace volp::volpl {

namespace write_detail {

// Per field of a group: what its values demand.
enum FieldNeeds : uint8_t {
  kNeedsBlock = 1,     // some value has no inline form
  kUndemotable = 2,    // some value cannot be written inline at all
};

// Scans a text once for what placement depends on.
struct TextTraits {
  bool line_break = false;  // "\n" or "\r"
  bool semicolon = false;
  bool double_quote = false;
  bool single_quote = false;
};
TextTraits text_traits(std::string_view text);

// The field reads plain inline values as int, float or bool.
bool reads_typed(const FieldDecl& field);

void append_declaration(std::string& out, const FieldDecl& field, bool promoted);

// One inline string of field `field`; false (with `what`) when it has no
// inline form that reads back as itself.
bool append_inline_string(std::string& out, std::string_view text, const FieldDecl& field, bool typed,
                          bool first_part, bool last_part, std::string* what);

inline void append_inline(std::string& out, const FieldView& v) {
  switch (v.tag) {
    case FieldView::Tag::Int: append_int(out, v.i); break;
    case FieldView::Tag::Float: write_float(out, v.f); break;
    case FieldView::Tag::Bool: out += v.b ? "true" : "false"; break;
    default: break;  // missing, null; trees never stay inline
  }
}

// A promoted field's value under the record line; false with `what` set.
bool write_block_field(std::string& out, std::string_view name, const FieldView& v, std::string* what);

Error unwritable_field(std::string_view name, const std::string& what);
Error arity_zero();
Error no_fields();

}  // namespace write_detail

// Appends one "!fields" line and the records; nothing is appended on failure.
template <class Source>
Status write_group(std::string& out, const std::vector<FieldDecl>& fields, Source& source) {
  using namespace write_detail;
  using Tag = FieldView::Tag;
  const size_t n = fields.size();
  const size_t count = source.size();
  if (n == 0) {
    if (count > 0) return no_fields();
    return Ok{};
  }

  // 1. Placement, in one pass over the records.
  std::vector<uint8_t> needs(n, 0);
  std::vector<uint8_t> typed(n, 0);
  for (size_t k = 0; k < n; ++k) typed[k] = reads_typed(fields[k]);
  const uint8_t all = kNeedsBlock | kUndemotable;
  for (size_t r = 0; r < count; ++r) {
    if (!source.is_object(r)) continue;
    for (size_t k = 0; k < n; ++k) {
      if (needs[k] == all) continue;
      FieldView v = source.field(r, k);
      if (v.tag == Tag::Tree) {
        needs[k] = all;
      } else if (v.tag == Tag::Str) {
        TextTraits t = text_traits(v.s);
        if (t.line_break) {
          needs[k] = all;
          continue;
        }
        if (t.semicolon) needs[k] |= kUndemotable;
        if (t.double_quote && t.single_quote && inline_needs_quote(v.s, typed[k])) needs[k] |= kNeedsBlock;
      }
    }
  }
  std::vector<uint8_t> promoted(n, 0);
  bool every = true;
  for (size_t k = 0; k < n; ++k) {
    promoted[k] = fields[k].block || (needs[k] & kNeedsBlock);
    every = every && promoted[k];
  }
  if (every) {
    // 2. Demotion: the field list needs one inline field.
    size_t keep = n;
    for (size_t k = 0; k < n && keep == n; ++k) {
      if (!fields[k].block && !(needs[k] & kUndemotable)) keep = k;
    }
    if (keep == n) return arity_zero();
    promoted[keep] = 0;
  }
  size_t first_inline = n;
  size_t last_inline = n;
  for (size_t k = 0; k < n; ++k) {
    if (promoted[k]) continue;
    if (first_inline == n) first_inline = k;
    last_inline = k;
  }

  // 3. The field list line.
  const size_t mark = out.size();
  out.reserve(out.size() + count * write_bytes_per_record + write_bytes_per_record);
  out += "!fields ";
  for (size_t k = 0; k < n; ++k) {
    if (k) out += "; ";
    append_declaration(out, fields[k], promoted[k]);
  }
  out += '\n';

  // 4. The records.
  std::string what;
  for (size_t r = 0; r < count; ++r) {
    if (!source.is_object(r)) {
      out += ";\n";
      continue;
    }
    const size_t start = out.size();
    bool any = false;
    for (size_t k = first_inline; k < n; ++k) {
      if (promoted[k]) continue;
      if (k != first_inline) out += "; ";
      FieldView v = source.field(r, k);
      if (v.tag == Tag::Str) {
        if (!append_inline_string(out, v.s, fields[k], typed[k], k == first_inline, k == last_inline, &what)) {
          out.resize(mark);
          return unwritable_field(fields[k].name, what);
        }
      } else {
        append_inline(out, v);
      }
      any = any || (v.tag != Tag::Missing && v.tag != Tag::Null);
    }
    // A record line must never be blank: an empty line is not a record.
    if (!any || out.size() == start) {
      out.resize(start);
      out += ';';
    }
    out += '\n';
    for (size_t k = 0; k < n; ++k) {
      if (!promoted[k]) continue;
      FieldView v = source.field(r, k);
      if (v.tag == Tag::Missing || v.tag == Tag::Null) continue;
      if (!write_block_field(out, fields[k].name, v, &what)) {
        out.resize(mark);
        return unwritable_field(fields[k].name, what);
      }
    }
  }
  return Ok{};
}

}  // namespace volp::volpl
