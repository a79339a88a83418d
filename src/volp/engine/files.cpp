// File access and the file markers: include/import (step 2), fallback
// (step 22), watch (step 25).
#include "volp/engine/files.hpp"

#include <cerrno>
#include <cstring>
#include <vector>

#include "volp/engine/blocks.hpp"
#include "volp/engine/driver.hpp"
#include "volp/engine/helpers.hpp"
#include "volp/engine/limits.hpp"
#include "volp/json_reader.hpp"
#include "volp/parser.hpp"
#include "volp/unicode.hpp"

namespace volp::engine {

namespace {

// An Error whose message is a ready text; `code` marks a budget refusal.
constexpr int budget_refused = -1;

// Builds an error of kind Value whose message is already the final text; read_failure tests the
// code, so a budget refusal passes through without a marker prefix.
Error text_error(std::string message, int code = 0) {
  Error e;
  e.kind = ErrorKind::Value;
  e.message = std::move(message);
  e.code = code;
  return e;
}

// For example ("path traversal detected", "../x") gives "SECURITY: path traversal detected:
// '../x'".
std::string quoted_refusal(const char* what, std::string_view path) {
  std::string out = "SECURITY: ";
  out += what;
  out += ": '";
  out.append(path);
  out += "'";
  return out;
}

// The components of a path, as a comparison of "lies under" sees them:
// empty components and "." are dropped (a leading "." stays, so that a
// relative base stays relative).
std::vector<std::string_view> path_components(std::string_view p) {
  // A leading "/" becomes its own component, so a rooted path never matches a relative base.
  // Example: "/a/./b/" gives {"/", "a", "b"}, and "./x" gives {".", "x"}.
  std::vector<std::string_view> out;
  if (!p.empty() && p[0] == '/') out.emplace_back("/");
  size_t start = 0;
  // The `<=` together with the break on npos makes sure the last component is read even when no
  // slash follows it.
  while (start <= p.size()) {
    size_t slash = p.find('/', start);
    size_t end = slash == std::string_view::npos ? p.size() : slash;
    std::string_view c = p.substr(start, end - start);
    if (!c.empty() && !(c == "." && !out.empty())) out.push_back(c);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

bool lies_under(std::string_view path, std::string_view base) {
  std::vector<std::string_view> p = path_components(path);
  std::vector<std::string_view> b = path_components(base);
  // A base that begins with "." is matched against a path that does not by dropping that ".". For
  // example, base "./conf" and path "conf/a" compare {"conf"} with {"conf", "a"}. Components are
  // compared whole, so "conf2/a" does not lie under "conf".
  if (!b.empty() && b[0] == "." && (p.empty() || p[0] != ".")) b.erase(b.begin());
  if (b.size() > p.size()) return false;
  for (size_t i = 0; i < b.size(); ++i) {
    if (p[i] != b[i]) return false;
  }
  return true;
}

// Exactly one "/" goes between the two parts; an empty base gives `path` unchanged.
std::string join_path(std::string_view base, std::string_view path) {
  std::string out(base);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(path);
  return out;
}

// The directory that contains `path`, or nothing for a path with no parent.
std::optional<std::string> parent_of(const std::string& path) {
  // "a/b" gives "a" and "/a" gives "/"; "/" and "a" have no parent.
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  if (slash == 0) return path.size() > 1 ? std::optional<std::string>("/") : std::nullopt;
  return path.substr(0, slash);
}

// The text form of a path, invalid UTF-8 replaced by U+FFFD.
std::string lossy_text(std::string_view s) {
  // The fast path returns a copy when the whole text is valid UTF-8. Otherwise each sequence is
  // checked on its own.
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    size_t len = 1;
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      // The lead byte sets the sequence length: 0xC2 and up for 2 bytes, 0xE0 for 3, 0xF0 for 4.
      // Bytes 0x80 to 0xC1 cannot start a sequence.
      size_t need = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 ? 1 : 0;
      len = need + 1;
      // A bad sequence costs only one byte before scanning resumes. For example, a trailing
      // "\xE2\x82" becomes two U+FFFD characters: the first for the truncated lead byte, the
      // second for the stray 0x82.
      if (need == 0 || i + len > s.size() || !is_valid_utf8(s.substr(i, len))) {
        out += "\xEF\xBF\xBD";
        ++i;
        continue;
      }
    }
    out.append(s.substr(i, len));
    i += len;
  }
  return out;
}

// The extension of a file name: the text after its last "." unless that
// "." is the name's first character.
std::string_view extension_of(std::string_view path) {
  // Only the last path component is searched: "a.tar.json" gives "json", while "dir/.env" and
  // "x.d/file" give "".
  size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

std::string depth_error(const char* prefix, const Options& options) {
  return std::string(prefix) + "max include depth (" + std::to_string(include_depth_limit(options)) + ") exceeded";
}

// A failed read as the value's new text: the budget refusal as it is,
// anything else after the marker's prefix.
std::string read_failure(const char* prefix, const Error& error) {
  if (error.code == budget_refused) return error.message;
  return prefix + error.message;
}

// Splits `field_path` at every "." and descends through objects, so "a.b" applied to {a: {b: 1}}
// yields 1. A step that reaches a non-object, or a missing key, yields nothing. The result is a
// copy of the found value.
std::optional<Value> walk_segments(const Value& root, std::string_view field_path) {
  const Value* cur = &root;
  size_t start = 0;
  for (;;) {
    size_t dot = field_path.find('.', start);
    std::string_view segment =
        field_path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    const Object* obj = cur->if_object();
    if (!obj) return std::nullopt;
    cur = obj->find(segment);
    if (!cur) return std::nullopt;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return *cur;
}

}  // namespace

std::string_view base_of(const Options& options) {
  return options.base_path ? std::string_view(*options.base_path) : std::string_view(default_base_path);
}

namespace {

template <class Canonical>
Result<std::string> confine(std::string_view base, std::string_view path, Canonical&& canonical) {
  // Rooted paths, including those with a leading backslash, are refused before the base is looked
  // at.
  if (!path.empty() && (path[0] == '/' || path[0] == '\\')) {
    return text_error(quoted_refusal("rooted paths are not allowed", path));
  }
  // An empty base is the current directory: as an empty prefix it would
  // contain every path.
  std::string base_text(base.empty() ? std::string_view(".") : base);
  // When the host cannot canonicalize the base, its text is used as written, so the checks below
  // still have something to compare against.
  std::string base_canon = canonical(base_text).value_or(base_text);
  std::string joined = join_path(base_canon, path);
  // When the joined path canonicalizes, containment is judged on the canonical form, so links that
  // lead out of the base are caught.
  if (std::optional<std::string> canon = canonical(joined)) {
    if (lies_under(*canon, base_canon)) return std::move(*canon);
    return text_error(quoted_refusal("path escapes base directory", path));
  }
  // When no canonical form exists, any ".." in the joined text is refused, and only a textual
  // containment check remains.
  if (joined.find("..") != std::string::npos) return text_error(quoted_refusal("path traversal detected", path));
  if (lies_under(joined, base_canon)) return joined;
  return text_error(quoted_refusal("path escapes base directory", path));
}

}  // namespace

// Asks the host for every canonical form, with no caching.
Result<std::string> jail_path(Host& host, std::string_view base, std::string_view path) {
  return confine(base, path, [&](const std::string& p) { return host.canonical(p); });
}

Result<std::string> jail_path(Session& session, std::string_view base, std::string_view path) {
  // The base's length first, so that no two pairs share a key.
  std::string key = std::to_string(base.size());
  key += ':';
  key.append(base).append(path);
  // Both results and refusals are remembered for the whole session.
  if (auto known = session.confined_paths.find(key); known != session.confined_paths.end()) return known->second;
  Result<std::string> confined = confine(base, path, [&](const std::string& p) -> std::optional<std::string> {
    auto found = session.canonical_paths.find(p);
    if (found != session.canonical_paths.end()) return found->second;
    std::optional<std::string> canon = session.host.canonical(p);
    // A missing canonical form is cached as well, so the host is asked once per path.
    session.canonical_paths.emplace(p, canon);
    return canon;
  });
  session.confined_paths.emplace(std::move(key), confined);
  return confined;
}

std::optional<std::string> check_file_size(Host& host, const std::string& path) {
  std::optional<uint64_t> size = host.file_size(path);
  // An unreadable size is not a refusal here; the read that follows reports the real error.
  if (!size || *size <= max_file_bytes) return std::nullopt;
  return "SECURITY: file too large (" + std::to_string(*size) + " bytes, max " + std::to_string(max_file_bytes) + ")";
}

std::string fmt_io_err(const Error& error, std::string_view path) {
  if (error.kind == ErrorKind::Os) {
    if (error.code == ENOENT) return "file not found: " + std::string(path);
    if (error.code == EACCES || error.code == EPERM) return "permission denied: " + std::string(path);
    if (!error.message.empty()) return error.message;
    char buf[256];
    // Uses the pointer that strerror_r returns, which need not point into `buf`.
    const char* text = strerror_r(error.code, buf, sizeof buf);
    return std::string(text ? text : "Unknown error") + " (os error " + std::to_string(error.code) + ")";
  }
  if (error.kind == ErrorKind::Utf8) return "stream did not contain valid UTF-8";
  return error.message;
}

Result<std::string> read_engine_file(Session& session, const std::string& confined, std::string_view written) {
  // A minimum cost is charged before the file is opened, so a spent budget reads nothing.
  if (!session.charge(min_file_read_cost)) return text_error(limit_error_text(), budget_refused);
  // Reading one byte past the limit is what reveals an oversized file.
  Result<std::string> data = session.host.read_file(confined, max_file_bytes + 1);
  if (!data) return text_error(fmt_io_err(data.error(), written));
  if (data->size() > max_file_bytes) {
    // The file grew past the limit after its size was checked.
    uint64_t size = session.host.file_size(confined).value_or(data->size());
    if (size <= max_file_bytes) size = data->size();
    return text_error("SECURITY: file too large (" + std::to_string(size) + " bytes, max " +
                      std::to_string(max_file_bytes) + ")");
  }
  // Only the part beyond the minimum already paid is charged, so the total charge is the larger of
  // the file size and the minimum.
  if (data->size() > min_file_read_cost && !session.charge(data->size() - min_file_read_cost)) {
    return text_error(limit_error_text(), budget_refused);
  }
  if (!is_valid_utf8(*data)) return text_error("stream did not contain valid UTF-8");
  return data;
}

std::optional<Value> extract_from_file_content(std::string_view content, std::string_view field_path,
                                               std::string_view extension) {
  if (extension == "json") {
    // Unreadable JSON yields nothing rather than an error.
    Result<Value> json = read_json(content);
    if (!json) return std::nullopt;
    return walk_segments(*json, field_path);
  }
  // The document is parsed but not resolved, so markers in it stay as they are written.
  ParseResult doc = parse_with(content, true);
  return walk_segments(doc.root, field_path);
}

Result<Value> load_included_document(const Options& options, std::string_view written_path) {
  return load_document(options, base_of(options), written_path);
}

Result<Value> load_document(const Options& options, std::string_view base, std::string_view written_path) {
  Session& session = *options.session;
  Result<std::string> confined = jail_path(session, base, written_path);
  if (!confined) return std::move(confined).error();
  // The cache key also holds the include depth and the wasm runtime, so the same file resolved
  // under different settings is cached separately.
  Session::DocumentKey key{*confined, options.include_depth, options.wasm_runtime.get()};
  if (auto cached = session.documents.find(key); cached != session.documents.end()) {
    // A cache hit is copied and charged, just as if the file had been read again.
    std::optional<Value> copy = charged_copy(session, cached->second);
    if (!copy) return text_error(limit_error_text(), budget_refused);
    return std::move(*copy);
  }
  // The size check comes before the read, so an oversized file is never loaded.
  if (std::optional<std::string> refusal = check_file_size(session.host, *confined)) return text_error(*refusal);
  Result<std::string> text = read_engine_file(session, *confined, written_path);
  if (!text) return std::move(text).error();
  ParseResult doc = parse_with(*text, true);
  if (doc.active) {
    Options nested = options;
    nested.include_depth = options.include_depth + 1;
    // A confined path with no slash has no parent, and the caller's base is kept.
    if (std::optional<std::string> dir = parent_of(*confined)) nested.base_path = lossy_text(*dir);
    resolve(doc, nested);
  }
  // The tree is cached only if its cost can be paid; when it cannot, it is still returned, just
  // not cached.
  if (session.charge(value_cost(doc.root))) session.documents.emplace(std::move(key), doc.root);
  return std::move(doc.root);
}

// --- blocks -------------------------------------------------------------------

Flow block_include(MarkerCall& call) {
  Value* v = call.value();
  // A value that is not a string ends the pipeline unchanged.
  if (!v || !v->is_string()) return Flow::end;
  if (call.options.include_depth >= include_depth_limit(call.options)) {
    call.set(Value(depth_error(include_error_prefix, call.options)));
    return Flow::end;
  }
  std::string written = v->as_string();
  Result<Value> doc = load_included_document(call.options, written);
  if (doc) {
    call.set(std::move(doc).value());
  } else {
    // Failures replace the value with a text, prefixed unless it is a budget refusal.
    call.set(Value(read_failure(include_error_prefix, doc.error())));
  }
  return Flow::end;
}

Flow block_fallback(MarkerCall& call) {
  const std::string_view* fallback = call.arg("fallback");
  // An absent or empty fallback argument leaves the value alone.
  if (!fallback || fallback->empty()) return Flow::next;
  Value* v = call.value();
  bool use_default = is_empty_value(v);
  if (!use_default && v->is_string()) {
    Result<std::string> confined = jail_path(call.session, base_of(call.options), v->as_string());
    // A string value is replaced when its path cannot be confined or its size cannot be read.
    // Non-string values that are not empty are kept.
    use_default = !confined || !call.host().file_size(*confined);
  }
  if (use_default) call.set(Value(*fallback));
  return Flow::next;
}

Flow block_watch(MarkerCall& call) {
  Value* v = call.value();
  // Unlike include, a value that is not a string passes on to the next block.
  if (!v || !v->is_string()) return Flow::next;
  if (call.options.include_depth >= include_depth_limit(call.options)) {
    call.set(Value(depth_error(watch_error_prefix, call.options)));
    return Flow::end;
  }
  std::string written = v->as_string();
  Result<std::string> confined = jail_path(call.session, base_of(call.options), written);
  // Confinement and size refusals end the pipeline, while a failed read sets its text and lets the
  // pipeline continue.
  if (!confined) {
    call.set(Value(watch_error_prefix + confined.error().message));
    return Flow::end;
  }
  if (std::optional<std::string> refusal = check_file_size(call.host(), *confined)) {
    call.set(Value(watch_error_prefix + *refusal));
    return Flow::end;
  }
  Result<std::string> content = read_engine_file(call.session, *confined, written);
  if (!content) {
    call.set(Value(read_failure(watch_error_prefix, content.error())));
    return Flow::next;
  }
  const std::string_view* field = call.arg("watch");
  if (!field) {
    // Without a "watch" argument, the value becomes the whole file text, trimmed.
    call.set(Value(trim(*content)));
    return Flow::next;
  }
  // The file format comes from the confined path's extension; a missing field becomes null.
  std::optional<Value> found = extract_from_file_content(*content, *field, extension_of(*confined));
  call.set(found ? std::move(*found) : Value(Null{}));
  return Flow::next;
}

}  // namespace volp::engine
