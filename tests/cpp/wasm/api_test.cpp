// The embedder API, the refusal of unsupported features, every run-time
// limit at its boundary, fuel metering and traps.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "module_builder.hpp"
#include "volp/wasm/code.hpp"
#include "volp/wasm/wasm.hpp"

using namespace volp::wasm;
using namespace wasm_test;

namespace {

const ValType I32 = ValType::I32, I64 = ValType::I64;
const std::vector<ValType> one_i32{ValType::I32}, one_i64{ValType::I64};

// Records a non-fatal test failure carrying the compiler's message and returns nullptr, so the
// calling test keeps running instead of stopping here.
std::shared_ptr<const Module> compile_ok(const Bytes& bytes, const Engine& engine = Engine()) {
  auto m = engine.compile(bytes);
  EXPECT_TRUE(m.ok()) << m.error().message;
  return m.ok() ? *m : nullptr;
}

// Builds a fresh Engine and Store on every call, so no globals, memory or fuel carry over between
// runs. VOLP_TRY returns the first error from compile, instantiate, lookup or call, which lets
// callers tell a compile fault from a trap with fault_of and trap_of. The Store takes
// engine.metered(), so the module and the store always agree on metering mode.
volp::Result<std::vector<Val>> run(const Bytes& bytes, const std::string& name, std::vector<Val> args = {},
                                   uint64_t fuel = UINT64_MAX) {
  Engine engine;
  VOLP_TRY(std::shared_ptr<const Module> m, engine.compile(bytes));
  Store store(engine.metered(), fuel);
  VOLP_TRY(Instance * inst, store.instantiate(m));
  VOLP_TRY(FuncInst * f, inst->func(name));
  return store.call(f, args);
}

// ---- Compile-time refusals

struct Refusal {
  const char* what;
  Bytes bytes;
  Fault fault;
  const char* message;  // expected start of the message
};

// Wraps a raw body in one exported function "f" of type () -> results. It also declares a one-page
// memory, so bodies that load or store still validate.
Bytes with_body(Bytes body, std::vector<ValType> results = {}) {
  ModuleBuilder b;
  uint32_t t = b.type({}, results);
  b.memory(1);
  b.func(t, {}, body, "f");
  return b.build();
}

TEST(WasmCompile, RefusesMalformedInvalidAndUnsupportedModules) {
  // plus() appends raw section bytes after this header, so each case can reach exactly one
  // section-level check.
  Bytes header{0x00, 0x61, 0x73, 0x6D, 0x01, 0x00, 0x00, 0x00};
  auto plus = [&](Bytes tail) {
    Bytes b = header;
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
  };
  const Refusal cases[] = {
      {"empty input", {}, Fault::Malformed, "unexpected end"},
      {"bad magic", {0x00, 0x61, 0x73, 0x6E, 1, 0, 0, 0}, Fault::Malformed, "magic header not detected"},
      {"bad version", {0x00, 0x61, 0x73, 0x6D, 2, 0, 0, 0}, Fault::Malformed, "unknown binary version"},
      {"section past the end", plus({0x01, 0x05, 0x00}), Fault::Malformed, "length out of bounds"},
      {"sections out of order", plus({0x03, 0x01, 0x00, 0x01, 0x01, 0x00}), Fault::Malformed,
       "unexpected content after last section"},
      {"overlong LEB", plus({0x01, 0x06, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}), Fault::Malformed,
       "integer representation too long"},
      {"SIMD value type", plus({0x01, 0x05, 0x01, 0x60, 0x00, 0x01, 0x7B}), Fault::Unsupported, "SIMD (v128)"},
      {"SIMD instruction", with_body({0xFD, 0x0F}), Fault::Unsupported, "SIMD instructions are not supported"},
      {"atomic instruction", with_body({0xFE, 0x00}), Fault::Unsupported, "threads"},
      {"tail call", with_body({0x12, 0x00}), Fault::Unsupported, "tail calls are not supported"},
      {"exception handling", with_body({0x06, 0x40}), Fault::Unsupported, "exception handling"},
      {"tag section", plus({0x0D, 0x01, 0x00}), Fault::Unsupported, "exception handling"},
      {"shared memory", plus({0x05, 0x04, 0x01, 0x03, 0x01, 0x01}), Fault::Unsupported, "shared memories"},
      {"64-bit memory", plus({0x05, 0x03, 0x01, 0x04, 0x01}), Fault::Unsupported, "64-bit memories"},
      {"two memories", plus({0x05, 0x05, 0x02, 0x00, 0x01, 0x00, 0x01}), Fault::Invalid, "multiple memories"},
      {"memory index in a load", with_body({0x41, 0x00, 0x28, 0x42, 0x01, 0x00, 0x1A}), Fault::Unsupported,
       "multiple memories are not supported"},
      {"type mismatch", with_body(cat({i64_const(1)}), one_i32), Fault::Invalid, "type mismatch"},
      {"unknown local", with_body(local_get(3)), Fault::Invalid, "unknown local 3"},
      {"illegal opcode", with_body({0xFF}), Fault::Malformed, "illegal opcode 0xff"},
  };
  // One Engine compiles every case in turn, so a refused module must not leave it unable to
  // compile the next one.
  Engine engine;
  for (const Refusal& c : cases) {
    auto m = engine.compile(c.bytes);
    // ASSERT rather than EXPECT: if the module is accepted there is no error() to inspect, and the
    // remaining checks would be meaningless.
    ASSERT_FALSE(m.ok()) << c.what;
    EXPECT_EQ(fault_of(m.error()), c.fault) << c.what << ": " << m.error().message;
    // rfind(prefix, 0) can only match at position 0, so it returns 0 exactly when the message
    // starts with the prefix, and npos otherwise.
    EXPECT_EQ(m.error().message.rfind(c.message, 0), 0u) << c.what << ": " << m.error().message;
  }
}

TEST(WasmCompile, AcceptsPaddedImmediatesAsLinkersWriteThem) {
  // i32.const 65536 and a call index padded to five bytes, and a
  // call_indirect whose table index is a padded LEB (clang 19 and later).
  ModuleBuilder b;
  uint32_t t = b.type({}, one_i32);
  b.table(1, 1);
  uint32_t callee = b.func(t, {}, i32_const(7));
  b.elems(0, {callee});
  // The first four bytes set their continuation bit, so 65536 (4 << 14) takes five bytes instead
  // of its shortest three-byte form.
  Bytes body{0x41, 0x80, 0x80, 0x84, 0x80, 0x00};  // i32.const 65536
  body << Opcode::call;
  // The function index is written in a fixed five-byte form, as a linker leaves it for later
  // patching.
  put_padded_u32(body, callee);
  body << Opcode::i32_add;
  body.insert(body.end(), {0x41, 0x80, 0x80, 0x80, 0x80, 0x00});  // i32.const 0
  body << Opcode::call_indirect;
  put_padded_u32(body, t);
  // Table index 0, padded the same way, follows the padded type index.
  put_padded_u32(body, 0);
  body << Opcode::i32_add;
  b.func(t, {}, body, "f");
  auto r = run(b.build(), "f");
  ASSERT_TRUE(r.ok()) << r.error().message;
  // The direct call adds 7 to 65536. call_indirect consumes the pushed 0 as the table slot and
  // reaches the same callee for another 7, giving 65550.
  EXPECT_EQ((*r)[0].as_i32(), 65536 + 7 + 7);
}

TEST(WasmCompile, ModuleSizeLimitIsTheCallers) {
  Bytes bytes = with_body({});
  Engine engine;
  // The second argument is the caller's size cap. A cap equal to the module's size passes; one
  // byte less fails with a Limit fault whose message names both numbers.
  EXPECT_TRUE(engine.compile(bytes, bytes.size()).ok());
  auto m = engine.compile(bytes, bytes.size() - 1);
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(fault_of(m.error()), Fault::Limit);
  EXPECT_EQ(m.error().message, "module too large (" + std::to_string(bytes.size()) + " bytes, max " +
                                   std::to_string(bytes.size() - 1) + ")");
}

TEST(WasmCompile, LocalsLimitAtTheBoundary) {
  for (uint32_t n : {uint32_t(max_function_locals), uint32_t(max_function_locals + 1)}) {
    ModuleBuilder b;
    uint32_t t = b.type({}, one_i32);
    // local_get(n - 1) reads the last declared local, so the body validates exactly when n locals
    // are permitted.
    b.func(t, {{n, I32}}, local_get(n - 1), "f");
    auto m = Engine().compile(b.build());
    if (n <= max_function_locals) {
      EXPECT_TRUE(m.ok()) << m.error().message;
    } else {
      ASSERT_FALSE(m.ok());
      EXPECT_EQ(fault_of(m.error()), Fault::Limit);
    }
  }
}

TEST(WasmCompile, CompiledCodeCapAtTheBoundary) {
  // One function of k calls to itself: 40 bytes of code per call and 16 for
  // the return at its end.
  auto calls = [](size_t k) {
    ModuleBuilder b;
    uint32_t t = b.type({}, {});
    Bytes body;
    body.reserve(2 * k);
    // Each two-byte pair is a call to function 0, the function itself.
    for (size_t i = 0; i < k; ++i) body.insert(body.end(), {0x10, 0x00});
    b.func(t, {}, body, "f");
    return b.build();
  };
  static_assert(sizeof(InsCall) == 40 && sizeof(InsRet) == 16);
  // The largest k with k * 40 + 16 <= max_code_bytes. For example, a cap of 1016 gives (1016 - 16)
  // / 40 = 25 calls, filling the cap exactly.
  const size_t fits = (max_code_bytes - sizeof(InsRet)) / sizeof(InsCall);
  Engine engine;
  auto m = engine.compile(calls(fits));
  ASSERT_TRUE(m.ok()) << m.error().message;
  // The exact size confirms that every call lowers to one InsCall and the function ends in a
  // single InsRet, with nothing else emitted.
  EXPECT_EQ((*m)->code.size(), fits * sizeof(InsCall) + sizeof(InsRet));
  auto over = engine.compile(calls(fits + 1));
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(fault_of(over.error()), Fault::Limit);
  EXPECT_EQ(over.error().message.rfind("module too large to compile", 0), 0u) << over.error().message;
}

TEST(WasmCompile, CompiledCodeIsCappedPerModule) {
  // Each br_if copies 1,000 constants into the block's result slots: about
  // 24 KB of code per three bytes of input.
  auto module_with = [](int branches) {
    ModuleBuilder b;
    uint32_t t = b.type(one_i32, {});
    // A block type with 1,000 i64 results, so each branch out of it carries 1,000 values.
    uint32_t block = b.type({}, std::vector<ValType>(1000, I64));
    Bytes body{0x02};
    put_u32(body, block);
    auto append = [&](const Bytes& more) { body.insert(body.end(), more.begin(), more.end()); };
    for (int i = 0; i < 1000; ++i) append(i64_const(0));
    // Every local_get/br_if pair expands to the copies of all 1,000 block results, giving code far
    // larger than its input.
    for (int i = 0; i < branches; ++i) append(cat({local_get(0), br_if(0)}));
    append(ops({Opcode::end}));
    for (int i = 0; i < 1000; ++i) append(ops({Opcode::drop}));
    b.func(t, {}, body, "f");
    return b.build();
  };
  Engine engine;
  EXPECT_TRUE(engine.compile(module_with(100)).ok());
  // The extra 100 branches keep the total above the cap even if each branch costs a little under
  // 24 KB.
  auto m = engine.compile(module_with(int(max_code_bytes / 24000) + 100));
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(fault_of(m.error()), Fault::Limit);
  EXPECT_EQ(m.error().message.rfind("module too large to compile", 0), 0u) << m.error().message;
}

// ---- Embedder API

TEST(WasmApi, ExportLookupChecksKindAndExactType) {
  ModuleBuilder b;
  uint32_t t = b.type({I32, I32}, one_i64);
  b.memory(1);
  b.func(t, {}, cat({local_get(0), local_get(1), ops({Opcode::i32_add, Opcode::i64_extend_i32_u})}), "add");
  Engine engine;
  auto m = compile_ok(b.build(), engine);
  Store store(engine.metered());
  Instance* inst = *store.instantiate(m);

  // The lookup matches only when both parameter and result types are identical to the export's
  // type.
  EXPECT_TRUE(inst->func("add", std::vector<ValType>{I32, I32}, one_i64).ok());
  auto wrong = inst->func("add", std::vector<ValType>{I32}, one_i64);
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().message, "function \"add\" has type (i32, i32) -> (i64), expected (i32) -> (i64)");
  EXPECT_EQ(inst->func("memory").error().message, "export \"memory\" is a memory, not a function");
  EXPECT_EQ(inst->func("nothing").error().message, "no export named \"nothing\"");
  EXPECT_EQ(inst->memory("add").error().message, "export \"add\" is a function, not a memory");

  FuncInst* add = *inst->func("add");
  // -1 + 2 wraps in i32 to 1, and i64_extend_i32_u then widens that 1.
  auto r = store.call(add, std::vector<Val>{Val::i32(-1), Val::i32(2)});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ((*r)[0].as_i64(), 1);  // the i32 sum wraps before widening
  // Too few arguments is a Usage fault raised before any code runs, not a trap.
  auto bad = store.call(add, std::vector<Val>{Val::i32(1)});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(fault_of(bad.error()), Fault::Usage);
  bad = store.call(add, std::vector<Val>{Val::i32(1), Val::i64(2)});
  // Argument numbering starts at 0, so "argument 1" is the second one, given as an i64 here.
  EXPECT_EQ(bad.error().message, "argument 1 should be i32, got i64");
}

TEST(WasmApi, MemoryReadWriteAreBoundsChecked) {
  ModuleBuilder b;
  b.type({}, {});
  b.memory(1, 2);
  b.data(16, "abc");
  Engine engine;
  Store store(engine.metered());
  Instance* inst = *store.instantiate(compile_ok(b.build(), engine));
  Memory* mem = *inst->memory("memory");
  // size() is in bytes: one page.
  EXPECT_EQ(mem->size(), page_bytes);
  uint8_t buf[3];
  ASSERT_TRUE(mem->read(16, buf).ok());
  EXPECT_EQ(std::string(buf, buf + 3), "abc");
  const uint8_t data[2] = {1, 2};
  // Two bytes at page_bytes - 2 end exactly at the last byte; starting one byte later runs past
  // the end and is refused.
  EXPECT_TRUE(mem->write(page_bytes - 2, data).ok());
  EXPECT_FALSE(mem->write(page_bytes - 1, data).ok());
  EXPECT_FALSE(mem->read(UINT64_MAX, buf).ok());  // no wrap-around of offset + length
  // grow returns the old size in pages: 1 before this growth.
  EXPECT_EQ(mem->grow(1), 1);
  EXPECT_EQ(mem->grow(1), -1);  // declared maximum
}

TEST(WasmApi, ImportsFailWithoutALinker) {
  ModuleBuilder b;
  uint32_t t = b.type({}, {});
  b.import_func("env", "host_log", t);
  // Imports come first in the function index space, so call(0) targets the import, not "f".
  b.func(t, {}, call(0), "f");
  Engine engine;
  Store store(engine.metered());
  auto inst = store.instantiate(compile_ok(b.build(), engine));
  ASSERT_FALSE(inst.ok());
  EXPECT_EQ(fault_of(inst.error()), Fault::Unlinkable);
  EXPECT_EQ(inst.error().message, "unknown import: \"env\".\"host_log\"");
}

TEST(WasmApi, StartRunsAtInstantiationAndEachStoreIsFresh) {
  ModuleBuilder b;
  uint32_t v = b.type({}, {});
  uint32_t r = b.type({}, one_i32);
  // g starts at 1. The start function adds 10 during instantiation, so every new instance sees 11.
  uint32_t g = b.global(I32, true, i32_const(1), "g");
  Bytes bump = cat({with_index(Opcode::global_get, g), i32_const(10), ops({Opcode::i32_add}),
                    with_index(Opcode::global_set, g)});
  uint32_t start = b.func(v, {}, bump);
  b.func(r, {}, cat({bump, with_index(Opcode::global_get, g)}), "bump");
  b.start(start);
  Engine engine;
  auto m = compile_ok(b.build(), engine);
  // The second pass reuses the compiled module with a new Store and again sees 11, 21, 31. Global
  // state lives in the instance, not in the module.
  for (int i = 0; i < 2; ++i) {
    Store store(engine.metered());
    Instance* inst = *store.instantiate(m);
    EXPECT_EQ((*inst->global("g"))->value, 11u);
    FuncInst* f = *inst->func("bump");
    EXPECT_EQ((*store.call(f, {}))[0].as_i32(), 21);
    EXPECT_EQ((*store.call(f, {}))[0].as_i32(), 31);
  }
}

TEST(WasmApi, StoresRefuseModulesOfTheOtherMeteringMode) {
  Engine unmetered(EngineConfig{false});
  auto m = compile_ok(with_body({}), unmetered);
  // Store(true) is metered while the module was compiled unmetered; instantiation refuses the
  // mismatch with a Usage fault.
  Store metered_store(true);
  auto inst = metered_store.instantiate(m);
  ASSERT_FALSE(inst.ok());
  EXPECT_EQ(fault_of(inst.error()), Fault::Usage);
}

// ---- Run-time limits

// f(n) = n == 0 ? 0 : f(n - 1) + 1, with `extra` more i64 locals per frame.
Bytes recursion(uint32_t extra_locals = 0) {
  ModuleBuilder b;
  uint32_t t = b.type(one_i32, one_i32);
  Bytes body = cat({local_get(0), ops({Opcode::i32_eqz}), Bytes{0x04, 0x7F}, i32_const(0), ops({Opcode::else_}),
                    local_get(0), i32_const(1), ops({Opcode::i32_sub}), call(0), i32_const(1),
                    ops({Opcode::i32_add, Opcode::end})});
  std::vector<std::pair<uint32_t, ValType>> locals;
  // The extra locals are one i64 run, used only to enlarge each frame.
  if (extra_locals) locals.push_back({extra_locals, I64});
  b.func(t, locals, body, "f");
  return b.build();
}

TEST(WasmLimits, CallDepthAtTheBoundaryTrapsCleanly) {
  Bytes bytes = recursion();
  // The first call is frame 1: max_call_depth frames in all are allowed.
  auto ok = run(bytes, "f", {Val::i32(int32_t(max_call_depth - 1))});
  ASSERT_TRUE(ok.ok()) << ok.error().message;
  EXPECT_EQ((*ok)[0].as_i32(), int32_t(max_call_depth - 1));
  // One more level needs max_call_depth + 1 frames and traps instead of overflowing the host
  // stack.
  auto deep = run(bytes, "f", {Val::i32(int32_t(max_call_depth))});
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(trap_of(deep.error()), Trap::CallStackExhausted);
  EXPECT_EQ(deep.error().message, "call stack exhausted");
}

TEST(WasmLimits, ValueStackExhaustionTrapsBeforeTheCallDepth) {
  // 40,000 locals per frame: the value stack runs out after ~50 frames.
  auto r = run(recursion(40000), "f", {Val::i32(1000)});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(trap_of(r.error()), Trap::CallStackExhausted);
}

TEST(WasmLimits, MemoryGrowStopsAtTheCeiling) {
  ModuleBuilder b;
  uint32_t t = b.type(one_i32, one_i32);
  b.memory(0);
  // Grows memory by the argument's page count and returns the old size in pages, or -1.
  b.func(t, {}, cat({local_get(0), Bytes{0x40, 0x00}}), "grow");
  Engine engine;
  Store store(engine.metered());
  Instance* inst = *store.instantiate(compile_ok(b.build(), engine));
  FuncInst* grow = *inst->func("grow");
  auto call = [&](int32_t n) { return (*store.call(grow, std::vector<Val>{Val::i32(n)}))[0].as_i32(); };
  // Memory starts with 0 pages. Growing by max + 1 is refused (-1); growing by exactly max
  // succeeds and returns the old size 0. After that, any further page is refused, and growing by 0
  // reports the current size, max_memory_pages.
  EXPECT_EQ(call(int32_t(max_memory_pages) + 1), -1);
  EXPECT_EQ(call(int32_t(max_memory_pages)), 0);
  EXPECT_EQ(call(1), -1);
  EXPECT_EQ(call(0), int32_t(max_memory_pages));
  EXPECT_EQ((*inst->memory("memory"))->size(), max_memory_bytes);
}

TEST(WasmLimits, MemoryMinimumBeyondTheCeilingFailsInstantiation) {
  for (uint32_t pages : {uint32_t(max_memory_pages), uint32_t(max_memory_pages + 1)}) {
    ModuleBuilder b;
    b.memory(pages);
    Engine engine;
    Store store(engine.metered());
    auto inst = store.instantiate(compile_ok(b.build(), engine));
    if (pages <= max_memory_pages) {
      EXPECT_TRUE(inst.ok()) << inst.error().message;
    } else {
      ASSERT_FALSE(inst.ok());
      EXPECT_EQ(fault_of(inst.error()), Fault::Limit);
    }
  }
}

TEST(WasmLimits, AccessesAreCheckedWithoutWrapAround) {
  // Address 0xFFFFFFFF plus offset 0xFFFFFFFF does not wrap to a small
  // address; the last byte of memory is readable, the next one is not.
  ModuleBuilder b;
  uint32_t t = b.type(one_i32, one_i32);
  b.memory(1);
  // The static offset 0xFFFFFFFF is added to the dynamic address. With the argument 1 the sum is
  // 2^32, which 32-bit arithmetic would wrap to 0, yet it traps.
  b.func(t, {}, cat({local_get(0), mem(Opcode::i32_load8_u, 0, 0xFFFFFFFFu)}), "far");
  b.func(t, {}, cat({local_get(0), mem(Opcode::i32_load, 2, 0)}), "load");
  Bytes bytes = b.build();
  EXPECT_EQ(trap_of(run(bytes, "far", {Val::i32(-1)}).error()), Trap::MemoryOutOfBounds);
  EXPECT_EQ(trap_of(run(bytes, "far", {Val::i32(1)}).error()), Trap::MemoryOutOfBounds);
  // A 4-byte load at page_bytes - 4 ends on the last byte; starting at page_bytes - 3 needs one
  // byte past the end.
  EXPECT_TRUE(run(bytes, "load", {Val::i32(int32_t(page_bytes - 4))}).ok());
  EXPECT_EQ(trap_of(run(bytes, "load", {Val::i32(int32_t(page_bytes - 3))}).error()), Trap::MemoryOutOfBounds);
}

TEST(WasmLimits, TableGrowStopsAtTheElementLimit) {
  ModuleBuilder b;
  uint32_t t = b.type(one_i32, one_i32);
  b.table(0);
  Bytes body{0xD0, 0x70};  // ref.null func
  body = cat({body, local_get(0), ops({Opcode::table_grow}), Bytes{0x00}});
  b.func(t, {}, body, "grow");
  // Unmetered engine and unmetered store, so the modes match.
  Engine engine(EngineConfig{false});
  Store store(false);
  Instance* inst = *store.instantiate(compile_ok(b.build(), engine));
  FuncInst* grow = *inst->func("grow");
  auto call = [&](int32_t n) { return (*store.call(grow, std::vector<Val>{Val::i32(n)}))[0].as_i32(); };
  // The table starts empty: max + 1 elements are refused, exactly max succeed and return the old
  // size 0, and one more is then refused.
  EXPECT_EQ(call(int32_t(max_table_elements) + 1), -1);
  EXPECT_EQ(call(int32_t(max_table_elements)), 0);
  EXPECT_EQ(call(1), -1);
}

// ---- Fuel

// Counts down from n: five instructions per iteration.
Bytes countdown() {
  ModuleBuilder b;
  uint32_t t = b.type(one_i32, {});
  Bytes body = cat({Bytes{0x03, 0x40}, local_get(0), i32_const(1), ops({Opcode::i32_sub}), local_tee(0), br_if(0),
                    ops({Opcode::end})});
  b.func(t, {}, body, "count");
  uint32_t k = b.type({}, one_i32);
  b.func(k, {}, i32_const(1), "one");
  return b.build();
}

TEST(WasmFuel, ExactBudgetPassesAndOneLessTraps) {
  Bytes bytes = countdown();
  // "one" executes one instruction (block structure and the closing end
  // are not instructions).
  EXPECT_TRUE(run(bytes, "one", {}, 1).ok());
  auto r = run(bytes, "one", {}, 0);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(trap_of(r.error()), Trap::OutOfFuel);
  EXPECT_EQ(r.error().message, "out of fuel");
}

TEST(WasmFuel, ChargesAboutOneUnitPerInstruction) {
  Engine engine;
  auto m = compile_ok(countdown(), engine);
  for (int32_t n : {1, 10, 1000}) {
    // A fresh Store per n, so each measurement starts from the full 1,000,000.
    Store store(engine.metered(), 1000000);
    Instance* inst = *store.instantiate(m);
    ASSERT_TRUE(store.call(*inst->func("count"), std::vector<Val>{Val::i32(n)}).ok());
    // Five per iteration; the loop is laid out twice, and leaving it from
    // the first copy may pay for one iteration more.
    uint64_t used = 1000000 - store.fuel();
    // For n = 10 the accepted range is 50 to 55 units.
    EXPECT_GE(used, uint64_t(5 * n)) << n;
    EXPECT_LE(used, uint64_t(5 * n + 5)) << n;
  }
}

TEST(WasmFuel, InfiniteLoopsAndRecursionRunOutOfFuel) {
  ModuleBuilder b;
  uint32_t t = b.type({}, {});
  b.func(t, {}, Bytes{0x03, 0x40, 0x0C, 0x00, 0x0B}, "spin");  // loop br 0 end
  // call(1) is function index 1, "recurse" itself, so it never returns on its own.
  b.func(t, {}, call(1), "recurse");
  Bytes bytes = b.build();
  EXPECT_EQ(trap_of(run(bytes, "spin", {}, 100000).error()), Trap::OutOfFuel);
  // Recursion runs out of fuel before the call depth with a small budget.
  EXPECT_EQ(trap_of(run(bytes, "recurse", {}, 1000).error()), Trap::OutOfFuel);
}

TEST(WasmFuel, BulkMemoryOperationsAreChargedByLength) {
  ModuleBuilder b;
  uint32_t t = b.type(one_i32, {});
  b.memory(16);
  b.func(t, {}, cat({i32_const(0), i32_const(0), local_get(0), ops({Opcode::memory_fill}), Bytes{0x00}}), "fill");
  Bytes bytes = b.build();
  // Fills all 16 pages, starting at address 0.
  int32_t n = 16 * int32_t(page_bytes);
  uint64_t setup = 16 * fuel_per_memory_page;  // instantiation pays for the memory
  // Instantiation consumes setup, so 1,000 units remain for a fill that costs about n /
  // bulk_bytes_per_fuel.
  EXPECT_EQ(trap_of(run(bytes, "fill", {Val::i32(n)}, setup + 1000).error()), Trap::OutOfFuel);
  // setup plus the length-based charge plus 10 for the few instructions is enough.
  EXPECT_TRUE(run(bytes, "fill", {Val::i32(n)}, setup + n / bulk_bytes_per_fuel + 10).ok());
  // Out of bounds traps before any work, so nothing is charged.
  auto r = run(bytes, "fill", {Val::i32(n + 1)}, setup + 10);
  EXPECT_EQ(trap_of(r.error()), Trap::MemoryOutOfBounds);
}

// Fuel a call of `name` uses, given plenty.
uint64_t fuel_of_call(const Bytes& bytes, const std::string& name, std::vector<Val> args) {
  Engine engine;
  auto m = compile_ok(bytes, engine);
  Store store(engine.metered());
  Instance* inst = *store.instantiate(m);
  store.set_fuel(uint64_t(1) << 40);
  auto r = store.call(*inst->func(name), args);
  EXPECT_TRUE(r.ok()) << r.error().message;
  return (uint64_t(1) << 40) - store.fuel();
}

// (module
//   (func $f (local i64 ... 49,999 of them))
//   (func (export "main") (loop (call $f) (br 0))))
const Bytes many_locals_module = {0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00, 0x01, 0x04, 0x01, 0x60, 0x00,
                                  0x00, 0x03, 0x03, 0x02, 0x00, 0x00, 0x07, 0x08, 0x01, 0x04, 0x6d, 0x61, 0x69,
                                  0x6e, 0x00, 0x01, 0x0a, 0x12, 0x02, 0x06, 0x01, 0xcf, 0x86, 0x03, 0x7e, 0x0b,
                                  0x09, 0x00, 0x03, 0x40, 0x10, 0x00, 0x0c, 0x00, 0x0b, 0x0b};

TEST(WasmFuel, CallsPayForTheLocalsTheyZero) {
  // Guards the byte table against accidental edits.
  ASSERT_EQ(many_locals_module.size(), 49u);
  EXPECT_EQ(trap_of(run(many_locals_module, "main", {}, 10000000).error()), Trap::OutOfFuel);
  // The same loop counting its turns, calling directly and through a table:
  // the budget allows no more calls than it pays zeroings for.
  const uint32_t locals = 49999;
  for (bool indirect : {false, true}) {
    SCOPED_TRACE(indirect ? "call_indirect" : "call");
    ModuleBuilder b;
    uint32_t t = b.type({}, {});
    // f has 49,999 i64 locals and an empty body, so each call is almost entirely the cost of
    // zeroing those locals.
    uint32_t f = b.func(t, {{locals, I64}}, {});
    b.table(1);
    b.elems(0, {f});
    b.global(I32, true, i32_const(0), "turns");
    // The indirect variant calls through table slot 0, which holds f.
    Bytes call_f = indirect ? cat({i32_const(0), Bytes{0x11, 0x00, 0x00}}) : call(f);
    // turns is incremented before every call, so it counts calls started, including the one that
    // runs out of fuel.
    b.func(t, {},
           cat({Bytes{0x03, 0x40}, with_index(Opcode::global_get, 0), i32_const(1), ops({Opcode::i32_add}),
                with_index(Opcode::global_set, 0), call_f, br(0), ops({Opcode::end})}),
           "main");
    Engine engine;
    auto m = compile_ok(b.build(), engine);
    Store store(engine.metered(), 10000000);
    Instance* inst = *store.instantiate(m);
    auto r = store.call(*inst->func("main"), {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(trap_of(r.error()), Trap::OutOfFuel);
    uint64_t turns = (*inst->global("turns"))->value;
    // At most budget / zeroing_fuel full calls, plus the last one that trapped. The lower bound
    // allows up to 10 units per turn for the loop's own instructions.
    EXPECT_LE(turns, 10000000 / zeroing_fuel(locals) + 1);
    EXPECT_GE(turns, 10000000 / (zeroing_fuel(locals) + 10));
  }
}

TEST(WasmFuel, ReturnedValuesArePaidByTheCopy) {
  // f(d) returns 1,000 i64: zeros when d = 0, else f(d - 1)'s. Every level
  // copies the 1,000 values into its result slots (they sit one slot higher,
  // above the parameter), which its few instructions alone would not pay for.
  ModuleBuilder b;
  uint32_t t = b.type(one_i32, std::vector<ValType>(1000, I64));
  uint32_t arm = b.type({}, std::vector<ValType>(1000, I64));
  Bytes zeros;
  for (int i = 0; i < 1000; ++i) zeros = cat({zeros, i64_const(0)});
  // uint8_t(arm) encodes the block type index as a single LEB byte, which works only while the
  // index fits in one byte (here it is 1).
  Bytes body = cat({local_get(0), ops({Opcode::i32_eqz}), Bytes{0x04, uint8_t(arm)}, zeros, ops({Opcode::else_}),
                    local_get(0), i32_const(1), ops({Opcode::i32_sub}), call(0), ops({Opcode::end})});
  b.func(t, {}, body, "f");
  Bytes bytes = b.build();
  // Subtracting the d = 0 cost leaves only what the 100 extra levels add.
  uint64_t base = fuel_of_call(bytes, "f", {Val::i32(0)});
  uint64_t deep = fuel_of_call(bytes, "f", {Val::i32(100)});
  // Each level copies 1,000 values, so at least 100 * 1000 / copies_per_fuel. The upper bound
  // allows 20 units per level for its instructions.
  EXPECT_GE(deep - base, 100u * 1000 / copies_per_fuel);
  EXPECT_LE(deep - base, 100u * (1000 / copies_per_fuel + 20));
}

TEST(WasmFuel, BranchesPayForTheValuesTheyCarry) {
  // A block of 1,000 results left by a taken br_if: the copies into the
  // block's result slots are charged to the branch.
  ModuleBuilder b;
  uint32_t t = b.type(one_i32, {});
  uint32_t block = b.type({}, std::vector<ValType>(1000, I64));
  // Same single-byte block type encoding as in the previous test.
  Bytes body = Bytes{0x02, uint8_t(block)};
  for (int i = 0; i < 1000; ++i) body = cat({body, i64_const(i)});
  body = cat({body, local_get(0), br_if(0), ops({Opcode::end})});
  for (int i = 0; i < 1000; ++i) body = cat({body, ops({Opcode::drop})});
  b.func(t, {}, body, "f");
  Bytes bytes = b.build();
  uint64_t taken = fuel_of_call(bytes, "f", {Val::i32(1)});
  uint64_t not_taken = fuel_of_call(bytes, "f", {Val::i32(0)});
  // The not-taken path skips the copies. The 20-unit slack covers any difference in the
  // instructions themselves.
  EXPECT_GE(taken, not_taken + 1000 / copies_per_fuel - 20);
}

TEST(WasmFuel, MemoryIsPaidByThePage) {
  ModuleBuilder b;
  uint32_t t = b.type(one_i32, one_i32);
  b.memory(2);
  b.func(t, {}, cat({local_get(0), ops({Opcode::memory_grow}), Bytes{0x00}}), "grow");
  Bytes bytes = b.build();
  Engine engine;
  auto m = compile_ok(bytes, engine);
  // Instantiation pays for the initial pages, before it allocates them.
  {
    // One unit short of the two initial pages fails at instantiation with an OutOfFuel trap,
    // before any memory is allocated.
    Store store(engine.metered(), 2 * fuel_per_memory_page - 1);
    auto inst = store.instantiate(m);
    ASSERT_FALSE(inst.ok());
    EXPECT_EQ(trap_of(inst.error()), Trap::OutOfFuel);
    EXPECT_TRUE(Store(engine.metered(), 2 * fuel_per_memory_page).instantiate(m).ok());
  }
  // Growth pays by the page once it succeeds; a refused growth costs nothing.
  EXPECT_EQ(fuel_of_call(bytes, "grow", {Val::i32(10)}), 2 + 10 * fuel_per_memory_page);  // local.get, memory.grow
  // Memory already has 2 pages, so adding max_memory_pages passes the ceiling. The refused growth
  // is charged only for the two instructions.
  EXPECT_EQ(fuel_of_call(bytes, "grow", {Val::i32(int32_t(max_memory_pages))}), 2u);
  Store store(engine.metered(), 1000000);
  Instance* inst = *store.instantiate(m);
  // After instantiation, only 5 pages' worth remains, so growing by 10 traps.
  store.set_fuel(5 * fuel_per_memory_page);
  auto r = store.call(*inst->func("grow"), std::vector<Val>{Val::i32(10)});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(trap_of(r.error()), Trap::OutOfFuel);
}

// ---- Traps and robustness

TEST(WasmTraps, EachTrapIsAnErrorWithItsMessage) {
  struct Case {
    Bytes body;
    Trap trap;
  } cases[] = {
      {ops({Opcode::unreachable}), Trap::Unreachable},
      {cat({i32_const(1), i32_const(0), ops({Opcode::i32_div_s, Opcode::drop})}), Trap::IntegerDivideByZero},
      {cat({i32_const(INT32_MIN), i32_const(-1), ops({Opcode::i32_div_s, Opcode::drop})}), Trap::IntegerOverflow},
      {cat({Bytes{0x43, 0x00, 0x00, 0xC0, 0x7F}, ops({Opcode::i32_trunc_f32_s, Opcode::drop})}),
       Trap::InvalidConversion},
      {cat({Bytes{0x44, 0, 0, 0, 0, 0, 0, 0xF0, 0x41}, ops({Opcode::i32_trunc_f64_u, Opcode::drop})}),
       Trap::IntegerOverflow},
      {cat({i32_const(int32_t(page_bytes)), mem(Opcode::i32_load, 2, 0), ops({Opcode::drop})}),
       Trap::MemoryOutOfBounds},
  };
  // Every body runs in function "f" of with_body, which has a memory, so the load case validates.
  // The message must equal trap_message exactly.
  for (const Case& c : cases) {
    auto r = run(with_body(c.body), "f");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(trap_of(r.error()), c.trap) << r.error().message;
    EXPECT_EQ(r.error().message, trap_message(c.trap));
  }
}

TEST(WasmRobustness, MutatedModulesCompileOrFailCleanly) {
  // Byte flips, truncations and insertions in a valid module; whatever
  // compiles is instantiated and run under a small budget.
  Bytes base = recursion();
  // A fixed seed makes every run mutate the same way, so a failure can be reproduced.
  std::mt19937 rng(12345);
  Engine engine;
  int compiled = 0;
  for (int i = 0; i < 3000; ++i) {
    Bytes b = base;
    int edits = 1 + int(rng() % 3);
    for (int e = 0; e < edits; ++e) {
      size_t at = rng() % b.size();
      switch (rng() % 3) {
        case 0: b[at] = uint8_t(rng()); break;
        // Truncates at `at`; when `at` is 0 the module becomes empty.
        case 1: b.resize(at); break;
        case 2: b.insert(b.begin() + at, uint8_t(rng())); break;
      }
      if (b.empty()) break;
    }
    auto m = engine.compile(b);
    if (!m.ok()) {
      // Any refusal must come with a message.
      EXPECT_FALSE(m.error().message.empty());
      continue;
    }
    ++compiled;
    // A small budget bounds any loop that a mutation may have created.
    Store store(true, 10000);
    auto inst = store.instantiate(*m);
    if (!inst.ok()) continue;
    // Calls "f" only if it survived with exactly the type (i32) -> (i32).
    if (auto f = (*inst)->func("f", one_i32, one_i32); f.ok()) {
      auto r = store.call(*f, std::vector<Val>{Val::i32(5)});
      if (!r.ok()) {
        // A call that compiled and instantiated may fail only with a trap, never with another kind
        // of error.
        EXPECT_TRUE(is_trap(r.error())) << r.error().message;
      }
    }
  }
  // Makes sure some mutations got far enough to run, so the execution checks above were exercised.
  EXPECT_GT(compiled, 0);
}

}  // namespace
