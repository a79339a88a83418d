// The clang-built example modules through the marker host: every case of
// their cases files with every compiler build, and the edge modules that
// break the contract one way each. Skipped when the examples are absent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules.hpp"
#include "volp/engine/wasm_markers.hpp"
#include "volp/json_reader.hpp"

using namespace volp;
using marker_test::example;

namespace {

struct Variant {
  const char* source;  // markers or features
  const char* build;
};

const Variant variants[] = {
    {"markers", "mvp"},     {"markers", "features"}, {"markers", "clang19"}, {"markers", "clang22"},
    {"features", "mvp"},    {"features", "features"}, {"features", "clang19"}, {"features", "clang22"},
    {"features", "clang22-mv"},
};

// The request as the engine would send it, when the case's request is one.
struct Request {
  std::string marker;
  std::string value;
  std::vector<std::string> args;
};
std::optional<Request> engine_request(const std::string& text) {
  auto json = read_json(text);
  if (!json.ok() || !json->is_object()) return std::nullopt;
  const Object& o = json->as_object();
  const Value *marker = o.find("marker"), *value = o.find("value"), *args = o.find("args");
  if (o.size() != 3 || !marker || !marker->is_string() || !value || !value->is_string() || !args ||
      !args->is_array()) {
    return std::nullopt;
  }
  Request r{marker->as_string(), value->as_string(), {}};
  for (const Value& a : args->as_array()) {
    if (!a.is_string()) return std::nullopt;
    r.args.push_back(a.as_string());
  }
  return r;
}

TEST(WasmMarkerExamples, EveryBuildAnswersEveryCase) {
  SKIP_WITHOUT_EXAMPLES();
  size_t applied = 0, same_request = 0;
  for (const Variant& v : variants) {
    std::string file = std::string(v.source) + "." + v.build + ".wasm";
    SCOPED_TRACE(file);
    auto module = WasmMarkerModule::from_bytes(example(file), WasmPermissions{});
    ASSERT_TRUE(module.ok()) << module.error().message;
    auto doc = read_json(marker_test::read_text(marker_test::examples_dir() / (std::string(v.source) + ".cases.json")));
    ASSERT_TRUE(doc.ok());
    const Object& cases_file = doc->as_object();
    // The marker list, as the module wrote it.
    auto listed = read_json(cases_file.find("markers")->as_string());
    ASSERT_TRUE(listed.ok());
    ASSERT_EQ(module->markers().size(), listed->as_array().size());
    for (size_t i = 0; i < module->markers().size(); ++i) {
      EXPECT_EQ(module->markers()[i], listed->as_array()[i].as_string());
    }
    for (const Value& c : cases_file.find("cases")->as_array()) {
      const Object& tc = c.as_object();
      SCOPED_TRACE(tc.find("note")->as_string());
      const std::string& request_text = tc.find("request")->as_string();
      std::optional<Request> request = engine_request(request_text);
      if (!request) continue;  // not a request the engine sends (or one it cannot decode)
      if (marker_request_json(request->marker, Value(request->value), request->args) == request_text) ++same_request;
      // Straight to the module: the cases include markers it does not list.
      auto got = module->apply(request->marker, Value(request->value), request->args);
      auto response = read_json(tc.find("response")->as_string());
      ASSERT_TRUE(response.ok());
      const Object& answer = response->as_object();
      if (const Value* error = answer.find("error")) {
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error().message, "WASM marker '" + request->marker + "' error: " + error->as_string());
      } else {
        ASSERT_TRUE(got.ok()) << got.error().message;
        EXPECT_EQ(*got, *answer.find("value"));
        EXPECT_EQ(got->kind(), answer.find("value")->kind());
      }
      ++applied;
    }
  }
  // Per build of markers.c: 17 cases, of which 3 are not engine requests
  // (not an object, no value, a number value) and 1 cannot be decoded (a
  // lone surrogate); of features.c all 22.
  EXPECT_EQ(applied, 4u * 13u + 5u * 22u);
  // Three requests of markers.c spell characters the engine writes as they
  // are with \u escapes, or escape \b, \f and "/" their own way; every other
  // request is byte for byte the engine's.
  EXPECT_EQ(same_request, 4u * 10u + 5u * 22u);
}

TEST(WasmMarkerExamples, SimdBuildsAreRefusedWhenCompiled) {
  SKIP_WITHOUT_EXAMPLES();
  for (const char* file : {"markers.bleeding-edge.wasm", "features.bleeding-edge.wasm"}) {
    auto m = WasmMarkerModule::from_bytes(example(file), WasmPermissions{});
    ASSERT_FALSE(m.ok()) << file;
    EXPECT_EQ(m.error().message.rfind("WASM compile error: ", 0), 0u) << m.error().message;
    EXPECT_NE(m.error().message.find("SIMD"), std::string::npos) << m.error().message;
  }
}

TEST(WasmMarkerExamples, EdgeModulesFailWithTheirMessages) {
  SKIP_WITHOUT_EXAMPLES();
  const struct {
    const char* file;
    const char* message;
    bool prefix_only;
  } load_failures[] = {
      {"edge.no_markers.wasm", "missing volp_markers export: no export named \"volp_markers\"", false},
      {"edge.imports_func.wasm", "WASM instantiation error: ", true},
      {"edge.markers_len0.wasm", "volp_markers() returned invalid length", false},
      {"edge.markers_empty.wasm", "volp_markers() returned empty list", false},
      {"edge.markers_mixed.wasm", "volp_markers() returned invalid JSON: ", true},
      {"edge.markers_oob.wasm", "volp_markers() returned out-of-bounds pointer", false},
  };
  for (const auto& c : load_failures) {
    auto m = WasmMarkerModule::from_bytes(example(c.file), WasmPermissions{});
    ASSERT_FALSE(m.ok()) << c.file;
    if (c.prefix_only) {
      EXPECT_EQ(m.error().message.rfind(c.message, 0), 0u) << c.file << ": " << m.error().message;
    } else {
      EXPECT_EQ(m.error().message, c.message) << c.file;
    }
  }
  const struct {
    const char* file;
    const char* message;
  } apply_failures[] = {
      {"edge.loop_forever.wasm", "volp_apply failed: out of fuel"},
      {"edge.apply_trap.wasm", "volp_apply failed: unreachable"},
      {"edge.apply_error.wasm", "WASM marker 'edge' error: bad"},
  };
  for (const auto& c : apply_failures) {
    auto m = WasmMarkerModule::from_bytes(example(c.file), WasmPermissions{});
    ASSERT_TRUE(m.ok()) << c.file << ": " << m.error().message;
    ASSERT_EQ(m->markers(), std::vector<std::string>{"edge"});
    for (int call = 0; call < 2; ++call) {  // the instance that failed is not reused as it was
      auto r = m->apply("edge", Value("x"), {});
      ASSERT_FALSE(r.ok()) << c.file;
      EXPECT_EQ(r.error().message, c.message) << c.file;
    }
  }
}

TEST(WasmMarkerExamples, UpperAfterFailuresAndGrowth) {
  // A call that grows the memory (20,000-byte value), then short ones: each
  // sees the module as instantiated.
  SKIP_WITHOUT_EXAMPLES();
  auto m = WasmMarkerModule::from_bytes(example("markers.clang22.wasm"), WasmPermissions{});
  ASSERT_TRUE(m.ok());
  std::string big(20000, 'q');
  auto r = m->apply("upper", Value(big), {});
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->as_string(), std::string(20000, 'Q'));
  for (std::string s : {"a", "hello", ""}) {
    auto small = m->apply("reverse", Value(s), {});
    ASSERT_TRUE(small.ok());
    EXPECT_EQ(small->as_string(), std::string(s.rbegin(), s.rend()));
  }
  // Non-string values travel as their text.
  EXPECT_EQ(m->apply("upper", Value(Array{Value("ab"), Value(1.5)}), {})->as_string(), "[AB,1.5]");
  EXPECT_EQ(m->apply("upper", Value(Secret{"pw"}), {})->as_string(), "PW");
}

}  // namespace
