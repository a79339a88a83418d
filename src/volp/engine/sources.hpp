// Value-source markers: env, default, ref, alias, secret, geo, map, i18n.
// The blocks are declared in blocks.hpp.
#pragma once

#include <cstdint>
#include <string_view>

namespace volp::engine {

// "zero", "one", "two", "few", "many" or "other" for the count n in the
// language (a two-byte code; anything else follows the English rule).
std::string_view plural_category(std::string_view language, int64_t n);

}  // namespace volp::engine
