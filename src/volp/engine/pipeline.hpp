// apply_markers: one key's final value from its Meta, through the fixed
// sequence of blocks (blocks.hpp), then its constraints.
#pragma once

#include <string>
#include <string_view>

#include "volp/document.hpp"
#include "volp/engine/call.hpp"
#include "volp/engine/markers.hpp"
#include "volp/value.hpp"

namespace volp::engine {

// The block of a step (1 to 28), or nullptr for step_none.
MarkerBlock block_of(Step step);

// Runs the blocks whose markers are present in meta.markers, in step order,
// then the constraint check. Changes at most the key's entry of `object`.
// Uses options.session; without one it runs over the real host with a
// budget of its own.
// `position`, when known, is where the key stands in `object` (checked
// before use).
void apply_markers(Object& object, const std::string& key, const MetaView& meta, const Value& root,
                   const Options& options, std::string_view path, const Metadata& metadata,
                   size_t position = static_cast<size_t>(-1));
// The same for a Meta of its own (tests, callers outside a document).
void apply_markers(Object& object, const std::string& key, const Meta& meta, const Value& root,
                   const Options& options, std::string_view path, const Metadata& metadata);

}  // namespace volp::engine
