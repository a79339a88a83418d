#include "volp/engine/tool.hpp"

namespace volp::engine {

Value reshape_tool_output(const Value& root, bool) { return root; }

}  // namespace volp::engine
