/*
 * Converts bytes to lowercase hex text and back, and tells whether hex text starts with the .volpb
 * magic. Decoding trims the text first, accepts either letter case, and fails with ErrorKind::Hex.
 */
#include "volp/binary/hex.hpp"

#include <algorithm>

#include "volp/binary/format.hpp"
#include "volp/unicode.hpp"

namespace volp::binary {
namespace {

constexpr char digits[] = "0123456789abcdef";

// 0-15 for a hex digit, 0xFF for anything else.
constexpr auto digit_values = [] {
  struct Table {
    unsigned char v[256];
  } t{};
  for (int c = 0; c < 256; ++c) t.v[c] = 0xFF;
  for (int c = 0; c < 10; ++c) t.v['0' + c] = static_cast<unsigned char>(c);
  for (int c = 0; c < 6; ++c) {
    t.v['a' + c] = static_cast<unsigned char>(10 + c);
    t.v['A' + c] = static_cast<unsigned char>(10 + c);
  }
  return t;
}();

[[gnu::cold, gnu::noinline]] Error hex_error(const char* message) { return Error{ErrorKind::Hex, message}; }

}  // namespace

// `out` must have room for twice bytes.size() characters; no terminator is written.
void hex_encode(std::string_view bytes, char* out) {
  for (unsigned char b : bytes) {
    *out++ = digits[b >> 4];
    *out++ = digits[b & 15];
  }
}

std::string to_hex(std::string_view bytes) {
  std::string out(bytes.size() * 2, '\0');
  hex_encode(bytes, out.data());
  return out;
}

Result<std::string> decode_hex(std::string_view text) {
  text = trim(text);
  if (text.size() % 2 != 0) return hex_error("hex string must have even length");
  std::string out(text.size() / 2, '\0');
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < out.size(); ++i) {
    unsigned char hi = digit_values.v[p[2 * i]];
    unsigned char lo = digit_values.v[p[2 * i + 1]];
    // One test covers both digits: valid values are at most 15, so the OR is 0xFF only when either
    // lookup is 0xFF.
    if ((hi | lo) == 0xFF) [[unlikely]] return hex_error("invalid hex digit");
    out[i] = static_cast<char>((hi << 4) | lo);
  }
  return out;
}

Result<bool> is_volpb_hex(std::string_view text) {
  text = trim(text);
  // Fewer than 10 characters cannot spell the 5-byte magic, so the answer is false rather than an
  // error.
  if (text.size() < 2 * magic.size()) return false;
  // Only up to 16 characters are decoded; a bad digit among them fails instead of answering false.
  VOLP_TRY(std::string prefix, decode_hex(text.substr(0, std::min<size_t>(text.size(), 16))));
  return is_volpb(prefix);
}

}  // namespace volp::binary
