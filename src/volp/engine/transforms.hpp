// Transform markers: they reshape the value a key already holds. Lists
// (split, join, unique, sort, sum), texts (replace, format, prompt), numbers
// (clamp, round) and version texts (version). A block whose value has
// another variant than the one it handles leaves the value alone.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "volp/value.hpp"

namespace volp::engine {

// Objects nested deeper than this below a prompt's value are left out of
// its text.
inline constexpr size_t max_prompt_depth = 1024;

// The delimiter an argument of split or join names: "space", "pipe",
// "dash", "dot", "semi", "tab", "slash", or the text itself.
std::string_view delimiter_from_keyword(std::string_view keyword);

// A number by a printf-like pattern:
//   "%.Nf" / "%.Ne"  N decimals (at most 1024), exactly rounded, ties to even
//                    ("%.2e" of 12345.678 is "1.23e4")
//   "%e"             the shortest exponent form ("1.2345e+4", "1e-3")
//   anything else    the shortest positional form ("3", "-0", "0.1")
std::string format_float_pattern(std::string_view pattern, double x);

// The text `format` makes of a value with `pattern` (see block_format).
Value format_value(const Value& value, std::string_view pattern);

// Compares the numeric parts of two version texts ("1.2.3-beta" is 1.2,
// "v1.2" is 2) with "<", "=", ">", ">=", "<=", "==" or "!="; any other
// operator is false.
bool compare_versions(std::string_view current, std::string_view op, std::string_view target);

// A value as the indented key lines of a prompt block: keys sorted
// byte-wise, lists as "  - item" lines. A secret is written "[SECRET]".
std::string stringify_value(const Value& value, size_t indent);

}  // namespace volp::engine
