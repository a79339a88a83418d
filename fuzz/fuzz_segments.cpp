// A text read in segments must parse exactly as the whole text: the first
// bytes choose the segment size and how much the source writes per call, the
// rest is the text (cut to whole UTF-8 characters as a converting caller
// writes them).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "volp/json_writer.hpp"
#include "volp/parser.hpp"
#include "volp/scalar.hpp"
#include "volp/text_source.hpp"
#include "../tests/cpp/parser/string_source.hpp"

namespace {

void same(std::string_view text, size_t segment, size_t per_read, bool directives) {
  // "(random)" hints draw from the thread's state: both parses draw alike.
  volp::random_seed(0x9E3779B97F4A7C15ull);
  volp::ParseResult whole = volp::parse_with(text, directives);
  volp::test::StringSource source(text, per_read);
  volp::random_seed(0x9E3779B97F4A7C15ull);
  volp::ParseResult pieces = volp::parse_source_with(source, directives, segment);
  if (volp::to_json(pieces.root) != volp::to_json(whole.root) || pieces.metadata != whole.metadata ||
      pieces.includes != whole.includes || pieces.uses != whole.uses || pieces.active != whole.active ||
      pieces.locked != whole.locked || pieces.tool != whole.tool || pieces.schema != whole.schema ||
      pieces.llm != whole.llm) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t segment = 1 + data[0] % 64;
  const size_t per_read = 1 + data[1];
  std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);
  same(text, segment, per_read, true);
  same(text, segment, per_read, false);
  return 0;
}
