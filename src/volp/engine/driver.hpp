// The resolution driver: a parsed active document into its final tree.
//
// resolve: packages, "!include" files, import preloading, package values,
// inheritance, private keys, then resolve_value over the tree (children
// first, then each key's markers, then "{...}" placeholders), then the
// constraint and type checks over the whole tree. It never fails: a problem
// skips the item concerned or becomes an error text in the tree.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "volp/document.hpp"
#include "volp/engine/call.hpp"
#include "volp/engine/host.hpp"
#include "volp/value.hpp"

namespace volp::engine {

// alias -> root of an included (or preloaded) document.
using IncludeMap = std::map<std::string, Value, std::less<>>;
// key name -> type hint, and key name -> constraints, from all Meta entries.
using TypeMap = std::map<std::string, std::string, std::less<>>;
using ConstraintMap = std::map<std::string, Constraints, std::less<>>;

// Resolves `result` in place when it is active; a static result is left as
// it is. Afterwards `uses` is empty and `metadata` and `includes` are as
// they were. Runs within options.session when there is one (a nested
// resolution), else opens a session over the real host.
void resolve(ParseResult& result, const Options& options);
// The same at the top, over `host`, with a budget of `budget` bytes.
void resolve(ParseResult& result, const Options& options, Host& host, uint64_t budget = max_resolution_bytes);

// Resolves one object in place: `node` is at `path` ("" for the root),
// `depth` levels below the root. `root` is the whole tree as it stands.
void resolve_value(Value& node, const Value& root, const Options& options, const Metadata& metadata,
                   std::string_view path, const IncludeMap& include_map, size_t depth);

// The text of one value of `node` with its "{...}" placeholders filled
// (cut at max_interpolation_bytes). A Secret when a filled-in value was a
// secret.
Value interpolate(std::string_view text, const Object& node, const Value& root, const IncludeMap& include_map);

// True when resolving `text` is sure to leave its parsed tree as it is: no
// line carries markers, a hint or a constraint group, no "!include" or
// "!use", no "{", and no key begins with "_". Conservative: false may still
// resolve to the parsed tree. Lets callers skip building a tree to resolve.
bool resolution_changes_nothing(std::string_view text);
// The same check read one line at a time with no block loads: what the quick
// check must always agree with (the tests compare them).
bool resolution_changes_nothing_by_lines(std::string_view text);

// The limit of include depth of these options (max_include_depth or 16).
size_t include_depth_limit(const Options& options);

}  // namespace volp::engine
