// The execution loop. WebAssembly calls never recurse on the host stack:
// frames live in the store's frame array, values in its slot array.
#pragma once

#include <cstdint>

#include "volp/wasm/runtime.hpp"
#include "volp/wasm/trap.hpp"

namespace volp::wasm {

// Handler addresses by internal opcode (code.hpp), for code compiled with or
// without fuel checks and with or without recording written blocks.
const void* const* handler_table(CodeMode mode);

// The stacks a call runs on and its fuel. Only calls and the loop's exit
// read this, so that the loop keeps its registers for the hot state.
struct ExecStack {
  uint64_t* slots;       // value stack: the arguments, then the results, in slots[0..]
  uint64_t* slots_end;
  Frame* frames;
  Frame* frames_end;
  uint64_t fuel;         // taken by the call
};

// Runs `func` whose arguments are in stack.slots[0..params); its results are
// left in stack.slots[0..results).
struct Interp {
  static Trap run(CodeMode mode, const FuncInst* func, ExecStack& stack);

  // The loop itself; with `table_out` set it only returns its handler table.
  template <bool Metered, bool Tracked>
  static Trap loop(const FuncInst* func, ExecStack* stack, const void* const** table_out);
};

}  // namespace volp::wasm
