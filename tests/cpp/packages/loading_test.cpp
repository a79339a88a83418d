// Package loading: what a manifest makes of a package, which files are read,
// what a failure leaves under the alias, and the layouts that must load
// nothing (a path out of the packages directory, a broken manifest, a
// package that uses itself).
#include <string>
#include <vector>

#include "support.hpp"
#include "volp/engine/limits.hpp"

namespace package_test {
namespace {

// What one package turned into: "doc <where>" for a document (its "where"
// entry), "markers <names>" for a marker module, "nothing", or the alias's
// text (an error).
std::string outcome(const PackageLoad& load, const std::string& alias = "p") {
  std::string out;
  if (load.runtime) {
    out = "markers";
    for (const WasmMarkerModule& m : load.runtime->modules) {
      for (const std::string& name : m.markers()) out += " " + name;
    }
  }
  if (const Value* v = load.values.find(alias)) {
    if (!out.empty()) out += "; ";
    if (v->is_object() && v->as_object().find("where")) {
      out += "doc " + v->as_object().find("where")->as_string();
    } else {
      out += to_json(*v);
    }
  }
  return out.empty() ? "nothing" : out;
}

// The package @acme/p with two documents and two modules to choose from.
World acme_package() {
  World w;
  const std::string p = "volp_packages/@acme/p/";
  w.file(p + "src/main.volp", "where src-main\n");
  w.file(p + "lib/doc.volp", "where lib-doc\n");
  w.file(p + "doc.volp", "where doc\n");
  w.file(p + "src/main.wasm", wat("fresh"));
  w.file(p + "lib/markers.wasm", wat("echo"));
  return w;
}

TEST(PackageManifest, DecidesTheKindAndTheFile) {
  const std::string echo = "markers echo env sort 2";
  struct Case {
    const char* manifest;  // nullptr: no manifest
    std::string expected;
  } cases[] = {
      {nullptr, "doc src-main"},
      {"", "doc src-main"},
      {"type markers", "markers fresh"},
      {"  type markers \r\n", "markers fresh"},
      {"name acme\r\ntype markers\r\nversion 2\r\n", "markers fresh"},
      {"type  markers", "doc src-main"},   // two blanks
      {"Type Markers", "doc src-main"},
      {"main lib/markers.wasm", echo},
      {"main lib/doc.volp", "doc lib-doc"},
      {"entry doc.volp", "doc doc"},
      {"wasm lib/markers.wasm", "doc src-main"},  // "wasm" alone does not make a marker package
      {"type markers\nwasm lib/markers.wasm", echo},
      {"type markers\nmain lib/doc.volp", "markers fresh"},  // not a module: the default one
      {"main   lib/markers.wasm  \nwasm src/main.wasm", echo},  // the first line that names one
      {"wasm src/main.wasm\nmain lib/markers.wasm", "markers fresh"},
      {"wasm \ntype markers", "markers fresh"},  // an empty path names nothing
      {"entry doc.volp\nmain lib/doc.volp", "doc doc"},
      {"main \nentry doc.volp", "doc doc"},
      {"main lib/doc.volp\nentry doc.volp", "doc lib-doc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.manifest ? c.manifest : "(no manifest)");
    World w = acme_package();
    if (c.manifest) w.file("volp_packages/@acme/p/volp-pkg.volp", c.manifest);
    EXPECT_EQ(outcome(w.load("!use @acme/p")), c.expected);
  }
}

TEST(PackageManifest, UnreadableManifestsCountAsEmpty) {
  const std::string manifest = "volp_packages/@acme/p/volp-pkg.volp";
  const std::string marker_line = "type markers\n";
  {
    World w = acme_package();
    w.file(manifest, "type markers\n\xff\xfe\x00\x01");  // binary
    EXPECT_EQ(outcome(w.load("!use @acme/p")), "doc src-main");
  }
  {
    World w = acme_package();
    w.host.add_dir(manifest);
    EXPECT_EQ(outcome(w.load("!use @acme/p")), "doc src-main");
  }
  {
    World w = acme_package();
    w.host.add_special(manifest);  // a FIFO: refused, never waited on
    EXPECT_EQ(outcome(w.load("!use @acme/p")), "doc src-main");
  }
  {
    // At the engine's file limit it is read; one byte more and it is not.
    World w = acme_package();
    std::string text = marker_line + std::string(max_file_bytes - marker_line.size(), ' ');
    w.file(manifest, text);
    EXPECT_EQ(outcome(w.load("!use @acme/p")), "markers fresh");
    w.file(manifest, text + " ");
    EXPECT_EQ(outcome(w.load("!use @acme/p")), "doc src-main");
  }
}

TEST(PackageManifest, PermissionsAreRecorded) {
  struct Case {
    const char* lines;
    WasmPermissions expected;
  } cases[] = {
      {"", {}},
      {"permissions fs_read, env_read , bogus", {.fs_read = true, .env_read = true}},
      {"permissions network\npermissions fs_read", {.network = true}},  // the first line counts
      {"  permissions   network,network,  \r", {.network = true}},
      {"permissions", {}},
      {"Permissions fs_read", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    World w = acme_package();
    w.file("volp_packages/@acme/p/volp-pkg.volp", std::string("type markers\n") + c.lines + "\n");
    PackageLoad load = w.load("!use @acme/p");
    ASSERT_TRUE(load.runtime);
    EXPECT_EQ(load.runtime->modules.at(0).permissions(), c.expected);
  }
}

TEST(PackageLoading, MissingFilesAreSkipped) {
  World w;
  EXPECT_EQ(outcome(w.load("!use @acme/p")), "nothing");  // no packages directory at all
  w.host.add_dir("volp_packages/@acme/p");
  EXPECT_EQ(outcome(w.load("!use @acme/p")), "nothing");  // an empty package
  w.file("volp_packages/@acme/p/volp-pkg.volp", "type markers\n");
  EXPECT_EQ(outcome(w.load("!use @acme/p")), "nothing");  // no module
  w.host.add_dir("volp_packages/@acme/p/src/main.wasm");
  EXPECT_EQ(outcome(w.load("!use @acme/p")), "nothing");  // a directory where the module should be

  World docs;
  docs.host.add_special("volp_packages/@acme/p/src/main.volp");
  EXPECT_EQ(outcome(docs.load("!use @acme/p")), "nothing");
  docs.file("volp_packages/@acme/q/src/main.volp", "where \xff\n");  // not UTF-8
  EXPECT_EQ(outcome(docs.load("!use @acme/q", {}), "q"), "nothing");

  World fifo;
  fifo.file("volp_packages/@acme/p/volp-pkg.volp", "type markers\n");
  fifo.host.add_special("volp_packages/@acme/p/src/main.wasm");
  EXPECT_EQ(outcome(fifo.load("!use @acme/p")), "nothing");
}

TEST(PackageLoading, DocumentEntrySizeLimit) {
  World w;
  const std::string head = "where big\n";
  std::string text = head + std::string(max_file_bytes - head.size(), '\n');
  w.file("volp_packages/@acme/p/src/main.volp", text);
  EXPECT_EQ(outcome(w.load("!use @acme/p")), "doc big");
  w.file("volp_packages/@acme/p/src/main.volp", text + "\n");
  EXPECT_EQ(outcome(w.load("!use @acme/p")), "nothing");
}

// A valid module grown to `size` bytes with a custom section at its end.
std::string padded_module(size_t size) {
  std::string m = wat("fresh");
  // id 0, a 5-byte padded size, a name of length 1 ("p"), then filler.
  size_t payload = size - m.size() - 6;
  std::string section(1, '\0');
  for (int i = 0; i < 4; ++i) section.push_back(char(((payload >> (7 * i)) & 0x7F) | 0x80));
  section.push_back(char(payload >> 28));
  section += '\x01';
  section += 'p';
  section.append(payload - 2, 'x');
  m += section;
  EXPECT_EQ(m.size(), size);
  return m;
}

TEST(PackageLoading, RejectedModulesLeaveTheirMessageUnderTheAlias) {
  World w;
  w.marker_package("@acme/garbage", "not a module");
  w.marker_package("@acme/imports", wat("imports"));
  w.marker_package("@acme/fits", padded_module(max_wasm_module_bytes));
  w.marker_package("@acme/over", padded_module(max_wasm_module_bytes + 1));
  w.marker_package("@acme/huge", std::string(5 << 20, 'x'));
  Value tree = w.resolve(
      "!active\n!use @acme/garbage\n!use @acme/imports\n!use @acme/fits\n!use @acme/over\n!use @acme/huge\n"
      "a:fresh\nb:logged x\n");
  EXPECT_TRUE(at(tree, "garbage").as_string().starts_with("WASM_ERR: WASM compile error: ")) << to_json(tree);
  EXPECT_TRUE(at(tree, "imports").as_string().starts_with("WASM_ERR: WASM instantiation error: "));
  EXPECT_EQ(tree.as_object().find("fits"), nullptr);  // a module that loads records nothing
  EXPECT_EQ(at(tree, "over"), Value("WASM_ERR: WASM module too large (2097153 bytes, max 2097152)"));
  EXPECT_EQ(at(tree, "huge"), Value("WASM_ERR: WASM module too large (5242880 bytes, max 2097152)"));
  EXPECT_EQ(at(tree, "a"), Value("262"));  // the padded module's marker
  EXPECT_EQ(at(tree, "b"), Value("x"));    // a rejected module provides nothing
}

TEST(PackageLoading, MarkerNamesAreTakenOnce) {
  World w;
  w.marker_package("@acme/first", wat("fresh"));
  w.marker_package("@acme/again", wat("fresh"));
  w.marker_package("@acme/echo", wat("echo"));
  w.marker_package("@acme/twice", wat("twice"));
  Value tree = w.resolve("!active\n!use @acme/first\n!use @acme/again\n!use @acme/echo\n!use @acme/twice\nx:fresh\n");
  EXPECT_EQ(at(tree, "again"), Value("WASM_ERR: marker 'fresh' already registered by another module"));
  EXPECT_EQ(at(tree, "twice"), Value("WASM_ERR: marker 'echo' already registered by another module"));
  EXPECT_EQ(at(tree, "x"), Value("262"));  // the first keeps its marker

  PackageLoad alone = w.load("!use @acme/twice");
  EXPECT_EQ(to_json(Value(alone.values)), R"({"twice":"WASM_ERR: marker 'solo' already registered by another module"})");
  EXPECT_FALSE(alone.runtime);  // none of its markers registered, so no runtime at all

  PackageLoad both = w.load("!use @acme/echo\n!use @acme/twice");
  ASSERT_TRUE(both.runtime);
  EXPECT_EQ(both.runtime->modules.size(), 1u);
  EXPECT_FALSE(both.runtime->provides("solo"));
}

TEST(PackageLoading, AModuleIsReadAndCompiledOncePerCall) {
  World w;
  w.marker_package("@acme/echo", wat("echo"));
  w.file("volp_packages/@acme/nested/src/main.volp", "!active\n!use @acme/echo\nk:echo v\n");
  Options options;
  options.packages_dir = "/work/volp_packages";
  size_t before = w.host.reads;
  Value tree = w.resolve("!active\n!use @acme/echo as a\n!use @acme/echo as b\n!use @acme/nested\n", options);
  // The echo manifest three times, the nested document, and the module once.
  EXPECT_EQ(w.host.reads - before, 5u);
  EXPECT_EQ(at(tree, "b"), Value("WASM_ERR: marker 'echo' already registered by another module"));
  EXPECT_EQ(to_json(at(tree, "nested")), R"({"k":{"args":[],"marker":"echo","value":"v"}})");
}

TEST(PackageLoading, ConfinedToThePackagesDirectory) {
  // Every layout below names a file outside /work/volp_packages, which must
  // not be read: the package counts as missing.
  auto outside = [](World& w) {
    w.file("outside/src/main.volp", "where outside\n");
    w.file("outside/doc.volp", "where outside\n");
    w.file("outside/fresh.wasm", wat("fresh"));
    w.file("outside/volp-pkg.volp", "type markers\nwasm fresh.wasm\n");
    w.host.add_dir("volp_packages/@acme/p");
  };
  struct Case {
    const char* note;
    std::string use;
    void (*layout)(World&);
  } cases[] = {
      {"'..' in the reference", "@acme/../../outside", [](World&) {}},
      {"'..' in a missing reference", "@acme/../../nowhere", [](World&) {}},
      {"the package directory is a link out", "@acme/link",
       [](World& w) { w.host.add_symlink("volp_packages/@acme/link", "/work/outside"); }},
      {"a relative link out", "@acme/up",
       [](World& w) { w.host.add_symlink("volp_packages/@acme/up", "../../outside"); }},
      {"the entry is a link out", "@acme/p",
       [](World& w) { w.host.add_symlink("volp_packages/@acme/p/src/main.volp", "/work/outside/doc.volp"); }},
      {"the module is a link out", "@acme/p",
       [](World& w) {
         w.file("volp_packages/@acme/p/volp-pkg.volp", "type markers\n");
         w.host.add_symlink("volp_packages/@acme/p/src/main.wasm", "/work/outside/fresh.wasm");
       }},
      {"a rooted entry", "@acme/p",
       [](World& w) { w.file("volp_packages/@acme/p/volp-pkg.volp", "main /work/outside/doc.volp\n"); }},
      {"a rooted module", "@acme/p",
       [](World& w) { w.file("volp_packages/@acme/p/volp-pkg.volp", "wasm /work/outside/fresh.wasm\ntype markers\n"); }},
      {"'..' in the entry", "@acme/p",
       [](World& w) { w.file("volp_packages/@acme/p/volp-pkg.volp", "entry ../../../outside/doc.volp\n"); }},
      {"'..' in the module", "@acme/p",
       [](World& w) { w.file("volp_packages/@acme/p/volp-pkg.volp", "main ../../../outside/fresh.wasm\n"); }},
      {"a NUL in the entry", "@acme/p",
       [](World& w) {
         w.file("volp_packages/@acme/p/x", "where inside\n");
         w.file("volp_packages/@acme/p/volp-pkg.volp", std::string("entry x\0/../../../../outside/doc.volp\n", 38));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    World w;
    outside(w);
    c.layout(w);
    std::string alias = c.use.substr(c.use.rfind('/') + 1);
    EXPECT_EQ(outcome(w.load("!use " + c.use), alias), "nothing");
  }

  // A manifest that is a link out is not read: the package keeps its defaults.
  World w = acme_package();
  outside(w);
  w.host.add_symlink("volp_packages/@acme/p/volp-pkg.volp", "/work/outside/volp-pkg.volp");
  EXPECT_EQ(outcome(w.load("!use @acme/p")), "doc src-main");

  // Within the packages directory, a package may name another's file.
  World sibling = acme_package();
  sibling.file("volp_packages/@acme/q/volp-pkg.volp", "main ../p/lib/doc.volp\n");
  EXPECT_EQ(outcome(sibling.load("!use @acme/q"), "q"), "doc lib-doc");
  // And the caller may put the packages directory anywhere.
  World elsewhere;
  elsewhere.file("/srv/pkgs/@acme/p/src/main.volp", "where srv\n");
  Options options;
  options.packages_dir = "/srv/pkgs";
  EXPECT_EQ(outcome(elsewhere.load("!use @acme/p", options)), "doc srv");
  options.packages_dir = "../srv/pkgs";
  options.base_path = "/work";
  EXPECT_EQ(outcome(elsewhere.load("!use @acme/p", options)), "doc srv");
}

TEST(PackageDocuments, ResolvedWithTheirOwnDirectoryAsBase) {
  World w;
  w.file("common.volp", "host wrong\n");
  w.file("volp_packages/@acme/conf/src/common.volp", "host db\n");
  w.file("volp_packages/@acme/conf/src/main.volp",
         "!active\n!include common.volp c\nurl http://{host:c}\nport:env:default:80 NO_SUCH_VARIABLE\n");
  w.file("volp_packages/@acme/plain/src/main.volp", "x:env HOME\n");  // static: not resolved
  Options options;
  options.env.emplace();
  EXPECT_EQ(w.json("!active\n!use @acme/conf\n!use @acme/plain\n", options),
            R"({"conf":{"port":80,"url":"http://db"},"plain":{"x":"HOME"}})");
}

TEST(PackageDocuments, AliasesAndExistingKeys) {
  World w;
  w.file("volp_packages/@a/one/src/main.volp", "n 1\n");
  w.file("volp_packages/@a/two/src/main.volp", "n 2\n");
  // A later package with the same alias replaces the earlier one; a key of
  // the document keeps its own value; placeholders read package values.
  EXPECT_EQ(w.json("!active\n!use @a/one as x\n!use @a/two as x\n!use @a/one as kept\nkept 0\nsum {x.n}\n"),
            R"({"kept":0,"sum":"2","x":{"n":2}})");
}

// How many objects deep `key` nests in `tree`.
size_t depth_of(const Value& tree, std::string_view key) {
  size_t levels = 0;
  const Value* v = &tree;
  while (v->is_object() && v->as_object().find(key)) {
    v = v->as_object().find(key);
    ++levels;
  }
  return levels;
}

TEST(PackageDocuments, APackageThatUsesItselfEnds) {
  // A package document looks for its packages from its own directory; with
  // an absolute packages directory (or a link back to it) it finds itself.
  World w;
  w.file("volp_packages/@me/src/main.volp", "!active\n!use @me\nx 1\n");
  Options absolute;
  absolute.packages_dir = "/work/volp_packages";
  EXPECT_EQ(depth_of(w.resolve("!active\n!use @me\n", absolute), "@me"), default_include_depth_limit);
  absolute.max_include_depth = 3;
  EXPECT_EQ(depth_of(w.resolve("!active\n!use @me\n", absolute), "@me"), 3u);

  World linked;
  linked.file("volp_packages/@me/src/main.volp", "!active\n!use @me\nx 1\n");
  linked.host.add_symlink("volp_packages/@me/src/volp_packages", "/work/volp_packages");
  EXPECT_EQ(depth_of(linked.resolve("!active\n!use @me\n"), "@me"), default_include_depth_limit);

  // Three uses of itself per level: each level is read once, and the copies
  // are paid for until the budget refuses.
  w.file("volp_packages/@fan/src/main.volp", "!active\n!use @fan as a\n!use @fan as b\n!use @fan as c\nx 1\n");
  Options fan;
  fan.packages_dir = "/work/volp_packages";
  Value tree = w.resolve("!active\n!use @fan as a\n", fan, 1 << 20);
  EXPECT_GE(depth_of(tree, "a"), 5u);
}

}  // namespace
}  // namespace package_test
