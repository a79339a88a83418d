// Transform markers: unique, split, join, clamp, round, format, replace,
// sort, sum, version, prompt.
//
// What a block builds (pieces, joined or replaced texts, prompt blocks) is
// paid for from the session's budget as it grows, so that no document can
// make a resolution grow without bound; a refused payment leaves the limit
// text in the key.
#include "volp/engine/transforms.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "volp/engine/blocks.hpp"
#include "volp/engine/helpers.hpp"
#include "volp/engine/limits.hpp"
#include "volp/engine/marker_args.hpp"
#include "volp/numbers.hpp"
#include "volp/scalar.hpp"
#include "volp/unicode.hpp"

namespace volp::engine {

namespace {

// Pieces a split makes room for before it starts.
constexpr size_t split_reserve_max = 16;


// Written in place of every secret leaf in prompt text, so the secret's own text never enters a
// built prompt block.
constexpr const char* secret_mask = "[SECRET]";

// --- paying for what a block builds ---------------------------------------------

// Charges the session for bytes built so far, in steps of `step` bytes, so
// that a text growing past the budget stops early.
class Payment {
 public:
  // Charges are made only once the built size has grown at least this far past what is paid. With
  // 70000 bytes paid, upto(100000) charges nothing, and upto(135536) charges 65536.
  static constexpr uint64_t step = 65536;

  // Holds the session by reference, so a Payment must not outlive it. Each block makes its own
  // Payment on the stack.
  explicit Payment(Session& session) : session_(session) {}

  // `built` bytes exist now; false once the budget has refused.
  bool upto(uint64_t built) {
    // Below the next step this only reports whether an earlier charge was refused. The final
    // settle() pays for whatever remainder lies below a step.
    if (built >= paid_ + step) return settle(built);
    return !refused_;
  }
  // Pays for everything built; false when the budget refuses.
  bool settle(uint64_t built) {
    // A refusal sticks: once a charge fails, no later call charges again, and each returns false.
    if (refused_) return false;
    // Only the growth since the last payment is charged, so the total charged equals the largest
    // `built` figure seen. A figure at or below paid_ charges nothing and succeeds.
    if (built > paid_ && !session_.charge(built - paid_)) {
      refused_ = true;
      return false;
    }
    if (built > paid_) paid_ = built;
    return true;
  }

 private:
  Session& session_;
  uint64_t paid_ = 0;
  bool refused_ = false;
};

// Callers return Flow::next right after this, so the limit text becomes the key's result in place
// of anything partly built.
void set_limit_error(MarkerCall& call) { call.set(Value(limit_error_text())); }

// --- number texts ---------------------------------------------------------------

bool all_digits(std::string_view s) {
  // An empty run is not a width or precision, so patterns such as "%d" or "%.f" fall back to the
  // plain text.
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Picks a pattern family by letters found anywhere in the pattern, not only in its last place.
bool contains_any(std::string_view s, char a, char b) {
  return s.find(a) != std::string_view::npos || s.find(b) != std::string_view::npos;
}

// NaN, the infinities, or nothing for a finite number.
const char* non_finite_text(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  return nullptr;
}

// The shortest decimal text without exponent ("10", "-0", "0.1", "inf").
void append_shortest(std::string& out, double x) {
  // Infinities and NaN get their own texts; only finite numbers reach append_float_positional.
  if (const char* t = non_finite_text(x)) {
    out += t;
    return;
  }
  append_float_positional(out, x);
}

// "e+04" -> "e4", "e-04" -> "e-4" (keep_plus: "e+4").
void tidy_exponent(std::string& s, bool keep_plus) {
  // For example, "1.5e+04" gives "1.5e4", and "1.5e+04" with keep_plus gives "1.5e+4". The `i + 1`
  // bound keeps the last digit, so "e+00" becomes "e0", not "e".
  size_t e = s.find('e');
  if (e == std::string::npos) return;
  std::string exp;
  size_t i = e + 1;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    if (s[i] == '-' || keep_plus) exp.push_back(s[i]);
    ++i;
  }
  while (i + 1 < s.size() && s[i] == '0') ++i;
  exp.append(s, i, std::string::npos);
  s.resize(e + 1);
  s += exp;
}

// Digits of a width or precision, capped at `cap` (a longer run of digits
// than any number holds counts as above the cap).
size_t capped_count(std::string_view digits, size_t cap) {
  // A text that parse_unsigned rejects (too many digits to fit, for example) counts as `cap`, so
  // "%0999999999999999999999d" pads only to the cap.
  std::optional<uint64_t> n = parse_unsigned(digits);
  return !n || *n > cap ? cap : static_cast<size_t>(*n);
}

// Int text for a pattern: "%05d" on 42 gives "00042", "%5d" gives "   42", and a leading '+' after
// the optional '0' is skipped. Any other shape, such as "%-5d", returns the bare digits.
std::string format_int(int64_t n, std::string_view pattern) {
  std::string digits;
  append_int(digits, n);
  if (contains_any(pattern, 'd', 'i')) {
    const size_t size = pattern.size();
    // Requiring at least three characters leaves `spec` non-empty, which is what makes the spec[0]
    // reads below valid.
    if (size < 3 || pattern[0] != '%' || (pattern[size - 1] != 'd' && pattern[size - 1] != 'i')) return digits;
    std::string_view spec = pattern.substr(1, size - 2);
    char fill = 0;
    std::string_view width;
    // Zero fill is tried first. "%0d" fails here, because its rest is empty, then matches below as
    // a space fill of width 0, which adds nothing.
    if (spec[0] == '0') {
      std::string_view rest = spec.substr(1);
      if (!rest.empty() && rest[0] == '+') rest.remove_prefix(1);
      if (all_digits(rest)) fill = '0', width = rest;
    }
    if (!fill) {
      std::string_view rest = spec;
      if (rest[0] == '+') rest.remove_prefix(1);
      if (all_digits(rest)) fill = ' ', width = rest;
    }
    if (!fill) return digits;
    const size_t w = capped_count(width, max_format_width);
    if (digits.size() < w) digits.insert(0, w - digits.size(), fill);
    return digits;
  }
  // The Int is converted to double first, so "%.2f" on 3 gives "3.00".
  if (contains_any(pattern, 'f', 'e')) return format_float_pattern(pattern, static_cast<double>(n));
  return digits;
}

// --- versions -------------------------------------------------------------------

std::vector<uint64_t> version_parts(std::string_view text) {
  // Splits on dots and keeps only the segments parse_unsigned accepts, so "1.x.3" gives {1, 3}: a
  // rejected segment is dropped, not counted as zero. Using `<=` in the loop also visits the empty
  // segment after a trailing dot.
  std::vector<uint64_t> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t dot = text.find('.', start);
    size_t end = dot == std::string_view::npos ? text.size() : dot;
    if (std::optional<uint64_t> n = parse_unsigned(text.substr(start, end - start))) out.push_back(*n);
    start = end + 1;
  }
  return out;
}

// --- prompt text ------------------------------------------------------------------

void append_leaf(std::string& out, const Value& v) {
  if (v.is_secret()) {
    out += secret_mask;
    return;
  }
  append_value_string(out, v);
}

void append_indent(std::string& out, size_t n) { out.append(n, ' '); }

// Stops adding lines once `payment` refuses.
bool append_stringified(std::string& out, const Value& value, size_t indent, size_t depth, Payment* payment) {
  // A value that is not an Object, a top-level Array included, is written as one leaf, and its
  // size is checked against the budget.
  const Object* obj = value.if_object();
  if (!obj) {
    append_leaf(out, value);
    return !payment || payment->upto(out.size());
  }
  // Objects nested past max_prompt_depth are left out entirely. Returning true lets their siblings
  // still be written.
  if (depth > max_prompt_depth) return true;
  // Keys come in sorted order, indented two spaces per level. {a: 1, b: {c: 2}} gives "a 1\nb\n  c
  // 2\n", and an Array value lists each item as a "  - item" line under its key.
  for (const ObjectEntry* e : obj->sorted_entries()) {
    append_indent(out, indent);
    out += e->key;
    if (e->value.is_object()) {
      out.push_back('\n');
      if (!append_stringified(out, e->value, indent + 2, depth + 1, payment)) return false;
    } else if (const Array* items = e->value.if_array()) {
      out.push_back('\n');
      for (const Value& item : *items) {
        append_indent(out, indent);
        out += "  - ";
        append_leaf(out, item);
        out.push_back('\n');
        // The budget is checked after each list item, so a long list stops early instead of only
        // after it has been fully built.
        if (payment && !payment->upto(out.size())) return false;
      }
    } else {
      out.push_back(' ');
      append_leaf(out, e->value);
      out.push_back('\n');
    }
    if (payment && !payment->upto(out.size())) return false;
  }
  return true;
}

// --- sorting --------------------------------------------------------------------

struct SortKey {
  // `number` is compared only when both sides are numeric. `text` is filled only when the list
  // holds some item that is not a number.
  double number = 0.0;
  bool numeric = false;
  std::string text;
};

// In a mixed list, two numbers still compare by value while any other pair compares by text. This
// is the non-transitive case merge_sort must tolerate.
bool sort_less(const SortKey& a, const SortKey& b) {
  if (a.numeric && b.numeric) return a.number < b.number;
  return a.text < b.text;
}

// A stable merge sort of positions. Whatever the comparison does (NaN, or
// numbers and texts mixed so that the order is not transitive), it only
// ever reads within its ranges.
void merge_sort(std::vector<uint32_t>& order, const std::vector<SortKey>& keys) {
  // A bottom-up merge with runs of width 1, 2, 4 and so on. When sorting 5 items, the passes merge
  // pairs, then fours, then the last item. Stability holds because the right item is taken only
  // when it is strictly less.
  const size_t n = order.size();
  std::vector<uint32_t> buffer(n);
  for (size_t width = 1; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      const size_t mid = std::min(lo + width, n);
      const size_t hi = std::min(lo + 2 * width, n);
      size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) buffer[k++] = sort_less(keys[order[j]], keys[order[i]]) ? order[j++] : order[i++];
      while (i < mid) buffer[k++] = order[i++];
      while (j < hi) buffer[k++] = order[j++];
    }
    // Every position of `buffer` is written on each pass, so after the swap the old order can
    // serve as scratch for the next pass.
    order.swap(buffer);
  }
}

// A missing argument means a comma. A keyword maps to its character, and any other text is used as
// the delimiter itself.
std::string_view delimiter_arg(const MarkerCall& call, std::string_view marker) {
  const std::string_view* arg = call.arg(marker);
  return arg ? delimiter_from_keyword(*arg) : std::string_view(",");
}

}  // namespace

// --- public helpers ---------------------------------------------------------------

std::string_view delimiter_from_keyword(std::string_view keyword) {
  // Words stand for delimiters that would be awkward to write directly. Unknown words pass through
  // unchanged, the empty text included.
  if (keyword == "space") return " ";
  if (keyword == "pipe") return "|";
  if (keyword == "dash") return "-";
  if (keyword == "dot") return ".";
  if (keyword == "semi") return ";";
  if (keyword == "tab") return "\t";
  if (keyword == "slash") return "/";
  return keyword;
}

// "%.<n>f" and "%.<n>e" use n decimals, capped at max_format_precision. "%.2f" on 3.14159 gives
// "3.14", and "%.2e" on 12345 gives "1.23e+04", which is tidied to "1.23e4".
std::string format_float_pattern(std::string_view pattern, double x) {
  const size_t size = pattern.size();
  if (size >= 4 && pattern[0] == '%' && pattern[1] == '.' && (pattern[size - 1] == 'f' || pattern[size - 1] == 'e')) {
    std::string_view digits = pattern.substr(2, size - 3);
    if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
    if (all_digits(digits)) {
      if (const char* t = non_finite_text(x)) return t;
      const int precision = static_cast<int>(capped_count(digits, max_format_precision));
      const bool fixed = pattern[size - 1] == 'f';
      // Room for 309 integer digits, the point, the decimals, a sign and an
      // exponent.
      char buf[max_format_precision + 340];
      auto r = std::to_chars(buf, buf + sizeof buf, x, fixed ? std::chars_format::fixed : std::chars_format::scientific,
                             precision);
      std::string out(buf, r.ptr);
      if (!fixed) tidy_exponent(out, false);
      return out;
    }
  }
  // A bare "%e" gives the shortest scientific text with its sign kept, so 12345 gives "1.2345e+4".
  if (pattern == "%e") {
    if (const char* t = non_finite_text(x)) return t;
    // Both zeros, -0.0 included because it compares equal to 0.0, give "0e+0" with no sign.
    if (x == 0.0) return "0e+0";
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    std::string out(buf, r.ptr);
    tidy_exponent(out, true);
    return out;
  }
  // Any other pattern gives the shortest positional text, such as "0.1" or "inf".
  std::string out;
  append_shortest(out, x);
  return out;
}

// Only Int and Float read the pattern. Other kinds (besides texts and secrets, which pass through)
// become their string text whatever the pattern is.
Value format_value(const Value& value, std::string_view pattern) {
  switch (value.kind()) {
    case Kind::String:
    case Kind::Secret:
      return value;  // a secret keeps its text and stays a secret
    case Kind::Int:
      return Value(format_int(value.as_int(), pattern));
    case Kind::Float: {
      const double x = value.as_float();
      if (contains_any(pattern, 'f', 'e')) return Value(format_float_pattern(pattern, x));
      // A Float whose pattern names neither 'f' nor 'e', such as "%s" or "%d", goes to
      // format_number and ignores the pattern.
      return Value(format_number(x));
    }
    default:
      return Value(value_to_string(value));
  }
}

// Parts compare as numbers, so "1.10" is greater than "1.9". Missing parts count as 0, so "1.2"
// equals "1.2.0". An unknown operator returns false.
bool compare_versions(std::string_view current, std::string_view op, std::string_view target) {
  const std::vector<uint64_t> a = version_parts(current);
  const std::vector<uint64_t> b = version_parts(target);
  int order = 0;
  // Stops at the first part that differs, and that part alone decides the order.
  for (size_t i = 0; i < std::max(a.size(), b.size()) && order == 0; ++i) {
    const uint64_t x = i < a.size() ? a[i] : 0;
    const uint64_t y = i < b.size() ? b[i] : 0;
    order = x < y ? -1 : x > y ? 1 : 0;
  }
  if (op == "<") return order < 0;
  if (op == ">") return order > 0;
  if (op == "=" || op == "==") return order == 0;
  if (op == ">=") return order >= 0;
  if (op == "<=") return order <= 0;
  if (op == "!=") return order != 0;
  return false;
}

// No Payment is passed, so this text is built without charging the session.
std::string stringify_value(const Value& value, size_t indent) {
  std::string out;
  append_stringified(out, value, indent, 0, nullptr);
  return out;
}

// --- the blocks ---------------------------------------------------------------------

Flow block_unique(MarkerCall& call) {
  // Keeps the first of each set of items with the same string text, in their original order. Items
  // move out of the key's own array, and on a refusal the key is then set to the limit text.
  Value* value = call.value();
  if (!value || !value->is_array()) return Flow::next;
  Array& items = value->as_array();
  Payment payment(call.session);
  std::unordered_set<std::string> seen;
  uint64_t held = 0;
  Array kept;
  std::string text;
  for (Value& item : items) {
    text.clear();
    append_value_string(text, item);
    const size_t size = text.size();
    // Matching is by string text alone, so items of different kinds whose texts are equal count as
    // duplicates.
    if (!seen.insert(std::move(text)).second) continue;
    held += size + value_node_cost;
    if (!payment.upto(held)) return set_limit_error(call), Flow::next;
    kept.push_back(std::move(item));
  }
  if (!payment.settle(held)) return set_limit_error(call), Flow::next;
  call.set(Value(std::move(kept)));
  return Flow::next;
}

// Each piece is trimmed, empty pieces are dropped, and the rest go through cast_primitive. With
// the default comma, "a, b,,c" gives three pieces.
Flow block_split(MarkerCall& call) {
  const Value* value = call.value();
  if (!value || !value->is_string()) return Flow::next;
  const std::string_view delimiter = delimiter_arg(call, "split");
  const std::string_view text = value->as_string();
  Payment payment(call.session);
  uint64_t built = 0;
  Array pieces;
  if (!delimiter.empty()) {
    // Room for the pieces up front, up to a few (more are paid for as they come).
    size_t expected = 1;
    // Counts delimiters only until split_reserve_max is reached, so the reservation stays small
    // however long the text is.
    for (size_t at = text.find(delimiter); at != std::string_view::npos && expected < split_reserve_max;
         at = text.find(delimiter, at + delimiter.size())) {
      ++expected;
    }
    pieces.reserve(expected);
  }
  auto take = [&](std::string_view piece) {
    piece = trim(piece);
    if (piece.empty()) return true;
    built += value_node_cost + piece.size();
    if (!payment.upto(built)) return false;
    pieces.push_back(cast_primitive(piece));
    return true;
  };
  size_t start = 0;
  // An empty delimiter splits into characters: each lead byte is taken together with its UTF-8
  // continuation bytes. Because of the trim, whitespace characters drop out.
  if (delimiter.empty()) {
    // Between every two characters.
    while (start < text.size()) {
      size_t end = start + 1;
      while (end < text.size() && is_utf8_continuation(static_cast<unsigned char>(text[end]))) ++end;
      if (!take(text.substr(start, end - start))) return set_limit_error(call), Flow::next;
      start = end;
    }
  } else {
    for (;;) {
      size_t at = text.find(delimiter, start);
      // When no delimiter is left, the piece runs to the end of the text. Only then does the loop
      // stop.
      if (!take(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start))) {
        return set_limit_error(call), Flow::next;
      }
      if (at == std::string_view::npos) break;
      start = at + delimiter.size();
    }
  }
  if (!payment.settle(built)) return set_limit_error(call), Flow::next;
  call.set(Value(std::move(pieces)));
  return Flow::next;
}

Flow block_join(MarkerCall& call) {
  const Value* value = call.value();
  if (!value || !value->is_array()) return Flow::next;
  const std::string_view delimiter = delimiter_arg(call, "join");
  Payment payment(call.session);
  // The delimiter goes only between items, so one item gives no delimiter at all. The final settle
  // adds one node's cost to the joined size.
  Text joined;
  bool first = true;
  for (const Value& item : value->as_array()) {
    if (!first) joined.append(delimiter);
    first = false;
    joined.append(item);
    if (!payment.upto(joined.text.size())) return set_limit_error(call), Flow::next;
  }
  if (!payment.settle(joined.text.size() + value_node_cost)) return set_limit_error(call), Flow::next;
  call.set(text_value(std::move(joined)));
  return Flow::next;
}

Flow block_clamp(MarkerCall& call) {
  const Value* value = call.value();
  if (!value || !(value->is_int() || value->is_float())) return Flow::next;
  const std::string_view* lo_arg = call.arg("clamp");
  const std::string_view* hi_arg = call.arg("clamp", 2);
  // Both bounds are needed; missing or unparsable bounds leave the value as it is.
  if (!lo_arg || !hi_arg) return Flow::next;
  std::optional<double> lo = parse_float_text(*lo_arg);
  std::optional<double> hi = parse_float_text(*hi_arg);
  // A NaN bound is no number to compare with: nothing happens.
  if (!lo || !hi || std::isnan(*lo) || std::isnan(*hi)) return Flow::next;
  // Reversed bounds put a constraint error text in the key. "clamp 10 2" gives the prefix followed
  // by "clamp min (10) > max (2)".
  if (*lo > *hi) {
    std::string text = std::string(constraint_error_prefix) + "clamp min (";
    append_shortest(text, *lo);
    text += ") > max (";
    append_shortest(text, *hi);
    text += ")";
    call.set(Value(std::move(text)));
    return Flow::next;
  }
  double v = value->is_int() ? static_cast<double>(value->as_int()) : value->as_float();
  if (v < *lo) {
    v = *lo;
  } else if (v > *hi) {
    v = *hi;
  } else if (value->is_int()) {
    return Flow::next;  // within the range: an Int stays exactly as it is
  }
  // A whole result whose size is below 2^63 fits in int64_t and comes back as an Int. A Float in
  // range also ends up here, so 3.0 comes back as Int 3.
  if (std::trunc(v) == v && std::fabs(v) < 9223372036854775808.0) {
    call.set(Value(static_cast<int64_t>(v)));
  } else {
    call.set(Value(v));
  }
  return Flow::next;
}

Flow block_round(MarkerCall& call) {
  const Value* value = call.value();
  if (!value || !(value->is_int() || value->is_float())) return Flow::next;
  const std::string_view* arg = call.arg("round");
  // A missing argument, or one that parse_unsigned rejects, means 0 decimals.
  const uint64_t decimals = arg ? parse_unsigned(*arg, UINT32_MAX).value_or(0) : 0;
  // Rounding an integer to no decimals leaves it as it is (a double could
  // not hold every Int).
  if (decimals == 0 && value->is_int()) return Flow::next;
  const double v = value->is_int() ? static_cast<double>(value->as_int()) : value->as_float();
  // With 1 decimal, 2.25 scales to 22.5, which rounds half away from zero to 23, giving 2.3.
  const double scale = std::pow(10.0, static_cast<double>(decimals));
  const double scaled = v * scale;
  double r;
  if (!std::isfinite(scaled) && std::isfinite(v)) {
    // More decimals than a double of this size holds: it is already rounded.
    r = v;
  } else {
    r = std::round(scaled) / scale;
  }
  // With decimals the result stays a Float, even when it is whole.
  if (decimals > 0) {
    call.set(Value(r));
    return Flow::next;
  }
  int64_t whole;
  // With no decimals the result becomes an Int: NaN gives 0, and values beyond the int64 range
  // saturate to its ends. So 2.5 gives 3 and -2.5 gives -3.
  if (std::isnan(r)) {
    whole = 0;
  } else if (r >= 9223372036854775808.0) {
    whole = INT64_MAX;
  } else if (r < -9223372036854775808.0) {
    whole = INT64_MIN;
  } else {
    whole = static_cast<int64_t>(r);
  }
  call.set(Value(whole));
  return Flow::next;
}

Flow block_format(MarkerCall& call) {
  const Value* value = call.value();
  // A text stays as it is, and so does a secret (its text is its own).
  if (!value || value->is_string() || value->is_secret()) return Flow::next;
  const std::string_view* arg = call.arg("format");
  // The default "%s" names no format letter, so an Int becomes its plain decimal text.
  Value formatted = format_value(*value, arg ? std::string_view(*arg) : std::string_view("%s"));
  // The finished value is charged once, as a whole, before it replaces the key.
  if (!call.session.charge(value_cost(formatted))) return set_limit_error(call), Flow::next;
  call.set(std::move(formatted));
  return Flow::next;
}

Flow block_replace(MarkerCall& call) {
  const Value* value = call.value();
  const std::string_view* search = call.arg("replace");
  // An empty search text leaves the value unchanged. A missing replacement deletes each match.
  if (!value || !value->is_string() || !search || search->empty()) return Flow::next;
  const std::string_view* with_arg = call.arg("replace", 2);
  const std::string_view with = with_arg ? std::string_view(*with_arg) : std::string_view();
  const std::string_view text = value->as_string();
  Payment payment(call.session);
  std::string out;
  size_t start = 0;
  // Matches are found left to right without overlap, so replacing "aa" with "b" in "aaa" gives
  // "ba".
  for (;;) {
    size_t at = text.find(*search, start);
    if (at == std::string_view::npos) break;
    out.append(text, start, at - start);
    out.append(with);
    start = at + search->size();
    if (!payment.upto(out.size())) return set_limit_error(call), Flow::next;
  }
  out.append(text, start, std::string_view::npos);
  if (!payment.settle(out.size() + value_node_cost)) return set_limit_error(call), Flow::next;
  call.set(Value(std::move(out)));
  return Flow::next;
}

Flow block_sort(MarkerCall& call) {
  Value* value = call.value();
  if (!value || !value->is_array()) return Flow::next;
  Array& items = value->as_array();
  // Positions are stored as uint32_t, so a longer array is left unsorted.
  if (items.size() > UINT32_MAX) return Flow::next;
  std::vector<SortKey> keys(items.size());
  bool all_numeric = true;
  for (size_t i = 0; i < items.size(); ++i) {
    const Value& item = items[i];
    keys[i].numeric = item.is_int() || item.is_float();
    if (keys[i].numeric) keys[i].number = item.is_int() ? static_cast<double>(item.as_int()) : item.as_float();
    all_numeric &= keys[i].numeric;
  }
  if (!all_numeric) {
    // Texts are compared whenever one side is not a number.
    Payment payment(call.session);
    uint64_t held = 0;
    for (size_t i = 0; i < items.size(); ++i) {
      append_value_string(keys[i].text, items[i]);
      held += keys[i].text.size();
      if (!payment.upto(held)) return set_limit_error(call), Flow::next;
    }
    if (!payment.settle(held)) return set_limit_error(call), Flow::next;
  }
  std::vector<uint32_t> order(items.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
  merge_sort(order, keys);
  const std::string_view* arg = call.arg("sort");
  // The order is reversed after the stable sort, so equal items end up in reverse of their
  // original order.
  if (arg && *arg == "desc") std::reverse(order.begin(), order.end());
  Array sorted;
  sorted.reserve(items.size());
  // Each item is moved out of the key's array into the sorted one.
  for (uint32_t i : order) sorted.push_back(std::move(items[i]));
  call.set(Value(std::move(sorted)));
  return Flow::next;
}

// Adds Ints, Floats and Strings that parse as numbers, and skips everything else. [1, 2.0] gives
// Int 3, while [1, "2.5", 0.5] gives Float 4.0 because a fractional part was seen.
Flow block_sum(MarkerCall& call) {
  const Value* value = call.value();
  if (!value || !value->is_array()) return Flow::next;
  double total = 0.0;
  bool fractional = false;
  for (const Value& item : value->as_array()) {
    double x;
    if (item.is_int()) {
      total += static_cast<double>(item.as_int());
      continue;
    }
    if (item.is_float()) {
      x = item.as_float();
    } else if (const std::string* s = item.if_string()) {
      std::optional<double> parsed = parse_float_text(*s);
      if (!parsed) continue;
      x = *parsed;
    } else {
      continue;
    }
    total += x;
    // Ints never mark the sum fractional. An infinity does not either, but its total fails the
    // 2^63 check below and stays a Float.
    if (std::trunc(x) != x && !std::isinf(x)) fractional = true;
  }
  if (!fractional && std::trunc(total) == total && std::fabs(total) < 9223372036854775808.0) {
    call.set(Value(static_cast<int64_t>(total)));
  } else {
    call.set(Value(total));
  }
  return Flow::next;
}

Flow block_version(MarkerCall& call) {
  const Value* value = call.value();
  if (!value || !value->is_string()) return Flow::next;
  const std::string_view* op = call.arg("version");
  const std::string_view* target = call.arg("version", 2);
  // With no operator argument the test is current >= target.
  call.set(Value(compare_versions(value->as_string(), op ? std::string_view(*op) : std::string_view(">="),
                                  target ? std::string_view(*target) : std::string_view())));
  return Flow::next;
}

Flow block_prompt(MarkerCall& call) {
  const Value* value = call.value();
  if (!value) return Flow::next;
  const std::string_view* label = call.arg("prompt");
  // The header is the label, or the key when no label is given. So key "cfg" with {a: 1} gives
  // "cfg (VOLP):\n```volp\na 1\n```".
  std::string out = label ? std::string(*label) : call.key;
  out += " (VOLP):\n```volp\n";
  Payment payment(call.session);
  if (!append_stringified(out, *value, 0, 0, &payment)) return set_limit_error(call), Flow::next;
  out += "```";
  if (!payment.settle(out.size() + value_node_cost)) return set_limit_error(call), Flow::next;
  call.set(Value(std::move(out)));
  return Flow::next;
}

}  // namespace volp::engine
