// The active engine over any document and any small world of files: the
// input is split at "\n%%\n" into the document and the contents of a few
// files (a.volp, b.json, c.txt, d/e.volp); the document itself is also the
// file self.volp, so it can include itself. The world also holds a link out
// of the base, a link loop, a FIFO-like special file and a directory.
// Resolution must end, never fail, and its tree must survive both writers
// and the binary round trip.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "volp/binary/decoder.hpp"
#include "volp/binary/encoder.hpp"
#include "volp/engine/driver.hpp"
#include "volp/engine/host.hpp"
#include "volp/engine/tool.hpp"
#include "volp/json_writer.hpp"
#include "volp/parser.hpp"
#include "volp/text_writer.hpp"
#include "volp/unicode.hpp"

namespace {

// A smaller budget than a real call's keeps every input fast: what matters
// here is that it is respected, not its size.
constexpr uint64_t fuzz_budget = 16 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (parts.size() < 4) {
    size_t cut = input.find("\n%%\n", start);
    if (cut == std::string_view::npos) break;
    parts.push_back(input.substr(start, cut - start));
    start = cut + 4;
  }
  parts.push_back(input.substr(start));

  volp::engine::MemoryHost host("/work");
  std::string document = "!active\n" + std::string(parts[0]);
  host.add_file("self.volp", document);
  static const char* names[] = {"a.volp", "b.json", "c.txt", "d/e.volp"};
  for (size_t i = 1; i < parts.size(); ++i) host.add_file(names[i - 1], std::string(parts[i]));
  host.add_symlink("out", "/etc");
  host.add_symlink("loop", "loop");
  host.add_special("fifo");
  host.add_dir("dir");
  host.add_file("/etc/secret.volp", "leak 1\n");
  host.set_env("HOME", "/home/fuzz");

  volp::Options options;
  if (!document.empty() && (static_cast<unsigned char>(document.back()) & 1)) {
    options.env.emplace();
    (*options.env)["PORT"] = "8080";
    options.region = "DE";
    options.lang = "ru";
  }

  volp::ParseResult result = volp::parse_with(document, true);
  const bool untouched = volp::engine::resolution_changes_nothing(document);
  std::string parsed_json = untouched ? volp::to_json(result.root) : std::string();
  volp::engine::resolve(result, options, host, fuzz_budget);
  // The quick check that lets callers skip resolution must never be wrong.
  if (untouched && volp::to_json(result.root) != parsed_json) __builtin_trap();
  (void)volp::to_json(result.root);
  (void)volp::serialize(result.root);
  (void)volp::to_json(volp::engine::reshape_tool_output(result.root, result.schema));
  // The binary form holds only UTF-8 texts, as every text from Python is.
  bool utf8 = true;
  for (std::string_view part : parts) utf8 = utf8 && volp::is_valid_utf8(part);
  volp::Result<std::string> file = volp::binary::compile(result, true);
  if (file && utf8) {
    volp::Result<volp::ParseResult> back = volp::binary::decode(*file);
    if (!back) __builtin_trap();
  }
  return 0;
}
