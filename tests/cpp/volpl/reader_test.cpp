// The reader core: prologue, classification, field-list grammar, hard
// errors with their lines, orphan lines, block collection, limits and the
// JSON exports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "volp/json_writer.hpp"
#include "volp/limits.hpp"
#include "volp/volpl/document.hpp"
#include "volp/volpl/reader.hpp"

namespace volp::volpl {
namespace {

// Wraps parse_lines_with and hands over ownership of the text. Validation defaults to off, so the
// tests here use the non-validating reader unless they ask for it.
Result<VolplDocument> parse(std::string text, bool validate = false) {
  return parse_lines_with(std::move(text), validate);
}

// One expected hard failure: the input, the VOLPL error kind, the 1-based line the reader blames,
// and the exact message text.
struct ErrorCase {
  std::string text;
  VolplErrorKind kind;
  uint64_t line;
  std::string message;
};

// Parsing must fail with the outer kind Volpl, and then the inner kind, line and message must all
// match exactly.
void expect_error(const ErrorCase& c) {
  // The trace is capped at 200 bytes, so inputs built from long generated lines do not flood the
  // failure output.
  SCOPED_TRACE(c.text.size() < 200 ? c.text : c.text.substr(0, 200));
  Result<VolplDocument> doc = parse(c.text);
  ASSERT_FALSE(doc.ok());
  EXPECT_EQ(doc.error().kind, ErrorKind::Volpl);
  // Kinds are compared through their names, so a mismatch prints as readable text rather than as
  // an enum number.
  EXPECT_EQ(error_kind_name(error_kind(doc.error())), error_kind_name(c.kind));
  EXPECT_EQ(doc.error().line, c.line);
  EXPECT_EQ(doc.error().message, c.message);
}

TEST(VolplPrologue, HardErrors) {
  const std::vector<ErrorCase> cases = {
      {"", VolplErrorKind::MissingPrologue, 1, "document has no `!volpl <version>` prologue"},
      {"# only a comment", VolplErrorKind::MissingPrologue, 1, "document has no `!volpl <version>` prologue"},
      {"\n\n# c\n// d\n", VolplErrorKind::MissingPrologue, 4, "document has no `!volpl <version>` prologue"},
      {"###\n!volpl 1\n###\n", VolplErrorKind::MissingPrologue, 3, "document has no `!volpl <version>` prologue"},
      {"x", VolplErrorKind::MissingPrologue, 1, "expected `!volpl <version>`, found `x`"},
      {"!volpl", VolplErrorKind::MissingPrologue, 1, "expected `!volpl <version>`, found `!volpl`"},
      {"!volpl1", VolplErrorKind::MissingPrologue, 1, "expected `!volpl <version>`, found `!volpl1`"},
      {"\n!volpl +1", VolplErrorKind::MissingPrologue, 2, "prologue version must be a decimal integer, found `+1`"},
      {"!volpl 2", VolplErrorKind::UnsupportedVersion, 1, "VOLPL version `2` is not supported (this build implements 1)"},
      {"!volpl 99999999999", VolplErrorKind::UnsupportedVersion, 1,
       "VOLPL version `99999999999` is not supported (this build implements 1)"},
      {"!volpl 4294967297", VolplErrorKind::UnsupportedVersion, 1,
       "VOLPL version `4294967297` is not supported (this build implements 1)"},
      {"!volpl 1\n!volpl 3", VolplErrorKind::UnsupportedVersion, 2,
       "VOLPL version `3` is not supported (this build implements 1)"},
      {"!volpl 1\n!volpl", VolplErrorKind::MissingPrologue, 2, "expected `!volpl <version>`, found `!volpl`"},
  };
  // Each case is checked independently, so one mismatch does not hide the others.
  for (const ErrorCase& c : cases) expect_error(c);
}

// Accepted: leading zeros, surrounding spaces and tabs, a UTF-8 byte order mark, and comments,
// blank lines or a comment block before the prologue. A repeated `!volpl 1` is also accepted.
// Every form gives version 1 and no records.
TEST(VolplPrologue, AcceptedForms) {
  for (std::string text : {"!volpl 1", "!volpl 01", "  !volpl\t001  ", "\xEF\xBB\xBF!volpl 1",
                           "# c\n// d\n###\nnot a prologue\n###\n\n!volpl 1\n!volpl 1\n"}) {
    SCOPED_TRACE(text);
    Result<VolplDocument> doc = parse(text);
    ASSERT_TRUE(doc.ok()) << doc.error().message;
    EXPECT_EQ(doc->version, 1u);
    EXPECT_EQ(doc->size(), 0u);
  }
  // A byte order mark is only skipped at the very start; later it is data.
  Result<VolplDocument> doc = parse("!volpl 1\n!fields a\n\xEF\xBB\xBF!x\n");
  // The `!fields a` line makes the BOM line below a record, not a directive, because its first
  // byte is not `!`.
  ASSERT_TRUE(doc.ok());
  // The whole third line, BOM bytes and `!` included, becomes the string value of `a`.
  EXPECT_EQ(doc->record(0).as_object().find("a")->as_string(), "\xEF\xBB\xBF!x");
  // Only one BOM is stripped. The second stays on the line, so the line no longer starts with
  // `!volpl`, and the message quotes it with that BOM still in place.
  expect_error({"\xEF\xBB\xBF\xEF\xBB\xBF!volpl 1", VolplErrorKind::MissingPrologue, 1,
                "expected `!volpl <version>`, found `\xEF\xBB\xBF!volpl 1`"});
}

// Quoted input in messages is capped at 48 bytes. A 49-byte line shows its first 48 bytes followed
// by the three-byte ellipsis U+2026.
TEST(VolplPrologue, MessagesQuoteInputElided) {
  std::string line(49, 'x');
  expect_error({line, VolplErrorKind::MissingPrologue, 1,
                "expected `!volpl <version>`, found `" + std::string(48, 'x') + "\xe2\x80\xa6`"});
  // A cut never splits a character: byte 48 here is inside "é".
  std::string accented = std::string(47, 'x') + "\xc3\xa9" + "yy";
  // A cut at 48 would leave half of the two-byte "é" (bytes 47 and 48), so the cut backs off to 47
  // bytes before the ellipsis.
  EXPECT_EQ(elide(accented), std::string(47, 'x') + "\xe2\x80\xa6");
  // Text of exactly 48 bytes is returned unchanged, with no ellipsis.
  EXPECT_EQ(elide(std::string(48, 'z')), std::string(48, 'z'));
}

TEST(VolplFieldList, GrammarErrors) {
  auto at2 = [](std::string fields, VolplErrorKind kind, std::string message) {
    return ErrorCase{"!volpl 1\n" + fields + "\n", kind, 2, std::move(message)};
  };
  const std::vector<ErrorCase> cases = {
      at2("!fields", VolplErrorKind::MalformedFieldList, "`!fields` declares no fields"),
      at2("!fields   ", VolplErrorKind::MalformedFieldList, "`!fields` declares no fields"),
      at2("!fields a;b;", VolplErrorKind::MalformedFieldList, "empty field declaration"),
      at2("!fields a;;b", VolplErrorKind::MalformedFieldList, "empty field declaration"),
      at2("!fields (int)", VolplErrorKind::MalformedFieldList, "field declaration `(int)` has no name"),
      at2("!fields a(int", VolplErrorKind::MalformedFieldList, "unterminated `(` in field declaration `a(int`"),
      at2("!fields a[min:1", VolplErrorKind::MalformedFieldList, "unterminated `[` in field declaration `a[min:1`"),
      at2("!fields a[", VolplErrorKind::MalformedFieldList, "unterminated `[` in field declaration `a[`"),
      at2("!fields a[[x]", VolplErrorKind::MalformedFieldList, "unterminated `[` in field declaration `a[[x]`"),
      at2("!fields age (int)", VolplErrorKind::MalformedFieldList,
          "trailing `(int)` in field declaration `age (int)`"),
      at2("!fields age(int) [min:0]", VolplErrorKind::MalformedFieldList,
          "trailing `[min:0]` in field declaration `age(int) [min:0]`"),
      at2("!fields a:env", VolplErrorKind::MarkerChain, "marker chain `:env` is not allowed in a field declaration"),
      at2("!fields a(int):env:default", VolplErrorKind::MarkerChain,
          "marker chain `:env:default` is not allowed in a field declaration"),
      at2("!fields a(random:int)", VolplErrorKind::NonDeterministicHint,
          "non-deterministic type hint `random:int` on field `a`"),
      at2("!fields a[type:random]", VolplErrorKind::NonDeterministicHint,
          "non-deterministic type hint `random` on field `a`"),
      at2("!fields a( random:float )", VolplErrorKind::NonDeterministicHint,
          "non-deterministic type hint `random:float` on field `a`"),
      at2("!fields a[block, type:int];b", VolplErrorKind::BlockWithType, "field `a` combines `block` with a type"),
      at2("!fields a(int)[block];b", VolplErrorKind::BlockWithType, "field `a` combines `block` with a type"),
      at2("!fields a[block];b[block]", VolplErrorKind::ZeroArity,
          "field list has arity 0 \xe2\x80\x94 every field is declared [block]; at least one inline field is "
          "required"),
      at2("!fields a;a", VolplErrorKind::DuplicateField, "duplicate field name `a`"),
  };
  // Here a whitespace-only list counts as declaring nothing, and a stray `;` makes an empty
  // declaration. A space before `(type)` or `[...]` makes that part trailing text. A `random` hint
  // is rejected both in parentheses and as `type:`, with its inner spaces trimmed. A list whose
  // fields are all `[block]` has arity 0.
  for (const ErrorCase& c : cases) expect_error(c);
  // Errors come in reading order: the first bad declaration wins.
  expect_error(at2("!fields a;a;b(random)", VolplErrorKind::DuplicateField, "duplicate field name `a`"));
  // In the reverse order the `random` hint comes first, so it is reported, and the later duplicate
  // never is.
  expect_error(at2("!fields a(random);a", VolplErrorKind::NonDeterministicHint,
                   "non-deterministic type hint `random` on field `a`"));
}

TEST(VolplFieldList, DuplicateInLongListFound) {
  std::string fields = "!fields ";
  for (int i = 0; i < 40; ++i) fields += "f" + std::to_string(i) + ";";
  fields += "f17";
  expect_error({"!volpl 1\n" + fields, VolplErrorKind::DuplicateField, 2, "duplicate field name `f17`"});
}

// Arity counts only inline fields: id, age and x give 3, while note and tags are `[block]`. `( int
// )` is trimmed to "int". `min:0` is stored as a double. `x()` keeps a hint that is present but
// empty, which differs from note's absent hint.
TEST(VolplFieldList, Declarations) {
  Result<VolplDocument> doc =
      parse("!volpl 1\n!fields id(int); age( int )[min:0, required]; note[ block ]; tags[enum:a|b, block]; x()\n");
  ASSERT_TRUE(doc.ok()) << doc.error().message;
  ASSERT_EQ(doc->field_lists.size(), 1u);
  const FieldList& list = doc->field_lists[0];
  EXPECT_EQ(list.line, 2u);
  EXPECT_EQ(list.arity, 3u);
  ASSERT_EQ(list.fields.size(), 5u);
  EXPECT_EQ(list.fields[0].name, "id");
  EXPECT_EQ(list.fields[0].type_hint, "int");
  EXPECT_EQ(list.fields[1].type_hint, "int");
  EXPECT_EQ(list.fields[1].constraints.min, 0.0);
  EXPECT_TRUE(list.fields[1].constraints.required);
  EXPECT_TRUE(list.fields[2].block);
  EXPECT_FALSE(list.fields[2].type_hint.has_value());
  EXPECT_TRUE(list.fields[3].block);
  EXPECT_EQ(list.fields[3].constraints.enum_values, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(list.fields[4].type_hint, "");  // present and empty
}

// A name of exactly max_volpl_field_name_bytes is accepted. One byte more fails with
// LimitExceeded, even as the second declaration and even with a type hint after it. The message
// reports 256 against the limit of 255.
TEST(VolplLimits, FieldNameBytes) {
  std::string ok(max_volpl_field_name_bytes, 'n');
  ASSERT_TRUE(parse("!volpl 1\n!fields " + ok + "\n").ok());
  expect_error({"!volpl 1\n!fields a;" + ok + "n(int)\n", VolplErrorKind::LimitExceeded, 2,
                "field name is 256 bytes, limit is 255"});
}

TEST(VolplLimits, FieldsPerList) {
  // Builds "f0;f1;…" with n names and no trailing separator.
  auto fields = [](size_t n) {
    std::string line = "!fields ";
    for (size_t i = 0; i < n; ++i) line += (i ? ";f" : "f") + std::to_string(i);
    return line;
  };
  // A list of exactly the limit (4096, per the message) is accepted. Its one-part record "1" still
  // yields an object with every declared field.
  Result<VolplDocument> doc = parse("!volpl 1\n" + fields(max_volpl_fields) + "\n1\n");
  ASSERT_TRUE(doc.ok()) << doc.error().message;
  EXPECT_EQ(doc->record(0).as_object().size(), max_volpl_fields);
  expect_error({"!volpl 1\n" + fields(max_volpl_fields + 1), VolplErrorKind::LimitExceeded, 2,
                "more than 4096 fields in one field list"});
  // The 4097th piece fails on the count, even when it is empty.
  expect_error({"!volpl 1\n" + fields(max_volpl_fields) + ";", VolplErrorKind::LimitExceeded, 2,
                "more than 4096 fields in one field list"});
}

TEST(VolplLimits, FieldListsPerDocument) {
  std::string text = "!volpl 1\n";
  for (size_t i = 0; i < max_volpl_field_lists; ++i) text += "!fields a\n";
  Result<VolplDocument> doc = parse(text);
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(doc->field_lists.size(), max_volpl_field_lists);
  expect_error({text + "!fields a\n", VolplErrorKind::LimitExceeded, max_volpl_field_lists + 2,
                "more than 65536 field lists in one document"});
}

TEST(VolplLimits, RecordsInMemory) {
  std::string text = "!volpl 1\n!fields a\n1\n2\n3\n";
  Result<VolplDocument> doc = parse_lines_borrowed(text, false, 3);
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(doc->size(), 3u);
  text += "\n4\n";
  Result<VolplDocument> over = parse_lines_borrowed(text, false, 3);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(error_kind(over.error()), VolplErrorKind::LimitExceeded);
  EXPECT_EQ(over.error().line, 7u);
  for (bool ndjson : {false, true}) {
    Result<std::string> out = ndjson ? volpl_to_ndjson(text, false, 3) : volpl_to_json(text, false, 3);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().line, 7u);
  }
  Result<VolplDocument> real = parse(text);
  ASSERT_TRUE(real.ok());
  EXPECT_EQ(max_volpl_records, 16777216u);
}

TEST(VolplBody, ClassificationErrors) {
  const std::vector<ErrorCase> cases = {
      {"!volpl 1\nx", VolplErrorKind::NoFieldList, 2, "record line with no `!fields` in effect"},
      {"!volpl 1\n# c\n\n;\n!fields a\n", VolplErrorKind::NoFieldList, 4, "record line with no `!fields` in effect"},
      {"!volpl 1\n!fields a\n!foo", VolplErrorKind::UnknownDirective, 3,
       "`!foo` is neither a prologue nor a field list; a record starting with `!` must quote it"},
      {"!volpl 1\n!", VolplErrorKind::UnknownDirective, 2,
       "`!` is neither a prologue nor a field list; a record starting with `!` must quote it"},
      {"!volpl 1\n!fieldsx a", VolplErrorKind::UnknownDirective, 2,
       "`!fieldsx a` is neither a prologue nor a field list; a record starting with `!` must quote it"},
      {"!volpl 1\n!volplx", VolplErrorKind::UnknownDirective, 2,
       "`!volplx` is neither a prologue nor a field list; a record starting with `!` must quote it"},
      // The third record's field list is bad: nothing read before counts.
      {"!volpl 1\n!fields a\n1\n2\n!fields a;;b\n3\n", VolplErrorKind::MalformedFieldList, 5,
       "empty field declaration"},
  };
  // Each case is parsed on its own, so the field lists of earlier cases do not carry over.
  for (const ErrorCase& c : cases) expect_error(c);
}

// Lines: 5 is a lone "/", 6 to 10 form a `###` block in which `!anything` and `x` are skipped
// without error, and 11 is "2".
TEST(VolplBody, CommentsAndBlockComments) {
  Result<VolplDocument> doc = parse(
      "!volpl 1\n!fields a\n# comment\n// comment\n/\n###\n!anything\nx\n  indented in comment\n###\n2\n");
  ASSERT_TRUE(doc.ok()) << doc.error().message;
  ASSERT_EQ(doc->size(), 2u);
  EXPECT_EQ(doc->record(0).as_object().find("a")->as_string(), "/");  // a lone "/" is a record
  EXPECT_EQ(doc->record_lines, (std::vector<uint64_t>{5, 11}));
  // The indented line inside the comment block is still an orphan, of record 1.
  ASSERT_EQ(doc->diagnostics.size(), 1u);
  EXPECT_EQ(doc->diagnostics[0].kind, DiagnosticKind::OrphanBlockLine);
  EXPECT_EQ(doc->diagnostics[0].record_index, 1u);
  EXPECT_EQ(doc->diagnostics[0].line, 9u);
  EXPECT_EQ(doc->diagnostics[0].message, "indented line `indented in comment` has no open record; discarded");
}

TEST(VolplBody, OrphansBeforeFirstAndAfterLastRecord) {
  Result<VolplDocument> doc = parse(
      "!volpl 1\n  early\n!fields a\n1\n!fields b\n  late one\n\t late two\n");
  ASSERT_TRUE(doc.ok());
  ASSERT_EQ(doc->size(), 1u);
  ASSERT_EQ(doc->diagnostics.size(), 3u);
  EXPECT_EQ(doc->diagnostics[0].record_index, 0u);
  EXPECT_EQ(doc->diagnostics[0].line, 2u);
  EXPECT_EQ(doc->diagnostics[1].record_index, 1u);  // trailing: index = number of records
  EXPECT_EQ(doc->diagnostics[1].line, 6u);
  EXPECT_EQ(doc->diagnostics[2].message, "indented line `late two` has no open record; discarded");
  // An indented directive in the body is an orphan, never a directive.
  Result<VolplDocument> indented = parse("!volpl 1\n!fields a\n  !foo\n");
  ASSERT_TRUE(indented.ok());
  EXPECT_EQ(indented->diagnostics.size(), 1u);
}

// record_field_lists gives, for each record, its index into field_lists. Record "1" uses list 0,
// and both records after the second `!fields` use list 1. "2;3" casts to integers under b and c.
TEST(VolplBody, FieldListSwitch) {
  Result<VolplDocument> doc = parse("!volpl 1\n!fields a\n1\n!fields b;c\n2;3\n4;5\n");
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(doc->record_field_lists, (std::vector<uint32_t>{0, 1, 1}));
  EXPECT_EQ(to_json(doc->record(1)), R"({"b":2,"c":3})");
}

TEST(VolplBody, BlockCollection) {
  // Blank lines between block lines belong to the block; CRLF ends lose "\r".
  std::string text = "!volpl 1\r\n!fields id;note[block]\r\n1\r\n\r\n  note |\r\n    one\r\n\r\n    two\r\n\r\n2\r\n";
  // start reads the prologue and returns a Result. Its value is moved out so the reader can be
  // stepped.
  ReaderCore reader = std::move(ReaderCore::start(text, false).value());
  // next_source returns one record's raw text without building it.
  Result<std::optional<RecordSource>> source = reader.next_source(text);
  ASSERT_TRUE(source.ok());
  ASSERT_TRUE(source->has_value());
  const RecordSource& s = **source;
  EXPECT_EQ(s.record_line, "1");
  EXPECT_EQ(s.line, 3u);
  EXPECT_EQ(s.block_line, 5u);
  EXPECT_EQ(s.block_text, "  note |\r\n    one\r\n\r\n    two");
  // total_bytes counts the record line plus the block text, with no separator between them: 1 +
  // 26.
  EXPECT_EQ(s.total_bytes, 1 + s.block_text.size());
  EXPECT_FALSE(s.truncated);

  Result<VolplDocument> doc = parse(text);
  ASSERT_TRUE(doc.ok());
  ASSERT_EQ(doc->size(), 2u);
  // The literal block value drops the blank line between its lines and joins them with "\n", not
  // "\r\n".
  EXPECT_EQ(doc->record(0).as_object().find("note")->as_string(), "one\ntwo");
  EXPECT_EQ(doc->record_lines, (std::vector<uint64_t>{3, 10}));
  EXPECT_TRUE(doc->diagnostics.empty());
}

TEST(VolplBody, RecordLineKeepsTrailingWhitespaceAndNonBreakingIndent) {
  // U+00A0 at the start of a line makes it indented.
  Result<VolplDocument> doc = parse("!volpl 1\n!fields a;b[block]\nx \n\xc2\xa0" "b 5\n");
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(to_json(doc->record(0)), R"({"a":"x","b":5})");
}

// The record line is 1 byte. The block is 4 bytes of "  b " plus max − 5 y's, so it is max − 1
// bytes, and the total is exactly max_volpl_record_bytes. The value of b is the y's alone: max − 5
// bytes.
TEST(VolplLimits, RecordBytes) {
  // Exactly the limit: record line plus block text.
  std::string line = "x";
  std::string block = "  b " + std::string(max_volpl_record_bytes - line.size() - 4, 'y');
  std::string head = "!volpl 1\n!fields a;b[block]\n";
  Result<VolplDocument> exact = parse(head + line + "\n" + block + "\n");
  ASSERT_TRUE(exact.ok());
  EXPECT_TRUE(exact->diagnostics.empty());
  EXPECT_EQ(exact->record(0).as_object().find("b")->as_string().size(), max_volpl_record_bytes - 5);

  // One extra "z" makes the total 16777217 bytes. The record is kept with a RecordTruncated
  // diagnostic on the record line. The cut drops only the z, so b keeps its max − 5 bytes.
  Result<VolplDocument> over = parse(head + line + "\n" + block + "z\n");
  ASSERT_TRUE(over.ok());
  ASSERT_EQ(over->diagnostics.size(), 1u);
  EXPECT_EQ(over->diagnostics[0].kind, DiagnosticKind::RecordTruncated);
  EXPECT_EQ(over->diagnostics[0].message, "record is 16777217 bytes, truncated to the 16777216 byte limit");
  EXPECT_EQ(over->diagnostics[0].line, 3u);
  EXPECT_EQ(over->record(0).as_object().find("b")->as_string().size(), max_volpl_record_bytes - 5);
}

// The record line is max − 1 'a' bytes, then "é", then "b": max + 2 bytes in all. A cut at max
// would fall inside "é", so the kept line is max − 1 bytes. total_bytes still counts everything:
// the line plus the 5-byte block "  n 1". The truncated source carries no block text.
TEST(VolplLimits, OverlongRecordLineCutOnCharacterBoundary) {
  // A 16 MiB + 2 byte record line whose cut would split "é".
  std::string line = std::string(max_volpl_record_bytes - 1, 'a') + "\xc3\xa9" + "b";
  std::string text = "!volpl 1\n!fields x(string);n[block]\n" + line + "\n  n 1\n";
  ReaderCore reader = std::move(ReaderCore::start(text, false).value());
  Result<std::optional<RecordSource>> source = reader.next_source(text);
  ASSERT_TRUE(source.ok() && source->has_value());
  EXPECT_TRUE((*source)->truncated);
  EXPECT_EQ((*source)->total_bytes, line.size() + 5);
  EXPECT_EQ((*source)->record_line.size(), max_volpl_record_bytes - 1);
  EXPECT_TRUE((*source)->block_text.empty());
}

// Keys are emitted sorted ("a" before "b", though b is declared first), and an absent block field
// becomes null. ";" makes both inline fields null. The `- 1` and `- 2.5` block lines become the
// array [1,2.5], and under the second list "1.0" stays 1.0 in the output.
TEST(VolplExport, JsonAndNdjson) {
  // The third record's part is plain (text follows its closing quote), so
  // it stays whole, quotes included.
  std::string text =
      "!volpl 1\n!fields b;a;t[block]\n1;x\n;\n2;\"q\\\"\";\n  t\n    - 1\n    - 2.5\n!fields z\n1.0\n";
  Result<VolplDocument> doc = parse(text);
  ASSERT_TRUE(doc.ok()) << doc.error().message;
  std::string json = doc->to_json();
  EXPECT_EQ(json,
            R"([{"a":"x","b":1,"t":null},{"a":null,"b":null,"t":null},{"a":"\"q\\\"\"","b":2,"t":[1,2.5]},{"z":1.0}])");
  std::string ndjson = doc->to_ndjson();
  EXPECT_EQ(ndjson, R"({"a":"x","b":1,"t":null})"
                    "\n"
                    R"({"a":null,"b":null,"t":null})"
                    "\n"
                    R"({"a":"\"q\\\"\"","b":2,"t":[1,2.5]})"
                    "\n"
                    R"({"z":1.0})"
                    "\n");
  // The streaming exports give the same text, and match the JSON writer
  // on each record's Object.
  EXPECT_EQ(volpl_to_json(text, false).value(), json);
  EXPECT_EQ(volpl_to_ndjson(text, false).value(), ndjson);
  // Each record's own to_json text must appear verbatim inside the array export.
  for (size_t i = 0; i < doc->size(); ++i) EXPECT_NE(json.find(to_json(doc->record(i))), std::string::npos);

  // A field list without records, or a bare prologue, exports as "[]" and as empty NDJSON. A
  // record line with no field list makes the streaming export fail.
  Result<VolplDocument> empty = parse("!volpl 1\n!fields a\n");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->to_json(), "[]");
  EXPECT_EQ(empty->to_ndjson(), "");
  EXPECT_EQ(volpl_to_json("!volpl 1\n", false).value(), "[]");
  EXPECT_EQ(volpl_to_ndjson("!volpl 1\n", false).value(), "");
  EXPECT_FALSE(volpl_to_json("!volpl 1\nx\n", false).ok());
}

TEST(VolplReader, NextItemStopsAfterErrorAndEnd) {
  std::string text = "!volpl 1\n!fields a\n1\n2\n!fields a;;b\n3\n";
  ReaderCore reader = std::move(ReaderCore::start(text, false).value());
  for (int expected = 1; expected <= 2; ++expected) {
    Result<std::optional<VolplRecord>> item = reader.next_item(text);
    ASSERT_TRUE(item.ok() && item->has_value());
    EXPECT_EQ((*item)->value.as_object().find("a")->as_int(), expected);
    EXPECT_EQ((*item)->index, static_cast<uint64_t>(expected - 1));
  }
  Result<std::optional<VolplRecord>> bad = reader.next_item(text);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(error_kind(bad.error()), VolplErrorKind::MalformedFieldList);
  // After an error the reader reports end of input: it neither repeats the error nor resumes at
  // record "3".
  Result<std::optional<VolplRecord>> after = reader.next_item(text);
  ASSERT_TRUE(after.ok());
  EXPECT_FALSE(after->has_value());
}

}  // namespace
}  // namespace volp::volpl

namespace volp::volpl {
namespace {

// The file stream drives a reader line by line; the same steps must give
// what the text reader gives.
TEST(VolplReader, DetachedReaderFedLineByLine) {
  ReaderCore reader = ReaderCore::detached(false);
  EXPECT_FALSE(reader.prologue_line("", 1).value());
  EXPECT_FALSE(reader.prologue_line("# c", 2).value());
  EXPECT_FALSE(reader.prologue_line("###", 3).value());
  EXPECT_FALSE(reader.prologue_line("!volpl 7", 4).value());  // inside the comment block
  EXPECT_FALSE(reader.prologue_line("###", 5).value());
  EXPECT_TRUE(reader.prologue_line("!volpl 1", 6).value());
  EXPECT_EQ(reader.version(), 1u);
  // Once the version is set, an unsupported prologue line still fails; the line number passed in
  // is not checked against earlier calls.
  EXPECT_EQ(error_kind(reader.prologue_line("!volpl 2", 1).error()), VolplErrorKind::UnsupportedVersion);
  EXPECT_EQ(ReaderCore::missing_prologue(0).line, 1u);
  EXPECT_EQ(ReaderCore::missing_prologue(9).line, 9u);

  // A field-list line is consumed as NotRecord and becomes the current list, which later lines
  // use.
  EXPECT_EQ(reader.classify("!fields a;b[block]", 7).value(), LineClass::NotRecord);
  reader.note_orphan("stray", 8);
  EXPECT_EQ(reader.classify("1", 9).value(), LineClass::Record);
  // The source is filled by hand as next_source would fill it: total_bytes 6 is the 1-byte record
  // line plus the 5-byte block.
  RecordSource source;
  source.record_line = "1";
  source.line = 9;
  source.block_text = "  b 2";
  source.block_line = 10;
  source.total_bytes = 6;
  VolplRecord record = reader.build(*reader.current_field_list(), source);
  EXPECT_EQ(to_json(record.value), R"({"a":1,"b":2})");
  ASSERT_EQ(record.diagnostics.size(), 1u);
  EXPECT_EQ(record.diagnostics[0].kind, DiagnosticKind::OrphanBlockLine);
  EXPECT_EQ(reader.record_count(), 1u);
  EXPECT_TRUE(reader.pending_diagnostics().empty());
}

}  // namespace
}  // namespace volp::volpl
