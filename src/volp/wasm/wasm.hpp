// The embedder API of the WebAssembly interpreter.
//
//   Engine engine;                                   // fuel metering on
//   auto module = engine.compile(bytes, max_wasm_module_bytes);   // once
//   Store store(engine, 10'000'000);                 // per call: fresh state
//   auto inst = store.instantiate(*module);          // no imports; runs start
//   auto f = (*inst)->func("volp_apply", {I32, I32}, {I64});
//   auto results = store.call(*f, args);             // values or a trap
//
// Supported: the WebAssembly 2.0 core without SIMD (MVP, mutable globals,
// sign extension, non-trapping float-to-int, multi-value, bulk memory,
// reference types). Other features are refused at compile time. All failures
// are Errors whose code is a Fault (error.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "volp/result.hpp"
#include "volp/wasm/error.hpp"
#include "volp/wasm/limits.hpp"
#include "volp/wasm/module.hpp"
#include "volp/wasm/runtime.hpp"
#include "volp/wasm/snapshot.hpp"
#include "volp/wasm/types.hpp"

namespace volp::wasm {

struct EngineConfig {
  bool fuel_metering = true;
  // Stores record the memory blocks they write, so that snapshots of
  // instances can be restored cheaply (snapshot.hpp); costs a little on
  // every store instruction.
  bool track_writes = false;
};

class Engine {
 public:
  explicit Engine(EngineConfig config = {}) : config_(config) {}

  bool metered() const { return config_.fuel_metering; }
  CodeMode mode() const { return CodeMode{config_.fuel_metering, config_.track_writes}; }

  // Decodes, validates and compiles a module. Bytes beyond `max_bytes` are
  // refused before anything is read.
  Result<std::shared_ptr<const Module>> compile(std::span<const uint8_t> bytes, size_t max_bytes = SIZE_MAX) const;

 private:
  EngineConfig config_;
};

// A store for modules compiled by `engine`, with a fuel budget.
inline std::unique_ptr<Store> make_store(const Engine& engine, uint64_t fuel = UINT64_MAX) {
  return std::make_unique<Store>(engine.mode(), fuel);
}

}  // namespace volp::wasm
