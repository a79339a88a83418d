// The flat metadata store.
#include "volp/document.hpp"

#include <algorithm>
#include <cstring>

#include "volp/limits.hpp"

namespace volp {

namespace {

constexpr size_t first_chunk_bytes = 1024;
constexpr size_t max_chunk_bytes = 64 * 1024;
constexpr size_t first_index_slots = 64;  // a power of two

// A quick hash of a short text; every byte reaches the result.
uint32_t text_hash(std::string_view s, uint64_t seed) {
  uint64_t h = seed ^ (s.size() * 0x9E3779B97F4A7C15ull);
  const char* p = s.data();
  size_t n = s.size();
  while (n >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
    p += 8;
    n -= 8;
  }
  if (n > 0) {
    uint64_t w = 0;
    std::memcpy(&w, p, n);
    h = (h ^ w) * 0x94D049BB133111EBull;
    h ^= h >> 29;
  }
  h *= 0xBF58476D1CE4E5B9ull;
  return static_cast<uint32_t>(h >> 32);
}

uint32_t key_hash(uint32_t path, std::string_view key) { return text_hash(key, 0x5851F42D4C957F2Dull * (path + 1)); }

}  // namespace

Meta MetaView::owned() const {
  Meta out;
  if (constraints) out.constraints = *constraints;
  out.markers.assign(markers.begin(), markers.end());
  out.args.assign(args.begin(), args.end());
  if (type_hint) out.type_hint = std::string(*type_hint);
  return out;
}

Metadata::Metadata(const MetadataTree& tree) {
  for (const auto& [path, keys] : tree) {
    intern_path(path);  // a path with no keys is kept too
    for (const auto& [key, meta] : keys) set(path, key, meta);
  }
}

std::string_view Metadata::copy_text(std::string_view text) {
  if (text.empty()) return {};
  if (text.size() > room_) {
    size_t size = chunks_.empty() ? first_chunk_bytes : std::min(max_chunk_bytes, first_chunk_bytes << chunks_.size());
    size = std::max(size, text.size());
    chunks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    free_ = chunks_.back().get();
    room_ = size;
  }
  char* at = free_;
  std::memcpy(at, text.data(), text.size());
  free_ += text.size();
  room_ -= text.size();
  return std::string_view(at, text.size());
}

uint32_t Metadata::find_path(std::string_view path) const {
  if (path_slots_.empty()) return none;
  const uint32_t h = text_hash(path, 0);
  const size_t mask = path_slots_.size() - 1;
  for (size_t i = h & mask;; i = (i + 1) & mask) {
    const uint32_t slot = path_slots_[i];
    if (slot == 0) return none;
    const Path& p = paths_[slot - 1];
    if (p.hash == h && p.text == path) return slot - 1;
  }
}

void Metadata::grow_paths_index() {
  std::vector<uint32_t> slots(path_slots_.empty() ? first_index_slots : path_slots_.size() * 2, 0);
  const size_t mask = slots.size() - 1;
  for (size_t id = 0; id < paths_.size(); ++id) {
    size_t i = paths_[id].hash & mask;
    while (slots[i] != 0) i = (i + 1) & mask;
    slots[i] = static_cast<uint32_t>(id + 1);
  }
  path_slots_ = std::move(slots);
}

uint32_t Metadata::intern_path(std::string_view path) {
  if ((paths_.size() + 1) * 2 > path_slots_.size()) grow_paths_index();
  const uint32_t h = text_hash(path, 0);
  const size_t mask = path_slots_.size() - 1;
  size_t i = h & mask;
  for (;; i = (i + 1) & mask) {
    const uint32_t slot = path_slots_[i];
    if (slot == 0) break;
    const Path& p = paths_[slot - 1];
    if (p.hash == h && p.text == path) return slot - 1;
  }
  const uint32_t id = static_cast<uint32_t>(paths_.size());
  Path p;
  p.text = copy_text(path);
  p.hash = h;
  paths_.push_back(p);
  path_slots_[i] = id + 1;
  return id;
}

const Metadata::Record* Metadata::find(uint32_t path, std::string_view key) const {
  if (record_slots_.empty() || path >= paths_.size()) return nullptr;
  const uint32_t h = key_hash(path, key);
  const size_t mask = record_slots_.size() - 1;
  for (size_t i = h & mask;; i = (i + 1) & mask) {
    const uint32_t slot = record_slots_[i];
    if (slot == 0) return nullptr;
    const Record& r = records_[slot - 1];
    if (r.hash == h && r.path == path && r.key == key) return &r;
  }
}

std::optional<MetaView> Metadata::find(std::string_view path, std::string_view key) const {
  const uint32_t id = find_path(path);
  if (id == none) return std::nullopt;
  const Record* r = find(id, key);
  if (!r) return std::nullopt;
  return view(*r);
}

void Metadata::grow_records_index() {
  std::vector<uint32_t> slots(record_slots_.empty() ? first_index_slots : record_slots_.size() * 2, 0);
  const size_t mask = slots.size() - 1;
  for (size_t r = 0; r < records_.size(); ++r) {
    size_t i = records_[r].hash & mask;
    while (slots[i] != 0) i = (i + 1) & mask;
    slots[i] = static_cast<uint32_t>(r + 1);
  }
  record_slots_ = std::move(slots);
}

// The record of (path, key): the existing one, emptied for its new content,
// or a new one at the end of the path's list.
uint32_t Metadata::add_record(uint32_t path, std::string_view key) {
  if ((records_.size() + 1) * 2 > record_slots_.size()) grow_records_index();
  const uint32_t h = key_hash(path, key);
  const size_t mask = record_slots_.size() - 1;
  size_t i = h & mask;
  for (;; i = (i + 1) & mask) {
    const uint32_t slot = record_slots_[i];
    if (slot == 0) break;
    Record& r = records_[slot - 1];
    if (r.hash == h && r.path == path && r.key == key) {
      // Replaced: the old texts stay in the arena, unreferenced.
      r.marker_count = 0;
      r.arg_count = 0;
      r.has_hint = false;
      r.type_hint = {};
      r.constraints = none;
      return slot - 1;
    }
  }
  const uint32_t id = static_cast<uint32_t>(records_.size());
  Record r;
  r.key = copy_text(key);
  r.path = path;
  r.hash = h;
  records_.push_back(r);
  record_slots_[i] = id + 1;
  Path& p = paths_[path];
  if (p.last == none) {
    p.first = id;
  } else {
    records_[p.last].next = id;
  }
  p.last = id;
  return id;
}

void Metadata::record(uint32_t path, Line&& line) {
  const uint32_t r = add_record(path, line.key);
  const uint32_t first = static_cast<uint32_t>(pieces_.size());
  uint32_t markers = 0;
  if (line.chain) {
    const std::string_view chain = copy_text(*line.chain);
    size_t start = 0;
    while (markers < max_marker_chain) {
      const size_t colon = chain.find(':', start);
      ++markers;
      if (colon == std::string_view::npos) {
        pieces_.push_back(chain.substr(start));
        break;
      }
      pieces_.push_back(chain.substr(start, colon - start));
      start = colon + 1;
    }
  }
  for (const std::string& a : line.args) pieces_.push_back(copy_text(a));
  Record& rec = records_[r];
  rec.first_piece = first;
  rec.marker_count = markers;
  rec.arg_count = static_cast<uint32_t>(line.args.size());
  if (line.type_hint) {
    rec.has_hint = true;
    rec.type_hint = copy_text(*line.type_hint);
    any_hint_ = true;
  }
  if (line.constraints) {
    rec.constraints = static_cast<uint32_t>(constraints_.size());
    constraints_.push_back(std::move(*line.constraints));
  }
}

void Metadata::set(std::string_view path, std::string_view key, const Meta& meta) {
  const uint32_t id = intern_path(path);
  const uint32_t r = add_record(id, key);
  const uint32_t first = static_cast<uint32_t>(pieces_.size());
  for (const std::string& m : meta.markers) pieces_.push_back(copy_text(m));
  for (const std::string& a : meta.args) pieces_.push_back(copy_text(a));
  Record& rec = records_[r];
  rec.first_piece = first;
  rec.marker_count = static_cast<uint32_t>(meta.markers.size());
  rec.arg_count = static_cast<uint32_t>(meta.args.size());
  if (meta.type_hint) {
    rec.has_hint = true;
    rec.type_hint = copy_text(*meta.type_hint);
    any_hint_ = true;
  }
  if (meta.constraints) {
    rec.constraints = static_cast<uint32_t>(constraints_.size());
    constraints_.push_back(*meta.constraints);
  }
}

MetaView Metadata::view(const Record& r) const {
  MetaView v;
  const std::string_view* first = pieces_.data() + r.first_piece;
  v.markers = std::span<const std::string_view>(first, r.marker_count);
  v.args = std::span<const std::string_view>(first + r.marker_count, r.arg_count);
  if (r.has_hint) v.type_hint = r.type_hint;
  if (r.constraints != none) v.constraints = &constraints_[r.constraints];
  return v;
}

MetadataTree Metadata::tree() const {
  MetadataTree out;
  for (const Path& p : paths_) {
    KeyMeta& keys = out[std::string(p.text)];
    for (uint32_t r = p.first; r != none; r = records_[r].next) {
      keys.insert_or_assign(std::string(records_[r].key), view(records_[r]).owned());
    }
  }
  return out;
}

}  // namespace volp
