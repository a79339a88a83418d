// The formatter must take any bytes and always terminate. Its output ends
// with one newline, stays UTF-8 when the input is, formats to itself and
// reads with the flags the input reads with.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "volp/formatter.hpp"
#include "volp/parser.hpp"
#include "volp/unicode.hpp"

namespace {

auto flags_of(std::string_view text) {
  volp::ParseResult r = volp::parse_with(text);
  return std::make_tuple(r.active, r.locked, r.llm, r.tool, r.schema);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string once = volp::format(text);
  if (once.empty() || once.back() != '\n') __builtin_trap();
  if (volp::is_valid_utf8(text) && !volp::is_valid_utf8(once)) __builtin_trap();
  if (volp::format(once) != once) __builtin_trap();
  if (flags_of(text) != flags_of(once)) __builtin_trap();
  return 0;
}
