// Key lines, value casting, constraint groups and the per-thread random state.
#include "volp/scalar.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <limits>

#include "volp/engine/markers.hpp"
#include "volp/limits.hpp"
#include "volp/scan.hpp"
#include "volp/unicode.hpp"

namespace volp {

namespace {

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Compares `a` against `lower`, which must already be lower case; only ASCII A to Z in `a` are
// folded, so every other byte must match exactly and the sizes must be equal.
bool iequals_ascii(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// The shapes match_float tells apart: infinity and nan are turned into values by name, decimal by
// decimal_to_double, and invalid makes the callers give nothing or skip the word.
enum class FloatForm : uint8_t { invalid, decimal, infinity, nan };

// Matches the decimal grammar: [+-] then digits with an optional "." (digits
// on at least one side) and an optional exponent, or inf / infinity / nan in
// any letter case.
FloatForm match_float(std::string_view s) {
  size_t i = 0;
  size_t n = s.size();
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  // A sign with nothing after it, such as "+", is invalid.
  if (i == n) return FloatForm::invalid;
  // Anything not starting with a digit or a dot must be one of the words in full after the sign:
  // "-Inf" gives infinity, while "infx" or "in" give invalid.
  if (!is_digit(s[i]) && s[i] != '.') {
    std::string_view word = s.substr(i);
    if (iequals_ascii(word, "inf") || iequals_ascii(word, "infinity")) return FloatForm::infinity;
    if (iequals_ascii(word, "nan")) return FloatForm::nan;
    return FloatForm::invalid;
  }
  size_t digits = 0;
  while (i < n && is_digit(s[i])) ++i, ++digits;
  if (i < n && s[i] == '.') {
    ++i;
    while (i < n && is_digit(s[i])) ++i, ++digits;
  }
  // `digits` counts both sides of the dot, so "5." and ".5" pass but "." and "-." do not.
  if (digits == 0) return FloatForm::invalid;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < n && is_digit(s[i])) ++i, ++exp_digits;
    // An exponent marker needs at least one digit, so "1e" and "1e+" are invalid.
    if (exp_digits == 0) return FloatForm::invalid;
  }
  // Any byte left over rejects the whole text, e.g. "1.5x".
  return i == n ? FloatForm::decimal : FloatForm::invalid;
}

// Whether a decimal text that the conversion reported out of range lies
// above the largest double (else it is below the smallest): the sign of the
// power of ten of its first significant digit.
bool overflows(std::string_view s) {
  // Expects a text already matched as FloatForm::decimal, so it is non-empty and needs no bounds
  // check on the first byte.
  size_t i = 0;
  if (s[i] == '+' || s[i] == '-') ++i;
  int64_t int_digits = 0;
  int64_t first_nonzero = -1;  // power of ten of the first significant digit
  size_t start = i;
  while (i < s.size() && is_digit(s[i])) ++i;
  int_digits = static_cast<int64_t>(i - start);
  for (size_t k = start; k < i; ++k) {
    if (s[k] != '0') {
      // Example: in "00123" there are 5 integer digits and the first nonzero is at offset 2, so
      // its power is 5 - 2 - 1 = 2.
      first_nonzero = int_digits - static_cast<int64_t>(k - start) - 1;
      break;
    }
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t frac_start = i;
    while (i < s.size() && is_digit(s[i])) {
      // Example: in ".005" the first nonzero is at fraction offset 2, so its power is -3.
      if (first_nonzero < 0 && s[i] != '0') first_nonzero = -static_cast<int64_t>(i - frac_start) - 1;
      ++i;
    }
  }
  int64_t exp = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    while (i < s.size() && is_digit(s[i])) {
      // The exponent stops growing at about a billion, which keeps it from overflowing and still
      // decides the sign of the sum.
      if (exp < 1000000000) exp = exp * 10 + (s[i] - '0');
      ++i;
    }
    if (neg) exp = -exp;
  }
  // Example: "1e400" gives 0 + 400 >= 0, an overflow; "1e-400" gives 0 - 400 < 0, an underflow.
  return first_nonzero + exp >= 0;
}

// Converts text already matched as FloatForm::decimal, rounding to nearest.
double decimal_to_double(std::string_view s) {
  const char* first = s.data();
  const char* last = first + s.size();
  if (*first == '+') ++first;  // from_chars takes "-" but not "+"
  double out = 0.0;
  std::from_chars_result r = std::from_chars(first, last, out, std::chars_format::general);
  // On this error from_chars leaves `out` as it was, so the result is set here to an infinity or a
  // zero with the sign of the text.
  if (r.ec == std::errc::result_out_of_range) [[unlikely]] {
    bool neg = *first == '-';
    out = overflows(s) ? std::numeric_limits<double>::infinity() : 0.0;
    if (neg) out = -out;
  }
  return out;
}

// Digits (at least one, nothing else) to a signed 64-bit value; nothing on
// overflow.
std::optional<int64_t> digits_to_int(std::string_view digits, bool negative) {
  if (digits.empty()) return std::nullopt;
  // The largest magnitude allowed: 2^63 when negative, so that the minimum int64 is reachable, and
  // 2^63 - 1 otherwise.
  uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  uint64_t acc = 0;
  for (char c : digits) {
    if (!is_digit(c)) return std::nullopt;
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Checks that acc * 10 + d stays within the limit before computing it. Example, positive: acc
    // 922337203685477580 with d 7 passes and gives 9223372036854775807, while d 8 fails.
    if (acc > (limit - d) / 10) return std::nullopt;
    acc = acc * 10 + d;
  }
  // The negation is done in unsigned arithmetic, so an acc of 2^63 becomes the minimum int64
  // without any signed overflow.
  if (negative) return static_cast<int64_t>(0 - acc);
  return static_cast<int64_t>(acc);
}

// Next whitespace-separated word of `rest` (Unicode White_Space), advancing
// `rest` past it; empty at the end.
std::string_view next_word(std::string_view& rest) {
  // ASCII bytes end the word at a space or at tab through carriage return. At a non-ASCII byte, a
  // nonzero ws_len_at there ends it; otherwise the scan moves on by one byte.
  rest = trim_start(rest);
  size_t i = 0;
  while (i < rest.size()) {
    unsigned char c = static_cast<unsigned char>(rest[i]);
    if (c < 0x80) {
      if (c == ' ' || (c >= 0x09 && c <= 0x0D)) break;
      ++i;
      continue;
    }
    if (ws_len_at(rest.substr(i)) != 0) break;
    ++i;
  }
  std::string_view word = rest.substr(0, i);
  rest = rest.substr(i);
  return word;
}

// Used when the clock gives no usable value and when random_seed is given zero. It is nonzero
// because a xorshift state of zero stays zero.
constexpr uint64_t fallback_seed = 0xcafedeadbeef1234ull;

uint64_t clock_seed() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  // A time at or before the epoch would give a zero or wrapped seed, so the fixed seed is used
  // instead.
  if (nanos <= 0) return fallback_seed;
  return static_cast<uint64_t>(nanos);
}

// Zero means "not seeded yet": a xorshift state never becomes zero.
thread_local uint64_t random_state = 0;

}  // namespace

std::string_view strip_comment(std::string_view text) {
  // The first "#" or "//" right after a space: " #" and " //" start a
  // comment, whichever comes first.
  const char* base = text.data();
  const char* end = base + text.size();
  for (const char* p = find_either(base, end, '#', '/'); p != end; p = find_either(p + 1, end, '#', '/')) {
    if (p == base || p[-1] != ' ') continue;
    // A lone "/" does not start a comment. The cut falls before the space, and trailing space is
    // trimmed, so "5  # note" gives "5".
    if (*p == '#' || (end - p >= 2 && p[1] == '/')) return trim_end(text.substr(0, static_cast<size_t>(p - 1 - base)));
  }
  return trim_end(text);
}

namespace scalar_detail {

// Reads the rest of a key line from `p`, in a fixed order: an optional "(hint)", an optional
// "[group]", an optional ":chain" and then the value. It always returns true.
bool split_line_rest(std::string_view line, size_t p, LineParts& out, bool comments) {
  const size_t n = line.size();
  if (p < n && line[p] == '(') {
    // A "(" with no ")" is skipped on its own, and parsing goes on right after it.
    size_t close = line.find(')', p + 1);
    if (close != std::string_view::npos) {
      out.type_hint = line.substr(p + 1, close - p - 1);
      out.has_type_hint = true;
      p = close + 1;
    } else {
      p += 1;
    }
  }

  if (p < n && line[p] == '[') {
    // Brackets are matched by depth so that nested ones stay in the group: "[pattern:[a-z]+]"
    // gives "pattern:[a-z]+". If they are unbalanced, the first "]" is used; if there is none, the
    // group takes the rest of the line and the value is empty.
    size_t depth = 0;
    size_t match = std::string_view::npos;
    for (size_t j = p; j < n; ++j) {
      if (line[j] == '[') {
        ++depth;
      } else if (line[j] == ']') {
        if (--depth == 0) {
          match = j;
          break;
        }
      }
    }
    if (match == std::string_view::npos) match = line.find(']', p + 1);
    out.has_group = true;
    if (match != std::string_view::npos) {
      out.group = line.substr(p + 1, match - p - 1);
      p = match + 1;
    } else {
      out.group = line.substr(p + 1);
      p = n;
    }
  }

  bool has_random = false;
  bool has_inherit = false;
  if (p < n && line[p] == ':') {
    // The chain ends at the first space or tab. Markers that are neither in the engine table nor
    // "inherit" set no flag here.
    size_t end = p + 1;
    while (end < n && line[end] != ' ' && line[end] != '\t') ++end;
    out.chain = line.substr(p + 1, end - p - 1);
    out.has_chain = true;
    p = end;
    for_each_marker(out.chain, [&](std::string_view m) {
      if (const engine::MarkerInfo* info = engine::find_marker(m)) {
        if (info->makes_list) out.list_marker = true;
        if (info->step == engine::step_random) has_random = true;
      } else if (m == "inherit") {
        has_inherit = true;
      }
    });
  }

  while (p < n && (line[p] == ' ' || line[p] == '\t')) ++p;
  out.value = comments ? strip_comment(line.substr(p)) : line.substr(p);

  // With a random marker, the first word that parses as a float (including inf and nan) moves the
  // whole value into args_text as weights. Example: ":random a 0.5" gives weights "a 0.5" and an
  // empty value.
  if (has_random && !out.value.empty()) {
    std::string_view rest = out.value;
    for (std::string_view w = next_word(rest); !w.empty(); w = next_word(rest)) {
      if (match_float(w) != FloatForm::invalid) {
        out.arg_source = LineParts::ArgSource::weights;
        out.args_text = out.value;
        out.value = {};
        break;
      }
    }
  }
  // Runs after the weights check. When a line has both markers and the weights check has already
  // emptied the value, the weights win.
  if (has_inherit && !out.value.empty()) {
    out.arg_source = LineParts::ArgSource::inherit;
    out.args_text = trim(out.value);
    out.value = {};
  }
  return true;
}

}  // namespace scalar_detail

void split_markers(std::string_view chain, std::vector<std::string>& out) {
  // One allocation for the whole chain.
  const size_t pieces = static_cast<size_t>(std::count(chain.begin(), chain.end(), ':')) + 1;
  // The chain's colon count plus one is an upper bound on its markers, and the reservation is
  // capped at max_marker_chain.
  out.reserve(out.size() + std::min(pieces, max_marker_chain));
  for_each_marker(chain, [&](std::string_view m) { out.emplace_back(m); });
}

void collect_args(const LineParts& parts, std::vector<std::string>& out) {
  switch (parts.arg_source) {
    case LineParts::ArgSource::none:
      return;
    case LineParts::ArgSource::weights: {
      std::string_view rest = parts.args_text;
      for (std::string_view w = next_word(rest); !w.empty(); w = next_word(rest)) {
        // Only numeric words are kept as weights: "a 0.5 b 2" gives "0.5" and "2".
        if (match_float(w) != FloatForm::invalid) out.emplace_back(w);
      }
      return;
    }
    case LineParts::ArgSource::inherit:
      out.emplace_back(parts.args_text);
      return;
  }
}

// Gives nothing only when split_line rejects the line. An empty "()" still sets an empty type
// hint, because has_type_hint is checked rather than emptiness.
std::optional<ParsedLine> parse_line(std::string_view line) {
  LineParts parts;
  if (!split_line(line, parts)) return std::nullopt;
  ParsedLine out;
  out.key = parts.key;
  if (parts.has_type_hint) out.type_hint = parts.type_hint;
  if (parts.has_group) out.constraints = parse_constraints(parts.group);
  if (parts.has_chain) split_markers(parts.chain, out.markers);
  collect_args(parts, out.args);
  out.value = parts.value;
  return out;
}

namespace {

// Powers of ten that a double holds exactly.
constexpr double exact_powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                          1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

Scalar int_scalar(int64_t v) {
  Scalar out;
  out.kind = Kind::Int;
  out.integer = v;
  return out;
}

Scalar real_scalar(double v) {
  Scalar out;
  out.kind = Kind::Float;
  out.real = v;
  return out;
}

Scalar bool_scalar(bool v) {
  Scalar out;
  out.kind = Kind::Bool;
  out.boolean = v;
  return out;
}

// The kind keeps Scalar's default; to_value turns every kind other than Int, Float, Bool and Null
// into text.
Scalar text_scalar(std::string_view text) {
  Scalar out;
  out.text = text;
  return out;
}

}  // namespace

Value to_value(const Scalar& scalar) {
  switch (scalar.kind) {
    case Kind::Int:
      return Value(scalar.integer);
    case Kind::Float:
      return Value(scalar.real);
    case Kind::Bool:
      return Value(scalar.boolean);
    case Kind::Null:
      return Value(Null{});
    default:
      return Value(scalar.text);
  }
}

// Tried in order: empty text, quoted text, numbers, then the exact lowercase keywords. Anything
// else stays text unchanged.
Scalar cast_scalar(std::string_view text) {
  const size_t n = text.size();
  if (n == 0) return text_scalar(text);
  const char first = text[0];
  // Matching quotes are stripped: "'a'" gives a. A single quote character, or quotes that differ,
  // stays as it is.
  if (n >= 2 && (first == '"' || first == '\'') && text[n - 1] == first) {
    return text_scalar(text.substr(1, n - 2));
  }
  // Only "-" is taken as a sign here, so "+5", "-" and ".5" stay text, because a digit must come
  // first.
  if (first == '-' || is_digit(first)) {
    const bool negative = first == '-';
    const size_t i = negative ? 1 : 0;
    if (i < n && is_digit(text[i])) {
      // The digits are gathered while the form is checked; up to 19 of them
      // fit in 64 bits.
      uint64_t mantissa = 0;
      size_t digits = 0;
      size_t dot = std::string_view::npos;
      size_t j = i;
      // Stops at the first byte that is neither a digit nor the first dot. So "1e5" and "1.2.3" do
      // not reach the end and stay text.
      for (; j < n; ++j) {
        const char c = text[j];
        if (is_digit(c)) {
          // The mantissa wraps after 19 digits; it is read only when the digit-count checks below
          // hold.
          mantissa = mantissa * 10 + static_cast<uint64_t>(c - '0');
          ++digits;
          continue;
        }
        if (c == '.' && dot == std::string_view::npos) {
          dot = j;
          continue;
        }
        break;
      }
      if (j == n) {
        if (dot == std::string_view::npos) {
          // Up to 18 digits cannot overflow. Longer texts go through digits_to_int, and an
          // overflow leaves them as text: "9223372036854775808" stays a string.
          if (digits <= 18) return int_scalar(negative ? -static_cast<int64_t>(mantissa) : static_cast<int64_t>(mantissa));
          if (auto v = digits_to_int(text.substr(i), negative)) return int_scalar(*v);
        } else if (dot != n - 1) {
          // Both operands exact, one correctly rounded division: the nearest
          // double. Longer or finer texts take the general conversion.
          const size_t fraction = n - 1 - dot;
          // A mantissa at or below 2^53 and 10^22 are both exact doubles. Example: "-12.25" gives
          // 1225 / 100 = 12.25, then negated. A trailing dot such as "5." skips this branch and
          // stays text.
          if (digits <= 19 && mantissa <= (uint64_t{1} << 53) && fraction <= 22) {
            const double v = static_cast<double>(mantissa) / exact_powers_of_ten[fraction];
            return real_scalar(negative ? -v : v);
          }
          // The text here has the form -?digits.digits, which decimal_to_double accepts.
          return real_scalar(decimal_to_double(text));
        }
      }
    }
    return text_scalar(text);
  }
  switch (first) {
    case 't':
      // Keywords match only in exact lower case, so "True" and "NULL" stay text.
      if (text == "true") return bool_scalar(true);
      break;
    case 'f':
      if (text == "false") return bool_scalar(false);
      break;
    case 'n':
      if (text == "null") {
        Scalar out;
        out.kind = Kind::Null;
        return out;
      }
      break;
    default:
      break;
  }
  return text_scalar(text);
}

Value cast(std::string_view text) { return to_value(cast_scalar(text)); }

// A failed "int" or "float" parse gives 0. "bool" is true only for "true" after trimming. The
// random hints ignore the text: random:int gives 0 to 2147483646, and random:float gives steps of
// 0.0001 from 0 to 0.9999. Any unknown hint falls back to the untyped cast.
Scalar cast_typed_scalar(std::string_view text, std::string_view hint) {
  if (hint == "int") return int_scalar(parse_int_text(text).value_or(0));
  if (hint == "bool") return bool_scalar(trim(text) == "true");
  if (hint == "float") return real_scalar(parse_float_text(text).value_or(0.0));
  if (hint == "string") return text_scalar(text);
  if (hint == "random" || hint == "random:int") {
    return int_scalar(static_cast<int64_t>(random_next() % 2147483647u));
  }
  // True when the low bit of the draw is 0.
  if (hint == "random:bool") return bool_scalar((random_next() & 1u) == 0);
  if (hint == "random:float") return real_scalar(static_cast<double>(random_next() % 10000u) / 10000.0);
  return cast_scalar(text);
}

Value cast_typed(std::string_view text, std::string_view hint) { return to_value(cast_typed_scalar(text, hint)); }

// Unlike cast_scalar, this accepts "+", exponents, inf and nan. A leading "-" also flips the sign
// of nan.
std::optional<double> parse_float_text(std::string_view text) {
  switch (match_float(text)) {
    case FloatForm::invalid:
      return std::nullopt;
    case FloatForm::infinity:
      return text[0] == '-' ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    case FloatForm::nan:
      return text[0] == '-' ? -std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::quiet_NaN();
    case FloatForm::decimal:
      return decimal_to_double(text);
  }
  return std::nullopt;
}

// Takes exactly one optional sign and then digits only, with no trimming: "+" and " 5" give
// nothing.
std::optional<int64_t> parse_int_text(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool negative = text[0] == '-';
  if (text[0] == '+' || text[0] == '-') text.remove_prefix(1);
  return digits_to_int(text, negative);
}

// Comma-separated pieces, each a flag or a "name: value" pair. A piece with no colon or an unknown
// name is ignored, and a repeated name overwrites the earlier one. A min or max that does not
// parse becomes empty.
Constraints parse_constraints(std::string_view text) {
  Constraints out;
  size_t start = 0;
  // Ends when start passes the size after the last piece; empty text yields a single empty piece,
  // which is skipped.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    size_t end = comma == std::string_view::npos ? text.size() : comma;
    std::string_view piece = trim(text.substr(start, end - start));
    start = end + 1;
    if (piece.empty()) continue;
    if (piece == "required") {
      out.required = true;
      continue;
    }
    if (piece == "readonly") {
      out.readonly = true;
      continue;
    }
    // Splits at the first colon, so "pattern:a:b" gives the value "a:b". Values cannot contain
    // commas, because the text is split on commas first.
    size_t colon = piece.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = trim(piece.substr(0, colon));
    std::string_view value = trim(piece.substr(colon + 1));
    if (name == "min") {
      out.min = parse_float_text(value);
    } else if (name == "max") {
      out.max = parse_float_text(value);
    } else if (name == "type") {
      out.type_name = std::string(value);
    } else if (name == "pattern") {
      out.pattern = std::string(value);
    } else if (name == "enum") {
      std::vector<std::string> items;
      size_t from = 0;
      while (true) {
        // Enum items are split on "|" without trimming, so "a | b" gives "a " and " b".
        size_t bar = value.find('|', from);
        if (bar == std::string_view::npos) {
          items.emplace_back(value.substr(from));
          break;
        }
        items.emplace_back(value.substr(from, bar - from));
        from = bar + 1;
      }
      out.enum_values = std::move(items);
    }
  }
  return out;
}

// A xorshift step with shifts 13, 7 and 17 on the state of the calling thread. A zero state is
// seeded from the clock on a thread's first draw.
uint64_t random_next() {
  uint64_t s = random_state;
  if (s == 0) [[unlikely]] s = clock_seed();
  s ^= s << 13;
  s ^= s >> 7;
  s ^= s << 17;
  random_state = s;
  return s;
}

// Zero is swapped for the fixed seed, since a zero state would be read as unseeded and reseeded
// from the clock.
void random_seed(uint64_t state) { random_state = state == 0 ? fallback_seed : state; }

}  // namespace volp
