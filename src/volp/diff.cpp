/*
 * Sorts the keys of two top-level maps into the four groups of DiffResult. Each key of the old map
 * is looked up in the new one and becomes removed, unchanged or changed, then each key found only
 * in the new map becomes added. Both forms of diff give the same grouping: the const form copies
 * values, and the rvalue form moves them out of its arguments. diff_to_value turns a finished
 * result into a single Value object with the four groups as fields.
 */
#include "volp/diff.hpp"

#include <algorithm>

namespace volp {

DiffResult diff(const Object& a, const Object& b) {
  DiffResult result;
  for (const ObjectEntry& e : a) {
    const Value* other = b.find(e.key);
    if (!other) {
      result.removed.append_unique(e.key, e.value);
    } else if (deep_equal(e.value, *other)) {
      result.unchanged.push_back(e.key);
    } else {
      result.changed.emplace_back(e.key, DiffChange{e.value, *other});
    }
  }
  for (const ObjectEntry& e : b) {
    if (!a.contains(e.key)) result.added.append_unique(e.key, e.value);
  }
  // Only the unchanged keys are sorted; added, removed and changed keep the order in which their
  // map's entries were walked.
  std::sort(result.unchanged.begin(), result.unchanged.end());
  return result;
}

DiffResult diff(Object&& a, Object&& b) {
  DiffResult result;
  // Values leave b first, keys stay in place: both maps must still answer
  // lookups while a is walked.
  for (ObjectEntry& e : b) {
    if (!a.contains(e.key)) result.added.append_unique(e.key, std::move(e.value));
  }
  for (ObjectEntry& e : a) {
    Value* other = b.find(e.key);
    if (!other) {
      // Keys of a may be moved from now: after the first loop only b is looked up, and b's keys
      // are never moved.
      result.removed.append_unique(std::move(e.key), std::move(e.value));
    } else if (deep_equal(e.value, *other)) {
      result.unchanged.push_back(std::move(e.key));
    } else {
      result.changed.emplace_back(std::move(e.key), DiffChange{std::move(e.value), std::move(*other)});
    }
  }
  std::sort(result.unchanged.begin(), result.unchanged.end());
  return result;
}

Value diff_to_value(DiffResult result) {
  Object changed;
  changed.reserve(result.changed.size());
  for (auto& [key, change] : result.changed) {
    Object pair;
    // For example, "port" changed from 80 to 8080 comes out as "port": {"from": 80, "to": 8080}.
    pair.append_unique(std::string("from"), std::move(change.from));
    pair.append_unique(std::string("to"), std::move(change.to));
    changed.append_unique(std::move(key), Value(std::move(pair)));
  }
  Array unchanged;
  unchanged.reserve(result.unchanged.size());
  for (std::string& key : result.unchanged) unchanged.emplace_back(std::move(key));

  Object out;
  out.append_unique(std::string("added"), Value(std::move(result.added)));
  out.append_unique(std::string("removed"), Value(std::move(result.removed)));
  out.append_unique(std::string("changed"), Value(std::move(changed)));
  out.append_unique(std::string("unchanged"), Value(std::move(unchanged)));
  return Value(std::move(out));
}

}  // namespace volp
