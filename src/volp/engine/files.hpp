// File access of the engine: one confinement rule (jail_path), one size
// limit, the texts of file errors, and the loading of included documents.
// The file markers (include, import, fallback, watch) are in files.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "volp/document.hpp"
#include "volp/engine/call.hpp"
#include "volp/engine/host.hpp"
#include "volp/result.hpp"
#include "volp/value.hpp"

namespace volp::engine {

// `path` confined to `base`: the path to open, or an Error whose message is
// the refusal text ("SECURITY: ..."). Rooted paths, ".." that leaves the base
// and symbolic links that lead out of it are refused; containment compares
// whole path components.
Result<std::string> jail_path(Host& host, std::string_view base, std::string_view path);
// The same within a resolution: canonical forms are looked up once per call.
Result<std::string> jail_path(Session& session, std::string_view base, std::string_view path);

// "SECURITY: file too large ({size} bytes, max 10485760)" when the size can
// be read and is over the limit; nothing otherwise.
std::optional<std::string> check_file_size(Host& host, const std::string& path);

// "file not found: {path}", "permission denied: {path}", or the system's
// own description; `path` as the document wrote it.
std::string fmt_io_err(const Error& error, std::string_view path);

// The text of a confined file: at most max_file_bytes, valid UTF-8, paid for
// from the budget. Errors are ready texts: fmt_io_err, the size refusal, or
// the budget refusal.
Result<std::string> read_engine_file(Session& session, const std::string& confined, std::string_view written);

// One field of a file's content: JSON for the extension "json" (through our
// JSON reader), VOLP otherwise (parsed, not resolved). Nothing when the
// content does not read or a segment is missing.
std::optional<Value> extract_from_file_content(std::string_view content, std::string_view field_path,
                                               std::string_view extension);

// Confines, reads, parses and (when active) resolves a document for an
// include: the parsed root, or the text of the failure (without a prefix).
// The include depth is checked by the caller.
Result<Value> load_included_document(const Options& options, std::string_view written_path);
// The same with `written_path` confined to `base` instead of the options'
// base directory (package documents, confined to the packages directory).
// The document is resolved one include level deeper, with the directory of
// its file as its base.
Result<Value> load_document(const Options& options, std::string_view base, std::string_view written_path);

// The base directory of these options ("." when absent).
std::string_view base_of(const Options& options);

}  // namespace volp::engine
