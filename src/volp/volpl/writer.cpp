#include "volp/volpl/writer.hpp"

#include <cmath>
#include <cstring>
#include <utility>

#include "volp/numbers.hpp"
#include "volp/unicode.hpp"
#include "volp/volpl/record.hpp"
#include "volp/volpl/writer_impl.hpp"

namespace volp::volpl {

namespace {

inline bool is_space_or_tab(char c) { return c == ' ' || c == '\t'; }
inline bool is_quote(char c) { return c == '"' || c == '\''; }

// Reading the text back as an untyped inline value gives the text itself.
inline bool casts_to_itself(std::string_view text) {
  // The cell must be a Str covering the whole text from offset 0; a text read as another kind, or
  // as only part of itself, fails.
  Cell cell = cast_inline_cell(text, text, false);
  return cell.kind == CellKind::Str && cell.off == 0 && cell.len == text.size();
}

// The one-line forms of a text in VOLP.
enum class TextForm : uint8_t { None, Plain, Double, Single };

TextForm volp_text_form(std::string_view s) {
  // A newline can never sit on one line, quoted or not.
  if (s.find('\n') != std::string_view::npos) return TextForm::None;
  // A comment marker cuts the value where it stands, inside quotes too.
  if (s.find(" #") != std::string_view::npos || s.find(" //") != std::string_view::npos) return TextForm::None;
  // Plain needs a non-empty text without edge whitespace, not the block markers "|" or "|+", not
  // already wrapped in matching quotes, and reading back unchanged; "'a'" fails and becomes the
  // Double form "\"'a'\"".
  bool plain = !s.empty() && leading_ws(s) == 0 && trailing_ws(s) == 0 && s != "|" && s != "|+" &&
               !(s.size() >= 2 && is_quote(s[0]) && s.back() == s[0]) && casts_to_itself(s);
  if (plain) return TextForm::Plain;
  // A text holding both quote characters has no quoted one-line form.
  if (s.find('"') == std::string_view::npos) return TextForm::Double;
  if (s.find('\'') == std::string_view::npos) return TextForm::Single;
  return TextForm::None;
}

void append_form(std::string& out, std::string_view s, TextForm form) {
  switch (form) {
    case TextForm::Plain: out += s; break;
    case TextForm::Double: out += '"'; out += s; out += '"'; break;
    case TextForm::Single: out += '\''; out += s; out += '\''; break;
    // None writes nothing; callers test the form before calling.
    case TextForm::None: break;
  }
}

inline void append_indent(std::string& out, size_t indent) { out.append(indent, ' '); }

// The text a Secret stands for in every text output.
constexpr std::string_view secret_text = "[SECRET]";

// Strings depend on their form, arrays and objects never qualify, and every other scalar always
// does.
bool has_one_line_form(const Value& v) {
  switch (v.kind()) {
    case Kind::String: return volp_text_form(v.as_string()) != TextForm::None;
    case Kind::Array:
    case Kind::Object: return false;
    default: return true;
  }
}

// Whether an object item's entry can stand on the "- " line.
bool qualifies_as_head(const Value& v) {
  switch (v.kind()) {
    case Kind::Int:
    case Kind::Float:
    case Kind::Bool:
    case Kind::Null:
    case Kind::Secret: return true;
    // An empty object heads an item as a bare key, since its scalar rendering fails and is trimmed
    // away below.
    case Kind::Object: return v.as_object().empty();
    case Kind::String: {
      const std::string& s = v.as_string();
      // An empty text never heads an item, even though it has the quoted form "".
      return !s.empty() && volp_text_form(s) != TextForm::None;
    }
    case Kind::Array: return false;
  }
  return false;
}

// Only called for items that are not non-empty objects and lack a one-line form, so the default
// case covers strings.
const char* describe_item(const Value& item) {
  switch (item.kind()) {
    case Kind::Array: return "a list inside a list";
    case Kind::Object: return "an empty object inside a list";
    default: return "a text with no one-line form inside a list";
  }
}

// `key value` on one line, for a scalar that always has a one-line form.
void append_scalar_line(std::string& out, size_t indent, std::string_view key, const Value& value) {
  // Callers pass only scalars known to render, so the result of append_volp_scalar is not checked.
  append_indent(out, indent);
  out += key;
  out += ' ';
  append_volp_scalar(out, value);
  out += '\n';
}

}  // namespace

// A Secret becomes the Str "[SECRET]", so its content never reaches output; arrays and objects
// keep a pointer, so the Value must outlive the view.
FieldView FieldView::of(const Value& value) {
  FieldView v;
  switch (value.kind()) {
    case Kind::String: v.tag = Tag::Str; v.s = value.as_string(); break;
    case Kind::Int: v.tag = Tag::Int; v.i = value.as_int(); break;
    case Kind::Float: v.tag = Tag::Float; v.f = value.as_float(); break;
    case Kind::Bool: v.tag = Tag::Bool; v.b = value.as_bool(); break;
    case Kind::Null: v.tag = Tag::Null; break;
    case Kind::Array:
    case Kind::Object: v.tag = Tag::Tree; v.tree = &value; break;
    case Kind::Secret: v.tag = Tag::Str; v.s = secret_text; break;
  }
  return v;
}

// Non-finite values are written as NaN, -inf or inf, as used by "min:" and "max:" in declarations.
void trim_float(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += std::isnan(value) ? "NaN" : (value < 0 ? "-inf" : "inf");
    return;
  }
  append_float_positional(out, value);
}

// The dot search starts at `start`, so dots already in `out` are ignored; 3.0 written as "3"
// becomes "3.0".
void write_float(std::string& out, double value) {
  if (!std::isfinite(value)) return;
  size_t start = out.size();
  append_float_positional(out, value);
  if (out.find('.', start) == std::string::npos) out += ".0";
}

bool inline_needs_quote(std::string_view text, bool typed) {
  if (text.empty()) return true;
  char first = text[0];
  if (is_space_or_tab(first) || is_space_or_tab(text.back())) return true;
  // Any leading whitespace would make the record line an indented line.
  if (ws_len_at(text) > 0) return true;
  if (first == '#' || first == '!' || is_quote(first)) return true;
  if (first == '/' && text.size() > 1 && text[1] == '/') return true;
  // A ';' anywhere forces quoting, not only at the start.
  if (text.find(';') != std::string_view::npos) return true;
  // A typed field reads a plain text as its type: only quotes keep a text.
  if (typed) return true;
  // An untyped field quotes a text only when reading it plain would change it.
  return !casts_to_itself(text);
}

bool append_volp_string(std::string& out, std::string_view text) {
  TextForm form = volp_text_form(text);
  if (form == TextForm::None) return false;
  append_form(out, text, form);
  return true;
}

bool append_volp_scalar(std::string& out, const Value& value) {
  switch (value.kind()) {
    case Kind::Int: append_int(out, value.as_int()); return true;
    case Kind::Float:
      // write_float would write nothing for NaN or infinities, so they become null.
      if (std::isfinite(value.as_float())) write_float(out, value.as_float());
      else out += "null";
      return true;
    case Kind::Bool: out += value.as_bool() ? "true" : "false"; return true;
    case Kind::Null: out += "null"; return true;
    case Kind::String: return append_volp_string(out, value.as_string());
    // The placeholder text goes through the same form choice as any string.
    case Kind::Secret: return append_volp_string(out, secret_text);
    case Kind::Array:
    case Kind::Object: return false;
  }
  return false;
}

// Example: key "k", text "a\nb", indent 2 gives "  k |+", "    a", "    b"; a trailing "\n" adds a
// final line of indentation only.
void write_volp_multiline(std::string& out, std::string_view key, std::string_view text, size_t indent) {
  append_indent(out, indent);
  out += key;
  out += " |+\n";
  size_t start = 0;
  while (true) {
    size_t nl = text.find('\n', start);
    std::string_view piece = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    append_indent(out, indent + 2);
    out += piece;
    out += '\n';
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
}

bool write_volp_entry(std::string& out, std::string_view key, const Value& value, size_t indent, size_t depth,
                      std::string* what) {
  // Past the depth limit the entry is dropped and still reported as success.
  if (depth > max_volpl_write_depth) return true;
  switch (value.kind()) {
    case Kind::String: {
      const std::string& s = value.as_string();
      TextForm form = volp_text_form(s);
      if (form == TextForm::None) {
        write_volp_multiline(out, key, s, indent);
      } else {
        append_indent(out, indent);
        out += key;
        out += ' ';
        append_form(out, s, form);
        out += '\n';
      }
      return true;
    }
    case Kind::Int:
    case Kind::Float:
    case Kind::Bool:
    case Kind::Null:
    case Kind::Secret:
      append_scalar_line(out, indent, key, value);
      return true;
    case Kind::Object: {
      append_indent(out, indent);
      out += key;
      out += '\n';
      for (const ObjectEntry* e : value.as_object().sorted_entries()) {
        if (!write_volp_entry(out, e->key, e->value, indent + 2, depth + 1, what)) return false;
      }
      return true;
    }
    case Kind::Array: {
      const Array& items = value.as_array();
      append_indent(out, indent);
      out += key;
      // An empty list is written as the key followed by ":join" with no item lines.
      if (items.empty()) out += ":join";
      out += '\n';
      // At the depth limit the list's key line is kept but its items are dropped.
      if (depth == max_volpl_write_depth) return true;
      const size_t item_indent = indent + 2;
      for (const Value& item : items) {
        // A non-empty object item puts its first qualifying entry, in sorted order, on the "- "
        // line and the rest beneath it.
        if (const Object* object = item.if_object(); object && !object->empty()) {
          std::vector<const ObjectEntry*> entries = object->sorted_entries();
          const ObjectEntry* head = nullptr;
          for (const ObjectEntry* e : entries) {
            if (qualifies_as_head(e->value)) {
              head = e;
              break;
            }
          }
          if (!head) {
            *what = "an object inside a list whose values are all nested";
            return false;
          }
          append_indent(out, item_indent);
          out += "- ";
          out += head->key;
          // `mark` is the position before the space; if the scalar fails, as for an empty object
          // head, or appends nothing, the line is cut back to "- key".
          size_t mark = out.size();
          out += ' ';
          if (!append_volp_scalar(out, head->value) || out.size() == mark + 1) out.resize(mark);
          out += '\n';
          for (const ObjectEntry* e : entries) {
            if (e == head) continue;
            // Remaining entries sit two levels under the list key, hence indent + 4 and depth + 2.
            if (!write_volp_entry(out, e->key, e->value, indent + 4, depth + 2, what)) return false;
          }
        } else if (has_one_line_form(item)) {
          append_indent(out, item_indent);
          out += "- ";
          // has_one_line_form was checked, so the result is not needed.
          append_volp_scalar(out, item);
          out += '\n';
        } else {
          *what = describe_item(item);
          return false;
        }
      }
      return true;
    }
  }
  return true;
}

Error unwritable(std::string message) { return make_error(VolplErrorKind::Unwritable, 0, std::move(message)); }

namespace write_detail {

// One pass sets the flags for line breaks ("\n" or "\r"), semicolons and each quote character.
TextTraits text_traits(std::string_view text) {
  TextTraits t;
  for (char c : text) {
    switch (c) {
      case '\n':
      case '\r': t.line_break = true; break;
      case ';': t.semicolon = true; break;
      case '"': t.double_quote = true; break;
      case '\'': t.single_quote = true; break;
      default: break;
    }
  }
  return t;
}

// Only int, float and bool read plain text as their type; string and untyped fields keep it as
// text.
bool reads_typed(const FieldDecl& field) {
  InlineType type = inline_type_of(field);
  return type == InlineType::Int || type == InlineType::Float || type == InlineType::Bool;
}

// `promoted` drops the type hint and "type:" and adds "block" last; example: name "age", hint
// "int", required, min 0 gives "age(int)[required, min:0]".
void append_declaration(std::string& out, const FieldDecl& field, bool promoted) {
  out += field.name;
  if (!promoted && field.type_hint) {
    out += '(';
    out += *field.type_hint;
    out += ')';
  }
  bool open = false;
  // The first item opens the bracket and later ones are separated by ", "; the bracket is closed
  // only if something was opened.
  auto item = [&]() -> std::string& {
    out += open ? ", " : "[";
    open = true;
    return out;
  };
  const Constraints& c = field.constraints;
  if (!promoted && c.type_name) item() += "type:" + *c.type_name;
  if (c.required) item() += "required";
  if (c.readonly) item() += "readonly";
  if (c.min) {
    item() += "min:";
    trim_float(out, *c.min);
  }
  if (c.max) {
    item() += "max:";
    trim_float(out, *c.max);
  }
  if (c.pattern) item() += "pattern:" + *c.pattern;
  if (c.enum_values) {
    item() += "enum:";
    // Enum values are joined by '|' exactly as stored.
    for (size_t i = 0; i < c.enum_values->size(); ++i) {
      if (i) out += '|';
      out += (*c.enum_values)[i];
    }
  }
  if (promoted) item() += "block";
  if (open) out += ']';
}

namespace {

// Whether `text`, written bare as an inline part, reads back as itself. Only
// asked for texts that need quotes but hold both quote characters.
bool plain_reads_back(std::string_view text, const FieldDecl& field, bool first_part, bool last_part) {
  if (text.empty() || text.find(';') != std::string_view::npos) return false;
  if (is_space_or_tab(text[0]) || is_space_or_tab(text.back())) return false;
  if (first_part) {
    // The record line starts with this text: it must not read as indented,
    // as a comment or as a directive.
    if (ws_len_at(text) > 0 || text[0] == '#' || text[0] == '!') return false;
    if (text.size() > 1 && text[0] == '/' && text[1] == '/') return false;
  }
  if (is_quote(text[0])) {
    // A part opening with a quote reads as quoted when the next such quote
    // is followed by nothing but the part's end; beyond this text the rest
    // of the line decides, so only the last part may hold no second quote.
    size_t close = text.find(text[0], 1);
    // A quote with no closer reads as plain only when nothing follows on the line; a closer at the
    // very end would read as a quoted text.
    if (close == std::string_view::npos) {
      if (!last_part) return false;
    } else if (close == text.size() - 1) {
      return false;
    }
  }
  // A string field keeps any bare text; an untyped one keeps it only if the cast gives it back;
  // typed fields never do.
  switch (inline_type_of(field)) {
    case InlineType::String: return true;
    case InlineType::Untyped: return casts_to_itself(text);
    default: return false;
  }
}

}  // namespace

bool append_inline_string(std::string& out, std::string_view text, const FieldDecl& field, bool typed,
                          bool first_part, bool last_part, std::string* what) {
  // Order of attempts: bare, double quotes, single quotes, bare again if it reads back, else the
  // error.
  if (!inline_needs_quote(text, typed)) {
    out += text;
    return true;
  }
  if (text.find('"') == std::string_view::npos) {
    append_form(out, text, TextForm::Double);
    return true;
  }
  if (text.find('\'') == std::string_view::npos) {
    append_form(out, text, TextForm::Single);
    return true;
  }
  // Both quote characters: only a field kept inline because every field
  // would otherwise be a block gets here.
  if (plain_reads_back(text, field, first_part, last_part)) {
    out += text;
    return true;
  }
  *what = "the text `" + elide(text) + "`, which holds both quote characters and cannot stay inline";
  return false;
}

bool write_block_field(std::string& out, std::string_view name, const FieldView& v, std::string* what) {
  switch (v.tag) {
    // Block fields start at indent 2 and depth 0 under the record line.
    case FieldView::Tag::Tree: return write_volp_entry(out, name, *v.tree, 2, 0, what);
    case FieldView::Tag::Str: {
      TextForm form = volp_text_form(v.s);
      if (form == TextForm::None) {
        write_volp_multiline(out, name, v.s, 2);
        return true;
      }
      out += "  ";
      out += name;
      out += ' ';
      append_form(out, v.s, form);
      out += '\n';
      return true;
    }
    case FieldView::Tag::Int:
    case FieldView::Tag::Float:
    case FieldView::Tag::Bool: {
      out += "  ";
      out += name;
      out += ' ';
      // A non-finite float has no number text, so it is written as null.
      if (v.tag == FieldView::Tag::Float && !std::isfinite(v.f)) out += "null";
      else append_inline(out, v);
      out += '\n';
      return true;
    }
    // Missing and Null fields produce no line.
    default: return true;
  }
}

Error unwritable_field(std::string_view name, const std::string& what) {
  return unwritable("field `" + std::string(name) + "` holds " + what + "; the value has no VOLPL rendering");
}

Error arity_zero() {
  return unwritable(
      "every field would have to be promoted to a block, which leaves the field list at arity 0 (\xc2\xa7" "5.3.4); "
      "the value has no VOLPL rendering");
}

Error no_fields() { return unwritable("records without any field have no VOLPL rendering; declare at least one field"); }

}  // namespace write_detail

namespace {

// Looks each declared field up by name in the record's object; an absent name gives a Missing
// view.
struct ValueRecords {
  const std::vector<FieldDecl>& fields;
  const std::vector<Value>& records;

  size_t size() const { return records.size(); }
  bool is_object(size_t r) const { return records[r].is_object(); }
  FieldView field(size_t r, size_t k) const {
    const Value* v = records[r].as_object().find(fields[k].name);
    return v ? FieldView::of(*v) : FieldView::missing();
  }
};

// Records [begin, end) of a document, all read under one field list: field
// k of a record is its k-th cell.
struct DocumentRun {
  // Record r is relative to `begin`, and cell k follows the field list's declaration order.
  const VolplDocument& doc;
  size_t begin;
  size_t end;

  size_t size() const { return end - begin; }
  // Parsed records always count as objects.
  bool is_object(size_t) const { return true; }
  FieldView field(size_t r, size_t k) const {
    const Cell& cell = doc.cells(begin + r)[k];
    FieldView v;
    switch (cell.kind) {
      case CellKind::Null: v.tag = FieldView::Tag::Null; break;
      // False relies on `b` defaulting to false.
      case CellKind::False: v.tag = FieldView::Tag::Bool; break;
      case CellKind::True: v.tag = FieldView::Tag::Bool; v.b = true; break;
      case CellKind::Int: v.tag = FieldView::Tag::Int; v.i = cell.i; break;
      case CellKind::Float: v.tag = FieldView::Tag::Float; v.f = cell.f; break;
      case CellKind::Str:
        v.tag = FieldView::Tag::Str;
        v.s = doc.text().substr(cell.off, cell.len);
        break;
      // Boxed cells hold their value in the document's box table and are viewed like any Value.
      case CellKind::Boxed: return FieldView::of(doc.boxes()[cell.box]);
    }
    return v;
  }
};

constexpr std::string_view prologue = "!volpl 1\n";

}  // namespace

Result<std::string> write_lines(const std::vector<FieldDecl>& fields, const std::vector<Value>& records) {
  std::string out(prologue);
  ValueRecords source{fields, records};
  // Every record goes into one group under `fields`.
  VOLP_TRY_STATUS(write_group(out, fields, source));
  return out;
}

Result<std::string> write_document(const VolplDocument& doc) {
  std::string out(prologue);
  // An empty document still writes its first field list as an empty group, or only the prologue
  // when it has none.
  if (doc.size() == 0) {
    if (!doc.field_lists.empty()) {
      DocumentRun none{doc, 0, 0};
      VOLP_TRY_STATUS(write_group(out, doc.field_lists[0].fields, none));
    }
    return out;
  }
  size_t begin = 0;
  // Consecutive records sharing a field list form a run; lists [0,0,1,0] give runs [0,2), [2,3)
  // and [3,4).
  while (begin < doc.size()) {
    uint32_t list = doc.record_field_lists[begin];
    size_t end = begin + 1;
    while (end < doc.size() && doc.record_field_lists[end] == list) ++end;
    DocumentRun run{doc, begin, end};
    VOLP_TRY_STATUS(write_group(out, doc.field_lists[list].fields, run));
    begin = end;
  }
  return out;
}

}  // namespace volp::volpl
