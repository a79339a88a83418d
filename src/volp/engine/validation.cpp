#include "volp/engine/validation.hpp"

#include "volp/engine/blocks.hpp"

namespace volp::engine {

void validate_constraints(Object&, const std::string&, const Constraints&) {}
void validate_field_constraints(Value&, const ConstraintMap&) {}
void validate_field_types(Value&, const TypeMap&) {}

Flow block_constraints(MarkerCall& call) {
  validate_constraints(call.object, call.key, *call.meta.constraints);
  return Flow::next;
}

}  // namespace volp::engine
