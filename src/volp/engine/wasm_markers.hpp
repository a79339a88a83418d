// Markers supplied by WebAssembly modules: loading a module and learning its
// marker names, one marker application (a JSON request written into the
// module's memory, a JSON response read back), and the runtime that holds
// the modules of one resolution by marker name.
//
// A module is sandboxed: it is offered no imports, every call runs under a
// fuel budget, and every call sees a fresh instance. Instances are kept in a
// pool and put back to their state right after instantiation between calls
// (wasm/snapshot.hpp), which is what a fresh instantiation would give.
//
// Failures are Errors whose message is the text that follows "WASM_ERR: "
// in the key's value ("volp_apply failed: out of fuel").
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "volp/document.hpp"
#include "volp/result.hpp"
#include "volp/value.hpp"

namespace volp {

inline constexpr uint64_t wasm_fuel_per_call = 10000000;     // for loading, and for each application
inline constexpr size_t max_wasm_exchange_bytes = 262144;    // marker list, request and response
inline constexpr const char* wasm_error_prefix = "WASM_ERR: ";

// Error::code of a failure the module reported itself ({"error": "..."}):
// the only message whose text after "WASM marker '{marker}' error: " the
// module chose.
inline constexpr int wasm_module_reported_error = 1;

// "WASM module too large ({size} bytes, max 2097152)": the refusal of a
// module over max_wasm_module_bytes, also given by a loader that sees the
// size before reading the file.
std::string wasm_module_too_large_text(uint64_t size);

// What a package manifest declares for its module. Recorded only: a module
// is offered no host functions, so nothing is granted or withheld by them.
struct WasmPermissions {
  bool fs_read = false;
  bool network = false;
  bool env_read = false;

  bool operator==(const WasmPermissions&) const = default;
};

// The text a module receives for a value: strings (and secrets, with their
// real text) as they are, numbers as the JSON writer writes them (NaN, inf,
// -inf for the others), arrays and objects with the same forms inside and
// object keys unescaped in the object's order. JSON only for trees without
// strings.
std::string value_to_json_string(const Value& value);

// A module's JSON answer as a Value: integers in the int64 range as Int,
// every other number as Float, the last of repeated keys.
Result<Value> json_to_value(std::string_view json);

// The request for one application:
// {"args":[...],"marker":"...","value":"<value_to_json_string(value)>"}.
std::string marker_request_json(std::string_view marker, const Value& value, std::span<const std::string> args);

class WasmMarkerModule {
 public:
  // Validates and compiles the module and asks it for its markers. The
  // error's message is the loading failure ("WASM compile error: ...").
  static Result<WasmMarkerModule> from_bytes(std::span<const uint8_t> bytes, WasmPermissions permissions);

  // Applies `marker` (one this module provides) to `value` with `args`.
  Result<Value> apply(std::string_view marker, const Value& value, std::span<const std::string> args) const;

  const WasmPermissions& permissions() const;
  // The marker names, in the order the module listed them.
  const std::vector<std::string>& markers() const;

  struct Shared;  // the compiled module and its pool of ready instances

 private:
  WasmMarkerModule() = default;
  std::shared_ptr<Shared> shared_;
};

// The marker modules of one resolution, shared by handle (Options::wasm_runtime).
struct WasmMarkerRuntime {
  std::vector<WasmMarkerModule> modules;               // in load order
  std::map<std::string, size_t, std::less<>> marker_index;  // marker name -> position in modules

  // Registers a module and its markers. When one of its names is taken
  // already (or listed twice by the module) nothing is registered and the
  // error is "marker '{name}' already registered by another module", for
  // the first such name in the module's order.
  Status add(WasmMarkerModule module);

  bool provides(std::string_view marker) const { return marker_index.find(marker) != marker_index.end(); }

  // One application; "no WASM module provides marker '{marker}'" when no
  // module provides it.
  Result<Value> apply(std::string_view marker, const Value& value, std::span<const std::string> args) const;

  // The value a key gets: the result, or the String "WASM_ERR: " + message.
  Value apply_or_error(std::string_view marker, const Value& value, std::span<const std::string> args) const;
};

}  // namespace volp
