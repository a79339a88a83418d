// The text parser into Value trees.
#include "volp/parser.hpp"

#include "volp/parser_impl.hpp"
#include "volp/value_tree.hpp"

namespace volp {

ParseResult parse_with(std::string_view text, bool directives) {
  ParseResult result;
  // The backend writes into the result's own root object, and parse_into puts flags, includes and
  // metadata into that same result.
  ValueTree tree{&result.root.as_object()};
  parse_into(text, directives, result, tree);
  return result;
}

ParseResult parse_source_with(TextSource& source, bool directives, size_t segment_bytes) {
  ParseResult result;
  ValueTree tree{&result.root.as_object()};
  // Segments reads the source in pieces of about segment_bytes, and the parser frees each piece
  // once its lines are read.
  Segments segments(source, segment_bytes);
  parse_into(segments, directives, result, tree);
  return result;
}

Object parse_root(std::string_view text) {
  ParseResult result = parse_with(text, true);
  // Only the root object is kept; the flags, includes, uses and metadata gathered in result are
  // discarded.
  return std::move(result.root.as_object());
}

}  // namespace volp
