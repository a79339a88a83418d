// Where the marker tests find their modules: the clang-built examples (with
// their cases files) and the modules of this folder written as text, which
// the build assembles into VOLP_WAT_DIR.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace marker_test {

// The one place that knows where the example modules live.
inline std::filesystem::path examples_dir() {
  return std::filesystem::path(VOLP_TEST_DATA_DIR) / "wasm-markers-example";
}

inline std::vector<uint8_t> read_bytes(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline std::string read_text(const std::filesystem::path& p) {
  std::vector<uint8_t> b = read_bytes(p);
  return std::string(b.begin(), b.end());
}

inline std::vector<uint8_t> example(const std::string& file) { return read_bytes(examples_dir() / file); }

// A module of this folder: "fresh" is fresh.wat assembled.
inline std::vector<uint8_t> text_module(const std::string& name) {
  return read_bytes(std::filesystem::path(VOLP_WAT_DIR) / (name + ".wasm"));
}

}  // namespace marker_test

#define SKIP_WITHOUT_EXAMPLES()                                \
  if (!std::filesystem::is_directory(marker_test::examples_dir())) \
  GTEST_SKIP() << "no example modules at " << marker_test::examples_dir()
