// The execution loop. WebAssembly calls never recurse on the host stack:
// frames live in the store's frame array, values in its slot array.
#pragma once

#include <cstdint>

#include "volp/wasm/runtime.hpp"
#include "volp/wasm/trap.hpp"

namespace volp::wasm {

// Handler addresses by internal opcode (code.hpp), for code compiled with or
// without fuel checks.
const void* const* handler_table(bool metered);

// Runs `func` whose arguments are in slots[0..params); its results are left
// in slots[0..results). `slots` points into the store's value stack;
// `slots_end` is its end. Fuel is taken from and returned to *fuel.
struct Interp {
  static Trap run(bool metered, const FuncInst* func, uint64_t* slots, uint64_t* slots_end, Frame* frames,
                  Frame* frames_end, uint64_t* fuel);

  // The loop itself; with `table_out` set it only returns its handler table.
  template <bool Metered>
  static Trap loop(const FuncInst* func, uint64_t* slots, uint64_t* slots_end, Frame* frames, Frame* frames_end,
                   uint64_t* fuel, const void* const** table_out);
};

}  // namespace volp::wasm
