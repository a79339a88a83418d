#include "volp/engine/tool_schema.hpp"

#include <cmath>
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "volp/engine/helpers.hpp"
#include "volp/engine/limits.hpp"
#include "volp/parser.hpp"
#include "volp/pattern.hpp"

namespace volp::engine {
namespace {

using namespace std::string_view_literals;

constexpr std::string_view json_object = "object";
constexpr std::string_view json_array = "array";
constexpr std::string_view json_string = "string";
constexpr std::string_view json_integer = "integer";
constexpr std::string_view json_number = "number";
constexpr std::string_view json_boolean = "boolean";
constexpr std::string_view json_null = "null";

std::string_view value_type(const Value& value) {
  switch (value.kind()) {
    case Kind::String:
    case Kind::Secret:
      return json_string;
    case Kind::Int:
      return json_integer;
    case Kind::Float:
      return json_number;
    case Kind::Bool:
      return json_boolean;
    case Kind::Null:
      return json_null;
    case Kind::Array:
      return json_array;
    case Kind::Object:
      return json_object;
  }
  return json_null;
}

// The JSON type a type hint declares; empty for a hint that declares none.
std::string_view hint_type(std::string_view hint) {
  if (hint == "int" || hint == "random" || hint == "random:int") return json_integer;
  if (hint == "float" || hint == "random:float") return json_number;
  if (hint == "bool" || hint == "random:bool") return json_boolean;
  if (hint == "string") return json_string;
  if (hint == "array") return json_array;
  if (hint == "object") return json_object;
  return {};
}

// The JSON type of a `type:` constraint; only these four are checked.
std::string_view constraint_type(std::string_view name) {
  if (name == "int") return json_integer;
  if (name == "float") return json_number;
  if (name == "bool") return json_boolean;
  if (name == "string") return json_string;
  return {};
}

// A parameter's type: its hint, else its `type:` constraint, else its value.
std::string_view parameter_type(const Value& value, const MetaView* meta) {
  if (meta && meta->type_hint) {
    std::string_view t = hint_type(*meta->type_hint);
    if (!t.empty()) return t;
  }
  if (meta && meta->constraints && meta->constraints->type_name) {
    std::string_view t = constraint_type(*meta->constraints->type_name);
    if (!t.empty()) return t;
  }
  return value_type(value);
}

// A bound as a JSON number: an integer when it is a whole number within
// 64 bits, else the double.
Value number_value(double x) {
  if (x == std::trunc(x) && std::fabs(x) < 9223372036854775808.0) return Value(static_cast<int64_t>(x));
  return Value(x);
}

// The enum items a value of `type` can match. The engine compares the
// value's text with each item, so an item is kept only as the value whose
// text it is: "5" for the integer 5 (not "05" or "+5"), "true" for true.
// Values of the other types have the empty text, which no item of a JSON
// enum can stand for: no enum then.
bool enum_items(std::string_view type, const std::vector<std::string>& items, Array& out) {
  if (type != json_string && type != json_integer && type != json_number && type != json_boolean) return false;
  for (const std::string& item : items) {
    if (type == json_string) {
      out.emplace_back(item);
      continue;
    }
    if (type == json_boolean) {
      if (item == "true" || item == "false") out.emplace_back(item == "true");
      continue;
    }
    Value v = cast_primitive(item);
    if (v.is_int() && std::to_string(v.as_int()) == item) {
      out.push_back(std::move(v));
    } else if (type == json_number && v.is_float() && std::isfinite(v.as_float()) &&
               format_number(v.as_float()) == item) {
      out.push_back(std::move(v));
    }
  }
  return true;
}

void add_constraints(Object& schema, std::string_view type, const Constraints& c) {
  const bool numeric = type == json_integer || type == json_number;
  // The engine measures a text by its length in bytes; JSON Schema counts
  // characters, which is the same for ASCII text.
  if (numeric) {
    if (c.min && std::isfinite(*c.min)) schema.insert_or_assign("minimum"sv, number_value(*c.min));
    if (c.max && std::isfinite(*c.max)) schema.insert_or_assign("maximum"sv, number_value(*c.max));
  } else if (type == json_string) {
    if (c.min && std::isfinite(*c.min) && *c.min > 0) {
      schema.insert_or_assign("minLength"sv, number_value(std::ceil(*c.min)));
    }
    if (c.max && std::isfinite(*c.max) && *c.max >= 0) {
      schema.insert_or_assign("maxLength"sv, number_value(std::floor(*c.max)));
    }
  }
  if (c.enum_values) {
    Array items;
    if (enum_items(type, *c.enum_values, items)) schema.insert_or_assign("enum"sv, Value(std::move(items)));
  }
  // Patterns the engine does not apply (too long, or not compiling) are
  // left out.
  if (type == json_string && c.pattern && c.pattern->size() <= max_pattern_bytes &&
      pattern_search(*c.pattern, "")) {
    schema.insert_or_assign("pattern"sv, Value(*c.pattern));
  }
  if (c.readonly) schema.insert_or_assign("readOnly"sv, Value(true));
}

// The hints and constraints recorded for `key` under `path` (the id from
// Metadata::find_path).
std::optional<MetaView> meta_of(const Metadata& metadata, uint32_t path, std::string_view key) {
  if (path == Metadata::none) return std::nullopt;
  const Metadata::Record* r = metadata.find(path, key);
  if (!r) return std::nullopt;
  return metadata.view(*r);
}

std::string child_path(const std::string& path, std::string_view key) {
  return path.empty() ? std::string(key) : path + "." + std::string(key);
}

class SchemaBuilder {
 public:
  explicit SchemaBuilder(const Metadata& metadata) : metadata_(metadata) {}

  // {"type": "object", "properties", "required"} for the keys of `object`,
  // whose hints and constraints are recorded under `path`.
  Value object_schema(const Object& object, const std::string& path, size_t depth) {
    Object schema;
    schema.insert_or_assign("type"sv, Value(json_object));
    Object properties;
    Array required;
    const uint32_t path_id = metadata_.find_path(path);
    for (const Object::Entry* entry : object.sorted_entries()) {
      const std::optional<MetaView> found = meta_of(metadata_, path_id, entry->key);
      const MetaView* meta = found ? &*found : nullptr;
      properties.insert_or_assign(entry->key,
                                  parameter_schema(entry->value, meta, child_path(path, entry->key), depth + 1));
      if (meta && meta->constraints && meta->constraints->required) required.emplace_back(entry->key);
    }
    schema.insert_or_assign("properties"sv, Value(std::move(properties)));
    schema.insert_or_assign("required"sv, Value(std::move(required)));
    return Value(std::move(schema));
  }

 private:
  Value parameter_schema(const Value& value, const MetaView* meta, const std::string& path, size_t depth) {
    std::string_view type = parameter_type(value, meta);
    if (type == json_object && value.is_object() && depth < max_tool_schema_depth) {
      Value schema = object_schema(value.as_object(), path, depth);
      if (meta && meta->constraints) add_constraints(schema.as_object(), type, *meta->constraints);
      return schema;
    }
    Object schema;
    schema.insert_or_assign("type"sv, Value(type));
    if (type == json_array && value.is_array() && depth < max_tool_schema_depth) {
      Value items = items_schema(value.as_array(), path, depth);
      if (!items.is_null()) schema.insert_or_assign("items"sv, std::move(items));
    }
    if (meta && meta->constraints) add_constraints(schema, type, *meta->constraints);
    return Value(std::move(schema));
  }

  // The schema of a list's items: object items as one object schema over
  // the keys of all of them (their hints are recorded under the list's own
  // key); other items by their types. Null for an empty list.
  Value items_schema(const Array& items, const std::string& path, size_t depth) {
    if (items.empty()) return Value();
    bool all_objects = true;
    for (const Value& item : items) all_objects = all_objects && item.is_object();
    if (all_objects) {
      Object merged;
      for (const Value& item : items) {
        for (const Object::Entry& entry : item.as_object()) {
          if (!merged.contains(entry.key)) merged.insert_or_assign(entry.key, entry.value);
        }
      }
      return object_schema(merged, path, depth);
    }
    // Distinct types in a fixed order; integers fold into numbers when both
    // occur.
    constexpr std::string_view order[] = {json_array,  json_boolean, json_integer, json_null,
                                          json_number, json_object,  json_string};
    bool seen[std::size(order)] = {};
    for (const Value& item : items) {
      std::string_view t = value_type(item);
      for (size_t i = 0; i < std::size(order); ++i) seen[i] = seen[i] || order[i] == t;
    }
    if (seen[2] && seen[4]) seen[2] = false;
    Array types;
    for (size_t i = 0; i < std::size(order); ++i) {
      if (seen[i]) types.emplace_back(order[i]);
    }
    Object schema;
    if (types.size() == 1) {
      schema.insert_or_assign("type"sv, std::move(types[0]));
    } else {
      schema.insert_or_assign("type"sv, Value(std::move(types)));
    }
    return Value(std::move(schema));
  }

  const Metadata& metadata_;
};

}  // namespace

Value tool_schemas(const Value& root, bool schema, const Metadata& metadata) {
  Array tools;
  const Object* object = root.if_object();
  if (!object || object->empty()) return Value(std::move(tools));
  SchemaBuilder builder(metadata);
  for (const Object::Entry* entry : object->sorted_entries()) {
    Object tool;
    tool.insert_or_assign("name"sv, Value(entry->key));
    const Object* params = entry->value.if_object();
    tool.insert_or_assign("parameters"sv, builder.object_schema(params ? *params : Object(), entry->key, 1));
    tools.emplace_back(std::move(tool));
    if (!schema) break;  // a call names one tool: the first key
  }
  return Value(std::move(tools));
}

Metadata declared_metadata(std::string_view text) {
  std::string active = "!active\n";
  active.append(text);
  return parse_with(active).metadata;
}

}  // namespace volp::engine
