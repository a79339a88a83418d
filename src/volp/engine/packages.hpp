// Packages named by "!use": values contributed by package documents, and
// the WebAssembly marker modules of marker packages.
#pragma once

#include <memory>
#include <vector>

#include "volp/document.hpp"
#include "volp/value.hpp"

namespace volp::engine {

struct PackageLoad {
  Object values;  // alias -> value; a later package with the same alias replaces
  // The loaded marker modules; null unless they provide at least one marker.
  std::shared_ptr<WasmMarkerRuntime> runtime;
};

// Loads every directive in order. Never fails: a package that cannot be
// found or read is skipped.
PackageLoad load_packages(const std::vector<UseDirective>& uses, const Options& options);

}  // namespace volp::engine
