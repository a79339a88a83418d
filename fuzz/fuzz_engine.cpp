// The active engine over any document and any small world of files: the
// input is split at "\n%%\n" into the document and the contents of a few
// files (a.volp, b.json, c.txt, d/e.volp); the document itself is also the
// file self.volp, so it can include itself. The world also holds a link out
// of the base, a link loop, a FIFO-like special file and a directory, and a
// packages directory: the document as a package (@fuzz/self, so it can use
// itself), a marker package (@fuzz/echo), a package whose manifest is the
// text of c.txt (@fuzz/m, with a document, two modules and a link out to
// choose from) and a link out of the packages directory (@fuzz/out).
// Resolution must end, never fail, and its tree must survive both writers
// and the binary round trip.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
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

// tests/cpp/packages/echo.wat: markers echo, env, sort and 2, each
// answering {"value":<the request>}.
const std::string echo_module(
    "\x00\x61\x73\x6d\x01\x00\x00\x00\x01\x10\x03\x60\x00\x01\x7e\x60\x01\x7f\x01\x7f\x60\x02\x7f\x7f"
    "\x01\x7e\x03\x04\x03\x00\x01\x02\x05\x03\x01\x00\x05\x07\x33\x04\x06\x6d\x65\x6d\x6f\x72\x79\x02"
    "\x00\x0c\x76\x6f\x6c\x70\x5f\x6d\x61\x72\x6b\x65\x72\x73\x00\x00\x0a\x76\x6f\x6c\x70\x5f\x61\x6c"
    "\x6c\x6f\x63\x00\x01\x0a\x76\x6f\x6c\x70\x5f\x61\x70\x70\x6c\x79\x00\x02\x0a\x29\x03\x04\x00\x42"
    "\x19\x0b\x05\x00\x41\x80\x08\x0b\x1c\x00\x20\x00\x20\x01\x6a\x41\xfd\x00\x3a\x00\x00\x42\x80\x80"
    "\x80\x80\xf0\xfe\x00\x20\x01\x41\x0a\x6a\xad\x84\x0b\x0b\x2e\x02\x00\x41\x00\x0b\x19\x5b\x22\x65"
    "\x63\x68\x6f\x22\x2c\x22\x65\x6e\x76\x22\x2c\x22\x73\x6f\x72\x74\x22\x2c\x22\x32\x22\x5d\x00\x41"
    "\xf7\x07\x0b\x09\x7b\x22\x76\x61\x6c\x75\x65\x22\x3a", 181);

// tests/cpp/packages/fresh.wat: marker fresh, "262" from a fresh instance.
const std::string fresh_module(
    "\x00\x61\x73\x6d\x01\x00\x00\x00\x01\x13\x04\x60\x00\x00\x60\x00\x01\x7e\x60\x01\x7f\x01\x7f\x60"
    "\x02\x7f\x7f\x01\x7e\x03\x05\x04\x00\x01\x02\x03\x05\x03\x01\x00\x01\x06\x06\x01\x7f\x01\x41\x00"
    "\x0b\x07\x33\x04\x06\x6d\x65\x6d\x6f\x72\x79\x02\x00\x0c\x76\x6f\x6c\x70\x5f\x6d\x61\x72\x6b\x65"
    "\x72\x73\x00\x01\x0a\x76\x6f\x6c\x70\x5f\x61\x6c\x6c\x6f\x63\x00\x02\x0a\x76\x6f\x6c\x70\x5f\x61"
    "\x70\x70\x6c\x79\x00\x03\x08\x01\x00\x0a\x65\x04\x0e\x00\x41\x01\x24\x00\x41\xe4\x00\x41\x05\x3a"
    "\x00\x00\x0b\x04\x00\x42\x09\x0b\x05\x00\x41\x80\x08\x0b\x49\x00\x23\x00\x41\x01\x6a\x24\x00\x41"
    "\xe4\x00\x41\xe4\x00\x2d\x00\x00\x41\x01\x6a\x3a\x00\x00\x41\x01\x40\x00\x1a\x41\xca\x00\x41\x30"
    "\x23\x00\x6a\x3a\x00\x00\x41\xcb\x00\x41\x30\x41\xe4\x00\x2d\x00\x00\x6a\x3a\x00\x00\x41\xcc\x00"
    "\x41\x30\x3f\x00\x6a\x3a\x00\x00\x42\x8f\x80\x80\x80\x80\x08\x0b\x0b\x24\x02\x00\x41\x00\x0b\x09"
    "\x5b\x22\x66\x72\x65\x73\x68\x22\x5d\x00\x41\xc0\x00\x0b\x0f\x7b\x22\x76\x61\x6c\x75\x65\x22\x3a"
    "\x22\x2e\x2e\x2e\x22\x7d", 246);

// The world, with one more rule: nothing outside /work (the base, and the
// packages directory in it) is ever read, whatever links and ".." lead
// there.
class GuardedHost final : public volp::engine::Host {
 public:
  explicit GuardedHost(volp::engine::MemoryHost& world) : world_(world) {}
  std::optional<std::string> canonical(const std::string& path) override { return world_.canonical(path); }
  std::optional<uint64_t> file_size(const std::string& path) override { return world_.file_size(path); }
  volp::Result<std::string> read_file(const std::string& path, size_t limit) override {
    // The base itself may be named (it is a directory, which does not read).
    if (path != "/work" && !path.starts_with("/work/")) {
      fprintf(stderr, "read outside the base: %s\n", path.c_str());
      __builtin_trap();
    }
    return world_.read_file(path, limit);
  }
  volp::Status write_file(const std::string& path, std::string_view data) override {
    return world_.write_file(path, data);
  }
  std::optional<std::string> getenv(const std::string& name) override { return world_.getenv(name); }
  int64_t unix_seconds() override { return world_.unix_seconds(); }
  uint64_t monotonic_nanos() override { return world_.monotonic_nanos(); }

 private:
  volp::engine::MemoryHost& world_;
};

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
  host.add_file("/etc/src/main.volp", "leak 1\n");
  host.set_env("HOME", "/home/fuzz");

  host.add_file("volp_packages/@fuzz/self/src/main.volp", document);
  host.add_file("volp_packages/@fuzz/echo/volp-pkg.volp", "type markers\npermissions fs_read\n");
  host.add_file("volp_packages/@fuzz/echo/src/main.wasm", echo_module);
  host.add_file("volp_packages/@fuzz/m/volp-pkg.volp", parts.size() > 3 ? std::string(parts[3]) : std::string());
  host.add_file("volp_packages/@fuzz/m/src/main.volp", parts.size() > 1 ? std::string(parts[1]) : std::string());
  host.add_file("volp_packages/@fuzz/m/src/main.wasm", fresh_module);
  host.add_file("volp_packages/@fuzz/m/lib/echo.wasm", echo_module);
  host.add_symlink("volp_packages/@fuzz/m/out", "/etc");
  host.add_symlink("volp_packages/@fuzz/out", "/etc");

  volp::Options options;
  if (!document.empty() && (static_cast<unsigned char>(document.back()) & 1)) {
    options.env.emplace();
    (*options.env)["PORT"] = "8080";
    options.region = "DE";
    options.lang = "ru";
  }
  // Package documents find their packages from their own directory, or
  // all in one place (then a package can use itself).
  if (!document.empty() && (static_cast<unsigned char>(document.back()) & 2)) {
    options.packages_dir = "/work/volp_packages";
  }

  volp::ParseResult result = volp::parse_with(document, true);
  const bool untouched = volp::engine::resolution_changes_nothing(document);
  std::string parsed_json = untouched ? volp::to_json(result.root) : std::string();
  GuardedHost guarded(host);
  volp::engine::resolve(result, options, guarded, fuzz_budget);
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
