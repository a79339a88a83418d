// Transform markers: unique, split, join, clamp, round, format, replace,
// sort, sum, version, prompt. Until they land, these blocks do nothing.
#include "volp/engine/blocks.hpp"

namespace volp::engine {

Flow block_unique(MarkerCall&) { return Flow::next; }
Flow block_split(MarkerCall&) { return Flow::next; }
Flow block_join(MarkerCall&) { return Flow::next; }
Flow block_clamp(MarkerCall&) { return Flow::next; }
Flow block_round(MarkerCall&) { return Flow::next; }
Flow block_format(MarkerCall&) { return Flow::next; }
Flow block_replace(MarkerCall&) { return Flow::next; }
Flow block_sort(MarkerCall&) { return Flow::next; }
Flow block_sum(MarkerCall&) { return Flow::next; }
Flow block_version(MarkerCall&) { return Flow::next; }
Flow block_prompt(MarkerCall&) { return Flow::next; }

}  // namespace volp::engine
