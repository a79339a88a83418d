// The companions of a parsed tree: per-key metadata for the active engine,
// the options of one resolution, and the whole result of one parse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include "volp/value.hpp"

namespace volp {

// The content of a key's "[...]" group. A later setting replaces an earlier one.
struct Constraints {
  std::optional<double> min;
  std::optional<double> max;
  std::optional<std::string> type_name;
  std::optional<std::string> pattern;
  std::optional<std::vector<std::string>> enum_values;
  bool required = false;
  bool readonly = false;

  bool operator==(const Constraints&) const = default;
};

// What the parser recorded for one key line with markers, a hint or constraints.
struct Meta {
  std::optional<Constraints> constraints;
  std::vector<std::string> markers;
  std::vector<std::string> args;
  std::optional<std::string> type_hint;

  bool operator==(const Meta&) const = default;
};

// One "!use" line.
struct UseDirective {
  std::string package;  // always begins with "@"
  std::string alias;

  bool operator==(const UseDirective&) const = default;
};

struct Include {
  std::string path;
  std::string alias;

  bool operator==(const Include&) const = default;
};

// The map shape of the metadata: parent path ("" at the top, keys joined
// with ".") -> key -> Meta. Built on demand (tests, sorted walks); the parser
// and the engine use the flat store below.
using KeyMeta = std::map<std::string, Meta>;
using MetadataTree = std::map<std::string, KeyMeta>;

// One key's Meta as the store holds it: views into the store, valid while
// the store lives and is not changed.
struct MetaView {
  std::span<const std::string_view> markers;
  std::span<const std::string_view> args;
  std::optional<std::string_view> type_hint;
  const Constraints* constraints = nullptr;

  Meta owned() const;
};

// The per-document metadata, flat: one record per (path, key), its texts
// copied into one arena, paths interned once. A later record of a path and
// key replaces the earlier one in place (its position among the path's keys
// is the first one's). Copies, equality and the map shape go through
// tree(); the hot paths (recording, the resolution walk) never build it.
class Metadata {
 public:
  static constexpr uint32_t none = UINT32_MAX;

  struct Record {
    std::string_view key;
    uint32_t path = 0;
    uint32_t next = none;         // the next record of the same path
    uint32_t first_piece = 0;     // markers, args, then the hint, in pieces_
    uint32_t arg_count = 0;
    uint32_t constraints = none;  // index into constraints_
    uint16_t marker_count = 0;    // at most max_marker_chain
    bool has_hint = false;
  };

  // One key line's metadata, as views into the line; `chain` is split at
  // every ":" here (empty pieces kept, at most max_marker_chain of them).
  struct Line {
    std::string_view key;
    std::optional<std::string_view> chain;
    std::span<const std::string> args;
    std::optional<std::string_view> type_hint;
    std::optional<Constraints> constraints;
  };

  Metadata() = default;
  explicit Metadata(const MetadataTree& tree);
  Metadata(const Metadata& other) : Metadata(other.tree()) {}
  Metadata(Metadata&& other) noexcept { *this = std::move(other); }
  Metadata& operator=(const Metadata& other) {
    if (this != &other) *this = Metadata(other.tree());
    return *this;
  }
  // The source is left empty, its arena included.
  Metadata& operator=(Metadata&& other) noexcept {
    if (this == &other) return *this;
    chunks_ = std::move(other.chunks_);
    free_ = std::exchange(other.free_, nullptr);
    room_ = std::exchange(other.room_, 0);
    paths_ = std::move(other.paths_);
    records_ = std::move(other.records_);
    pieces_ = std::move(other.pieces_);
    constraints_ = std::move(other.constraints_);
    path_slots_ = std::move(other.path_slots_);
    record_slots_ = std::move(other.record_slots_);
    indexed_ = std::exchange(other.indexed_, 0);
    any_hint_ = std::exchange(other.any_hint_, false);
    other.clear_containers();
    return *this;
  }

  // The id of `path`, interned when new.
  uint32_t intern_path(std::string_view path);
  // Records `line` under the path `path` (an id from intern_path).
  void record(uint32_t path, Line&& line);
  // Records `meta` for `key` under `path`, replacing an earlier record.
  void set(std::string_view path, std::string_view key, const Meta& meta);

  bool empty() const { return paths_.empty(); }
  void clear() {
    Metadata empty;
    *this = std::move(empty);
  }
  size_t path_count() const { return paths_.size(); }
  std::string_view path_text(uint32_t path) const { return paths_[path].text; }
  // The id of `path`, or none.
  uint32_t find_path(std::string_view path) const;
  // The record of `key` under the path `path`, or null.
  const Record* find(uint32_t path, std::string_view key) const;
  std::optional<MetaView> find(std::string_view path, std::string_view key) const;

  // The first record of a path (none when it has none) and the one after r.
  uint32_t first_of(uint32_t path) const { return paths_[path].first; }
  const Record& at(uint32_t r) const { return records_[r]; }
  MetaView view(const Record& r) const;

  // Whether some record has a hint (or constraints): the driver skips its
  // gathering walks otherwise (a replaced record may leave this true).
  bool any_hint() const { return any_hint_; }
  bool any_constraints() const { return !constraints_.empty(); }
  // Every record, in no particular order.
  const std::vector<Record>& records() const { return records_; }

  MetadataTree tree() const;
  friend bool operator==(const Metadata& a, const Metadata& b) { return a.tree() == b.tree(); }

 private:
  struct Path {
    std::string_view text;
    uint32_t hash = 0;
    uint32_t first = none;
    uint32_t last = none;
    uint32_t count = 0;    // records
    bool indexed = false;  // past small_path records: all of them in record_slots_
  };

  // A path with this many keys or fewer is searched along its list.
  static constexpr uint32_t small_path = 16;

  void clear_containers() {
    chunks_.clear();
    paths_.clear();
    records_.clear();
    pieces_.clear();
    constraints_.clear();
    path_slots_.clear();
    record_slots_.clear();
  }
  std::string_view copy_text(std::string_view text);
  uint32_t add_record(uint32_t path, std::string_view key);
  void finish_record(Record& r, uint32_t first_piece, size_t args, std::optional<std::string_view> hint);
  uint32_t find_record(uint32_t path, std::string_view key) const;
  void index_record(uint32_t r);
  void reserve_index(size_t records);
  void grow_paths_index();

  std::vector<std::unique_ptr<char[]>> chunks_;  // the arena: texts never move
  char* free_ = nullptr;
  size_t room_ = 0;
  std::vector<Path> paths_;
  std::vector<Record> records_;
  std::vector<std::string_view> pieces_;
  std::vector<Constraints> constraints_;
  std::vector<uint32_t> path_slots_;    // open addressing: path id + 1, 0 empty
  std::vector<uint32_t> record_slots_;  // record index + 1, 0 empty (large paths only)
  size_t indexed_ = 0;                  // records in record_slots_
  bool any_hint_ = false;
};

struct WasmMarkerRuntime;  // loaded marker modules, shared within one resolution
namespace engine {
struct Session;  // the host and the budget shared by the nested resolutions of one call
}

// Settings of one active resolution; absent fields take the defaults below.
struct Options {
  std::optional<size_t> max_include_depth;      // default 16
  std::optional<std::string> region;            // default "US"
  std::optional<std::string> lang;              // default "en"
  std::optional<std::string> base_path;         // default "."
  std::optional<std::string> packages_dir;      // default "./volp_packages"
  std::optional<std::map<std::string, std::string>> env;  // default: the process environment
  size_t include_depth = 0;
  std::shared_ptr<WasmMarkerRuntime> wasm_runtime;
  // Set by `resolve` for the resolutions it starts (includes, packages);
  // nullptr at the top, where `resolve` opens a session over the real host.
  engine::Session* session = nullptr;
};

inline constexpr size_t default_max_include_depth = 16;
inline constexpr const char* default_region = "US";
inline constexpr const char* default_lang = "en";
inline constexpr const char* default_base_path = ".";
inline constexpr const char* default_packages_dir = "./volp_packages";

// Everything one parse of one text yields.
struct ParseResult {
  std::vector<Include> includes;
  std::vector<UseDirective> uses;
  Value root = Value(Object());
  Metadata metadata;
  bool active = false;
  bool locked = false;
  bool tool = false;
  bool schema = false;
  bool llm = false;
};

}  // namespace volp
