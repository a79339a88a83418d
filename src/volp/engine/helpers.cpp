/*
 * Turns values into text, reads typed values from argument texts, finds values by dotted path, and
 * applies the two rules every block relies on. append_value_string is the core of each text form,
 * with append_number for floats. Text carries a secret flag that text_value turns into a Secret.
 * charged_copy pays value_cost from the session before it copies.
 */
#include "volp/engine/helpers.hpp"

#include <cmath>

#include "volp/engine/limits.hpp"
#include "volp/numbers.hpp"
#include "volp/scalar.hpp"

namespace volp::engine {

// --- text forms ---------------------------------------------------------------

void append_number(std::string& out, double x) {
  // NaN and the infinities get fixed spellings; neither passes the magnitude test below, so they
  // never reach the integer cast.
  if (std::isnan(x)) {
    out += "NaN";
    return;
  }
  if (std::isinf(x)) {
    out += x < 0 ? "-inf" : "inf";
    return;
  }
  // The 2^63 bound keeps the cast to int64_t defined; -2^63 itself fails it and is written
  // positionally. Example: 3.0 prints "3", -0.0 truncates to itself and casts to 0, and 2.5 fails
  // the trunc test.
  if (std::fabs(x) < 9223372036854775808.0 && std::trunc(x) == x) {
    append_int(out, static_cast<int64_t>(x));
    return;
  }
  append_float_positional(out, x);
}

std::string format_number(double x) {
  std::string out;
  append_number(out, x);
  return out;
}

// A Secret appends its real text here, so code that must keep the taint goes through Text::append
// instead. Array and Object append nothing.
void append_value_string(std::string& out, const Value& value) {
  switch (value.kind()) {
    case Kind::String:
      out += value.as_string();
      return;
    case Kind::Secret:
      out += value.as_secret().text;
      return;
    case Kind::Int:
      append_int(out, value.as_int());
      return;
    case Kind::Float:
      append_number(out, value.as_float());
      return;
    case Kind::Bool:
      out += value.as_bool() ? "true" : "false";
      return;
    case Kind::Null:
      out += "null";
      return;
    case Kind::Array:
    case Kind::Object:
      return;
  }
}

std::string value_to_string(const Value& value) {
  std::string out;
  append_value_string(out, value);
  return out;
}

// --- reading argument texts -------------------------------------------------

Value cast_primitive(std::string_view text) {
  const size_t n = text.size();
  // Quotes are stripped only when the same mark opens and closes a text of at least two
  // characters. A lone quote falls through to the String case, and so does 'a".
  if (n >= 2 && (text[0] == '"' || text[0] == '\'') && text[n - 1] == text[0]) {
    return Value(text.substr(1, n - 2));
  }
  if (text == "true") return Value(true);
  if (text == "false") return Value(false);
  if (text == "null") return Value(Null{});
  // Integers are tried before floats, so "7" becomes Int 7 rather than Float 7.0.
  if (std::optional<int64_t> i = parse_int_text(text)) return Value(*i);
  if (std::optional<double> d = parse_float_text(text)) return Value(*d);
  return Value(text);
}

// --- lookups ------------------------------------------------------------------

const Value* deep_find(const Value& root, std::string_view path) {
  const Object* obj = root.if_object();
  if (!obj) return nullptr;
  // A key that contains dots wins over the walk: for {"a.b": 1, "a": {"b": 2}}, the path "a.b"
  // gives 1.
  if (const Value* whole = obj->find(path)) return whole;
  const Value* cur = &root;
  size_t start = 0;
  for (;;) {
    size_t dot = path.find('.', start);
    // A segment from "a..b" or from a trailing dot is empty and is looked up as the empty key.
    std::string_view segment = path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    const Object* here = cur->if_object();
    if (!here) return nullptr;
    cur = here->find(segment);
    if (!cur) return nullptr;
    if (dot == std::string_view::npos) return cur;
    start = dot + 1;
  }
}

std::optional<Value> deep_get(const Value& root, std::string_view path) {
  const Value* found = deep_find(root, path);
  if (!found) return std::nullopt;
  return *found;
}

const Value* find_reference(const Value& root, const Object& object, std::string_view path) {
  if (const Value* found = deep_find(root, path)) return found;
  return object.find(path);
}

bool is_empty_value(const Value* value) {
  // Arrays, numbers, Bool and Secret are never empty here, even an empty array or a Secret with
  // empty text.
  if (!value || value->is_null()) return true;
  if (const std::string* s = value->if_string()) return s->empty();
  if (const Object* o = value->if_object()) return o->empty();
  return false;
}

// --- secrets --------------------------------------------------------------------

bool holds_secret(const Value& value) {
  // Recurses through array items and object values and stops at the first Secret; object keys are
  // not examined.
  switch (value.kind()) {
    case Kind::Secret:
      return true;
    case Kind::Array:
      for (const Value& item : value.as_array()) {
        if (holds_secret(item)) return true;
      }
      return false;
    case Kind::Object:
      for (const ObjectEntry& e : value.as_object()) {
        if (holds_secret(e.value)) return true;
      }
      return false;
    default:
      return false;
  }
}

void Text::append(const Value& v) {
  // Later appends never clear the flag, so one secret piece taints the whole text.
  if (v.is_secret()) secret = true;
  append_value_string(text, v);
}

void Text::taint_from(const Value& v) {
  // Testing the flag first skips the recursive walk once the text is already tainted.
  if (!secret && holds_secret(v)) secret = true;
}

Value text_value(Text&& text) {
  if (text.secret) return Value(Secret{std::move(text.text)});
  return Value(std::move(text.text));
}

Text value_to_text(const Value& value) {
  Text out;
  out.append(value);
  return out;
}

// --- budget -------------------------------------------------------------------

uint64_t value_cost(const Value& value) {
  // Example: the String "abc" costs 32 + 3 = 35, and {"k": "abc"} costs 32 + 1 + 35 = 68. Numbers,
  // Bool and Null cost only value_node_cost.
  switch (value.kind()) {
    case Kind::String:
      return value_node_cost + value.as_string().size();
    case Kind::Secret:
      return value_node_cost + value.as_secret().text.size();
    case Kind::Array: {
      uint64_t total = value_node_cost;
      for (const Value& item : value.as_array()) total += value_cost(item);
      return total;
    }
    case Kind::Object: {
      uint64_t total = value_node_cost;
      for (const ObjectEntry& e : value.as_object()) total += e.key.size() + value_cost(e.value);
      return total;
    }
    default:
      return value_node_cost;
  }
}

std::string limit_error_text() {
  return std::string(limit_error_prefix) + "resolution exceeds its budget of " +
         std::to_string(max_resolution_bytes) + " bytes";
}

std::optional<Value> charged_copy(Session& session, const Value& value) {
  // The charge comes first, so when the session refuses it no copy is made.
  if (!session.charge(value_cost(value))) return std::nullopt;
  return value;
}

}  // namespace volp::engine
