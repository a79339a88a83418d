// A small world for package tests: an in-memory file system whose current
// directory is /work, with the packages directory at /work/volp_packages.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "../markers/modules.hpp"
#include "volp/engine/call.hpp"
#include "volp/engine/driver.hpp"
#include "volp/engine/host.hpp"
#include "volp/engine/packages.hpp"
#include "volp/engine/wasm_markers.hpp"
#include "volp/json_writer.hpp"
#include "volp/parser.hpp"

namespace package_test {

using namespace volp;
using namespace volp::engine;

inline std::string as_text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A module of this folder's *.wat files, as file content.
inline std::string wat(const std::string& name) { return as_text(marker_test::text_module(name)); }

struct World {
  MemoryHost host{"/work"};

  void file(const std::string& path, std::string content) { host.add_file(path, std::move(content)); }

  // A marker package at volp_packages/<ref>: "type markers" and the module
  // at src/main.wasm.
  void marker_package(const std::string& ref, std::string module) {
    file("volp_packages/" + ref + "/volp-pkg.volp", "type markers\n");
    file("volp_packages/" + ref + "/src/main.wasm", std::move(module));
  }

  Value resolve(std::string_view text, Options options = {}, uint64_t budget = max_resolution_bytes) {
    ParseResult r = parse_with(text, true);
    engine::resolve(r, options, host, budget);
    return std::move(r.root);
  }

  std::string json(std::string_view text, Options options = {}) { return to_json(resolve(text, options)); }

  // load_packages alone, for the uses of `text`.
  PackageLoad load(std::string_view text, Options options = {}) {
    ParseResult r = parse_with(text, true);
    Session session(host);
    options.session = &session;
    return load_packages(r.uses, options);
  }
};

inline const Value& at(const Value& tree, std::string_view key) {
  static const Value missing;
  const Value* found = tree.as_object().find(key);
  EXPECT_NE(found, nullptr) << key;
  return found ? *found : missing;
}

}  // namespace package_test
