/*
 * Turns VOLP-L text into JSON or NDJSON straight from each record's cells, and stores parsed
 * records in a VolplDocument without building a Value per record. A ReaderCore yields one
 * RecordCells per record. export_text writes each record at once, while append copies its cells
 * into chunked storage with string offsets rebased onto the whole text and box indices onto the
 * document's box list. A field list gets its JsonLayout the first time a record uses it, so its
 * keys are sorted and encoded once.
 */
#include "volp/volpl/document.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "volp/json_writer.hpp"
#include "volp/numbers.hpp"
#include "volp/volpl/reader.hpp"

namespace volp::volpl {

namespace {

constexpr size_t first_chunk_cells = 256;
constexpr size_t max_chunk_cells = 65536;  // 1 MiB; a record has at most max_volpl_fields cells
static_assert(max_chunk_cells >= max_volpl_fields);

// How the records of one field list are written as JSON: the fields in
// byte order of their names, each with its `"name":` text ready.
struct JsonLayout {
  std::vector<uint32_t> order;
  std::vector<std::string> keys;
};

// order holds field positions sorted byte-wise by name, and keys holds the matching encoded names
// with a colon, so the j-th key pairs with cell order[j].
JsonLayout make_layout(const FieldList& list) {
  JsonLayout layout;
  layout.order.resize(list.fields.size());
  for (size_t k = 0; k < list.fields.size(); ++k) layout.order[k] = static_cast<uint32_t>(k);
  std::sort(layout.order.begin(), layout.order.end(), [&list](uint32_t a, uint32_t b) {
    return key_less(list.fields[a].name, list.fields[b].name);
  });
  layout.keys.reserve(list.fields.size());
  for (uint32_t k : layout.order) {
    std::string key;
    append_json_string(key, list.fields[k].name);
    key += ':';
    layout.keys.push_back(std::move(key));
  }
  return layout;
}

// One record as the JSON writer writes its Object: keys sorted, values at
// depth 1.
void append_record_json(std::string& out, const JsonLayout& layout, const Cell* cells, std::string_view base,
                        const std::vector<Value>& boxes) {
  out += '{';
  for (size_t j = 0; j < layout.order.size(); ++j) {
    if (j) out += ',';
    out += layout.keys[j];
    const Cell& cell = cells[layout.order[j]];
    switch (cell.kind) {
      case CellKind::Null: out += "null"; break;
      case CellKind::False: out += "false"; break;
      case CellKind::True: out += "true"; break;
      case CellKind::Int: append_int(out, cell.i); break;
      case CellKind::Float:
        // NaN and infinities have no JSON form and are written as null.
        if (std::isfinite(cell.f)) append_float_json(out, cell.f);
        else out += "null";
        break;
      case CellKind::Str: append_json_string(out, base.substr(cell.off, cell.len)); break;
      // Depth 1 because the box sits inside the record object, matching how the JSON writer would
      // nest it.
      case CellKind::Boxed: write_json_depth(out, boxes[cell.box], 1); break;
    }
  }
  out += '}';
}

[[gnu::cold, gnu::noinline]] Error too_many_records(uint64_t line, uint64_t max_records) {
  return make_error(VolplErrorKind::LimitExceeded, line,
                    "more than " + std::to_string(max_records) + " records in an in-memory parse");
}

Result<std::string> export_text(std::string_view text, bool validate, uint64_t max_records, bool ndjson) {
  VOLP_TRY(ReaderCore reader, ReaderCore::start(text, validate));
  std::string out;
  out.reserve(text.size() + 64);
  if (!ndjson) out += '[';
  std::vector<std::unique_ptr<JsonLayout>> layouts;
  RecordCells record;
  uint64_t count = 0;
  while (true) {
    VOLP_TRY(bool got, reader.next_cells(text, record));
    if (!got) break;
    // Checked before the record is written: with max_records 2, the third record fails with its
    // own line.
    if (count == max_records) return too_many_records(record.line, max_records);
    // The reader's field lists can grow as records are read, so the layout table grows to match
    // before it is indexed by record.field_list.
    if (layouts.size() < reader.field_lists().size()) layouts.resize(reader.field_lists().size());
    std::unique_ptr<JsonLayout>& layout = layouts[record.field_list];
    if (!layout) layout = std::make_unique<JsonLayout>(make_layout(reader.field_lists()[record.field_list]));
    if (!ndjson && count) out += ',';
    append_record_json(out, *layout, record.cells.data(), record.base, record.boxes);
    if (ndjson) out += '\n';
    ++count;
  }
  if (!ndjson) out += ']';
  return out;
}

}  // namespace

Cell* VolplDocument::allocate(size_t n) {
  // A record never spans chunks. When the last chunk lacks room for n cells, its remainder is left
  // unused and a new chunk starts.
  if (chunks_.empty() || chunks_.back().capacity - chunks_.back().used < n) {
    size_t total = 0;
    for (const Chunk& c : chunks_) total += c.capacity;
    Chunk chunk;
    // Each new chunk is as large as all earlier ones together, clamped to 256..65536 cells but
    // never below n: 256, 256, 512, 1024 and so on.
    chunk.capacity = std::max(n, std::clamp(total, first_chunk_cells, max_chunk_cells));
    chunk.cells.reset(new Cell[chunk.capacity]);
    chunks_.push_back(std::move(chunk));
  }
  Chunk& chunk = chunks_.back();
  Cell* cells = chunk.cells.get() + chunk.used;
  chunk.used += n;
  return cells;
}

void VolplDocument::append(RecordCells& record) {
  size_t n = record.cells.size();
  Cell* cells = allocate(n);
  // String offsets in the record are relative to its line. Adding the line's distance from the
  // document text makes them relative to text_, which requires record.base to lie inside it.
  uint64_t shift = static_cast<uint64_t>(record.base.data() - text_.data());
  uint64_t box_shift = boxes_.size();
  for (size_t k = 0; k < n; ++k) {
    Cell cell = record.cells[k];
    if (cell.kind == CellKind::Str) cell.off += shift;
    else if (cell.kind == CellKind::Boxed) cell.box += box_shift;
    cells[k] = cell;
  }
  for (Value& box : record.boxes) boxes_.push_back(std::move(box));
  // The stored pointer stays valid because chunk arrays are never reallocated; only new chunks are
  // added.
  record_cells_.push_back(cells);
  record_lines.push_back(record.line);
  record_field_lists.push_back(static_cast<uint32_t>(record.field_list));
  for (Diagnostic& d : record.diagnostics) diagnostics.push_back(std::move(d));
}

Value VolplDocument::record(size_t i) const {
  return cells_to_object(field_list_of(i), record_cells_[i], text_, boxes_);
}

std::string VolplDocument::to_json() const {
  std::string out;
  out.reserve(64 * size() + 2);
  out += '[';
  std::vector<std::unique_ptr<JsonLayout>> layouts(field_lists.size());
  for (size_t i = 0; i < size(); ++i) {
    std::unique_ptr<JsonLayout>& layout = layouts[record_field_lists[i]];
    if (!layout) layout = std::make_unique<JsonLayout>(make_layout(field_lists[record_field_lists[i]]));
    if (i) out += ',';
    append_record_json(out, *layout, record_cells_[i], text_, boxes_);
  }
  out += ']';
  return out;
}

std::string VolplDocument::to_ndjson() const {
  std::string out;
  out.reserve(64 * size());
  std::vector<std::unique_ptr<JsonLayout>> layouts(field_lists.size());
  for (size_t i = 0; i < size(); ++i) {
    std::unique_ptr<JsonLayout>& layout = layouts[record_field_lists[i]];
    if (!layout) layout = std::make_unique<JsonLayout>(make_layout(field_lists[record_field_lists[i]]));
    append_record_json(out, *layout, record_cells_[i], text_, boxes_);
    out += '\n';
  }
  return out;
}

Result<VolplDocument> parse_lines_borrowed(std::string_view text, bool validate, uint64_t max_records) {
  VOLP_TRY(ReaderCore reader, ReaderCore::start(text, validate));
  VolplDocument doc;
  // Only a view is kept, so the caller's text must outlive the document and its string cells.
  doc.text_ = text;
  RecordCells record;
  while (true) {
    VOLP_TRY(bool got, reader.next_cells(text, record));
    if (!got) break;
    if (doc.size() == max_records) return too_many_records(record.line, max_records);
    doc.append(record);
  }
  // Diagnostics still pending in the reader after the last record come after those of the records.
  for (Diagnostic& d : reader.pending_diagnostics()) doc.diagnostics.push_back(std::move(d));
  doc.field_lists = std::move(reader.field_lists());
  doc.version = reader.version();
  return doc;
}

Result<VolplDocument> parse_lines_with(std::string text, bool validate) {
  // The shared string owns the bytes that text_ and every string cell point into, so the document
  // stays valid after text is gone.
  auto owned = std::make_shared<const std::string>(std::move(text));
  VOLP_TRY(VolplDocument doc, parse_lines_borrowed(*owned, validate));
  doc.owned_text_ = std::move(owned);
  return doc;
}

Result<std::string> volpl_to_json(std::string_view text, bool validate, uint64_t max_records) {
  return export_text(text, validate, max_records, false);
}

Result<std::string> volpl_to_ndjson(std::string_view text, bool validate, uint64_t max_records) {
  return export_text(text, validate, max_records, true);
}

}  // namespace volp::volpl
