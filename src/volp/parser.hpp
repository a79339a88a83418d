// The text parser: VOLP text into a ParseResult. It never fails; input
// beyond a limit is cut silently and lines it cannot use are skipped.
#pragma once

#include <string_view>

#include "volp/document.hpp"
#include "volp/text_source.hpp"
#include "volp/value.hpp"

namespace volp {

// With `directives` clear, every line whose trimmed text begins with "!" is
// ignored (VOLPL record blocks are parsed that way).
ParseResult parse_with(std::string_view text, bool directives = true);

// parse_with over a text that `source` writes piece by piece, cut into
// segments of about `segment_bytes`. Should memory run out, the text ends
// where it did (the Python binding drives Segments itself and raises).
ParseResult parse_source_with(TextSource& source, bool directives = true,
                              size_t segment_bytes = default_segment_bytes);

// The facade's parse: directives on, root object only.
Object parse_root(std::string_view text);

}  // namespace volp
