// The calculator: the `calc` block and the arithmetic step of `ref`.
// Until it lands, both do nothing.
#include "volp/engine/blocks.hpp"

namespace volp::engine {

Flow block_calc(MarkerCall&) { return Flow::next; }

std::optional<Value> calc_chain(const Value&, const std::string*) { return std::nullopt; }

}  // namespace volp::engine
