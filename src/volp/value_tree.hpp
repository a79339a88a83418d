// The Value backend of the parser: parse_with builds its trees with it, and
// tests that take the parser down other paths build the same trees.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "volp/scalar.hpp"
#include "volp/value.hpp"

namespace volp {

// The Value backend of the parser: objects are Object*, lists Array*.
struct ValueTree {
  using Obj = Object*;
  using List = Array*;

  Object* root_object;

  Obj root() { return root_object; }

  // Follows one path step: the object under key, or, with item set, the object at index of the
  // list under key. It returns nullptr when the key is missing, the value has another variant or
  // the index is past the end.
  static Obj step(Obj parent, std::string_view key, bool item, size_t index) {
    Value* v = parent->find(key);
    if (!v) return nullptr;
    if (!item) return v->if_object();
    Array* items = v->if_array();
    if (!items || items->size() <= index) return nullptr;
    return (*items)[index].if_object();
  }

  static Value& put_value(Obj target, std::string_view key, Value&& value) {
    return target->insert_or_assign(key, std::move(value));
  }

  static void put(Obj target, std::string_view key, Value&& value) { put_value(target, key, std::move(value)); }
  static void put_scalar(Obj target, std::string_view key, const Scalar& value) {
    put_value(target, key, to_value(value));
  }

  // The returned pointer addresses the Object inside the parent's entry vector, so a later
  // insertion that grows that vector moves it.
  static Obj put_object(Obj target, std::string_view key, size_t reserve) {
    Object obj;
    if (reserve) obj.reserve(reserve);
    return &put_value(target, key, Value(std::move(obj))).as_object();
  }

  static List list_at(Obj container, std::string_view key) {
    Value* slot = container->find(key);
    // A missing key gets an empty list appended without a second lookup; an existing value that is
    // not a list yields nullptr.
    if (!slot) slot = &container->append_unique_copy(key, Value(Array()));
    return slot->if_array();
  }

  static size_t list_size(List items) { return items->size(); }
  static void list_push_scalar(List items, const Scalar& item) { items->push_back(to_value(item)); }

  static Obj list_push_object(List items, std::string_view first_key, Value&& first, size_t reserve) {
    Object obj;
    if (reserve) obj.reserve(reserve);
    obj.append_unique_copy(first_key, std::move(first));
    items->push_back(Value(std::move(obj)));
    // Points into the list's storage, which moves if a later push grows it.
    return &items->back().as_object();
  }

  static size_t object_size(Obj obj) { return obj->size(); }
};

}  // namespace volp
