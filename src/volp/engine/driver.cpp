// The resolution driver and placeholder interpolation.
#include "volp/engine/driver.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "volp/engine/calc.hpp"
#include "volp/engine/files.hpp"
#include "volp/engine/helpers.hpp"
#include "volp/engine/limits.hpp"
#include "volp/engine/packages.hpp"
#include "volp/engine/pipeline.hpp"
#include "volp/engine/validation.hpp"
#include "volp/unicode.hpp"

namespace volp::engine {

namespace {

constexpr const char* nesting_error_text = "NESTING_ERR: maximum object nesting depth exceeded";

bool has_marker(const MetaView& meta, std::string_view name) {
  for (std::string_view m : meta.markers) {
    if (m == name) return true;
  }
  return false;
}

// The parents an `inherit` entry names: the pieces after the first
// "inherit", else its args (the trimmed value text).
std::vector<std::string> parents_of(const MetaView& meta) {
  std::vector<std::string> out;
  for (size_t i = 0; i < meta.markers.size(); ++i) {
    if (meta.markers[i] != "inherit") continue;
    out.assign(meta.markers.begin() + static_cast<ptrdiff_t>(i) + 1, meta.markers.end());
    break;
  }
  if (out.empty()) out.assign(meta.args.begin(), meta.args.end());
  return out;
}

// Merges the parents of `key` into one object, its own entries last. Copies
// are paid for from the budget; when it refuses, the key reports the limit.
void inherit(Object& root, const std::string& key, const std::vector<std::string>& parents, Session& session) {
  Object merged;
  for (const std::string& parent : parents) {
    const Value* p = root.find(parent);
    if (!p || !p->is_object()) continue;
    if (!session.charge(value_cost(*p))) {
      root.insert_or_assign(std::string_view(key), Value(limit_error_text()));
      return;
    }
    for (const ObjectEntry& e : p->as_object()) merged.insert_or_assign(std::string_view(e.key), e.value);
  }
  if (Value* own = root.find(key); own && own->is_object()) {
    for (ObjectEntry& e : own->as_object()) merged.insert_or_assign(std::string_view(e.key), std::move(e.value));
  }
  root.insert_or_assign(std::string_view(key), Value(std::move(merged)));
}

void drop_private_keys(Object& root) {
  bool any = false;
  for (const ObjectEntry& e : root) {
    if (!e.key.empty() && e.key[0] == '_') {
      any = true;
      break;
    }
  }
  if (!any) return;
  Object kept;
  kept.reserve(root.size());
  for (ObjectEntry& e : root) {
    if (e.key.empty() || e.key[0] != '_') kept.append_unique(std::move(e.key), std::move(e.value));
  }
  root = std::move(kept);
}

// One walk of resolve_value over a tree.
struct Walk {
  const Value& root;
  const Options& options;
  const Metadata& metadata;
  const IncludeMap& include_map;
  // The marker pass of one object at a time (after its children's): the
  // keys with a Meta, by position.
  std::vector<std::pair<size_t, const Metadata::Record*>> order{};

  void resolve(Value& node, std::string_view path, size_t depth);
};

// The hints and constraints of every key by its bare name. Where one name
// has several, the one under the greatest path (byte order) wins, as when
// the metadata is walked path by path in that order.
void gather_declarations(const Metadata& metadata, TypeMap& type_map, ConstraintMap& constraint_map) {
  if (!metadata.any_hint() && !metadata.any_constraints()) return;
  // The winning record of each name, for hints and for constraints.
  std::unordered_map<std::string_view, const Metadata::Record*> hints;
  std::unordered_map<std::string_view, const Metadata::Record*> constraints;
  auto keep = [&](std::unordered_map<std::string_view, const Metadata::Record*>& winners, const Metadata::Record& r) {
    auto [at, added] = winners.try_emplace(r.key, &r);
    if (!added && metadata.path_text(at->second->path) < metadata.path_text(r.path)) at->second = &r;
  };
  for (const Metadata::Record& r : metadata.records()) {
    if (r.has_hint) keep(hints, r);
    if (r.constraints != Metadata::none) keep(constraints, r);
  }
  for (const auto& [key, r] : hints) type_map.insert_or_assign(std::string(key), std::string(*metadata.view(*r).type_hint));
  for (const auto& [key, r] : constraints) constraint_map.insert_or_assign(std::string(key), *metadata.view(*r).constraints);
}

void resolve_in_session(ParseResult& result, const Options& options) {
  Session& session = *options.session;
  Metadata metadata = std::move(result.metadata);
  std::vector<Include> includes = std::move(result.includes);
  std::vector<UseDirective> uses = std::move(result.uses);
  result.metadata.clear();
  result.includes.clear();
  result.uses.clear();

  PackageLoad packages = load_packages(uses, options);
  Options with_runtime;
  const Options* working = &options;
  if (packages.runtime) {
    with_runtime = options;
    with_runtime.wasm_runtime = packages.runtime;
    working = &with_runtime;
  }

  Object& root = result.root.as_object();
  IncludeMap include_map;
  const bool may_include = working->include_depth < include_depth_limit(*working);
  if (may_include) {
    for (const Include& inc : includes) {
      Result<Value> doc = load_included_document(*working, inc.path);
      if (doc) include_map.insert_or_assign(inc.alias, std::move(doc).value());
    }
  }

  const uint32_t top = metadata.find_path("");

  // Import preloading: a key with `import` or `include` registers its file
  // under its own name, for "{name:key}" placeholders.
  if (may_include && top != Metadata::none) {
    // The keys with those markers, in the root's order.
    std::vector<size_t> imports;
    for (uint32_t r = metadata.first_of(top); r != Metadata::none; r = metadata.at(r).next) {
      const Metadata::Record& rec = metadata.at(r);
      const MetaView meta = metadata.view(rec);
      if (!(has_marker(meta, "import") || has_marker(meta, "include"))) continue;
      if (ptrdiff_t at = root.index_of(rec.key); at >= 0) imports.push_back(static_cast<size_t>(at));
    }
    std::sort(imports.begin(), imports.end());
    for (size_t i : imports) {
      const ObjectEntry& e = root.entry_at(i);
      if (!e.value.is_string() || include_map.count(e.key)) continue;
      std::string name = e.key;
      std::string path = e.value.as_string();
      Result<Value> doc = load_included_document(*working, path);
      if (doc) include_map.emplace(std::move(name), std::move(doc).value());
    }
  }

  for (ObjectEntry& e : packages.values) {
    if (!root.contains(e.key)) root.insert_or_assign(std::string_view(e.key), std::move(e.value));
  }

  if (top != Metadata::none) {
    // In the keys' byte order.
    std::vector<std::pair<std::string, std::vector<std::string>>> inherits;
    for (uint32_t r = metadata.first_of(top); r != Metadata::none; r = metadata.at(r).next) {
      const Metadata::Record& rec = metadata.at(r);
      const MetaView meta = metadata.view(rec);
      if (!has_marker(meta, "inherit")) continue;
      std::vector<std::string> parents = parents_of(meta);
      if (!parents.empty()) inherits.emplace_back(std::string(rec.key), std::move(parents));
    }
    std::sort(inherits.begin(), inherits.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [key, parents] : inherits) inherit(root, key, parents, session);
  }

  drop_private_keys(root);

  TypeMap type_map;
  ConstraintMap constraint_map;
  gather_declarations(metadata, type_map, constraint_map);

  Walk walk{result.root, *working, metadata, include_map};
  walk.resolve(result.root, "", 0);
  if (!constraint_map.empty()) validate_field_constraints(result.root, constraint_map);
  if (!type_map.empty()) validate_field_types(result.root, type_map);

  result.metadata = std::move(metadata);
  result.includes = std::move(includes);
}

// --- placeholders -------------------------------------------------------------

// Code point at s[i] and its length (1 for a byte that does not start a
// valid sequence, with the code point 0xFFFD).
char32_t decode_at(std::string_view s, size_t i, size_t& len) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  len = 1;
  if (c < 0x80) return c;
  size_t need = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
  if (need == 0 || i + need >= s.size()) return 0xFFFD;
  char32_t cp = c & (0x3F >> need);
  for (size_t k = 1; k <= need; ++k) {
    unsigned char d = static_cast<unsigned char>(s[i + k]);
    if (!is_utf8_continuation(d)) return 0xFFFD;
    cp = (cp << 6) | (d & 0x3F);
  }
  len = need + 1;
  return cp;
}

// Letters and digits of any script, approximated: every code point outside
// the blocks of controls, spaces, punctuation, symbols and emoji.
bool is_unicode_alnum(char32_t cp) {
  struct Range {
    char32_t lo, hi;
  };
  static constexpr Range not_alnum[] = {
      {0x80, 0xA9},     {0xAB, 0xB1},     {0xB4, 0xB4},     {0xB6, 0xB8},     {0xBB, 0xBB},
      {0xBF, 0xBF},     {0xD7, 0xD7},     {0xF7, 0xF7},     {0x2000, 0x206F}, {0x20A0, 0x20CF},
      {0x2190, 0x245F}, {0x2500, 0x2775}, {0x2794, 0x2BFF}, {0x2E00, 0x2E7F}, {0x3000, 0x3004},
      {0x3008, 0x3020}, {0x3030, 0x3030}, {0xD800, 0xDFFF}, {0xFE10, 0xFE6F}, {0xFF00, 0xFF0F},
      {0xFF1A, 0xFF20}, {0xFF3B, 0xFF40}, {0xFF5B, 0xFF65}, {0xFFF0, 0xFFFF}, {0x1F000, 0x1FAFF},
  };
  for (const Range& r : not_alnum) {
    if (cp < r.lo) return true;
    if (cp <= r.hi) return false;
  }
  return cp <= 0x10FFFF;
}

// Length of the run of name characters (letters, digits, "_", ".") at i.
size_t name_run(std::string_view s, size_t i) {
  size_t start = i;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '.';
      if (!ok) break;
      ++i;
      continue;
    }
    size_t len = 0;
    char32_t cp = decode_at(s, i, len);
    if (cp == 0xFFFD && len == 1) break;
    if (!is_unicode_alnum(cp)) break;
    i += len;
  }
  return i - start;
}

// Appends as much of `piece` as fits below the limit, cut on a character
// boundary; false when it did not all fit.
bool append_capped(std::string& out, std::string_view piece) {
  size_t room = max_interpolation_bytes - out.size();
  if (piece.size() <= room) {
    out.append(piece);
    return true;
  }
  out.append(piece.substr(0, utf8_floor(piece, room)));
  return false;
}

}  // namespace

namespace {

// How a byte ends the key of a line: 1 = the key ends here with no meta,
// 2 = a marker chain, type hint or constraint group follows.
struct KeyStopTable {
  uint8_t stop[256] = {};
  constexpr KeyStopTable() {
    stop[static_cast<unsigned char>(' ')] = 1;
    stop[static_cast<unsigned char>('\t')] = 1;
    stop[static_cast<unsigned char>('\r')] = 1;
    stop[static_cast<unsigned char>('\n')] = 1;
    stop[static_cast<unsigned char>('(')] = 2;
    stop[static_cast<unsigned char>(':')] = 2;
    stop[static_cast<unsigned char>('[')] = 2;
  }
};
constexpr KeyStopTable key_stop{};

// Whether the line starting at `p` makes a resolution change something,
// read up to the end of its key: never past its newline.
enum class LineVerdict { plain, resolves };

// `p` is the line's first byte after its indent.
inline LineVerdict check_key(const char* p, const char* end) {
  switch (*p) {
    case '_':
      return LineVerdict::resolves;
    case '!': {
      std::string_view rest(p, static_cast<size_t>(end - p));
      if (rest.starts_with("!include ") || rest.starts_with("!use ")) return LineVerdict::resolves;
      break;  // otherwise read as a key
    }
    case '#': case '(': case '-': case '/': case ':': case '[': case '.': case '\n': case '\r':
      return LineVerdict::plain;  // never a key line
    default:
      break;
  }
  while (p < end && key_stop.stop[static_cast<unsigned char>(*p)] == 0) ++p;
  return p < end && key_stop.stop[static_cast<unsigned char>(*p)] == 2 ? LineVerdict::resolves : LineVerdict::plain;
}

// The line-by-line scan from the line starting at `p`. Unicode white space
// in an indent is skipped as the parser skips it, which may run on through
// line ends (it counts "\n" as white space too).
bool lines_change_nothing(const char* p, const char* end) {
  while (p < end) {
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    if (p < end && static_cast<unsigned char>(*p) >= 0x80) {
      p += leading_ws(std::string_view(p, static_cast<size_t>(end - p)));
    }
    if (p == end) break;
    if (check_key(p, end) == LineVerdict::resolves) return false;
    const void* nl = std::memchr(p, '\n', static_cast<size_t>(end - p));
    p = nl ? static_cast<const char*>(nl) + 1 : end;
  }
  return true;
}

}  // namespace

bool resolution_changes_nothing_by_lines(std::string_view text) {
  if (text.find('{') != std::string_view::npos) return false;
  return lines_change_nothing(text.data(), text.data() + text.size());
}

#if defined(__SSE2__)
namespace {

// Bit i set where the top bit of byte i of `lane(v)` is set, over the four
// sixteen-byte lanes of a 64-byte block.
template <class Lane>
inline uint64_t block_bits(const __m128i (&v)[4], Lane lane) {
  uint64_t bits = 0;
  for (int i = 0; i < 4; ++i) {
    bits |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(lane(v[i])))) << (16 * i);
  }
  return bits;
}

// Bit i set where byte i of the 64-byte block equals c.
inline uint64_t byte_bits(const __m128i (&v)[4], char c) {
  const __m128i x = _mm_set1_epi8(c);
  return block_bits(v, [x](__m128i lane) { return _mm_cmpeq_epi8(lane, x); });
}

// a + b + carry, with the carry out of bit 63 left in `carry`.
inline uint64_t add_carry(uint64_t a, uint64_t b, uint64_t& carry) {
  uint64_t sum;
  bool out = __builtin_add_overflow(a, b, &sum);
  out |= __builtin_add_overflow(sum, carry, &sum);
  carry = out ? 1 : 0;
  return sum;
}

}  // namespace
#endif

bool resolution_changes_nothing(std::string_view text) {
#if defined(__SSE2__)
  // Sixteen bytes per compare over 64-byte blocks, a bitmap per byte class.
  // A line's first byte after its blanks and the byte that ends its key are
  // found for all lines of a block at once by carrying additions through
  // runs of bits: adding a line start to the run of blanks it begins carries
  // to the first byte after them, and adding a key's first byte to the run
  // of key bytes carries to the byte that ends the key. Carries pass from
  // block to block. A line that starts beyond ASCII (Unicode white space in
  // its indent, which the parser skips and which may even run on through
  // line ends) sends the whole text to the line-by-line reading.
  const char* begin = text.data();
  const size_t size = text.size();
  uint64_t line_carry = 1;  // the text's first byte starts a line
  uint64_t blank_carry = 0;
  uint64_t key_carry = 0;
  for (size_t at = 0; at < size; at += 64) {
    __m128i v[4];
    if (size - at >= 64) {
      for (int i = 0; i < 4; ++i) v[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(begin + at + 16 * i));
    } else {
      alignas(16) char tail[64];
      std::memset(tail, '\n', sizeof tail);  // past the end reads as empty lines
      std::memcpy(tail, begin + at, size - at);
      for (int i = 0; i < 4; ++i) v[i] = _mm_load_si128(reinterpret_cast<const __m128i*>(tail + 16 * i));
    }
    const uint64_t newline = byte_bits(v, '\n');
    if (byte_bits(v, '{')) return false;
    const uint64_t high = block_bits(v, [](__m128i lane) { return lane; });  // bytes beyond ASCII
    const uint64_t blank = byte_bits(v, ' ') | byte_bits(v, '\t');
    const uint64_t meta = byte_bits(v, '(') | byte_bits(v, ':') | byte_bits(v, '[');
    const uint64_t line_end = newline | byte_bits(v, '\r');
    const uint64_t starts = (newline << 1) | line_carry;
    line_carry = newline >> 63;
    // First byte after the blanks of each line (or the line's first byte).
    const uint64_t first = (starts & ~blank) | (add_carry(blank, starts & blank, blank_carry) & ~blank);
    if (first & high) return resolution_changes_nothing_by_lines(text);
    if (first & byte_bits(v, '_')) return false;
    const uint64_t not_key = byte_bits(v, '#') | byte_bits(v, '-') | byte_bits(v, '/') | byte_bits(v, '.') |
                             line_end | meta;
    uint64_t bangs = first & byte_bits(v, '!');
    while (bangs != 0) {
      std::string_view rest = text.substr(at + static_cast<size_t>(std::countr_zero(bangs)));
      if (rest.starts_with("!include ") || rest.starts_with("!use ")) return false;
      bangs &= bangs - 1;
    }
    const uint64_t key_bytes = ~(blank | line_end | meta);
    const uint64_t key_ends = add_carry(key_bytes, first & ~not_key, key_carry) & ~key_bytes;
    if (key_ends & meta) return false;
  }
  return true;
#else
  return resolution_changes_nothing_by_lines(text);
#endif
}

size_t include_depth_limit(const Options& options) {
  return options.max_include_depth.value_or(default_include_depth_limit);
}

void resolve(ParseResult& result, const Options& options) {
  if (!result.active) return;
  if (options.session) {
    resolve_in_session(result, options);
    return;
  }
  resolve(result, options, real_host());
}

void resolve(ParseResult& result, const Options& options, Host& host, uint64_t budget) {
  if (!result.active) return;
  Session session(host, budget);
  // The env map stays with the caller: the session points at it, so neither
  // this copy of the options nor those of nested resolutions copy the map.
  // (Every field is named, so a field added to Options fails to compile here
  // until it is passed on.)
  const auto& [max_include_depth, region, lang, base_path, packages_dir, env, include_depth, wasm_runtime,
               outer_session] = options;
  Options with_session{max_include_depth, region,        lang,         base_path, packages_dir,
                       std::nullopt,      include_depth, wasm_runtime, &session};
  if (env) session.env = &*env;
  resolve_in_session(result, with_session);
}

void resolve_value(Value& node, const Value& root, const Options& options, const Metadata& metadata,
                   std::string_view path, const IncludeMap& include_map, size_t depth) {
  Walk walk{root, options, metadata, include_map};
  walk.resolve(node, path, depth);
}

void Walk::resolve(Value& node, std::string_view path, size_t depth) {
  if (depth >= max_nesting_depth) {
    if (Object* obj = node.if_object()) {
      for (ObjectEntry& e : *obj) e.value = Value(nesting_error_text);
    }
    return;
  }
  Object* obj = node.if_object();
  if (!obj) return;

  // Child pass. The keys of this object do not change while its children
  // are resolved, so entries are visited by position.
  std::string child_path;
  for (size_t i = 0; i < obj->size(); ++i) {
    ObjectEntry& e = obj->entry_at(i);
    Kind kind = e.value.kind();
    if (kind != Kind::Object && kind != Kind::Array) continue;
    child_path.assign(path);
    if (!path.empty()) child_path.push_back('.');
    child_path.append(e.key);
    if (kind == Kind::Object) {
      resolve(e.value, child_path, depth + 1);
    } else {
      for (Value& item : e.value.as_array()) {
        if (item.is_object()) resolve(item, child_path, depth + 1);
      }
    }
  }

  // Marker pass.
  const uint32_t path_id = metadata.empty() ? Metadata::none : metadata.find_path(path);
  if (path_id != Metadata::none && metadata.first_of(path_id) != Metadata::none) {
    // The keys of this object that have a Meta, in the object's order. The
    // records mostly follow the object's order: each key is first looked
    // for a few entries after the previous one, then through the index.
    order.clear();
    bool sorted = true;
    size_t next = 0;
    const size_t size = obj->size();
    for (uint32_t r = metadata.first_of(path_id); r != Metadata::none; r = metadata.at(r).next) {
      const Metadata::Record& rec = metadata.at(r);
      ptrdiff_t at = -1;
      for (size_t i = next; i < size && i < next + 4; ++i) {
        if (obj->entry_at(i).key == rec.key) {
          at = static_cast<ptrdiff_t>(i);
          break;
        }
      }
      if (at < 0) {
        at = obj->index_of(rec.key);
        if (at < 0) continue;
      }
      const size_t pos = static_cast<size_t>(at);
      if (pos < next) sorted = false;
      order.emplace_back(pos, &rec);
      next = pos + 1;
    }
    if (!sorted) {
      std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    CalcScope calc_scope;
    std::string key;
    for (const auto& [i, rec] : order) {
      key = obj->entry_at(i).key;
      apply_markers(*obj, key, metadata.view(*rec), root, options, path, metadata, i);
    }
  }

  // Interpolation pass.
  Session* session = options.session;
  for (size_t i = 0; i < obj->size(); ++i) {
    Value& v = obj->entry_at(i).value;
    if (!v.is_string() || v.as_string().find('{') == std::string::npos) continue;
    Value filled = interpolate(v.as_string(), *obj, root, include_map);
    if (session && !session->charge(value_cost(filled))) filled = Value(limit_error_text());
    obj->entry_at(i).value = std::move(filled);
  }
}

Value interpolate(std::string_view text, const Object& node, const Value& root, const IncludeMap& include_map) {
  Text out;
  std::string& o = out.text;
  size_t close = 0;  // the next "}" at or after the scan position, cached
  bool no_close = false;
  size_t i = 0;
  const size_t n = text.size();
  while (i < n && o.size() < max_interpolation_bytes) {
    size_t brace = text.find('{', i);
    size_t run_end = brace == std::string_view::npos ? n : brace;
    if (run_end > i) {
      if (!append_capped(o, text.substr(i, run_end - i))) break;
      i = run_end;
      continue;
    }
    // text[i] is "{".
    if (!no_close && close <= i) {
      size_t c = text.find('}', i + 1);
      if (c == std::string_view::npos) {
        no_close = true;
      } else {
        close = c;
      }
    }
    if (no_close) {
      if (!append_capped(o, "{")) break;
      ++i;
      continue;
    }
    size_t name_len = name_run(text, i + 1);
    size_t stop = i + 1 + name_len;
    const Value* found = nullptr;
    if (stop == close) {
      std::string_view name = text.substr(i + 1, name_len);
      found = deep_find(root, name);
      if (!found) found = node.find(name);
    } else if (stop < n && text[stop] == ':' && stop < close) {
      std::string_view name = text.substr(i + 1, name_len);
      std::string_view alias = text.substr(stop + 1, close - stop - 1);
      const Value* doc = nullptr;
      if (alias == "include") {
        if (include_map.size() == 1) doc = &include_map.begin()->second;
      } else if (auto it = include_map.find(alias); it != include_map.end()) {
        doc = &it->second;
      }
      if (doc) found = deep_find(*doc, name);
    } else {
      // A character that no placeholder name holds: the "{" is plain text.
      if (!append_capped(o, "{")) break;
      ++i;
      continue;
    }
    if (found) {
      if (found->is_string()) {
        append_capped(o, found->as_string());
      } else if (found->is_secret()) {
        out.secret = true;
        append_capped(o, found->as_secret().text);
      } else {
        std::string piece;
        append_value_string(piece, *found);
        append_capped(o, piece);
      }
    } else {
      append_capped(o, text.substr(i, close + 1 - i));
    }
    i = close + 1;
  }
  return text_value(std::move(out));
}

}  // namespace volp::engine
