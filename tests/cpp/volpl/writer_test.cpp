// The writer: promotion and demotion, quoting, number texts, block entries
// in VOLP text, declarations, Unwritable, document re-writing, and reading
// the written text back.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "volp/json_writer.hpp"
#include "volp/volpl/document.hpp"
#include "volp/volpl/writer.hpp"

namespace volp::volpl {
namespace {

// A declaration with only its name and block flag set.
FieldDecl field(std::string name, bool block = false) {
  FieldDecl f;
  f.name = std::move(name);
  f.block = block;
  return f;
}

std::vector<FieldDecl> fields(std::initializer_list<const char*> names) {
  std::vector<FieldDecl> out;
  for (const char* n : names) out.push_back(field(n));
  return out;
}

// insert_or_assign keeps the last value for a repeated key.
Value object(std::initializer_list<std::pair<const char*, Value>> entries) {
  Object o;
  for (const auto& [k, v] : entries) o.insert_or_assign(std::string(k), v);
  return Value(std::move(o));
}

Value array(std::initializer_list<Value> items) { return Value(Array(items)); }

// On failure, the error message is reported and "" is returned, so the caller's comparison fails
// as well.
std::string write(const std::vector<FieldDecl>& f, const std::vector<Value>& records) {
  Result<std::string> out = write_lines(f, records);
  EXPECT_TRUE(out.ok()) << (out.ok() ? "" : out.error().message);
  return out.ok() ? *out : "";
}

void expect_unwritable(const std::vector<FieldDecl>& f, const std::vector<Value>& records, const std::string& message) {
  Result<std::string> out = write_lines(f, records);
  // The streamed *out is evaluated only when the assertion fails, that is, when out holds text.
  ASSERT_FALSE(out.ok()) << *out;
  EXPECT_EQ(out.error().kind, ErrorKind::Volpl);
  EXPECT_EQ(error_kind(out.error()), VolplErrorKind::Unwritable);
  EXPECT_EQ(out.error().line, 0u);
  EXPECT_EQ(out.error().message, message);
}

// The message for records in which no field can stay inline.
const std::string arity_zero_message =
    "every field would have to be promoted to a block, which leaves the field list at arity 0 (\xc2\xa7" "5.3.4); "
    "the value has no VOLPL rendering";

// The records read back from written text, as JSON for comparison.
std::string read_back(const std::string& text) {
  Result<VolplDocument> doc = parse_lines_with(text, false);
  EXPECT_TRUE(doc.ok()) << (doc.ok() ? "" : doc.error().message) << "\n" << text;
  if (!doc.ok()) return "";
  // diagnostics[0] is read only when the check fails, which means the list is not empty.
  EXPECT_TRUE(doc->diagnostics.empty()) << doc->diagnostics[0].message << "\n" << text;
  return doc->to_json();
}

// The same JSON array form as VolplDocument::to_json, so the two can be compared as strings.
std::string as_json(const std::vector<Value>& records) {
  std::string out = "[";
  for (size_t i = 0; i < records.size(); ++i) out += (i ? "," : "") + to_json(records[i]);
  return out + "]";
}

TEST(VolplWriter, PromotesListsAndWritesThemAsVolp) {
  EXPECT_EQ(write(fields({"id", "tags"}), {object({{"id", 1}, {"tags", array({"a", "b"})}})}),
            "!volpl 1\n!fields id; tags[block]\n1\n  tags\n    - a\n    - b\n");
}

TEST(VolplWriter, RecordLines) {
  std::vector<FieldDecl> abc = fields({"a", "b", "c"});
  // A missing field writes an empty part between separators.
  EXPECT_EQ(write(abc, {object({{"a", 1}, {"c", "x"}})}), "!volpl 1\n!fields a; b; c\n1; ; x\n");
  // Null fields, an empty object and a non-object record each come out as ";".
  EXPECT_EQ(write(abc, {object({{"a", Value()}, {"b", Value()}}), object({}), Value(3)}),
            "!volpl 1\n!fields a; b; c\n;\n;\n;\n");
  // NaN is written as nothing; a lone empty part would make the line blank.
  EXPECT_EQ(write(fields({"a"}), {object({{"a", std::nan("")}})}), "!volpl 1\n!fields a\n;\n");
  // Infinity is written as nothing, like NaN.
  EXPECT_EQ(write(fields({"a", "b"}), {object({{"a", std::numeric_limits<double>::infinity()}, {"b", true}})}),
            "!volpl 1\n!fields a; b\n; true\n");
  EXPECT_EQ(write(fields({"a"}), {}), "!volpl 1\n!fields a\n");
  // With no fields, no !fields line is written.
  EXPECT_EQ(write({}, {}), "!volpl 1\n");
}

TEST(VolplWriter, InlineQuoting) {
  struct Case {
    Value value;
    std::string text;
  };
  // Texts that would read as another type, or that hold a separator, edge whitespace or a comment
  // or directive marker, are quoted. A text that starts with a double quote takes single quotes.
  // Digit strings too large for an integer, "1." and "-" stay bare. Doubles always carry a
  // fraction, as in 2.0 and 100000000000000000000.0.
  const std::vector<Case> cases = {
      {"plain words", "plain words"},
      {"42", "\"42\""},
      {"true", "\"true\""},
      {"null", "\"null\""},
      {"1.5", "\"1.5\""},
      {"a;b", "\"a;b\""},
      {"", "\"\""},
      {" lead", "\" lead\""},
      {"trail\t", "\"trail\t\""},
      {"#hash", "\"#hash\""},
      {"!bang", "\"!bang\""},
      {"//slash", "\"//slash\""},
      {"say \"hi\"", "say \"hi\""},
      {"\"quoted\"", "'\"quoted\"'"},
      {"'single'", "\"'single'\""},
      {"it's; \"x\"", ""},  // both quotes and needs quoting: promoted, see below
      {"\xc2\xa0nbsp", "\"\xc2\xa0nbsp\""},  // leading Unicode whitespace
      {"99999999999999999999", "99999999999999999999"},
      {"1.", "1."},
      {"-", "-"},
      {Value(int64_t{-7}), "-7"},
      {Value(2.0), "2.0"},
      {Value(0.5), "0.5"},
      {Value(-3.0), "-3.0"},
      {Value(1e20), "100000000000000000000.0"},
      {Value(1e-4), "0.0001"},
      {Value(false), "false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string text = write(fields({"v", "n"}), {object({{"v", c.value}, {"n", 1}})});
    // An empty expected text marks the promoted case: v becomes a block and n is the only inline
    // part.
    if (c.text.empty()) {
      EXPECT_EQ(text, "!volpl 1\n!fields v[block]; n\n1\n  v it's; \"x\"\n");
    } else {
      EXPECT_EQ(text, "!volpl 1\n!fields v; n\n" + c.text + "; 1\n");
    }
    std::vector<Value> records = {object({{"v", c.value}, {"n", 1}})};
    // Each form must read back to the value that was written.
    EXPECT_EQ(read_back(text), as_json(records));
  }
}

TEST(VolplWriter, TypedFieldsQuoteEveryText) {
  std::vector<FieldDecl> f = fields({"n", "s"});
  // A type hint or a type constraint forces quotes on every text, so "abc" in an int field reads
  // back as a text.
  f[0].type_hint = "int";
  f[1].constraints.type_name = "bool";
  std::vector<Value> records = {object({{"n", "abc"}, {"s", "yes"}}), object({{"n", 5}, {"s", true}})};
  std::string text = write(f, records);
  EXPECT_EQ(text, "!volpl 1\n!fields n(int); s[type:bool]\n\"abc\"; \"yes\"\n5; true\n");
  EXPECT_EQ(read_back(text), as_json(records));
}

TEST(VolplWriter, NumberTexts) {
  std::vector<FieldDecl> f = fields({"x", "b"});
  f[0].constraints.min = 2.0;
  // Constraint numbers are written without a fraction, as in min:2, while the value is written as
  // 2.0. NaN inside a block object is written as null.
  f[0].constraints.max = 0.25;
  f[1].block = true;
  std::string text = write(f, {object({{"x", 2.0}, {"b", object({{"f", 2.0}, {"g", std::nan("")}})}})});
  EXPECT_EQ(text, "!volpl 1\n!fields x[min:2, max:0.25]; b[block]\n2.0\n  b\n    f 2.0\n    g null\n");
}

TEST(VolplWriter, BlockEntries) {
  std::vector<FieldDecl> f = {field("id"), field("note", true)};
  auto one = [&](Value v) { return write(f, {object({{"id", 1}, {"note", v}})}); };
  const std::string head = "!volpl 1\n!fields id; note[block]\n1\n";
  // Multi-line text takes the "|+" form, one indented line per text line.
  EXPECT_EQ(one("line one\nline two"), head + "  note |+\n    line one\n    line two\n");
  // An empty list is written as the ":join" form with no entries.
  EXPECT_EQ(one(Value(Array{})), head + "  note:join\n");
  EXPECT_EQ(one(array({object({{"k", 1}})})), head + "  note\n    - k 1\n");
  // Keys come out as a then b, whatever order they were inserted in.
  EXPECT_EQ(one(array({object({{"b", 2}, {"a", 1}})})), head + "  note\n    - a 1\n      b 2\n");
  // The head is the first key with a one-line value; the rest follow.
  EXPECT_EQ(one(array({object({{"a", array({1})}, {"b", object({})}, {"c", "x"}})})),
            head + "  note\n    - b\n      a\n        - 1\n      c x\n");
  EXPECT_EQ(one(object({{"z", 1}, {"a", object({{"q", "|"}})}})), head + "  note\n    a\n      q \"|\"\n    z 1\n");
  // An empty text is quoted so that it is not read as absent.
  EXPECT_EQ(one(""), head + "  note \"\"\n");
  // A text that starts and ends with different quotes takes the block form.
  EXPECT_EQ(one("'both\" ends'"), head + "  note |+\n    'both\" ends'\n");
  // A comment marker is cut even inside quotes: such texts take the block form.
  EXPECT_EQ(one("issue #42"), head + "  note |+\n    issue #42\n");
  EXPECT_EQ(one("a // b"), head + "  note |+\n    a // b\n");
  EXPECT_EQ(one(Value(int64_t{3})), head + "  note 3\n");
  // A null block field writes no entry at all.
  EXPECT_EQ(one(Value()), head);
}

TEST(VolplWriter, ListItemsWithoutAForm) {
  std::vector<FieldDecl> f = {field("id"), field("t", true)};
  auto fails = [&](Value v, const std::string& what) {
    expect_unwritable(f, {object({{"id", 1}, {"t", v}})},
                      "field `t` holds " + what + "; the value has no VOLPL rendering");
  };
  fails(array({array({1})}), "a list inside a list");
  fails(array({object({})}), "an empty object inside a list");
  fails(array({"two\nlines"}), "a text with no one-line form inside a list");
  fails(array({"C #1"}), "a text with no one-line form inside a list");
  fails(array({object({{"a", object({{"b", 1}})}})}), "an object inside a list whose values are all nested");
  // A list nested inside a list is caught even when it sits inside an object.
  fails(object({{"deep", array({array({})})}}), "a list inside a list");
}

TEST(VolplWriter, DepthLimit) {
  Value v = Value(int64_t{1});
  // Seventy nested objects, deeper than the writer goes, still write without an error.
  for (int i = 0; i < 70; ++i) v = object({{"k", v}});
  std::string text = write({field("id"), field("t", true)}, {object({{"id", 1}, {"t", v}})});
  // The key at depth 64 is the last one written.
  size_t lines = 0;
  for (char c : text) lines += c == '\n';
  // The three header and record lines, the "  t" line, and one line for each of the 64 written
  // keys.
  EXPECT_EQ(lines, 3u + 1u + 64u);
}

TEST(VolplWriter, PromotionAndDemotion) {
  // A lone list field would be promoted, leaving no inline part.
  expect_unwritable(fields({"t"}), {object({{"t", array({1})}})}, arity_zero_message);
  EXPECT_EQ(write(fields({"t", "n"}), {object({{"t", array({1})}, {"n", 5}})}),
            "!volpl 1\n!fields t[block]; n\n5\n  t\n    - 1\n");
  // Every field promoted: the first that can stay inline is demoted, and
  // its text is written bare where that reads back as itself.
  std::vector<Value> records = {object({{"a", array({1})}, {"b", "x;'\""}, {"c", "'c\" d"}})};
  std::string text = write(fields({"a", "b", "c"}), records);
  // a and b are promoted, b because it holds a separator and both quotes. c stays inline and bare,
  // and inline parts come before the blocks.
  EXPECT_EQ(text, "!volpl 1\n!fields a[block]; b[block]; c\n'c\" d\n  a\n    - 1\n  b x;'\"\n");
  EXPECT_EQ(read_back(text), as_json(records));
  std::vector<Value> demoted = {object({{"a", "'x\" y"}, {"b", array({1})}})};
  text = write(fields({"a", "b"}), demoted);
  // a is written bare because it reads back as itself.
  EXPECT_EQ(text, "!volpl 1\n!fields a; b[block]\n'x\" y\n  b\n    - 1\n");
  EXPECT_EQ(read_back(text), as_json(demoted));
  // Bare, this one would read as the quoted text x' y.
  expect_unwritable(fields({"a", "b"}), {object({{"a", "\"x' y\""}, {"b", array({1})}})},
                    "field `a` holds the text `\"x' y\"`, which holds both quote characters and cannot stay inline; "
                    "the value has no VOLPL rendering");
  // A block-declared field is never demoted; a record without fields has no form.
  expect_unwritable({field("a", true)}, {object({{"a", 1}})}, arity_zero_message);
  expect_unwritable({}, {object({})}, "records without any field have no VOLPL rendering; declare at least one field");
}

TEST(VolplWriter, Declarations) {
  // Parses declarations, then writes them again. Constraints come out in a fixed order, max:1e3
  // becomes max:1000, and n, promoted for its list value, loses its (int) hint.
  Result<VolplDocument> doc = parse_lines_with(
      "!volpl 1\n!fields age(int)[min:0, required]; x(int)[type:int]; n(int); "
      "e[enum:a|b, pattern:^[a-z], readonly, max:1e3]; s(string)\n1; 2; 3; a; q\n",
      false);
  ASSERT_TRUE(doc.ok()) << doc.error().message;
  std::vector<FieldDecl> f = doc->field_lists[0].fields;
  std::string text = write(f, {object({{"age", 1}, {"x", 2}, {"n", array({1})}, {"e", "a"}, {"s", "q"}})});
  EXPECT_EQ(text,
            "!volpl 1\n!fields age(int)[required, min:0]; x(int)[type:int]; n[block]; "
            "e[readonly, max:1000, pattern:^[a-z], enum:a|b]; s(string)\n1; 2; a; q\n  n\n    - 1\n");
}

TEST(VolplWriter, DocumentRewriting) {
  const std::string text =
      "!volpl 1\n!fields id(int); name; tags[block]\n1; ada\n  tags\n    - x\n2; 'b; c'\n"
      "!fields k\nv\n!fields id(int); name; tags[block]\n3; z\n";
  Result<VolplDocument> doc = parse_lines_with(text, false);
  ASSERT_TRUE(doc.ok());
  Result<std::string> out = write_document(*doc);
  ASSERT_TRUE(out.ok());
  // Single quotes are rewritten as double quotes, and each field list is written again at its
  // place in the document.
  EXPECT_EQ(*out,
            "!volpl 1\n!fields id(int); name; tags[block]\n1; ada\n  tags\n    - x\n2; \"b; c\"\n"
            "!fields k\nv\n!fields id(int); name; tags[block]\n3; z\n");
  EXPECT_EQ(read_back(*out), doc->to_json());

  Result<VolplDocument> empty = parse_lines_with("!volpl 1\n!fields a; b\n!fields c\n", false);
  ASSERT_TRUE(empty.ok());
  // Of two field lists without records, only the first is written.
  EXPECT_EQ(*write_document(*empty), "!volpl 1\n!fields a; b\n");
  Result<VolplDocument> bare = parse_lines_with("!volpl 1\n", false);
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(*write_document(*bare), "!volpl 1\n");
}

TEST(VolplWriter, WrittenRecordsReadBack) {
  std::vector<Value> records = {
      object({{"id", 1}, {"name", "ada lovelace"}, {"score", 9.5}, {"ok", true}, {"note", Value()},
              {"tags", array({"a", "b c", 3, 2.5, false, Value(), "", "#x", "- y", "a:b"})},
              {"meta", object({{"k", "v"}, {"n", object({{"deep", array({})}})}, {"e", object({})}})}}),
      object({{"id", -2}, {"name", "x;y"}, {"score", 1e-7}, {"ok", false}, {"note", "two\nlines"},
              {"tags", array({object({{"a", 1}, {"b", "two words"}}), object({{"h", Value()}, {"z", array({1, 2})}})})}}),
      object({{"id", 3}, {"name", "'quoted'"}, {"score", -0.0}, {"note", "\"dq\" and 'sq'"}}),
  };
  // No field is declared as a block, so the writer has to promote the lists and objects itself.
  std::vector<FieldDecl> f = fields({"id", "name", "score", "ok", "note", "tags", "meta"});
  std::string text = write(f, records);
  Result<VolplDocument> doc = parse_lines_with(text, false);
  ASSERT_TRUE(doc.ok());
  ASSERT_EQ(doc->size(), records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    // Fields a record lacks read back as null.
    Object expected;
    for (const FieldDecl& d : f) {
      // find gives a null pointer for a field the record lacks, and that field is expected back as
      // null.
      const Value* v = records[i].as_object().find(d.name);
      expected.insert_or_assign(d.name, v ? *v : Value());
    }
    EXPECT_EQ(to_json(doc->record(i)), to_json(Value(expected))) << text;
  }
}

}  // namespace
}  // namespace volp::volpl
