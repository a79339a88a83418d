// Every marker block, by step. The pipeline (pipeline.cpp) calls the block
// of each step whose marker is present in the key's chain, in step order;
// the names are in markers.hpp. A block acts only on the variants it
// handles and leaves any other value alone.
#pragma once

#include <optional>
#include <string>

#include "volp/engine/call.hpp"

namespace volp::engine {

// generated.cpp: values that are not in the document.
Flow block_spam(MarkerCall& call);      //  1 rate limit, then a reference lookup
Flow block_random(MarkerCall& call);    //  4 one element, weighted by meta.args
Flow block_once(MarkerCall& call);      // 23 generated once, kept in the lock file

// files.cpp: other files, confined to the base directory.
Flow block_include(MarkerCall& call);   //  2 "include" and "import": the tree of a file
Flow block_fallback(MarkerCall& call);  // 22 a default for an empty value or a missing file
Flow block_watch(MarkerCall& call);     // 25 a file's text, or one field of it

// sources.cpp: values taken from somewhere else.
Flow block_env(MarkerCall& call);       //  3 an environment variable, with "default"
Flow block_ref(MarkerCall& call);       //  5 the value at a path (and "calc" chaining)
Flow block_i18n(MarkerCall& call);      //  6 the translation for the language, plural forms
Flow block_alias(MarkerCall& call);     //  8 the value at another path, with loop detection
Flow block_secret(MarkerCall& call);    //  9 the value's text as a Secret
Flow block_geo(MarkerCall& call);       // 11 the entry for the region
Flow block_default(MarkerCall& call);   // 14 a default for a missing or empty value
Flow block_map(MarkerCall& call);       // 17 the entry whose label matches a looked-up value

// calc.cpp: arithmetic.
Flow block_calc(MarkerCall& call);      //  7 an expression over numbers of the document

// transforms.cpp: reshaping the value a key holds.
Flow block_unique(MarkerCall& call);    // 10
Flow block_split(MarkerCall& call);     // 12
Flow block_join(MarkerCall& call);      // 13
Flow block_clamp(MarkerCall& call);     // 15
Flow block_round(MarkerCall& call);     // 16
Flow block_format(MarkerCall& call);    // 18
Flow block_replace(MarkerCall& call);   // 19
Flow block_sort(MarkerCall& call);      // 20
Flow block_sum(MarkerCall& call);       // 21
Flow block_version(MarkerCall& call);   // 24
Flow block_prompt(MarkerCall& call);    // 26

// packages.cpp: a marker of a loaded WebAssembly module.
Flow block_module(MarkerCall& call);    // 27

// validation.cpp: the key's "[...]" group.
Flow block_constraints(MarkerCall& call);  // 28

// calc.cpp: the arithmetic step of `ref` when the chain also holds "calc":
// `referenced` is the value found, `arg` the argument after "calc" (nullptr
// when absent). The value to store, or nothing when no arithmetic happens.
std::optional<Value> calc_chain(const Value& referenced, const std::string_view* arg);

}  // namespace volp::engine
