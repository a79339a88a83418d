// The parser with every line taken through its general steps: the plain-line
// and look-ahead shortcuts turned off, over the same Value trees parse_with
// builds. Tests and fuzz_plain_lines compare the two.
#pragma once

#include <string_view>

#include "volp/parser_impl.hpp"
#include "volp/value_tree.hpp"

namespace volp::test {

struct GeneralPathTree : ValueTree {
  static constexpr bool plain_lines = false;
};

inline ParseResult parse_general_path(std::string_view text, bool directives) {
  ParseResult result;
  GeneralPathTree tree{{&result.root.as_object()}};
  parse_into(text, directives, result, tree);
  return result;
}

}  // namespace volp::test
