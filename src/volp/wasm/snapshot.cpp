/*
 * Saves an instance's memory, globals, tables, dropped segment flags and the store's table budget,
 * and puts them back on request. take packs every non-zero memory block into data_, indexed
 * through blocks_, then clears the written map so it records only later writes. restore shrinks
 * memory to its saved size and copies back only the blocks the map marks, clearing each mark.
 */
#include "volp/wasm/snapshot.hpp"

#include <algorithm>
#include <cstring>

#include "volp/wasm/error.hpp"

namespace volp::wasm {
namespace {

constexpr uint64_t block = written_block_bytes;

// A store of up to this many bytes marks only the block it starts in, so
// restoring a block also restores this many bytes after it.
constexpr uint64_t store_spill = 7;

bool all_zero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (p[i]) return false;
  }
  return true;
}

}  // namespace

Result<Snapshot> Snapshot::take(Store& store, Instance& instance) {
  if (!store.mode().tracked) return make_error(Fault::Usage, "snapshots need a store that records writes");
  if (!instance.module().imports.empty()) return make_error(Fault::Usage, "snapshots of instances with imports are not supported");
  Snapshot s;
  if (Memory* m = instance.own_memory_.get()) {
    s.memory_size_ = m->size();
    size_t blocks = m->size() / block;
    s.blocks_.assign(blocks, zero_block);
    for (size_t b = 0; b < blocks; ++b) {
      const uint8_t* p = m->data() + b * block;
      // All-zero blocks keep zero_block and store no bytes; restore writes zeros for them.
      if (all_zero(p, block)) continue;
      // Image blocks are numbered in order of appearance: the third non-zero block gets index 2
      // and starts at data_ offset 2 * block.
      s.blocks_[b] = static_cast<uint32_t>(s.data_.size() / block);
      s.data_.insert(s.data_.end(), p, p + block);
    }
    // Without this clearing, restore would also copy back blocks written before the snapshot.
    std::memset(m->written_map(), 0, blocks);
  }
  for (const Global& g : instance.own_globals_) s.globals_.push_back(g.value);
  for (const auto& t : instance.own_tables_) s.tables_.push_back(t->elems);
  s.elem_dropped_ = instance.elem_dropped_;
  s.data_dropped_ = instance.data_dropped_;
  s.table_budget_ = store.table_budget_;
  return s;
}

void Snapshot::copy_image(uint8_t* base, uint64_t from, uint64_t to) const {
  while (from < to) {
    // A range may cross into the next block, so each pass takes bytes from the source of the block
    // `from` lies in.
    uint64_t b = from / block;
    uint64_t end = std::min(to, (b + 1) * block);
    if (blocks_[b] == zero_block) {
      std::memset(base + from, 0, end - from);
    } else {
      std::memcpy(base + from, data_.data() + uint64_t(blocks_[b]) * block + (from - b * block), end - from);
    }
    from = end;
  }
}

Status Snapshot::restore(Store& store, Instance& instance) const {
  if (Memory* m = instance.own_memory_.get()) {
    VOLP_TRY_STATUS(m->shrink_to(memory_size_ / page_bytes));
    uint8_t* map = m->written_map();
    uint8_t* base = m->data();
    size_t blocks = memory_size_ / block;
    for (size_t b = 0; b < blocks; b += 8) {
      uint64_t word = 0;
      size_t n = std::min<size_t>(8, blocks - b);
      // Eight map bytes are tested at once to skip untouched runs; n limits the last group when
      // blocks is not a multiple of 8.
      std::memcpy(&word, map + b, n);
      if (word == 0) continue;
      for (size_t k = b; k < b + n; ++k) {
        if (!map[k]) continue;
        // A store near the end of block k can reach 7 bytes into block k+1, so those bytes are
        // restored too, capped at memory_size_.
        copy_image(base, k * block, std::min(memory_size_, (k + 1) * block + store_spill));
        map[k] = 0;
      }
    }
  }
  size_t i = 0;
  for (Global& g : instance.own_globals_) g.value = globals_[i++];
  for (size_t t = 0; t < tables_.size(); ++t) instance.own_tables_[t]->elems = tables_[t];
  instance.elem_dropped_ = elem_dropped_;
  instance.data_dropped_ = data_dropped_;
  store.table_budget_ = table_budget_;
  return Ok{};
}

}  // namespace volp::wasm
