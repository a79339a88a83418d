#include "volp/engine/sources.hpp"

#include "volp/engine/blocks.hpp"

namespace volp::engine {

std::string_view plural_category(std::string_view, int64_t n) { return n == 1 || n == -1 ? "one" : "other"; }

Flow block_env(MarkerCall&) { return Flow::next; }
Flow block_ref(MarkerCall&) { return Flow::next; }
Flow block_i18n(MarkerCall&) { return Flow::next; }
Flow block_alias(MarkerCall&) { return Flow::next; }
Flow block_secret(MarkerCall&) { return Flow::next; }
Flow block_geo(MarkerCall&) { return Flow::next; }
Flow block_default(MarkerCall&) { return Flow::next; }
Flow block_map(MarkerCall&) { return Flow::next; }

}  // namespace volp::engine
