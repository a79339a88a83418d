// Finding the error texts a resolution left in a tree: every String that
// begins with one of the engine's error prefixes, with its path, so that a
// caller can refuse a configuration with one readable report.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "volp/value.hpp"

namespace volp::engine {

// The prefixes, each "NAME_ERR: ".
std::span<const char* const> error_prefixes();

struct ErrorValue {
  std::string path;         // keys joined with ".", list elements as "[i]"; "" for the root
  std::string_view prefix;  // the prefix's name, without ": " ("CALC_ERR")
  std::string message;      // the text after the prefix

  bool operator==(const ErrorValue&) const = default;
};

// Every error text of `tree`, in path order: keys byte-wise, list elements
// by index (so "a[2]" comes before "a[10]").
std::vector<ErrorValue> find_error_values(const Value& tree);

}  // namespace volp::engine
