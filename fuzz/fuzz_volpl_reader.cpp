// The VOLPL reader must take any bytes. Beyond not crashing, the three ways
// of reading a text must agree: the whole-document parse, the record-at-a-
// time reader and the streaming exports give the same records, and each
// record's JSON is what the JSON writer makes of its Object. The inline
// scalar conversion must also agree with the shared untyped cast.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "volp/json_writer.hpp"
#include "volp/scalar.hpp"
#include "volp/volpl/document.hpp"
#include "volp/volpl/reader.hpp"
#include "volp/volpl/record.hpp"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  check_text(text, false);
  check_text(text, true);
  // A body after a fixed prologue reaches the record paths more often.
  std::string with_prologue = "!volpl 1\n" + std::string(text);
  check_text(with_prologue, size % 2 == 0);

  bool quoted_both_ends = size >= 2 && (text[0] == '"' || text[0] == '\'') && text.back() == text[0];
  if (size <= 64 && !quoted_both_ends) {
    volp::Value ours = volp::volpl::cast_inline(text);
    volp::Value shared = volp::cast(text);
    check(ours.kind() == shared.kind() && volp::to_json(ours) == volp::to_json(shared));
  }
  return 0;
}
