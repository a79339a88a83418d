// Snapshots: after any sequence of calls, restoring gives exactly the state
// of a fresh instance (memory size and every byte, globals, table, dropped
// segments), however the calls changed it.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "module_builder.hpp"
#include "volp/wasm/wasm.hpp"

using namespace volp::wasm;

namespace {

const ValType I32 = ValType::I32, I64 = ValType::I64;

// Loads a prebuilt binary from the directory named by VOLP_WAT_DIR; a missing file yields empty
// bytes.
std::vector<uint8_t> read_module(const std::string& name) {
  std::ifstream f(std::string(VOLP_WAT_DIR) + "/" + name, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Snapshot::take needs write tracking (see NeedsWriteTrackingAndNoImports), and fuel metering is
// on as well. One engine serves every test in this file.
const Engine tracking(EngineConfig{.fuel_metering = true, .track_writes = true});

// The Store lives on the heap, so returning a Live by value never moves the Store that inst came
// from.
struct Live {
  std::unique_ptr<Store> store;
  Instance* inst = nullptr;
};

Live instantiate(const std::shared_ptr<const Module>& m) {
  Live l{std::make_unique<Store>(tracking.mode()), nullptr};
  auto inst = l.store->instantiate(m);
  // A failed instantiation is recorded as a test failure and leaves inst null.
  EXPECT_TRUE(inst.ok()) << inst.error().message;
  l.inst = inst.ok() ? *inst : nullptr;
  return l;
}

volp::Result<std::vector<Val>> call(Live& l, const std::string& name, std::vector<Val> args = {}) {
  // The export is looked up by name alone, and a lookup failure is returned as the call's error.
  VOLP_TRY(FuncInst * f, l.inst->func(name));
  return l.store->call(f, args);
}

// Everything observable of an instance of snapshot.wat.
struct State {
  std::vector<uint8_t> memory;
  // g is read directly as a global's raw value, while h is obtained through the get_h export.
  uint64_t g = 0;
  int32_t h = 0;
  std::vector<std::string> table;  // per entry: the call's result or its trap
  std::string init_data, init_elem;

  bool operator==(const State&) const = default;
};

// Either the error message, "ok" for a call with no results, or the first result as a decimal i32,
// so traps and values compare as text.
std::string outcome(const volp::Result<std::vector<Val>>& r) {
  if (!r.ok()) return r.error().message;
  return r->empty() ? "ok" : std::to_string(r->front().as_i32());
}

// Reads the state; probing the dropped segments writes into the instance,
// so the probe runs last and the state is taken again by the caller.
State observe(Live& l) {
  State s;
  Memory* m = *l.inst->memory("memory");
  s.memory.resize(m->size());
  // Copies the whole current memory, so a difference in size or in any byte makes the states
  // unequal.
  EXPECT_TRUE(m->read(0, s.memory).ok());
  s.g = (*l.inst->global("g"))->value;
  s.h = (*call(l, "get_h"))[0].as_i32();
  int32_t size = (*call(l, "table_size"))[0].as_i32();
  for (int32_t i = 0; i < size; ++i) s.table.push_back(outcome(call(l, "call", {Val::i32(i)})));
  // The probes use fixed arguments. Whether a segment was dropped shows up as a trap message
  // versus "ok", which is why they come last.
  s.init_data = outcome(call(l, "init", {Val::i32(100), Val::i32(0), Val::i32(13)}));
  s.init_elem = outcome(call(l, "table_init", {Val::i32(0), Val::i32(0), Val::i32(2)}));
  return s;
}

TEST(WasmSnapshot, RestoreGivesTheStateOfAFreshInstance) {
  auto m = tracking.compile(read_module("snapshot.wasm"));
  ASSERT_TRUE(m.ok()) << m.error().message;
  Live fresh = instantiate(*m);
  // The reference state comes from an instance that has never been snapshotted or restored.
  const State want = observe(fresh);

  Live a = instantiate(*m);
  // Taken right after instantiation, so restoring must reproduce the fresh state.
  auto snap = Snapshot::take(*a.store, *a.inst);
  ASSERT_TRUE(snap.ok()) << snap.error().message;
  // Only the blocks holding data are kept: 4090.., 4096.. and 70000.
  EXPECT_EQ(snap->image_bytes(), 3 * written_block_bytes);

  // A fixed seed, so every run replays the same operation sequence.
  std::mt19937 rng(20240613);
  auto addr = [&]() -> int32_t {
    // Mostly near block boundaries, where a store can spill into the next.
    uint32_t blockno = rng() % 40;
    // In one draw out of three the offset is anywhere in the block; otherwise it is within the
    // last 10 bytes, from written_block_bytes-10 to written_block_bytes-1, across 40 blocks.
    uint32_t off = rng() % 3 == 0 ? rng() % written_block_bytes : written_block_bytes - 1 - rng() % 10;
    return int32_t(blockno * written_block_bytes + off);
  };
  for (int round = 0; round < 300; ++round) {
    int ops = 1 + int(rng() % 12);
    // Results are discarded. Many operations go out of bounds or fail, and restore must undo
    // whatever state each one leaves.
    for (int k = 0; k < ops; ++k) {
      // Two 32-bit draws make one 64-bit value.
      Val v = Val::i64(int64_t(rng()) << 32 | rng());
      switch (rng() % 13) {
        case 0: (void)call(a, "store8", {Val::i32(addr()), v}); break;
        case 1: (void)call(a, "store16", {Val::i32(addr()), v}); break;
        case 2: (void)call(a, "store32", {Val::i32(addr()), v}); break;
        case 3: (void)call(a, "store64", {Val::i32(addr()), v}); break;
        // Lengths of up to 19999 bytes, so one fill can span several blocks.
        case 4: (void)call(a, "fill", {Val::i32(addr()), Val::i32(int32_t(rng())), Val::i32(int32_t(rng() % 20000))}); break;
        case 5: (void)call(a, "copy", {Val::i32(addr()), Val::i32(addr()), Val::i32(int32_t(rng() % 20000))}); break;
        case 6: (void)call(a, "init", {Val::i32(addr()), Val::i32(0), Val::i32(int32_t(rng() % 14))}); break;
        case 7: (void)call(a, "drop_data"); break;
        case 8: (void)call(a, "grow", {Val::i32(int32_t(rng() % 3))}); break;
        case 9: (void)call(a, "set_globals", {v, Val::i32(int32_t(rng()))}); break;
        case 10: (void)call(a, rng() % 2 ? "table_set" : "table_grow", {Val::i32(int32_t(rng() % 4))}); break;
        // Chooses between drop_elem and table_init, and separately between no arguments and (0, 0,
        // 1); a combination whose arity doesn't fit simply fails.
        case 11: (void)call(a, rng() % 2 ? "drop_elem" : "table_init", rng() % 2 ? std::vector<Val>{}
                                                                               : std::vector<Val>{Val::i32(0), Val::i32(0), Val::i32(1)});
          break;
        // Writes through the embedder API instead of a wasm store, up to 8999 copies of one byte.
        // Restore must undo these as well.
        case 12: {
          Memory* mem = *a.inst->memory("memory");
          std::vector<uint8_t> bytes(rng() % 9000, uint8_t(rng()));
          (void)mem->write(uint64_t(addr()), bytes);
          break;
        }
      }
    }
    // Restore, observe and compare, then restore again, because observe's segment probes change
    // the instance.
    ASSERT_TRUE(snap->restore(*a.store, *a.inst).ok());
    State got = observe(a);
    // Size is checked first for a clearer message; the full comparison follows.
    ASSERT_EQ(got.memory.size(), want.memory.size()) << "round " << round;
    ASSERT_TRUE(got == want) << "round " << round;
    ASSERT_TRUE(snap->restore(*a.store, *a.inst).ok());
  }
}

TEST(WasmSnapshot, GrownMemoryReadsAsZeroAfterRestore) {
  auto m = tracking.compile(read_module("snapshot.wasm"));
  ASSERT_TRUE(m.ok());
  Live a = instantiate(*m);
  // grow returns the old size, 2, so the module starts with two pages and the fill covers exactly
  // the two new ones.
  Snapshot snap = *Snapshot::take(*a.store, *a.inst);
  ASSERT_EQ((*call(a, "grow", {Val::i32(2)}))[0].as_i32(), 2);
  ASSERT_TRUE(call(a, "fill", {Val::i32(2 * int32_t(page_bytes)), Val::i32(0xAB), Val::i32(2 * int32_t(page_bytes))}).ok());
  // Restoring shrinks the memory back to two pages; growing again must expose zeros, not the 0xAB
  // bytes written before the restore.
  ASSERT_TRUE(snap.restore(*a.store, *a.inst).ok());
  Memory* mem = *a.inst->memory("memory");
  EXPECT_EQ(mem->pages(), 2u);
  // Out of bounds again, and zero once grown anew.
  EXPECT_FALSE(call(a, "store8", {Val::i32(2 * int32_t(page_bytes)), Val::i64(1)}).ok());
  ASSERT_EQ((*call(a, "grow", {Val::i32(2)}))[0].as_i32(), 2);
  std::vector<uint8_t> grown(2 * page_bytes);
  ASSERT_TRUE(mem->read(2 * page_bytes, grown).ok());
  EXPECT_EQ(std::count(grown.begin(), grown.end(), 0), std::ptrdiff_t(grown.size()));
}

TEST(WasmSnapshot, NeedsWriteTrackingAndNoImports) {
  using namespace wasm_test;
  ModuleBuilder b;
  uint32_t t = b.type({}, {});
  b.memory(1);
  // An empty body; the function only has to exist.
  b.func(t, {}, {}, "f");
  Bytes plain = b.build();
  Engine untracked;
  Store store(untracked.mode());
  Instance* inst = *store.instantiate(*untracked.compile(plain));
  // The engine has no write tracking, so taking a snapshot is a usage fault.
  EXPECT_EQ(fault_of(Snapshot::take(store, *inst).error()), Fault::Usage);

  ModuleBuilder c;
  uint32_t u = c.type({}, {});
  c.import_func("env", "f", u);
  Bytes importing = c.build();
  Store tracked_store(tracking.mode());
  Linker linker;
  // The plain module exports "f", so defining it as "env" resolves the client's "env"."f" import.
  Instance* host = *tracked_store.instantiate(*tracking.compile(plain));
  linker.define_instance("env", *host);
  Instance* client = *tracked_store.instantiate(*tracking.compile(importing), &linker);
  // Even with tracking, an instance that imports from another instance cannot be snapshotted.
  EXPECT_EQ(fault_of(Snapshot::take(tracked_store, *client).error()), Fault::Usage);
}

}  // namespace
