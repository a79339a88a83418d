// Module markers in documents: which piece of a chain is the marker and
// which are its arguments, what a key gets back, secrets, the budget, a
// fresh instance for every application, and modules that break the
// contract.
#include <string>

#include "support.hpp"
#include "volp/engine/helpers.hpp"
#include "volp/engine/limits.hpp"

namespace package_test {
namespace {

// "k7" and the like.
std::string key(int i) { return std::string("k").append(std::to_string(i)); }

World with_modules() {
  World w;
  w.marker_package("@acme/echo", wat("echo"));
  w.marker_package("@acme/blame", wat("blame"));
  w.marker_package("@acme/fresh", wat("fresh"));
  w.marker_package("@acme/hostile", wat("hostile"));
  return w;
}

constexpr const char* uses = "!active\n!use @acme/echo\n!use @acme/blame\n!use @acme/fresh\n!use @acme/hostile\n";

// The request a key's marker sent, as the echo module gives it back.
std::string request_of(World& w, const std::string& line, Options options = {}) {
  Value tree = w.resolve(uses + line + "\n", options);
  return to_json(at(tree, "k"));
}

TEST(ModuleMarkers, TheMarkerAndItsArguments) {
  World w = with_modules();
  Options options;
  options.env.emplace();
  (*options.env)["X"] = "from env";
  struct Case {
    const char* line;
    const char* sent;  // the request, or the value the key keeps
  } cases[] = {
      {"k:echo hello", R"({"args":[],"marker":"echo","value":"hello"})"},
      {"k:echo:a::b c", R"({"args":["a","","b"],"marker":"echo","value":"c"})"},
      {"k:echo 42", R"({"args":[],"marker":"echo","value":"42"})"},
      {"k:echo 2.50", R"({"args":[],"marker":"echo","value":"2.5"})"},
      {"k:echo true", R"({"args":[],"marker":"echo","value":"true"})"},
      {"k:echo\n  a x\n  b\n    - 1\n    - y", R"({"args":[],"marker":"echo","value":"{\"a\":x,\"b\":[1,y]}"})"},
      {"k:echo \"quoted\" text\\ here", R"({"args":[],"marker":"echo","value":"\"quoted\" text\\ here"})"},
      // Built-in names are passed over, even one the module lists ("env").
      {"k:env:echo X", R"({"args":[],"marker":"echo","value":"from env"})"},
      {"k:env:default:x:echo:y X", R"({"args":["y"],"marker":"echo","value":"from env"})"},
      {"k:template:vision:audio v", R"("v")"},
      // Pieces no module provides are passed over; the first that one
      // provides is the marker, and every piece after it an argument.
      {"k:unknown:echo:blame:template v", R"({"args":["blame","template"],"marker":"echo","value":"v"})"},
      {"k:unknown v", R"("v")"},
      // "2" is round's argument, and also a marker of the echo module; round
      // runs first (step 16), then the module.
      {"k:round:2:echo 3.14159", R"({"args":["echo"],"marker":"2","value":"3.14"})"},
      // "sort" has a block but is not a built-in name: a module may provide it.
      {"k:sort:desc hello", R"({"args":["desc"],"marker":"sort","value":"hello"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(request_of(w, c.line, options), c.sent);
  }
}

TEST(ModuleMarkers, AtMostOneModuleMarkerPerKey) {
  World w = with_modules();
  EXPECT_EQ(request_of(w, "k:echo:blame v"), R"({"args":["blame"],"marker":"echo","value":"v"})");
  EXPECT_EQ(request_of(w, "k:blame:echo v"),
            R"("WASM_ERR: WASM marker 'blame' error: {'args':['echo'],'marker':'blame','value':'v'}")");
}

TEST(ModuleMarkers, OnlyWithARuntime) {
  World w;
  w.file("volp_packages/@acme/doc/src/main.volp", "a 1\n");
  // A package document gives no runtime; the chain stays as written.
  EXPECT_EQ(w.json("!active\n!use @acme/doc\nk:echo v\n"), R"({"doc":{"a":1},"k":"v"})");
}

TEST(ModuleMarkers, WhatAModuleMakesOfASecretIsASecret) {
  World w = with_modules();
  w.marker_package("@acme/fresh2", wat("fresh"));
  Options options;
  options.env.emplace();
  (*options.env)["PW"] = "s3cret";
  Value tree = w.resolve(std::string(uses) +
                             "echoed:env:secret:echo PW\n"
                             "blamed:env:secret:blame PW\n"
                             "plain:blame s3cret\n"
                             "counted:env:secret:fresh PW\n"
                             "inner:echo\n"
                             "  pw:env:secret PW\n",
                         options);
  const Value& echoed = at(tree, "echoed");
  ASSERT_TRUE(echoed.is_secret()) << to_json(tree);
  EXPECT_NE(echoed.as_secret().text.find("s3cret"), std::string::npos);  // the real text is kept
  // A module's own error text may quote what it was given: masked for a secret.
  EXPECT_EQ(at(tree, "blamed"), Value("WASM_ERR: WASM marker 'blame' error: [SECRET]"));
  EXPECT_EQ(at(tree, "plain"),
            Value("WASM_ERR: WASM marker 'blame' error: {'args':[],'marker':'blame','value':'s3cret'}"));
  // A text made from a secret, and a secret anywhere inside an object.
  EXPECT_EQ(at(tree, "counted"), Value(Secret{"262"}));
  EXPECT_TRUE(at(tree, "inner").is_secret());
  std::string json = to_json(tree);
  EXPECT_EQ(json.find("s3cret"), json.rfind("s3cret"));  // only in "plain"
}

TEST(ModuleMarkers, ResultsArePaidForFromTheBudget) {
  World w = with_modules();
  std::string doc = uses;
  for (int i = 0; i < 200; ++i) doc.append(key(i)).append(":echo ").append(1000, 'v').append("\n");
  Value tree = w.resolve(doc, {}, 256 << 10);
  size_t refused = 0;
  for (const ObjectEntry& e : tree.as_object()) {
    if (e.value.is_string() && e.value.as_string().starts_with(limit_error_prefix)) ++refused;
  }
  EXPECT_GT(refused, 0u);
  EXPECT_LT(refused, 200u);
}

TEST(ModuleMarkers, EveryApplicationSeesAFreshInstance) {
  // Keys at every level, in a list, in an included document and in many
  // resolutions: the module never sees what an earlier call did.
  World w = with_modules();
  w.file("inc.volp", "!active\nk:fresh\n");
  std::string doc = std::string(uses) + "!include inc.volp inc\nfrom {k:inc}\nlist\n  - name x\n    a:fresh\n";
  for (int i = 0; i < 30; ++i) doc.append(key(i)).append(":fresh\n");
  doc += "nested\n  deeper\n    k:fresh\n    grown:grow\n    after:fresh\n";
  for (int round = 0; round < 3; ++round) {
    Value tree = w.resolve(doc);
    for (int i = 0; i < 30; ++i) EXPECT_EQ(at(tree, key(i)), Value("262"));
    EXPECT_EQ(at(tree, "from"), Value("262"));
    EXPECT_EQ(to_json(at(tree, "list")), R"([{"a":"262","name":"x"}])");
    EXPECT_EQ(to_json(at(tree, "nested")),
              R"({"deeper":{"after":"262","grown":"WASM_ERR: volp_apply failed: out of fuel","k":"262"}})");
  }
}

TEST(ModuleMarkers, ModulesThatBreakTheContract) {
  World w = with_modules();
  w.marker_package("@acme/typo", wat("mistyped"));
  const std::string doc = std::string(uses) +
                          "!use @acme/typo\n"
                          "loop:loop\ndeep:deep\ngrow:grow\noob:oob\nzero:zero\nhuge:huge\nedge:edge\n"
                          "utf8:utf8\njson:json\nnone:none\ntrap:trap\ntypo:typo\nafter:fresh\n";
  struct Case {
    const char* key;
    const char* starts;
  } cases[] = {
      {"loop", "WASM_ERR: volp_apply failed: out of fuel"},
      {"deep", "WASM_ERR: volp_apply failed: "},
      {"grow", "WASM_ERR: volp_apply failed: out of fuel"},
      {"oob", "WASM_ERR: volp_apply returned out-of-bounds pointer"},
      {"zero", "WASM_ERR: volp_apply returned invalid length"},
      {"huge", "WASM_ERR: volp_apply returned invalid length"},
      {"edge", "WASM_ERR: volp_apply returned invalid JSON: "},  // 262,144 bytes is a valid length
      {"utf8", "WASM_ERR: volp_apply returned invalid UTF-8"},
      {"json", "WASM_ERR: volp_apply returned invalid JSON: "},
      {"none", "WASM_ERR: volp_apply output missing 'value' field"},
      {"trap", "WASM_ERR: volp_apply failed: "},
      {"typo", "WASM_ERR: missing volp_apply export: "},
      {"after", "262"},
  };
  for (int round = 0; round < 2; ++round) {
    Value tree = w.resolve(doc);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.key);
      const Value& v = at(tree, c.key);
      ASSERT_TRUE(v.is_string());
      EXPECT_TRUE(v.as_string().starts_with(c.starts)) << v.as_string();
    }
  }
}

TEST(ModuleMarkers, PackageDocumentsLoadTheirOwnMarkers) {
  World w = with_modules();
  // A package document finds its packages from its own directory; with an
  // absolute packages directory, in the same place as the document.
  Options options;
  options.packages_dir = "/work/volp_packages";
  w.file("volp_packages/@acme/conf/src/main.volp", "!active\n!use @acme/echo\nk:echo inner\n");
  w.file("volp_packages/@acme/bare/src/main.volp", "!active\nk:echo bare\n");
  w.file("inc.volp", "!active\nk:echo included\n");
  Value tree = w.resolve("!active\n!use @acme/conf\n!use @acme/bare\n!use @acme/echo\nm:import inc.volp\n", options);
  EXPECT_EQ(to_json(at(tree, "conf")), R"({"k":{"args":[],"marker":"echo","value":"inner"}})");
  // Package documents are loaded before the document's own modules are:
  // they see only the markers of the packages they use themselves.
  EXPECT_EQ(to_json(at(tree, "bare")), R"({"k":"bare"})");
  // An included document sees the markers of the document that includes it.
  EXPECT_EQ(to_json(at(tree, "m")), R"({"k":{"args":[],"marker":"echo","value":"included"}})");
}

TEST(ModuleMarkers, ExampleModulesThroughTheEngine) {
  SKIP_WITHOUT_EXAMPLES();
  World w;
  w.marker_package("@ex/markers", as_text(marker_test::example("markers.clang19.wasm")));
  w.marker_package("@ex/features", as_text(marker_test::example("features.clang22.wasm")));
  EXPECT_EQ(w.json("!active\n!use @ex/markers\n!use @ex/features\n"
                   "a:upper hello\nb:reverse:x h\xc3\xa9llo\nc:sum:1.5:2.25:3 0\nd:sort:desc hello\n"
                   "e:repeat:1001 xy\n"),
            "{\"a\":\"HELLO\",\"b\":\"oll\xc3\xa9h\",\"c\":6,\"d\":\"ollhe\","
            "\"e\":\"WASM_ERR: WASM marker 'repeat' error: count out of range\"}");
}

}  // namespace
}  // namespace package_test
