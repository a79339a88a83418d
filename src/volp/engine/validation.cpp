// Constraint and type validation: step 28 of the pipeline, and the two walks
// over the tree after resolution.
#include "volp/engine/validation.hpp"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>

#include "volp/engine/blocks.hpp"
#include "volp/engine/helpers.hpp"
#include "volp/engine/limits.hpp"
#include "volp/numbers.hpp"
#include "volp/pattern.hpp"

namespace volp::engine {

namespace {

// Gives the variant word at the end of a TYPE_ERR message; the return after the switch is reached
// only by a Kind value outside the listed cases.
std::string_view variant_name(Kind kind) {
  switch (kind) {
    case Kind::String: return "string";
    case Kind::Int: return "int";
    case Kind::Float: return "float";
    case Kind::Bool: return "bool";
    case Kind::Null: return "null";
    case Kind::Array: return "array";
    case Kind::Object: return "object";
    case Kind::Secret: return "secret";
  }
  return "null";
}

// Starts every constraint message: the constraint prefix, then the key in single quotes, so key
// port gives the prefix followed by 'port'.
std::string quoted_key(std::string_view key) {
  std::string out = constraint_error_prefix;
  out += "'";
  out.append(key);
  out += "'";
  return out;
}

// Whether a `type:` constraint accepts the variant; nothing for a name it
// does not check.
std::optional<bool> constraint_type_accepts(std::string_view type, Kind kind) {
  if (type == "int") return kind == Kind::Int;
  // An Int passes "float", so 3 meets a float constraint. Names such as "array" or "object" give
  // nullopt here and go unchecked, unlike in hint_accepts.
  if (type == "float") return kind == Kind::Int || kind == Kind::Float;
  if (type == "bool") return kind == Kind::Bool;
  if (type == "string") return kind == Kind::String;
  return std::nullopt;
}

// Whether a type hint accepts the variant; nothing for a hint it does not
// check.
std::optional<bool> hint_accepts(std::string_view hint, Kind kind) {
  if (hint == "int") return kind == Kind::Int;
  if (hint == "float") return kind == Kind::Int || kind == Kind::Float;
  if (hint == "bool") return kind == Kind::Bool;
  // A Secret passes a "string" hint, while the `type: string` constraint above refuses one.
  if (hint == "string") return kind == Kind::String || kind == Kind::Secret;
  if (hint == "array") return kind == Kind::Array;
  if (hint == "object") return kind == Kind::Object;
  return std::nullopt;
}

// The text an enum compares: a String's own text, numbers in their shortest
// form, "true"/"false"; "" for every other variant.
std::string enum_text(const Value& v) {
  switch (v.kind()) {
    case Kind::String: return v.as_string();
    case Kind::Int:
    case Kind::Float:
    case Kind::Bool: return value_to_string(v);
    default: return {};
  }
}

// The message of the first failed check, or nothing.
std::optional<std::string> first_failure(const Value* v, std::string_view key, const Constraints& c) {
  // An empty value parses to an empty object: it is as missing as Null.
  if (c.required && is_empty_value(v)) return quoted_key(key) + " is required";
  // Past the required check, a missing key passes everything, so an absent key that is not
  // required is never reported.
  if (!v) return std::nullopt;

  // The checks run as type, enum, range, pattern, and the first one that fails returns. A value of
  // the wrong type therefore never gets an enum or range message.
  if (c.type_name) {
    std::optional<bool> ok = constraint_type_accepts(*c.type_name, v->kind());
    // Only a definite false fails; an unchecked type name (nullopt) lets the value through.
    if (ok && !*ok) return quoted_key(key) + " expected type '" + *c.type_name + "'";
  }

  if (c.enum_values) {
    std::string text = enum_text(*v);
    bool listed = false;
    for (const std::string& allowed : *c.enum_values) {
      if (allowed == text) {
        listed = true;
        break;
      }
    }
    // The allowed values are joined with '|' in their listed order: enum [dev, prod] gives "must
    // be one of [dev|prod]".
    if (!listed) {
      std::string values;
      for (size_t i = 0; i < c.enum_values->size(); ++i) {
        if (i) values.push_back('|');
        values += (*c.enum_values)[i];
      }
      return quoted_key(key) + " must be one of [" + values + "]";
    }
  }

  // Numbers are measured by value and strings by byte count, the latter only when a min or max
  // exists. "hello" with max 3 gives "value 5 exceeds max 3"; other variants get no range check.
  std::optional<double> measured;
  if (v->is_int()) {
    measured = static_cast<double>(v->as_int());
  } else if (v->is_float()) {
    measured = v->as_float();
  } else if (v->is_string() && (c.min || c.max)) {
    measured = static_cast<double>(v->as_string().size());
  }
  // NaN is left out of the range checks, so a NaN float never fails min or max.
  if (measured && !std::isnan(*measured)) {
    if (c.min && *measured < *c.min) {
      return quoted_key(key) + " value " + format_number(*measured) + " is below min " + format_number(*c.min);
    }
    if (c.max && *measured > *c.max) {
      return quoted_key(key) + " value " + format_number(*measured) + " exceeds max " + format_number(*c.max);
    }
  }

  // Patterns longer than max_pattern_bytes are not applied. A search that gives no answer
  // (nullopt) does not fail either; only a definite non-match does.
  if (v->is_string() && c.pattern && c.pattern->size() <= max_pattern_bytes) {
    std::optional<bool> matched = pattern_search(*c.pattern, v->as_string());
    if (matched && !*matched) return quoted_key(key) + " does not match pattern /" + *c.pattern + "/";
  }
  return std::nullopt;
}

// Spots values that an earlier check already turned into a CONSTRAINT_ERR or TYPE_ERR text, so
// that the tree walk neither measures nor overwrites those messages.
bool reports_problem(const Value& v) {
  if (!v.is_string()) return false;
  const std::string& s = v.as_string();
  return s.starts_with("CONSTRAINT_ERR:") || s.starts_with("TYPE_ERR:");
}

}  // namespace

void validate_constraints(Object& object, const std::string& key, const Constraints& constraints) {
  // The object is written only on failure. insert_or_assign then replaces the value, or adds the
  // key when it was required and missing.
  if (std::optional<std::string> failure = first_failure(object.find(key), key, constraints)) {
    object.insert_or_assign(std::string_view(key), Value(std::move(*failure)));
  }
}

void validate_field_constraints(Value& tree, const ConstraintMap& constraints) {
  Object* obj = tree.if_object();
  if (!obj) return;
  // Visits entries by index and recurses into nested objects and into objects that sit directly in
  // arrays. Arrays inside arrays are not entered.
  for (size_t i = 0; i < obj->size(); ++i) {
    ObjectEntry& e = obj->entry_at(i);
    auto c = constraints.find(e.key);
    // A replaced value becomes a String, so the recursion below never runs for it.
    if (c != constraints.end() && !reports_problem(e.value)) {
      if (std::optional<std::string> failure = first_failure(&e.value, e.key, c->second)) {
        e.value = Value(std::move(*failure));
      }
    }
    if (e.value.is_object()) {
      validate_field_constraints(e.value, constraints);
    } else if (Array* items = e.value.if_array()) {
      for (Value& item : *items) {
        if (item.is_object()) validate_field_constraints(item, constraints);
      }
    }
  }
}

namespace {

// Which keys may have a hint: their lengths (all lengths of 63 bytes and
// more share one bit) and first bytes. Most keys of a tree fail one of the
// two and skip the map.
struct HintFilter {
  // Bit n is set when some hinted key is n bytes long; every length of 63 or more shares bit 63.
  uint64_t lengths = 0;
  // 256 bits, one for each possible first byte: byte c sets bit c&63 of word c>>6, so 'a' (97)
  // sets bit 33 of word 1.
  uint64_t first_bytes[4] = {};

  explicit HintFilter(const TypeMap& types) {
    for (const auto& [key, hint] : types) add(key);
  }
  static unsigned length_bit(size_t n) { return n < 63 ? static_cast<unsigned>(n) : 63u; }
  void add(std::string_view key) {
    lengths |= uint64_t{1} << length_bit(key.size());
    if (!key.empty()) {
      const unsigned char c = static_cast<unsigned char>(key[0]);
      first_bytes[c >> 6] |= uint64_t{1} << (c & 63);
    }
  }
  // Two hinted keys can combine into a false match, but a real hint key always passes, so a true
  // answer still needs the map lookup. An empty key has no first byte and is tested on its length
  // bit alone.
  bool may_hold(std::string_view key) const {
    if (!(lengths >> length_bit(key.size()) & 1)) return false;
    if (key.empty()) return true;
    const unsigned char c = static_cast<unsigned char>(key[0]);
    return first_bytes[c >> 6] >> (c & 63) & 1;
  }
};

void check_field_types(Value& tree, const TypeMap& types, const HintFilter& filter) {
  Object* obj = tree.if_object();
  if (!obj) return;
  for (size_t i = 0; i < obj->size(); ++i) {
    ObjectEntry& e = obj->entry_at(i);
    // Keys that the filter rules out skip the map lookup entirely.
    auto hint = filter.may_hold(e.key) ? types.find(e.key) : types.end();
    if (hint != types.end()) {
      std::optional<bool> ok = hint_accepts(hint->second, e.value.kind());
      if (ok && !*ok) {
        // A hint of int on key port holding text gives the type prefix followed by "'port'
        // expected int but got string".
        std::string message = type_error_prefix;
        message += "'" + e.key + "' expected " + hint->second + " but got ";
        message.append(variant_name(e.value.kind()));
        e.value = Value(std::move(message));
      }
    }
    // The recursion runs after the check, so a value replaced by its message is not descended
    // into.
    if (e.value.is_object()) {
      check_field_types(e.value, types, filter);
    } else if (Array* items = e.value.if_array()) {
      for (Value& item : *items) {
        if (item.is_object()) check_field_types(item, types, filter);
      }
    }
  }
}

}  // namespace

void validate_field_types(Value& tree, const TypeMap& types) {
  // With no hints, neither the filter nor the walk runs. The filter is built once and shared by
  // every recursion level.
  if (types.empty()) return;
  check_field_types(tree, types, HintFilter(types));
}

Flow block_constraints(MarkerCall& call) {
  // Dereferences meta.constraints without a check, so the block's metadata must hold constraints.
  // A failure is written into the value and the pipeline always continues.
  validate_constraints(call.object, call.key, *call.meta.constraints);
  return Flow::next;
}

}  // namespace volp::engine
