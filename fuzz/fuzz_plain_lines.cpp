// Plain lines take a shortcut past the parser's general steps, and the
// look-ahead one of its own: any text must parse exactly as it does with both
// turned off.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "../tests/cpp/parser/general_path.hpp"
#include "volp/json_writer.hpp"
#include "volp/parser.hpp"
#include "volp/scalar.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (bool directives : {true, false}) {
    // "(random)" hints draw from the thread's state: both parses draw alike.
    volp::random_seed(0x9E3779B97F4A7C15ull);
    volp::ParseResult fast = volp::parse_with(text, directives);
    volp::random_seed(0x9E3779B97F4A7C15ull);
    volp::ParseResult general = volp::test::parse_general_path(text, directives);
    if (volp::to_json(fast.root) != volp::to_json(general.root) || fast.metadata != general.metadata ||
        fast.includes != general.includes || fast.uses != general.uses || fast.active != general.active ||
        fast.locked != general.locked || fast.tool != general.tool || fast.schema != general.schema ||
        fast.llm != general.llm) {
      std::abort();
    }
  }
  return 0;
}
