// Values that are not in the document: `random` picks a list element,
// `once` generates a value once and keeps it in the lock file, `spam`
// limits how often a value may be resolved within a time window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "volp/document.hpp"
#include "volp/engine/host.hpp"
#include "volp/result.hpp"
#include "volp/value.hpp"

namespace volp::engine {

// --- random draws -----------------------------------------------------------

// One step of this thread's random state, modulo n (the state itself for 0).
uint64_t random_usize(uint64_t n);

// The index weighted_random picks among n > 0 items for the generator step
// `draw`. Missing weights share what the given ones leave of 100 (or, when
// they sum to 100 or more, are their mean); weights past the n-th count in
// the total. A total that is not above 0 picks draw % n.
size_t pick_weighted(size_t n, std::span<const double> weights, uint64_t draw);
// One element of a non-empty list, with one generator step.
Value weighted_random(const Array& items, std::span<const double> weights);

// --- the lock file ------------------------------------------------------------

inline constexpr std::string_view lock_file_name = ".volp.lock";

// base_path joined with ".volp.lock", or ".volp.lock" in the current
// directory without a base_path.
std::string lock_file_path(const Options& options);

// The value of the first line that starts with `key` and a space, leading
// white space removed; nothing when there is none. Lines end at "\n"; a "\r"
// before it is not part of the line.
std::optional<std::string_view> find_lock_entry(std::string_view text, std::string_view key);
// The lock file text with `key` set: every line of `text`, the key's first
// line replaced in place or a new line appended, each ended by "\n".
std::string with_lock_entry(std::string_view text, std::string_view key, std::string_view value);

// What a read of the lock file found. A file that exists but cannot be read
// whole (not UTF-8, too large, not a regular file, no permission) counts as
// empty and is never rewritten, so its entries are not lost.
struct LockFile {
  std::string text;
  bool writable = false;  // the file was read whole, or does not exist
};
LockFile read_lock_file(Host& host, const std::string& path);

// Sets `key` to `value` in the lock file at `path`: read, change, and write
// back through a temporary file renamed over the old one (the host's
// write_file). Threads of this process take turns, so none loses another's
// entry.
Status write_lock_value(Host& host, const std::string& path, std::string_view key, std::string_view value);

// Two generator steps as a version-4 style UUID text (lowercase, 8-4-4-4-12).
std::string uuid_text(uint64_t a, uint64_t b);

// --- rate limiting --------------------------------------------------------------

// Counts one access to `bucket` at `now_nanos` of the monotonic clock unless
// it already had `limit` accesses within the last `window_seconds` (at least
// 1); false then. The table is process-wide and guarded by one lock.
bool allow_spam_access(const std::string& bucket, uint64_t limit, uint64_t window_seconds, uint64_t now_nanos);

// Buckets in the table (for tests of its trimming).
size_t spam_bucket_count();

}  // namespace volp::engine
