// Decoding a module from its binary form, and validating everything outside
// function bodies (types, imports, exports, limits, constant expressions,
// segments). Function bodies are located here and validated by the compiler.
#pragma once

#include <cstdint>
#include <span>

#include "volp/result.hpp"
#include "volp/wasm/module.hpp"

namespace volp::wasm {

// Fills `module` from `bytes`. On failure the error's code is a Fault
// (Malformed, Invalid, Unsupported or Limit) and the message ends with the
// byte offset of the problem.
Status decode_module(std::span<const uint8_t> bytes, Module& module);

// Reads one value type; fails (Malformed or Unsupported) on anything else.
class Reader;
bool read_val_type(Reader& r, ValType& out);

}  // namespace volp::wasm
