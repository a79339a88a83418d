// Regular-expression patterns of `pattern` constraints, compiled once and
// kept in a small per-thread cache. One place for every user: the VOLPL
// validating mode and the active engine's constraint checks.
#pragma once

#include <optional>
#include <string_view>

namespace volp {

// Whether `pattern` matches anywhere in `text` (an unanchored search);
// nothing when the pattern does not compile. Compile errors are not logged.
std::optional<bool> pattern_search(std::string_view pattern, std::string_view text);

}  // namespace volp
