// The formatter reads the text once, line by line, through a cursor; the
// tree is built in flat arrays (nodes, items and the spans of each level),
// sorted level by level, then written out. Nothing is allocated per line:
// texts are offsets into the input, and only sort keys that are not already
// lower-case ASCII are copied, into one shared buffer.
#include "volp/formatter.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "volp/limits.hpp"
#include "volp/lowercase.hpp"
#include "volp/scalar.hpp"
#include "volp/unicode.hpp"

namespace volp {
namespace {

enum class LineKind : uint8_t { key, item, comment };

// One non-blank line: its trimmed text as an offset into the input, and the
// byte length of its leading whitespace.
struct Line {
  uint32_t start = 0;
  uint32_t size = 0;
  uint32_t indent = 0;
  LineKind kind = LineKind::key;
  bool directive = false;  // "!include" or "!use": the parser reads it as a directive, not as content
};

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The lines that set a document flag, wherever they stand (also inside a
// block or a comment region): the parser reads them as directives.
bool is_flag_directive(std::string_view t) {
  if (t.empty()) return false;
  if (t[0] == '#') return starts_with(t, "#!mode:");
  return t[0] == '!' && (t == "!llm" || t == "!lock" || t == "!tool" || t == "!active" || t == "!schema");
}

// The other directives: key lines to the formatter, never content to the parser.
bool is_include_or_use(std::string_view t) {
  return !t.empty() && t[0] == '!' && (starts_with(t, "!include ") || starts_with(t, "!use "));
}

// The document flags as the parser reads them (every flag line counts, the
// last "!active" or "#!mode:" line decides the mode), each with the place of
// the line that set it, so that the header lists them in document order.
class Flags {
 public:
  void read(std::string_view t) {
    ++seq_;
    if (t[0] == '#') {
      std::string_view rest = t.substr(std::strlen("#!mode:"));
      if (trim(rest.substr(0, rest.find(':'))) == "active") {
        set_active(true);
      } else {
        order_[active] = 0;
      }
    } else if (t == "!active") {
      set_active(false);
    } else {
      const int f = t == "!llm" ? llm : t == "!lock" ? lock : t == "!tool" ? tool : schema;
      if (order_[f] == 0) order_[f] = seq_;
    }
  }

  // One line per flag that is set: "!llm", "!lock", "!tool", "!schema", and
  // "!active" or "#!mode:active" as written by the line from which the
  // document stays active; ordered by the place of those lines.
  std::vector<std::string_view> header() const {
    static constexpr std::string_view names[count] = {"!llm", "!lock", "!tool", "!schema", "!active"};
    std::vector<std::pair<uint32_t, std::string_view>> set;
    for (int f = 0; f < count; ++f) {
      if (order_[f] == 0) continue;
      set.emplace_back(order_[f], f == active && active_as_mode_ ? std::string_view("#!mode:active") : names[f]);
    }
    std::sort(set.begin(), set.end());
    std::vector<std::string_view> out;
    for (const auto& entry : set) out.push_back(entry.second);
    return out;
  }

 private:
  enum : int { llm, lock, tool, schema, active, count };

  void set_active(bool as_mode) {
    if (order_[active] != 0) return;
    order_[active] = seq_;
    active_as_mode_ = as_mode;
  }

  uint32_t seq_ = 0;
  uint32_t order_[count] = {};  // 0: not set
  bool active_as_mode_ = false;
};

LineKind classify(std::string_view t) {
  if (t[0] == '#' || starts_with(t, "//")) return LineKind::comment;
  // A dash with an empty item text is trimmed to "-"; it stays among the items.
  if (t[0] == '-' && (t.size() == 1 || t[1] == ' ')) return LineKind::item;
  return LineKind::key;
}

// 0: not a block opener; 1: " |" (re-indented); 2: " |+" (relative indent kept).
uint8_t block_kind_of(std::string_view t) {
  const auto kind = [](std::string_view s) -> uint8_t {
    if (s == "|" || ends_with(s, " |")) return 1;
    if (ends_with(s, " |+")) return 2;
    return 0;
  };
  if (uint8_t k = kind(t)) return k;
  // "key | # note" opens a block for the parser as well.
  return kind(strip_comment(t));
}

// Walks the lines in order, skipping blank lines, the lines of "###"
// comment regions and the flag directives, which go to `flags` (also inside
// a region, as the parser reads them there). `line()` is the current line;
// `advance()` consumes it.
class LineCursor {
 public:
  LineCursor(std::string_view text, Flags& flags) : text_(text), flags_(flags) { advance(); }

  bool done() const { return !has_; }
  const Line& line() const { return line_; }
  std::string_view text(const Line& l) const { return text_.substr(l.start, l.size); }

  void advance() {
    has_ = false;
    const char* data = text_.data();
    const size_t size = text_.size();
    while (pos_ < size) {
      const size_t start = pos_;
      const void* nl = std::memchr(data + start, '\n', size - start);
      size_t end = nl ? static_cast<size_t>(static_cast<const char*>(nl) - data) : size;
      pos_ = nl ? end + 1 : size;
      if (end > start && data[end - 1] == '\r') --end;
      std::string_view raw(data + start, end - start);
      const size_t lead = leading_ws(raw);
      if (lead == raw.size()) continue;
      std::string_view t = trim_end(raw.substr(lead));
      if (is_flag_directive(t)) {
        flags_.read(t);
        continue;
      }
      const bool directive = is_include_or_use(t);
      if (!directive) {
        if (t == "###") {
          in_region_ = !in_region_;
          continue;
        }
        if (in_region_) continue;
      }
      line_.start = static_cast<uint32_t>(start + lead);
      line_.size = static_cast<uint32_t>(t.size());
      line_.indent = static_cast<uint32_t>(lead);
      line_.kind = classify(t);
      line_.directive = directive;
      has_ = true;
      return;
    }
  }

 private:
  std::string_view text_;
  Flags& flags_;
  size_t pos_ = 0;
  Line line_;
  bool has_ = false;
  bool in_region_ = false;
};

// One key line and what hangs under it. Children and items are spans of the
// formatter's permanent arrays.
struct FmtNode {
  uint32_t text_start = 0;
  uint32_t text_size = 0;
  uint32_t key_start = 0;  // sort key: in the input, or in the key buffer
  uint32_t key_size = 0;
  uint32_t child_first = 0;
  uint32_t child_count = 0;
  uint32_t item_first = 0;
  uint32_t item_count = 0;
  uint8_t block = 0;  // see block_kind_of
  bool key_lowered = false;
  // A top-level dash line right after a key line with no value and nothing
  // under it: the parser reads the key as an empty list, so the line stays
  // right after it (size 0: none).
  uint32_t dash_start = 0;
  uint32_t dash_size = 0;
};

// An item line, or a line of a block. `sub` is the span of the item's own
// lines (nodes) in the child index.
struct FmtItem {
  Line line;
  uint32_t sub_first = 0;
  uint32_t sub_count = 0;
};

// Sort-key delimiters besides whitespace: "(", ":" and "[".
bool ends_key(unsigned char c) {
  return c == '(' || c == ':' || c == '[' || c == ' ' || (c >= 0x09 && c <= 0x0D);
}

std::string_view sort_key_text(std::string_view t) {
  size_t i = 0;
  while (i < t.size()) {
    unsigned char c = static_cast<unsigned char>(t[i]);
    if (c < 0x80) {
      if (ends_key(c)) break;
      ++i;
    } else {
      if (ws_len_at(t.substr(i)) != 0) break;
      ++i;
    }
  }
  return t.substr(0, i);
}

class Formatter {
 public:
  explicit Formatter(std::string_view text) : text_(text), cur_(text, flags_) {
    nodes_.reserve(text.size() / 24 + 16);
    child_index_.reserve(text.size() / 24 + 16);
  }

  std::string run() {
    const size_t mark = node_stack_.size();
    fmt_parse(0, 0);
    uint32_t top_first = static_cast<uint32_t>(child_index_.size());
    child_index_.insert(child_index_.end(), node_stack_.begin() + static_cast<ptrdiff_t>(mark), node_stack_.end());
    uint32_t top_count = static_cast<uint32_t>(child_index_.size()) - top_first;
    node_stack_.resize(mark);

    fmt_sort(top_first, top_count);
    for (const FmtNode& n : nodes_) fmt_sort(n.child_first, n.child_count);

    // The header carries the flags the whole input sets, so the output reads
    // with the same flags and formats to itself.
    const std::vector<std::string_view> directives = flags_.header();
    std::string out;
    out.reserve(std::clamp<size_t>(text_.size(), 64, max_input_bytes));
    for (size_t i = 0; i < directives.size(); ++i) {
      if (i > 0) out.push_back('\n');
      out.append(directives[i]);
    }
    if (!directives.empty()) out.append("\n\n");
    fmt_emit(out, top_first, top_count, 0, true);
    out.resize(out.size() - trailing_ws(out));
    out.push_back('\n');
    return out;
  }

 private:
  // The nodes of one level, whose lines are indented by `indent`, pushed on
  // the node stack. Returns at the first line less indented than the level
  // (or, below the top, at an item line of the level's own indent, which
  // belongs to the enclosing node). Lines more indented than the level with
  // no key line of the level above them are dropped.
  void fmt_parse(uint32_t indent, size_t depth) {
    if (depth > max_format_depth) return;
    while (!cur_.done()) {
      const Line l = cur_.line();
      if (l.kind == LineKind::comment || l.indent > indent) {
        cur_.advance();
        continue;
      }
      if (l.indent < indent) return;
      if (l.kind == LineKind::item) {
        if (depth > 0) return;
        cur_.advance();
        continue;
      }
      const uint32_t node = start_node(l);
      cur_.advance();
      walk_node(node, indent, depth);
      if (depth == 0) keep_empty_list_dash(node, l);
      node_stack_.push_back(node);
    }
  }

  // A top-level "key" followed by a "- x" line at column 0 reads as an empty
  // list (the item is not the key's own); without the dash line it would
  // read as an empty object. (Below the top such a line goes back to the
  // enclosing node, whose items are written after its keys: keeping it with
  // the key there would not give a fixed point.)
  void keep_empty_list_dash(uint32_t node, const Line& key_line) {
    if (cur_.done()) return;
    const Line next = cur_.line();
    FmtNode& n = nodes_[node];
    if (next.kind != LineKind::item || next.indent != 0 || n.block != 0 || n.child_count != 0 ||
        n.item_count != 0 || key_line.directive) {
      return;
    }
    std::string_view key = strip_comment(cur_.text(key_line));
    for (size_t i = 0; i < key.size(); ++i) {
      if (ws_len_at(key.substr(i)) != 0) return;  // the key has a value
    }
    n.dash_start = next.start;
    n.dash_size = next.size;
    cur_.advance();
  }

  uint32_t start_node(const Line& l) {
    std::string_view t = cur_.text(l);
    FmtNode n;
    n.text_start = l.start;
    n.text_size = l.size;
    n.block = block_kind_of(t);
    std::string_view key = sort_key_text(t);
    if (is_ascii_lowercase(key)) {
      n.key_start = l.start;
      n.key_size = static_cast<uint32_t>(key.size());
    } else {
      n.key_start = static_cast<uint32_t>(keys_.size());
      append_lowercase(keys_, key);
      n.key_size = static_cast<uint32_t>(keys_.size() - n.key_start);
      n.key_lowered = true;
    }
    nodes_.push_back(n);
    return static_cast<uint32_t>(nodes_.size() - 1);
  }

  // Consumes every line more indented than the node's own line.
  void walk_node(uint32_t node, uint32_t indent, size_t depth) {
    const size_t child_mark = node_stack_.size();
    const size_t item_mark = item_stack_.size();
    if (nodes_[node].block != 0) {
      while (!cur_.done()) {
        const Line l = cur_.line();
        if (l.indent <= indent) {
          if (l.kind != LineKind::comment) break;
        } else {
          item_stack_.push_back(FmtItem{l});
        }
        cur_.advance();
      }
    } else {
      while (!cur_.done()) {
        const Line l = cur_.line();
        if (l.kind == LineKind::comment) {
          cur_.advance();
          continue;
        }
        if (l.indent <= indent) break;
        if (l.kind == LineKind::item) {
          FmtItem item{l};
          cur_.advance();
          parse_item_lines(item, depth);
          item_stack_.push_back(item);
        } else {
          descend(l.indent, depth);
        }
      }
    }
    FmtNode& n = nodes_[node];
    n.child_first = static_cast<uint32_t>(child_index_.size());
    n.child_count = static_cast<uint32_t>(node_stack_.size() - child_mark);
    child_index_.insert(child_index_.end(), node_stack_.begin() + static_cast<ptrdiff_t>(child_mark),
                        node_stack_.end());
    node_stack_.resize(child_mark);
    n.item_first = static_cast<uint32_t>(items_.size());
    n.item_count = static_cast<uint32_t>(item_stack_.size() - item_mark);
    items_.insert(items_.end(), item_stack_.begin() + static_cast<ptrdiff_t>(item_mark), item_stack_.end());
    item_stack_.resize(item_mark);
  }

  // The key lines more indented than an item line, up to the next item line
  // or a line not deeper than the item, are the item's own.
  void parse_item_lines(FmtItem& item, size_t depth) {
    const size_t mark = node_stack_.size();
    while (!cur_.done()) {
      const Line l = cur_.line();
      if (l.kind == LineKind::comment) {
        cur_.advance();
        continue;
      }
      if (l.indent <= item.line.indent || l.kind == LineKind::item) break;
      descend(l.indent, depth);
    }
    item.sub_first = static_cast<uint32_t>(child_index_.size());
    item.sub_count = static_cast<uint32_t>(node_stack_.size() - mark);
    child_index_.insert(child_index_.end(), node_stack_.begin() + static_cast<ptrdiff_t>(mark), node_stack_.end());
    node_stack_.resize(mark);
  }

  // Parses the level that starts at the current key line, one deeper than
  // `depth`. Beyond the depth limit that line and everything nested under it
  // are dropped, so the walk always moves on.
  void descend(uint32_t indent, size_t depth) {
    if (depth + 1 <= max_format_depth) {
      fmt_parse(indent, depth + 1);
      return;
    }
    cur_.advance();
    while (!cur_.done() && (cur_.line().kind == LineKind::comment || cur_.line().indent > indent)) cur_.advance();
  }

  std::string_view key_of(uint32_t node) const {
    const FmtNode& n = nodes_[node];
    const char* base = n.key_lowered ? keys_.data() : text_.data();
    return std::string_view(base + n.key_start, n.key_size);
  }

  // Sorts one level by sort key; equal keys keep document order (node
  // indices grow in document order).
  void fmt_sort(uint32_t first, uint32_t count) {
    if (count < 2) return;
    auto begin = child_index_.begin() + first;
    auto end = begin + count;
    const auto less = [this](uint32_t a, uint32_t b) {
      int c = key_of(a).compare(key_of(b));
      return c < 0 || (c == 0 && a < b);
    };
    if (std::is_sorted(begin, end, less)) return;
    std::sort(begin, end, less);
  }

  void fmt_emit(std::string& out, uint32_t first, uint32_t count, size_t indent, bool top) const {
    for (uint32_t i = first; i < first + count; ++i) {
      const FmtNode& n = nodes_[child_index_[i]];
      out.append(indent, ' ');
      out.append(text_.substr(n.text_start, n.text_size));
      out.push_back('\n');
      if (n.dash_size) {
        out.append(indent, ' ');
        out.append(text_.substr(n.dash_start, n.dash_size));
        out.push_back('\n');
      }
      if (n.child_count) fmt_emit(out, n.child_first, n.child_count, indent + 2, false);
      if (n.block == 2) {
        emit_kept_block(out, n, indent + 2);
      } else {
        for (uint32_t k = n.item_first; k < n.item_first + n.item_count; ++k) {
          const FmtItem& item = items_[k];
          out.append(indent + 2, ' ');
          out.append(text_.substr(item.line.start, item.line.size));
          out.push_back('\n');
          if (item.sub_count) fmt_emit(out, item.sub_first, item.sub_count, indent + 4, false);
        }
      }
      if (top && (n.child_count || n.item_count || n.dash_size)) out.push_back('\n');
    }
  }

  // A " |+" block: each line keeps its indentation beyond that of the first
  // content line (comments and directives are not content for the parser);
  // a less indented line loses its own, as the parser cuts it.
  void emit_kept_block(std::string& out, const FmtNode& n, size_t indent) const {
    if (n.item_count == 0) return;
    const FmtItem* items = items_.data() + n.item_first;
    uint32_t base = items[0].line.indent;
    for (uint32_t k = 0; k < n.item_count; ++k) {
      const Line& l = items[k].line;
      if (l.kind != LineKind::comment && !l.directive) {
        base = l.indent;
        break;
      }
    }
    for (uint32_t k = 0; k < n.item_count; ++k) {
      const Line& l = items[k].line;
      std::string_view kept = text_.substr(l.start - l.indent, l.indent + l.size);
      // A cut inside a multi-byte space keeps that whole character.
      size_t cut = std::min(base, l.indent);
      while (cut > 0 && cut < l.indent && is_utf8_continuation(static_cast<unsigned char>(kept[cut]))) --cut;
      out.append(indent, ' ');
      out.append(kept.substr(cut));
      out.push_back('\n');
    }
  }

  std::string_view text_;
  Flags flags_;  // filled by cur_ as it reads
  LineCursor cur_;
  std::vector<FmtNode> nodes_;
  std::vector<FmtItem> items_;
  std::vector<uint32_t> child_index_;  // the spans of every level, after each is complete
  std::vector<uint32_t> node_stack_;   // nodes of the levels still being read
  std::vector<FmtItem> item_stack_;    // items of the nodes still being read
  std::string keys_;                   // lower-cased sort keys
};

}  // namespace

std::string format(std::string_view text) {
  text = text.substr(0, utf8_floor(text, max_input_bytes));
  return Formatter(text).run();
}

std::string to_prompt_block(std::string_view text, std::string_view label) {
  std::string_view body = trim(text);
  std::string out;
  out.reserve(label.size() + body.size() + 24);
  out.append(label);
  out.append(" (VOLP):\n```volp\n");
  out.append(body);
  out.append("\n```");
  return out;
}

}  // namespace volp
