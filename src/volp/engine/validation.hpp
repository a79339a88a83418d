// Constraint and type validation. A failed check replaces the value with a
// "CONSTRAINT_ERR: " or "TYPE_ERR: " text; nothing raises.
#pragma once

#include <string>

#include "volp/document.hpp"
#include "volp/engine/driver.hpp"
#include "volp/value.hpp"

namespace volp::engine {

// Checks one key of `object`: required, type, enum, range, pattern; the
// first failure replaces the value with its message.
void validate_constraints(Object& object, const std::string& key, const Constraints& constraints);

// Walks the tree: every key named in the map is checked wherever it occurs
// (values that already report a problem are left alone).
void validate_field_constraints(Value& tree, const ConstraintMap& constraints);

// Walks the tree: every key named in the map must hold a value of its hint's
// variant.
void validate_field_types(Value& tree, const TypeMap& types);

}  // namespace volp::engine
