// The flat metadata store.
#include "volp/document.hpp"

#include <algorithm>
#include <cstring>

#include "volp/limits.hpp"
#include "volp/scalar.hpp"
#include "volp/text_hash.hpp"

namespace volp {

namespace {

// The arena starts with a 1 KiB chunk and doubles each new chunk until it reaches 64 KiB.
constexpr size_t first_chunk_bytes = 1024;
constexpr size_t max_chunk_bytes = 64 * 1024;
constexpr size_t first_index_slots = 64;  // a power of two

// The 64-bit text hash is cut to 32 bits, the width of Path::hash and of the index slots.
uint32_t text_hash(std::string_view s, uint64_t seed) { return static_cast<uint32_t>(hash_text(s, seed)); }

// The seed depends on the path id, so one key under different paths lands in different places of
// the shared record_slots_; the +1 keeps path 0 from a zero seed.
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

// Empty texts are views of this, never of null: writers hand their data to memcpy.
constexpr char no_text[1] = "";

std::string_view Metadata::copy_text(std::string_view text) {
  if (text.empty()) return std::string_view(no_text, 0);
  if (text.size() > room_) {
    // For example, the second chunk is 1024 << 1 = 2048 bytes and the seventh would be 1024 << 6 =
    // 65536, the cap. A longer text gets a chunk of its own size. The unused room of the previous
    // chunk is abandoned.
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
  // The probe always ends: intern_path keeps the table at most half full, so an empty slot is
  // always reached.
  for (size_t i = h & mask;; i = (i + 1) & mask) {
    const uint32_t slot = path_slots_[i];
    if (slot == 0) return none;
    // Slots hold id + 1 so that 0 can mean empty.
    const Path& p = paths_[slot - 1];
    if (p.hash == h && p.text == path) return slot - 1;
  }
}

void Metadata::grow_paths_index() {
  std::vector<uint32_t> slots(path_slots_.empty() ? first_index_slots : path_slots_.size() * 2, 0);
  const size_t mask = slots.size() - 1;
  for (size_t id = 0; id < paths_.size(); ++id) {
    // The stored hash is reused, so no path text is hashed again when the table doubles.
    size_t i = paths_[id].hash & mask;
    while (slots[i] != 0) i = (i + 1) & mask;
    slots[i] = static_cast<uint32_t>(id + 1);
  }
  path_slots_ = std::move(slots);
}

uint32_t Metadata::intern_path(std::string_view path) {
  // The table grows before inserting, so it stays at most half full after the insert. For example,
  // 32 paths in 64 slots gives (32 + 1) * 2 = 66 > 64, so the table grows to 128 slots.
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
  // This is reached only when the probe stopped at the empty slot i, which takes the new id.
  const uint32_t id = static_cast<uint32_t>(paths_.size());
  Path p;
  p.text = copy_text(path);
  p.hash = h;
  paths_.push_back(p);
  path_slots_[i] = id + 1;
  return id;
}

uint32_t Metadata::find_record(uint32_t path, std::string_view key) const {
  const Path& p = paths_[path];
  if (!p.indexed) {
    for (uint32_t r = p.first; r != none; r = records_[r].next) {
      if (records_[r].key == key) return r;
    }
    return none;
  }
  const size_t mask = record_slots_.size() - 1;
  // All indexed paths share one table, so a match must also check r.path.
  for (size_t i = key_hash(path, key) & mask;; i = (i + 1) & mask) {
    const uint32_t slot = record_slots_[i];
    if (slot == 0) return none;
    const Record& r = records_[slot - 1];
    if (r.path == path && r.key == key) return slot - 1;
  }
}

const Metadata::Record* Metadata::find(uint32_t path, std::string_view key) const {
  // An id that is out of range gives null rather than reading past paths_.
  if (path >= paths_.size()) return nullptr;
  const uint32_t r = find_record(path, key);
  return r == none ? nullptr : &records_[r];
}

std::optional<MetaView> Metadata::find(std::string_view path, std::string_view key) const {
  const uint32_t id = find_path(path);
  if (id == none) return std::nullopt;
  const Record* r = find(id, key);
  if (!r) return std::nullopt;
  return view(*r);
}

void Metadata::index_record(uint32_t r) {
  const size_t mask = record_slots_.size() - 1;
  size_t i = key_hash(records_[r].path, records_[r].key) & mask;
  while (record_slots_[i] != 0) i = (i + 1) & mask;
  record_slots_[i] = r + 1;
  ++indexed_;
}

// Room for `records` indexed records at half load at most; a larger table
// is filled again from the records of the indexed paths.
void Metadata::reserve_index(size_t records) {
  if (records * 2 <= record_slots_.size()) return;
  size_t size = std::max(first_index_slots, record_slots_.size());
  while (records * 2 > size) size *= 2;
  // Clearing the table drops every slot, so each indexed record is inserted again and indexed_ is
  // counted from zero.
  record_slots_.assign(size, 0);
  indexed_ = 0;
  for (size_t r = 0; r < records_.size(); ++r) {
    if (paths_[records_[r].path].indexed) index_record(static_cast<uint32_t>(r));
  }
}

// The record of (path, key): the existing one, emptied for its new content,
// or a new one at the end of the path's list.
uint32_t Metadata::add_record(uint32_t path, std::string_view key) {
  const uint32_t found = find_record(path, key);
  if (found != none) {
    // Replaced: the old texts stay in the arena, unreferenced.
    Record& r = records_[found];
    // first_piece is set again by finish_record; the old pieces and constraints entry stay in
    // their vectors, unused.
    r.marker_count = 0;
    r.arg_count = 0;
    r.has_hint = false;
    r.constraints = none;
    return found;
  }
  const uint32_t id = static_cast<uint32_t>(records_.size());
  Record& r = records_.emplace_back();
  r.key = copy_text(key);
  r.path = path;
  Path& p = paths_[path];
  // The new record is appended at the tail, so a walk from first_of, and tree(), see keys in
  // first-insertion order.
  if (p.last == none) {
    p.first = id;
  } else {
    records_[p.last].next = id;
  }
  p.last = id;
  ++p.count;
  if (p.indexed) {
    // Room is reserved before the insert so that index_record always finds an empty slot.
    reserve_index(indexed_ + 1);
    index_record(id);
  } else if (p.count > small_path) {
    reserve_index(indexed_ + p.count);
    p.indexed = true;
    for (uint32_t k = p.first; k != none; k = records_[k].next) index_record(k);
  }
  return id;
}

void Metadata::finish_record(Record& r, uint32_t first_piece, size_t args, std::optional<std::string_view> hint) {
  r.first_piece = first_piece;
  r.arg_count = static_cast<uint32_t>(args);
  // The markers are what was pushed since first_piece minus the args; the hint is pushed after
  // this count, so it is not included.
  r.marker_count = static_cast<uint16_t>(pieces_.size() - first_piece - args);
  if (hint) {
    r.has_hint = true;
    pieces_.push_back(copy_text(*hint));
    any_hint_ = true;
  }
}

void Metadata::record(uint32_t path, Line&& line) {
  const uint32_t r = add_record(path, line.key);
  const uint32_t first = static_cast<uint32_t>(pieces_.size());
  if (line.chain) {
    // The chain is copied into the arena first, so the pieces stay valid after the Line's text is
    // gone.
    for_each_marker(copy_text(*line.chain), [&](std::string_view piece) { pieces_.push_back(piece); });
  }
  // Args follow the markers in pieces_, the layout view() reads back.
  for (const std::string& a : line.args) pieces_.push_back(copy_text(a));
  Record& rec = records_[r];
  finish_record(rec, first, line.args.size(), line.type_hint);
  if (line.constraints) {
    rec.constraints = static_cast<uint32_t>(constraints_.size());
    // constraints_ never shrinks, so any_constraints() stays true even after this record is
    // replaced by one without constraints.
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
  finish_record(rec, first, meta.args.size(),
                meta.type_hint ? std::optional<std::string_view>(*meta.type_hint) : std::nullopt);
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
  // The hint, when present, is the piece right after the args.
  if (r.has_hint) v.type_hint = first[r.marker_count + r.arg_count];
  if (r.constraints != none) v.constraints = &constraints_[r.constraints];
  return v;
}

MetadataTree Metadata::tree() const {
  MetadataTree out;
  for (const Path& p : paths_) {
    // operator[] creates the entry even for a path with no records, so such paths survive a copy
    // through the tree constructor.
    KeyMeta& keys = out[std::string(p.text)];
    for (uint32_t r = p.first; r != none; r = records_[r].next) {
      keys.insert_or_assign(std::string(records_[r].key), view(records_[r]).owned());
    }
  }
  return out;
}

}  // namespace volp
