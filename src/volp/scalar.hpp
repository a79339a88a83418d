// One key line taken apart, values cast from their text, constraint groups
// read, and the per-thread random state the `random` hints draw from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "volp/document.hpp"
#include "volp/limits.hpp"
#include "volp/scan.hpp"
#include "volp/value.hpp"

namespace volp {

// A key line split into its parts: key, type hint, constraint group, marker
// chain, value. Views point into the line given to parse_line.
struct ParsedLine {
  std::string_view key;                  // never empty
  std::optional<std::string_view> type_hint;
  std::optional<Constraints> constraints;
  std::vector<std::string> markers;      // at most max_marker_chain entries
  std::vector<std::string> args;
  std::string_view value;                // after comment stripping; may be empty
};

// Splits an already trimmed line; nothing for lines that are not key lines.
std::optional<ParsedLine> parse_line(std::string_view line);

// The allocation-free form of parse_line that the parser uses on every line:
// the marker chain and the constraint group stay unsplit views, and the
// argument words are only located. parse_line is built on it.
struct LineParts {
  enum class ArgSource : uint8_t {
    none,
    weights,  // a `random` chain: the numeric words of `args_text`
    inherit,  // an `inherit` chain: `args_text` itself (already trimmed)
  };

  std::string_view key;
  std::string_view type_hint;  // valid when has_type_hint
  std::string_view group;      // text inside "[...]", valid when has_group
  std::string_view chain;      // text after ":", valid when has_chain
  std::string_view value;      // after comment stripping and argument taking
  std::string_view args_text;
  ArgSource arg_source = ArgSource::none;
  bool has_type_hint = false;
  bool has_group = false;
  bool has_chain = false;
  bool list_marker = false;  // the chain holds geo, join, random or unique

  // Markers, a hint or a constraint group: the line is worth recording.
  bool has_meta() const { return has_chain || has_type_hint || has_group; }
};

// Cuts " //" and then " #" comments and trailing whitespace.
std::string_view strip_comment(std::string_view text);

namespace scalar_detail {

// split_line from the key's delimiter at `p` on, when it is "(", "[" or ":".
bool split_line_rest(std::string_view line, size_t p, LineParts& out, bool comments);

}  // namespace scalar_detail

// False (and `out` unspecified) for lines that are not key lines. A caller
// that knows the line holds no "#" and no "/" passes `comments` false, and
// the comment search is skipped; one that may read past the line up to
// `readable_end` passes it. The plain "key value" line is split here,
// inline; hints, groups and marker chains out of line.
inline bool split_line(std::string_view line, LineParts& out, bool comments = true,
                       const char* readable_end = nullptr) {
  if (line.empty()) return false;
  switch (line[0]) {
    case '#': case '(': case '-': case '/': case ':': case '[': case '.':
      return false;
    default:
      break;
  }
  const size_t n = line.size();
  size_t p = key_length(line.data(), n, readable_end);
  if (p == 0) return false;  // untrimmed input: a key is never empty
  out.key = line.substr(0, p);
  out.has_type_hint = false;
  out.has_group = false;
  out.has_chain = false;
  out.list_marker = false;
  out.arg_source = LineParts::ArgSource::none;
  out.args_text = {};
  if (p < n && line[p] != ' ' && line[p] != '\t') {
    // Through a copy, so that `out` itself never leaves the caller's
    // registers on the common path.
    LineParts rest = out;
    const bool ok = scalar_detail::split_line_rest(line, p, rest, comments);
    out = rest;
    return ok;
  }
  while (p < n && (line[p] == ' ' || line[p] == '\t')) ++p;
  out.value = comments ? strip_comment(line.substr(p)) : line.substr(p);
  return true;
}

// Walks the pieces of a marker chain: split at every ":" (empty pieces
// kept), at most max_marker_chain of them.
template <class F>
void for_each_marker(std::string_view chain, F&& f) {
  // One pass over the (short) chain.
  const size_t n = chain.size();
  size_t count = 0;
  size_t start = 0;
  for (size_t i = 0;; ++i) {
    if (i == n || chain[i] == ':') {
      f(chain.substr(start, i - start));
      if (i == n || ++count == max_marker_chain) return;
      start = i + 1;
    }
  }
}

// The chain split as for_each_marker walks it.
void split_markers(std::string_view chain, std::vector<std::string>& out);
// The arguments a split line carries (see LineParts::ArgSource).
void collect_args(const LineParts& parts, std::vector<std::string>& out);

// A value cast from its text without allocating: `kind` is String, Int,
// Float, Bool or Null, and a String result is a view into the cast text.
struct Scalar {
  Kind kind = Kind::String;
  bool boolean = false;
  bool ascii = false;  // set by a caller that knows the text (and its line) is ASCII
  int64_t integer = 0;
  double real = 0.0;
  std::string_view text;
};

Value to_value(const Scalar& scalar);

// Untyped cast: quoted text, true/false/null, "-", integers, plain decimals.
Scalar cast_scalar(std::string_view text);
Value cast(std::string_view text);
// cast_scalar, with the texts that can be nothing but text (most of them)
// told apart inline.
inline Scalar cast_scalar_inline(std::string_view text) {
  switch (text.empty() ? '\0' : text[0]) {
    case '\0': case '"': case '\'': case '-': case 't': case 'f': case 'n':
    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
      return cast_scalar(text);
    default: {
      Scalar out;
      out.text = text;
      return out;
    }
  }
}
// Cast under a type hint ("int", "bool", "float", "string", "random", ...).
Scalar cast_typed_scalar(std::string_view text, std::string_view hint);
Value cast_typed(std::string_view text, std::string_view hint);

Constraints parse_constraints(std::string_view text);

// The decimal floating-point grammar of the "float" hint: optional sign,
// digits with an optional fraction (digits on at least one side), optional
// exponent; or inf / infinity / nan in any letter case. Rounds to nearest.
std::optional<double> parse_float_text(std::string_view text);

// Reads a signed 64-bit decimal integer with optional "+" or "-"; nothing on
// any other character, an empty text or overflow.
std::optional<int64_t> parse_int_text(std::string_view text);

// One xorshift step of this thread's random state (seeded lazily from the
// wall clock in nanoseconds; 0xcafedeadbeef1234 when that reads as zero).
uint64_t random_next();
// Replaces this thread's state (tests use it for repeatable sequences).
void random_seed(uint64_t state);

}  // namespace volp
