// Arbitrary bytes as a marker module: loading fails with a message or yields
// a non-empty marker list; each marker (at most two, and one the module does
// not list) is applied to a few values. Every outcome is a value or a
// message, and a pooled instance answers exactly as a really fresh instance
// does (a second, plain implementation of one application below), again and
// again: nothing of one call reaches the next.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "volp/engine/wasm_markers.hpp"
#include "volp/json_reader.hpp"
#include "volp/limits.hpp"
#include "volp/unicode.hpp"
#include "volp/wasm/wasm.hpp"

using namespace volp;

namespace {

// An outcome in comparable form: the error text, or the value's kind and
// text form (NaN compares equal to itself here).
std::string outcome(const Result<Value>& r) {
  if (!r.ok()) {
    if (r.error().message.empty()) std::abort();
    return "error: " + r.error().message;
  }
  return std::string(kind_name(r->kind())) + ": " + value_to_json_string(*r);
}

// One application the plain way: a new store and instance for this call.
std::string fresh_apply(std::span<const uint8_t> bytes, const std::string& marker, const Value& value) {
  using wasm::ValType;
  static const wasm::Engine engine(wasm::EngineConfig{.fuel_metering = true, .track_writes = false});
  auto module = engine.compile(bytes, max_wasm_module_bytes);
  if (!module.ok()) std::abort();  // it loaded as a marker module
  wasm::Store store(engine.mode(), wasm_fuel_per_call);
  auto inst = store.instantiate(*module);
  if (!inst.ok()) return "error: WASM instantiation error: " + inst.error().message;
  std::string request = marker_request_json(marker, value, {});
  if (request.size() > max_wasm_exchange_bytes) return "error: marker input too large";
  auto memory = (*inst)->memory("memory");
  if (!memory.ok()) return "error: WASM module missing memory export";
  const ValType i32[] = {ValType::I32}, i32_i32[] = {ValType::I32, ValType::I32}, i64[] = {ValType::I64};
  auto alloc = (*inst)->func("volp_alloc", i32, i32);
  if (!alloc.ok()) return "error: missing volp_alloc export: " + alloc.error().message;
  auto apply = (*inst)->func("volp_apply", i32_i32, i64);
  if (!apply.ok()) return "error: missing volp_apply export: " + apply.error().message;
  wasm::Val len = wasm::Val::i32(int32_t(request.size()));
  auto addr = store.call(*alloc, std::span<const wasm::Val>(&len, 1));
  if (!addr.ok()) return "error: volp_alloc failed: " + addr.error().message;
  auto written = (*memory)->write(uint32_t((*addr)[0].as_i32()),
                                  std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(request.data()), request.size()));
  if (!written.ok()) return "error: memory write failed: " + written.error().message;
  const wasm::Val args[] = {(*addr)[0], len};
  auto loc = store.call(*apply, args);
  if (!loc.ok()) return "error: volp_apply failed: " + loc.error().message;
  uint64_t packed = uint64_t((*loc)[0].as_i64()), at = packed >> 32, n = uint32_t(packed);
  if (n == 0 || n > max_wasm_exchange_bytes) return "error: volp_apply returned invalid length";
  if (at + n > (*memory)->size()) return "error: volp_apply returned out-of-bounds pointer";
  std::string text(n, '\0');
  if (!(*memory)->read(at, std::span<uint8_t>(reinterpret_cast<uint8_t*>(text.data()), n)).ok()) std::abort();
  if (!is_valid_utf8(text)) return "error: volp_apply returned invalid UTF-8";
  auto json = read_json(text);
  if (!json.ok()) return "error: volp_apply returned invalid JSON: " + json_error_text(json.error());
  if (const Object* o = json->if_object()) {
    if (const Value* e = o->find("error"); e && e->is_string()) {
      return "error: WASM marker '" + marker + "' error: " + e->as_string();
    }
    if (const Value* v = o->find("value")) return outcome(*v);
  }
  return "error: volp_apply output missing 'value' field";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  auto module = WasmMarkerModule::from_bytes(bytes, WasmPermissions{});
  if (!module.ok()) {
    if (module.error().message.empty()) std::abort();
    return 0;
  }
  if (module->markers().empty()) std::abort();
  Object o;
  o.insert_or_assign(std::string("a"), Value(Array{Value(1.5), Value(Null{}), Value("x\"y")}));
  const Value values[] = {Value("hello"), Value(std::move(o))};
  std::vector<std::string> names;
  for (size_t i = 0; i < module->markers().size() && i < 2; ++i) names.push_back(module->markers()[i]);
  names.push_back("zz-not-listed");
  for (const std::string& name : names) {
    std::string first = outcome(module->apply(name, values[0], {}));
    if (first != fresh_apply(bytes, name, values[0])) std::abort();
    (void)module->apply(name, values[1], {});
    if (outcome(module->apply(name, values[0], {})) != first) std::abort();
  }
  return 0;
}
