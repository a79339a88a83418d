#include "volp/pattern.hpp"

#include <re2/re2.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace volp {

namespace {

// A compiled pattern, or a remembered failure to compile.
struct CachedPattern {
  std::string source;
  std::unique_ptr<re2::RE2> re;  // null when the pattern does not compile
};

// Small and bounded: validating a table compiles the same few patterns
// over and over. Entries are replaced round-robin once the cache is full.
class PatternCache {
 public:
  const CachedPattern& get(std::string_view pattern) {
    for (const CachedPattern& entry : entries_) {
      if (entry.source == pattern) return entry;
    }
    CachedPattern made;
    made.source.assign(pattern);
    re2::RE2::Options options;
    options.set_log_errors(false);
    auto re = std::make_unique<re2::RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
    if (re->ok()) made.re = std::move(re);
    if (entries_.size() < capacity) {
      entries_.push_back(std::move(made));
      return entries_.back();
    }
    CachedPattern& slot = entries_[next_victim_];
    next_victim_ = (next_victim_ + 1) % capacity;
    slot = std::move(made);
    return slot;
  }

 private:
  static constexpr size_t capacity = 32;
  std::vector<CachedPattern> entries_;
  size_t next_victim_ = 0;
};

}  // namespace

std::optional<bool> pattern_search(std::string_view pattern, std::string_view text) {
  thread_local PatternCache cache;
  const CachedPattern& entry = cache.get(pattern);
  if (!entry.re) return std::nullopt;
  return re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *entry.re);
}

}  // namespace volp
