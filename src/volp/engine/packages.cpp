// Packages and module markers. Until package loading lands, no package
// contributes anything and no module marker is applied.
#include "volp/engine/packages.hpp"

#include "volp/engine/blocks.hpp"

namespace volp::engine {

PackageLoad load_packages(const std::vector<UseDirective>&, const Options&) { return {}; }

Flow block_module(MarkerCall&) { return Flow::next; }

}  // namespace volp::engine
