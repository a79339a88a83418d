/*
 * Turns document text into resolved values for tests, renders them as typed text, and reads golden
 * case files. resolve_text parses the text, runs resolve with the world's options and moves the
 * root out. typed and typed_lines both go through the recursive append_typed, which quotes strings
 * and secret texts with append_quoted and walks object keys in sorted order, so the output does
 * not depend on insertion order. read_golden splits a file into cases at header and separator
 * lines, then trims trailing blank lines from each expected text.
 */
#include "support.hpp"

#include <fstream>
#include <sstream>

#include "volp/engine/driver.hpp"
#include "volp/numbers.hpp"
#include "volp/parser.hpp"

namespace volp::engine::testing {

namespace {

// Only the quote, backslash, newline and tab are escaped. Other control bytes and non-ASCII bytes
// are copied unchanged.
void append_quoted(std::string& out, std::string_view s) {
  out.push_back('"');
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default: out.push_back(c);
    }
  }
  out.push_back('"');
}

void append_typed(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Kind::String:
      append_quoted(out, v.as_string());
      return;
    case Kind::Secret:
      out += "secret(";
      append_quoted(out, v.as_secret().text);
      out += ")";
      return;
    case Kind::Int:
      append_int(out, v.as_int());
      return;
    case Kind::Float:
      // Floats keep a visible fraction, so 3.0 and inf render as "3.0" and "inf.0", unlike the int
      // 3.
      append_float_plain(out, v.as_float());
      return;
    case Kind::Bool:
      out += v.as_bool() ? "true" : "false";
      return;
    case Kind::Null:
      out += "null";
      return;
    case Kind::Array: {
      out.push_back('[');
      bool first = true;
      for (const Value& item : v.as_array()) {
        if (!first) out += ", ";
        first = false;
        append_typed(out, item);
      }
      out.push_back(']');
      return;
    }
    case Kind::Object: {
      out.push_back('{');
      bool first = true;
      // Keys are visited in sorted order, so objects built in different orders render alike.
      for (const ObjectEntry* e : v.as_object().sorted_entries()) {
        if (!first) out += ", ";
        first = false;
        out += e->key;
        out += ": ";
        append_typed(out, e->value);
      }
      out.push_back('}');
      return;
    }
  }
}

}  // namespace

Value resolve_text(std::string_view text, World& world) {
  ParseResult parsed = parse_with(text);
  resolve(parsed, world.options);
  return std::move(parsed.root);
}

Value resolve_text(std::string_view text) {
  World world;
  return resolve_text(text, world);
}

std::string typed(const Value& value) {
  std::string out;
  append_typed(out, value);
  return out;
}

std::string typed_lines(const Value& root) {
  std::string out;
  // A non-object root gives a single line holding its typed form.
  if (!root.is_object()) return typed(root) + "\n";
  for (const ObjectEntry* e : root.as_object().sorted_entries()) {
    out += e->key;
    out += ": ";
    append_typed(out, e->value);
    out.push_back('\n');
  }
  return out;
}

std::vector<GoldenCase> read_golden(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<GoldenCase> cases;
  std::string line;
  int number = 0;
  bool in_expected = false;
  while (std::getline(in, line)) {
    ++number;
    // A header starts a new case, records its line number and returns to the input section.
    if (line.rfind("=== ", 0) == 0) {
      cases.push_back(GoldenCase{line.substr(4), "", "", number});
      in_expected = false;
      continue;
    }
    // Lines before the first header are skipped.
    if (cases.empty()) continue;
    // Only the first "---" of a case switches to the expected text. Any later "---" line becomes
    // part of that text.
    if (line == "---" && !in_expected) {
      in_expected = true;
      continue;
    }
    (in_expected ? cases.back().expected : cases.back().input) += line + "\n";
  }
  // Blank lines separate the cases.
  for (GoldenCase& c : cases) {
    while (c.expected.size() >= 2 && c.expected.compare(c.expected.size() - 2, 2, "\n\n") == 0) c.expected.pop_back();
  }
  return cases;
}

}  // namespace volp::engine::testing
