/*
 * Supplies the printable names of the VOLPL error and diagnostic kinds, the wrapper that packs a
 * VOLPL hard error into the core Error, the elision of quoted message text, and the lookup indexes
 * of a FieldList. prepare() caches each field's InlineType and, for field lists or enum lists
 * longer than 16 entries, builds position vectors sorted by byte order that find() and
 * enum_contains() search with lower_bound. Shorter lists keep empty indexes and are scanned in
 * order, as both lookups also do when prepare() has not run.
 */
#include "volp/volpl/types.hpp"

#include <algorithm>
#include <utility>

#include "volp/unicode.hpp"

namespace volp::volpl {

namespace {
// Lists up to this long are searched in order.
constexpr size_t linear_search_fields = 16;
}  // namespace

std::string_view error_kind_name(VolplErrorKind kind) {
  switch (kind) {
    case VolplErrorKind::MissingPrologue: return "MissingPrologue";
    case VolplErrorKind::UnsupportedVersion: return "UnsupportedVersion";
    case VolplErrorKind::UnknownDirective: return "UnknownDirective";
    case VolplErrorKind::NoFieldList: return "NoFieldList";
    case VolplErrorKind::MalformedFieldList: return "MalformedFieldList";
    case VolplErrorKind::DuplicateField: return "DuplicateField";
    case VolplErrorKind::MarkerChain: return "MarkerChain";
    case VolplErrorKind::NonDeterministicHint: return "NonDeterministicHint";
    case VolplErrorKind::BlockWithType: return "BlockWithType";
    case VolplErrorKind::ZeroArity: return "ZeroArity";
    case VolplErrorKind::Unwritable: return "Unwritable";
    case VolplErrorKind::LimitExceeded: return "LimitExceeded";
  }
  // Reached only for a value outside the enumerators, since each enumerator returns inside the
  // switch.
  return "Unknown";
}

std::string_view diagnostic_kind_name(DiagnosticKind kind) {
  switch (kind) {
    case DiagnosticKind::MissingFields: return "MissingFields";
    case DiagnosticKind::ExtraFields: return "ExtraFields";
    case DiagnosticKind::CastFailed: return "CastFailed";
    case DiagnosticKind::UnknownBlockKey: return "UnknownBlockKey";
    case DiagnosticKind::BlockFieldNotDeclared: return "BlockFieldNotDeclared";
    case DiagnosticKind::OrphanBlockLine: return "OrphanBlockLine";
    case DiagnosticKind::ConstraintViolation: return "ConstraintViolation";
    case DiagnosticKind::RecordTruncated: return "RecordTruncated";
  }
  return "Unknown";
}

Error make_error(VolplErrorKind kind, uint64_t line, std::string message) {
  Error error;
  error.kind = ErrorKind::Volpl;
  // The code keeps the enum's numeric value, which error_kind() casts back; the kind travels as
  // ErrorKind::Volpl.
  error.code = static_cast<int>(kind);
  error.line = line;
  error.message = std::move(message);
  return error;
}

std::string elide(std::string_view text) {
  constexpr size_t max_bytes = 48;
  if (text.size() <= max_bytes) return std::string(text);
  // Cutting at a character boundary at or below 48 bytes may keep fewer bytes; a 50-byte text
  // becomes at most 48 bytes plus the 3-byte ellipsis.
  std::string out(text.substr(0, utf8_floor(text, max_bytes)));
  out += "\xe2\x80\xa6";  // U+2026
  return out;
}

ptrdiff_t FieldList::find(std::string_view name) const {
  // An empty index means 16 or fewer fields, or prepare() not run; both are served by a scan in
  // declaration order.
  if (by_name.empty()) {
    for (size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].name == name) return static_cast<ptrdiff_t>(i);
    }
    return -1;
  }
  // The index holds positions, so the comparison looks through them to the names; with names
  // sorted as "a","b","c", searching "b" lands on the position of "b" and the equality check
  // confirms it.
  auto it = std::lower_bound(by_name.begin(), by_name.end(), name,
                             [this](uint32_t pos, std::string_view n) { return fields[pos].name < n; });
  if (it != by_name.end() && fields[*it].name == name) return static_cast<ptrdiff_t>(*it);
  return -1;
}

InlineType inline_type_of(const FieldDecl& field) {
  const std::string* type = field.effective_type();
  if (!type) return InlineType::Untyped;
  if (*type == "int") return InlineType::Int;
  if (*type == "float") return InlineType::Float;
  if (*type == "bool") return InlineType::Bool;
  if (*type == "string") return InlineType::String;
  return InlineType::Untyped;
}

bool FieldList::enum_contains(size_t k, std::string_view text) const {
  // Precondition: the field has enum values; the optional is dereferenced before any other check.
  const std::vector<std::string>& values = *fields[k].constraints.enum_values;
  // enum_order is only resized once some field has a long enum, so a short index or an empty entry
  // both mean the values are scanned in order.
  if (k >= enum_order.size() || enum_order[k].empty()) {
    for (const std::string& v : values) {
      if (v == text) return true;
    }
    return false;
  }
  const std::vector<uint32_t>& order = enum_order[k];
  auto it = std::lower_bound(order.begin(), order.end(), text,
                             [&values](uint32_t pos, std::string_view t) { return values[pos] < t; });
  return it != order.end() && values[*it] == text;
}

void FieldList::prepare() {
  inline_types.clear();
  for (const FieldDecl& f : fields) inline_types.push_back(inline_type_of(f));
  // Long enum lists get a sorted index, so that checking a record stays
  // cheap however many values a declaration lists.
  enum_order.clear();
  for (size_t k = 0; k < fields.size(); ++k) {
    const auto& values = fields[k].constraints.enum_values;
    // Enums of 16 or fewer values keep an empty entry; the repeated resize keeps the same size and
    // leaves earlier entries intact.
    if (!values || values->size() <= linear_search_fields) continue;
    enum_order.resize(fields.size());
    std::vector<uint32_t>& order = enum_order[k];
    order.resize(values->size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
    std::sort(order.begin(), order.end(), [&values](uint32_t a, uint32_t b) { return (*values)[a] < (*values)[b]; });
  }
  by_name.clear();
  // Lists of 16 or fewer fields leave by_name empty, which sends find() to its scan.
  if (fields.size() <= linear_search_fields) return;
  by_name.resize(fields.size());
  for (size_t i = 0; i < fields.size(); ++i) by_name[i] = static_cast<uint32_t>(i);
  std::sort(by_name.begin(), by_name.end(),
            [this](uint32_t a, uint32_t b) { return fields[a].name < fields[b].name; });
}

}  // namespace volp::volpl
