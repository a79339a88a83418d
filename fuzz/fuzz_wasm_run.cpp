// Instantiation and execution: a module that compiles is instantiated with no
// imports and each exported function is called with zero arguments under a
// small fuel budget. Every outcome must be a result or a trap.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "volp/limits.hpp"
#include "volp/wasm/wasm.hpp"

using namespace volp::wasm;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Engine engine;
  constexpr uint64_t fuel = 200000;
  auto module = engine.compile(std::span<const uint8_t>(data, size), volp::max_wasm_module_bytes);
  if (!module.ok()) return 0;
  Store store(true, fuel + instantiation_fuel(**module));
  auto inst = store.instantiate(*module);
  if (!inst.ok()) return 0;
  int calls = 0;
  for (const Export& e : (*module)->exports) {
    if (e.kind != ExternKind::Func || ++calls > 8) continue;
    auto f = (*inst)->func(e.name);
    if (!f.ok()) std::abort();
    std::vector<Val> args;
    for (ValType t : (*f)->type->params) args.push_back(Val{t, 0});
    store.set_fuel(fuel);
    auto r = store.call(*f, args);
    if (r.ok() && r->size() != (*f)->type->results.size()) std::abort();
    if (!r.ok() && !is_trap(r.error())) std::abort();
  }
  if (auto m = (*inst)->memory("memory"); m.ok() && (*m)->size() > max_memory_bytes) std::abort();
  return 0;
}
