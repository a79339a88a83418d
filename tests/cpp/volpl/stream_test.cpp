// The streaming readers: the file stream against the whole-text parse, line
// reading (buffer boundaries, "\r", overlong lines, UTF-8, byte order mark),
// block collection, errors ending the stream, interrupted reads, and the
// text stream.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "volp/json_writer.hpp"
#include "volp/limits.hpp"
#include "volp/volpl/document.hpp"
#include "volp/volpl/stream.hpp"

namespace volp::volpl {
namespace {

// Creates a file holding the given bytes and removes it when destroyed. The name joins the process
// id with a per-process counter, so files from one run and from parallel test processes do not
// collide.
class TempFile {
 public:
  explicit TempFile(const std::string& bytes) {
    static int counter = 0;
    path_ = testing::TempDir() + "volpl_stream_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
    // The unnamed ofstream is flushed and closed at the end of this statement, so the whole
    // content is on disk before any stream opens the path.
    std::ofstream(path_, std::ios::binary) << bytes;
  }
  // A failed removal is ignored, which matters after a test has renamed this file onto another
  // path.
  ~TempFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// What a reader produced: records as JSON with their positions, every
// diagnostic, the trailing ones, and the error that ended it.
struct Outcome {
  std::vector<std::string> records;
  std::vector<std::string> diagnostics;
  // Diagnostics still pending once the stream has ended, never attached to a record, such as the
  // trailing orphan in the sample below.
  size_t trailing = 0;
  std::string error;  // "" when the input ended normally

  // Compares all four members, so two whole outcomes can be checked in one EXPECT_EQ.
  bool operator==(const Outcome&) const = default;
};

// Renders as "Kind@line#record: message", for example "RecordTruncated@3#0: ...".
std::string describe(const Diagnostic& d) {
  return std::string(diagnostic_kind_name(d.kind)) + "@" + std::to_string(d.line) + "#" +
         std::to_string(d.record_index) + ": " + d.message;
}

std::string describe(const VolplRecord& r) {
  return std::to_string(r.index) + "@" + std::to_string(r.line) + "/" + std::to_string(r.field_list) + " " +
         to_json(r.value);
}

// Volpl errors keep their kind and line, OS errors keep only their errno, and any other error
// becomes "read: " and its message.
std::string describe(const Error& e) {
  if (e.kind == ErrorKind::Volpl) {
    return std::string(error_kind_name(error_kind(e))) + "@" + std::to_string(e.line) + ": " + e.message;
  }
  if (e.kind == ErrorKind::Os) return "os " + std::to_string(e.code);
  return "read: " + e.message;
}

// Drains a FileStream over a temporary copy of the bytes. Each record adds its own diagnostics,
// and the leftovers are counted as trailing. If open fails, only the error is filled in.
Outcome from_file(const std::string& bytes, bool validate = false) {
  TempFile file(bytes);
  Outcome out;
  Result<std::unique_ptr<FileStream>> stream = FileStream::open(file.path(), validate);
  if (!stream) {
    out.error = describe(stream.error());
    return out;
  }
  while (true) {
    Result<std::optional<VolplRecord>> item = (*stream)->next();
    if (!item) {
      out.error = describe(item.error());
      // After its first error, a stream must report done and yield a plain end with no error from
      // any later call.
      EXPECT_TRUE((*stream)->done());
      Result<std::optional<VolplRecord>> after = (*stream)->next();
      EXPECT_TRUE(after.ok() && !after->has_value()) << "a stream ends at its first error";
      break;
    }
    if (!item->has_value()) break;
    out.records.push_back(describe(**item));
    for (const Diagnostic& d : (*item)->diagnostics) out.diagnostics.push_back(describe(d));
  }
  for (const Diagnostic& d : (*stream)->core().pending_diagnostics()) {
    out.diagnostics.push_back(describe(d));
    ++out.trailing;
  }
  return out;
}

// Same as from_file, but over the in-memory TextStream. It does not check what happens after an
// error.
Outcome from_text(const std::string& text, bool validate = false) {
  Outcome out;
  Result<std::unique_ptr<TextStream>> stream = TextStream::open(text, validate);
  if (!stream) {
    out.error = describe(stream.error());
    return out;
  }
  while (true) {
    Result<std::optional<VolplRecord>> item = (*stream)->next();
    if (!item) {
      out.error = describe(item.error());
      break;
    }
    if (!item->has_value()) break;
    out.records.push_back(describe(**item));
    for (const Diagnostic& d : (*item)->diagnostics) out.diagnostics.push_back(describe(d));
  }
  for (const Diagnostic& d : (*stream)->core().pending_diagnostics()) {
    out.diagnostics.push_back(describe(d));
    ++out.trailing;
  }
  return out;
}

// The file and text streams must agree exactly. The whole-text parse is checked only on its error
// or on its record and diagnostic counts.
void expect_same(const std::string& text, bool validate = false) {
  // Long inputs are cut to 300 characters so that failure output stays readable.
  SCOPED_TRACE(text.size() < 300 ? text : text.substr(0, 300));
  Outcome file = from_file(text, validate);
  Outcome stream = from_text(text, validate);
  EXPECT_EQ(file.records, stream.records);
  EXPECT_EQ(file.diagnostics, stream.diagnostics);
  EXPECT_EQ(file.trailing, stream.trailing);
  EXPECT_EQ(file.error, stream.error);
  // And both as the whole-text parse.
  Result<VolplDocument> doc = parse_lines_with(text, validate);
  if (!doc) {
    EXPECT_EQ(describe(doc.error()), stream.error);
    return;
  }
  ASSERT_EQ(doc->size(), file.records.size());
  EXPECT_EQ(doc->diagnostics.size(), file.diagnostics.size());
}

// Input covering a byte order mark, orphan continuation lines, a block with blank and
// whitespace-only lines, a quoted part holding the separator, unknown and repeated continuation
// keys, a ### comment block, a second field list with extra and missing parts, a repeated !volpl
// line and a trailing orphan.
const std::string sample =
    "\xEF\xBB\xBF# people\n"
    "!volpl 1\n"
    "  orphan before any record\n"
    "!fields id(int); name; age(int)[min:0, required]; bio[block]; tags[block]\n"
    "1; ada; 36\n"
    "  bio |\n"
    "    first line\n"
    "\n"
    "   \n"
    "    second line\n"
    "  tags\n"
    "    - x\n"
    "\n"
    "  \n"
    "2; 'grace; hopper'; x\n"
    "  unknown 1\n"
    "  id 5\n"
    "###\n"
    "hidden; 1\n"
    "  orphan in a comment block\n"
    "###\n"
    "// comment\n"
    "!fields code; ok(bool)\n"
    "A1; true; extra\n"
    "A2\n"
    "!volpl 1\n"
    "  trailing orphan\n";

TEST(VolplFileStream, MatchesTheWholeTextParse) {
  expect_same(sample);
  expect_same(sample, true);
  expect_same("!volpl 1\n!fields a\n");
  expect_same("!volpl 1\n!fields a\n1\n2");  // no final newline
  expect_same("!volpl 1\n!fields a;b[block]\n1\n  b\n\n\n    - 1\n\n    - 2\n  \n\n");
  // Indentation before the header, a zero-padded version and records made only of separators.
  expect_same("  !volpl 01\n!fields a\n;\n; ;\n");
}

TEST(VolplFileStream, SameHardErrorsAtTheSameLines) {
  // Each text is copied into a std::string. Whatever error each one produces must be identical on
  // every path.
  for (const std::string text : {
           "", "\n\n", "x", "!volpl 2", "!volpl +1", "###\n!volpl 1\n###\n", "!volpl 1\nrecord",
           "!volpl 1\n!fields a\n1\n2\n!fields a;;b\n3\n", "!volpl 1\n!fields a\n1\n!foo\n",
           "!volpl 1\n!fields a[block]\n", "!volpl 1\n!fields a:env\n", "!volpl 1\n!volpl 7\n",
       }) {
    expect_same(text);
  }
  Outcome out = from_file("!volpl 1\n!fields a\n1\n2\n!fields a;;b\n3\n");
  EXPECT_EQ(out.records.size(), 2u);
  EXPECT_EQ(out.error, "MalformedFieldList@5: empty field declaration");
}

TEST(VolplFileStream, LinesAcrossBufferRefills) {
  // Records of every length around the buffer size, so that lines start and
  // end at every offset of a refill.
  std::string text = "!volpl 1\n!fields a(string); b[block]\n";
  // n runs from 1 to just under three buffers in steps of 331, so line ends fall at many different
  // offsets of a refill. Every odd n also gets a block line of n/3+1 characters, so n = 1 adds "
  // b y".
  for (size_t n = 1; n < 3 * stream_buffer_bytes; n += 331) {
    text += std::string(n, 'x') + "\r\n";
    if (n % 2) text += "  b " + std::string(n / 3 + 1, 'y') + "\n";
  }
  expect_same(text);
}

TEST(VolplFileStream, BlockLinesLoseTheirCarriageReturn) {
  const std::string text = "!volpl 1\r\n!fields a; b[block]\r\n1\r\n  b |+\r\n    x\r\n\r\n    y\r\n\r\n2\r\n";
  Outcome file = from_file(text);
  ASSERT_EQ(file.records.size(), 2u);
  // The file stream strips "\r" from each block line, so the block value has none.
  EXPECT_EQ(file.records[0], "0@3/0 {\"a\":1,\"b\":\"x\\ny\"}");
  // The whole-text parse keeps the "\r" inside its block slice; the values agree.
  Result<VolplDocument> doc = parse_lines_with(text, false);
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(to_json(doc->record(0)), "{\"a\":1,\"b\":\"x\\ny\"}");
}

TEST(VolplFileStream, InvalidUtf8IsAReadFailure) {
  // The error reports the line, then the index and length of the bad sequence inside that line.
  EXPECT_EQ(from_file("!volpl 1\n!fields a\n1\n2\n\xC3\x28\n3\n").error,
            "read: line 5 is not valid UTF-8 (\xc2\xa7" "3.1): invalid utf-8 sequence of 1 bytes from index 0");
  // The record before the bad line is still gathering its block: it goes too.
  Outcome out = from_file("!volpl 1\n!fields a\n1\n2\nab\xE2\x82\n3\n");
  // Only record "1" comes out, because record "2" is lost together with the error.
  EXPECT_EQ(out.records.size(), 1u);
  EXPECT_EQ(out.error, "read: line 5 is not valid UTF-8 (\xc2\xa7" "3.1): incomplete utf-8 byte sequence from index 2");
  EXPECT_EQ(from_file("\xFF!volpl 1\n").error,
            "read: line 1 is not valid UTF-8 (\xc2\xa7" "3.1): invalid utf-8 sequence of 1 bytes from index 0");
  EXPECT_EQ(from_file("!volpl 1\n!fields a\n  \xF0\x9F\x98\n").error,
            "read: line 3 is not valid UTF-8 (\xc2\xa7" "3.1): incomplete utf-8 byte sequence from index 2");
}

// valid_up_to counts the good leading bytes. error_len is the length of the bad sequence, or empty
// when the input ends partway through one. So "\xE2\x82" gives 0 and nullopt, while "\xE2\x82x"
// gives 0 and 2. In "ok \xE2\x82\xAC \xF0", 3 + 3 + 1 = 7 bytes are good.
TEST(VolplFileStream, Utf8FailureDetails) {
  struct Case {
    std::string bytes;
    size_t valid;
    std::optional<size_t> len;
  };
  const std::vector<Case> cases = {
      {"a\x80", 1, 1},         {"\xC0\x80", 0, 1},         {"\xC3", 0, std::nullopt},  {"\xE0\x80\x80", 0, 1},
      {"\xE2\x82", 0, std::nullopt}, {"\xE2\x82x", 0, 2},   {"\xED\xA0\x80", 0, 1},     {"\xF0\x9F\x98x", 0, 3},
      {"\xF4\x90\x80\x80", 0, 1}, {"\xF5", 0, 1},           {"ok \xE2\x82\xAC \xF0", 7, std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<Utf8Failure> f = utf8_failure(c.bytes);
    ASSERT_TRUE(f.has_value()) << c.bytes;
    EXPECT_EQ(f->valid_up_to, c.valid) << c.bytes;
    EXPECT_EQ(f->error_len, c.len) << c.bytes;
  }
  // Text that is valid throughout yields no failure.
  EXPECT_FALSE(utf8_failure("plain ascii and \xE2\x82\xAC \xF0\x9F\x98\x80").has_value());
}

TEST(VolplFileStream, OverlongLinesAreCutAndCounted) {
  // The expected message below fixes this limit at 16777216 bytes.
  const size_t limit = max_volpl_record_bytes;
  // A record line of limit + 10 bytes whose cut falls inside a 3-byte character.
  std::string line = std::string(limit - 1, 'a') + "\xE2\x82\xAC" + std::string(8, 'b');
  // Its block is dropped, but counted with its separator and blank line.
  const std::string text = "!volpl 1\n!fields a(string); b[block]\n" + line + "\r\n  b 1\n\n  c 2\n2\n";
  Outcome file = from_file(text);
  Outcome whole = from_text(text);
  EXPECT_EQ(file, whole);
  ASSERT_EQ(file.diagnostics.size(), 1u);
  // The size reported is the line's length plus 12, for the lines dropped along with it.
  EXPECT_EQ(file.diagnostics[0], "RecordTruncated@3#0: record is " + std::to_string(line.size() + 12) +
                                     " bytes, truncated to the 16777216 byte limit");

  // A block that runs past the limit, with blank lines inside it.
  std::string block = "1\n  b |+\n    " + std::string(limit / 2, 'c') + "\n    \n\n" + "    " +
                      std::string(limit / 2, 'd') + "\n  \n";
  expect_same("!volpl 1\n!fields a; b[block]\n" + block + "2\n");
}

TEST(VolplFileStream, BlankLinesInsideABlockAreBounded) {
  // A block line, 20 MiB of blank lines, another block line: the blank lines
  // count against the record limit instead of piling up in memory.
  std::string text = "!volpl 1\n!fields a; b[block]\n1\n  b |+\n    x\n";
  // Each blank line is 1001 bytes, so 21000 of them make about 21 MB, well past the 16777216-byte
  // limit. Record 0 therefore carries the one truncation diagnostic.
  std::string blank(1000, ' ');
  blank += '\n';
  for (int i = 0; i < 21000; ++i) text += blank;
  text += "    y\n2\n";
  Outcome file = from_file(text);
  EXPECT_EQ(file, from_text(text));
  ASSERT_EQ(file.records.size(), 2u);
  ASSERT_EQ(file.diagnostics.size(), 1u);
  // Only the kind and position are checked, not the size in the message.
  EXPECT_NE(file.diagnostics[0].find("RecordTruncated@3#0"), std::string::npos);
}

TEST(VolplFileStream, OpenFailures) {
  Result<std::unique_ptr<FileStream>> missing = FileStream::open("/nonexistent/volpl/file", false);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, ErrorKind::Os);
  EXPECT_EQ(missing.error().code, ENOENT);
  // A path holding a NUL byte fails with a message rather than an errno code.
  Result<std::unique_ptr<FileStream>> nul = FileStream::open(std::string("a\0b", 3), false);
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(nul.error().message, "embedded null byte");
  // Opening the temporary directory itself must fail with EISDIR.
  Result<std::unique_ptr<FileStream>> dir = FileStream::open(testing::TempDir(), false);
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error().kind, ErrorKind::Os);
  EXPECT_EQ(dir.error().code, EISDIR);
}

TEST(VolplFileStream, FileChangedWhileStreamed) {
  // Grown: what is appended before the end was seen is read.
  TempFile grown("!volpl 1\n!fields a\n1\n2\n");
  Result<std::unique_ptr<FileStream>> stream = FileStream::open(grown.path(), false);
  ASSERT_TRUE(stream.ok());
  RecordCells cells;
  // next_cells returns whether it filled a record, and the first cell's i holds the parsed
  // integer.
  ASSERT_TRUE(*(*stream)->next_cells(cells));
  EXPECT_EQ(cells.cells[0].i, 1);
  // Bytes appended after the first record, before the end is seen, are read as record 3.
  std::ofstream(grown.path(), std::ios::app) << "3\n";
  std::vector<int64_t> seen;
  while (*(*stream)->next_cells(cells)) seen.push_back(cells.cells[0].i);
  EXPECT_EQ(seen, (std::vector<int64_t>{2, 3}));
  EXPECT_TRUE((*stream)->done());

  // Truncated: the stream ends after what it had buffered.
  std::string text = "!volpl 1\n!fields a\n";
  // There are enough records that the stream cannot have buffered all of them when it started,
  // which the count < 5000 check relies on.
  for (int i = 0; i < 5000; ++i) text += std::to_string(i) + "\n";
  TempFile cut(text);
  stream = FileStream::open(cut.path(), false);
  ASSERT_TRUE(stream.ok());
  ASSERT_TRUE(*(*stream)->next_cells(cells));
  ASSERT_EQ(::truncate(cut.path().c_str(), 0), 0);
  size_t count = 1;
  Result<bool> more = true;
  while ((more = (*stream)->next_cells(cells)).ok() && *more) ++count;
  // Shrinking the file gives a normal end, not an error.
  EXPECT_TRUE(more.ok());
  EXPECT_GT(count, 1u);
  EXPECT_LT(count, 5000u);

  // Replaced: the open file is still read whole.
  TempFile replaced(text);
  TempFile other("!volpl 1\n!fields b\nx\n");
  stream = FileStream::open(replaced.path(), false);
  ASSERT_TRUE(stream.ok());
  // The rename puts another file at the path, but the stream keeps reading the file it opened and
  // sees all 5000 records.
  ASSERT_EQ(std::rename(other.path().c_str(), replaced.path().c_str()), 0);
  count = 0;
  while (*(*stream)->next_cells(cells)) ++count;
  EXPECT_EQ(count, 5000u);
}

// Each call counts down and asks to stop when the counter reaches zero. Below zero it asks to stop
// on no call, until the counter is reset.
struct Countdown {
  int calls_before_stop;
  static bool stop(void* self) {
    auto* c = static_cast<Countdown*>(self);
    return c->calls_before_stop-- == 0;
  }
};

TEST(VolplFileStream, InterruptedReadsResume) {
  std::string text = "!volpl 1\n!fields a; b[block]\n";
  for (int i = 0; i < 3000; ++i) text += std::to_string(i) + "\n  b " + std::string(i % 200, 'z') + "\n";
  Outcome expected = from_text(text);
  TempFile file(text);
  // Stop at every other check: each interrupted read is retried by the next call.
  Countdown countdown{0};
  // Pairs the stop function with the Countdown it updates.
  InterruptCheck check{&Countdown::stop, &countdown};
  Result<std::unique_ptr<FileStream>> stream = FileStream::open(file.path(), false);
  ASSERT_TRUE(stream.ok());
  std::vector<std::string> records;
  int interruptions = 0;
  while (true) {
    Result<std::optional<VolplRecord>> item = (*stream)->next(check);
    if (!item) {
      // An interrupted call fails but, unlike other errors, leaves the stream open for the next
      // call.
      ASSERT_TRUE((*stream)->interrupted());
      ASSERT_FALSE((*stream)->done());
      ++interruptions;
      // With 1, the next check passes (1 to 0) and the one after stops (0 to -1), so every second
      // check interrupts.
      countdown.calls_before_stop = 1;
      continue;
    }
    if (!item->has_value()) break;
    records.push_back(describe(**item));
  }
  // Many resumed reads must still produce exactly the records of an uninterrupted read.
  EXPECT_GT(interruptions, 10);
  EXPECT_EQ(records, expected.records);
}

TEST(VolplTextStream, OwnsOrBorrowsItsText) {
  std::string text = "!volpl 1\n!fields a; b\n1; x\n2; y\n";
  // open keeps its own copy: overwriting the string afterwards leaves the cells reading "x".
  Result<std::unique_ptr<TextStream>> owned = TextStream::open(text, false);
  ASSERT_TRUE(owned.ok());
  text.assign(text.size(), '?');
  RecordCells cells;
  ASSERT_TRUE(*(*owned)->next_cells(cells));
  // A cell is a slice of base, given by its offset and length.
  EXPECT_EQ(cells.base.substr(cells.cells[1].off, cells.cells[1].len), "x");
  // borrow still checks the header when opening and fails at once without one.
  Result<std::unique_ptr<TextStream>> bad = TextStream::borrow("nothing", false);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, "expected `!volpl <version>`, found `nothing`");
}

}  // namespace
}  // namespace volp::volpl
