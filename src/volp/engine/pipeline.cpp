// The marker pipeline: which blocks a chain selects, and their fixed order.
#include "volp/engine/pipeline.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "volp/engine/blocks.hpp"
#include "volp/engine/markers.hpp"

namespace volp::engine {

namespace {

// The block of each step; index 0 is "no block".
constexpr MarkerBlock pipeline[step_count] = {
    nullptr,
    block_spam,         //  1
    block_include,      //  2
    block_env,          //  3
    block_random,       //  4
    block_ref,          //  5
    block_i18n,         //  6
    block_calc,         //  7
    block_alias,        //  8
    block_secret,       //  9
    block_unique,       // 10
    block_geo,          // 11
    block_split,        // 12
    block_join,         // 13
    block_default,      // 14
    block_clamp,        // 15
    block_round,        // 16
    block_map,          // 17
    block_format,       // 18
    block_replace,      // 19
    block_sort,         // 20
    block_sum,          // 21
    block_fallback,     // 22
    block_once,         // 23
    block_version,      // 24
    block_watch,        // 25
    block_prompt,       // 26
    block_module,       // 27
    block_constraints,  // 28
};

// The marker names of the table by their first byte, as bits of their
// positions: a piece of a chain is compared with those names only.
static_assert(std::size(marker_table) <= 32);
constexpr std::array<uint32_t, 256> names_by_first_byte = [] {
  std::array<uint32_t, 256> t{};
  for (size_t i = 0; i < std::size(marker_table); ++i) {
    t[static_cast<unsigned char>(marker_table[i].name[0])] |= uint32_t{1} << i;
  }
  return t;
}();

// The step of a piece of a chain: find_marker(piece)'s step, or step_none.
constexpr Step step_of(std::string_view piece) {
  if (piece.size() < 3 || piece.size() > 8) return step_none;
  uint32_t candidates = names_by_first_byte[static_cast<unsigned char>(piece[0])];
  if (candidates == 0) return step_none;
  const uint64_t key = detail::pack_name(piece);
  for (; candidates != 0; candidates &= candidates - 1) {
    const unsigned i = static_cast<unsigned>(std::countr_zero(candidates));
    if (detail::packed_names.packed[i] == key) return marker_table[i].step;
  }
  return step_none;
}

constexpr bool step_of_agrees_with_the_table() {
  for (const MarkerInfo& m : marker_table) {
    if (step_of(m.name) != m.step) return false;
  }
  for (std::string_view other : {"", "ca", "calcs", "Calc", "inherit", "envv", "fallbacks", "sum "}) {
    if (step_of(other) != (find_marker(other) ? find_marker(other)->step : step_none)) return false;
  }
  return true;
}
static_assert(step_of_agrees_with_the_table());

}  // namespace

size_t MarkerCall::position(std::string_view marker) const {
  const auto& chain = meta.markers;
  for (size_t i = 0; i < chain.size(); ++i) {
    if (chain[i] == marker) return i;
  }
  return npos;
}

const std::string_view* MarkerCall::arg(std::string_view marker, size_t nth) const {
  size_t at = position(marker);
  if (at == npos || at + nth >= meta.markers.size()) return nullptr;
  return &meta.markers[at + nth];
}

std::string MarkerCall::rest(std::string_view marker) const {
  std::string out;
  size_t at = position(marker);
  if (at == npos) return out;
  for (size_t i = at + 1; i < meta.markers.size(); ++i) {
    if (i > at + 1) out.push_back(':');
    out += meta.markers[i];
  }
  return out;
}

std::string MarkerCall::full_key() const {
  if (path.empty()) return key;
  std::string out;
  out.reserve(path.size() + 1 + key.size());
  out.append(path);
  out.push_back('.');
  out.append(key);
  return out;
}

namespace {

// The blocks of the steps in `present`, in step order.
void run_blocks(MarkerCall call, uint32_t present) {
  // The set bits from the lowest up: the steps in order, absent ones skipped.
  for (uint32_t bits = present; bits != 0; bits &= bits - 1) {
    const unsigned step = static_cast<unsigned>(std::countr_zero(bits));
    if (step >= step_count) return;
    if (pipeline[step](call) == Flow::end) return;
  }
}

// Called outside a resolution: a session of its own over the real host,
// which the blocks' nested resolutions inherit through the options.
[[gnu::noinline, gnu::cold]] void apply_in_own_session(Object& object, const std::string& key, const MetaView& meta,
                                                        const Value& root, const Options& options,
                                                        std::string_view path, const Metadata& metadata,
                                                        uint32_t present) {
  Session own(real_host());
  Options with_session = options;
  with_session.session = &own;
  run_blocks(MarkerCall{object, key, meta, root, with_session, path, metadata, own}, present);
}

}  // namespace

MarkerBlock block_of(Step step) { return step < step_count ? pipeline[step] : nullptr; }

void apply_markers(Object& object, const std::string& key, const MetaView& meta, const Value& root,
                   const Options& options, std::string_view path, const Metadata& metadata, size_t position) {
  // One pass over the chain marks the steps present.
  uint32_t present = 0;
  for (std::string_view piece : meta.markers) {
    present |= uint32_t{1} << step_of(piece);
  }
  present &= ~uint32_t{1};  // step_none
  if (options.wasm_runtime && !meta.markers.empty()) present |= uint32_t{1} << step_module;
  if (meta.constraints) present |= uint32_t{1} << step_constraints;
  if (present == 0) return;

  if (!options.session) {
    apply_in_own_session(object, key, meta, root, options, path, metadata, present);
    return;
  }
  run_blocks(MarkerCall{object, key, meta, root, options, path, metadata, *options.session, position}, present);
}

void apply_markers(Object& object, const std::string& key, const Meta& meta, const Value& root,
                   const Options& options, std::string_view path, const Metadata& metadata) {
  std::vector<std::string_view> pieces(meta.markers.begin(), meta.markers.end());
  pieces.insert(pieces.end(), meta.args.begin(), meta.args.end());
  MetaView view;
  view.markers = std::span<const std::string_view>(pieces.data(), meta.markers.size());
  view.args = std::span<const std::string_view>(pieces.data() + meta.markers.size(), meta.args.size());
  if (meta.type_hint) view.type_hint = *meta.type_hint;
  if (meta.constraints) view.constraints = &*meta.constraints;
  apply_markers(object, key, view, root, options, path, metadata);
}

}  // namespace volp::engine
