// Record building: one record line and its block text into one value per
// declared field, with the soft diagnostics found on the way. Nothing here
// fails: every problem is a diagnostic and the field involved gets null.
#include "volp/volpl/record.hpp"

#include "volp/numbers.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "volp/limits.hpp"
#include "volp/numbers.hpp"
#include "volp/parser.hpp"
#include "volp/pattern.hpp"
#include "volp/unicode.hpp"
#include "volp/volpl/reader.hpp"

namespace volp::volpl {

namespace {

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_space_or_tab(char c) { return c == ' ' || c == '\t'; }

// Patterns longer than this are never compiled.
constexpr size_t max_pattern_bytes = 256;

// The double nearest to a decimal text that from_chars already accepted up
// to its end, or that it refused only as out of range: the nearest double
// is then infinite (overflow) or zero (underflow), told apart by the
// magnitude of the text.
double nearest_double(std::string_view text) {
  // from_chars gives the value directly unless it reports out of range; only then is the magnitude
  // estimated below.
  double value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  (void)ptr;
  if (ec != std::errc::result_out_of_range) return value;
  bool negative = !text.empty() && text[0] == '-';
  // Decimal exponent of the first significant digit, plus the exponent part.
  int64_t magnitude = 0;
  // magnitude ends as the count of integer digits, or as minus the count of zeros right after the
  // point when the integer part is zero: 123.4 gives 3, 0.001 gives -2, so a positive total means
  // a value of at least 1.
  bool seen_nonzero = false;
  bool after_point = false;
  size_t i = negative ? 1 : 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c == '.') {
      after_point = true;
    } else if (is_digit(c)) {
      if (!seen_nonzero) {
        if (c != '0') {
          seen_nonzero = true;
          if (!after_point) magnitude = 1;
        } else if (after_point) {
          --magnitude;
        }
      } else if (!after_point) {
        // Capped at 2^40, as the exponent is below, so huge digit runs cannot overflow the int64;
        // the cap is far past any exponent a double reaches.
        if (magnitude < (int64_t{1} << 40)) ++magnitude;
      }
    } else {
      break;  // exponent
    }
  }
  // An exponent part shifts the magnitude: `1e400` gives 1 + 400 = 401 and so infinity, while
  // `0.5e-400` gives 0 - 400 and so zero.
  if (i < text.size()) {
    ++i;  // "e" or "E"
    bool exp_negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) exp_negative = text[i++] == '-';
    int64_t exponent = 0;
    for (; i < text.size(); ++i) {
      if (exponent < (int64_t{1} << 40)) exponent = exponent * 10 + (text[i] - '0');
    }
    magnitude += exp_negative ? -exponent : exponent;
  }
  // A magnitude of zero or below means the out-of-range result was an underflow, so it becomes
  // zero with the text's sign kept.
  double result = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  return negative ? -result : result;
}

// A string cell stores the text's byte offset from base and its length, so text must be a view
// into base.
inline Cell string_cell(std::string_view text, std::string_view base, bool ascii) {
  return Cell::string(static_cast<uint64_t>(text.data() - base.data()), text.size(), ascii);
}

// Digits of at most this many never overflow an int64.
constexpr size_t safe_int_digits = 18;

// The value of an optional "-" and ASCII digits (already checked), or
// nothing on overflow.
inline std::optional<int64_t> digits_value(std::string_view text, bool negative, uint64_t fast, size_t digits) {
  // Up to 18 digits, the caller's accumulated value is exact and below INT64_MAX. Longer runs,
  // where that value may have wrapped, are reparsed by from_chars, which reports overflow:
  // 9223372036854775808 gives nothing.
  if (digits <= safe_int_digits) return negative ? -static_cast<int64_t>(fast) : static_cast<int64_t>(fast);
  int64_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// The untyped scalar cast: true/false/null, integers that fit, plain
// decimals with digits on both sides of the point, else the text itself.
Cell cast_cell(std::string_view t, std::string_view base, bool ascii) {
  // Examples: `true` becomes a boolean, `-12` an integer and `3.50` a float, while `1.`, `.5`,
  // `1e3`, `+1` and an integer too large for int64 all stay strings.
  size_t n = t.size();
  if (n == 0) return string_cell(t, base, ascii);
  char first = t[0];
  if (n == 4 && first == 't' && std::memcmp(t.data(), "true", 4) == 0) return Cell::boolean(true);
  if (n == 4 && first == 'n' && std::memcmp(t.data(), "null", 4) == 0) return Cell::null();
  if (n == 5 && first == 'f' && std::memcmp(t.data(), "false", 5) == 0) return Cell::boolean(false);
  bool negative = first == '-';
  size_t i = negative ? 1 : 0;
  if (i < n && is_digit(t[i])) {
    uint64_t value = 0;
    size_t j = i;
    for (; j < n && is_digit(t[j]); ++j) value = value * 10 + static_cast<uint64_t>(t[j] - '0');
    if (j == n) {
      if (std::optional<int64_t> v = digits_value(t, negative, value, j - i)) return Cell::integer(*v);
    } else if (t[j] == '.' && j + 1 < n) {
      size_t k = j + 1;
      while (k < n && is_digit(t[k])) ++k;
      // The text is known to be plain digits around a point, so nearest_double sees no exponent,
      // and an overlong integer part gives infinity.
      if (k == n) return Cell::floating(nearest_double(t));
    }
  }
  return string_cell(t, base, ascii);
}

// Boxed cells are not resolved here; callers that hold the boxes handle them first, and a boxed
// cell reaching this switch yields null.
Value cell_value_impl(const Cell& cell, std::string_view base) {
  switch (cell.kind) {
    case CellKind::Null: return Value();
    case CellKind::False: return Value(false);
    case CellKind::True: return Value(true);
    case CellKind::Int: return Value(cell.i);
    case CellKind::Float: return Value(cell.f);
    case CellKind::Str: return Value(base.substr(cell.off, cell.len));
    case CellKind::Boxed: break;
  }
  return Value();
}

// A field value seen by the validating checks, whichever form it is in.
struct ValueView {
  // Only the member matching kind is meaningful: text for strings, and i, f or b for the others.
  // For a string cell, text views the record line.
  Kind kind = Kind::Null;
  std::string_view text;
  int64_t i = 0;
  double f = 0;
  bool b = false;
};

// A boxed value's scalar is read by its kind; boxed values of any other kind carry only their
// kind.
ValueView view_of(const Cell& cell, std::string_view base, const std::vector<Value>& boxes) {
  ValueView v;
  switch (cell.kind) {
    case CellKind::Null: v.kind = Kind::Null; break;
    case CellKind::False: v.kind = Kind::Bool; break;
    case CellKind::True: v.kind = Kind::Bool; v.b = true; break;
    case CellKind::Int: v.kind = Kind::Int; v.i = cell.i; break;
    case CellKind::Float: v.kind = Kind::Float; v.f = cell.f; break;
    case CellKind::Str: v.kind = Kind::String; v.text = base.substr(cell.off, cell.len); break;
    case CellKind::Boxed: {
      const Value& value = boxes[cell.box];
      v.kind = value.kind();
      switch (v.kind) {
        case Kind::String: v.text = value.as_string(); break;
        case Kind::Int: v.i = value.as_int(); break;
        case Kind::Float: v.f = value.as_float(); break;
        case Kind::Bool: v.b = value.as_bool(); break;
        default: break;
      }
      break;
    }
  }
  return v;
}

// The list of allowed values as a violation quotes it: in full up to this
// many bytes, then cut on a character boundary and marked "…", so that a
// declaration listing megabytes of values cannot make every failing record
// carry a copy of them.
constexpr size_t max_enum_quote_bytes = 256;

// The first failing constraint of field k, or nothing.
std::optional<std::string> check_constraints(const FieldList& list, size_t k, const ValueView& v) {
  // Checks run in a fixed order (required, type, enum, range, pattern) and the first failure is
  // the one returned.
  const FieldDecl& field = list.fields[k];
  const Constraints& c = field.constraints;
  const std::string& name = field.name;
  bool is_null = v.kind == Kind::Null;
  // For a required field an empty string also fails. For an optional field a null value passes
  // every other check.
  if (c.required) {
    if (is_null || (v.kind == Kind::String && v.text.empty())) return "`" + name + "` is required";
  } else if (is_null) {
    return std::nullopt;
  }
  // A type name other than the four listed sets no rule and passes; `float` also accepts an
  // integer.
  if (c.type_name) {
    const std::string& t = *c.type_name;
    bool ok = true;
    if (t == "int") ok = v.kind == Kind::Int;
    else if (t == "float") ok = v.kind == Kind::Int || v.kind == Kind::Float;
    else if (t == "bool") ok = v.kind == Kind::Bool;
    else if (t == "string") ok = v.kind == Kind::String;
    if (!ok) return "`" + name + "` expected type `" + t + "`";
  }
  if (c.enum_values) {
    // The value is compared in text form: an integer as its decimal digits, a float through
    // append_plain_number, a bool as true or false, and other kinds as empty text.
    std::string text;
    switch (v.kind) {
      case Kind::String: text.assign(v.text); break;
      case Kind::Int: text = std::to_string(v.i); break;
      case Kind::Float: append_plain_number(text, v.f); break;
      case Kind::Bool: text = v.b ? "true" : "false"; break;
      default: break;
    }
    if (!list.enum_contains(k, text)) {
      std::string values;
      // Values are quoted one by one, each append capped a few bytes past the bound, until the
      // bound is passed. The result is then cut on a character boundary and the marker appended.
      for (size_t i = 0; i < c.enum_values->size() && values.size() <= max_enum_quote_bytes; ++i) {
        if (i) values += '|';
        // A few bytes past the bound are kept so the cut can find a boundary.
        std::string_view value = (*c.enum_values)[i];
        values.append(value.substr(0, max_enum_quote_bytes + 4 - values.size()));
      }
      if (values.size() > max_enum_quote_bytes) {
        values.resize(utf8_floor(values, max_enum_quote_bytes));
        values += "\xe2\x80\xa6";
      }
      return "`" + name + "` must be one of [" + values + "]";
    }
  }
  // Numbers compare by value and a string by its byte length, so `abc` against max 2 fails with
  // value 3; bools skip the range check.
  if (c.min || c.max) {
    std::optional<double> number;
    if (v.kind == Kind::Int) number = static_cast<double>(v.i);
    else if (v.kind == Kind::Float) number = v.f;
    else if (v.kind == Kind::String) number = static_cast<double>(v.text.size());
    if (number) {
      if (c.min && *number < *c.min) {
        return "`" + name + "` value " + plain_number(*number) + " is below min " + plain_number(*c.min);
      }
      if (c.max && *number > *c.max) {
        return "`" + name + "` value " + plain_number(*number) + " exceeds max " + plain_number(*c.max);
      }
    }
  }
  // A pattern longer than max_pattern_bytes is never run. When pattern_search gives no answer, no
  // violation is reported; only a definite non-match fails.
  if (c.pattern && v.kind == Kind::String && c.pattern->size() <= max_pattern_bytes) {
    std::optional<bool> matched = pattern_search(*c.pattern, v.text);
    if (matched && !*matched) return "`" + name + "` does not match pattern /" + *c.pattern + "/";
  }
  return std::nullopt;
}

[[gnu::cold, gnu::noinline]] std::string cast_failed_message(const FieldDecl& field, std::string_view text) {
  return "field `" + field.name + "`: `" + elide(text) + "` is not a valid " + *field.effective_type();
}

// Each diagnostic is tagged with out.index, which build_cells sets before adding any.
void add_diagnostic(RecordCells& out, DiagnosticKind kind, uint64_t line, std::string message) {
  Diagnostic d;
  d.message = std::move(message);
  d.record_index = out.index;
  d.line = line;
  d.kind = kind;
  out.diagnostics.push_back(std::move(d));
}

// The block key line map, built the first time a diagnostic needs it.
class KeyLines {
 public:
  // Holds a reference, so it must not outlive the source it was built from.
  KeyLines(const RecordSource& source) : source_(source) {}
  // The key map is built on the first lookup only, so records with no block diagnostics never scan
  // their block. A key not found, or a record without a block, falls back to the record line.
  uint64_t line_of(std::string_view key) {
    if (!built_) {
      if (source_.block_line) map_ = block_key_lines(source_.block_text, *source_.block_line);
      built_ = true;
    }
    auto it = map_.find(key);
    return it == map_.end() ? source_.line : it->second;
  }

 private:
  const RecordSource& source_;
  std::unordered_map<std::string_view, uint64_t> map_;
  bool built_ = false;
};

}  // namespace

// Trims only ASCII spaces and tabs, from both ends.
std::string_view trim_wsp(std::string_view text) {
  size_t start = 0;
  size_t end = text.size();
  while (start < end && is_space_or_tab(text[start])) ++start;
  while (end > start && is_space_or_tab(text[end - 1])) --end;
  return text.substr(start, end - start);
}

Cell cast_inline_cell(std::string_view text, std::string_view base, bool ascii) {
  // A text wrapped in matching quotes stays a string with its quotes included, so `'1'` is not
  // cast to an integer. build_cells reaches this for a part such as `"a"b"`, whose closing quote
  // is not followed by `;` or the end.
  if (text.size() >= 2 && (text[0] == '"' || text[0] == '\'') && text.back() == text[0]) {
    return string_cell(text, base, ascii);
  }
  return cast_cell(text, base, ascii);
}

Value cast_inline(std::string_view text) {
  // The text serves as its own base, so the string cell's offset resolves against it.
  Cell cell = cast_inline_cell(text, text, false);
  return cell_value_impl(cell, text);
}

std::optional<int64_t> inline_int(std::string_view text) {
  // A leading `+` is accepted here, unlike in the untyped cast, and is dropped before from_chars,
  // which would refuse it; `+` or `-` alone gives nothing, and `+42` gives 42.
  bool negative = !text.empty() && text[0] == '-';
  size_t i = (!text.empty() && (text[0] == '+' || negative)) ? 1 : 0;
  if (i == text.size()) return std::nullopt;
  uint64_t value = 0;
  for (size_t j = i; j < text.size(); ++j) {
    if (!is_digit(text[j])) return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(text[j] - '0');
  }
  return digits_value(text[0] == '+' ? text.substr(1) : text, negative, value, text.size() - i);
}

// Accepts an optional sign, digits with an optional fraction (`.5` and `5.` both count), and an
// exponent that must have digits. `1e`, `.`, `inf` and `nan` give nothing.
std::optional<double> inline_float(std::string_view text) {
  size_t n = text.size();
  size_t i = (n > 0 && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
  size_t digits = 0;
  while (i < n && is_digit(text[i])) ++i, ++digits;
  if (i < n && text[i] == '.') {
    ++i;
    while (i < n && is_digit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < n && is_digit(text[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != n) return std::nullopt;
  double value = nearest_double(text[0] == '+' ? text.substr(1) : text);
  // An overflowing text such as `1e400` becomes infinity and is refused; an underflowing one
  // becomes zero and is kept.
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

// First finds the block's base indentation, then maps only keys written at that indentation to
// their document line; deeper, nested keys are ignored.
std::unordered_map<std::string_view, uint64_t> block_key_lines(std::string_view block, uint64_t first_line) {
  std::unordered_map<std::string_view, uint64_t> map;
  // Pass 1: the base indentation over the non-blank lines.
  size_t base = std::string_view::npos;
  for (size_t start = 0; start <= block.size();) {
    size_t nl = block.find('\n', start);
    size_t end = nl == std::string_view::npos ? block.size() : nl;
    std::string_view line = block.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t indent = leading_ws(line);
    if (indent < line.size()) base = std::min(base, indent);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  if (base == std::string_view::npos) return map;
  // Pass 2: the keys written at the base indentation.
  uint64_t number = 0;
  // number counts every physical line of the block, blank ones too. Since the block text starts at
  // its first non-blank line and keeps the lines in between, first_line + number is the document
  // line.
  for (size_t start = 0; start <= block.size(); ++number) {
    size_t nl = block.find('\n', start);
    size_t end = nl == std::string_view::npos ? block.size() : nl;
    std::string_view line = block.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t indent = leading_ws(line);
    if (indent < line.size() && indent == base && !trim(line).empty()) {
      char c = line[indent];
      // A line starting with one of these characters holds no plain key and is not mapped.
      if (!std::strchr("!#(-/:[", c) || c == '\0') {
        size_t key_end = indent;
        while (key_end < line.size()) {
          char k = line[key_end];
          if (k == ' ' || k == '\t' || k == '(' || k == ':' || k == '[') break;
          ++key_end;
        }
        // emplace keeps the first line when the same key appears twice.
        map.emplace(line.substr(indent, key_end - indent), first_line + number);
      }
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return map;
}

// Non-finite values get fixed spellings; every other value is written positionally by
// append_float_positional.
void append_plain_number(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += std::isnan(value) ? "NaN" : (value < 0 ? "-inf" : "inf");
    return;
  }
  append_float_positional(out, value);
}

std::string plain_number(double value) {
  std::string out;
  append_plain_number(out, value);
  return out;
}

Value cell_to_value(const Cell& cell, std::string_view base, const std::vector<Value>& boxes) {
  // Boxed cells resolve through the boxes vector, which is left intact, so a record can be rebuilt
  // any number of times.
  if (cell.kind == CellKind::Boxed) return boxes[cell.box];
  return cell_value_impl(cell, base);
}

Value cells_to_object(const FieldList& list, const Cell* cells, std::string_view base,
                      const std::vector<Value>& boxes) {
  Object object;
  // Fields are appended in declaration order; append_unique suits this because parse_field_list
  // refuses duplicate names.
  object.reserve(list.fields.size());
  for (size_t k = 0; k < list.fields.size(); ++k) {
    object.append_unique(list.fields[k].name, cell_to_value(cells[k], base, boxes));
  }
  return Value(std::move(object));
}

// Fills a reused RecordCells in three passes over the same cells: inline parts by position, block
// values by key, then constraint checks when validating. Each problem becomes a diagnostic and
// leaves its cell untouched.
void ReaderCore::build_cells(size_t field_list, const RecordSource& source, RecordCells& out) {
  const FieldList& list = field_lists_[field_list];
  const std::vector<FieldDecl>& fields = list.fields;
  out.clear();
  out.cells.resize(fields.size());
  // The orphan lines met since the previous record come first.
  out.diagnostics.swap(pending_diagnostics_);
  // record_count_ advances here, so each built record takes the next index, even one full of
  // diagnostics.
  out.index = record_count_++;
  out.line = source.line;
  out.field_list = field_list;
  // String cells hold offsets from the record line, which base records for later resolution.
  out.base = source.record_line;
  if (source.truncated) {
    add_diagnostic(out, DiagnosticKind::RecordTruncated, source.line,
                   "record is " + std::to_string(source.total_bytes) + " bytes, truncated to the " +
                       std::to_string(max_volpl_record_bytes) + " byte limit");
  }

  // Inline values.
  std::string_view line = source.record_line;
  // A record line that is only `;` has no inline parts: every inline field stays untouched and no
  // count diagnostic is added.
  bool only_separator = !line.empty() && (line[0] == ';' || ws_len_at(line) > 0) && trim(line) == ";";
  if (!only_separator) {
    // source.ascii, when set to 0 or 1, spares scanning the line.
    bool ascii = source.ascii >= 0 ? source.ascii == 1 : is_ascii(line);
    // inline_types is used only when it covers every field; otherwise each part's type is derived
    // from its field.
    bool typed = list.inline_types.size() == fields.size();
    const char* begin = line.data();
    const char* end = begin + line.size();
    const char* p = begin;
    size_t parts = 0;
    size_t cursor = 0;  // next field that may take a part
    while (true) {
      while (p < end && is_space_or_tab(*p)) ++p;
      std::string_view part;
      bool quoted = false;
      bool more = false;
      // A quoted part counts only when its closing quote is followed by nothing but spaces or tabs
      // and then `;` or the end: `"a;b" ; 3` gives the parts `a;b` and `3`.
      if (p < end && (*p == '"' || *p == '\'')) {
        const char* close = static_cast<const char*>(std::memchr(p + 1, *p, static_cast<size_t>(end - p - 1)));
        if (close) {
          const char* k = close + 1;
          while (k < end && is_space_or_tab(*k)) ++k;
          if (k == end || *k == ';') {
            quoted = true;
            part = std::string_view(p + 1, static_cast<size_t>(close - p - 1));
            more = k < end;
            p = more ? k + 1 : k;
          }
        }
      }
      // Otherwise the part runs to the next `;` with trailing spaces and tabs removed; leading
      // ones were skipped above.
      if (!quoted) {
        const char* q = p;
        while (q < end && *q != ';') ++q;
        const char* stop = q;
        while (stop > p && is_space_or_tab(stop[-1])) --stop;
        part = std::string_view(p, static_cast<size_t>(stop - p));
        more = q < end;
        p = more ? q + 1 : q;
      }
      // Every part is counted, even past the last field, for the count diagnostics below.
      ++parts;
      while (cursor < fields.size() && fields[cursor].block) ++cursor;
      if (cursor < fields.size()) {
        const FieldDecl& field = fields[cursor];
        Cell& cell = out.cells[cursor];
        ++cursor;
        // A quoted part is always a string whatever the field's type, so `"12"` stays text even in
        // an int field.
        if (quoted) {
          cell = string_cell(part, line, ascii);
        } else if (!part.empty()) {
          bool failed = false;
          InlineType type = typed ? list.inline_types[cursor - 1] : inline_type_of(field);
          switch (type) {
            case InlineType::Untyped:
              cell = cast_inline_cell(part, line, ascii);
              break;
            case InlineType::String:
              cell = string_cell(part, line, ascii);
              break;
            case InlineType::Int:
              if (std::optional<int64_t> v = inline_int(part)) cell = Cell::integer(*v);
              else failed = true;
              break;
            case InlineType::Float:
              if (std::optional<double> v = inline_float(part)) cell = Cell::floating(*v);
              else failed = true;
              break;
            case InlineType::Bool:
              if (part == "true") cell = Cell::boolean(true);
              else if (part == "false") cell = Cell::boolean(false);
              else failed = true;
              break;
          }
          // A failed typed cast leaves the cell untouched and quotes the text that failed.
          if (failed) {
            add_diagnostic(out, DiagnosticKind::CastFailed, source.line, cast_failed_message(field, part));
          }
        }
      }
      if (!more) break;
    }
    // With arity 3, `a;b` has 2 parts and 1 missing field, and `a;b;c;d` has 1 extra; a trailing
    // `;` as in `a;b;` adds an empty third part.
    uint64_t assigned = std::min<uint64_t>(parts, list.arity);
    uint64_t missing = list.arity - assigned;
    if (missing > 0) {
      add_diagnostic(out, DiagnosticKind::MissingFields, source.line,
                     "record has " + std::to_string(parts) + " inline part(s), field list declares " +
                         std::to_string(list.arity) + "; " + std::to_string(missing) +
                         " trailing field(s) set to null");
    } else if (parts > list.arity) {
      add_diagnostic(out, DiagnosticKind::ExtraFields, source.line,
                     "record has " + std::to_string(parts) + " inline part(s), field list declares " +
                         std::to_string(list.arity) + "; " + std::to_string(parts - list.arity) + " discarded");
    }
  }

  // Block values, by key in byte order.
  KeyLines key_lines(source);
  // A block made only of whitespace is not parsed.
  if (!trim(source.block_text).empty()) {
    ParseResult block = parse_with(source.block_text, false);
    Object& root = block.root.as_object();
    std::vector<ObjectEntry*> entries;
    entries.reserve(root.size());
    for (ObjectEntry& e : root) entries.push_back(&e);
    // Entries are visited sorted by key_less, so both the box order and the diagnostics follow key
    // order, not the order the block was written in.
    std::sort(entries.begin(), entries.end(),
              [](const ObjectEntry* a, const ObjectEntry* b) { return key_less(a->key, b->key); });
    for (ObjectEntry* e : entries) {
      // list.find gives the field's index, or a negative value when no field has that name.
      ptrdiff_t pos = list.find(e->key);
      if (pos >= 0 && fields[static_cast<size_t>(pos)].block) {
        // The value is moved into out.boxes and the cell keeps its index there.
        out.cells[static_cast<size_t>(pos)] = Cell::boxed(out.boxes.size());
        out.boxes.push_back(std::move(e->value));
      } else if (pos >= 0) {
        add_diagnostic(out, DiagnosticKind::BlockFieldNotDeclared, key_lines.line_of(e->key),
                       "block key `" + e->key + "` matches a field that is not declared [block]; inline value kept");
      } else {
        add_diagnostic(out, DiagnosticKind::UnknownBlockKey, key_lines.line_of(e->key),
                       "block key `" + e->key + "` matches no declared field");
      }
    }
  }

  // Validating mode: the first failing check of each field.
  if (validate_) {
    // Each field yields at most one violation. A block field's violation points at its key's line,
    // or at the record line when the key is absent or not at the block's base indentation.
    for (size_t k = 0; k < fields.size(); ++k) {
      const FieldDecl& field = fields[k];
      std::optional<std::string> violation = check_constraints(list, k, view_of(out.cells[k], line, out.boxes));
      if (!violation) continue;
      uint64_t at = field.block ? key_lines.line_of(field.name) : source.line;
      add_diagnostic(out, DiagnosticKind::ConstraintViolation, at, std::move(*violation));
    }
  }
}

// Builds through build_cells into a local RecordCells and then assembles the Object. Boxed values
// can be moved out because the local cells are discarded afterwards.
VolplRecord ReaderCore::build(size_t field_list, const RecordSource& source) {
  RecordCells cells;
  build_cells(field_list, source, cells);
  VolplRecord record;
  const FieldList& list = field_lists_[field_list];
  Object object;
  object.reserve(list.fields.size());
  for (size_t k = 0; k < list.fields.size(); ++k) {
    const Cell& cell = cells.cells[k];
    Value value = cell.kind == CellKind::Boxed ? std::move(cells.boxes[cell.box])
                                               : cell_value_impl(cell, cells.base);
    object.append_unique(list.fields[k].name, std::move(value));
  }
  record.value = Value(std::move(object));
  record.diagnostics = std::move(cells.diagnostics);
  record.index = cells.index;
  record.line = cells.line;
  record.field_list = cells.field_list;
  return record;
}

}  // namespace volp::volpl
