// The runtime of one resolution: modules registered by marker name, a name
// taken once, dispatch by name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../wasm/module_builder.hpp"
#include "modules.hpp"
#include "volp/engine/wasm_markers.hpp"

using namespace volp;

namespace {

const std::vector<std::string> no_args;

// A module listing `names` (a JSON array text); applying it fails at once.
WasmMarkerModule listing(const std::string& names) {
  using namespace wasm_test;
  ModuleBuilder b;
  b.memory(1);
  b.data(0, names);
  b.func(b.type({}, {ValType::I64}), {}, i64_const(int64_t(names.size())), "volp_markers");
  auto m = WasmMarkerModule::from_bytes(b.build(), WasmPermissions{});
  EXPECT_TRUE(m.ok()) << m.error().message;
  if (!m.ok()) std::abort();
  return *m;
}

WasmMarkerModule text(const std::string& name) {
  auto m = WasmMarkerModule::from_bytes(marker_test::text_module(name), WasmPermissions{});
  if (!m.ok()) std::abort();
  return *m;
}

TEST(WasmMarkerRuntime, NamesAreTakenOnce) {
  WasmMarkerRuntime rt;
  ASSERT_TRUE(rt.add(text("grow")).ok());                       // grow, size
  auto taken = rt.add(listing(R"(["new","size","grow"])"));
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error().message, "marker 'size' already registered by another module");  // first in list order
  auto twice = rt.add(listing(R"(["a","b","a"])"));
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error().message, "marker 'a' already registered by another module");
  // Nothing of a rejected module is registered.
  EXPECT_FALSE(rt.provides("new"));
  EXPECT_FALSE(rt.provides("b"));
  ASSERT_TRUE(rt.add(text("fresh")).ok());
  EXPECT_EQ(rt.modules.size(), 2u);
  EXPECT_EQ(rt.marker_index.at("grow"), 0u);
  EXPECT_EQ(rt.marker_index.at("size"), 0u);
  EXPECT_EQ(rt.marker_index.at("fresh"), 1u);
}

TEST(WasmMarkerRuntime, DispatchByName) {
  WasmMarkerRuntime rt;
  ASSERT_TRUE(rt.add(text("grow")).ok());
  ASSERT_TRUE(rt.add(text("fresh")).ok());
  EXPECT_TRUE(rt.provides("fresh"));
  EXPECT_FALSE(rt.provides("upper"));
  EXPECT_EQ(*rt.apply("fresh", Value(Null{}), no_args), Value("262"));
  EXPECT_EQ(*rt.apply("size", Value("x"), no_args), Value(int64_t(1)));
  auto none = rt.apply("upper", Value("x"), no_args);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message, "no WASM module provides marker 'upper'");
  // The value a key gets.
  EXPECT_EQ(rt.apply_or_error("size", Value("x"), no_args), Value(int64_t(1)));
  EXPECT_EQ(rt.apply_or_error("grow", Value("x"), no_args), Value("WASM_ERR: volp_apply failed: out of fuel"));
  EXPECT_EQ(rt.apply_or_error("upper", Value("x"), no_args), Value("WASM_ERR: no WASM module provides marker 'upper'"));
}

}  // namespace
