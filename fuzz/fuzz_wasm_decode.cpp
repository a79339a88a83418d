// Decoder, validator and compiler: any bytes are either refused with a
// message or compiled; compiling twice gives the same verdict.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "volp/limits.hpp"
#include "volp/wasm/wasm.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const volp::wasm::Engine metered{volp::wasm::EngineConfig{true}};
  static const volp::wasm::Engine unmetered{volp::wasm::EngineConfig{false}};
  std::span<const uint8_t> bytes(data, size);
  auto a = metered.compile(bytes, volp::max_wasm_module_bytes);
  auto b = unmetered.compile(bytes, volp::max_wasm_module_bytes);
  if (a.ok() != b.ok()) std::abort();
  if (!a.ok() && a.error().message.empty()) std::abort();
  return 0;
}
