// Generated values and rate limiting: the spam, random and once blocks.
#include "volp/engine/generated.hpp"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "volp/engine/blocks.hpp"
#include "volp/engine/helpers.hpp"
#include "volp/engine/limits.hpp"
#include "volp/engine/marker_args.hpp"
#include "volp/scalar.hpp"
#include "volp/unicode.hpp"

namespace volp::engine {

namespace {

// --- the rate-limit table -------------------------------------------------------

constexpr uint64_t nanos_per_second = 1000000000;
// The table is swept whole once it holds this many buckets, and again each
// time it has doubled since the last sweep.
constexpr size_t spam_sweep_min_buckets = 1024;

uint64_t window_nanos(uint64_t seconds) {
  seconds = std::max<uint64_t>(seconds, 1);
  return seconds > UINT64_MAX / nanos_per_second ? UINT64_MAX : seconds * nanos_per_second;
}

// An instant more than `window` before `now`. Instants after `now` (from
// another clock) are never old.
bool expired(uint64_t instant, uint64_t now, uint64_t window) { return now > instant && now - instant > window; }

struct Bucket {
  std::vector<uint64_t> instants;
  uint64_t widest_window = 0;  // the widest window any access used, in nanoseconds
};

class SpamTable {
 public:
  bool allow(const std::string& bucket, uint64_t limit, uint64_t window, uint64_t now) {
    std::lock_guard<std::mutex> hold(mutex_);
    Bucket& b = buckets_[bucket];
    std::erase_if(b.instants, [&](uint64_t t) { return expired(t, now, window); });
    b.widest_window = std::max(b.widest_window, window);
    if (b.instants.size() >= limit) return false;
    b.instants.push_back(now);
    if (buckets_.size() >= next_sweep_) sweep(now);
    return true;
  }

  size_t size() {
    std::lock_guard<std::mutex> hold(mutex_);
    return buckets_.size();
  }

 private:
  // Trims every bucket by the widest window it was used with and removes
  // the buckets left empty, so that values resolved once and never again
  // do not stay in the table for the life of the process.
  void sweep(uint64_t now) {
    for (auto it = buckets_.begin(); it != buckets_.end();) {
      Bucket& b = it->second;
      std::erase_if(b.instants, [&](uint64_t t) { return expired(t, now, b.widest_window); });
      it = b.instants.empty() ? buckets_.erase(it) : std::next(it);
    }
    next_sweep_ = std::max(spam_sweep_min_buckets, 2 * buckets_.size());
  }

  std::mutex mutex_;
  std::unordered_map<std::string, Bucket> buckets_;
  size_t next_sweep_ = spam_sweep_min_buckets;
};

// Lives until the process ends; never destroyed, so that a thread still
// resolving at exit finds it intact.
SpamTable& spam_table() {
  static SpamTable* table = new SpamTable;
  return *table;
}

// Threads of this process take turns at the lock file: a read, the new
// entry and the write happen under this lock.
std::mutex& lock_file_mutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}

// --- the lock file ------------------------------------------------------------

// Calls `fn` with each line of `text`: split at "\n", a "\r" before it
// dropped, a final "\n" not opening another line.
template <class Fn>
void for_each_line(std::string_view text, Fn&& fn) {
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      fn(text.substr(start));
      return;
    }
    std::string_view line = text.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!fn(line)) return;
    start = nl + 1;
  }
}

bool is_entry_of(std::string_view line, std::string_view key) {
  return line.size() > key.size() && line[key.size()] == ' ' && line.substr(0, key.size()) == key;
}

std::string generate(std::string_view kind, Host& host) {
  if (kind == "random") return std::to_string(random_usize(4294967295u));
  if (kind == "timestamp") return std::to_string(std::max<int64_t>(host.unix_seconds(), 0));
  const uint64_t a = random_next();
  const uint64_t b = random_next();
  return uuid_text(a, b);
}

}  // namespace

// --- random draws -----------------------------------------------------------

uint64_t random_usize(uint64_t n) {
  const uint64_t step = random_next();
  return n == 0 ? step : step % n;
}

size_t pick_weighted(size_t n, std::span<const double> weights, uint64_t draw) {
  std::vector<double> w(weights.begin(), weights.end());
  if (w.size() < n) {
    double given = 0.0;
    for (double x : weights) given += x;
    const double fill = given < 100.0 ? (100.0 - given) / static_cast<double>(n - w.size())
                                      : given / static_cast<double>(w.size());
    w.resize(n, fill);
  }
  double total = 0.0;
  for (double x : w) total += x;
  if (total <= 0.0) return static_cast<size_t>(draw % n);
  const double r = static_cast<double>(draw % 10000) / 10000.0;
  double running = 0.0;
  for (size_t i = 0; i < n; ++i) {
    running += w[i] / total;
    if (r <= running) return i;
  }
  return n - 1;
}

Value weighted_random(const Array& items, std::span<const double> weights) {
  return items[pick_weighted(items.size(), weights, random_next())];
}

// --- the lock file ------------------------------------------------------------

std::string lock_file_path(const Options& options) {
  if (!options.base_path || options.base_path->empty()) return std::string(lock_file_name);
  std::string path = *options.base_path;
  if (path.back() != '/') path.push_back('/');
  path += lock_file_name;
  return path;
}

std::optional<std::string_view> find_lock_entry(std::string_view text, std::string_view key) {
  std::optional<std::string_view> found;
  for_each_line(text, [&](std::string_view line) {
    if (!is_entry_of(line, key)) return true;
    found = trim_start(line.substr(key.size() + 1));
    return false;
  });
  return found;
}

std::string with_lock_entry(std::string_view text, std::string_view key, std::string_view value) {
  std::string out;
  out.reserve(text.size() + key.size() + value.size() + 2);
  bool replaced = false;
  auto append_entry = [&] {
    out.append(key);
    out.push_back(' ');
    out.append(value);
    out.push_back('\n');
  };
  for_each_line(text, [&](std::string_view line) {
    if (!replaced && is_entry_of(line, key)) {
      append_entry();
      replaced = true;
    } else {
      out.append(line);
      out.push_back('\n');
    }
    return true;
  });
  if (!replaced) append_entry();
  return out;
}

LockFile read_lock_file(Host& host, const std::string& path) {
  LockFile out;
  Result<std::string> data = host.read_file(path, max_file_bytes + 1);
  if (!data.ok()) {
    out.writable = data.error().kind == ErrorKind::Os && data.error().code == ENOENT;
    return out;
  }
  if (data->size() > max_file_bytes || !is_valid_utf8(*data)) return out;
  out.text = std::move(*data);
  out.writable = true;
  return out;
}

Status write_lock_value(Host& host, const std::string& path, std::string_view key, std::string_view value) {
  std::lock_guard<std::mutex> hold(lock_file_mutex());
  LockFile file = read_lock_file(host, path);
  if (!file.writable) {
    Error e;
    e.kind = ErrorKind::Os;
    e.message = "the lock file exists but cannot be read";
    return e;
  }
  return host.write_file(path, with_lock_entry(file.text, key, value));
}

std::string uuid_text(uint64_t a, uint64_t b) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  auto put = [&](uint64_t v, int digits) {
    for (int i = digits - 1; i >= 0; --i) out.push_back(hex[(v >> (4 * i)) & 0xF]);
  };
  put(a >> 32, 8);
  out.push_back('-');
  put((a >> 16) & 0xFFFF, 4);
  out.push_back('-');
  put(0x4000 + ((a >> 16) & 0x0FFF), 4);
  out.push_back('-');
  put(0x8000 + ((b >> 48) & 0x3FFF), 4);
  out.push_back('-');
  put(b & 0xFFFFFFFFFFFFull, 12);
  return out;
}

// --- rate limiting --------------------------------------------------------------

bool allow_spam_access(const std::string& bucket, uint64_t limit, uint64_t window_seconds, uint64_t now_nanos) {
  return spam_table().allow(bucket, limit, window_nanos(window_seconds), now_nanos);
}

size_t spam_bucket_count() { return spam_table().size(); }

// --- the blocks ---------------------------------------------------------------

Flow block_spam(MarkerCall& call) {
  const std::string_view* limit_arg = call.arg("spam");
  const std::string_view* window_arg = call.arg("spam", 2);
  const uint64_t limit = limit_arg ? parse_unsigned(*limit_arg).value_or(0) : 0;
  const uint64_t window = window_arg ? parse_unsigned(*window_arg).value_or(1) : 1;
  if (limit == 0) {
    call.set(Value(std::string(spam_error_prefix) + "invalid limit, use :spam:MAX[:WINDOW_SEC]"));
    return Flow::end;
  }
  const Value* value = call.value();
  Text target = value ? value_to_text(*value) : Text{call.key, false};
  std::string bucket = call.key;
  bucket += "::";
  bucket += target.text;
  if (!allow_spam_access(bucket, limit, window, call.host().monotonic_nanos())) {
    // The message ends the pipeline, so the secret block never sees it: it
    // is kept secret when the value is one or the chain declares it one.
    Text message{spam_error_prefix, target.secret || call.has("secret")};
    message.append("'");
    message.append(target.text);
    message.append("' exceeded ");
    message.append(std::to_string(limit));
    message.append(" calls per ");
    message.append(std::to_string(window));
    message.append("s");
    call.set(text_value(std::move(message)));
    return Flow::end;
  }
  if (!value) return Flow::next;
  const Value* found = find_reference(call.root, call.object, target.text);
  if (!found) return Flow::next;
  std::optional<Value> copy = charged_copy(call.session, *found);
  call.set(copy ? std::move(*copy) : Value(limit_error_text()));
  return Flow::next;
}

Flow block_random(MarkerCall& call) {
  Value* value = call.value();
  if (!value || !value->is_array()) return Flow::next;
  Array& items = value->as_array();
  if (items.empty()) {
    call.set(Value(Null{}));
    return Flow::end;
  }
  size_t index;
  if (call.meta.args.empty()) {
    index = static_cast<size_t>(random_usize(items.size()));
  } else {
    std::vector<double> weights;
    weights.reserve(call.meta.args.size());
    for (std::string_view arg : call.meta.args) {
      if (std::optional<double> w = parse_float_text(arg)) weights.push_back(*w);
    }
    index = pick_weighted(items.size(), weights, random_next());
  }
  // The list is replaced by one of its elements: move it out, no copy.
  Value chosen = std::move(items[index]);
  call.set(std::move(chosen));
  return Flow::next;
}

Flow block_once(MarkerCall& call) {
  if (!call.value()) return Flow::next;
  const std::string_view* kind_arg = call.arg("once");
  const std::string_view kind = kind_arg ? std::string_view(*kind_arg) : std::string_view("uuid");
  const std::string path = lock_file_path(call.options);
  Host& host = call.host();
  std::lock_guard<std::mutex> hold(lock_file_mutex());
  LockFile file = read_lock_file(host, path);
  if (!call.session.charge(std::max<uint64_t>(file.text.size(), min_file_read_cost))) {
    call.set(Value(limit_error_text()));
    return Flow::next;
  }
  if (std::optional<std::string_view> stored = find_lock_entry(file.text, call.key)) {
    call.set(Value(*stored));
    return Flow::next;
  }
  std::string text = generate(kind, host);
  // A failure to write leaves the value in the result unstored.
  if (file.writable) (void)host.write_file(path, with_lock_entry(file.text, call.key, text));
  call.set(Value(std::move(text)));
  return Flow::next;
}

}  // namespace volp::engine
