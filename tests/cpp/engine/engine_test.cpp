// The engine at its limits and against hostile documents and file systems:
// resolution always ends, never fails, and reports what it refused.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>

#include "volp/engine/driver.hpp"
#include "volp/engine/files.hpp"
#include "volp/engine/helpers.hpp"
#include "volp/engine/host.hpp"
#include "volp/engine/limits.hpp"
#include "volp/engine/pipeline.hpp"
#include "volp/engine/sources.hpp"
#include "volp/engine/tool.hpp"
#include "volp/engine/validation.hpp"
#include "volp/json_writer.hpp"
#include "volp/parser.hpp"

namespace volp::engine {
namespace {

// Parses with the same flag as the other tests, resolves against the in-memory host, and returns
// only the root.
Value resolved(std::string_view text, MemoryHost& host, Options options = {}) {
  ParseResult r = parse_with(text, true);
  resolve(r, options, host);
  return std::move(r.root);
}

const Value& at(const Value& v, std::string_view key) {
  const Value* found = v.as_object().find(key);
  EXPECT_NE(found, nullptr) << key;
  // A missing key is recorded as a test failure and answered with this shared null Value, so
  // chains of at() keep going instead of dereferencing null.
  static const Value none;
  return found ? *found : none;
}

// n lines: `before`, the line's number, `after` (numbered keys).
std::string numbered(int n, std::string_view before, std::string_view after) {
  // For example, numbered(2, "k", ":ref x\n") gives "k0:ref x\nk1:ref x\n".
  std::string out;
  for (int i = 0; i < n; ++i) {
    out.append(before);
    out += std::to_string(i);
    out.append(after);
  }
  return out;
}

// Counts the string values (at any depth) that start with `prefix`.
size_t count_prefixed(const Value& v, std::string_view prefix) {
  // Only string values are tested, never keys, and every other scalar counts zero.
  switch (v.kind()) {
    case Kind::String:
      return v.as_string().starts_with(prefix) ? 1 : 0;
    case Kind::Array: {
      size_t n = 0;
      for (const Value& item : v.as_array()) n += count_prefixed(item, prefix);
      return n;
    }
    case Kind::Object: {
      size_t n = 0;
      for (const ObjectEntry& e : v.as_object()) n += count_prefixed(e.value, prefix);
      return n;
    }
    default:
      return 0;
  }
}

// --- files --------------------------------------------------------------------

TEST(FileLimits, ExactlyTenMebibytesIsReadOneMoreIsRefused) {
  MemoryHost host;
  std::string content = "v 1\n";
  // "v 1\n" padded with spaces to exactly max_file_bytes (10485760) must still load; one more
  // space makes 10485761, and both include and watch refuse it, naming the size.
  content.resize(max_file_bytes, ' ');
  host.add_file("max.volp", content);
  content.push_back(' ');
  host.add_file("over.volp", content);
  Value root = resolved("!active\na:include max.volp\nb:include over.volp\nc:watch over.volp\n", host);
  EXPECT_EQ(at(at(root, "a"), "v"), Value(int64_t{1}));
  EXPECT_EQ(at(root, "b"), Value("INCLUDE_ERR: SECURITY: file too large (10485761 bytes, max 10485760)"));
  EXPECT_EQ(at(root, "c"), Value("WATCH_ERR: SECURITY: file too large (10485761 bytes, max 10485760)"));
}

TEST(FileLimits, IncludeChainsStopAtTheDepthLimit) {
  MemoryHost host;
  for (int k = 0; k < 30; ++k) {
    std::string name = "f", text = "!active\nnext:include f";
    name += std::to_string(k) + ".volp";
    text += std::to_string(k + 1) + ".volp\nlevel " + std::to_string(k) + "\n";
    host.add_file(name, text);
  }
  // File fk holds level k and includes f(k+1); thirty files are more than the depth limit can
  // reach.
  Value root = resolved("!active\nnext:include f0.volp\n", host);
  // The top document is at depth 0; f0 resolves at depth 1, ..., f15 at 16,
  // where its own include reports the limit.
  const Value* cur = &root;
  int levels = 0;
  // Descends while next is still an object; the first next that is not one holds the error text.
  while (at(*cur, "next").is_object()) {
    cur = &at(*cur, "next");
    EXPECT_EQ(at(*cur, "level"), Value(int64_t{levels}));
    ++levels;
  }
  EXPECT_EQ(levels, 16);
  EXPECT_EQ(at(*cur, "next"), Value("INCLUDE_ERR: max include depth (16) exceeded"));

  // Directives follow the same rule: the 16th level includes nothing.
  MemoryHost h2;
  for (int k = 0; k < 30; ++k) {
    std::string name = "d", text = "!active\n!include d";
    name += std::to_string(k) + ".volp";
    text += std::to_string(k + 1) + ".volp inner\nv " + std::to_string(k) + "-{v:inner}\n";
    h2.add_file(name, text);
  }
  // Each level's v puts its number before the next level's v, so the string grows as "0-1-2-…"; at
  // level 15 the directive include is refused and the placeholder stays literal.
  Value chain = resolved("!active\n!include d0.volp top\nv {v:top}\n", h2);
  std::string v = at(chain, "v").as_string();
  EXPECT_EQ(v.substr(0, 8), "0-1-2-3-");
  EXPECT_NE(v.find("-15-{v:inner}"), std::string::npos) << v;
}

TEST(FileLimits, SelfIncludingDocumentsEndWithinTheBudget) {
  MemoryHost host;
  host.add_file("self.volp",
                "!active\n!include self.volp a\n!include self.volp b\n!include self.volp c\n"
                "x:include self.volp\ny:include self.volp\n");
  // The top document is self.volp's own text: three directive includes and two keyed includes of
  // itself on every level.
  Value root = resolved(*host.file("self.volp"), host);
  // Five loads per level would be 5^16 files; the file is read once per
  // depth, and the tree of copies stays within the budget.
  EXPECT_EQ(host.reads, 16u);
  const Value* cur = &root;
  // Following x sixteen times reaches the deepest copy, whose own x is the refused include.
  for (int i = 0; i < 16; ++i) cur = &at(*cur, "x");
  EXPECT_EQ(at(*cur, "x"), Value("INCLUDE_ERR: max include depth (16) exceeded"));

  // Thousands of includes per level: the copies stop at the budget.
  MemoryHost wide;
  std::string text = "!active\n";
  // 2000 keyed includes of itself on each level, far more copies than the budget lets through.
  text += numbered(2000, "k", ":include self.volp\n");
  wide.add_file("self.volp", text);
  Value big = resolved(text, wide);
  EXPECT_GT(count_prefixed(big, limit_error_prefix), 0u);
}

TEST(FileLimits, ManyWatchesOfALargeFileStopAtTheBudget) {
  MemoryHost host;
  // 8 << 20 is 8 MiB, so all 64 watches would read 512 MiB.
  host.add_file("big.txt", std::string(8 << 20, 'x'));
  std::string doc = "!active\n";
  doc += numbered(64, "k", ":watch big.txt\n");
  Value root = resolved(doc, host);
  size_t refused = count_prefixed(root, limit_error_prefix);
  EXPECT_GT(refused, 0u);
  // Some watches succeed and some are refused, and the bytes actually read (reads × 8 MiB) stay
  // within max_resolution_bytes.
  EXPECT_LT(refused, 64u);
  EXPECT_LE(host.reads * (8u << 20), max_resolution_bytes);
}

TEST(Jail, RefusalsAndAcceptance) {
  // The base is /base; "up" links to its parent and "loop" to itself.
  MemoryHost host("/base");
  host.add_file("/base/in.volp", "");
  host.add_file("/base/sub/deep.volp", "");
  host.add_file("/other/x.volp", "");
  host.add_symlink("/base/up", "..");
  host.add_symlink("/base/loop", "loop");
  struct Case {
    const char* path;
    const char* result;  // the confined path, or the refusal text
  } cases[] = {
      {"in.volp", "/base/in.volp"},
      {"./sub/../in.volp", "/base/in.volp"},
      {"sub/deep.volp", "/base/sub/deep.volp"},
      {"new.volp", "/base/new.volp"},  // does not exist yet: accepted as joined
      {"/abs", "SECURITY: rooted paths are not allowed: '/abs'"},
      {"\\abs", "SECURITY: rooted paths are not allowed: '\\abs'"},
      {"../other/x.volp", "SECURITY: path escapes base directory: '../other/x.volp'"},
      {"../other/missing", "SECURITY: path traversal detected: '../other/missing'"},
      {"sub/..hidden", "SECURITY: path traversal detected: 'sub/..hidden'"},
      {"up/other/x.volp", "SECURITY: path escapes base directory: 'up/other/x.volp'"},
      {"loop", "/base/loop"},  // a link loop does not canonicalise; the read fails later
      {"", "/base"},
  };
  // Existing paths are canonicalised through links and must stay under the base ("../other/x.volp"
  // and "up/other/x.volp" escape); a path that does not exist is refused when it holds "..", even
  // inside a name like "..hidden"; a leading slash of either kind is refused.
  for (const Case& c : cases) {
    Result<std::string> r = jail_path(host, "/base", c.path);
    EXPECT_EQ(r ? *r : r.error().message, c.result) << c.path;
  }
  // Through a session, twice: the second round is answered from its memory.
  Session session(host);
  // The second round repeats every case through the session, whose remembered answers must equal
  // the first ones.
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      Result<std::string> r = jail_path(session, "/base", c.path);
      EXPECT_EQ(r ? *r : r.error().message, c.result) << c.path << " round " << round;
    }
  }
  // Pairs of base and path whose texts run together alike stay apart.
  EXPECT_EQ(*jail_path(session, "/base/sub", "deep.volp"), "/base/sub/deep.volp");
  EXPECT_EQ(*jail_path(session, "/base", "deep.volp"), "/base/deep.volp");
  EXPECT_FALSE(jail_path(session, "/base", "/in.volp"));
  EXPECT_EQ(*jail_path(session, "/base/", "in.volp"), "/base/in.volp");
}

// The real file system: a FIFO, a directory, a symbolic link loop and a link
// out of the base, in a temporary directory.
class RealFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place with a unique name, so tmpl then names the created
    // directory.
    char tmpl[] = "/tmp/volp-engine-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::ofstream(dir_ + "/ok.volp") << "!active\nv:env:default:1 NOPE_VOLP_TEST\n";
    // These two bytes are not valid UTF-8, so watching the file must report a decoding error.
    std::ofstream(dir_ + "/bad.txt") << "\xff\xfe";
    // Opening a FIFO for reading blocks until a writer appears, so the engine has to refuse it as
    // not a regular file rather than read it.
    ASSERT_EQ(::mkfifo((dir_ + "/fifo.volp").c_str(), 0600), 0);
    ::mkdir((dir_ + "/sub").c_str(), 0700);
    // loop1 and loop2 point at each other, so following either never ends; out points at an
    // absolute path outside the directory.
    ASSERT_EQ(::symlink("loop2", (dir_ + "/loop1").c_str()), 0);
    ASSERT_EQ(::symlink("loop1", (dir_ + "/loop2").c_str()), 0);
    ASSERT_EQ(::symlink("/etc/hostname", (dir_ + "/out").c_str()), 0);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

TEST_F(RealFiles, NonRegularFilesLoopsAndEscapesNeverHang) {
  ParseResult r = parse_with(
      "!active\n!include fifo.volp f\nok:include ok.volp\nfifo:include fifo.volp\nw:watch fifo.volp\n"
      "dir:include sub\nloop:include loop1\nout:include out\nbad:watch bad.txt\nd {v:f}\n",
      true);
  Options options;
  options.base_path = dir_;
  // Without a host argument, resolution uses the real file system under options.base_path.
  resolve(r, options);
  const Value& root = r.root;
  EXPECT_EQ(at(at(root, "ok"), "v"), Value(int64_t{1}));
  EXPECT_EQ(at(root, "fifo"), Value("INCLUDE_ERR: not a regular file"));
  EXPECT_EQ(at(root, "w"), Value("WATCH_ERR: not a regular file"));
  // Errors 21 and 40 are Linux's EISDIR and ELOOP, with the operating system's own messages.
  EXPECT_EQ(at(root, "dir"), Value("INCLUDE_ERR: Is a directory (os error 21)"));
  EXPECT_EQ(at(root, "loop"), Value("INCLUDE_ERR: Too many levels of symbolic links (os error 40)"));
  EXPECT_EQ(at(root, "out"), Value("INCLUDE_ERR: SECURITY: path escapes base directory: 'out'"));
  EXPECT_EQ(at(root, "bad"), Value("WATCH_ERR: stream did not contain valid UTF-8"));
  // The refused directive include leaves f undefined, so the placeholder stays as written.
  EXPECT_EQ(at(root, "d"), Value("{v:f}"));
}

// --- driver -------------------------------------------------------------------

TEST(Driver, NestingBeyond512LevelsIsReported) {
  // Builds 600 levels, each object holding leaf = its depth and n = the next level.
  Value root{Object()};
  Value* cur = &root;
  for (int i = 0; i < 600; ++i) {
    cur->as_object().insert_or_assign(std::string_view("leaf"), Value(int64_t{i}));
    cur = &cur->as_object().insert_or_assign(std::string_view("n"), Value(Object()));
  }
  Metadata metadata;
  IncludeMap includes;
  MemoryHost host;
  Session session(host);
  Options options;
  options.session = &session;
  // resolve_value is driven directly, from depth 0 and with a session in the options, over the
  // whole tree.
  resolve_value(root, root, options, metadata, "", includes, 0);
  const Value* v = &root;
  // 511 steps reach depth 511, the last level resolved normally; at depth 512 every value becomes
  // the nesting error.
  for (int i = 0; i < 511; ++i) v = &at(*v, "n");
  EXPECT_EQ(at(*v, "leaf"), Value(int64_t{511}));
  v = &at(*v, "n");  // level 512
  EXPECT_EQ(at(*v, "leaf"), Value("NESTING_ERR: maximum object nesting depth exceeded"));
  EXPECT_EQ(at(*v, "n"), Value("NESTING_ERR: maximum object nesting depth exceeded"));
}

TEST(Driver, InterpolationIsCutAtFourMebibytesOnACharacterBoundary) {
  MemoryHost host;
  // "é" is two bytes; the block is 1,000,001 of them after the first byte.
  std::string doc = "!active\nbig |\n  a";
  for (int i = 0; i < 500000; ++i) doc += "\xC3\xA9";
  doc += "\nx {big}{big}{big}{big}{big}tail\n";
  Value root = resolved(doc, host);
  const std::string& x = at(root, "x").as_string();
  EXPECT_LE(x.size(), max_interpolation_bytes);
  // The cut may drop one byte so as not to split a character, so the length is the limit or one
  // less, and the last byte is never the lead byte 0xC3.
  EXPECT_GE(x.size(), max_interpolation_bytes - 1);
  EXPECT_TRUE(x.back() != '\xC3');  // never half a character
  EXPECT_EQ(x.find("tail"), std::string::npos);
}

TEST(Driver, PlaceholdersThatMultiplyStopAtTheBudget) {
  MemoryHost host;
  // Each of the 200 keys expands to four copies of a one-million-byte block, so the budget runs
  // out after fewer than 100 of them.
  std::string doc = "!active\nbig |\n  " + std::string(1000000, 'x') + "\n";
  doc += numbered(200, "k", " {big}{big}{big}{big}\n");
  Value root = resolved(doc, host);
  size_t refused = count_prefixed(root, limit_error_prefix);
  EXPECT_GT(refused, 100u);
  EXPECT_LT(refused, 200u);
}

TEST(Driver, UnclosedAndRejectedBracesAreLinear) {
  MemoryHost host;
  // a holds a million unmatched '{', and b nests 200000 "{a:" closed by a single '}'; both must
  // come back as written.
  std::string doc = "!active\na |\n  " + std::string(1000000, '{') + "\nb |\n  ";
  for (int i = 0; i < 200000; ++i) doc += "{a:";
  doc += "}\n";
  Value root = resolved(doc, host);  // quadratic scanning would take minutes
  EXPECT_EQ(at(root, "a").as_string().size(), 1000000u);
  EXPECT_EQ(at(root, "b").as_string().substr(0, 6), "{a:{a:");
}

TEST(Driver, ManyKeysWithMarkersAndCopiesOfALargeValue) {
  MemoryHost host;
  std::string doc = "!active\nname app\nbig |\n  " + std::string(max_block_bytes, 'y') + "\n";
  // 100000 ref markers of a short value all succeed (k99999 is the last), so the number of markers
  // alone does not spend the budget; 400 copies of a max_block_bytes block do.
  doc += numbered(100000, "k", ":ref name\n");
  doc += numbered(400, "c", ":ref big\n");
  Value root = resolved(doc, host);
  EXPECT_EQ(at(root, "k99999"), Value("app"));
  size_t refused = count_prefixed(root, limit_error_prefix);
  EXPECT_GT(refused, 100u);  // 256 MiB holds about 250 copies of 1 MiB
  EXPECT_EQ(at(root, "c0").as_string().size(), max_block_bytes);
}

TEST(Driver, InheritingALargeParentManyTimesStopsAtTheBudget) {
  MemoryHost host;
  // base holds a 1 MiB text that each of the 400 children inherits; the first child gets both the
  // copy and its own key.
  std::string doc = "!active\nbase\n  text |\n    " + std::string(1 << 20, 'z') + "\n";
  doc += numbered(400, "c", ":inherit:base:base\n  own 1\n");
  Value root = resolved(doc, host);
  EXPECT_GT(count_prefixed(root, limit_error_prefix), 100u);
  EXPECT_EQ(at(at(root, "c0"), "own"), Value(int64_t{1}));
}

TEST(Driver, ApplyMarkersWithoutASessionUsesTheRealHost) {
  Object obj;
  obj.insert_or_assign(std::string_view("x"), Value("PATH"));
  Meta meta;
  meta.markers = {"env"};
  Value root{Object()};
  // With Options{} and no session, the marker reads the process's real environment, where PATH is
  // expected to be set, so x becomes its value rather than the name.
  apply_markers(obj, "x", meta, root, Options{}, "", Metadata{});
  EXPECT_TRUE(obj.find("x")->is_string());
  EXPECT_NE(obj.find("x")->as_string(), "PATH");
  // Blocks that resolve other files need the session too.
  obj.insert_or_assign(std::string_view("y"), Value("no-such-file.volp"));
  Meta include;
  include.markers = {"include"};
  // The include marker also goes to the real host, and the missing file becomes error text in the
  // value.
  apply_markers(obj, "y", include, root, Options{}, "", Metadata{});
  EXPECT_EQ(*obj.find("y"), Value("INCLUDE_ERR: file not found: no-such-file.volp"));
}

TEST(Driver, TheQuickCheckFindsAMarkerWhereverItsLineStarts) {
  // Lines are found sixteen bytes at a time: a marked line at every offset
  // around those blocks, first, in the middle and last.
  for (size_t pad = 0; pad < 40; ++pad) {
    std::string filler = "!active\nk" + std::string(pad, 'a') + " 1\n";
    EXPECT_TRUE(resolution_changes_nothing(filler + "m 2\n")) << pad;
    EXPECT_FALSE(resolution_changes_nothing(filler + "m:env A\n")) << pad;
    EXPECT_FALSE(resolution_changes_nothing(filler + "m:env A")) << pad;
    EXPECT_FALSE(resolution_changes_nothing(filler + "  _m 1\nz 1\n")) << pad;
    EXPECT_FALSE(resolution_changes_nothing(std::string(pad, ' ') + "m(int) 1\n" + filler)) << pad;
  }
}

TEST(Driver, TheQuickCheckAgreesWithTheLineByLineReading) {
  const char* pieces[] = {"\n", " ", "  ", "\t", "a", "key", "_", "!", "!include ", "!use ", ":", "(", "[", "#", "-",
                          "/", ".", "\r", "\x0b", "\xe3\x80\x80", "\xc3\xa9", "\xc2\xa0", "x:env A", "v 1",
                          "                ", "abcdefghijklmnopqrstu"};
  std::mt19937_64 rng(7);
  for (int round = 0; round < 200000; ++round) {
    std::string text;
    // Pieces such as CR, vertical tab, multibyte spaces, a sixteen-space run and a 21-byte word
    // make lines straddle the blocks; the fixed seed keeps any failure repeatable.
    for (size_t n = rng() % 120; n > 0; --n) text += pieces[rng() % std::size(pieces)];
    ASSERT_EQ(resolution_changes_nothing(text), resolution_changes_nothing_by_lines(text)) << text;
  }
}

TEST(Driver, TheQuickCheckNeverSkipsAResolutionThatChangesSomething) {
  // A false answer only costs a resolution, so the check may be conservative (block text, a marker
  // run onto "!active", CRLF text without it), but a true answer must be exact.
  struct Case {
    const char* text;
    bool nothing;
  } cases[] = {
      {"!active\na 1\nb\n  c http://x:80\n", true},
      {"!active\nl\n  - x:env A\n  - y\n", true},  // an item's first line records nothing
      {"!active\nt |\n  a:b\n", false},              // conservative: block text looks like a key line
      {"!active\na:env A\n", false},
      {"!active\n  port(int) 5\n", false},
      {"!active\nx[required]\n", false},
      {"!active\n_private 1\n", false},
      {"!active\n\t \xe3\x80\x80_p 1\n", false},  // after Unicode white space
      {"!active\na {b}\n", false},
      {"!active\n!include x.volp\n", false},
      {"!active\n!use @org/p\n", false},
      {"!activex:env A\n", false},
      {"!active\n  \xc3\xa9t\xc3\xa9:env A\n", false},  // a key that starts beyond ASCII
      {"!active\n\xe3\x80\x80\n_p 1\n", false},         // Unicode white space runs on into the next line
      {"!active\n\xe3\x80\x80x 1\ny 2\n", true},
      {"a 1\r\nb:env A", false},                       // no newline at the end
      {"", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolution_changes_nothing(c.text), c.nothing) << c.text;
    // Only texts judged to change nothing are resolved: a wrong true would have skipped real work,
    // and the change would show in the JSON.
    if (!c.nothing) continue;
    MemoryHost host;
    ParseResult parsed = parse_with(c.text, true);
    Value before = parsed.root;
    resolve(parsed, Options{}, host);
    EXPECT_EQ(to_json(parsed.root), to_json(before)) << c.text;
  }
}

// --- helpers of the blocks ----------------------------------------------------

TEST(Plural, CategoriesOfEveryRule) {
  // Arabic 105 is few and 111 many, while 100 and 102 are other; Russian 11 and 12 are many though
  // they end in 1 and 2; "RU" does not get the Russian rule; −1 counts as one in English; and the
  // int64 minimum gets many under ru.
  struct Case {
    const char* lang;
    int64_t n;
    const char* category;
  } cases[] = {
      {"ar", 105, "few"},  {"ar", 111, "many"}, {"ar", 100, "other"}, {"ar", 102, "other"}, {"ar", 0, "zero"},
      {"ar", 2, "two"},    {"ru", 21, "one"},   {"ru", 11, "many"},   {"ru", 12, "many"},   {"ru", 22, "few"},
      {"pl", 21, "one"},   {"uk", 1, "one"},    {"be", 5, "many"},    {"cs", 0, "other"},   {"cs", 3, "few"},
      {"sk", 1, "one"},    {"fr", 0, "one"},    {"pt", 1, "one"},     {"fr", 2, "other"},   {"ja", 1, "other"},
      {"en", 1, "one"},    {"en", -1, "one"},   {"en", 0, "other"},   {"RU", 21, "other"},  {"eng", 1, "one"},
      {"", 2, "other"},    {"ru", std::numeric_limits<int64_t>::min(), "many"},
  };
  for (const Case& c : cases) EXPECT_EQ(plural_category(c.lang, c.n), c.category) << c.lang << " " << c.n;
}

TEST(Validation, NaNPassesTheRangeAndLongPatternsAreNotApplied) {
  Object obj;
  // NaN compares false against both bounds, so the range leaves it as it is.
  obj.insert_or_assign(std::string_view("x"), Value(std::nan("")));
  obj.insert_or_assign(std::string_view("s"), Value("abc"));
  Constraints range;
  range.min = 0;
  range.max = 1;
  validate_constraints(obj, "x", range);
  EXPECT_TRUE(std::isnan(obj.find("x")->as_float()));
  Constraints pattern;
  // A pattern one byte over max_pattern_bytes is skipped and "abc" is kept; at exactly the limit
  // it is applied, and "abc" fails it.
  pattern.pattern = std::string(max_pattern_bytes + 1, 'z');
  validate_constraints(obj, "s", pattern);
  EXPECT_EQ(*obj.find("s"), Value("abc"));
  pattern.pattern = std::string(max_pattern_bytes, 'z');
  validate_constraints(obj, "s", pattern);
  EXPECT_EQ(obj.find("s")->as_string().substr(0, 16), "CONSTRAINT_ERR: ");
  // An absent key is added only when it is required.
  Constraints required;
  required.required = true;
  // Without required, an absent key stays absent; with it, the key is added holding the error
  // text.
  validate_constraints(obj, "gone", Constraints{});
  EXPECT_FALSE(obj.contains("gone"));
  validate_constraints(obj, "gone", required);
  EXPECT_EQ(*obj.find("gone"), Value("CONSTRAINT_ERR: 'gone' is required"));
}

TEST(Tool, CallAndSchemaShapes) {
  // Call shape: the first key in byte order names the tool ("Z" before "a", "a" before "b"), and
  // its value gives the params, {} when that is not an object. Schema shape lists every top-level
  // key, sorted, with its params. JSON keys come out sorted, and a non-object root passes through.
  auto json = [](std::string_view text, bool schema) {
    return to_json(reshape_tool_output(Value(parse_root(text)), schema));
  };
  EXPECT_EQ(json("web_search\n  query x\n  limit 5\n", false),
            R"({"params":{"limit":5,"query":"x"},"tool":"web_search"})");
  EXPECT_EQ(json("b\n  x 1\na 2\n", false), R"({"params":{},"tool":"a"})");
  EXPECT_EQ(json("b\n  p 1\na\n  q 2\n", true),
            R"({"tools":[{"name":"a","params":{"q":2}},{"name":"b","params":{"p":1}}]})");
  EXPECT_EQ(json("", false), R"({"params":{},"tool":null})");
  EXPECT_EQ(json("", true), R"({"tools":[]})");
  EXPECT_EQ(json("a 1\nZ 2\n", false), R"({"params":{},"tool":"Z"})");
  EXPECT_EQ(to_json(reshape_tool_output(Value("x"), false)), R"("x")");
}

// --- env lookups and type hints -----------------------------------------------

TEST(EnvIndex, FindsEveryNameAndNothingElse) {
  EnvIndex::Map env;
  // 3000 names plus the empty one; the absent probes are a prefix, a longer name, another case, a
  // trailing space and another first letter.
  for (int i = 0; i < 3000; ++i) env["V_" + std::to_string(i)] = "x" + std::to_string(i);
  env[""] = "empty name";
  EnvIndex index(env);
  for (const auto& [name, value] : env) {
    const std::string* found = index.find(name);
    ASSERT_NE(found, nullptr) << name;
    EXPECT_EQ(*found, value);
  }
  for (const char* absent : {"V_", "V_3000", "V_29999", "v_1", "V_1 ", "W_1"}) {
    EXPECT_EQ(index.find(absent), nullptr) << absent;
  }
  EXPECT_EQ(EnvIndex(EnvIndex::Map{}).find("V_1"), nullptr);
}

TEST(EnvIndex, EveryIncludeLevelReadsTheCallersEnv) {
  MemoryHost host;
  host.set_env("HOST_1", "from the process");
  // The defaults 9 and 5 come back as integers, not text.
  host.add_file("inner.volp", "!active\nh:env HOST_1\nq:env:default:9 UNSET\ne:env:default:5 EMPTY\n");
  Options options;
  // Setting options.env replaces the host's environment: HOST_1 reads the map's value, not the
  // host's, at the top and inside the included file, and HOST_500, missing from the map, resolves
  // to null.
  options.env.emplace();
  for (int i = 0; i < 500; ++i) (*options.env)["HOST_" + std::to_string(i)] = "10.0.0." + std::to_string(i);
  (*options.env)["EMPTY"] = "";
  Value root = resolved("!active\na:env HOST_1\nb:env HOST_499\nc:env HOST_500\nd:include inner.volp\n", host, options);
  EXPECT_EQ(at(root, "a"), Value("10.0.0.1"));
  EXPECT_EQ(at(root, "b"), Value("10.0.0.499"));
  EXPECT_EQ(at(root, "c"), Value(Null{}));
  EXPECT_EQ(at(at(root, "d"), "h"), Value("10.0.0.1"));
  EXPECT_EQ(at(at(root, "d"), "q"), Value(int64_t{9}));
  EXPECT_EQ(at(at(root, "d"), "e"), Value(int64_t{5}));  // an empty value counts as unset
}

TEST(TypeHints, CheckedOnEveryKeyTheyName) {
  // Hinted keys beside keys of the same length or first byte, and two long
  // keys that differ only past the 63rd byte.
  const std::string long_a(70, 'a'), long_b = std::string(69, 'a') + "b";
  MemoryHost host;
  // The hint on the top-level port applies to every key named port at any depth, a list item
  // included, but not to post, bort or pore.
  std::string text = "!active\nport(int) 1\npost x\nbort x\nn\n  port x\n  items\n    - port y\n      pore z\n";
  text += long_a + "(int) 2\n" + long_b + " x\n" + "s\n  " + long_a + " y\n";
  // long_a and long_b share their first 69 bytes, so only the whole key tells them apart; only
  // long_a carries the hint.
  Value root = resolved(text, host);
  EXPECT_EQ(at(root, "port"), Value(int64_t{1}));
  EXPECT_EQ(at(root, "post"), Value("x"));
  EXPECT_EQ(at(root, "bort"), Value("x"));
  EXPECT_EQ(at(at(root, "n"), "port"), Value("TYPE_ERR: 'port' expected int but got string"));
  const Value& item = at(at(root, "n"), "items").as_array().at(0);
  EXPECT_EQ(at(item, "port"), Value("TYPE_ERR: 'port' expected int but got string"));
  EXPECT_EQ(at(item, "pore"), Value("z"));
  EXPECT_EQ(at(root, long_b), Value("x"));
  EXPECT_EQ(at(at(root, "s"), long_a), Value("TYPE_ERR: '" + long_a + "' expected int but got string"));
}

}  // namespace
}  // namespace volp::engine
