// The text parser over any tree backend: the core builds Value trees with
// it (parser.cpp) and the Python binding builds dicts and lists directly.
// One pass over the lines of the input (never copied), with look-ahead that
// stops at the first non-blank line, a stack of open containers, at most one
// open list and at most one open text block.
//
// The stack holds keys and positions, not references: a container is found by
// walking from the root along the stack. The walk's results are cached per
// stack position; any change to the container at position q may move or
// replace everything below it, so it drops the cached results above q.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "volp/document.hpp"
#include "volp/limits.hpp"
#include "volp/scalar.hpp"
#include "volp/scan.hpp"
#include "volp/text_source.hpp"
#include "volp/unicode.hpp"
#include "volp/value.hpp"

namespace volp {


namespace parser_detail {

enum class EntryKind : uint8_t { root, nested, list_item };

struct StackEntry {
  int32_t indent = -1;
  EntryKind kind = EntryKind::root;
  std::string_view key;  // a view into the input
  size_t index = 0;      // list_item: position in the array under `key`
};

struct Line {
  std::string_view raw;  // without its "\n" and one trailing "\r"
  std::string_view t;    // trimmed
  int32_t indent = 0;    // bytes of leading White_Space
  bool marked = true;    // holds a "#" or "/", so it may carry a comment
  bool ascii = false;    // every byte is below 0x80
  const char* readable_end = nullptr;  // bytes up to here may be loaded in wide words
  size_t first_char = 0;  // over segments: the characters of the text before the line
};

inline bool is_ascii_ws(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

inline void measure(std::string_view raw, unsigned notes, Line& out) {
  out.marked = (notes & line_marked) != 0;
  out.ascii = (notes & line_non_ascii) == 0;
  const size_t n = raw.size();
  size_t start = count_spaces(raw.data(), raw.data() + n);
  while (start < n && (raw[start] == ' ' || raw[start] == '\t')) ++start;
  if (start < n) {
    unsigned char c = static_cast<unsigned char>(raw[start]);
    if (c >= 0x80 || is_ascii_ws(c)) [[unlikely]] start += leading_ws(raw.substr(start));
  }
  size_t end = n;
  if (end > start) {
    unsigned char c = static_cast<unsigned char>(raw[end - 1]);
    if (c >= 0x80 || is_ascii_ws(c)) [[unlikely]] end -= trailing_ws(raw.substr(start, end - start));
  }
  out.raw = raw;
  out.t = raw.substr(start, end - start);
  out.indent = static_cast<int32_t>(start);
}

// Whether a trimmed line starting with `c` may be a plain key line: not a
// directive, comment, list item or line parse_line refuses.
inline bool starts_plain_key(char c) {
  switch (c) {
    case '!': case '#': case '-': case '.': case '/': case ':': case '(': case '[':
      return false;
    default:
      return true;
  }
}

inline bool starts_with_dash_space(std::string_view t) { return t.size() >= 2 && t[0] == '-' && t[1] == ' '; }

// Comparisons of the per-line checks, spelled out byte by byte so that they
// stay a few instructions wherever the compiler inlines them.
inline bool starts_with_slashes(std::string_view t) { return t.size() >= 2 && t[0] == '/' && t[1] == '/'; }
inline bool is_region_toggle(std::string_view t) { return t.size() == 3 && t[0] == '#' && t[1] == '#' && t[2] == '#'; }
inline bool is_mode_line(std::string_view t) { return t.size() >= 7 && t[0] == '#' && t[1] == '!' && t.starts_with("#!mode:"); }
inline bool is_forbidden_key(std::string_view k) {
  switch (k.size()) {
    case 9:
      return (k[0] == '_' && k == "__proto__") || (k[0] == 'p' && k == "prototype");
    case 11:
      return k[0] == 'c' && k == "constructor";
    default:
      return false;
  }
}

// A trimmed line beginning with "!" that the parser reads as a directive (the
// "#!mode:" lines are comments to everything but the directive step).
inline bool is_directive_line(std::string_view t) {
  return t == "!llm" || t == "!lock" || t == "!tool" || t == "!active" || t == "!schema" ||
         t.starts_with("!include ") || t.starts_with("!use ");
}

// Walks the lines of the (already size-capped) text, or of a text read in
// segments; lines past the line limit do not exist.
class LineScan {
 public:
  explicit LineScan(std::string_view text)
      : pos_(text.data()), end_(text.data() + text.size()), readable_end_(end_) {}

  // Over segments: starts in segment 0, which must exist.
  explicit LineScan(Segments& segments) : segments_(&segments) {
    segments.get(0, pos_, end_);
    readable_end_ = end_ + segment_padding;
  }

  bool next(std::string_view& raw) {
    unsigned notes;
    return next(raw, notes);
  }

  bool next(std::string_view& raw, unsigned& notes) {
    if (done_ || number_ >= max_lines) return false;
    // A segment ends after a line end: the next line starts the next
    // segment, if there is one.
    if (pos_ == end_ && segments_ && segments_->get(segment_ + 1, pos_, end_)) [[unlikely]] {
      ++segment_;
      readable_end_ = end_ + segment_padding;
    }
    const char* line_end = find_line_end(pos_, end_, notes);
    raw = std::string_view(pos_, static_cast<size_t>(line_end - pos_));
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    ++number_;
    if (segments_) {
      // Over segments the characters are counted, so that a line's text can
      // be found in the source the segments were written from.
      line_char_ = chars_;
      chars_ += static_cast<size_t>(line_end - pos_) + (line_end != end_ ? 1 : 0);
      if (notes & line_non_ascii) chars_ -= count_continuation(pos_, line_end);
    }
    if (line_end != end_) {
      pos_ = line_end + 1;
    } else {
      done_ = true;
    }
    return true;
  }

  // Over segments: the characters of the text before the line next read last.
  size_t line_char() const { return line_char_; }

  const char* pos() const { return pos_; }
  const char* end() const { return end_; }
  bool at_end() const { return done_ || number_ >= max_lines; }
  // Where wide loads from inside the last line read must stop.
  const char* readable_end() const { return readable_end_; }
  size_t segment() const { return segment_; }

  // Moves past one line that was read from a copy of this scan.
  void skip_to(const LineScan& after) { *this = after; }

 private:
  const char* pos_ = nullptr;
  const char* end_ = nullptr;
  const char* readable_end_ = nullptr;
  Segments* segments_ = nullptr;
  size_t segment_ = 0;
  size_t number_ = 0;
  size_t chars_ = 0;      // over segments: the characters before pos_
  size_t line_char_ = 0;  // the same before the line read last
  bool done_ = false;
};

// The parser's cursor: a line scan plus the look-ahead, which keeps the
// line after the current one as it measured it.
class LineCursor {
 public:
  explicit LineCursor(std::string_view text) : scan_(text) {}
  explicit LineCursor(Segments& segments) : scan_(segments), segments_(&segments) {}

  // The next line, measured into `scratch`, or null at the end; the line
  // the look-ahead measured last is handed out where it lies (the next
  // look-ahead writes the other slot, so the line stays put while in use).
  const Line* next_line(Line& scratch) {
    if (memo_at_ == scan_.pos() && !scan_.at_end()) {
      scan_.skip_to(memo_after_);
      memo_at_ = nullptr;
      memo_write_ = memo_ready_ ^ 1;
      return &memo_[memo_ready_];
    }
    std::string_view raw;
    unsigned notes;
    if (!scan_.next(raw, notes)) return nullptr;
    measure(raw, notes, scratch);
    scratch.readable_end = scan_.readable_end();
    scratch.first_char = scan_.line_char();
    return &scratch;
  }

  // The next line the parser reads as content, without moving: blank lines,
  // comment lines, "###" comment regions and directive lines are passed
  // over, as the parser itself passes over them. A comment between a key and
  // its list items must not turn the list into an empty object.
  bool peek_content(bool directives, Line& out) const {
    LineScan copy = scan_;
    std::string_view raw;
    bool in_region = false;
    bool first = true;
    unsigned notes;
    while (copy.next(raw, notes)) {
      measure(raw, notes, out);
      out.readable_end = copy.readable_end();
      out.first_char = copy.line_char();
      if (first) {
        memo_at_ = scan_.pos();
        memo_[memo_write_] = out;
        memo_ready_ = memo_write_;
        memo_after_ = copy;
        first = false;
      }
      const std::string_view t = out.t;
      if (t.empty()) continue;
      if (is_region_toggle(t)) {
        in_region = !in_region;
        continue;
      }
      if (in_region || t[0] == '#' || starts_with_slashes(t)) continue;
      if (t[0] == '!' && (!directives || is_directive_line(t))) continue;
      return true;
    }
    return false;
  }

  // What the next line is, told from its first bytes without measuring it,
  // where they decide it: a list item ("- " and more after spaces) or a key
  // line (a plain key's first byte after spaces), both content; `indent` is
  // its indent. Anything else is unsure, and only peek_content can tell.
  enum class Glance : uint8_t { unsure, item, key };
  Glance glance(int32_t& indent) const {
    if (scan_.at_end()) return Glance::unsure;
    const char* p = scan_.pos();
    const char* end = scan_.end();  // over segments: a next line in the next segment is unsure
    const size_t spaces = count_spaces(p, end);
    if (end - (p + spaces) < 3) return Glance::unsure;
    const unsigned char c = static_cast<unsigned char>(p[spaces]);
    if (c <= 0x20 || c >= 0x7F) return Glance::unsure;
    indent = static_cast<int32_t>(spaces);
    if (c == '-') {
      const unsigned char after = static_cast<unsigned char>(p[spaces + 2]);
      return p[spaces + 1] == ' ' && after > 0x20 && after < 0x7F ? Glance::item : Glance::unsure;
    }
    return starts_plain_key(static_cast<char>(c)) ? Glance::key : Glance::unsure;
  }

  // Over segments: the segment of the line next_line handed out last.
  size_t segment() const { return scan_.segment(); }

  // Frees the segments before that line's; nothing may point into them.
  void release_read_segments() {
    segments_->release_before(scan_.segment());
    memo_at_ = nullptr;  // an address in a freed segment may come back
  }

 private:
  LineScan scan_;
  Segments* segments_ = nullptr;
  // The line after the current one as the look-ahead measured it.
  mutable const char* memo_at_ = nullptr;
  mutable LineScan memo_after_{std::string_view()};  // the scan past that line
  mutable Line memo_[2];
  mutable int memo_ready_ = 0;  // the slot that holds the line at memo_at_
  mutable int memo_write_ = 0;  // the slot the look-ahead fills
};

// The last segment of a path after its final "/" (and "\" when asked).
inline std::string_view last_segment(std::string_view path, bool backslash) {
  size_t cut = backslash ? path.find_last_of("/\\") : path.rfind('/');
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

inline size_t first_ws(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80 ? is_ascii_ws(c) : ws_len_at(s.substr(i)) != 0) return i;
  }
  return std::string_view::npos;
}

// The parser proper, over a tree backend. The backend owns the containers;
// the parser only ever holds handles that it drops whenever a change could
// move or replace what they point to. A backend provides:
//   Obj                       handle of an object (null: none)
//   List                      handle of a list (null: none)
//   Obj  root()
//   Obj  step(Obj parent, std::string_view key, bool item, size_t index)
//   void put(Obj target, std::string_view key, Value&& value)
//   void put_scalar(Obj target, std::string_view key, const Scalar& value)
//   Obj  put_object(Obj target, std::string_view key, size_t reserve)
//   List list_at(Obj container, std::string_view key)  (an empty list when missing)
//   size_t list_size(List)
//   void list_push_scalar(List, const Scalar& item)
//   Obj  list_push_object(List, std::string_view first_key, Value&& first, size_t reserve)
//   Obj  list_push_object_scalar(List, std::string_view first_key, const Scalar& first, size_t reserve)
//                             (optional: the same with a scalar first entry)
//   size_t object_size(Obj)   (0 when unknown; only a sizing hint)
//   void line_read(std::string_view raw, size_t first_char)
//                             (optional: called with each line before its
//                             values are made; over segments, first_char
//                             counts the characters of the text before it)
// A backend that cannot reserve room in a new object says so with
// `static constexpr bool reserves = false`, and no sizes are gathered for it.
template <class Tree>
constexpr bool reserves_room() {
  if constexpr (requires { Tree::reserves; }) {
    return Tree::reserves;
  } else {
    return true;
  }
}

// Plain lines take a shortcut (BasicParser::plain_line), and the look-ahead
// one of its own (LineCursor::glance), unless the backend turns them off with
// `static constexpr bool plain_lines = false`, as the tests do that check
// they change nothing.
template <class Tree>
constexpr bool takes_plain_lines() {
  if constexpr (requires { Tree::plain_lines; }) {
    return Tree::plain_lines;
  } else {
    return true;
  }
}

template <class Tree>
class BasicParser {
 public:
  using Obj = typename Tree::Obj;
  using List = typename Tree::List;

  BasicParser(bool directives, ParseResult& out, Tree& tree) : out_(out), tree_(tree), directives_(directives) {
    stack_[0] = StackEntry{};
    objects_[0] = tree_.root();
  }

  void run(std::string_view text) {
    text = text.substr(0, utf8_floor(text, max_input_bytes));
    LineCursor cursor(text);
    run(cursor);
  }

  // Over segments, a line's text lives only as long as its segment: keys
  // kept past it are copied when it goes.
  void run(Segments& segments) {
    const char* begin;
    const char* end;
    if (!segments.get(0, begin, end)) return;
    owned_keys_ = std::make_unique<OwnedKeys>();
    LineCursor cursor(segments);
    run(cursor);
  }

 private:
  void run(LineCursor& cursor) {
    Line scratch;
    size_t segment = 0;
    while (const Line* line = cursor.next_line(scratch)) {
      if (owned_keys_ && cursor.segment() != segment) [[unlikely]] {
        // The lines before this one are read: the keys kept from them are
        // copied before their segments go.
        rescue_keys();
        cursor.release_read_segments();
        segment = cursor.segment();
      }
      if constexpr (requires(Tree& t) { t.line_read(std::string_view(), size_t{}); }) {
        tree_.line_read(line->raw, line->first_char);
      }
      if constexpr (takes_plain_lines<Tree>()) {
        if (plain_line(*line, cursor)) continue;
      }
      handle(*line, cursor);
    }
    if (block_.open) close_block();
  }

  struct OwnedKeys {
    std::array<std::string, max_stack_depth> stack;  // by stack position
    std::string list;
    std::string block;
  };

  // Over segments, the keys the stack, the open list and the open block
  // hold are copied out of the text. The stack goes first: its list items
  // may view the list key's copy.
  void rescue_keys() {
    for (size_t i = 1; i < depth_; ++i) stack_[i].key = copy_into(owned_keys_->stack[i], stack_[i].key);
    if (list_.open) list_.key = copy_into(owned_keys_->list, list_.key);
    if (block_.open) block_.key = copy_into(owned_keys_->block, block_.key);
  }

  static std::string_view copy_into(std::string& slot, std::string_view key) {
    if (key.data() != slot.data() || key.size() != slot.size()) slot.assign(key);
    return slot;
  }

  struct ListState {
    bool open = false;
    std::string_view key;
    size_t parent = 0;
    int32_t indent = 0;
    List items{};  // the list itself once found; dropped by any change at or below `parent`
  };

  struct BlockState {
    bool open = false;
    bool keep_indent = false;
    std::string_view key;
    size_t parent = 0;
    int32_t indent = 0;
    int32_t base_indent = -1;  // unset until the first content line
    std::string text;
  };

  void handle(const Line& line, const LineCursor& after);
  bool plain_line(const Line& line, const LineCursor& after);
  // The look-ahead's shortcut (LineCursor::glance), off with plain_lines.
  static LineCursor::Glance glance_at(const LineCursor& after, int32_t& indent) {
    if constexpr (takes_plain_lines<Tree>()) {
      return after.glance(indent);
    } else {
      return LineCursor::Glance::unsure;
    }
  }
  void open_container(size_t parent, std::string_view key, const Line& line, const LineCursor& after);
  bool directive(std::string_view t);
  void add_include(std::string_view rest);
  void add_use(std::string_view rest);
  void append_block_line(const Line& line);
  void close_block();
  void list_item(const Line& line, const LineCursor& after);
  void open_list(size_t parent, std::string_view key, int32_t indent);
  void record_meta(LineParts parts, size_t parent);  // a copy: see split_line

  // The object at stack position `pos`, or null when the walk from the root
  // along the stack finds a missing key, a wrong type or a short array.
  Obj navigate(size_t pos) {
    if (pos >= depth_) return Obj{};
    while (valid_ <= pos) {
      Obj parent = objects_[valid_ - 1];
      const StackEntry& e = stack_[valid_];
      objects_[valid_] = parent ? tree_.step(parent, e.key, e.kind == EntryKind::list_item, e.index) : Obj{};
      ++valid_;
    }
    return objects_[pos];
  }

  // A change inside the container at `pos` may move or replace what the
  // positions above it lead to.
  void changed(size_t pos) {
    if (valid_ > pos + 1) valid_ = pos + 1;
    if (pos <= list_.parent) list_.items = List{};
  }

  // Inserts or replaces under `key` in the container at `pos`; the value is
  // dropped when that container cannot be found.
  void insert(size_t pos, std::string_view key, Value&& value) {
    Obj target = navigate(pos);
    if (!target) return;
    changed(pos);
    tree_.put(target, key, std::move(value));
  }

  void insert_scalar(size_t pos, std::string_view key, const Scalar& value) {
    Obj target = navigate(pos);
    if (!target) return;
    changed(pos);
    tree_.put_scalar(target, key, value);
  }

  // Config documents repeat their shapes: a new object starts with the room
  // its previous sibling at the same stack position ended up needing. A hint
  // is used once, so reserved room never exceeds what the document filled.
  size_t take_hint(size_t pos) {
    if (!reserves_room<Tree>() || pos >= max_stack_depth) return 0;
    size_t hint = size_hints_[pos];
    size_hints_[pos] = 0;
    return hint;
  }

  void pop_to(size_t depth) {
    if constexpr (reserves_room<Tree>()) {
      for (size_t i = depth; i < depth_ && i < valid_; ++i) {
        if (objects_[i]) size_hints_[i] = static_cast<uint32_t>(tree_.object_size(objects_[i]));
      }
    }
    depth_ = depth;
    if (valid_ > depth_) valid_ = depth_;
  }

  // A list item's object with its first entry; a backend that takes the
  // entry as a Scalar (list_push_object_scalar) is spared the Value.
  Obj push_item_object(List items, std::string_view key, Scalar first, bool ascii) {
    if constexpr (requires(Tree& t, List l, const Scalar& v) { t.list_push_object_scalar(l, key, v, size_t{}); }) {
      first.ascii = ascii;
      return tree_.list_push_object_scalar(items, key, first, take_hint(depth_));
    } else {
      return tree_.list_push_object(items, key, to_value(first), take_hint(depth_));
    }
  }

  void pop_list_items(int32_t indent) {
    size_t d = depth_;
    while (d > 1 && stack_[d - 1].kind == EntryKind::list_item && stack_[d - 1].indent >= indent) --d;
    pop_to(d);
  }

  ParseResult& out_;
  Tree& tree_;
  const bool directives_;
  std::array<StackEntry, max_stack_depth> stack_;
  std::array<Obj, max_stack_depth> objects_{};  // navigate results for positions below valid_
  size_t depth_ = 1;
  size_t valid_ = 1;
  ListState list_;
  BlockState block_;
  bool in_comment_block_ = false;
  LineParts parts_;
  std::unique_ptr<OwnedKeys> owned_keys_;  // only over segments
  std::array<uint32_t, max_stack_depth> size_hints_{};  // by stack position
  std::string meta_path_;                   // record_meta's working path
  std::string last_meta_path_;              // the path of meta_path_id_
  uint32_t meta_path_id_ = Metadata::none;
  std::vector<std::string> meta_args_;      // record_meta's arguments
};

// The lines most documents are made of, "key value" and "key" with neither
// hint, group nor markers, and the items of an open list, taken without the
// steps that cannot apply to them: they are no directive, comment or block
// line, and they close no list. The result is the one handle gives; false
// leaves the line to handle.
template <class Tree>
[[gnu::always_inline]] inline bool BasicParser<Tree>::plain_line(const Line& line, const LineCursor& after) {
  const std::string_view t = line.t;
  if (t.empty() || in_comment_block_ || block_.open) return false;
  if (!starts_plain_key(t[0])) {
    if (list_.open && line.indent > list_.indent && starts_with_dash_space(t)) {
      list_item(line, after);
      return true;
    }
    return false;
  }
  if (list_.open && line.indent <= list_.indent) return false;
  const char* p = t.data();
  const size_t n = t.size();
  const size_t k = key_length(p, n, line.readable_end);
  std::string_view value;
  if (k != n) {
    // A space or tab ends the key; the trimmed line ends on something
    // else, so a value follows.
    if (p[k] != ' ' && p[k] != '\t') return false;
    size_t v = k + 1;
    while (p[v] == ' ' || p[v] == '\t') ++v;
    value = std::string_view(p + v, n - v);
    if (line.marked) value = strip_comment(value);
    if (!value.empty() && value[0] == '|' && (value.size() == 1 || (value.size() == 2 && value[1] == '+'))) {
      return false;
    }
  }
  const std::string_view key(p, k);
  if (is_forbidden_key(key)) return true;

  size_t d = depth_;
  while (d > 1 && stack_[d - 1].indent >= line.indent) --d;
  pop_to(d);
  const size_t parent = depth_ - 1;
  if (value.empty()) {
    open_container(parent, key, line, after);
    return true;
  }
  Scalar scalar = cast_scalar_inline(value);
  scalar.ascii = line.ascii;
  insert_scalar(parent, key, scalar);
  return true;
}

template <class Tree>
void BasicParser<Tree>::handle(const Line& line, const LineCursor& after) {
  const std::string_view t = line.t;

  if (directives_ && !t.empty() && (t[0] == '!' || is_mode_line(t)) && directive(t)) return;

  if (is_region_toggle(t)) {
    in_comment_block_ = !in_comment_block_;
    return;
  }
  if (in_comment_block_) return;
  if (t.empty() || t[0] == '#' || starts_with_slashes(t)) return;

  if (block_.open) {
    if (line.indent > block_.indent) {
      append_block_line(line);
      return;
    }
    close_block();
  }

  if (!directives_ && t[0] == '!') return;

  if (list_.open) {
    if (line.indent > list_.indent && starts_with_dash_space(t)) {
      list_item(line, after);
      return;
    }
    if (list_.indent >= line.indent) {
      list_.open = false;
      pop_list_items(line.indent);
    }
  }

  LineParts& parts = parts_;  // reused: split_line sets every part it reports
  if (!split_line(t, parts, line.marked, line.readable_end)) return;
  // The key starts the line; taking it from there, word by word, spares a
  // wide reload of what split_line has just stored.
  const std::string_view key(t.data(), parts.key.size());
  if (is_forbidden_key(key)) return;

  size_t d = depth_;
  while (d > 1 && stack_[d - 1].indent >= line.indent) --d;
  pop_to(d);
  const size_t parent = depth_ - 1;
  if (out_.active && parts.has_meta()) record_meta(parts, parent);

  const std::string_view value = parts.value;
  if (value == "|" || value == "|+") {
    insert(parent, key, Value(std::string()));
    block_.open = true;
    block_.keep_indent = value.size() == 2;
    block_.key = key;
    block_.parent = parent;
    block_.indent = line.indent;
    block_.base_indent = -1;
    block_.text.clear();
    return;
  }
  if (!value.empty()) {
    // In an active document a line with markers keeps its text for them;
    // the hint is checked once they have run.
    bool typed = parts.has_type_hint && !(out_.active && parts.has_chain);
    Scalar scalar = typed ? cast_typed_scalar(value, parts.type_hint) : cast_scalar(value);
    scalar.ascii = line.ascii;
    insert_scalar(parent, key, scalar);
    return;
  }
  if (parts.list_marker) {
    open_list(parent, key, line.indent);
    return;
  }
  open_container(parent, key, line, after);
}

// A key line with no value: a list when the next content line is an item,
// else an empty object that the more indented lines after it fill.
template <class Tree>
void BasicParser<Tree>::open_container(size_t parent, std::string_view key, const Line& line,
                                       const LineCursor& after) {
  int32_t next_indent;
  const LineCursor::Glance glance = glance_at(after, next_indent);
  bool list;
  if (glance != LineCursor::Glance::unsure) {
    list = glance == LineCursor::Glance::item;
  } else {
    Line next;
    list = after.peek_content(directives_, next) && starts_with_dash_space(next.t);
  }
  if (list) {
    open_list(parent, key, line.indent);
    return;
  }
  Obj target = navigate(parent);
  Obj made = Obj{};
  if (target) {
    changed(parent);
    made = tree_.put_object(target, key, take_hint(depth_));
  }
  if (depth_ < max_stack_depth) {
    // The walk to the parent dropped everything above it, so the new
    // position's object is known here.
    objects_[depth_] = made;
    stack_[depth_] = StackEntry{line.indent, EntryKind::nested, key, 0};
    ++depth_;
    valid_ = depth_;
  }
}

template <class Tree>
bool BasicParser<Tree>::directive(std::string_view t) {
  if (t[0] == '#') {
    // "#!mode:" + word, up to a second ":" if any.
    std::string_view rest = t.substr(std::strlen("#!mode:"));
    std::string_view word = trim(rest.substr(0, rest.find(':')));
    out_.active = word == "active";
    return true;
  }
  if (t == "!llm") {
    out_.llm = true;
  } else if (t == "!lock") {
    out_.locked = true;
  } else if (t == "!tool") {
    out_.tool = true;
  } else if (t == "!active") {
    out_.active = true;
  } else if (t == "!schema") {
    out_.schema = true;
  } else if (t.starts_with("!include ")) {
    if (out_.includes.size() < max_includes) add_include(t.substr(std::strlen("!include ")));
  } else if (t.starts_with("!use ")) {
    add_use(t.substr(std::strlen("!use ")));
  } else {
    return false;
  }
  return true;
}

template <class Tree>
void BasicParser<Tree>::add_include(std::string_view rest) {
  rest = trim(rest);
  size_t ws = first_ws(rest);
  Include inc;
  if (ws != std::string_view::npos) {
    inc.path = std::string(rest.substr(0, ws));
    size_t after = ws + ws_len_at(rest.substr(ws));
    inc.alias = std::string(trim(rest.substr(after)));
  } else {
    inc.path = std::string(rest);
    std::string_view alias = last_segment(rest, true);
    if (alias.ends_with(".volp") || alias.ends_with(".VOLP")) alias.remove_suffix(5);
    inc.alias = std::string(alias);
  }
  out_.includes.push_back(std::move(inc));
}

template <class Tree>
void BasicParser<Tree>::add_use(std::string_view rest) {
  rest = trim(rest);
  if (rest.empty() || rest[0] != '@') return;
  UseDirective use;
  size_t as = rest.find(" as ");
  if (as != std::string_view::npos) {
    use.package = std::string(trim(rest.substr(0, as)));
    use.alias = std::string(trim(rest.substr(as + 4)));
  } else {
    use.package = std::string(rest);
    use.alias = std::string(last_segment(rest, false));
  }
  out_.uses.push_back(std::move(use));
}

template <class Tree>
void BasicParser<Tree>::append_block_line(const Line& line) {
  std::string& text = block_.text;
  if (text.size() >= max_block_bytes) return;
  if (!text.empty()) {
    text.push_back('\n');
    if (text.size() >= max_block_bytes) return;
  }
  std::string_view content;
  if (block_.keep_indent) {
    if (block_.base_indent < 0) block_.base_indent = line.indent;
    // The line without trailing whitespace; its leading whitespace is
    // `indent` bytes, so the cut always falls inside it. A cut inside a
    // multi-byte space keeps that whole character.
    std::string_view kept = line.raw.substr(0, static_cast<size_t>(line.indent) + line.t.size());
    size_t cut = static_cast<size_t>(std::min(block_.base_indent, line.indent));
    while (cut > 0 && is_utf8_continuation(static_cast<unsigned char>(kept[cut]))) --cut;
    content = kept.substr(cut);
  } else {
    content = line.t;
  }
  size_t room = max_block_bytes - text.size();
  if (content.size() > room) content = content.substr(0, utf8_floor(content, room));
  text.append(content);
}

template <class Tree>
void BasicParser<Tree>::close_block() {
  block_.open = false;
  insert(block_.parent, block_.key, Value(std::move(block_.text)));
  block_.text = std::string();
}

template <class Tree>
void BasicParser<Tree>::open_list(size_t parent, std::string_view key, int32_t indent) {
  insert(parent, key, Value(Array()));
  list_ = ListState{true, key, parent, indent};
}

template <class Tree>
void BasicParser<Tree>::list_item(const Line& line, const LineCursor& after) {
  pop_list_items(line.indent);
  const std::string_view rest = trim(line.t.substr(2));
  const std::string_view item = line.marked ? strip_comment(rest) : rest;

  // An item becomes an object only when more indented lines follow it.
  int32_t next_indent;
  const LineCursor::Glance glance = glance_at(after, next_indent);
  bool nested;
  if (glance != LineCursor::Glance::unsure) {
    nested = glance == LineCursor::Glance::key && next_indent > line.indent;
  } else {
    Line next;
    nested = after.peek_content(directives_, next) && next.indent > line.indent && !starts_with_dash_space(next.t);
  }

  Obj container = navigate(list_.parent);
  if (!container) return;
  List items = list_.items ? list_.items : tree_.list_at(container, list_.key);
  if (!items || tree_.list_size(items) >= max_list_items) return;
  // Pushing may move what the list holds, never the list itself.
  changed(list_.parent);
  list_.items = items;

  if (!nested) {
    Scalar scalar = cast_scalar(item);
    scalar.ascii = line.ascii;
    tree_.list_push_scalar(items, scalar);
    return;
  }
  const size_t index = tree_.list_size(items);
  LineParts parts;
  Obj made;
  if (!split_line(item, parts, line.marked)) {
    made = push_item_object(items, "_value", cast_scalar(item), line.ascii);
  } else if (parts.has_type_hint || !parts.value.empty()) {
    const Scalar first =
        parts.has_type_hint ? cast_typed_scalar(parts.value, parts.type_hint) : cast_scalar(parts.value);
    made = push_item_object(items, parts.key, first, line.ascii);
  } else {
    made = tree_.list_push_object(items, parts.key, Value(Object()), take_hint(depth_));
  }
  if (depth_ < max_stack_depth) {
    // With the list's container on top, the new item's object is known.
    if (valid_ == depth_) {
      objects_[depth_] = made;
      ++valid_;
    }
    stack_[depth_] = StackEntry{line.indent, EntryKind::list_item, list_.key, index};
    ++depth_;
  }
}

template <class Tree>
void BasicParser<Tree>::record_meta(LineParts parts, size_t parent) {
  std::string& path = meta_path_;
  path.clear();
  // A list item's keys go under the list's own key: the path at which the
  // engine resolves the item objects.
  for (size_t i = 1; i <= parent; ++i) {
    if (i > 1) path.push_back('.');
    path.append(stack_[i].key);
  }
  // Consecutive lines mostly share their parent: its id is kept at hand.
  if (meta_path_id_ == Metadata::none || path != last_meta_path_) {
    meta_path_id_ = out_.metadata.intern_path(path);
    last_meta_path_.assign(path);
  }
  Metadata::Line line;
  line.key = parts.key;
  if (parts.has_group) line.constraints = parse_constraints(parts.group);
  if (parts.has_chain) line.chain = parts.chain;
  if (parts.arg_source != LineParts::ArgSource::none) {
    meta_args_.clear();
    collect_args(parts, meta_args_);
    line.args = meta_args_;
  }
  if (parts.has_type_hint) line.type_hint = parts.type_hint;
  out_.metadata.record(meta_path_id_, std::move(line));
}

}  // namespace parser_detail

// Parses `text` into `tree`; flags, includes, uses and metadata go to `out`.
template <class Tree>
void parse_into(std::string_view text, bool directives, ParseResult& out, Tree& tree) {
  parser_detail::BasicParser<Tree>(directives, out, tree).run(text);
}

// The same over a text read in segments: the result is the one parse_into
// gives for the whole text.
template <class Tree>
void parse_into(Segments& segments, bool directives, ParseResult& out, Tree& tree) {
  parser_detail::BasicParser<Tree>(directives, out, tree).run(segments);
}

}  // namespace volp
