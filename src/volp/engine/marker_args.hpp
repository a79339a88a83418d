// Reading the unsigned numbers that marker arguments carry (limits, windows,
// decimals, version parts).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace volp::engine {

// An optional leading "+", then one or more decimal digits and nothing else,
// within `max`; nothing otherwise.
inline std::optional<uint64_t> parse_unsigned(std::string_view text, uint64_t max = UINT64_MAX) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t acc = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    if (acc > (max - d) / 10) return std::nullopt;
    acc = acc * 10 + d;
  }
  return acc;
}

}  // namespace volp::engine
