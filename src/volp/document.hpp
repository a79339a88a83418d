// The companions of a parsed tree: per-key metadata for the active engine,
// the options of one resolution, and the whole result of one parse.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "volp/value.hpp"

namespace volp {

// The content of a key's "[...]" group. A later setting replaces an earlier one.
struct Constraints {
  std::optional<double> min;
  std::optional<double> max;
  std::optional<std::string> type_name;
  std::optional<std::string> pattern;
  std::optional<std::vector<std::string>> enum_values;
  bool required = false;
  bool readonly = false;

  bool operator==(const Constraints&) const = default;
};

// What the parser recorded for one key line with markers, a hint or constraints.
struct Meta {
  std::optional<Constraints> constraints;
  std::vector<std::string> markers;
  std::vector<std::string> args;
  std::optional<std::string> type_hint;

  bool operator==(const Meta&) const = default;
};

// One "!use" line.
struct UseDirective {
  std::string package;  // always begins with "@"
  std::string alias;

  bool operator==(const UseDirective&) const = default;
};

struct Include {
  std::string path;
  std::string alias;

  bool operator==(const Include&) const = default;
};

// parent path ("" at the top, keys joined with ".") -> key -> Meta.
using KeyMeta = std::map<std::string, Meta>;
using Metadata = std::map<std::string, KeyMeta>;

struct WasmMarkerRuntime;  // loaded marker modules, shared within one resolution
namespace engine {
struct Session;  // the host and the budget shared by the nested resolutions of one call
}

// Settings of one active resolution; absent fields take the defaults below.
struct Options {
  std::optional<size_t> max_include_depth;      // default 16
  std::optional<std::string> region;            // default "US"
  std::optional<std::string> lang;              // default "en"
  std::optional<std::string> base_path;         // default "."
  std::optional<std::string> packages_dir;      // default "./volp_packages"
  std::optional<std::map<std::string, std::string>> env;  // default: the process environment
  size_t include_depth = 0;
  std::shared_ptr<WasmMarkerRuntime> wasm_runtime;
  // Set by `resolve` for the resolutions it starts (includes, packages);
  // nullptr at the top, where `resolve` opens a session over the real host.
  engine::Session* session = nullptr;
};

inline constexpr size_t default_max_include_depth = 16;
inline constexpr const char* default_region = "US";
inline constexpr const char* default_lang = "en";
inline constexpr const char* default_base_path = ".";
inline constexpr const char* default_packages_dir = "./volp_packages";

// Everything one parse of one text yields.
struct ParseResult {
  std::vector<Include> includes;
  std::vector<UseDirective> uses;
  Value root = Value(Object());
  Metadata metadata;
  bool active = false;
  bool locked = false;
  bool tool = false;
  bool schema = false;
  bool llm = false;
};

}  // namespace volp
