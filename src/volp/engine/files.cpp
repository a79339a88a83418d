#include "volp/engine/files.hpp"

#include "volp/engine/blocks.hpp"

namespace volp::engine {

std::string_view base_of(const Options& options) {
  return options.base_path ? std::string_view(*options.base_path) : std::string_view(default_base_path);
}

Result<std::string> jail_path(Host&, std::string_view, std::string_view path) { return std::string(path); }

std::optional<std::string> check_file_size(Host&, const std::string&) { return std::nullopt; }

std::string fmt_io_err(const Error& error, std::string_view) { return error.message; }

Result<std::string> read_engine_file(Session&, const std::string&, std::string_view) { return Error{}; }

std::optional<Value> extract_from_file_content(std::string_view, std::string_view, std::string_view) {
  return std::nullopt;
}

Result<Value> load_included_document(const Options&, std::string_view) { return Error{}; }

Flow block_include(MarkerCall&) { return Flow::end; }
Flow block_fallback(MarkerCall&) { return Flow::next; }
Flow block_watch(MarkerCall&) { return Flow::next; }

}  // namespace volp::engine
