// Marker modules built by clang (every compiler variant) driven through the
// embedder API the way the marker host drives them: compile once, then a
// fresh store and instance per call, volp_alloc, write the request,
// volp_apply, read the response. The examples are unpacked from tests/data;
// without them every test fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "json_lite.hpp"
#include "volp/limits.hpp"
#include "volp/wasm/wasm.hpp"

namespace fs = std::filesystem;
using namespace volp::wasm;

namespace {

const fs::path examples = fs::path(VOLP_TEST_DATA_DIR "/wasm-markers-example");
constexpr uint64_t fuel_per_call = 10000000;
const ValType I32 = ValType::I32, I64 = ValType::I64;

// A missing or unreadable file gives an empty vector rather than an error, so the compile that
// follows is what fails.
std::vector<uint8_t> read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// FAIL() returns from the test body, so a missing example directory stops the test before any Host
// is built.
#define REQUIRE_EXAMPLES() \
  if (!fs::is_directory(examples)) FAIL() << "no examples at " << examples

// One marker module as the host sees it.
class Host {
 public:
  // Compiles once, with the module size capped at volp::max_wasm_module_bytes. On failure module_
  // stays null and only the message is kept, which is what compiled() and compile_error() report.
  explicit Host(const std::string& file) {
    auto m = engine_.compile(read_file(examples / file), volp::max_wasm_module_bytes);
    if (m.ok()) module_ = *m;
    else compile_error_ = m.error().message;
  }
  bool compiled() const { return module_ != nullptr; }
  const std::string& compile_error() const { return compile_error_; }

  // Reads the bytes a packed (address << 32 | length) location names.
  static volp::Result<std::string> read_location(Memory& memory, int64_t location) {
    // The high 32 bits are the address and the low 32 the length: 0x0000040000000005 reads 5 bytes
    // at 1024. A length of 0 yields an empty string, and a range past the memory's end fails in
    // memory.read, which the len0 and oob edge cases rely on.
    uint64_t addr = uint64_t(location) >> 32, len = uint32_t(location);
    std::string out(len, '\0');
    VOLP_TRY_STATUS(memory.read(addr, std::span<uint8_t>(reinterpret_cast<uint8_t*>(out.data()), len)));
    return out;
  }

  // Each query gets its own metered Store with a full fuel_per_call budget. The export must take
  // nothing and return one i64, and "memory" is looked up only after the call so the returned
  // location is read from the instance that produced it.
  volp::Result<std::string> markers() {
    Store store(engine_.metered(), fuel_per_call);
    VOLP_TRY(Instance * inst, store.instantiate(module_));
    VOLP_TRY(FuncInst * f, inst->func("volp_markers", {}, std::vector<ValType>{I64}));
    VOLP_TRY(std::vector<Val> r, store.call(f, {}));
    VOLP_TRY(Memory * memory, inst->memory("memory"));
    return read_location(*memory, r[0].as_i64());
  }

  // One application; `pages` receives the memory size before and after.
  volp::Result<std::string> apply(const std::string& request, uint64_t* pages_before = nullptr,
                                  uint64_t* pages_after = nullptr) {
    // The host protocol: instantiate afresh, ask volp_alloc(len) for an address, copy the request
    // there, call volp_apply(addr, len) and unpack the returned i64 location. Nothing survives
    // between calls because the Store is local.
    Store store(engine_.metered(), fuel_per_call);
    VOLP_TRY(Instance * inst, store.instantiate(module_));
    VOLP_TRY(Memory * memory, inst->memory("memory"));
    VOLP_TRY(FuncInst * alloc, inst->func("volp_alloc", std::vector<ValType>{I32}, std::vector<ValType>{I32}));
    VOLP_TRY(FuncInst * apply, inst->func("volp_apply", std::vector<ValType>{I32, I32}, std::vector<ValType>{I64}));
    // Sampled before volp_alloc, so growth done by either the allocator or the application shows
    // up in pages_after.
    if (pages_before) *pages_before = memory->pages();
    std::vector<Val> len{Val::i32(int32_t(request.size()))};
    VOLP_TRY(std::vector<Val> addr, store.call(alloc, len));
    // The i32 address is reinterpreted as unsigned, so addresses at or above 2^31 are not treated
    // as negative.
    VOLP_TRY_STATUS(memory->write(uint32_t(addr[0].as_i32()),
                                  std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(request.data()),
                                                           request.size())));
    // Passes the same length that was given to volp_alloc, so the module sees exactly the bytes
    // written.
    std::vector<Val> args{addr[0], len[0]};
    VOLP_TRY(std::vector<Val> loc, store.call(apply, args));
    if (pages_after) *pages_after = memory->pages();
    return read_location(*memory, loc[0].as_i64());
  }

 private:
  Engine engine_;
  std::shared_ptr<const Module> module_;
  std::string compile_error_;
};

// The example file for a variant is named source.build.wasm, and all builds of one source share
// source.cases.json.
struct Variant {
  const char* source;  // markers or features
  const char* build;
};

// Four builds of "markers" and five of "features"; the final count check depends on these numbers.
const Variant variants[] = {
    {"markers", "mvp"},     {"markers", "features"}, {"markers", "clang19"}, {"markers", "clang22"},
    {"features", "mvp"},    {"features", "features"}, {"features", "clang19"}, {"features", "clang22"},
    {"features", "clang22-mv"},
};

TEST(WasmMarkers, EveryVariantAnswersEveryCase) {
  REQUIRE_EXAMPLES();
  size_t cases = 0;
  for (const Variant& v : variants) {
    std::string file = std::string(v.source) + "." + v.build + ".wasm";
    SCOPED_TRACE(file);
    Host host(file);
    ASSERT_TRUE(host.compiled()) << host.compile_error();
    std::vector<uint8_t> text = read_file(examples / (std::string(v.source) + ".cases.json"));
    auto doc = json_lite::parse(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
    ASSERT_TRUE(doc);
    auto markers = host.markers();
    ASSERT_TRUE(markers.ok()) << markers.error().message;
    // The marker list is compared as raw text, not as parsed JSON, so spacing must match too.
    EXPECT_EQ(*markers, doc->str("markers"));
    for (const json_lite::Node& c : doc->get("cases")->items) {
      SCOPED_TRACE(c.str("note"));
      uint64_t before = 0, after = 0;
      // Each case runs in a fresh instance, so cases cannot affect one another's answers.
      auto response = host.apply(c.str("request"), &before, &after);
      ASSERT_TRUE(response.ok()) << response.error().message;
      EXPECT_EQ(*response, c.str("response"));
      // grows_memory is optional; only a case that has it and sets it to true must end with more
      // pages than it started with.
      if (const json_lite::Node* g = c.get("grows_memory"); g && g->b) {
        EXPECT_GT(after, before);
      }
      ++cases;
    }
  }
  // 4 markers builds × 17 cases plus 5 features builds × 22 cases, 178 in all. This catches a
  // cases file that lost or gained entries.
  EXPECT_EQ(cases, 4u * 17u + 5u * 22u);
}

TEST(WasmMarkers, SimdBuildsAreRefusedAtCompileTime) {
  REQUIRE_EXAMPLES();
  // Both sources built this way must be rejected by compile, and the message must mention SIMD.
  for (const char* file : {"markers.bleeding-edge.wasm", "features.bleeding-edge.wasm"}) {
    Host host(file);
    EXPECT_FALSE(host.compiled()) << file;
    EXPECT_NE(host.compile_error().find("SIMD"), std::string::npos) << host.compile_error();
  }
}

TEST(WasmMarkers, EdgeModulesFailTheWayTheHostReportsThem) {
  REQUIRE_EXAMPLES();
  const std::string request = R"({"args":[],"marker":"edge","value":"x"})";
  {
    Host host("edge.no_markers.wasm");
    // The module has no volp_markers export, so the failure comes from the export lookup, with
    // this exact message.
    auto r = host.markers();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "no export named \"volp_markers\"");
  }
  {
    Host host("edge.imports_func.wasm");
    ASSERT_TRUE(host.compiled());
    // Host instantiates without a Linker, so any function import is unresolved and instantiation
    // fails as Unlinkable before volp_markers can run.
    auto r = host.markers();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(fault_of(r.error()), Fault::Unlinkable);
    EXPECT_EQ(r.error().message, "unknown import: \"env\".\"host_log\"");
  }
  // These dereference the result directly and compare the module's raw bytes verbatim.
  EXPECT_EQ(*Host("edge.markers_empty.wasm").markers(), "[]");
  EXPECT_EQ(*Host("edge.markers_mixed.wasm").markers(), "[\"a\", 1]");
  {
    auto r = Host("edge.markers_len0.wasm").markers();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, "");
  }
  {
    // The returned location points past the memory's end, and memory.read reports it as a usage
    // fault, not a trap.
    auto r = Host("edge.markers_oob.wasm").markers();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(fault_of(r.error()), Fault::Usage);
  }
  {
    // The endless loop exhausts the fuel_per_call budget of the Store that apply creates.
    auto r = Host("edge.loop_forever.wasm").apply(request);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(trap_of(r.error()), Trap::OutOfFuel);
    EXPECT_EQ(r.error().message, "out of fuel");
  }
  {
    auto r = Host("edge.apply_trap.wasm").apply(request);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(trap_of(r.error()), Trap::Unreachable);
  }
  // An error object written by the module is an ordinary response; the host passes it through
  // without turning it into a failure.
  EXPECT_EQ(*Host("edge.apply_error.wasm").apply(request), R"({"error":"bad","value":1})");
}

TEST(WasmMarkers, CallsDoNotSeeEachOthersState) {
  REQUIRE_EXAMPLES();
  // Every application runs in a fresh instance: the bump allocator starts
  // over, so the same request lands at the same address and gives the same
  // answer however often it runs.
  Host host("markers.clang22.wasm");
  const std::string request = R"({"args":[],"marker":"upper","value":"hello"})";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(*host.apply(request), R"({"value":"HELLO"})");
}

}  // namespace
