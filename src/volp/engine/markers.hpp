// The one table of marker names. The parser reads it to know which markers
// make a list of an empty value, the pipeline to know which block a piece of
// a chain selects, and the module dispatch to know which names are built in
// (a built-in name is never sent to a WebAssembly module as its marker).
//
// Header only and constexpr, so the parser reads it without linking the
// engine.
#pragma once

#include <cstdint>
#include <string_view>

namespace volp::engine {

// The fixed order of the pipeline: a block runs when its marker is present,
// whatever the order the chain was written in.
enum Step : uint8_t {
  step_none = 0,  // a name with no block of its own (template, vision, audio)
  step_spam = 1,
  step_include = 2,  // "include" and "import"
  step_env = 3,
  step_random = 4,
  step_ref = 5,
  step_i18n = 6,
  step_calc = 7,
  step_alias = 8,
  step_secret = 9,
  step_unique = 10,
  step_geo = 11,
  step_split = 12,
  step_join = 13,
  step_default = 14,
  step_clamp = 15,
  step_round = 16,
  step_map = 17,
  step_format = 18,
  step_replace = 19,
  step_sort = 20,
  step_sum = 21,
  step_fallback = 22,
  step_once = 23,
  step_version = 24,
  step_watch = 25,
  step_prompt = 26,
  step_module = 27,       // a marker of a loaded WebAssembly module
  step_constraints = 28,  // the key's "[...]" group
};
inline constexpr unsigned step_count = 29;  // steps 1 to 28; 0 is "no block"

struct MarkerInfo {
  std::string_view name;
  Step step;
  bool builtin;     // one of the 27 built-in names
  bool ends;        // its block may end the pipeline
  bool makes_list;  // a key line with it and an empty value opens a list
};

// The 27 built-in names in their fixed order, then the three names that
// have a block but are not built in (a module may provide them).
inline constexpr MarkerInfo marker_table[] = {
    {"spam", step_spam, true, true, false},
    {"include", step_include, true, true, false},
    {"import", step_include, true, true, false},
    {"env", step_env, true, false, false},
    {"random", step_random, true, true, true},
    {"ref", step_ref, true, false, false},
    {"i18n", step_i18n, true, false, false},
    {"calc", step_calc, true, true, false},
    {"alias", step_alias, true, false, false},
    {"secret", step_secret, true, false, false},
    {"unique", step_unique, true, false, true},
    {"geo", step_geo, true, false, true},
    {"template", step_none, true, false, false},
    {"split", step_split, true, false, false},
    {"join", step_join, true, false, true},
    {"default", step_default, true, false, false},
    {"clamp", step_clamp, true, false, false},
    {"round", step_round, true, false, false},
    {"map", step_map, true, false, false},
    {"format", step_format, true, false, false},
    {"fallback", step_fallback, true, false, false},
    {"once", step_once, true, false, false},
    {"version", step_version, true, false, false},
    {"watch", step_watch, true, true, false},
    {"prompt", step_prompt, true, false, false},
    {"vision", step_none, true, false, false},
    {"audio", step_none, true, false, false},
    {"replace", step_replace, false, false, false},
    {"sort", step_sort, false, false, false},
    {"sum", step_sum, false, false, false},
};
inline constexpr unsigned builtin_marker_count = 27;

// The entry of a piece of a chain, or nullptr. Names are compared exactly.
constexpr const MarkerInfo* find_marker(std::string_view piece) {
  if (piece.size() < 3 || piece.size() > 8) return nullptr;
  for (const MarkerInfo& m : marker_table) {
    if (m.name.size() == piece.size() && m.name == piece) return &m;
  }
  return nullptr;
}

constexpr bool is_builtin_marker(std::string_view piece) {
  const MarkerInfo* m = find_marker(piece);
  return m && m->builtin;
}

}  // namespace volp::engine
