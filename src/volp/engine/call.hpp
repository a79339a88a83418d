// What a marker block sees: one key of one object, its Meta, and the
// resolution around it. Every block has the signature `MarkerBlock` and is
// found by its step in the pipeline table (pipeline.cpp, blocks.hpp).
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "volp/document.hpp"
#include "volp/engine/host.hpp"
#include "volp/engine/limits.hpp"
#include "volp/result.hpp"
#include "volp/value.hpp"

namespace volp::engine {

// A read-only hash index over an env map: a lookup hashes the name once and
// compares the bytes of one candidate, where the map compares a dozen.
class EnvIndex {
 public:
  using Map = std::map<std::string, std::string>;
  explicit EnvIndex(const Map& env);
  // The value of `name`, or nullptr when the map has no such variable.
  const std::string* find(std::string_view name) const;

 private:
  struct Slot {
    uint64_t hash = 0;
    const Map::value_type* entry = nullptr;  // nullptr: empty
  };
  std::vector<Slot> slots_;
  size_t mask_ = 0;
};

// State shared by one call's resolutions (the document, its includes and its
// package documents): the host and the budget of bytes read and copied.
struct Session {
  explicit Session(Host& h, uint64_t budget = max_resolution_bytes) : host(h), budget(budget) {}
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Takes `bytes` from the budget; false, with nothing taken, when that
  // would exceed it.
  bool charge(uint64_t bytes) {
    if (bytes > budget - spent) {
      exhausted = true;
      return false;
    }
    spent += bytes;
    return true;
  }

  Host& host;
  uint64_t budget;  // max_resolution_bytes, or less in tests and fuzzing
  uint64_t spent = 0;
  bool exhausted = false;  // some charge was refused

  // Documents already loaded for includes in this call, by confined path,
  // include depth and the marker modules in effect: a file named twice at
  // one depth (an imported key is also preloaded) is read and resolved once.
  struct DocumentKey {
    std::string path;
    size_t depth;
    const void* runtime;
    auto operator<=>(const DocumentKey&) const = default;
  };
  std::map<DocumentKey, Value> documents;

  // Canonical forms of the paths confined so far in this call (nothing for
  // a path that does not canonicalise).
  std::map<std::string, std::optional<std::string>, std::less<>> canonical_paths;
  // What jail_path answered so far in this call, by base and written path:
  // with the canonical forms above fixed, the answer is too.
  std::map<std::string, Result<std::string>, std::less<>> confined_paths;

  // Marker modules loaded in this call (or refused), by confined path and
  // permissions: a module that several packages or include levels name is
  // read and compiled once (packages.cpp).
  struct LoadedModule;
  std::map<std::string, std::shared_ptr<const LoadedModule>, std::less<>> modules;

  // The env map of the resolution that opened this session, when it has
  // one: the options within the session carry no copy of it, and its index
  // (built at the first env lookup) serves every nested resolution. Nothing
  // for a session opened elsewhere: lookups then read the options' map.
  const EnvIndex::Map* env = nullptr;
  std::unique_ptr<EnvIndex> env_index;
};

// What a block tells the pipeline.
enum class Flow : uint8_t {
  next,  // go on with the next block
  end,   // apply_markers returns now; not even the constraints are checked
};

struct MarkerCall {
  Object& object;           // holds the key; blocks write its new value here
  const std::string& key;
  const MetaView& meta;
  const Value& root;        // the document root as it stands (read only)
  const Options& options;   // the working options of the resolution
  std::string_view path;    // dot-joined path of `object` ("" at the top)
  const Metadata& metadata; // all metadata of the document
  Session& session;

  Host& host() const { return session.host; }

  // The key's position in `object` as last seen (npos: not known yet);
  // always checked against the key before it is used.
  mutable size_t slot = npos;

  // The key's current value, or nullptr when the key is absent.
  Value* value() const {
    if (slot < object.size()) {
      ObjectEntry& e = object.entry_at(slot);
      if (e.key == key) return &e.value;
    }
    const ptrdiff_t at = object.index_of(key);
    if (at < 0) return nullptr;
    slot = static_cast<size_t>(at);
    return &object.entry_at(slot).value;
  }
  // Stores `v` as the key's value (adding the key when absent).
  void set(Value v) const {
    if (Value* current = value()) {
      *current = std::move(v);
    } else {
      object.insert_or_assign(std::string_view(key), std::move(v));
    }
  }

  // Whether some piece of the chain equals `marker` exactly.
  bool has(std::string_view marker) const { return position(marker) != npos; }
  // Index of the first piece equal to `marker`, or npos.
  size_t position(std::string_view marker) const;
  // The piece `nth` places after the first `marker` (1: "the argument
  // after"); nullptr when the chain ends before it or `marker` is absent.
  const std::string_view* arg(std::string_view marker, size_t nth = 1) const;
  // Every piece after the first `marker`, joined with ":" ("" when none).
  std::string rest(std::string_view marker) const;
  // Whether at least one piece follows the first `marker`.
  bool has_rest(std::string_view marker) const { return arg(marker) != nullptr; }
  // `path` + "." + key, or the key at the top level.
  std::string full_key() const;

  static constexpr size_t npos = static_cast<size_t>(-1);
};

using MarkerBlock = Flow (*)(MarkerCall&);

}  // namespace volp::engine
