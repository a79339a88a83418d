// The facade: whole operations on VOLP text, composing the parser, the
// active engine and the binary form. The binding calls these; the binary
// library itself knows nothing of the engine.
#pragma once

#include <string>
#include <string_view>

#include "volp/document.hpp"
#include "volp/result.hpp"
#include "volp/value.hpp"

namespace volp {

struct Volp {
  // Directives on, root only, nothing resolved.
  static Object parse(std::string_view text);
  // Parses and, when the document is active, resolves it with `options`.
  static ParseResult parse_active(std::string_view text, const Options& options);
  // True when parse_active of `text` is sure to give what parse gives, so
  // that a caller may build its result the faster way.
  static bool resolves_as_parsed(std::string_view text);
  // parse_active, then the tool shape chosen by the document's `schema` flag.
  static Value parse_tool(std::string_view text, const Options& options);
  // .volpb bytes; with `resolved`, an active document is resolved first with
  // default options, and metadata and includes are dropped.
  static Result<std::string> compile(std::string_view text, bool resolved);
  // VOLP text from .volpb bytes.
  static Result<std::string> decompile(std::string_view data);
};

}  // namespace volp
