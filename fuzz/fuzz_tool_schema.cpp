// Tool schemas and error reports over any text: the hints and constraints
// of the text (read in active mode) become JSON Schema objects of a fixed
// shape, and the error walk finds exactly the error texts of the tree.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "volp/engine/error_values.hpp"
#include "volp/engine/tool_schema.hpp"
#include "volp/json_writer.hpp"
#include "volp/parser.hpp"

namespace {

size_t count_error_texts(const volp::Value& value) {
  if (const std::string* text = value.if_string()) {
    for (const char* prefix : volp::engine::error_prefixes()) {
      if (text->starts_with(prefix)) return 1;
    }
    return 0;
  }
  size_t n = 0;
  if (const volp::Object* object = value.if_object()) {
    for (const auto& entry : *object) n += count_error_texts(entry.value);
  } else if (const volp::Array* array = value.if_array()) {
    for (const volp::Value& item : *array) n += count_error_texts(item);
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  volp::ParseResult parsed = volp::parse_with(text);
  volp::Metadata metadata = volp::engine::declared_metadata(text);
  volp::Value tools = volp::engine::tool_schemas(parsed.root, parsed.schema, metadata);
  if (!tools.is_array()) __builtin_trap();
  for (const volp::Value& tool : tools.as_array()) {
    const volp::Object* t = tool.if_object();
    if (!t || t->size() != 2 || !t->find("name") || !t->find("name")->is_string()) __builtin_trap();
    const volp::Value* params = t->find("parameters");
    if (!params || !params->is_object() || !params->as_object().find("properties")) __builtin_trap();
  }
  (void)volp::to_json(tools);
  if (volp::engine::find_error_values(parsed.root).size() != count_error_texts(parsed.root)) __builtin_trap();
  return 0;
}
