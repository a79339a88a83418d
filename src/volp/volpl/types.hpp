// The VOLPL record format's shared types: hard-error and diagnostic kinds,
// field declarations and lists, one assembled record, and the source of one
// record as the readers hand it to record building.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "volp/document.hpp"
#include "volp/result.hpp"
#include "volp/value.hpp"

namespace volp::volpl {

// Hard errors: the document is rejected. The name of each kind is what
// Python receives as the exception's `kind`.
enum class VolplErrorKind : uint8_t {
  MissingPrologue = 0,
  UnsupportedVersion,
  UnknownDirective,
  NoFieldList,
  MalformedFieldList,
  DuplicateField,
  MarkerChain,
  NonDeterministicHint,
  BlockWithType,
  ZeroArity,
  Unwritable,
  LimitExceeded,
};

std::string_view error_kind_name(VolplErrorKind kind);

// A VOLPL hard error travels as a core Error of kind ErrorKind::Volpl whose
// `code` is the VolplErrorKind and whose `line` is the 1-based line (0 for
// the writer's errors).
Error make_error(VolplErrorKind kind, uint64_t line, std::string message);
inline VolplErrorKind error_kind(const Error& error) { return static_cast<VolplErrorKind>(error.code); }

// Soft diagnostics: observations about one record; reading goes on.
enum class DiagnosticKind : uint8_t {
  MissingFields = 0,
  ExtraFields,
  CastFailed,
  UnknownBlockKey,
  BlockFieldNotDeclared,
  OrphanBlockLine,
  ConstraintViolation,
  RecordTruncated,
};

std::string_view diagnostic_kind_name(DiagnosticKind kind);

struct Diagnostic {
  std::string message;
  uint64_t record_index = 0;  // 0-based record it belongs to
  uint64_t line = 0;          // 1-based source line
  DiagnosticKind kind = DiagnosticKind::MissingFields;

  bool operator==(const Diagnostic&) const = default;
};

struct FieldDecl {
  Constraints constraints;                // all absent when there is no "[...]" group
  std::string name;                       // 1 to max_volpl_field_name_bytes bytes
  std::optional<std::string> type_hint;   // trimmed text inside "(...)", may be empty
  bool block = false;                     // declared [block]

  // The type a plain inline value is read as: the hint, else the
  // constraint's type name, else none.
  const std::string* effective_type() const {
    if (type_hint) return &*type_hint;
    if (constraints.type_name) return &*constraints.type_name;
    return nullptr;
  }
};

// How a plain inline value of a field is converted: by its type hint, else
// its constraint type name; any other name reads it untyped.
enum class InlineType : uint8_t { Untyped, Int, Float, Bool, String };
InlineType inline_type_of(const FieldDecl& field);

struct FieldList {
  std::vector<FieldDecl> fields;  // declaration order, names unique
  uint64_t arity = 0;             // fields that are not [block]; at least 1
  uint64_t line = 0;              // 1-based line of the "!fields" line

  // Derived by prepare(), for record building:
  std::vector<uint32_t> by_name;         // positions sorted by name (long lists only)
  std::vector<InlineType> inline_types;  // per field
  // Per field: positions of its enum values in byte order (long enums only).
  std::vector<std::vector<uint32_t>> enum_order;

  // Position of the field with this exact name, or -1.
  ptrdiff_t find(std::string_view name) const;
  // Whether `text` is one of the enum values of field `k` (which has some).
  bool enum_contains(size_t k, std::string_view text) const;
  // Fills the derived members from `fields`.
  void prepare();
};

// One assembled record.
struct VolplRecord {
  std::vector<Diagnostic> diagnostics;
  Value value;           // an Object holding every declared field, in declaration order
  uint64_t index = 0;    // 0-based position among the document's records
  uint64_t line = 0;     // 1-based line of the record line
  uint64_t field_list = 0;
};

// What a reader found for one record. The views stay valid for the call to
// record building only.
struct RecordSource {
  bool truncated = false;
  uint64_t total_bytes = 0;           // record line plus block text, before truncation
  std::string_view record_line;       // after any truncation
  std::string_view block_text;        // after any truncation; empty without block lines
  uint64_t line = 0;                  // the record line's number
  std::optional<uint64_t> block_line; // number of the first block line
  int8_t ascii = -1;                  // the record line is ASCII: 1 or 0; -1 when not known
};

// Text quoted in messages: at most 48 bytes, cut on a character boundary,
// with "…" appended when cut.
std::string elide(std::string_view text);

}  // namespace volp::volpl
