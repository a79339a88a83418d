// The structural diff: two documents compared key by key at the top level.
// Nested objects and lists are compared whole with deep_equal (value.hpp), so
// a difference anywhere inside makes its top-level key "changed".
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "volp/value.hpp"

namespace volp {

struct DiffChange {
  Value from;  // the value in the old document
  Value to;    // the value in the new document
};

// Every key of the old map is unchanged, removed or changed; every key of the
// new map is unchanged, changed or added.
struct DiffResult {
  std::vector<std::string> unchanged;  // sorted byte-wise
  Object added;                        // only in the new map, with its value
  Object removed;                      // only in the old map, with its value
  std::vector<std::pair<std::string, DiffChange>> changed;  // keys unique
};

// Compares the old map `a` with the new map `b`. The first form copies the
// values it reports; the second moves them out of its arguments.
DiffResult diff(const Object& a, const Object& b);
DiffResult diff(Object&& a, Object&& b);

// {"added": {...}, "removed": {...}, "changed": {key: {"from": x, "to": y}},
//  "unchanged": [keys in byte order]}.
Value diff_to_value(DiffResult result);

}  // namespace volp
