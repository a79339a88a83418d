// A quick hash of a short text for the open-addressing tables of the core:
// eight bytes at a time, every input bit reaching the low bits used for a
// slot. `seed` keeps the texts of different tables (or paths) apart.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace volp {

inline uint64_t hash_text(std::string_view s, uint64_t seed = 0) {
  constexpr uint64_t k = 0x9E3779B97F4A7C15ull;
  uint64_t h = seed ^ (s.size() * k);
  const char* p = s.data();
  size_t n = s.size();
  while (n >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    h = std::rotl((h ^ w) * k, 29);
    p += 8;
    n -= 8;
  }
  if (n != 0) {  // an empty view may hold no address at all
    uint64_t w = 0;
    std::memcpy(&w, p, n);
    h ^= w;
  }
  // Final avalanche, so that the low bits used for the slot depend on every
  // input bit.
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  return h ^ (h >> 33);
}

}  // namespace volp
