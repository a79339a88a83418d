// What the compiler makes of common code shapes: locals and constants are
// read in place, results land in their local, comparisons fuse with the
// branch that tests them. These shapes decide the interpreter's speed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module_builder.hpp"
#include "volp/wasm/listing.hpp"
#include "volp/wasm/wasm.hpp"

using namespace volp::wasm;
using namespace wasm_test;

namespace {

const ValType I32 = ValType::I32, I64 = ValType::I64;

// The instruction names of function 0.
std::vector<std::string> names(const Bytes& bytes, bool metered = true) {
  auto m = Engine(EngineConfig{metered}).compile(bytes);
  EXPECT_TRUE(m.ok()) << m.error().message;
  std::vector<std::string> out;
  if (!m.ok()) return out;
  for (const std::string& line : code_listing(**m, 0)) {
    std::string rest = line.substr(line.find(": ") + 2);
    out.push_back(rest.substr(0, rest.find(' ')));
  }
  return out;
}

Bytes single(std::vector<ValType> params, std::vector<ValType> results, std::vector<std::pair<uint32_t, ValType>> locals,
             Bytes body) {
  ModuleBuilder b;
  uint32_t t = b.type(std::move(params), std::move(results));
  b.memory(1);
  b.func(t, std::move(locals), std::move(body), "f");
  return b.build();
}

using Names = std::vector<std::string>;

TEST(WasmLowering, OperandsAreReadInPlaceAndResultsLandInLocals) {
  // c = a + b; c = c + 1; return c
  Bytes body = cat({local_get(0), local_get(1), ops({Opcode::i32_add}), local_set(2), local_get(2), i32_const(1),
                    ops({Opcode::i32_add}), local_set(2), local_get(2)});
  EXPECT_EQ(names(single({I32, I32}, {I32}, {{1, I32}}, body)),
            (Names{"i32_add_ss", "i32_add_si", "copy", "ret"}));
}

TEST(WasmLowering, CountingLoopIsThreeInstructionsPerIterationUnrolledTwice) {
  // s += i; i += 1; br_if (i < n). The straight-line body is laid out twice
  // with an exit test between the copies: three instructions per iteration,
  // one back edge (and one fuel charge) per two iterations.
  Bytes loop = cat({Bytes{0x03, 0x40}, local_get(2), local_get(1), ops({Opcode::i64_add}), local_set(2),
                    local_get(1), i64_const(1), ops({Opcode::i64_add}), local_set(1), local_get(1), local_get(0),
                    ops({Opcode::i64_lt_s}), br_if(0), ops({Opcode::end}), local_get(2)});
  Bytes bytes = single({I64}, {I64}, {{2, I64}}, loop);
  EXPECT_EQ(names(bytes), (Names{"i64_add_ss", "i64_add_si", "br_i64_ge_s_ss_nc",  // exit after an odd count
                                 "i64_add_ss", "i64_add_si", "br_i64_lt_s_ss",     // back edge
                                 "copy", "ret"}));
  // Every iteration count gives the same sum, and twelve fuel units per
  // iteration (an exit from the first copy may pay one iteration more).
  Engine engine;
  auto m = *engine.compile(bytes);
  for (int64_t n : {1, 2, 3, 4, 5, 1000, 1001}) {
    Store store(engine.metered(), 1000000);
    Instance* inst = *store.instantiate(m);
    store.set_fuel(1000000);
    auto r = store.call(*inst->func("f"), std::vector<Val>{Val::i64(n)});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ((*r)[0].as_i64(), n * (n - 1) / 2) << n;
    // The call also pays for zeroing its two locals.
    uint64_t used = 1000000 - store.fuel() - zeroing_fuel(2);
    EXPECT_GE(used, uint64_t(12 * n + 1)) << n;
    EXPECT_LE(used, uint64_t(12 * n + 13)) << n;
  }
}

TEST(WasmLowering, IfTestsTheNegatedComparisonDirectly) {
  // if (a < 10) { a = a * 2 }
  Bytes body = cat({local_get(0), i32_const(10), ops({Opcode::i32_lt_s}), Bytes{0x04, 0x40}, local_get(0),
                    i32_const(2), ops({Opcode::i32_mul}), local_set(0), ops({Opcode::end}), local_get(0)});
  EXPECT_EQ(names(single({I32}, {I32}, {}, body)), (Names{"br_i32_ge_s_si_nc", "i32_mul_si", "ret"}));
}

TEST(WasmLowering, EqzFusesIntoTheBranch) {
  Bytes body = cat({Bytes{0x02, 0x40}, local_get(0), ops({Opcode::i32_eqz}), br_if(0), i32_const(1), local_set(0),
                    ops({Opcode::end}), local_get(0)});
  EXPECT_EQ(names(single({I32}, {I32}, {}, body)), (Names{"br_eqz_nc", "const64", "ret"}));
}

TEST(WasmLowering, DeferredReadsSurviveWritesToTheirLocal) {
  // (a, then a = 5, then a + old a): the old value must be copied first.
  Bytes body = cat({local_get(0), i32_const(5), local_set(0), local_get(0), ops({Opcode::i32_add})});
  Bytes bytes = single({I32}, {I32}, {}, body);
  EXPECT_EQ(names(bytes), (Names{"copy", "const64", "i32_add_ss", "copy", "ret"}));
  Engine engine;
  Store store(engine.metered());
  Instance* inst = *store.instantiate(*engine.compile(bytes));
  EXPECT_EQ((*store.call(*inst->func("f"), std::vector<Val>{Val::i32(7)}))[0].as_i32(), 12);
}

TEST(WasmLowering, SkippedArmsAreNotCharged) {
  // if (p) { 30 x (i32.const 1; drop) }: the path that skips the arm pays for
  // the test alone, the other for the arm too.
  Bytes arm;
  for (int i = 0; i < 30; ++i) arm = cat({arm, i32_const(1), ops({Opcode::drop})});
  Bytes body = cat({local_get(0), Bytes{0x04, 0x40}, arm, ops({Opcode::end})});
  Bytes bytes = single({I32}, {}, {}, body);
  Engine engine;
  auto m = *engine.compile(bytes);
  for (int32_t p : {0, 1}) {
    Store store(engine.metered(), 100000);
    Instance* inst = *store.instantiate(m);
    store.set_fuel(1000);
    ASSERT_TRUE(store.call(*inst->func("f"), std::vector<Val>{Val::i32(p)}).ok());
    EXPECT_EQ(1000 - store.fuel(), p ? 62u : 2u) << p;
  }
  // The explicit charge exists only with metering.
  Names unmetered = names(bytes, false);
  EXPECT_EQ(std::count(unmetered.begin(), unmetered.end(), "fuel"), 0);
  Names metered = names(bytes, true);
  EXPECT_EQ(std::count(metered.begin(), metered.end(), "fuel"), 1);
}

}  // namespace
