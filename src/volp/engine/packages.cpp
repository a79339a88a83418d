// Packages named by "!use" (load_packages) and the module markers they add
// (step 27 of the pipeline).
//
// Every file of a package is confined to the packages directory: the
// reference of the directive, the manifest and the files it names are
// joined below that directory and checked with jail_path, so ".." that
// climbs out, a rooted manifest path or a symbolic link that leads out
// makes the package count as missing. Reads go through the session (its
// host and its budget) like every other file the engine reads.
#include "volp/engine/packages.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "volp/engine/blocks.hpp"
#include "volp/engine/driver.hpp"
#include "volp/engine/files.hpp"
#include "volp/engine/helpers.hpp"
#include "volp/engine/limits.hpp"
#include "volp/engine/markers.hpp"
#include "volp/engine/wasm_markers.hpp"
#include "volp/limits.hpp"
#include "volp/unicode.hpp"

namespace volp::engine {

namespace {

constexpr std::string_view manifest_name = "volp-pkg.volp";
constexpr std::string_view default_module_file = "src/main.wasm";
constexpr std::string_view default_entry_file = "src/main.volp";
constexpr std::string_view secret_mask = "[SECRET]";

// What a manifest says. Lines are trimmed; everything not listed here is
// ignored.
struct Manifest {
  bool marker_package = false;          // "type markers", or "main <path>.wasm"
  std::optional<std::string> module_file;  // the first "wasm <path>" or "main <path>.wasm"
  std::optional<std::string> entry_file;   // the first "main <path>" or "entry <path>"
  WasmPermissions permissions;          // the first "permissions a, b" line
};

// The trimmed text after `word` when the line starts with it.
std::optional<std::string_view> after(std::string_view line, std::string_view word) {
  if (!line.starts_with(word)) return std::nullopt;
  return trim(line.substr(word.size()));
}

bool names_module(std::string_view path) { return path.size() > 4 && path.ends_with(".wasm"); }

Manifest read_manifest(std::string_view text) {
  Manifest m;
  bool permissions_seen = false;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = trim(text.substr(start, end - start));
    start = end + 1;
    if (line == "type markers") {
      m.marker_package = true;
    } else if (auto path = after(line, "wasm ")) {
      if (!path->empty() && !m.module_file) m.module_file = std::string(*path);
    } else if (auto path = after(line, "main ")) {
      if (names_module(*path)) {
        m.marker_package = true;
        if (!m.module_file) m.module_file = std::string(*path);
      }
      if (!path->empty() && !m.entry_file) m.entry_file = std::string(*path);
    } else if (auto path = after(line, "entry ")) {
      if (!path->empty() && !m.entry_file) m.entry_file = std::string(*path);
    } else if (auto list = after(line, "permissions ")) {
      if (permissions_seen) continue;
      permissions_seen = true;
      size_t from = 0;
      while (from <= list->size()) {
        size_t comma = list->find(',', from);
        size_t stop = comma == std::string_view::npos ? list->size() : comma;
        std::string_view name = trim(list->substr(from, stop - from));
        if (name == "fs_read") m.permissions.fs_read = true;
        if (name == "network") m.permissions.network = true;
        if (name == "env_read") m.permissions.env_read = true;
        from = stop + 1;
      }
    }
  }
  return m;
}

// A file of the package as a path below the packages directory, or nothing
// when it cannot be one: a rooted path (which would replace the package
// directory) or a path holding a NUL byte (which the system would cut).
std::optional<std::string> package_file(std::string_view package, std::string_view path) {
  if (path.empty() || path[0] == '/' || path[0] == '\\') return std::nullopt;
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  std::string out(package);
  out.push_back('/');
  out.append(path);
  return out;
}

// The text of the package's manifest; empty when it is missing, refused by
// the confinement, too large, not a regular file or not UTF-8.
std::string manifest_text(Session& session, std::string_view root, std::string_view package) {
  std::optional<std::string> written = package_file(package, manifest_name);
  if (!written) return {};
  Result<std::string> confined = jail_path(session, root, *written);
  if (!confined) return {};
  if (check_file_size(session.host, *confined)) return {};
  Result<std::string> text = read_engine_file(session, *confined, *written);
  if (!text) return {};
  return std::move(text).value();
}

}  // namespace

struct Session::LoadedModule {
  Result<WasmMarkerModule> module;
};

namespace {

// The module of a marker package: nothing when the file is missing,
// refused or unreadable (the package is skipped), else the module or the
// loading failure.
std::optional<Result<WasmMarkerModule>> load_module(Session& session, std::string_view root,
                                                    const std::string& written, WasmPermissions permissions) {
  Result<std::string> confined = jail_path(session, root, written);
  if (!confined) return std::nullopt;
  std::string key = *confined;
  key.push_back('\0');
  key.push_back(char('0' + permissions.fs_read + 2 * permissions.network + 4 * permissions.env_read));
  if (auto found = session.modules.find(key); found != session.modules.end()) return found->second->module;

  if (!session.charge(min_file_read_cost)) return std::nullopt;
  // One byte more than a module may have tells a module that is too large;
  // nothing beyond it is read.
  Result<std::string> bytes = session.host.read_file(*confined, max_wasm_module_bytes + 1);
  if (!bytes) return std::nullopt;
  std::optional<Result<WasmMarkerModule>> loaded;
  if (bytes->size() > max_wasm_module_bytes) {
    uint64_t size = session.host.file_size(*confined).value_or(0);
    if (size < bytes->size()) size = bytes->size();
    Error e;
    e.message = wasm_module_too_large_text(size);
    loaded.emplace(std::move(e));
  } else {
    if (bytes->size() > min_file_read_cost && !session.charge(bytes->size() - min_file_read_cost)) {
      return std::nullopt;
    }
    std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size());
    loaded.emplace(WasmMarkerModule::from_bytes(data, permissions));
  }
  session.modules.emplace(std::move(key), std::make_shared<const Session::LoadedModule>(Session::LoadedModule{*loaded}));
  return loaded;
}

std::string packages_root(const Options& options) {
  std::string_view dir = options.packages_dir ? std::string_view(*options.packages_dir) : default_packages_dir;
  if (!dir.empty() && dir[0] == '/') return std::string(dir);
  std::string_view base = base_of(options);
  if (base.empty()) return std::string(dir);
  std::string root(base);
  if (root.back() != '/') root.push_back('/');
  root.append(dir);
  return root;
}

Value wasm_error(std::string_view message) {
  std::string text(wasm_error_prefix);
  text.append(message);
  return Value(std::move(text));
}

PackageLoad load_in_session(const std::vector<UseDirective>& uses, const Options& options) {
  PackageLoad out;
  Session& session = *options.session;
  const std::string root = packages_root(options);
  auto runtime = std::make_shared<WasmMarkerRuntime>();
  // A package document is resolved one include level deeper; at the limit
  // it is not loaded, so a package that uses itself ends like an include
  // that includes itself.
  const bool may_nest = options.include_depth < include_depth_limit(options);

  for (const UseDirective& use : uses) {
    if (use.package.find('\0') != std::string::npos) continue;
    Manifest manifest = read_manifest(manifest_text(session, root, use.package));

    if (manifest.marker_package) {
      std::optional<std::string> written =
          package_file(use.package, manifest.module_file ? *manifest.module_file : default_module_file);
      if (!written) continue;
      std::optional<Result<WasmMarkerModule>> module = load_module(session, root, *written, manifest.permissions);
      if (!module) continue;
      if (!*module) {
        out.values.insert_or_assign(std::string_view(use.alias), wasm_error(module->error().message));
        continue;
      }
      Status added = runtime->add(std::move(*module).value());
      if (!added) out.values.insert_or_assign(std::string_view(use.alias), wasm_error(added.error().message));
      continue;
    }

    if (!may_nest) continue;
    std::optional<std::string> written =
        package_file(use.package, manifest.entry_file ? *manifest.entry_file : default_entry_file);
    if (!written) continue;
    Result<Value> doc = load_document(options, root, *written);
    if (doc) out.values.insert_or_assign(std::string_view(use.alias), std::move(doc).value());
  }

  if (!runtime->marker_index.empty()) out.runtime = std::move(runtime);
  return out;
}

// What a module made of a secret: a secret too. A text keeps its text; any
// other value (a number, a list) becomes the secret text of its JSON-like
// form, since it was computed from the secret as much as a text would be.
Value keep_secret(Value result) {
  Text text;
  text.secret = true;
  if (result.is_string()) {
    text.text = std::move(result.as_string());
  } else if (result.is_secret()) {
    return result;
  } else {
    text.text = value_to_json_string(result);
  }
  return text_value(std::move(text));
}

}  // namespace

PackageLoad load_packages(const std::vector<UseDirective>& uses, const Options& options) {
  if (uses.empty()) return {};
  if (options.session) return load_in_session(uses, options);
  Session session(real_host());
  Options with_session = options;
  with_session.session = &session;
  return load_in_session(uses, with_session);
}

Flow block_module(MarkerCall& call) {
  const WasmMarkerRuntime* runtime = call.options.wasm_runtime.get();
  if (!runtime) return Flow::next;
  // The first piece that is not a built-in name and that a module provides
  // is the marker; the pieces after it are its arguments.
  const std::vector<std::string> chain(call.meta.markers.begin(), call.meta.markers.end());
  size_t at = 0;
  for (; at < chain.size(); ++at) {
    const MarkerInfo* info = find_marker(chain[at]);
    if (info && info->builtin) continue;
    if (runtime->provides(chain[at])) break;
  }
  if (at == chain.size()) return Flow::next;
  std::span<const std::string> args(chain.data() + at + 1, chain.size() - at - 1);

  static const Value null_value{Null{}};
  const Value* current = call.value();
  const Value& input = current ? *current : null_value;
  const bool secret = holds_secret(input);
  Result<Value> result = runtime->apply(chain[at], input, args);
  if (!result) {
    Error& e = result.error();
    // The module's own error text may quote the secret it was given.
    if (secret && e.code == wasm_module_reported_error) {
      e.message = "WASM marker '" + chain[at] + "' error: " + std::string(secret_mask);
    }
    call.set(wasm_error(e.message));
    return Flow::next;
  }
  Value out = secret ? keep_secret(std::move(result).value()) : std::move(result).value();
  if (!call.session.charge(value_cost(out))) out = Value(limit_error_text());
  call.set(std::move(out));
  return Flow::next;
}

}  // namespace volp::engine
