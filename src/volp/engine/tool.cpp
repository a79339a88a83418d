// Tool-call reshaping.
#include "volp/engine/tool.hpp"

#include <string_view>

namespace volp::engine {

// Values that are not objects are returned as they are. Keys are taken in byte order, so the call
// uses the smallest key.
Value reshape_tool_output(const Value& root, bool schema) {
  const Object* obj = root.if_object();
  if (!obj) return root;
  std::vector<const ObjectEntry*> sorted = obj->sorted_entries();
  Object out;
  if (!schema) {
    if (sorted.empty()) {
      // An empty object becomes a call with the tool null and empty params.
      out.append_unique("tool", Value(Null{}));
      out.append_unique("params", Value(Object()));
      return Value(std::move(out));
    }
    const ObjectEntry* first = sorted.front();
    out.append_unique("tool", Value(first->key));
    // A tool value that is not an object gives empty params.
    out.append_unique("params", first->value.is_object() ? first->value : Value(Object()));
    return Value(std::move(out));
  }
  Array tools;
  tools.reserve(sorted.size());
  for (const ObjectEntry* e : sorted) {
    Object tool;
    tool.append_unique("name", Value(e->key));
    // In the schema form every key's value is kept as it is, whatever its kind.
    tool.append_unique("params", e->value);
    tools.push_back(Value(std::move(tool)));
  }
  out.append_unique("tools", Value(std::move(tools)));
  return Value(std::move(out));
}

}  // namespace volp::engine
