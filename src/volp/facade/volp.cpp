/*
 * Each Volp operation is a thin composition: parse the text, resolve it with the engine when the
 * document is active, then hand the result to the tool reshaper or the binary codec.
 */
#include "volp/facade/volp.hpp"

#include "volp/binary/decoder.hpp"
#include "volp/binary/encoder.hpp"
#include "volp/engine/driver.hpp"
#include "volp/engine/tool.hpp"
#include "volp/parser.hpp"

namespace volp {

Object Volp::parse(std::string_view text) { return parse_root(text); }

ParseResult Volp::parse_active(std::string_view text, const Options& options) {
  ParseResult result = parse_with(text, true);
  // An inactive document is returned just as parsed; options are used only when resolving.
  if (result.active) engine::resolve(result, options);
  return result;
}

bool Volp::resolves_as_parsed(std::string_view text) { return engine::resolution_changes_nothing(text); }

Value Volp::parse_tool(std::string_view text, const Options& options) {
  ParseResult result = parse_active(text, options);
  return engine::reshape_tool_output(result.root, result.schema);
}

Result<std::string> Volp::compile(std::string_view text, bool resolved) {
  ParseResult result = parse_with(text, true);
  // Resolution needs both the flag and an active document; binary::compile still receives the
  // caller's flag either way.
  if (resolved && result.active) engine::resolve(result, Options{});
  return binary::compile(result, resolved);
}

Result<std::string> Volp::decompile(std::string_view data) { return binary::decompile(data); }

}  // namespace volp
