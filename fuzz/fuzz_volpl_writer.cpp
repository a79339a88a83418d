// The VOLPL writer: records built from the input bytes, of values that have
// a faithful VOLPL form (scalars, one-line and multi-line texts, lists of
// scalars and of flat objects, nested objects), must be written without
// error and read back as themselves, with no diagnostic.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "volp/json_writer.hpp"
#include "volp/unicode.hpp"
#include "volp/volpl/document.hpp"
#include "volp/volpl/writer.hpp"

namespace {

using volp::Array;
using volp::Object;
using volp::Value;

// Aborts on a failed property, which the fuzzer records as a crash with the input that caused it.
void check(bool ok) {
  if (!ok) std::abort();
}

// Hands out the fuzz bytes front to back; once they run out, byte() yields 0, so every generator
// below still ends and makes fixed choices on short input.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  uint8_t byte() { return p_ < end_ ? *p_++ : 0; }
  bool empty() const { return p_ >= end_; }
  // Up to `max` bytes as text, made valid UTF-8.
  std::string text(size_t max) {
    // The first byte picks the length, e.g. max 12 and byte 200 give 200 % 13 = 5, then the length
    // is cut to the bytes left.
    size_t n = byte() % (max + 1);
    if (n > static_cast<size_t>(end_ - p_)) n = static_cast<size_t>(end_ - p_);
    std::string s(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    // Only an invalid string is touched: every byte of 0x80 or more becomes '?', which leaves
    // plain ASCII and so valid UTF-8.
    if (!volp::is_valid_utf8(s)) {
      for (char& c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) c = '?';
      }
    }
    return s;
  }
  int64_t integer() {
    uint64_t v = 0;
    // Big-endian over eight bytes, with missing bytes read as 0, e.g. a lone remaining 0x01 gives
    // 0x0100000000000000.
    for (int i = 0; i < 8; ++i) v = (v << 8) | byte();
    return static_cast<int64_t>(v);
  }
  double real() {
    uint64_t bits = static_cast<uint64_t>(integer());
    double d;
    std::memcpy(&d, &bits, sizeof d);
    // Any NaN or infinity bit pattern becomes 0.5, so every generated real is finite.
    return std::isfinite(d) ? d : 0.5;
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

bool has(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

bool starts_like_comment(std::string_view s) { return s.substr(0, 1) == "#" || s.substr(0, 2) == "//"; }

// True when s is non-empty and volp measures no whitespace at its start or at its end.
bool bare_ends(std::string_view s) {
  return !s.empty() && volp::ws_len_at(s) == 0 && volp::ws_len_before(s) == 0;
}

// A text without "\n"; one that may need the multi-line form must survive it.
std::string one_line_text(Input& in) {
  std::string s = in.text(12);
  for (char& c : s) {
    if (c == '\n') c = ' ';
  }
  // A text is risky when a comment marker follows a space, e.g. "a #b", or when it holds both
  // quote kinds; a risky text that also has whitespace at an end or starts like a comment is
  // replaced by "x".
  bool may_need_block = has(s, " #") || has(s, " //") || (has(s, "\"") && has(s, "'"));
  if (may_need_block && (!bare_ends(s) || starts_like_comment(s))) return "x";
  return s;
}

// Lines a multi-line text keeps: not blank, no whitespace at the ends, not
// read as comments.
std::string multi_line_text(Input& in) {
  std::string out;
  // Two to four lines.
  int lines = 2 + in.byte() % 3;
  for (int i = 0; i < lines; ++i) {
    std::string s = in.text(10);
    for (char& c : s) {
      if (c == '\n' || c == '\r') c = '_';
    }
    // A line that breaks the rule becomes "line", so the text keeps its line count.
    if (!bare_ends(s) || starts_like_comment(s)) s = "line";
    if (i) out += '\n';
    out += s;
  }
  return out;
}

// List item texts: no quotes, comment markers or line breaks.
std::string item_text(Input& in) {
  std::string s = in.text(8);
  for (char& c : s) {
    if (c == '\n' || c == '\r' || c == '"' || c == '\'' || c == '#' || c == '/') c = '_';
  }
  return s;
}

std::string key(Input& in) {
  // Ten fixed names, so keys repeat often and insert_or_assign replaces the earlier value under
  // the same key.
  static const char* names[] = {"a", "b", "c", "d", "e", "f", "key", "k_2", "z9", "name"};
  return names[in.byte() % 10];
}

Value scalar(Input& in) {
  switch (in.byte() % 5) {
    case 0: return Value(in.integer());
    case 1: return Value(in.real());
    case 2: return Value(in.byte() % 2 == 0);
    case 3: return Value();
    default: return Value(one_line_text(in));
  }
}

Value item(Input& in) {
  switch (in.byte() % 6) {
    case 0: return Value(in.integer());
    case 1: return Value(in.real());
    case 2: return Value(in.byte() % 2 == 0);
    case 3: return Value();
    case 4: return Value(item_text(in));
    default: {
      Object o;
      // At least two entries, at most four, and past two it goes on only while the next byte is
      // odd; a repeated key does not grow the object.
      while (o.size() < 2 || (o.size() < 4 && in.byte() % 2)) {
        std::string k = key(in);
        switch (in.byte() % 3) {
          case 0: o.insert_or_assign(k, Value(in.integer())); break;
          case 1: o.insert_or_assign(k, Value(in.byte() % 2 == 1)); break;
          default: {
            std::string t = item_text(in);
            o.insert_or_assign(k, Value(t.empty() ? std::string("t") : t));
          }
        }
        // With the input used up, each key comes out as "a", so the size could stay at 1 forever;
        // adding a second key ends the loop.
        if (in.empty() && o.size() < 2) o.insert_or_assign(std::string(o.size() ? "zz" : "yy"), Value(int64_t{1}));
      }
      return Value(std::move(o));
    }
  }
}

Value tree(Input& in, int depth) {
  // Objects are only chosen below depth 3, so a tree nests at most three object levels and always
  // ends.
  switch (in.byte() % (depth < 3 ? 4 : 3)) {
    case 0: return scalar(in);
    case 1: return Value(multi_line_text(in));
    case 2: {
      Array items;
      int n = in.byte() % 5;
      for (int i = 0; i < n; ++i) items.push_back(item(in));
      return Value(std::move(items));
    }
    default: {
      Object o;
      int n = in.byte() % 4;
      for (int i = 0; i < n; ++i) {
        std::string k = key(in);
        o.insert_or_assign(k, tree(in, depth + 1));
      }
      return Value(std::move(o));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace volp::volpl;
  Input in(data, size);
  std::vector<Value> records;
  // Declared fields: "id" first, then each new key in the order first seen across records, without
  // duplicates.
  std::vector<FieldDecl> fields;
  FieldDecl id;
  id.name = "id";
  fields.push_back(id);
  int count = 1 + in.byte() % 5;
  for (int r = 0; r < count; ++r) {
    Object record;
    record.insert_or_assign(std::string("id"), Value(in.integer()));
    int n = in.byte() % 5;
    for (int i = 0; i < n; ++i) {
      std::string k = key(in);
      // One key in three gets a scalar directly; the rest get a tree from depth 0.
      record.insert_or_assign(k, in.byte() % 3 == 0 ? scalar(in) : tree(in, 0));
      bool known = false;
      for (const FieldDecl& f : fields) known = known || f.name == k;
      if (!known) {
        FieldDecl f;
        f.name = k;
        fields.push_back(f);
      }
    }
    records.push_back(Value(std::move(record)));
  }

  // The writer must accept every generated record, and the text must read back unvalidated with no
  // diagnostic and as many records.
  volp::Result<std::string> text = write_lines(fields, records);
  check(text.ok());
  volp::Result<VolplDocument> doc = parse_lines_with(*text, false);
  check(doc.ok());
  check(doc->diagnostics.empty());
  check(doc->size() == records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    Object expected;
    // Records read back with every declared field in declaration order, e.g. fields id, a, b and
    // record {id, b} give {id, a: Value(), b}.
    for (const FieldDecl& f : fields) {
      const Value* v = records[i].as_object().find(f.name);
      expected.insert_or_assign(f.name, v ? *v : Value());
    }
    check(volp::deep_equal(doc->record(i), Value(std::move(expected))));
  }
  // Written again from the parsed document, the text is the same.
  volp::Result<std::string> again = write_document(*doc);
  check(again.ok() && *again == *text);
  return 0;
}
