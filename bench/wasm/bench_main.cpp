// Times calls of one exported function of a module in the interpreter.
//
//   volp_wasm_bench FILE EXPORT [ARG...] [--unmetered] [--runs N]
//
// Integer arguments are passed with the function's parameter types. Each run
// uses a fresh store and instance (not timed); the call alone is timed, in
// CPU seconds of the thread (robust on a shared machine) and wall seconds.
// Prints one JSON object: the medians, the result, and (metered) the fuel the
// call used, which is the number of WebAssembly instructions executed.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "volp/wasm/wasm.hpp"

using namespace volp::wasm;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s FILE EXPORT [ARG...] [--unmetered] [--runs N]\n", argv[0]);
    return 2;
  }
  bool metered = true;
  int runs = 3;
  std::vector<long long> ints;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--unmetered") == 0) {
      metered = false;
    } else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
    } else {
      ints.push_back(std::atoll(argv[i]));
    }
  }
  std::ifstream file(argv[1], std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  Engine engine(EngineConfig{metered});
  auto module = engine.compile(bytes);
  if (!module.ok()) {
    std::fprintf(stderr, "compile: %s\n", module.error().message.c_str());
    return 1;
  }
  auto cpu_now = [] {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
  };
  std::vector<double> times, cpu_times;
  uint64_t result = 0, used = 0;
  for (int r = 0; r < runs; ++r) {
    Store store(metered, UINT64_MAX);
    auto inst = store.instantiate(*module);
    if (!inst.ok()) {
      std::fprintf(stderr, "instantiate: %s\n", inst.error().message.c_str());
      return 1;
    }
    auto f = (*inst)->func(argv[2]);
    if (!f.ok()) {
      std::fprintf(stderr, "%s\n", f.error().message.c_str());
      return 1;
    }
    store.set_fuel(UINT64_MAX);  // what the call alone uses
    std::vector<Val> args;
    for (size_t i = 0; i < ints.size() && i < (*f)->type->params.size(); ++i) {
      args.push_back(Val{(*f)->type->params[i], uint64_t(ints[i]) & ((*f)->type->params[i] == ValType::I32
                                                                         ? 0xFFFFFFFFull
                                                                         : ~0ull)});
    }
    double cpu_start = cpu_now();
    auto start = std::chrono::steady_clock::now();
    auto out = store.call(*f, args);
    auto end = std::chrono::steady_clock::now();
    cpu_times.push_back(cpu_now() - cpu_start);
    if (!out.ok()) {
      std::fprintf(stderr, "call: %s\n", out.error().message.c_str());
      return 1;
    }
    times.push_back(std::chrono::duration<double>(end - start).count());
    result = out->empty() ? 0 : (*out)[0].bits;
    used = UINT64_MAX - store.fuel();
  }
  std::sort(times.begin(), times.end());
  std::sort(cpu_times.begin(), cpu_times.end());
  std::printf("{\"cpu_seconds\": %.6f, \"seconds\": %.6f, \"result\": %llu, \"instructions\": %llu}\n",
              cpu_times[cpu_times.size() / 2], times[times.size() / 2],
              static_cast<unsigned long long>(result), static_cast<unsigned long long>(metered ? used : 0));
  return 0;
}
