// The VOLPL reader must take any bytes. Beyond not crashing, the ways of
// reading a text must agree: the whole-document parse, the record-at-a-time
// reader, the streaming exports and the file stream give the same records,
// and each record's JSON is what the JSON writer makes of its Object. The
// inline scalar conversion must also agree with the shared untyped cast, and
// a parsed document must write itself back into text that reads again.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "volp/json_writer.hpp"
#include "volp/scalar.hpp"
#include "volp/unicode.hpp"
#include "volp/volpl/document.hpp"
#include "volp/volpl/reader.hpp"
#include "volp/volpl/record.hpp"
#include "volp/volpl/stream.hpp"
#include "volp/volpl/writer.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void check_text(std::string_view text, bool validate) {
  using namespace volp::volpl;
  volp::Result<VolplDocument> doc = parse_lines_borrowed(text, validate);
  volp::Result<std::string> json = volpl_to_json(text, validate);
  volp::Result<std::string> ndjson = volpl_to_ndjson(text, validate);
  check(doc.ok() == json.ok() && doc.ok() == ndjson.ok());
  if (!doc.ok()) {
    check(doc.error().line == json.error().line && doc.error().message == json.error().message);
    return;
  }
  check(doc->to_json() == *json);
  check(doc->to_ndjson() == *ndjson);

  // Record at a time: the same values, lines and diagnostic counts.
  volp::Result<ReaderCore> reader = ReaderCore::start(text, validate);
  check(reader.ok());
  std::string joined = "[";
  size_t count = 0;
  size_t diagnostics = 0;
  while (true) {
    volp::Result<std::optional<VolplRecord>> item = reader->next_item(text);
    check(item.ok());
    if (!item->has_value()) break;
    const VolplRecord& record = **item;
    check(record.index == count && record.line == doc->record_lines[count]);
    check(volp::deep_equal(record.value, doc->record(count)));
    if (count) joined += ',';
    joined += volp::to_json(record.value);
    diagnostics += record.diagnostics.size();
    ++count;
  }
  joined += ']';
  check(count == doc->size());
  check(joined == *json);
  check(diagnostics + reader->pending_diagnostics().size() == doc->diagnostics.size());
}

// One record as the streams hand it out, for comparison.
std::string describe_record(const volp::volpl::VolplRecord& r) {
  std::string out = std::to_string(r.index) + "@" + std::to_string(r.line) + "/" + std::to_string(r.field_list) +
                    " " + volp::to_json(r.value);
  for (const volp::volpl::Diagnostic& d : r.diagnostics) {
    out += "|" + std::to_string(static_cast<int>(d.kind)) + "@" + std::to_string(d.line) + "#" +
           std::to_string(d.record_index) + ":" + d.message;
  }
  return out;
}

// The file the file stream reads: an in-memory file, rewritten per input.
const std::string& stream_file(std::string_view text) {
  static int fd = memfd_create("volpl_fuzz", 0);
  static std::string path = "/proc/self/fd/" + std::to_string(fd);
  check(fd >= 0);
  check(ftruncate(fd, 0) == 0);
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    check(n > 0);
    done += static_cast<size_t>(n);
  }
  return path;
}

// The file stream against the text stream: the same records, diagnostics,
// field lists and end. A file that is not UTF-8 ends with a read failure,
// after a prefix of the text stream's records.
void check_streams(std::string_view text, bool validate) {
  using namespace volp::volpl;
  const bool utf8 = volp::is_valid_utf8(text);
  std::vector<std::string> expected;
  std::optional<volp::Error> text_error;
  volp::Result<std::unique_ptr<TextStream>> ts = TextStream::borrow(text, validate);
  if (ts) {
    while (true) {
      volp::Result<std::optional<VolplRecord>> item = (*ts)->next();
      if (!item) {
        text_error = item.error();
        break;
      }
      if (!item->has_value()) break;
      expected.push_back(describe_record(**item));
    }
  } else {
    text_error = ts.error();
  }

  volp::Result<std::unique_ptr<FileStream>> fs = FileStream::open(stream_file(text), validate);
  std::vector<std::string> got;
  std::optional<volp::Error> file_error;
  if (fs) {
    while (true) {
      volp::Result<std::optional<VolplRecord>> item = (*fs)->next();
      if (!item) {
        file_error = item.error();
        check((*fs)->done());
        volp::Result<std::optional<VolplRecord>> after = (*fs)->next();
        check(after.ok() && !after->has_value());
        break;
      }
      if (!item->has_value()) break;
      got.push_back(describe_record(**item));
    }
  } else {
    file_error = fs.error();
  }

  if (!utf8) {
    // Only what came before the bad line.
    check(file_error.has_value());
    check(got.size() <= expected.size());
    for (size_t i = 0; i < got.size(); ++i) check(got[i] == expected[i]);
    return;
  }
  check(got == expected);
  check(file_error.has_value() == text_error.has_value());
  if (file_error) {
    check(file_error->kind == volp::ErrorKind::Volpl && text_error->kind == volp::ErrorKind::Volpl);
    check(file_error->line == text_error->line && file_error->message == text_error->message &&
          file_error->code == text_error->code);
    return;
  }
  check(ts.ok() && fs.ok());
  check((*fs)->core().field_lists().size() == (*ts)->core().field_lists().size());
  const std::vector<Diagnostic>& a = (*fs)->core().pending_diagnostics();
  const std::vector<Diagnostic>& b = (*ts)->core().pending_diagnostics();
  check(a == b);
}

// A parsed document writes itself back into text that reads again, with as
// many records; the only refusal is Unwritable.
void check_rewrite(std::string_view text) {
  using namespace volp::volpl;
  volp::Result<VolplDocument> doc = parse_lines_borrowed(text, false);
  if (!doc) return;
  volp::Result<std::string> written = write_document(*doc);
  if (!written) {
    check(written.error().kind == volp::ErrorKind::Volpl &&
          error_kind(written.error()) == VolplErrorKind::Unwritable);
    return;
  }
  volp::Result<VolplDocument> again = parse_lines_with(*written, false);
  check(again.ok());
  check(again->size() == doc->size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  check_text(text, false);
  check_text(text, true);
  // A body after a fixed prologue reaches the record paths more often.
  std::string with_prologue = "!volpl 1\n" + std::string(text);
  check_text(with_prologue, size % 2 == 0);
  check_streams(text, size % 3 == 0);
  check_streams(with_prologue, size % 3 == 1);
  check_rewrite(with_prologue);

  bool quoted_both_ends = size >= 2 && (text[0] == '"' || text[0] == '\'') && text.back() == text[0];
  if (size <= 64 && !quoted_both_ends) {
    volp::Value ours = volp::volpl::cast_inline(text);
    volp::Value shared = volp::cast(text);
    check(ours.kind() == shared.kind() && volp::to_json(ours) == volp::to_json(shared));
  }
  return 0;
}
