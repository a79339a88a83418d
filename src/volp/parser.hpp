// The text parser: VOLP text into a ParseResult. It never fails; input
// beyond a limit is cut silently and lines it cannot use are skipped.
#pragma once

#include <string_view>

#include "volp/document.hpp"
#include "volp/value.hpp"

namespace volp {

// With `directives` clear, every line whose trimmed text begins with "!" is
// ignored (VOLPL record blocks are parsed that way).
ParseResult parse_with(std::string_view text, bool directives = true);

// The facade's parse: directives on, root object only.
Object parse_root(std::string_view text);

}  // namespace volp
