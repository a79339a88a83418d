// The parser with every line taken through its general steps: the plain-line
// and look-ahead shortcuts turned off, over the same Value trees parse_with
// builds. Tests and
// fuzz_plain_lines compare the two.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "volp/parser_impl.hpp"

namespace volp::test {

struct GeneralPathTree {
  using Obj = Object*;
  using List = Array*;
  static constexpr bool plain_lines = false;

  Object* root_object;

  Obj root() { return root_object; }

  static Obj step(Obj parent, std::string_view key, bool item, size_t index) {
    Value* v = parent->find(key);
    if (!v) return nullptr;
    if (!item) return v->if_object();
    Array* items = v->if_array();
    if (!items || items->size() <= index) return nullptr;
    return (*items)[index].if_object();
  }

  static Value& put_value(Obj target, std::string_view key, Value&& value) {
    if (Value* existing = target->find(key)) {
      *existing = std::move(value);
      return *existing;
    }
    return target->append_unique(std::string(key), std::move(value));
  }

  static void put(Obj target, std::string_view key, Value&& value) { put_value(target, key, std::move(value)); }
  static void put_scalar(Obj target, std::string_view key, const Scalar& value) {
    put_value(target, key, to_value(value));
  }
  static Obj put_object(Obj target, std::string_view key, size_t) {
    return &put_value(target, key, Value(Object())).as_object();
  }
  static List list_at(Obj container, std::string_view key) {
    Value* slot = container->find(key);
    if (!slot) slot = &container->append_unique(std::string(key), Value(Array()));
    return slot->if_array();
  }
  static size_t list_size(List items) { return items->size(); }
  static void list_push_scalar(List items, const Scalar& item) { items->push_back(to_value(item)); }
  static Obj list_push_object(List items, std::string_view first_key, Value&& first, size_t) {
    Object obj;
    obj.append_unique(std::string(first_key), std::move(first));
    items->push_back(Value(std::move(obj)));
    return &items->back().as_object();
  }
  static size_t object_size(Obj obj) { return obj->size(); }
};

inline ParseResult parse_general_path(std::string_view text, bool directives) {
  ParseResult result;
  GeneralPathTree tree{&result.root.as_object()};
  parse_into(text, directives, result, tree);
  return result;
}

}  // namespace volp::test
