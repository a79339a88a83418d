/*
 * Collects each string in a value tree that begins with one of the listed error prefixes, as a
 * record of its path, the prefix's name and the text after it. walk recurses depth-first and
 * builds every path in one shared string that each level restores, while add_if_error checks each
 * string against the prefix table.
 */
#include "volp/engine/error_values.hpp"

#include <array>
#include <cstring>

#include "volp/engine/limits.hpp"

namespace volp::engine {
namespace {

constexpr std::array<const char*, 10> prefixes = {
    spam_error_prefix,  include_error_prefix,    watch_error_prefix, calc_error_prefix,
    alias_error_prefix, constraint_error_prefix, type_error_prefix,  wasm_error_prefix,
    nesting_error_prefix, limit_error_prefix,
};

void add_if_error(const std::string& text, const std::string& path, std::vector<ErrorValue>& out) {
  // Prefixes are tried in table order, and only the first match is recorded.
  for (const char* prefix : prefixes) {
    std::string_view p(prefix);
    if (text.starts_with(p)) {
      // The prefix's name: everything before ": ".
      out.push_back({path, p.substr(0, p.size() - 2), text.substr(p.size())});
      return;
    }
  }
}

// Depth-first, keys in byte order and items in index order, so the results
// come out sorted by path. `path` is the current path, restored on return.
void walk(const Value& value, std::string& path, std::vector<ErrorValue>& out) {
  if (const std::string* text = value.if_string()) {
    add_if_error(*text, path, out);
  } else if (const Object* object = value.if_object()) {
    const size_t mark = path.size();
    for (const Object::Entry* entry : object->sorted_entries()) {
      // The root's keys get no leading dot: key "b" under "a" gives "a.b", but a root key "a"
      // stays "a".
      if (mark != 0) path.push_back('.');
      path.append(entry->key);
      walk(entry->value, path, out);
      path.resize(mark);
    }
  } else if (const Array* array = value.if_array()) {
    const size_t mark = path.size();
    for (size_t i = 0; i < array->size(); ++i) {
      // Items take no dot: item 2 of "list" gives "list[2]".
      path.push_back('[');
      path.append(std::to_string(i));
      path.push_back(']');
      walk((*array)[i], path, out);
      path.resize(mark);
    }
  }
}

}  // namespace

std::span<const char* const> error_prefixes() { return prefixes; }

std::vector<ErrorValue> find_error_values(const Value& tree) {
  std::vector<ErrorValue> out;
  std::string path;
  walk(tree, path, out);
  return out;
}

}  // namespace volp::engine
