// Validation and lowering of function bodies: one pass per function runs the
// type-checking algorithm of WebAssembly (operand and control stacks) and
// emits internal code (code.hpp) with resolved branch targets.
#pragma once

#include <cstdint>
#include <span>

#include "volp/result.hpp"
#include "volp/wasm/module.hpp"

namespace volp::wasm {

// Validates and compiles every function body of a decoded module. `handlers`
// is the interpreter's handler table for the chosen metering mode.
Status compile_functions(Module& module, std::span<const uint8_t> bytes, const void* const* handlers);

}  // namespace volp::wasm
