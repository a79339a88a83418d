/*
 * Parses one JSON text by recursive descent over a pointer range. Each finished value is pushed on
 * a stack. When an array or object closes, its slice of that stack is gathered into one container,
 * so exactly one value is left at the end. A failure records only an error code and a position;
 * the message, line and column are built later, once, in error(). Strings without escapes or
 * non-ASCII bytes are taken whole by a vectorised scan, and the rest are decoded and checked as
 * UTF-8. Integers that fit become int64; every other number goes through from_chars, and
 * number_overflows decides which out-of-range results are refused.
 */
#include "volp/json_reader.hpp"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "volp/limits.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace volp {

namespace {

// Every way a text can fail to be JSON. The reader records one of these and
// the offending position; the message is built once, off the hot path.
enum class JsonError : uint8_t {
  EofList,
  EofObject,
  EofString,
  EofValue,
  ExpectedColon,
  ExpectedListCommaOrEnd,
  ExpectedObjectCommaOrEnd,
  ExpectedIdent,
  ExpectedValue,
  ExpectedDoubleQuote,  // kept for completeness: keys are refused as "key must be a string"
  InvalidEscape,
  InvalidNumber,
  NumberOutOfRange,
  InvalidCodePoint,     // malformed UTF-8 inside a string
  ControlCharacter,
  KeyMustBeString,
  LoneLeadingSurrogate,
  TrailingComma,
  TrailingCharacters,
  UnexpectedEndOfHexEscape,
  RecursionLimit,
};

const char* describe(JsonError error) {
  switch (error) {
    case JsonError::EofList: return "EOF while parsing a list";
    case JsonError::EofObject: return "EOF while parsing an object";
    case JsonError::EofString: return "EOF while parsing a string";
    case JsonError::EofValue: return "EOF while parsing a value";
    case JsonError::ExpectedColon: return "expected `:`";
    case JsonError::ExpectedListCommaOrEnd: return "expected `,` or `]`";
    case JsonError::ExpectedObjectCommaOrEnd: return "expected `,` or `}`";
    case JsonError::ExpectedIdent: return "expected ident";
    case JsonError::ExpectedValue: return "expected value";
    case JsonError::ExpectedDoubleQuote: return "expected `\"`";
    case JsonError::InvalidEscape: return "invalid escape";
    case JsonError::InvalidNumber: return "invalid number";
    case JsonError::NumberOutOfRange: return "number out of range";
    case JsonError::InvalidCodePoint: return "invalid unicode code point";
    case JsonError::ControlCharacter: return "control character (\\u0000-\\u001F) found while parsing a string";
    case JsonError::KeyMustBeString: return "key must be a string";
    case JsonError::LoneLeadingSurrogate: return "lone leading surrogate in hex escape";
    case JsonError::TrailingComma: return "trailing comma";
    case JsonError::TrailingCharacters: return "trailing characters";
    case JsonError::UnexpectedEndOfHexEscape: return "unexpected end of hex escape";
    case JsonError::RecursionLimit: return "recursion limit exceeded";
  }
  // Reached only for a value outside the enumerators, since the switch returns for each of them.
  return "invalid JSON";
}

// The subtraction cast to unsigned char wraps bytes below '0' to large values, so one compare
// checks both bounds; for example '/' gives -1, which becomes 255, which is not below 10.
inline bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// Exactly the four whitespace bytes JSON allows between tokens; '\f' and '\v' are not among them
// and are refused as unexpected characters.
inline bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

inline int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  // OR-ing 0x20 folds 'A'-'F' onto 'a'-'f' and leaves no other byte in that range; for example 'C'
  // (0x43) becomes 0x63 'c', giving 12.
  unsigned char lower = static_cast<unsigned char>(c) | 0x20;
  if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
  return -1;
}

// Bytes a string body holds as they are: printable ASCII but '"' and '\'.
constexpr auto plain_table = [] {
  struct Table {
    bool at[256] = {};
  } t;
  // Bytes below 0x20 are control characters, which must be refused. Bytes from 0x80 up start
  // multi-byte characters, which must be validated. Both stop the scan, as do the quote and the
  // backslash.
  for (int c = 0x20; c < 0x80; ++c) t.at[c] = true;
  t.at['"'] = false;
  t.at['\\'] = false;
  return t;
}();

// First byte at or after p that is not plain (or end).
inline const char* scan_plain(const char* p, const char* end) {
#if defined(__SSE2__)
  // Tests 16 bytes per step; the scalar loop below finishes the tail of fewer than 16 bytes.
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  while (end - p >= 16) {
    __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed compare: bytes >= 0x80 are negative, so "< 0x20" also catches them.
    __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash)),
                                _mm_cmplt_epi8(chunk, space));
    // One bit per byte that stops the scan; the lowest set bit is the first one, so a mask of
    // 0b100 returns p + 2.
    int mask = _mm_movemask_epi8(hits);
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (p < end && plain_table.at[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

// Callers pass at most 0x10FFFF, the largest value parse_escape can build. For example 0xE9
// becomes 0xC0|3 = 0xC3, then 0x80|0x29 = 0xA9.
inline void append_utf8(std::string& out, uint32_t cp) {
  char buf[4];
  size_t n;
  if (cp < 0x80) {
    buf[0] = static_cast<char>(cp);
    n = 1;
  } else if (cp < 0x800) {
    buf[0] = static_cast<char>(0xC0 | (cp >> 6));
    buf[1] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 2;
  } else if (cp < 0x10000) {
    buf[0] = static_cast<char>(0xE0 | (cp >> 12));
    buf[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    buf[2] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 3;
  } else {
    buf[0] = static_cast<char>(0xF0 | (cp >> 18));
    buf[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    buf[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    buf[3] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 4;
  }
  out.append(buf, n);
}

// Whether a number text that from_chars found out of range is too large
// (rather than too small, which reads as zero): the sign of the decimal
// exponent of its first significant digit decides.
bool number_overflows(const char* p, const char* end) {
  // Counts integer digits from the first nonzero one; leading zeros of a fraction lower the count.
  // For "1e400" that gives 1 + 400 > 0, which is overflow. For "0.001e-400" it gives -2 - 400,
  // which is underflow. Only text already accepted by parse_number reaches here.
  if (*p == '-') ++p;
  int64_t magnitude = 0;
  bool significant = false;
  while (p < end && is_digit(*p)) {
    if (*p != '0') significant = true;
    if (significant) ++magnitude;
    ++p;
  }
  if (p < end && *p == '.') {
    ++p;
    while (!significant && p < end && *p == '0') {
      --magnitude;
      ++p;
    }
    while (p < end && is_digit(*p)) ++p;
  }
  int64_t exponent = 0;
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    for (; p < end && is_digit(*p); ++p) {
      // Capping the accumulated exponent keeps a very long exponent string from overflowing int64
      // while keeping its sign's effect.
      if (exponent < 1000000000) exponent = exponent * 10 + (*p - '0');
    }
    if (negative) exponent = -exponent;
  }
  return magnitude + exponent > 0;
}

class JsonReader {
 public:
  explicit JsonReader(std::string_view text)
      : begin_(text.data()), cur_(text.data()), end_(text.data() + text.size()) {}

  Result<Value> read() {
    // The reserves only spare early reallocations; any size works.
    values_.reserve(64);
    keys_.reserve(16);
    // On success parse_value has left exactly one value on values_, because every nested container
    // collapsed its slice into one.
    if (!parse_value()) return error();
    skip_space();
    if (cur_ != end_) {
      fail(JsonError::TrailingCharacters, cur_);
      return error();
    }
    // The single remaining stack entry is the whole document.
    return std::move(values_.back());
  }

 private:
  // Returns false so that callers can write "return fail(...)". The position lies within [begin_,
  // end_], and end_ is used when the text ran out.
  bool fail(JsonError code, const char* at) {
    code_ = code;
    at_ = at;
    return false;
  }

  void skip_space() {
    while (cur_ < end_ && is_space(*cur_)) ++cur_;
  }

  // Reads one value and pushes it on values_.
  bool parse_value() {
    skip_space();
    if (cur_ == end_) return fail(JsonError::EofValue, end_);
    switch (*cur_) {
      case '"': {
        // Fast path: a string with no escape, control or non-ASCII byte ends at the first stop
        // byte, which is then the closing quote.
        const char* start = ++cur_;
        const char* p = scan_plain(start, end_);
        if (p < end_ && *p == '"') [[likely]] {
          values_.emplace_back(std::string_view(start, static_cast<size_t>(p - start)));
          cur_ = p + 1;
          return true;
        }
        // p is the first non-plain byte, or end_; the slow path resumes from there without
        // rescanning.
        std::string text;
        if (!parse_string_rest(text, start, p)) return false;
        values_.emplace_back(std::move(text));
        return true;
      }
      case '{':
        return parse_object();
      case '[':
        return parse_array();
      // The first letter picks the literal and match_literal checks the rest. "tru" at the end
      // fails as EofValue; "trux" fails as ExpectedIdent at 'x'.
      case 't':
        if (!match_literal("true", 4)) return false;
        values_.emplace_back(true);
        return true;
      case 'f':
        if (!match_literal("false", 5)) return false;
        values_.emplace_back(false);
        return true;
      case 'n':
        if (!match_literal("null", 4)) return false;
        values_.emplace_back();
        return true;
      // A leading '+' or '.' is not listed here and falls to ExpectedValue.
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        return parse_number();
      default:
        return fail(JsonError::ExpectedValue, cur_);
    }
  }

  // cur_ is at the first letter of `word`; on success it is past the word.
  bool match_literal(const char* word, size_t length) {
    // Starts at 1 because the switch in parse_value already matched word[0].
    for (size_t i = 1; i < length; ++i) {
      const char* p = cur_ + i;
      if (p == end_) return fail(JsonError::EofValue, end_);
      if (*p != word[i]) return fail(JsonError::ExpectedIdent, p);
    }
    cur_ += length;
    return true;
  }

  bool parse_array() {
    // depth_ counts open containers; failing before recursing bounds the recursion at
    // max_json_read_depth levels.
    if (++depth_ > max_json_read_depth) return fail(JsonError::RecursionLimit, cur_);
    ++cur_;
    // Each parse_value pushes exactly one value, so this array's items are values_[base..] when it
    // closes.
    const size_t base = values_.size();
    skip_space();
    if (cur_ == end_) return fail(JsonError::EofList, end_);
    if (*cur_ != ']') {
      for (;;) {
        if (!parse_value()) return false;
        skip_space();
        if (cur_ == end_) return fail(JsonError::EofList, end_);
        if (*cur_ == ']') break;
        if (*cur_ != ',') return fail(JsonError::ExpectedListCommaOrEnd, cur_);
        ++cur_;
        skip_space();
        if (cur_ == end_) return fail(JsonError::EofValue, end_);
        // "[1,]" fails here at the ']'.
        if (*cur_ == ']') return fail(JsonError::TrailingComma, cur_);
      }
    }
    ++cur_;
    --depth_;
    Array items;
    items.reserve(values_.size() - base);
    for (size_t i = base; i < values_.size(); ++i) items.push_back(std::move(values_[i]));
    // Dropping the moved-from slice leaves values_ ending at base, so the array's net effect on
    // the stack is one pushed value.
    values_.erase(values_.begin() + static_cast<ptrdiff_t>(base), values_.end());
    values_.emplace_back(std::move(items));
    return true;
  }

  bool parse_object() {
    if (++depth_ > max_json_read_depth) return fail(JsonError::RecursionLimit, cur_);
    ++cur_;
    // Keys and values run in parallel: the i-th key after key_base pairs with values_[value_base +
    // i].
    const size_t value_base = values_.size();
    const size_t key_base = keys_.size();
    skip_space();
    if (cur_ == end_) return fail(JsonError::EofObject, end_);
    if (*cur_ != '}') {
      for (;;) {
        // Only a quote may start a key; for example {a:1} fails at 'a'. Whitespace before it was
        // skipped after '{' or after the comma.
        if (*cur_ != '"') return fail(JsonError::KeyMustBeString, cur_);
        const char* start = ++cur_;
        const char* p = scan_plain(start, end_);
        if (p < end_ && *p == '"') [[likely]] {
          keys_.emplace_back(start, p);
          cur_ = p + 1;
        } else {
          // The key is created on keys_ and decoded in place before parse_value runs, so the
          // nested calls see it already on the stack.
          keys_.emplace_back();
          if (!parse_string_rest(keys_.back(), start, p)) return false;
        }
        skip_space();
        if (cur_ == end_) return fail(JsonError::EofObject, end_);
        if (*cur_ != ':') return fail(JsonError::ExpectedColon, cur_);
        ++cur_;
        if (!parse_value()) return false;
        skip_space();
        if (cur_ == end_) return fail(JsonError::EofObject, end_);
        if (*cur_ == '}') break;
        if (*cur_ != ',') return fail(JsonError::ExpectedObjectCommaOrEnd, cur_);
        ++cur_;
        skip_space();
        if (cur_ == end_) return fail(JsonError::EofValue, end_);
        if (*cur_ == '}') return fail(JsonError::TrailingComma, cur_);
      }
    }
    ++cur_;
    --depth_;
    Object object;
    const size_t count = keys_.size() - key_base;
    object.reserve(count);
    // A repeated key replaces the earlier value: the last one wins.
    for (size_t i = 0; i < count; ++i) {
      object.insert_or_assign(std::move(keys_[key_base + i]), std::move(values_[value_base + i]));
    }
    // Both slices are removed so that the enclosing container's bases stay valid.
    keys_.erase(keys_.begin() + static_cast<ptrdiff_t>(key_base), keys_.end());
    values_.erase(values_.begin() + static_cast<ptrdiff_t>(value_base), values_.end());
    values_.emplace_back(std::move(object));
    return true;
  }

  // A string the fast scan could not finish: `start` is just past the
  // opening quote and [start, p) is plain ASCII. Escapes are decoded into
  // out, multi-byte characters are checked to be UTF-8; on success cur_ is
  // past the closing quote.
  bool parse_string_rest(std::string& out, const char* start, const char* p) {
    // Unchanged bytes are copied in whole runs, at an escape or at the end, not one at a time.
    const char* run = start;  // first byte not yet copied to out
    bool escaped = false;
    for (;;) {
      if (p == end_) return fail(JsonError::EofString, end_);
      unsigned char c = static_cast<unsigned char>(*p);
      if (c == '"') break;
      // Valid multi-byte characters are not copied here; they stay inside the pending run.
      if (c >= 0x80) {
        size_t n = utf8_length(p);
        if (n == 0) return false;
        p += n;
      } else if (c == '\\') {
        // The pending run is flushed first so the decoded escape lands after it, in text order.
        out.append(run, p);
        escaped = true;
        if (!parse_escape(p, out)) return false;
        run = p;
      } else {
        return fail(JsonError::ControlCharacter, p);
      }
      p = scan_plain(p, end_);
    }
    // Without escapes the text is the source span exactly as written.
    if (escaped) {
      out.append(run, p);
    } else {
      out.assign(start, p);
    }
    // p is at the closing quote.
    cur_ = p + 1;
    return true;
  }

  // Length of the well-formed UTF-8 character at p, or 0 after failing.
  size_t utf8_length(const char* p) {
    unsigned char c = static_cast<unsigned char>(*p);
    size_t need;
    // The second byte's allowed range narrows for a few lead bytes. E0 80 80 would be an overlong
    // U+0000 and is refused, because 0x80 < 0xA0. Lead bytes below 0xC2 are continuation bytes or
    // overlong two-byte forms.
    unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
    if (c < 0xC2) {
      fail(JsonError::InvalidCodePoint, p);
      return 0;
    } else if (c < 0xE0) {
      need = 2;
    } else if (c < 0xF0) {
      need = 3;
      if (c == 0xE0) low = 0xA0;        // no overlongs
      else if (c == 0xED) high = 0x9F;  // no surrogates
    } else if (c < 0xF5) {
      need = 4;
      if (c == 0xF0) low = 0x90;        // no overlongs
      else if (c == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
      fail(JsonError::InvalidCodePoint, p);
      return 0;
    }
    for (size_t i = 1; i < need; ++i) {
      // Text that ends inside a character reads as an unterminated string.
      if (p + i == end_) {
        fail(JsonError::EofString, end_);
        return 0;
      }
      unsigned char b = static_cast<unsigned char>(p[i]);
      // Bytes after the second must each have the form 10xxxxxx.
      if (i == 1 ? (b < low || b > high) : (b & 0xC0) != 0x80) {
        fail(JsonError::InvalidCodePoint, p);
        return 0;
      }
    }
    return need;
  }

  // p is at a backslash; on success it is past the escape.
  bool parse_escape(const char*& p, std::string& out) {
    // q is at the letter after the backslash.
    const char* q = p + 1;
    if (q == end_) return fail(JsonError::EofString, end_);
    char simple;
    switch (*q) {
      case '"': simple = '"'; break;
      case '\\': simple = '\\'; break;
      case '/': simple = '/'; break;
      case 'b': simple = '\b'; break;
      case 'f': simple = '\f'; break;
      case 'n': simple = '\n'; break;
      case 'r': simple = '\r'; break;
      case 't': simple = '\t'; break;
      case 'u': {
        uint32_t cp;
        if (!read_hex4(q + 1, cp)) return false;
        q += 5;  // past the four digits
        // A trailing surrogate with no leading one before it is refused under the same
        // description.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail(JsonError::LoneLeadingSurrogate, q - 1);
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          // A leading surrogate must be followed by \u and a trailing one.
          if (q == end_) return fail(JsonError::EofString, end_);
          if (*q != '\\') return fail(JsonError::UnexpectedEndOfHexEscape, q);
          if (q + 1 == end_) return fail(JsonError::EofString, end_);
          if (q[1] != 'u') return fail(JsonError::UnexpectedEndOfHexEscape, q + 1);
          uint32_t low;
          if (!read_hex4(q + 2, low)) return false;
          q += 6;
          // q - 1 is the last hex digit of the second escape.
          if (low < 0xDC00 || low > 0xDFFF) return fail(JsonError::LoneLeadingSurrogate, q - 1);
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, cp);
        p = q;
        return true;
      }
      default:
        return fail(JsonError::InvalidEscape, q);
    }
    out.push_back(simple);
    p = q + 1;
    return true;
  }

  bool read_hex4(const char* h, uint32_t& value) {
    // Fewer than four bytes left means the string ends inside the escape.
    if (end_ - h < 4) return fail(JsonError::EofString, end_);
    value = 0;
    for (int i = 0; i < 4; ++i) {
      int digit = hex_value(h[i]);
      if (digit < 0) return fail(JsonError::InvalidEscape, h + i);
      value = (value << 4) | static_cast<uint32_t>(digit);
    }
    return true;
  }

  // Accepts an optional minus, then a 0 or digits starting with a nonzero, then an optional
  // fraction, then an optional exponent.
  bool parse_number() {
    const char* start = cur_;
    const char* p = cur_;
    bool negative = false;
    if (*p == '-') {
      negative = true;
      if (++p == end_) return fail(JsonError::EofValue, end_);
    }
    const char* digits = p;
    uint64_t mantissa = 0;
    // A leading zero must stand alone: "01" fails at the '1'.
    if (*p == '0') {
      ++p;
      if (p < end_ && is_digit(*p)) return fail(JsonError::InvalidNumber, p);
    } else if (is_digit(*p)) {
      // At most 19 digits are accumulated, and 10^19 - 1 is below 2^64, so mantissa cannot wrap.
      // Longer runs are only skipped and are read as doubles.
      const char* exact_end = end_ - p > 19 ? p + 19 : end_;  // 19 digits always fit in 64 bits
      while (p < exact_end && is_digit(*p)) mantissa = mantissa * 10 + static_cast<uint64_t>(*p++ - '0');
      while (p < end_ && is_digit(*p)) ++p;
    } else {
      return fail(JsonError::InvalidNumber, p);
    }
    const size_t digit_count = static_cast<size_t>(p - digits);
    bool integral = true;
    if (p < end_ && *p == '.') {
      // "1." at the end fails as EofValue; "1.e" fails as InvalidNumber at the 'e'.
      if (++p == end_) return fail(JsonError::EofValue, end_);
      if (!is_digit(*p)) return fail(JsonError::InvalidNumber, p);
      while (p < end_ && is_digit(*p)) ++p;
      integral = false;
    }
    if (p < end_ && (*p == 'e' || *p == 'E')) {
      ++p;
      if (p < end_ && (*p == '+' || *p == '-')) ++p;
      if (p == end_) return fail(JsonError::EofValue, end_);
      if (!is_digit(*p)) return fail(JsonError::InvalidNumber, p);
      while (p < end_ && is_digit(*p)) ++p;
      integral = false;
    }
    cur_ = p;
    if (integral && digit_count <= 19) {
      constexpr uint64_t int64_max = static_cast<uint64_t>(INT64_MAX);
      if (!negative && mantissa <= int64_max) {
        values_.emplace_back(static_cast<int64_t>(mantissa));
        return true;
      }
      // The extra 1 admits -9223372036854775808 as INT64_MIN through unsigned wrap-around. "-0"
      // has mantissa 0 and becomes the Int 0.
      if (negative && mantissa <= int64_max + 1) {
        values_.emplace_back(static_cast<int64_t>(0 - mantissa));
        return true;
      }
    }
    // Everything else is the nearest double.
    double value = 0;
    // from_chars sees exactly the span validated above. For example "1e400" and "1e-400" both come
    // back out of range and are sorted out by number_overflows.
    std::from_chars_result r = std::from_chars(start, p, value);
    if (r.ec == std::errc::result_out_of_range) {
      if (number_overflows(start, p)) return fail(JsonError::NumberOutOfRange, p - 1);
      value = negative ? -0.0 : 0.0;
    } else if (r.ec != std::errc() || r.ptr != p) {
      return fail(JsonError::InvalidNumber, start);
    }
    values_.emplace_back(value);
    return true;
  }

  // Line and column of the failure: the offending character's 1-based line
  // and byte column; at the end of the input, the last line and the number
  // of bytes on it.
  [[gnu::cold, gnu::noinline]] Error error() const {
    Error e;
    e.kind = ErrorKind::Json;
    e.message = describe(code_);
    const size_t offset = static_cast<size_t>(at_ - begin_);
    const size_t size = static_cast<size_t>(end_ - begin_);
    // at_ may equal end_, so the prefix scanned for newlines is clamped to the text.
    const size_t prefix = offset < size ? offset : size;
    size_t line = 1;
    size_t line_start = 0;
    for (size_t i = 0; i < prefix; ++i) {
      if (begin_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    e.line = line;
    e.column = offset < size ? offset - line_start + 1 : size - line_start;
    return e;
  }

  const char* begin_;
  const char* cur_;
  const char* end_;
  size_t depth_ = 0;
  JsonError code_ = JsonError::EofValue;
  const char* at_ = nullptr;
  std::vector<Value> values_;       // finished values of the open containers
  std::vector<std::string> keys_;   // keys of the open objects
};

}  // namespace

Result<Value> read_json(std::string_view text) {
  // Each text gets a fresh reader, so depth_ and both stacks start empty.
  JsonReader reader(text);
  return reader.read();
}

std::string json_error_text(const Error& error) {
  // A line of 0 marks an error with no position.
  if (error.line == 0) return error.message;
  return error.message + " at line " + std::to_string(error.line) + " column " + std::to_string(error.column);
}

}  // namespace volp
