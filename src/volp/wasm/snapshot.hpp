// Snapshots: an instance made once and put back to its state right after
// instantiation as often as needed, so that every use sees what a fresh
// instantiation would give without paying for one.
//
//   Engine engine(EngineConfig{.track_writes = true});
//   Store store(engine.mode(), fuel);
//   Instance* inst = *store.instantiate(module);
//   Snapshot snap = *Snapshot::take(store, *inst);
//   ... calls ...
//   snap.restore(store, *inst);   // memory, globals, tables as instantiated
//
// Restoring costs in proportion to what the calls changed: memory blocks
// written since (recorded by the stores of tracked code) are copied back,
// memory grown since is released; globals, tables and the dropped flags of
// segments are copied whole (instantiation paid for them by the fuel).
#pragma once

#include <cstdint>
#include <vector>

#include "volp/result.hpp"
#include "volp/wasm/runtime.hpp"

namespace volp::wasm {

class Snapshot {
 public:
  // Saves the state of `instance` of `store`. The store must record writes
  // (CodeMode::tracked) and the instance must import nothing, so that all
  // its state is its own.
  static Result<Snapshot> take(Store& store, Instance& instance);

  // Puts the saved state back. Fails only when the operating system refuses
  // to release memory; the instance must then not be used again.
  Status restore(Store& store, Instance& instance) const;

  // Bytes of memory held for the saved memory image.
  size_t image_bytes() const { return data_.size(); }

 private:
  // Copies the image bytes of [from, to) into memory `base`.
  void copy_image(uint8_t* base, uint64_t from, uint64_t to) const;

  static constexpr uint32_t zero_block = UINT32_MAX;
  uint64_t memory_size_ = 0;
  std::vector<uint32_t> blocks_;  // per block of the memory: its index in data_, or zero_block
  std::vector<uint8_t> data_;     // the blocks that are not all zero
  std::vector<uint64_t> globals_;
  std::vector<std::vector<uint64_t>> tables_;
  std::vector<uint8_t> elem_dropped_;
  std::vector<uint8_t> data_dropped_;
  uint64_t table_budget_ = 0;
};

}  // namespace volp::wasm
