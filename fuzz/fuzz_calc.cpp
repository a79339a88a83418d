// The calculator and the built-in marker blocks take any bytes. The first
// byte picks what the rest is:
//   0  an expression for safe_calc (the message, if any, names the fault)
//   1  text, word and replacement (split at NUL) for replace_word
//   2  8 bytes of a double (its number text must be format_number's) and a
//      pattern for format_float_pattern, and two version texts for
//      compare_versions
//   3  an expression evaluated over a root and a sibling object two ways
//      (one pass and entry by entry), which must agree
//   *  an active document (after "!active") resolved over an in-memory host
//      whose lock file holds the bytes after the first NUL
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "volp/engine/calc.hpp"
#include "volp/engine/call.hpp"
#include "volp/engine/driver.hpp"
#include "volp/engine/helpers.hpp"
#include "volp/engine/host.hpp"
#include "volp/engine/transforms.hpp"
#include "volp/json_writer.hpp"
#include "volp/parser.hpp"
#include "volp/text_writer.hpp"

namespace {

using namespace volp;
using namespace volp::engine;

std::string_view next_part(std::string_view& rest) {
  size_t nul = rest.find('\0');
  std::string_view part = rest.substr(0, nul);
  rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
  return part;
}

void expression(std::string_view text) {
  CalcOutcome r = safe_calc(text);
  if (!r.ok && r.message.rfind("VOLP :calc \xE2\x80\x94 ", 0) != 0) std::abort();
}

void words(std::string_view rest) {
  std::string_view text = next_part(rest);
  std::string_view word = next_part(rest);
  std::string out = replace_word(text, word, rest);
  if (out.size() > max_replace_word_bytes) std::abort();
}

void patterns(std::string_view rest) {
  double x = 0;
  int64_t n = 0;
  if (rest.size() >= 8) {
    std::memcpy(&x, rest.data(), 8);
    std::memcpy(&n, rest.data(), 8);
    rest.remove_prefix(8);
  }
  std::string text;
  append_number_text(text, x);
  if (text != format_number(x)) std::abort();
  std::string_view pattern = next_part(rest);
  std::string out = format_float_pattern(pattern, x);
  if (out.size() > max_format_precision + 400) std::abort();
  std::string_view a = next_part(rest);
  std::string_view op = next_part(rest);
  (void)compare_versions(a, op, rest);
  (void)format_value(Value(n), pattern);
  (void)format_value(Value(x), pattern);
}

void two_ways(std::string_view rest) {
  // Keys and values come from a fixed table indexed by the first bytes; the
  // byte after the newline picks the holder and the padding.
  static const char* keys[] = {"a", "b", "ab", "2", "NaN", "inf", "a.b", "a-b", "x_1", "\xC3\xA9", "", "k"};
  static const Value values[] = {Value(1), Value(-2.5), Value(1e21), Value(0.1), Value("t"), Value(1e300)};
  Object root;
  Object own;
  size_t i = 0;
  for (; i < rest.size() && i < 12 && rest[i] != '\n'; ++i) {
    unsigned char c = static_cast<unsigned char>(rest[i]);
    Object& into = c & 0x80 ? root : own;
    into.insert_or_assign(std::string_view(keys[c % 12]), values[(c / 12) % 6]);
  }
  unsigned char how = i + 1 < rest.size() ? static_cast<unsigned char>(rest[i + 1]) : 0;
  std::string_view expr = rest.substr(std::min(rest.size(), i + 2));
  if (how & 1) {
    for (int p = 0; p < 30; ++p) own.insert_or_assign("pad" + std::to_string(p), Value(p));
  }
  const Value root_value(std::move(root));
  const Object& holder = how & 2 ? root_value.as_object() : own;
  bool a = false;
  bool b = false;
  Value one = evaluate_calc(expr, root_value, holder, "k", a);
  Value two = evaluate_calc_stepwise(expr, root_value, holder, "k", b);
  if (serialize(one) != serialize(two) || a != b) std::abort();
}

void document(std::string_view rest) {
  static uint64_t clock = 0;
  std::string_view text = next_part(rest);
  MemoryHost host;
  host.now_nanos = (clock += 1000000000000ull);  // every spam window of earlier runs has passed
  if (!rest.empty()) host.add_file("/work/.volp.lock", std::string(rest));
  Session session(host);
  Options options;
  options.session = &session;
  options.base_path = "/work";
  ParseResult parsed = parse_with("!active\n" + std::string(text));
  resolve(parsed, options);
  (void)to_json(parsed.root);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0]) {
    case 0:
      expression(rest);
      break;
    case 1:
      words(rest);
      break;
    case 2:
      patterns(rest);
      break;
    case 3:
      two_ways(rest);
      break;
    default:
      document(rest);
      break;
  }
  return 0;
}
