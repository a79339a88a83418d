// Errors of the WebAssembly interpreter. Every failure is a volp::Error with
// kind Value, whose `code` says in which phase it happened and whose message
// is ready to show ("unknown opcode 0xff at offset 27").
#pragma once

#include <string>

#include "volp/result.hpp"
#include "volp/wasm/trap.hpp"

namespace volp::wasm {

enum class Fault : int {
  Malformed = 1,  // the bytes are not a module (decoding)
  Invalid,        // a well-formed module that does not validate
  Unsupported,    // a feature outside the supported set
  Limit,          // beyond one of the limits of limits.hpp
  Unlinkable,     // an import that is missing or of the wrong type
  Trap,           // execution trapped; `line` holds the Trap value
  Usage,          // an embedder request that cannot be served (wrong arguments)
};

inline Error make_error(Fault fault, std::string message) {
  Error e;
  e.kind = ErrorKind::Value;
  e.code = static_cast<int>(fault);
  e.message = std::move(message);
  return e;
}

inline Error trap_error(Trap trap) {
  Error e = make_error(Fault::Trap, std::string(trap_message(trap)));
  e.line = static_cast<uint64_t>(trap);
  return e;
}

inline Fault fault_of(const Error& e) { return static_cast<Fault>(e.code); }
inline bool is_trap(const Error& e) { return fault_of(e) == Fault::Trap; }
inline Trap trap_of(const Error& e) { return is_trap(e) ? static_cast<Trap>(e.line) : Trap::None; }

}  // namespace volp::wasm
