// The text parser must take any bytes: with and without directives, and the
// tree it builds must survive both writers.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "volp/json_writer.hpp"
#include "volp/parser.hpp"
#include "volp/text_writer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  volp::ParseResult result = volp::parse_with(text, true);
  (void)volp::to_json(result.root);
  volp::ParseResult plain = volp::parse_with(text, false);
  (void)volp::serialize(plain.root);
  return 0;
}
