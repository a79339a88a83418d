// Parse, write as text, parse again and write again: nothing may crash. (The
// writer does not quote, so its output is not always a fixed point: a text
// value "|" reads back as a block.)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "volp/parser.hpp"
#include "volp/text_writer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  volp::Object root = volp::parse_root(text);
  std::string once = volp::serialize(volp::Value(std::move(root)));
  volp::Object reparsed = volp::parse_root(once);
  (void)volp::serialize(volp::Value(std::move(reparsed)));
  return 0;
}
