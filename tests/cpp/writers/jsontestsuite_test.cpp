// Every file of JSONTestSuite's test_parsing: y_ texts must be read, n_
// texts refused, i_ texts may go either way but must not crash or hang.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "volp/json_reader.hpp"
#include "volp/json_writer.hpp"

namespace volp {
namespace {

namespace fs = std::filesystem;

// VOLP_TEST_DATA_DIR is a string literal from the build, joined to the suffix by literal
// concatenation.
const fs::path suite_dir = fs::path(VOLP_TEST_DATA_DIR "/jsontestsuite/test_parsing");

// Reads the whole file in binary mode, so CR bytes, BOMs and invalid UTF-8 reach the reader
// unchanged. A file that cannot be opened yields an empty string.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(JsonTestSuite, Parsing) {
  ASSERT_TRUE(fs::is_directory(suite_dir)) << "no " << suite_dir;
  std::vector<fs::path> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(suite_dir)) {
    if (entry.is_regular_file() && entry.path().extension() == ".json") files.push_back(entry.path());
  }
  // directory_iterator order is unspecified, so sorting keeps the printed report in a stable
  // order.
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());
  size_t accepted = 0, refused = 0, implementation_accepted = 0, implementation_refused = 0;
  for (const fs::path& path : files) {
    const std::string name = path.filename().string();
    const std::string text = read_bytes(path);
    Result<Value> result = read_json(text);
    if (result.ok()) {
      // Whatever is accepted writes back as JSON that reads again.
      EXPECT_TRUE(read_json(to_json(*result)).ok()) << name;
    }
    // The first letter of the file name selects the expectation. Any other prefix, such as i_, is
    // only counted and printed.
    switch (name[0]) {
      case 'y':
        EXPECT_TRUE(result.ok()) << name << ": " << (result.ok() ? "" : json_error_text(result.error()));
        // The bool adds as 0 or 1.
        accepted += result.ok();
        break;
      case 'n':
        EXPECT_FALSE(result.ok()) << name << " was accepted";
        refused += !result.ok();
        break;
      default:
        (result.ok() ? implementation_accepted : implementation_refused) += 1;
        std::cout << "  " << name << ": "
                  << (result.ok() ? std::string("accepted") : json_error_text(result.error())) << "\n";
        break;
    }
  }
  std::cout << files.size() << " files: " << accepted << " y_ accepted, " << refused << " n_ refused, i_ "
            << implementation_accepted << " accepted / " << implementation_refused << " refused\n";
}

}  // namespace
}  // namespace volp
