// A readable listing of the internal code of one compiled function: one line
// per instruction, "offset: name field field ...". For tests and debugging.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "volp/wasm/module.hpp"

namespace volp::wasm {

std::vector<std::string> code_listing(const Module& module, uint32_t func_index);

}  // namespace volp::wasm
