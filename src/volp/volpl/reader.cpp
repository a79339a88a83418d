/*
 * Reads VOLPL text line by line: start skips a fixed three-byte leading marker if present and
 * searches for the prologue. next_source then walks the remaining lines, classifying each
 * non-indented one as a comment, directive or record line, and gathers the indented lines under a
 * record as its block. `!fields` lines are parsed here through parse_field_list and
 * parse_field_decl and become the field list in effect, while a repeated prologue is only
 * rechecked. Position, next line number, one line of lookahead, the block-comment toggle, field
 * lists and orphan diagnostics all persist between calls, so the same text must be passed every
 * time. next_cells and next_item hand each source to the record builder, and any hard error leaves
 * the reader done.
 */
#include "volp/volpl/reader.hpp"

#include <cstring>
#include <string>
#include <unordered_set>
#include <utility>

#include "volp/limits.hpp"
#include "volp/scalar.hpp"
#include "volp/unicode.hpp"

namespace volp::volpl {

namespace {

// Only ASCII space and tab count here; the wider Unicode check is starts_with_ws.
inline bool is_space_or_tab(char c) { return c == ' ' || c == '\t'; }

// A line whose first character is Unicode whitespace (indented or blank).
inline bool starts_with_ws(std::string_view line) { return ws_len_at(line) > 0; }

// Type names that would make a value non-deterministic; parse_field_decl refuses them whether they
// come from the parenthesized hint or from the constraint group.
bool is_random_type(std::string_view type) {
  return type == "random" || type == "random:int" || type == "random:bool" || type == "random:float";
}

// Field lists longer than this check names for duplicates through a hash
// set instead of comparing with every earlier name.
constexpr size_t linear_duplicate_check = 16;

// Cold message builders: the hot loop records what failed, these spell it.
[[gnu::cold, gnu::noinline]] Error field_error(VolplErrorKind kind, uint64_t line, std::string message) {
  return make_error(kind, line, std::move(message));
}

[[gnu::cold, gnu::noinline]] Error no_prologue(uint64_t lines_read) {
  return make_error(VolplErrorKind::MissingPrologue, lines_read < 1 ? 1 : lines_read,
                    "document has no `!volpl <version>` prologue");
}

[[gnu::cold, gnu::noinline]] Error no_field_list(uint64_t line) {
  return make_error(VolplErrorKind::NoFieldList, line, "record line with no `!fields` in effect");
}

[[gnu::cold, gnu::noinline]] Error unknown_directive(std::string_view line, uint64_t n) {
  return make_error(VolplErrorKind::UnknownDirective, n,
                    "`" + elide(line) +
                        "` is neither a prologue nor a field list; a record starting with `!` must quote it");
}

// One declaration of a "!fields" line, already trimmed and non-empty.
Result<FieldDecl> parse_field_decl(std::string_view piece, uint64_t n) {
  // The name runs up to the first space, tab, `(`, `:` or `[`, so `age(int)[min=0]` gives `age`; a
  // piece starting with one of these characters has no name.
  size_t name_end = 0;
  while (name_end < piece.size()) {
    char c = piece[name_end];
    if (c == ' ' || c == '\t' || c == '(' || c == ':' || c == '[') break;
    ++name_end;
  }
  if (name_end == 0) {
    return field_error(VolplErrorKind::MalformedFieldList, n,
                       "field declaration `" + elide(piece) + "` has no name");
  }
  if (name_end > max_volpl_field_name_bytes) {
    return field_error(VolplErrorKind::LimitExceeded, n,
                       "field name is " + std::to_string(name_end) + " bytes, limit is " +
                           std::to_string(max_volpl_field_name_bytes));
  }
  FieldDecl decl;
  decl.name.assign(piece.substr(0, name_end));
  size_t i = name_end;
  // The hint ends at the first `)`, with no nesting, and is trimmed: `x( int )` gives the hint
  // `int`.
  if (i < piece.size() && piece[i] == '(') {
    size_t close = piece.find(')', i + 1);
    if (close == std::string_view::npos) {
      return field_error(VolplErrorKind::MalformedFieldList, n,
                         "unterminated `(` in field declaration `" + elide(piece) + "`");
    }
    decl.type_hint.emplace(trim(piece.substr(i + 1, close - i - 1)));
    i = close + 1;
  }
  // Brackets are matched by depth, so brackets nested inside the group stay in it: in `x[a=[1]]`
  // the group is `a=[1]`.
  if (i < piece.size() && piece[i] == '[') {
    size_t depth = 0;
    size_t match = std::string_view::npos;
    for (size_t j = i; j < piece.size(); ++j) {
      if (piece[j] == '[') {
        ++depth;
      } else if (piece[j] == ']') {
        if (--depth == 0) {
          match = j;
          break;
        }
      }
    }
    if (match == std::string_view::npos) {
      return field_error(VolplErrorKind::MalformedFieldList, n,
                         "unterminated `[` in field declaration `" + elide(piece) + "`");
    }
    std::string_view group = piece.substr(i + 1, match - i - 1);
    decl.constraints = parse_constraints(group);
    // Besides the full constraint parse, each comma-separated item is scanned on its own; any item
    // that trims to exactly `block` marks a block field, wherever it sits in the group.
    size_t start = 0;
    while (true) {
      size_t comma = group.find(',', start);
      std::string_view item = group.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                                                   : comma - start);
      if (trim(item) == "block") decl.block = true;
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    i = match + 1;
  }
  // Only whitespace may follow the hint and the group. A leftover starting with `:` is reported as
  // a marker chain, and any other leftover as trailing text.
  std::string_view rest = trim(piece.substr(i));
  if (!rest.empty()) {
    if (rest[0] == ':') {
      return field_error(VolplErrorKind::MarkerChain, n,
                         "marker chain `" + elide(rest) + "` is not allowed in a field declaration");
    }
    return field_error(VolplErrorKind::MalformedFieldList, n,
                       "trailing `" + elide(rest) + "` in field declaration `" + elide(piece) + "`");
  }
  // The parenthesized hint is looked at first, so when both carry a random type the message quotes
  // the hint.
  const std::string* random_type = nullptr;
  if (decl.type_hint && is_random_type(*decl.type_hint)) {
    random_type = &*decl.type_hint;
  } else if (decl.constraints.type_name && is_random_type(*decl.constraints.type_name)) {
    random_type = &*decl.constraints.type_name;
  }
  if (random_type) {
    return field_error(VolplErrorKind::NonDeterministicHint, n,
                       "non-deterministic type hint `" + *random_type + "` on field `" + decl.name + "`");
  }
  // A block field takes its value from the parsed block, so it may carry neither a type hint nor a
  // type constraint.
  if (decl.block && (decl.type_hint || decl.constraints.type_name)) {
    return field_error(VolplErrorKind::BlockWithType, n,
                       "field `" + decl.name + "` combines `block` with a type");
  }
  return decl;
}

}  // namespace

Result<uint32_t> parse_prologue(std::string_view line, uint64_t n) {
  // Requires a space or tab right after `!volpl` and something after it, so `!volpl1` and a bare
  // `!volpl` both fail here.
  if (!(line.size() > 6 && line.substr(0, 6) == "!volpl" && is_space_or_tab(line[6]))) {
    return make_error(VolplErrorKind::MissingPrologue, n, "expected `!volpl <version>`, found `" + elide(line) + "`");
  }
  std::string_view rest = trim(line.substr(6));
  // Every character must be a decimal digit; an empty or signed version fails.
  bool digits = !rest.empty();
  for (char c : rest) digits = digits && c >= '0' && c <= '9';
  if (!digits) {
    return make_error(VolplErrorKind::MissingPrologue, n,
                      "prologue version must be a decimal integer, found `" + elide(rest) + "`");
  }
  uint64_t value = 0;
  bool fits = true;
  // Accumulation stops once the value passes UINT32_MAX, so an arbitrarily long digit run cannot
  // overflow the uint64; such a version is reported as unsupported, quoting its text.
  for (char c : rest) {
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > UINT32_MAX) {
      fits = false;
      break;
    }
  }
  // Only the numeric value is compared, so leading zeros are accepted.
  if (fits && value == volpl_version) return static_cast<uint32_t>(value);
  return make_error(VolplErrorKind::UnsupportedVersion, n,
                    "VOLPL version `" + std::string(rest) + "` is not supported (this build implements " +
                        std::to_string(volpl_version) + ")");
}

Result<FieldList> parse_field_list(std::string_view line, uint64_t n, size_t existing_lists) {
  // Skips the 7 bytes of `!fields`; classify already checked that they are followed by the end of
  // the line or by a space or tab.
  std::string_view decls = trim(line.substr(7));
  if (decls.empty()) {
    return field_error(VolplErrorKind::MalformedFieldList, n, "`!fields` declares no fields");
  }
  FieldList list;
  list.line = n;
  std::vector<std::string_view> names;        // the first names, checked in order
  std::unordered_set<std::string_view> seen;  // every name, once the list is long
  size_t start = 0;
  // Declarations are split on `;`; an empty piece, as in `a;;b` or with a trailing `;`, is an
  // error.
  while (true) {
    size_t semi = decls.find(';', start);
    std::string_view piece =
        decls.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start);
    // Checked before each piece is added, so a list is refused only when a piece beyond
    // max_volpl_fields is actually present.
    if (list.fields.size() == max_volpl_fields) {
      return field_error(VolplErrorKind::LimitExceeded, n,
                         "more than " + std::to_string(max_volpl_fields) + " fields in one field list");
    }
    piece = trim(piece);
    if (piece.empty()) return field_error(VolplErrorKind::MalformedFieldList, n, "empty field declaration");
    VOLP_TRY(FieldDecl decl, parse_field_decl(piece, n));
    // The name is the start of the piece: a view into the line, valid for
    // this call (the FieldDecl strings move as the list grows).
    std::string_view name = piece.substr(0, decl.name.size());
    bool duplicate = false;
    // The first linear_duplicate_check names are compared one by one. From the next name on, the
    // hash set is seeded once with those names and takes each further one, so long lists avoid
    // quadratic comparison.
    if (names.size() < linear_duplicate_check) {
      for (std::string_view earlier : names) duplicate = duplicate || earlier == name;
      names.push_back(name);
    } else {
      if (seen.empty()) seen.insert(names.begin(), names.end());
      duplicate = !seen.insert(name).second;
    }
    if (duplicate) {
      return field_error(VolplErrorKind::DuplicateField, n, "duplicate field name `" + decl.name + "`");
    }
    list.fields.push_back(std::move(decl));
    if (semi == std::string_view::npos) break;
    start = semi + 1;
  }
  // Arity counts only inline fields, the ones a record line fills by position.
  for (const FieldDecl& f : list.fields) list.arity += f.block ? 0 : 1;
  if (list.arity == 0) {
    return field_error(VolplErrorKind::ZeroArity, n,
                       "field list has arity 0 \xe2\x80\x94 every field is declared [block]; at least one "
                       "inline field is required");
  }
  // The document-wide limit is checked only after the list itself parsed, so a malformed list
  // reports its own error first.
  if (existing_lists >= max_volpl_field_lists) {
    return field_error(VolplErrorKind::LimitExceeded, n,
                       "more than " + std::to_string(max_volpl_field_lists) + " field lists in one document");
  }
  // prepare runs only on a list that passed every check above.
  list.prepare();
  return list;
}

Result<ReaderCore> ReaderCore::start(std::string_view text, bool validate) {
  ReaderCore reader;
  reader.validate_ = validate;
  // Skipping the three-byte marker lets the first line compare cleanly against `!volpl`.
  if (text.size() > 2 && std::memcmp(text.data(), "\xEF\xBB\xBF", 3) == 0) reader.pos_ = 3;
  // Each line before the prologue goes through prologue_line. The first line it does not skip must
  // be the prologue or the search fails, and on success the reader is left just after that line.
  while (std::optional<LineRef> line = reader.read_line(text)) {
    std::string_view t = trim(text.substr(line->start, line->end - line->start));
    VOLP_TRY(bool found, reader.prologue_line(t, line->number));
    if (found) return reader;
  }
  // Reached when the text ends before any prologue; the error carries the number of lines read.
  return missing_prologue(reader.lines_read());
}

ReaderCore ReaderCore::detached(bool validate) {
  ReaderCore reader;
  reader.validate_ = validate;
  return reader;
}

Result<bool> ReaderCore::prologue_line(std::string_view t, uint64_t n) {
  // Before the prologue, blank lines, `###` toggles, everything inside a block comment, and lines
  // starting with `#` or `//` are skipped; any other line is taken as the prologue.
  if (t.empty()) return false;
  if (t == "###") {
    in_block_comment_ = !in_block_comment_;
    return false;
  }
  if (in_block_comment_ || t[0] == '#' || t.substr(0, 2) == "//") return false;
  VOLP_TRY(version_, parse_prologue(t, n));
  return true;
}

Error ReaderCore::missing_prologue(uint64_t lines_read) { return no_prologue(lines_read); }

Error ReaderCore::missing_field_list(uint64_t line_number) { return no_field_list(line_number); }

std::optional<LineRef> ReaderCore::read_line(std::string_view text) {
  // A line handed back by next_source's block scan is returned before anything new is read.
  if (pending_line_) {
    LineRef line = *pending_line_;
    pending_line_.reset();
    return line;
  }
  if (pos_ >= text.size()) return std::nullopt;
  LineRef line;
  line.start = pos_;
  // A last line without a newline ends at the text's end. A text ending in a newline yields no
  // extra empty line, because pos_ then reaches the end.
  const void* nl = std::memchr(text.data() + pos_, '\n', text.size() - pos_);
  if (nl) {
    line.end = static_cast<size_t>(static_cast<const char*>(nl) - text.data());
    pos_ = line.end + 1;
  } else {
    line.end = text.size();
    pos_ = text.size();
  }
  // Only one carriage return before the newline is dropped: `a\r\nb` gives lines [0,1) and [3,4),
  // numbered 1 and 2.
  if (line.end > line.start && text[line.end - 1] == '\r') --line.end;
  line.number = next_line_++;
  return line;
}

Result<LineClass> ReaderCore::classify(std::string_view line, uint64_t n) {
  // The toggle comes before the block-comment check, so the same `###` line both opens and closes
  // a comment.
  if (line == "###") {
    in_block_comment_ = !in_block_comment_;
    return LineClass::NotRecord;
  }
  if (in_block_comment_) return LineClass::NotRecord;
  char first = line[0];
  if (first == '!') {
    // `!fields` must be followed by the end of the line or a space or tab, so `!fieldsx` falls
    // through to the unknown-directive error; a bare `!fields` fails in parse_field_list as
    // declaring no fields.
    if (line.substr(0, 7) == "!fields" && (line.size() == 7 || is_space_or_tab(line[7]))) {
      VOLP_TRY(FieldList list, parse_field_list(line, n, field_lists_.size()));
      field_lists_.push_back(std::move(list));
      // Each new list becomes the one in effect for the record lines that follow it.
      current_field_list_ = field_lists_.size() - 1;
      return LineClass::NotRecord;
    }
    // A repeated prologue must still parse and carry the supported version, or it is a hard error.
    if (line.substr(0, 6) == "!volpl" && (line.size() == 6 || is_space_or_tab(line[6]))) {
      // A repeated valid prologue changes nothing.
      VOLP_TRY(uint32_t version, parse_prologue(line, n));
      (void)version;
      return LineClass::NotRecord;
    }
    return unknown_directive(line, n);
  }
  if (first == '#') return LineClass::NotRecord;
  if (first == '/' && line.size() > 1 && line[1] == '/') return LineClass::NotRecord;
  // Any other non-indented line, including one that begins with a single `/`, is a record line.
  return LineClass::Record;
}

void ReaderCore::note_orphan(std::string_view line, uint64_t n) {
  Diagnostic d;
  d.message = "indented line `" + elide(line) + "` has no open record; discarded";
  // record_count_ is the index the next record will take. build_cells moves pending diagnostics
  // into that record, so an orphan is reported with the record after it.
  d.record_index = record_count_;
  d.line = n;
  d.kind = DiagnosticKind::OrphanBlockLine;
  pending_diagnostics_.push_back(std::move(d));
}

Result<std::optional<RecordSource>> ReaderCore::next_source(std::string_view text) {
  // Once done, whether by reaching the end or by an error, each call yields nothing.
  if (done_) return std::optional<RecordSource>();
  while (true) {
    std::optional<LineRef> line = read_line(text);
    if (!line) {
      done_ = true;
      return std::optional<RecordSource>();
    }
    std::string_view raw = text.substr(line->start, line->end - line->start);
    // Empty lines are skipped. An indented line reaching this point has no record above it,
    // because a record's own block is consumed by the inner loop below.
    if (raw.empty()) continue;
    if (starts_with_ws(raw)) {
      std::string_view t = trim(raw);
      // Whitespace-only indented lines are skipped silently; only lines with content become orphan
      // diagnostics.
      if (!t.empty()) note_orphan(t, line->number);
      continue;
    }
    // classify gets the line without trailing whitespace, which is non-empty because the raw line
    // neither is empty nor starts with whitespace; fail marks the reader done.
    Result<LineClass> cls = classify(trim_end(raw), line->number);
    if (!cls) return fail(std::move(cls).error());
    if (*cls == LineClass::NotRecord) continue;
    // A record line met before any `!fields` is a hard error, not a diagnostic.
    if (!current_field_list_) return fail(no_field_list(line->number));

    // The block: every following indented line, up to the first non-blank
    // line that is not indented (handed back for the next call).
    RecordSource source;
    source.line = line->number;
    size_t block_start = 0;
    size_t block_end = 0;
    // Block lines are taken without comment or directive handling. Blank lines neither end nor
    // start the block, so its text runs from the first non-blank indented line to the last one and
    // keeps any blank lines between them.
    while (std::optional<LineRef> next = read_line(text)) {
      std::string_view b = text.substr(next->start, next->end - next->start);
      if (b.empty()) continue;
      if (!starts_with_ws(b)) {
        // The line that ends the block is kept for the next call. A `!fields` right after the
        // block is therefore classified only after this record was built under the current list.
        pending_line_ = next;
        break;
      }
      if (trim(b).empty()) continue;
      if (!source.block_line) {
        source.block_line = next->number;
        block_start = next->start;
      }
      block_end = next->end;
    }
    std::string_view record_line = raw;
    std::string_view block = source.block_line ? text.substr(block_start, block_end - block_start)
                                               : std::string_view();
    // total_bytes is the record line plus the block text, which keeps its inner line breaks and
    // indentation.
    source.total_bytes = record_line.size() + block.size();
    if (source.total_bytes > max_volpl_record_bytes) {
      source.truncated = true;
      // The record line has priority. While it fits, the block is cut to the remaining bytes on a
      // character boundary; otherwise the block is dropped and the record line itself is cut to
      // the limit.
      if (record_line.size() < max_volpl_record_bytes) {
        block = block.substr(0, utf8_floor(block, max_volpl_record_bytes - record_line.size()));
      } else {
        block = std::string_view();
        record_line = record_line.substr(0, utf8_floor(record_line, max_volpl_record_bytes));
      }
    }
    source.record_line = record_line;
    source.block_text = block;
    return std::optional<RecordSource>(source);
  }
}

Result<bool> ReaderCore::next_cells(std::string_view text, RecordCells& out) {
  VOLP_TRY(std::optional<RecordSource> source, next_source(text));
  if (!source) return false;
  // The record is built under the field list in effect when its record line was read.
  build_cells(*current_field_list_, *source, out);
  return true;
}

Result<std::optional<VolplRecord>> ReaderCore::next_item(std::string_view text) {
  VOLP_TRY(std::optional<RecordSource> source, next_source(text));
  if (!source) return std::optional<VolplRecord>();
  // Same as next_cells, but builds a standalone record carrying its own Object value.
  return std::optional<VolplRecord>(build(*current_field_list_, *source));
}

}  // namespace volp::volpl
