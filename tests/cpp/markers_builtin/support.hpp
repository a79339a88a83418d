// Test support for the built-in marker blocks: a document resolved over an
// in-memory host, and a typed one-line rendering of values for golden cases.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "volp/document.hpp"
#include "volp/engine/call.hpp"
#include "volp/engine/host.hpp"
#include "volp/value.hpp"

namespace volp::engine::testing {

// An in-memory world with a fixed clock and a session over it.
struct World {
  MemoryHost host;
  Session session{host};
  Options options;

  World() { options.session = &session; }
};

// Parses an active document and resolves it in `world`; the root object.
Value resolve_text(std::string_view text, World& world);
Value resolve_text(std::string_view text);

// One line per value, types visible: "text" (JSON-quoted), 10, 3.5 / 3.0,
// true, null, secret("text"), [a, b], {k: v} with keys sorted.
std::string typed(const Value& value);
// The top-level entries of an object, one "key: typed" line each, sorted.
std::string typed_lines(const Value& root);

// A golden case: a name, an input document and the expected typed lines.
struct GoldenCase {
  std::string name;
  std::string input;
  std::string expected;
  int line = 0;  // of the case header in its file
};

// Reads "=== name" / input lines / "---" / expected lines cases from a file
// (text after "=== " names the case; lines starting with "#" before the
// first case are comments).
std::vector<GoldenCase> read_golden(const std::string& path);

}  // namespace volp::engine::testing
