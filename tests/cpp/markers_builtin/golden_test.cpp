// Golden cases: each file under golden/ holds documents and the typed lines
// their resolution must give, side by side. Every case runs in a fresh
// in-memory world with a fixed clock and a fixed random state.
#include <gtest/gtest.h>

#include <filesystem>

#include "support.hpp"
#include "volp/scalar.hpp"

namespace volp::engine::testing {
namespace {

constexpr uint64_t golden_seed = 0x9e3779b97f4a7c15ull;

class Golden : public ::testing::TestWithParam<std::string> {};

TEST_P(Golden, ResolvesToTheExpectedValues) {
  const std::string path = std::string(VOLP_SOURCE_DIR) + "/tests/cpp/markers_builtin/golden/" + GetParam();
  std::vector<GoldenCase> cases = read_golden(path);
  ASSERT_FALSE(cases.empty()) << path;
  for (const GoldenCase& c : cases) {
    World world;
    random_seed(golden_seed);
    Value root = resolve_text(c.input, world);
    EXPECT_EQ(typed_lines(root), c.expected) << GetParam() << ":" << c.line << ": " << c.name;
  }
}

std::vector<std::string> golden_files() {
  std::vector<std::string> out;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::string(VOLP_SOURCE_DIR) + "/tests/cpp/markers_builtin/golden")) {
    if (entry.path().extension() == ".golden") out.push_back(entry.path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

INSTANTIATE_TEST_SUITE_P(Files, Golden, ::testing::ValuesIn(golden_files()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param.substr(0, info.param.find('.'));
                           for (char& c : name) {
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace volp::engine::testing
