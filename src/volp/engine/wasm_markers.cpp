/*
 * Loads WebAssembly marker modules and runs their markers by exchanging JSON text through the
 * module's linear memory. from_bytes compiles the bytes, instantiates once to measure the setup
 * fuel and ask volp_markers for the names, records why volp_alloc or volp_apply cannot be used,
 * and pools that instance. Each apply takes an instance from Shared's mutex-guarded pool or makes
 * a new one, resets its fuel, writes the request at the address volp_alloc returns, calls
 * volp_apply and parses the response found at the packed location it returns. The instance is
 * restored from its snapshot and handed back on every path. WasmMarkerRuntime sends each marker
 * name to the one module that provides it.
 */
#include "volp/engine/wasm_markers.hpp"

#include <cmath>
#include <mutex>
#include <set>
#include <utility>

#include "volp/json_reader.hpp"
#include "volp/json_writer.hpp"
#include "volp/limits.hpp"
#include "volp/numbers.hpp"
#include "volp/unicode.hpp"
#include "volp/wasm/wasm.hpp"

namespace volp {
namespace {

// Ready instances kept per module beyond the one in use; more are made when
// calls overlap, and dropped when they come back to a full pool.
constexpr size_t max_idle_instances = 4;

// Export signatures for the lookups: volp_alloc(i32)->i32, volp_apply(i32, i32)->i64, and
// volp_markers()->i64 with no parameters.
const wasm::ValType I32 = wasm::ValType::I32, I64 = wasm::ValType::I64;
const wasm::ValType i32_param[] = {I32};
const wasm::ValType i32_i32_params[] = {I32, I32};
const wasm::ValType i32_result[] = {I32};
const wasm::ValType i64_result[] = {I64};

// Modules are compiled with fuel checks and with stores that record what
// they write, which the snapshots of pooled instances need.
const wasm::Engine& marker_engine() {
  static const wasm::Engine engine(wasm::EngineConfig{.fuel_metering = true, .track_writes = true});
  return engine;
}

// Every failure here is a Value-kind Error that carries only its message; the code is set later
// where it matters.
[[gnu::cold]] Error failure(std::string message) {
  Error e;
  e.kind = ErrorKind::Value;
  e.message = std::move(message);
  return e;
}

// Appends the text form of `value`; stops and returns false once `out`
// is longer than `limit` (what follows could only make it longer).
bool append_value_text(std::string& out, const Value& value, size_t limit) {
  // Strings, secret texts and object keys go in raw, without escaping. build_request later escapes
  // the whole text once, as a single JSON string.
  switch (value.kind()) {
    case Kind::String: out += value.as_string(); break;
    case Kind::Secret: out += value.as_secret().text; break;
    case Kind::Int: append_int(out, value.as_int()); break;
    case Kind::Float: {
      double d = value.as_float();
      if (std::isnan(d)) out += "NaN";
      else if (std::isinf(d)) out += d < 0 ? "-inf" : "inf";
      else append_float_json(out, d);
      break;
    }
    case Kind::Bool: out += value.as_bool() ? "true" : "false"; break;
    case Kind::Null: out += "null"; break;
    case Kind::Array: {
      out += '[';
      bool first = true;
      for (const Value& item : value.as_array()) {
        if (!first) out += ',';
        first = false;
        // Nested values check the limit as they finish, so an oversized tree stops at the first
        // value that passes the limit instead of being written out whole.
        if (!append_value_text(out, item, limit)) return false;
      }
      out += ']';
      break;
    }
    case Kind::Object: {
      out += '{';
      bool first = true;
      for (const Object::Entry& e : value.as_object()) {
        if (!first) out += ',';
        first = false;
        out += '"';
        out += e.key;
        out += "\":";
        if (!append_value_text(out, e.value, limit)) return false;
      }
      out += '}';
      break;
    }
  }
  // The limit is compared after appending. SIZE_MAX means no limit, so such a call never stops
  // early.
  return out.size() <= limit;
}

// Builds the request into `out`; false when it would pass `limit` bytes.
bool build_request(std::string& out, std::string& scratch, std::string_view marker, const Value& value,
                   std::span<const std::string> args, size_t limit) {
  // The args are checked after each one. The value's raw text is built in scratch and then escaped
  // into out as one string. Both buffers keep their capacity across calls.
  out.assign("{\"args\":[");
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) out += ',';
    append_json_string(out, args[i]);
    if (out.size() > limit) return false;
  }
  out += "],\"marker\":";
  append_json_string(out, marker);
  out += ",\"value\":";
  scratch.clear();
  if (!append_value_text(scratch, value, limit)) return false;
  append_json_string(out, scratch);
  out += '}';
  // This final check covers the marker and the escaping, which can make the escaped value longer
  // than its raw text.
  return out.size() <= limit;
}

// A packed location: the address in the high half, the length in the low.
struct Location {
  uint64_t address;
  uint64_t length;
};
// Casting to unsigned before the shift keeps the address non-negative when the top bit is set.
// Packed 0x0000100000000020 gives address 4096 and length 32.
Location unpack(int64_t packed) { return Location{uint64_t(packed) >> 32, uint32_t(uint64_t(packed))}; }

enum class LocationFault { None, Length, Bounds };
LocationFault check(const Location& loc, const wasm::Memory& memory) {
  // A zero length counts as a fault, as does any length over max_wasm_exchange_bytes.
  if (loc.length == 0 || loc.length > max_wasm_exchange_bytes) return LocationFault::Length;
  // Both halves are below 2^32: the sum cannot wrap in 64 bits.
  if (loc.address + loc.length > memory.size()) return LocationFault::Bounds;
  return LocationFault::None;
}

}  // namespace

std::string wasm_module_too_large_text(uint64_t size) {
  return "WASM module too large (" + std::to_string(size) + " bytes, max " + std::to_string(max_wasm_module_bytes) +
         ")";
}

std::string value_to_json_string(const Value& value) {
  std::string out;
  // Called with no limit, so the text is always complete and the return can be ignored.
  append_value_text(out, value, SIZE_MAX);
  return out;
}

Result<Value> json_to_value(std::string_view json) { return read_json(json); }

std::string marker_request_json(std::string_view marker, const Value& value, std::span<const std::string> args) {
  std::string out, scratch;
  // No limit is passed, so the request text is always built in full.
  build_request(out, scratch, marker, value, args, SIZE_MAX);
  return out;
}

// ---- Loaded modules

// One instance ready for a call, with its exports looked up and its state
// right after instantiation saved; buffers are reused from call to call.
struct ReadyInstance {
  std::unique_ptr<wasm::Store> store;
  wasm::Instance* instance = nullptr;
  // The state taken right after instantiation; release restores it so that each call sees what a
  // fresh instance would.
  wasm::Snapshot snapshot;
  wasm::Memory* memory = nullptr;    // null: no memory export "memory"
  wasm::FuncInst* alloc = nullptr;   // null: volp_alloc missing or mistyped
  wasm::FuncInst* apply = nullptr;
  // Scratch space reused from call to call to avoid reallocation.
  std::string request, scratch, response;
};

struct WasmMarkerModule::Shared {
  WasmPermissions permissions;
  std::vector<std::string> markers;
  std::shared_ptr<const wasm::Module> module;
  uint64_t setup_fuel = 0;          // what instantiation (start function included) uses of a call's budget
  std::string alloc_error;          // why volp_alloc cannot be used ("" when it can)
  // Why volp_apply cannot be used, in the same form as alloc_error.
  std::string apply_error;

  // Guards only idle; instantiation and restore run outside the lock.
  std::mutex mutex;
  std::vector<std::unique_ptr<ReadyInstance>> idle;

  // A new instance under a fresh budget; the error is the interpreter's.
  Result<std::unique_ptr<ReadyInstance>> instantiate() const {
    auto ready = std::make_unique<ReadyInstance>();
    // Each instance has its own store and starts with the full per-call budget. Exports missing
    // here stay null, and apply reports them.
    ready->store = std::make_unique<wasm::Store>(marker_engine().mode(), wasm_fuel_per_call);
    VOLP_TRY(ready->instance, ready->store->instantiate(module));
    VOLP_TRY(ready->snapshot, wasm::Snapshot::take(*ready->store, *ready->instance));
    if (auto m = ready->instance->memory("memory"); m.ok()) ready->memory = *m;
    if (auto f = ready->instance->func("volp_alloc", i32_param, i32_result); f.ok()) ready->alloc = *f;
    if (auto f = ready->instance->func("volp_apply", i32_i32_params, i64_result); f.ok()) ready->apply = *f;
    return ready;
  }

  Result<std::unique_ptr<ReadyInstance>> acquire() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      // The most recently returned instance is reused first.
      if (!idle.empty()) {
        std::unique_ptr<ReadyInstance> ready = std::move(idle.back());
        idle.pop_back();
        return ready;
      }
    }
    // With the pool empty, instantiation runs outside the lock, so overlapping calls do not wait
    // on one another's setup.
    auto ready = instantiate();
    if (!ready.ok()) return failure("WASM instantiation error: " + ready.error().message);
    return ready;
  }

  // Puts the instance back to its saved state and into the pool; one that
  // cannot be restored is dropped.
  void release(std::unique_ptr<ReadyInstance> ready) {
    // An instance whose restore fails is destroyed with its unique_ptr. One returned to a full
    // pool is dropped the same way.
    if (!ready->snapshot.restore(*ready->store, *ready->instance).ok()) return;
    std::lock_guard<std::mutex> lock(mutex);
    if (idle.size() < max_idle_instances) idle.push_back(std::move(ready));
  }
};

namespace {

// Reads the marker list of a freshly instantiated module (the steps after
// instantiation of loading).
Result<std::vector<std::string>> discover_markers(ReadyInstance& ready) {
  auto f = ready.instance->func("volp_markers", {}, i64_result);
  if (!f.ok()) return failure("missing volp_markers export: " + f.error().message);
  auto r = ready.store->call(*f, {});
  if (!r.ok()) return failure("volp_markers() call failed: " + r.error().message);
  Location loc = unpack((*r)[0].as_i64());
  // The length is checked before the memory export, so a bad length is reported even for a module
  // without memory.
  if (loc.length == 0 || loc.length > max_wasm_exchange_bytes) {
    return failure("volp_markers() returned invalid length");
  }
  if (!ready.memory) return failure("WASM module missing memory export");
  if (check(loc, *ready.memory) != LocationFault::None) return failure("volp_markers() returned out-of-bounds pointer");
  std::string text(loc.length, '\0');
  // A failed read is reported in the same words as a bounds fault.
  if (!ready.memory->read(loc.address, std::span<uint8_t>(reinterpret_cast<uint8_t*>(text.data()), text.size())).ok()) {
    return failure("volp_markers() returned out-of-bounds pointer");
  }
  // UTF-8 is validated before JSON parsing. A non-string item fails with its index and its kind.
  if (!is_valid_utf8(text)) return failure("volp_markers() returned invalid UTF-8");
  auto json = read_json(text);
  if (!json.ok()) return failure("volp_markers() returned invalid JSON: " + json_error_text(json.error()));
  const Array* list = json->if_array();
  if (!list) return failure("volp_markers() returned invalid JSON: expected an array of strings");
  std::vector<std::string> names;
  names.reserve(list->size());
  for (size_t i = 0; i < list->size(); ++i) {
    const std::string* name = (*list)[i].if_string();
    if (!name) {
      return failure("volp_markers() returned invalid JSON: item " + std::to_string(i) + " is " +
                     std::string(kind_name((*list)[i].kind())) + ", expected a string");
    }
    names.push_back(*name);
  }
  if (names.empty()) return failure("volp_markers() returned empty list");
  return names;
}

}  // namespace

Result<WasmMarkerModule> WasmMarkerModule::from_bytes(std::span<const uint8_t> bytes, WasmPermissions permissions) {
  // The size is checked before any compile work, and it is also passed to compile as the limit.
  if (bytes.size() > max_wasm_module_bytes) return failure(wasm_module_too_large_text(bytes.size()));
  auto shared = std::make_shared<Shared>();
  shared->permissions = permissions;
  auto compiled = marker_engine().compile(bytes, max_wasm_module_bytes);
  if (!compiled.ok()) return failure("WASM compile error: " + compiled.error().message);
  shared->module = *compiled;
  // The interpreter takes any budget, so no "fuel error" can arise here.
  auto ready = shared->instantiate();
  if (!ready.ok()) return failure("WASM instantiation error: " + ready.error().message);
  // Fuel the loading instance used to set itself up: if it has 9,999,000 of 10,000,000 left,
  // setup_fuel is 1,000 and each apply gets 9,999,000. Setup and call then together fit the
  // per-call budget.
  shared->setup_fuel = wasm_fuel_per_call - (*ready)->store->fuel();
  VOLP_TRY(shared->markers, discover_markers(**ready));
  // Missing or mistyped exports are recorded, not raised. The module still loads, and each apply
  // reports the recorded reason.
  if (auto f = (*ready)->instance->func("volp_alloc", i32_param, i32_result); !f.ok()) {
    shared->alloc_error = f.error().message;
  }
  if (auto f = (*ready)->instance->func("volp_apply", i32_i32_params, i64_result); !f.ok()) {
    shared->apply_error = f.error().message;
  }
  // The loading instance becomes the first pooled one. Restoring it to its snapshot undoes the
  // effects of the volp_markers call.
  shared->release(std::move(*ready));
  WasmMarkerModule m;
  m.shared_ = std::move(shared);
  return m;
}

const WasmPermissions& WasmMarkerModule::permissions() const { return shared_->permissions; }
const std::vector<std::string>& WasmMarkerModule::markers() const { return shared_->markers; }

Result<Value> WasmMarkerModule::apply(std::string_view marker, const Value& value,
                                      std::span<const std::string> args) const {
  Shared& s = *shared_;
  VOLP_TRY(std::unique_ptr<ReadyInstance> ready, s.acquire());
  // Whatever happens, the instance goes back restored.
  struct Release {
    Shared& s;
    std::unique_ptr<ReadyInstance>& ready;
    ~Release() { s.release(std::move(ready)); }
  } release{s, ready};
  ReadyInstance& r = *ready;
  // The fuel is reset to the budget minus setup_fuel, as a fresh instantiation would leave it.
  r.store->set_fuel(wasm_fuel_per_call - s.setup_fuel);

  // The request is built before the export checks, so "marker input too large" takes precedence
  // over missing exports.
  if (!build_request(r.request, r.scratch, marker, value, args, max_wasm_exchange_bytes)) {
    return failure("marker input too large");
  }
  if (!r.memory) return failure("WASM module missing memory export");
  if (!r.alloc) return failure("missing volp_alloc export: " + s.alloc_error);
  if (!r.apply) return failure("missing volp_apply export: " + s.apply_error);

  // The request is at most max_wasm_exchange_bytes, so its size fits in an i32.
  wasm::Val len = wasm::Val::i32(int32_t(r.request.size()));
  auto address = r.store->call(r.alloc, std::span<const wasm::Val>(&len, 1));
  if (!address.ok()) return failure("volp_alloc failed: " + address.error().message);
  wasm::Val addr = (*address)[0];
  // The address volp_alloc returned is taken as an unsigned 32-bit offset; write fails if the span
  // falls outside memory.
  auto written = r.memory->write(uint32_t(addr.as_i32()),
                                 std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(r.request.data()),
                                                          r.request.size()));
  if (!written.ok()) return failure("memory write failed: " + written.error().message);
  // volp_apply receives the same address and length that were written.
  const wasm::Val call_args[] = {addr, len};
  auto result = r.store->call(r.apply, call_args);
  if (!result.ok()) return failure("volp_apply failed: " + result.error().message);

  Location loc = unpack((*result)[0].as_i64());
  switch (check(loc, *r.memory)) {
    case LocationFault::Length: return failure("volp_apply returned invalid length");
    case LocationFault::Bounds: return failure("volp_apply returned out-of-bounds pointer");
    case LocationFault::None: break;
  }
  // The response buffer is sized to the exact length and keeps its capacity for later calls.
  r.response.resize(loc.length);
  if (!r.memory->read(loc.address, std::span<uint8_t>(reinterpret_cast<uint8_t*>(r.response.data()), loc.length))
           .ok()) {
    return failure("volp_apply returned out-of-bounds pointer");
  }
  if (!is_valid_utf8(r.response)) return failure("volp_apply returned invalid UTF-8");
  auto json = read_json(r.response);
  if (!json.ok()) return failure("volp_apply returned invalid JSON: " + json_error_text(json.error()));
  // A string "error" wins over "value". A non-string "error" is ignored. {"error":"bad"} for
  // marker m gives "WASM marker 'm' error: bad" with code wasm_module_reported_error.
  if (Object* o = json->if_object()) {
    if (const Value* e = o->find("error"); e && e->is_string()) {
      Error reported = failure("WASM marker '" + std::string(marker) + "' error: " + e->as_string());
      reported.code = wasm_module_reported_error;
      return reported;
    }
    if (Value* v = o->find("value")) return std::move(*v);
  }
  // Reached when the response is not an object or has neither a string error nor a value.
  return failure("volp_apply output missing 'value' field");
}

// ---- Runtime

Status WasmMarkerRuntime::add(WasmMarkerModule module) {
  // own catches names the module lists twice, and provides catches names of earlier modules.
  // Everything is checked before anything is registered, so a failed add leaves the runtime
  // unchanged.
  std::set<std::string_view> own;
  for (const std::string& name : module.markers()) {
    if (provides(name) || !own.insert(name).second) {
      return failure("marker '" + name + "' already registered by another module");
    }
  }
  // The index the module will have once push_back runs.
  size_t position = modules.size();
  for (const std::string& name : module.markers()) marker_index.emplace(name, position);
  modules.push_back(std::move(module));
  return Ok{};
}

Result<Value> WasmMarkerRuntime::apply(std::string_view marker, const Value& value,
                                       std::span<const std::string> args) const {
  // std::less<> lets the string_view be looked up without building a string.
  auto it = marker_index.find(marker);
  if (it == marker_index.end()) return failure("no WASM module provides marker '" + std::string(marker) + "'");
  return modules[it->second].apply(marker, value, args);
}

Value WasmMarkerRuntime::apply_or_error(std::string_view marker, const Value& value,
                                        std::span<const std::string> args) const {
  auto r = apply(marker, value, args);
  if (r.ok()) return std::move(r).value();
  // Only the message survives; the error's code is dropped.
  return Value(std::string(wasm_error_prefix) + r.error().message);
}

}  // namespace volp
