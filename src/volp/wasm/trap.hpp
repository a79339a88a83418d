// Traps: the ways a running WebAssembly function can stop abnormally. The
// interpreter returns them as values; the embedder API turns them into errors
// whose message is trap_message().
#pragma once

#include <cstdint>
#include <string_view>

namespace volp::wasm {

enum class Trap : uint8_t {
  None = 0,
  Unreachable,
  MemoryOutOfBounds,
  TableOutOfBounds,
  UninitializedElement,   // call_indirect through a null entry
  UndefinedElement,       // call_indirect index beyond the table
  IndirectCallTypeMismatch,
  IntegerDivideByZero,
  IntegerOverflow,
  InvalidConversion,
  CallStackExhausted,     // call depth or value stack
  OutOfFuel,
};

// The message of a trap, in the wording of the WebAssembly test suite.
std::string_view trap_message(Trap t);

}  // namespace volp::wasm
