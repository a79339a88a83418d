// random, once and spam: draws, the lock file and the rate-limit table.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "support.hpp"
#include "volp/engine/generated.hpp"
#include "volp/engine/limits.hpp"
#include "volp/engine/pipeline.hpp"
#include "volp/scalar.hpp"

namespace volp::engine {
namespace {

using testing::resolve_text;
using testing::typed;
using testing::World;

// Precondition: root is an object that holds key. The entry found is dereferenced without a check
// and returned as a Value.
Value top(const Value& root, const std::string& key) { return *root.as_object().find(key); }

// --- random -------------------------------------------------------------------

TEST(Random, EmptyListIsNullAndEndsThePipeline) {
  // format (step 18) would turn the null into the text "null" if the
  // pipeline went on.
  Value root = resolve_text("!active\npick:random:format\nweighted:random:format 10 20\n");
  // The typed rendering is the bare null, not the quoted text "\"null\"". That shows that random
  // on an empty list stopped the chain before format ran.
  EXPECT_EQ(typed(top(root, "pick")), "null");
  // Weight words (10 20) with no elements still give null.
  EXPECT_EQ(typed(top(root, "weighted")), "null");
}

// Each run picks one of three elements. If draws are uniform, the chance that 200 runs miss one is
// about 3·(2/3)^200, which is far below 1e-30.
TEST(Random, OneElementAlwaysAndEveryElementSometimes) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    // The seed is not reset here, so the draws continue from whatever state earlier code left.
    Value root = resolve_text("!active\none:random\n  - only\nthree:random\n  - a\n  - b\n  - c\n");
    EXPECT_EQ(typed(top(root, "one")), "\"only\"");
    seen.insert(typed(top(root, "three")));
  }
  // typed quotes strings, so the set holds the quoted forms.
  EXPECT_EQ(seen, (std::set<std::string>{"\"a\"", "\"b\"", "\"c\""}));
}

TEST(Random, ChosenElementKeepsItsVariant) {
  random_seed(7);
  Value root = resolve_text("!active\npick:random\n  - 5\n");
  // The rendering is "5", not "\"5\"", so the picked element stays an Int rather than being turned
  // into text.
  EXPECT_EQ(typed(top(root, "pick")), "5");
}

TEST(PickWeighted, MissingWeightsShareTheRest) {
  // Weights "10" for three items: 10, 45, 45 (cumulative 0.10, 0.55, 1.0).
  const double ten[] = {10};
  // r is the step modulo 10000 over 10000. 999 gives 0.0999, which is below the first running sum
  // 0.10, so the pick is index 0.
  EXPECT_EQ(pick_weighted(3, ten, 999), 0u);    // r = 0.0999
  // 0.1001 is past 0.10 but within 0.55, so the pick is index 1. The next two steps sit on either
  // side of 0.55.
  EXPECT_EQ(pick_weighted(3, ten, 1001), 1u);   // r = 0.1001
  EXPECT_EQ(pick_weighted(3, ten, 5499), 1u);
  EXPECT_EQ(pick_weighted(3, ten, 5501), 2u);
  // 19999 wraps to 9999, giving r = 0.9999, which still falls in the last share.
  EXPECT_EQ(pick_weighted(3, ten, 19999), 2u);  // r = 0.9999
  // "80 40" for three items: sum 120 >= 100, the third weighs 60 (T = 180).
  const double over[] = {80, 40};
  // Running sums over T = 180 are 0.4444, 0.6667 and 1.0. 0.4443 stays in the first share and
  // 0.4446 moves to the second.
  EXPECT_EQ(pick_weighted(3, over, 4443), 0u);  // 80/180 = 0.4444
  EXPECT_EQ(pick_weighted(3, over, 4446), 1u);
  // 0.6665 and 0.6668 sit on either side of 120/180.
  EXPECT_EQ(pick_weighted(3, over, 6665), 1u);  // 120/180 = 0.6667
  EXPECT_EQ(pick_weighted(3, over, 6668), 2u);
  // No weights: equal shares.
  EXPECT_EQ(pick_weighted(4, {}, 2400), 0u);
  EXPECT_EQ(pick_weighted(4, {}, 2600), 1u);
  // A total not above zero: the step modulo n.
  const double zero[] = {0, 0};
  // The total is 0, so the result is 7 % 2 = 1.
  EXPECT_EQ(pick_weighted(2, zero, 7), 1u);
  const double negative[] = {-5, 1};
  // -5 + 1 = -4 is not above zero, so the result is 8 % 2 = 0.
  EXPECT_EQ(pick_weighted(2, negative, 8), 0u);
  // Weights past the n-th count in the total: 10 and 10 of 100.
  const double extra[] = {10, 10, 80};
  // The 80 of an absent third item still enters the total 100, so the two running sums are only
  // 0.10 and 0.20. 0.15 falls in the second share.
  EXPECT_EQ(pick_weighted(2, extra, 1500), 1u);
  // 0.25 exceeds both running sums, so the last index, 1, is returned.
  EXPECT_EQ(pick_weighted(2, extra, 2500), 1u);  // beyond every running sum: the last item
  // NaN and infinite weights pick something, never crash.
  const double odd[] = {std::nan(""), INFINITY};
  // NaN and inf/inf give no usable share, so only the bound on the index is checked.
  EXPECT_LT(pick_weighted(2, odd, 1234), 2u);
  const double inf2[] = {INFINITY, INFINITY};
  EXPECT_LT(pick_weighted(2, inf2, 1234), 2u);
}

TEST(Random, WeightsComeFromTheValueWords) {
  // 100 0 0: always the first.
  for (int i = 0; i < 50; ++i) {
    // Weights 100 0 0 put the first running sum at 1.0, which covers every r below 1. Fifty
    // repeats check that the weights are read from the value words.
    Value root = resolve_text("!active\ncolor:random 100 0 0\n  - red\n  - green\n  - blue\n");
    EXPECT_EQ(typed(top(root, "color")), "\"red\"");
  }
}

// random_usize(0) returns the next raw state. Seeding again with 1 replays the same draw for
// random_next, and random_usize(10) then gives that draw modulo 10.
TEST(RandomUsize, ZeroGivesTheStateItself) {
  random_seed(1);
  uint64_t s = random_usize(0);
  random_seed(1);
  EXPECT_EQ(random_next(), s);
  random_seed(1);
  EXPECT_EQ(random_usize(10), s % 10);
}

// --- once -------------------------------------------------------------------------

TEST(Uuid, LayoutOfTheTwoSteps) {
  // Groups one and two are the first 12 hex digits of the first step. Group three is '4' followed
  // by that step's digits 10 to 12 again (9ab). Group four starts with 8 plus the low two bits of
  // the second step's top nibble (f gives b), then its digits 2 to 4, and the last group is the
  // second step's final 12 digits. So cdef never appears.
  EXPECT_EQ(uuid_text(0x0123456789abcdefull, 0xfedcba9876543210ull), "01234567-89ab-49ab-bedc-ba9876543210");
  EXPECT_EQ(uuid_text(0, 0), "00000000-0000-4000-8000-000000000000");
  EXPECT_EQ(uuid_text(~0ull, ~0ull), "ffffffff-ffff-4fff-bfff-ffffffffffff");
}

TEST(LockFile, ReadingAndWritingRules) {
  // A key is followed by a run of whitespace; the value is the rest of the line.
  EXPECT_EQ(find_lock_entry("id   abc\n", "id"), "abc");
  // A longer key that starts with the wanted one does not match.
  EXPECT_FALSE(find_lock_entry("idx 1\n", "id"));
  // A key with no separator counts as absent.
  EXPECT_FALSE(find_lock_entry("id\n", "id"));
  // The first matching line wins and its trailing "\r" is dropped.
  EXPECT_EQ(find_lock_entry("a 1\r\nid 2\r\nid 3\n", "id"), "2");
  // "id " yields a present but empty value.
  EXPECT_EQ(find_lock_entry("id \n", "id"), "");
  // A last line without a newline is still read.
  EXPECT_EQ(find_lock_entry("x 1\nid 9", "id"), "9");
  EXPECT_EQ(with_lock_entry("", "id", "v"), "id v\n");
  // Only the first matching line is replaced. Later duplicates stay, CRLF endings become LF, and a
  // final newline is added.
  EXPECT_EQ(with_lock_entry("a 1\r\nid old\nid older\nb 2", "id", "new"), "a 1\nid new\nid older\nb 2\n");
  EXPECT_EQ(with_lock_entry("a 1\n", "id", "v"), "a 1\nid v\n");
  // Blank lines are kept, and a new entry goes at the end.
  EXPECT_EQ(with_lock_entry("a 1\n\nb 2\n", "id", "v"), "a 1\n\nb 2\nid v\n");
  // With no base path the lock file path is relative.
  EXPECT_EQ(lock_file_path(Options{}), ".volp.lock");
  Options o;
  o.base_path = "/srv/app";
  EXPECT_EQ(lock_file_path(o), "/srv/app/.volp.lock");
  // A trailing slash on the base path is not doubled.
  o.base_path = "/srv/app/";
  EXPECT_EQ(lock_file_path(o), "/srv/app/.volp.lock");
}

TEST(Once, GeneratedOnceThenReadBack) {
  World world;
  Value first = resolve_text("!active\nid:once x\n", world);
  // With no base path set, the in-memory world puts the lock file under /work.
  const std::string* lock = world.host.file("/work/.volp.lock");
  ASSERT_TRUE(lock);
  std::string uuid = top(first, "id").as_string();
  // The first run writes exactly one line, "id <uuid>".
  EXPECT_EQ(*lock, "id " + uuid + "\n");
  ASSERT_EQ(uuid.size(), 36u);
  // Index 14 holds the version digit, and index 19 the variant digit, which lies between 8 and b.
  EXPECT_EQ(uuid[14], '4');
  EXPECT_TRUE(uuid[19] >= '8' && uuid[19] <= 'b');
  // Digits 15 to 17 repeat digits 10 to 12, following the layout uuid_text showed.
  EXPECT_EQ(uuid.substr(15, 3), uuid.substr(10, 3));
  // The second run reads the stored line back instead of drawing a new value.
  Value again = resolve_text("!active\nid:once x\n", world);
  EXPECT_EQ(top(again, "id").as_string(), uuid);
}

TEST(Once, KindsAndStoredValues) {
  World world;
  world.host.now_seconds = 1712345678;
  // The existing file has CRLF endings, padding spaces, and a key that shares a prefix with "id".
  world.host.add_file("/work/.volp.lock", "stored   abc\r\nidx 1\n");
  Value root = resolve_text(
      "!active\nts:once:timestamp x\nr:once:random x\nstored:once 5\nid:once x\n", world);
  // The timestamp kind stores the host clock's seconds as text.
  EXPECT_EQ(typed(top(root, "ts")), "\"1712345678\"");
  // A stored entry wins over the value words "5" and comes back as text.
  EXPECT_EQ(typed(top(root, "stored")), "\"abc\"");
  const std::string r = top(root, "r").as_string();
  // The random kind stays below 2^32 − 1.
  EXPECT_LT(std::stoull(r), 4294967295ull);
  std::string lock = *world.host.file("/work/.volp.lock");
  // 13 + 6 + 3 = 22 characters: both old lines keep their order without "\r", and the new entries
  // follow.
  EXPECT_EQ(lock.substr(0, 22), "stored   abc\nidx 1\nts ");  // "\r" dropped, order kept
  EXPECT_NE(lock.find("\nr " + r + "\n"), std::string::npos);
  // A negative clock is stored as "0".
  world.host.now_seconds = -5;
  Value neg = resolve_text("!active\nearly:once:timestamp x\n", world);
  EXPECT_EQ(typed(top(neg, "early")), "\"0\"");
}

TEST(Once, BaseDirectoryAndAbsentKey) {
  World world;
  world.host.add_dir("/srv/app");
  world.options.base_path = "/srv/app";
  resolve_text("!active\nid:once x\n", world);
  // The base path replaces /work as the lock file's directory.
  EXPECT_TRUE(world.host.file("/srv/app/.volp.lock"));
  EXPECT_FALSE(world.host.file("/work/.volp.lock"));
}

// A host whose lock file cannot be written, or that loses it between the
// read and the write.
class Flaky final : public Host {
 public:
  // read_only refuses every write. removed_midway lets the first read succeed and makes every
  // later read fail.
  enum class Mode { read_only, removed_midway };
  Flaky(MemoryHost& inner, Mode mode) : inner_(inner), mode_(mode) {}

  std::optional<std::string> canonical(const std::string& p) override { return inner_.canonical(p); }
  std::optional<uint64_t> file_size(const std::string& p) override { return inner_.file_size(p); }
  // The first read passes through to inner_. In removed_midway mode it then sets removed_, so any
  // read after it returns ENOENT.
  Result<std::string> read_file(const std::string& p, size_t limit) override {
    if (removed_) {
      Error e;
      e.kind = ErrorKind::Os;
      e.code = ENOENT;
      return e;
    }
    Result<std::string> r = inner_.read_file(p, limit);
    if (mode_ == Mode::removed_midway) removed_ = true;
    return r;
  }
  // Every write attempt is counted before the mode is checked, so refused writes count too.
  Status write_file(const std::string& p, std::string_view data) override {
    ++writes;
    if (mode_ == Mode::read_only) {
      Error e;
      e.kind = ErrorKind::Os;
      e.code = EACCES;
      return e;
    }
    return inner_.write_file(p, data);
  }
  std::optional<std::string> getenv(const std::string& n) override { return inner_.getenv(n); }
  int64_t unix_seconds() override { return inner_.unix_seconds(); }
  uint64_t monotonic_nanos() override { return inner_.monotonic_nanos(); }

  int writes = 0;

 private:
  // A reference, so the file edits land in the caller's MemoryHost and the test can inspect them.
  MemoryHost& inner_;
  Mode mode_;
  bool removed_ = false;
};

TEST(Once, BadLockFilesNeverCrashAndAreNotOverwritten) {
  // Binary garbage: counts as empty and stays as it was.
  {
    World world;
    // The explicit length 10 keeps the bytes after the zero byte, which a C string would cut off.
    std::string garbage("\xff\xfe\x00\x01id 5\n\xc3", 10);
    world.host.add_file("/work/.volp.lock", garbage);
    Value root = resolve_text("!active\nid:once x\n", world);
    // Unreadable content counts as empty, so a new uuid is drawn even though "id 5" appears among
    // the bytes.
    EXPECT_EQ(top(root, "id").as_string().size(), 36u);
    // The file is left byte for byte as it was.
    EXPECT_EQ(*world.host.file("/work/.volp.lock"), garbage);
  }
  // A directory in its place.
  {
    World world;
    // A directory at the lock path still lets a value be generated.
    world.host.add_dir("/work/.volp.lock");
    Value root = resolve_text("!active\nid:once x\n", world);
    EXPECT_EQ(top(root, "id").as_string().size(), 36u);
  }
  // Larger than any file the engine reads: not read, not replaced.
  {
    World world;
    // The file is one byte over max_file_bytes.
    std::string big(max_file_bytes + 1, 'x');
    world.host.add_file("/work/.volp.lock", big);
    Value root = resolve_text("!active\nid:once:random x\n", world);
    EXPECT_TRUE(top(root, "id").is_string());
    // The size is unchanged, so nothing was written over the file.
    EXPECT_EQ(world.host.file("/work/.volp.lock")->size(), big.size());
  }
}

TEST(Once, UnwritableOrVanishingLockFile) {
  MemoryHost inner;
  // Both blocks share this host, so the second one starts from "a 1\n".
  inner.add_file("/work/.volp.lock", "a 1\n");
  {
    Flaky host(inner, Flaky::Mode::read_only);
    Session session(host);
    World world;
    world.options.session = &session;
    Value root = resolve_text("!active\nid:once x\n", world);
    EXPECT_EQ(top(root, "id").as_string().size(), 36u);  // generated, not stored
    // There is exactly one write attempt, with no retry after EACCES.
    EXPECT_EQ(host.writes, 1);
    EXPECT_EQ(*inner.file("/work/.volp.lock"), "a 1\n");
  }
  {
    Flaky host(inner, Flaky::Mode::removed_midway);
    Session session(host);
    World world;
    world.options.session = &session;
    Value root = resolve_text("!active\nid:once x\n", world);
    // Reads after the first fail with ENOENT, yet the written file holds the first read's line
    // plus the new entry.
    EXPECT_EQ(*inner.file("/work/.volp.lock"), "a 1\nid " + top(root, "id").as_string() + "\n");
  }
}

TEST(Once, ThreadsLoseNoEntryOfTheRealLockFile) {
  // The directory name carries the process id so that parallel test runs do not share it.
  std::string dir = (std::filesystem::temp_directory_path() / ("volp-once-" + std::to_string(::getpid()))).string();
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  constexpr int threads = 8;
  constexpr int keys_per_thread = 12;
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([t, &dir] {
      for (int k = 0; k < keys_per_thread; ++k) {
        // Each resolution gets its own Session on the real host, so the threads contend only
        // through the file.
        Session session(real_host());
        World world;
        world.options.session = &session;
        world.options.base_path = dir;
        resolve_text("!active\nk" + std::to_string(t) + "_" + std::to_string(k) + ":once:random x\n", world);
      }
    });
  }
  for (std::thread& th : pool) th.join();
  std::ifstream in(dir + "/.volp.lock");
  std::stringstream text;
  text << in.rdbuf();
  std::string lock = text.str();
  for (int t = 0; t < threads; ++t) {
    for (int k = 0; k < keys_per_thread; ++k) {
      std::string key = "k" + std::to_string(t) + "_" + std::to_string(k);
      // All 8 × 12 = 96 distinct keys must survive the concurrent read-modify-write cycles.
      EXPECT_TRUE(find_lock_entry(lock, key)) << key;
    }
  }
  // No temporary file is left beside it.
  size_t files = 0;
  // Exactly one regular file may remain, so no temporary file is left behind.
  for (const auto& e : std::filesystem::directory_iterator(dir)) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);
  std::filesystem::remove_all(dir);
}

// --- spam ---------------------------------------------------------------------------

TEST(Spam, LimitWithinTheWindow) {
  World world;
  // The limit is 2 calls per 60 s. The bucket is keyed by the value word "value", and within the
  // limit that word resolves as a reference to the key "value".
  const std::string doc = "!active\nspam_a:spam:2:60 value\nvalue 42\n";
  EXPECT_EQ(typed(top(resolve_text(doc, world), "spam_a")), "42");  // within the limit: a reference
  EXPECT_EQ(typed(top(resolve_text(doc, world), "spam_a")), "42");
  // The third call inside the window is refused with the message.
  EXPECT_EQ(typed(top(resolve_text(doc, world), "spam_a")), "\"SPAM_ERR: 'value' exceeded 2 calls per 60s\"");
  // Calls exactly 60 s old still count, so this fourth call is refused.
  world.host.now_nanos += 60ull * 1000000000;  // exactly the window old: still counted
  EXPECT_EQ(typed(top(resolve_text(doc, world), "spam_a")), "\"SPAM_ERR: 'value' exceeded 2 calls per 60s\"");
  // One more nanosecond expires the earlier calls.
  world.host.now_nanos += 1;
  EXPECT_EQ(typed(top(resolve_text(doc, world), "spam_a")), "42");
}

TEST(Spam, InvalidLimitsAndTheSmallestWindow) {
  // A limit of 0, a non-number and a missing limit all give the same usage error.
  EXPECT_EQ(typed(top(resolve_text("!active\nspam_b:spam:0 v\n"), "spam_b")),
            "\"SPAM_ERR: invalid limit, use :spam:MAX[:WINDOW_SEC]\"");
  EXPECT_EQ(typed(top(resolve_text("!active\nspam_b:spam:abc v\n"), "spam_b")),
            "\"SPAM_ERR: invalid limit, use :spam:MAX[:WINDOW_SEC]\"");
  EXPECT_EQ(typed(top(resolve_text("!active\nspam_b:spam v\n"), "spam_b")),
            "\"SPAM_ERR: invalid limit, use :spam:MAX[:WINDOW_SEC]\"");
  // The error ends the pipeline: no constraint check afterwards.
  EXPECT_EQ(typed(top(resolve_text("!active\nspam_b[required]:spam:-1:format v\n"), "spam_b")),
            "\"SPAM_ERR: invalid limit, use :spam:MAX[:WINDOW_SEC]\"");
  World world;
  // "+1" is read as 1 despite its sign, and the window is 0.
  const std::string doc = "!active\nspam_c:spam:+1:0 v\n";
  EXPECT_EQ(typed(top(resolve_text(doc, world), "spam_c")), "\"v\"");
  EXPECT_EQ(typed(top(resolve_text(doc, world), "spam_c")), "\"SPAM_ERR: 'v' exceeded 1 calls per 0s\"");
  // A window of 0 counts as 1 s, so 1.000000001 s later the bucket is free again.
  world.host.now_nanos += 1000000001;  // a window of 0 counts as 1 second
  EXPECT_EQ(typed(top(resolve_text(doc, world), "spam_c")), "\"v\"");
  // A window beyond what nanoseconds can hold never expires.
  const std::string wide = "!active\nspam_d:spam:1:18446744073709551615 v\n";
  EXPECT_EQ(typed(top(resolve_text(wide, world), "spam_d")), "\"v\"");
  // Even after 10^18 ns, about 31.7 years, the second call is refused.
  world.host.now_nanos += 1000000000000000000ull;
  EXPECT_NE(top(resolve_text(wide, world), "spam_d").as_string().find("exceeded"), std::string::npos);
}

TEST(Spam, BucketsDifferByValueAndAbsentKeysUseTheirName) {
  World world;
  // Different values fill different buckets, so "two" is allowed after "one".
  EXPECT_EQ(typed(top(resolve_text("!active\nspam_e:spam:1 one\n", world), "spam_e")), "\"one\"");
  EXPECT_EQ(typed(top(resolve_text("!active\nspam_e:spam:1 two\n", world), "spam_e")), "\"two\"");
  EXPECT_NE(top(resolve_text("!active\nspam_e:spam:1 one\n", world), "spam_e").as_string().find("'one' exceeded"),
            std::string::npos);
}

TEST(Spam, ASecretStaysSecretInTheMessage) {
  World world;
  Object object;
  object.insert_or_assign(std::string_view("spam_f"), Value(Secret{"hunter2"}));
  Value root(object);
  Meta meta;
  // A window is not given, so it defaults to 1 s, as the message shows.
  meta.markers = {"spam", "1"};
  apply_markers(object, "spam_f", meta, root, world.options, "", Metadata{});
  EXPECT_TRUE(object.find("spam_f")->is_secret());  // within the limit: unchanged
  apply_markers(object, "spam_f", meta, root, world.options, "", Metadata{});
  const Value& v = *object.find("spam_f");
  ASSERT_TRUE(v.is_secret());
  // The message quotes the secret's text, and the result stays a Secret.
  EXPECT_EQ(v.as_secret().text, "SPAM_ERR: 'hunter2' exceeded 1 calls per 1s");
}

TEST(Spam, TableIsSweptOfExpiredBuckets) {
  // t0 is 5000 s in nanoseconds. The table is shared with the other tests in the process.
  const uint64_t t0 = 5000000000000ull;
  for (int i = 0; i < 3000; ++i) EXPECT_TRUE(allow_spam_access("sweep::old" + std::to_string(i), 1, 1, t0));
  const size_t full = spam_bucket_count();
  // This is a lower bound because earlier tests may have left buckets in the table.
  EXPECT_GE(full, 3000u);
  for (int i = 0; i < 3000; ++i) {
    // Two seconds later every 1 s bucket from t0 has expired, and adding entries lets the sweep
    // remove them.
    EXPECT_TRUE(allow_spam_access("sweep::new" + std::to_string(i), 1, 1, t0 + 2000000000));
  }
  EXPECT_LT(spam_bucket_count(), full + 3000 - 1000);  // the old ones went in a sweep
  // A bucket still inside its window survives a sweep and still counts.
  EXPECT_FALSE(allow_spam_access("sweep::new1", 1, 1, t0 + 2000000000));
}

TEST(Spam, ThreadsShareOneTable) {
  std::atomic<int> allowed{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < 8; ++t) {
    pool.emplace_back([&] {
      // 8 × 1000 = 8000 calls at one fixed time with limit 100: exactly 100 may pass, so no count
      // is lost between threads.
      for (int i = 0; i < 1000; ++i) allowed += allow_spam_access("threads::one", 100, 3600, 7000000000000ull);
    });
  }
  for (std::thread& th : pool) th.join();
  EXPECT_EQ(allowed.load(), 100);
}

}  // namespace
}  // namespace volp::engine
