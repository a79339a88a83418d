// Golden cases: each file of tests/cpp/engine/golden holds cases of an
// active document, the world around it and the canonical JSON it resolves
// to, side by side. The world is a MemoryHost whose current directory is
// /work; nothing touches the real file system.
//
//   === name of the case
//   --- document            the text resolved
//   --- env                 NAME=VALUE lines: the options' env map
//   --- host-env            NAME=VALUE lines: the process environment
//   --- file PATH           the file's content (a final newline added)
//   --- dir PATH            a directory (no body)
//   --- link PATH -> TARGET a symbolic link (no body)
//   --- special PATH        a file that is not regular, like a FIFO
//   --- options             base_path=, region=, lang=, include_depth=, max_include_depth=
//   --- expect              the resolved root as canonical JSON; lines are
//                           joined after their leading blanks are cut
//   --- expect-static       the document must not be active; the root is
//                           compared as parsed
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "volp/engine/driver.hpp"
#include "volp/engine/host.hpp"
#include "volp/json_writer.hpp"
#include "volp/parser.hpp"

namespace volp::engine {
namespace {

struct Section {
  std::string head;  // the text after "--- "
  std::vector<std::string> lines;
};

struct Case {
  std::string file;
  std::string name;
  std::vector<Section> sections;
};

std::vector<Case> read_cases(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<Case> cases;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("=== ", 0) == 0) {
      cases.push_back(Case{path.filename().string(), line.substr(4), {}});
    } else if (line.rfind("--- ", 0) == 0 && !cases.empty()) {
      cases.back().sections.push_back(Section{line.substr(4), {}});
    } else if (!cases.empty() && !cases.back().sections.empty()) {
      cases.back().sections.back().lines.push_back(line);
    }
  }
  return cases;
}

std::string body(const Section& s) {
  // Trailing empty lines separate cases; they are not content.
  size_t n = s.lines.size();
  while (n > 0 && s.lines[n - 1].empty()) --n;
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s.lines[i] + "\n";
  return out;
}

std::string joined_expectation(const Section& s) {
  std::string out;
  for (const std::string& line : s.lines) {
    size_t start = line.find_first_not_of(" \t");
    if (start != std::string::npos) out += line.substr(start);
  }
  return out;
}

std::map<std::string, std::string> assignments(const Section& s) {
  std::map<std::string, std::string> out;
  for (const std::string& line : s.lines) {
    if (line.empty()) continue;
    size_t eq = line.find('=');
    out[line.substr(0, eq)] = eq == std::string::npos ? "" : line.substr(eq + 1);
  }
  return out;
}

void run_case(const Case& c) {
  SCOPED_TRACE(c.file + ": " + c.name);
  MemoryHost host("/work");
  Options options;
  std::string document;
  const Section* expect = nullptr;
  bool expect_static = false;
  for (const Section& s : c.sections) {
    if (s.head == "document") {
      document = body(s);
    } else if (s.head == "env") {
      options.env.emplace();
      for (auto& [k, v] : assignments(s)) (*options.env)[k] = v;
    } else if (s.head == "host-env") {
      for (auto& [k, v] : assignments(s)) host.set_env(k, v);
    } else if (s.head.rfind("file ", 0) == 0) {
      host.add_file(s.head.substr(5), body(s));
    } else if (s.head.rfind("dir ", 0) == 0) {
      host.add_dir(s.head.substr(4));
    } else if (s.head.rfind("link ", 0) == 0) {
      std::string spec = s.head.substr(5);
      size_t arrow = spec.find(" -> ");
      host.add_symlink(spec.substr(0, arrow), spec.substr(arrow + 4));
    } else if (s.head.rfind("special ", 0) == 0) {
      host.add_special(s.head.substr(8));
    } else if (s.head == "options") {
      for (auto& [k, v] : assignments(s)) {
        if (k == "base_path") options.base_path = v;
        else if (k == "region") options.region = v;
        else if (k == "lang") options.lang = v;
        else if (k == "include_depth") options.include_depth = std::stoul(v);
        else if (k == "max_include_depth") options.max_include_depth = std::stoul(v);
        else FAIL() << "unknown option " << k;
      }
    } else if (s.head == "expect" || s.head == "expect-static") {
      expect = &s;
      expect_static = s.head == "expect-static";
    } else {
      FAIL() << "unknown section " << s.head;
    }
  }
  ASSERT_NE(expect, nullptr) << "no expectation";
  ParseResult result = parse_with(document, true);
  EXPECT_EQ(result.active, !expect_static);
  resolve(result, options, host);
  EXPECT_EQ(to_json(result.root), joined_expectation(*expect));
  EXPECT_TRUE(result.uses.empty());
}

TEST(Golden, EveryCaseResolvesToItsExpectation) {
  std::filesystem::path dir = std::filesystem::path(VOLP_SOURCE_DIR) / "tests/cpp/engine/golden";
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() == ".golden") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());
  size_t count = 0;
  for (const auto& f : files) {
    for (const Case& c : read_cases(f)) {
      run_case(c);
      ++count;
    }
  }
  EXPECT_GT(count, 50u);
}

}  // namespace
}  // namespace volp::engine
