// The cost of one marker application, instantiation and JSON included:
// WasmMarkerModule::apply of a clang-built marker module on short values,
// against the plain way of giving every call a fresh instance (compile
// once, then a new store, instantiation, volp_alloc, the request written,
// volp_apply, the answer read and parsed).
//
//   volp_marker_bench MODULE.wasm [MARKER] [--calls N] [--rounds R]
//
// Rounds alternate the two ways; medians of the per-call times are printed
// as one JSON object.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "volp/engine/wasm_markers.hpp"
#include "volp/json_reader.hpp"
#include "volp/wasm/wasm.hpp"

using namespace volp;

namespace {

// The inputs both ways cycle through: the timed loops take value i % 6, so every round meets the
// same mix of lengths.
const std::vector<std::string> values = {"hello", "payments-api", "Welcome!", "x", "0.0.0.0", "https://shop.example"};

// The plain way: a fresh store and instance per call.
struct Plain {
  wasm::Engine engine;
  std::shared_ptr<const wasm::Module> module;

  // Returns false at the first failing step (instantiation, export lookup, a trapped call, an
  // out-of-range memory access, or a response that is not {"value": string}), and sets out only on
  // success.
  bool apply(const std::string& marker, const std::string& value, std::string& out) {
    // A new store per call, with the engine's mode and the per-call fuel, so no memory or
    // allocator state from an earlier call is seen.
    wasm::Store store(engine.mode(), wasm_fuel_per_call);
    auto inst = store.instantiate(module);
    if (!inst.ok()) return false;
    std::vector<std::string> no_args;
    std::string request = marker_request_json(marker, Value(value), no_args);
    auto memory = (*inst)->memory("memory");
    // The lookup names the parameter and result types, so an export with another signature fails
    // here rather than at the call.
    auto alloc = (*inst)->func("volp_alloc", std::vector<wasm::ValType>{wasm::ValType::I32},
                               std::vector<wasm::ValType>{wasm::ValType::I32});
    auto apply = (*inst)->func("volp_apply", std::vector<wasm::ValType>{wasm::ValType::I32, wasm::ValType::I32},
                               std::vector<wasm::ValType>{wasm::ValType::I64});
    if (!memory.ok() || !alloc.ok() || !apply.ok()) return false;
    // The same length goes to volp_alloc for the room and to volp_apply as the request's size.
    wasm::Val len = wasm::Val::i32(int32_t(request.size()));
    auto addr = store.call(*alloc, std::vector<wasm::Val>{len});
    if (!addr.ok()) return false;
    if (!(*memory)->write(uint32_t((*addr)[0].as_i32()),
                          std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(request.data()), request.size()))
             .ok()) {
      return false;
    }
    auto loc = store.call(*apply, std::vector<wasm::Val>{(*addr)[0], len});
    if (!loc.ok()) return false;
    // The location packs the address in the high 32 bits and the length in the low 32:
    // 0x0000040000000012 reads 18 bytes at address 1024.
    uint64_t packed = uint64_t((*loc)[0].as_i64());
    std::string text(uint32_t(packed), '\0');
    if (!(*memory)->read(packed >> 32, std::span<uint8_t>(reinterpret_cast<uint8_t*>(text.data()), text.size())).ok()) {
      return false;
    }
    auto json = read_json(text);
    if (!json.ok() || !json->is_object()) return false;
    // A response holding "error" instead of "value" ends here with false.
    const Value* v = json->as_object().find("value");
    if (!v || !v->is_string()) return false;
    out = v->as_string();
    return true;
  }
};

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Takes a copy so the caller's order is kept; with 7 rounds it returns index 3, the fourth
// smallest.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s MODULE.wasm [MARKER] [--calls N] [--rounds R]\n", argv[0]);
    return 2;
  }
  std::string marker = "upper";
  int calls = 20000, rounds = 7;
  // Any argument that is not a recognised option becomes the marker, the last one winning; a
  // trailing --calls or --rounds with no number is taken as a marker name too.
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--calls") == 0 && i + 1 < argc) calls = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) rounds = std::atoi(argv[++i]);
    else marker = argv[i];
  }
  std::ifstream file(argv[1], std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  auto module = WasmMarkerModule::from_bytes(bytes, WasmPermissions{});
  if (!module.ok()) {
    std::fprintf(stderr, "load: %s\n", module.error().message.c_str());
    return 1;
  }
  Plain plain;
  plain.module = *plain.engine.compile(bytes);
  std::vector<std::string> no_args;

  // Both ways must agree before anything is timed.
  for (const std::string& v : values) {
    auto ours = module->apply(marker, Value(v), no_args);
    std::string theirs;
    // A failure on either side, a non-string result or differing text stops the program before any
    // timing.
    if (!ours.ok() || !plain.apply(marker, v, theirs) || !ours->is_string() || ours->as_string() != theirs) {
      std::fprintf(stderr, "MISMATCH for %s\n", v.c_str());
      return 1;
    }
  }

  std::vector<double> ours_us, plain_us;
  // Summing result lengths and printing the sum keeps every result in use.
  size_t sink = 0;
  for (int r = 0; r < rounds; ++r) {
    double t0 = now();
    for (int i = 0; i < calls; ++i) {
      auto out = module->apply(marker, Value(values[i % values.size()]), no_args);
      sink += out.ok() ? out->as_string().size() : 0;
    }
    double t1 = now();
    // The fresh-instance way runs a tenth as many calls, at least one: 20000 calls give 2000, 5
    // give 1; each time below is divided by its own count.
    int plain_calls = std::max(1, calls / 10);
    for (int i = 0; i < plain_calls; ++i) {
      std::string out;
      plain.apply(marker, values[i % values.size()], out);
      sink += out.size();
    }
    double t2 = now();
    // Per-call microseconds: 0.1 s over 20000 calls gives 5.
    ours_us.push_back((t1 - t0) / calls * 1e6);
    plain_us.push_back((t2 - t1) / plain_calls * 1e6);
  }
  // The speedup is the plain median over ours: 50 µs against 5 µs prints 10.00.
  double o = median(ours_us), p = median(plain_us);
  std::printf("{\"marker\": \"%s\", \"us_per_application\": %.3f, \"fresh_instance_us\": %.3f, \"speedup\": %.2f, "
              "\"sink\": %zu}\n",
              marker.c_str(), o, p, p / o, sink);
  return 0;
}
