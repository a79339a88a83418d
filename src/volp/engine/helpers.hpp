// The helpers every block uses: text forms of values and numbers, the typed
// reading of argument texts, dotted-path lookup, and the two rules that keep
// a resolution safe: a text computed from a secret is a secret, and copies
// are paid for from the session's budget.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "volp/engine/call.hpp"
#include "volp/value.hpp"

namespace volp::engine {

// --- text forms ---------------------------------------------------------

// String and Secret: the text itself (a Secret gives its real text); Int in
// decimal; Float by format_number; Bool "true"/"false"; Null "null"; Array
// and Object "".
std::string value_to_string(const Value& value);
void append_value_string(std::string& out, const Value& value);

// Whole numbers below 2^63 in magnitude as integers (3.0 -> "3", -0.0 ->
// "0"); any other finite number as its shortest round-trip digits written
// positionally (1e21 -> "1000000000000000000000", 1e-7 -> "0.0000001");
// "NaN", "inf", "-inf".
std::string format_number(double x);
void append_number(std::string& out, double x);

// --- reading argument texts ----------------------------------------------

// Quoted text (either quote) -> the text between; "true", "false", "null";
// a signed decimal integer within 64 bits (a leading "+" allowed) -> Int;
// a decimal floating-point number (exponents, ".5", "5.", inf, nan, any
// letter case) -> Float; anything else, the empty text too, as a String.
Value cast_primitive(std::string_view text);

// --- lookups ----------------------------------------------------------------

// The entry of `root` whose key is the whole path (dots included) when there
// is one, else the walk through objects along the "."-separated segments.
// Arrays are never indexed. nullptr when nothing is found.
const Value* deep_find(const Value& root, std::string_view path);
// A copy of what deep_find finds.
std::optional<Value> deep_get(const Value& root, std::string_view path);
// deep_find on the root, else the entry of `object` whose key is exactly
// `path` (the lookup of ref, map and spam).
const Value* find_reference(const Value& root, const Object& object, std::string_view path);

// Whether a key holds nothing: absent, Null, an empty String, or an empty
// Object (what an empty value parses to). `required`, `default` and
// `fallback` treat all four alike.
bool is_empty_value(const Value* value);

// --- secrets ------------------------------------------------------------------

// A text built from values, and whether any of them was a secret. A text
// computed from a secret must leave the engine as a Secret, so that every
// output shows "[SECRET]": build texts with Text and store them with
// text_value.
struct Text {
  std::string text;
  bool secret = false;

  void append(std::string_view s) { text.append(s); }
  void append(const char* s) { text.append(s); }
  void append(const std::string& s) { text.append(s); }
  // value_to_string of the value; a Secret taints the text.
  void append(const Value& v);
  // Taints the text when `v` holds a secret at any depth (for texts that
  // render whole trees).
  void taint_from(const Value& v);
};

// String of the text, or a Secret when it is tainted.
Value text_value(Text&& text);
// value_to_string with its taint.
Text value_to_text(const Value& value);
// Whether the value is a Secret or holds one at any depth.
bool holds_secret(const Value& value);

// --- budget ---------------------------------------------------------------

// What a copy of the value costs: its text bytes plus value_node_cost per
// value.
uint64_t value_cost(const Value& value);
// The text that replaces a value whose copy or read the budget refused.
std::string limit_error_text();
// A copy of `value` paid for from the budget; nothing when refused.
std::optional<Value> charged_copy(Session& session, const Value& value);

}  // namespace volp::engine
