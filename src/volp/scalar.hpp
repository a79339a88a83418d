// One key line taken apart, values cast from their text, constraint groups
// read, and the per-thread random state the `random` hints draw from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "volp/document.hpp"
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

// Cuts " //" and then " #" comments and trailing whitespace.
std::string_view strip_comment(std::string_view text);

// Untyped cast: quoted text, true/false/null, "-", integers, plain decimals.
Value cast(std::string_view text);
// Cast under a type hint ("int", "bool", "float", "string", "random", ...).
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
