// Loading and applying marker modules written for the purpose (the *.wat
// files of this folder, and marker lists built in code): every message in
// its order, every location check at its boundary, the size limits, and
// modules that loop, recurse, grow their memory or keep state.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "../wasm/module_builder.hpp"
#include "modules.hpp"
#include "volp/engine/wasm_markers.hpp"
#include "volp/limits.hpp"

using namespace volp;
using marker_test::text_module;

namespace {

// Shared empty argument list for calls that pass no arguments.
const std::vector<std::string> no_args;

// Loads an assembled module from this folder with default permissions. The expectation records the
// load error first, and then the test aborts, because *m would otherwise read a failed result.
WasmMarkerModule load(const std::string& name) {
  auto m = WasmMarkerModule::from_bytes(text_module(name), WasmPermissions{});
  EXPECT_TRUE(m.ok()) << name << ": " << m.error().message;
  if (!m.ok()) std::abort();
  return *m;
}

// Returns the load error message, or "(loaded)", so an expected failure can be compared as a
// single string.
std::string load_error(const std::vector<uint8_t>& bytes) {
  auto m = WasmMarkerModule::from_bytes(bytes, WasmPermissions{});
  return m.ok() ? "(loaded)" : m.error().message;
}

// Returns the apply error message, or "(applied)", for a call made with no arguments.
std::string apply_error(const WasmMarkerModule& m, const std::string& marker, const Value& value) {
  auto r = m.apply(marker, value, no_args);
  return r.ok() ? "(applied)" : r.error().message;
}

Value object(std::initializer_list<std::pair<const char*, Value>> entries) {
  Object o;
  for (const auto& [k, v] : entries) o.insert_or_assign(std::string(k), v);
  return Value(std::move(o));
}

// ---- Answers (responder.wat picks its answer by the value's first letter)

TEST(WasmMarkerModule, AnswersAndTheirChecks) {
  WasmMarkerModule m = load("responder");
  const struct {
    char selector;
    const char* error;  // nullptr: success with `value`
    Value value;
  } cases[] = {
      {'a', nullptr, Value(int64_t(5))},
      {'b', nullptr, Value(2.0)},
      {'c', "WASM marker 'm' error: bad", {}},
      {'d', nullptr, Value(int64_t(1))},
      {'e', "volp_apply output missing 'value' field", {}},
      {'f', "volp_apply output missing 'value' field", {}},
      {'g', nullptr,
       object({{"k", Value(Array{Value(1.5), Value(int64_t(-2)), Value("é"), Value(false), Value(Null{}),
                                 Value(Object{})})}})},
      {'h', nullptr, Value(18446744073709551615.0)},
      {'i', "volp_apply returned invalid UTF-8", {}},
      {'j', "volp_apply returned invalid JSON: expected value at line 1 column 11", {}},
      {'k', "volp_apply returned invalid length", {}},
      {'l', "volp_apply returned invalid length", {}},
      {'m', nullptr, Value(int64_t(1))},  // 262,144 bytes: the largest answer
      {'n', "volp_apply returned out-of-bounds pointer", {}},
      {'o', "volp_apply returned out-of-bounds pointer", {}},
      {'p', nullptr, Value(int64_t(7))},  // the last bytes of memory
      {'q', "volp_apply returned invalid JSON: number out of range at line 1 column 15", {}},
      {'r', nullptr, Value(Null{})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(1, c.selector));
    // The value is the selector letter followed by "...". A success is checked by equality and by
    // kind, so Float 2.0 and Int 2 are told apart.
    auto r = m.apply("m", Value(std::string(1, c.selector) + "..."), no_args);
    if (c.error) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message, c.error);
    } else {
      ASSERT_TRUE(r.ok()) << r.error().message;
      EXPECT_EQ(*r, c.value);
      EXPECT_EQ(r->kind(), c.value.kind());
    }
  }
}

// Here the request JSON is exactly max_wasm_exchange_bytes long. One byte more, from the value, an
// escape or an argument, is refused before the module runs.
TEST(WasmMarkerModule, RequestSizeLimitAtTheBoundary) {
  WasmMarkerModule m = load("responder");
  // {"args":[],"marker":"m","value":"..."} is 35 bytes besides the value.
  std::string fits(max_wasm_exchange_bytes - 35, 'x');
  // A leading 'a' makes the responder answer the Int 5, so success is visible in the result.
  fits[0] = 'a';
  ASSERT_EQ(marker_request_json("m", Value(fits), no_args).size(), max_wasm_exchange_bytes);
  auto r = m.apply("m", Value(fits), no_args);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(*r, Value(int64_t(5)));
  EXPECT_EQ(apply_error(m, "m", Value(fits + "x")), "marker input too large");
  // Escapes count: one quote is two bytes.
  std::string quoted = fits;
  // Replacing the last 'x' with a quote keeps the value's length, but the quote is written as \"
  // in the request, so the request is one byte over the limit.
  quoted.back() = '"';
  EXPECT_EQ(apply_error(m, "m", Value(quoted)), "marker input too large");
  // Arguments count too; a huge value of another kind is refused as well.
  EXPECT_EQ(m.apply("m", Value("a"), std::vector<std::string>{std::string(max_wasm_exchange_bytes, 'y')}).error().message,
            "marker input too large");
  // 100000 copies of 12345 give a text of about 600000 bytes, far past the limit, so sizes are
  // measured on the text form whatever the value's kind.
  EXPECT_EQ(apply_error(m, "m", Value(Array(100000, Value(int64_t(12345))))), "marker input too large");
}

// ---- Modules that misbehave

TEST(WasmMarkerModule, EndlessLoopsAndRecursionAreStopped) {
  // Fuel runs out for an endless loop, and call stack exhaustion stops unbounded recursion. Both
  // surface as "volp_apply failed" errors rather than hanging or crashing.
  EXPECT_EQ(apply_error(load("loop_forever"), "spin", Value("x")), "volp_apply failed: out of fuel");
  EXPECT_EQ(apply_error(load("recurse"), "deep", Value("x")), "volp_apply failed: call stack exhausted");
}

// "grow" runs out of fuel because memory growth costs fuel. A later "size" call still sees one
// page, so the failed call's growth does not reach the next call.
TEST(WasmMarkerModule, MemoryGrowthIsPaidForAndUndone) {
  WasmMarkerModule m = load("grow");
  EXPECT_EQ(m.markers(), (std::vector<std::string>{"grow", "size"}));
  EXPECT_EQ(apply_error(m, "grow", Value("x")), "volp_apply failed: out of fuel");
  auto size = m.apply("size", Value("x"), no_args);
  ASSERT_TRUE(size.ok()) << size.error().message;
  EXPECT_EQ(*size, Value(int64_t(1)));
  // Initial memory is paid for at instantiation: the whole ceiling is more
  // than a call's budget.
  EXPECT_EQ(load_error(text_module("huge_memory")), "WASM instantiation error: out of fuel");
}

// Five calls in a row all answer "262", so nothing a call leaves in the instance's state is seen
// by the next call.
TEST(WasmMarkerModule, EveryCallSeesAFreshInstance) {
  WasmMarkerModule m = load("fresh");
  for (int call = 0; call < 5; ++call) {
    auto r = m.apply("fresh", Value("x"), no_args);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(*r, Value("262")) << "call " << call;
  }
}

// "dear" exhausts its budget during instantiation, yet a later "cheap" call succeeds, so each call
// starts with a full budget of its own.
TEST(WasmMarkerModule, EveryCallPaysForItsInstantiation) {
  WasmMarkerModule m = load("start_burn");
  auto cheap = m.apply("cheap", Value("x"), no_args);
  ASSERT_TRUE(cheap.ok()) << cheap.error().message;
  EXPECT_EQ(apply_error(m, "dear", Value("x")), "volp_apply failed: out of fuel");
  EXPECT_TRUE(m.apply("cheap", Value("x"), no_args).ok());
}

// Import resolution, the memory export and the type of volp_markers are checked at load time. The
// types of volp_alloc and volp_apply are checked only when applying, so those modules load and
// fail on apply.
TEST(WasmMarkerModule, BrokenContractsInTheOrderTheyAreChecked) {
  EXPECT_EQ(load_error(text_module("imports")), "WASM instantiation error: unknown import: \"env\".\"log\"");
  EXPECT_EQ(load_error(text_module("hidden_memory")), "WASM module missing memory export");
  EXPECT_EQ(load_error(text_module("mistyped_markers")),
            "missing volp_markers export: function \"volp_markers\" has type () -> (i32), expected () -> (i64)");

  WasmMarkerModule mistyped_alloc = load("mistyped_alloc");
  EXPECT_EQ(apply_error(mistyped_alloc, "x", Value("x")),
            "missing volp_alloc export: function \"volp_alloc\" has type (i64) -> (i32), expected (i32) -> (i32)");
  // The request size is checked before the exports.
  EXPECT_EQ(apply_error(mistyped_alloc, "x", Value(std::string(max_wasm_exchange_bytes, 'x'))),
            "marker input too large");
  EXPECT_EQ(apply_error(load("mistyped_apply"), "x", Value("x")),
            "missing volp_apply export: function \"volp_apply\" has type (i32, i32) -> (i32), expected (i32, i32) -> (i64)");
  EXPECT_EQ(apply_error(load("missing_alloc"), "x", Value("x")),
            "missing volp_alloc export: no export named \"volp_alloc\"");

  WasmMarkerModule alloc = load("abi_breaks");
  // A 100-byte value makes this module's volp_alloc trap.
  EXPECT_EQ(apply_error(alloc, "alloc", Value(std::string(100, 'x'))), "volp_alloc failed: unreachable");
  // With a one-byte value, volp_alloc returns an address near 2^32. The write of the whole
  // request, whose length is computed here the same way, then falls outside the single 64 KiB
  // page.
  std::string request = marker_request_json("alloc", Value("x"), no_args);
  EXPECT_EQ(apply_error(alloc, "alloc", Value("x")),
            "memory write failed: write of " + std::to_string(request.size()) +
                " bytes at 4294967280 is out of bounds of memory of 65536 bytes");
}

// ---- Marker lists: one small module per list, built here

struct ListModule {
  // The data segment holds these bytes at address 1024.
  std::string text;   // the bytes at address 1024
  int64_t location;   // what volp_markers answers
  bool trap = false;  // volp_markers executes unreachable instead
};

// Builds the smallest module with the three exports. It has one memory page, and the list text
// sits at 1024. volp_markers returns a fixed packed location or traps, volp_alloc always returns
// 2048, and volp_apply returns 0.
std::vector<uint8_t> list_module(const ListModule& lm) {
  using namespace wasm_test;
  ModuleBuilder b;
  uint32_t markers = b.type({}, {ValType::I64});
  uint32_t alloc = b.type({ValType::I32}, {ValType::I32});
  uint32_t apply = b.type({ValType::I32, ValType::I32}, {ValType::I64});
  b.memory(1);
  b.data(1024, lm.text);
  b.func(markers, {}, lm.trap ? ops({Opcode::unreachable}) : i64_const(lm.location), "volp_markers");
  b.func(alloc, {}, i32_const(2048), "volp_alloc");
  b.func(apply, {}, i64_const(0), "volp_apply");
  return b.build();
}

// Packs an address into the high 32 bits and a length into the low 32 bits. For example, at(1024,
// 9) is 1024 << 32 | 9 = 4398046511113.
int64_t at(uint64_t address, uint64_t length) { return int64_t(address << 32 | length); }

// The length is checked before the bounds: at(0, max + 1) reports an invalid length although it
// also exceeds memory. at(end - 4, 5) ends at 65537, one byte past the page, and at(0xFFFFFFFF, 2)
// overflows 32-bit addressing. Both report an out-of-bounds pointer. A zero length and an empty
// list are refused as well.
TEST(WasmMarkerModule, MarkerListChecks) {
  const uint64_t end = 65536;
  const struct {
    ListModule module;
    const char* message;  // nullptr: loads
  } cases[] = {
      {{R"(["a","b"])", at(1024, 9)}, nullptr},
      {{"", 0, true}, "volp_markers() call failed: unreachable"},
      {{R"(["a"])", at(1024, 0)}, "volp_markers() returned invalid length"},
      {{R"(["a"])", at(0, max_wasm_exchange_bytes + 1)}, "volp_markers() returned invalid length"},
      {{R"(["a"])", at(end - 4, 5)}, "volp_markers() returned out-of-bounds pointer"},
      {{R"(["a"])", at(0xFFFFFFFF, 2)}, "volp_markers() returned out-of-bounds pointer"},
      {{"[\"\xff\"]", at(1024, 5)}, "volp_markers() returned invalid UTF-8"},
      {{R"(["a", 1])", at(1024, 8)}, "volp_markers() returned invalid JSON: item 1 is Int, expected a string"},
      {{R"({"a":1})", at(1024, 7)}, "volp_markers() returned invalid JSON: expected an array of strings"},
      {{R"(["a")", at(1024, 4)}, "volp_markers() returned invalid JSON: EOF while parsing a list at line 1 column 4"},
      {{R"([])", at(1024, 2)}, "volp_markers() returned empty list"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.module.text);
    std::string got = load_error(list_module(c.module));
    EXPECT_EQ(got, c.message ? c.message : "(loaded)");
  }
  // The last bytes of memory are a valid place for the list.
  using namespace wasm_test;
  ModuleBuilder b;
  b.memory(1);
  // The five bytes at 65531..65535 end exactly at the 65536-byte boundary.
  b.data(uint32_t(end - 5), R"(["z"])");
  b.func(b.type({}, {ValType::I64}), {}, i64_const(at(end - 5, 5)), "volp_markers");
  // This module exports only volp_markers, and it is loaded with two permissions set.
  auto m = WasmMarkerModule::from_bytes(b.build(), WasmPermissions{.fs_read = true, .env_read = true});
  ASSERT_TRUE(m.ok()) << m.error().message;
  EXPECT_EQ(m->markers(), std::vector<std::string>{"z"});
  // The permissions are stored as given; network, left unset, reads back as false.
  EXPECT_EQ(m->permissions(), (WasmPermissions{.fs_read = true, .network = false, .env_read = true}));
  // Without volp_alloc and volp_apply it loads; applying tells why it fails.
  EXPECT_EQ(apply_error(*m, "z", Value("x")), "missing volp_alloc export: no export named \"volp_alloc\"");
}

// The padding relies on max_wasm_module_bytes being 2097152, as the error message shows.
TEST(WasmMarkerModule, ModuleSizeLimitAtTheBoundary) {
  // A valid module padded with a custom section to exactly the limit loads;
  // one byte more is refused by the host before compiling.
  std::vector<uint8_t> base = text_module("responder");
  auto padded = [&](size_t total) {
    std::vector<uint8_t> b = base;
    // The content is what remains after the section id byte and its fixed 3-byte LEB128 size.
    // Three bytes hold up to 2^21 - 1, hence the check that follows.
    size_t content = total - b.size() - 1 - 3;  // section id, 3-byte size
    EXPECT_LT(content, size_t(1) << 21);
    b.push_back(0);                             // custom section
    // Each of the first two size bytes carries 7 bits with the continuation bit 0x80 set; the
    // third carries the top bits without it.
    b.push_back(uint8_t(0x80 | (content & 0x7F)));
    b.push_back(uint8_t(0x80 | ((content >> 7) & 0x7F)));
    b.push_back(uint8_t(content >> 14));
    b.push_back(1);  // name length
    b.push_back('x');
    // The name length byte, the name "x" and the zeros added by resize make up exactly `content`
    // bytes.
    b.resize(total, 0);
    return b;
  };
  EXPECT_EQ(load_error(padded(max_wasm_module_bytes)), "(loaded)");
  EXPECT_EQ(load_error(padded(max_wasm_module_bytes + 1)), "WASM module too large (2097153 bytes, max 2097152)");
  // Empty input, and the WebAssembly magic followed by an unsupported version 2, both fail at
  // compilation.
  EXPECT_EQ(load_error({}).rfind("WASM compile error: ", 0), 0u);
  EXPECT_EQ(load_error({0x00, 0x61, 0x73, 0x6d, 0x02, 0x00, 0x00, 0x00}).rfind("WASM compile error: ", 0), 0u);
}

// Four threads make 200 calls each on one module object. Every call must still answer "262", so
// concurrent calls do not share an instance.
TEST(WasmMarkerModule, OverlappingCallsGetTheirOwnInstances) {
  WasmMarkerModule m = load("fresh");
  std::vector<std::thread> threads;
  // Each thread counts into its own slot, so no counter is shared between threads.
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        auto r = m.apply("fresh", Value("x"), no_args);
        if (!r.ok() || !(*r == Value("262"))) ++wrong[t];
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

}  // namespace
