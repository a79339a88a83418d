// Generated values and rate limiting: spam, random, once.
// Until they land, these blocks do nothing.
#include "volp/engine/blocks.hpp"

namespace volp::engine {

Flow block_spam(MarkerCall&) { return Flow::next; }
Flow block_random(MarkerCall&) { return Flow::next; }
Flow block_once(MarkerCall&) { return Flow::next; }

}  // namespace volp::engine
