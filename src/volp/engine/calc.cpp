// The calculator: the `calc` block, the arithmetic step of `ref`, and the
// evaluator they share.
#include "volp/engine/calc.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <optional>
#include <vector>

#include "volp/engine/blocks.hpp"
#include "volp/engine/helpers.hpp"
#include "volp/engine/limits.hpp"
#include "volp/numbers.hpp"
#include "volp/scalar.hpp"
#include "volp/unicode.hpp"

namespace volp::engine {

namespace {

// --- bytes --------------------------------------------------------------------

// ASCII letters, digits and "_": the bytes a whole word does not touch.
constexpr auto word_bytes = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  return t;
}();

constexpr bool is_word_byte(unsigned char c) { return word_bytes[c]; }

constexpr bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// The character that starts at s[i], as a view of its bytes; a malformed
// sequence stands as U+FFFD so that a message is always valid UTF-8.
std::string_view char_at(std::string_view s, size_t i) {
  static constexpr std::string_view replacement_char = "\xEF\xBF\xBD";
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
  if (len == 0 || i + len > s.size()) return replacement_char;
  std::string_view ch = s.substr(i, len);
  return is_valid_utf8(ch) ? ch : replacement_char;
}

// --- the evaluator ------------------------------------------------------------

enum class TokenKind : uint8_t { number, op, lparen, rparen };

struct Token {
  double number;
  TokenKind kind;
  char op;  // "+", "-", "*", "/", "%" for TokenKind::op
};

enum class Fault : uint8_t {
  none,
  unexpected_character,  // at: byte offset
  invalid_number,        // at, size: the number's text
  trailing_token,        // at: token index
  unexpected_token,      // token: the token's debug text
  unexpected_end,
  missing_paren,
  division_by_zero,
};

struct Failure {
  Fault fault = Fault::none;
  size_t at = 0;
  size_t size = 0;
  Token token{};
};

[[gnu::cold, gnu::noinline]] std::string fault_message(const Failure& f, std::string_view text) {
  std::string m = "VOLP :calc \xE2\x80\x94 ";
  switch (f.fault) {
    case Fault::unexpected_character:
      m += "unexpected character: '";
      m += char_at(text, f.at);
      m += "' in expression";
      break;
    case Fault::invalid_number:
      m += "invalid number: '";
      m += text.substr(f.at, f.size);
      m += "'";
      break;
    case Fault::trailing_token:
      m += "unexpected token at position ";
      m += std::to_string(f.at);
      break;
    case Fault::unexpected_token:
      m += "unexpected token: ";
      if (f.token.kind == TokenKind::lparen) {
        m += "LParen";
      } else if (f.token.kind == TokenKind::rparen) {
        m += "RParen";
      } else {
        m += "Op('";
        m.push_back(f.token.op);
        m += "')";
      }
      break;
    case Fault::unexpected_end:
      m += "unexpected end of expression";
      break;
    case Fault::missing_paren:
      m += "missing closing parenthesis";
      break;
    case Fault::division_by_zero:
      m += "division by zero";
      break;
    case Fault::none:
      break;
  }
  return m;
}

// The exact double of a short decimal text ("-12.5", "7", ".25"): digits
// that fit 2^53 divided by a power of ten up to 10^22, both exact, so the
// one division rounds correctly. Nothing for any other text.
std::optional<double> short_decimal(std::string_view s) {
  static constexpr double powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  size_t i = 0;
  const bool negative = !s.empty() && s[0] == '-';
  if (negative) ++i;
  uint64_t mantissa = 0;
  size_t digits = 0;
  size_t decimals = 0;
  bool dot = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '.') {
      if (dot) return std::nullopt;
      dot = true;
      continue;
    }
    if (++digits > 15) return std::nullopt;
    mantissa = mantissa * 10 + static_cast<uint64_t>(c - '0');
    if (dot) ++decimals;
  }
  if (digits == 0) return std::nullopt;
  const double value = static_cast<double>(mantissa) / powers[decimals];
  return negative ? -value : value;
}

// The bytes that are a whole token, or none: blanks, parentheses and every
// operator but "-" (which may start a number). False for any other byte.
inline bool single_byte_token(unsigned char c, std::vector<Token>& out) {
  switch (c) {
    case ' ':
    case '\t':
      return true;
    case '(':
      out.push_back(Token{0.0, TokenKind::lparen, 0});
      return true;
    case ')':
      out.push_back(Token{0.0, TokenKind::rparen, 0});
      return true;
    case '+':
    case '*':
    case '/':
    case '%':
      out.push_back(Token{0.0, TokenKind::op, static_cast<char>(c)});
      return true;
    default:
      return false;
  }
}

// Splits the whole text into tokens first: a character error is reported
// before any error of the grammar.
bool tokenize(std::string_view s, std::vector<Token>& out, Failure& fail) {
  out.clear();
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (single_byte_token(c, out)) {
      ++i;
      continue;
    }
    if (c == '-' && !out.empty() &&
        (out.back().kind == TokenKind::number || out.back().kind == TokenKind::rparen)) {
      out.push_back(Token{0.0, TokenKind::op, '-'});
      ++i;
      continue;
    }
    const bool starts_number =
        c == '-' || is_digit(c) || (c == '.' && i + 1 < n && is_digit(static_cast<unsigned char>(s[i + 1])));
    if (!starts_number) {
      fail.fault = Fault::unexpected_character;
      fail.at = i;
      return false;
    }
    const size_t start = i++;
    while (i < n && (is_digit(static_cast<unsigned char>(s[i])) || s[i] == '.')) ++i;
    std::string_view text = s.substr(start, i - start);
    // The run holds only digits and dots after an optional "-", so the
    // float reader accepts exactly the texts with one dot at most and a
    // digit somewhere ("5.", ".5", "-.5"; not "-", "1.2.3").
    std::optional<double> value = short_decimal(text);
    if (!value) value = parse_float_text(text);
    if (!value) {
      fail.fault = Fault::invalid_number;
      fail.at = start;
      fail.size = text.size();
      return false;
    }
    out.push_back(Token{*value, TokenKind::number, 0});
  }
  return true;
}

// One open parenthesis level of the grammar: the sum of the terms so far and
// the term being built, each with the operator waiting for its right operand
// (0 when none waits).
struct Level {
  double sum = 0.0;
  double product = 0.0;
  char add_op = 0;
  char mul_op = 0;
};

bool is_mul_op(const Token& t) { return t.kind == TokenKind::op && (t.op == '*' || t.op == '/' || t.op == '%'); }
bool is_add_op(const Token& t) { return t.kind == TokenKind::op && (t.op == '+' || t.op == '-'); }

// Evaluates the tokens exactly as the recursive descent of the grammar would
// (same results, same first error), with the open parentheses on `stack`.
bool evaluate(const std::vector<Token>& tokens, std::vector<Level>& stack, double& result, Failure& fail) {
  stack.clear();
  const size_t n = tokens.size();
  size_t i = 0;
  Level cur;
  for (;;) {
    // factor: a number, or "(" opening a level.
    double factor;
    for (;;) {
      if (i == n) {
        fail.fault = Fault::unexpected_end;
        return false;
      }
      const Token& t = tokens[i];
      if (t.kind == TokenKind::number) {
        factor = t.number;
        ++i;
        break;
      }
      if (t.kind == TokenKind::lparen) {
        ++i;
        stack.push_back(cur);
        cur = Level{};
        continue;
      }
      fail.fault = Fault::unexpected_token;
      fail.token = t;
      return false;
    }
    // A factor is complete: fold it into the term, the term into the sum,
    // and a closed level into its parent's factor, until an operator asks for
    // the next factor.
    for (;;) {
      switch (cur.mul_op) {
        case '*':
          cur.product *= factor;
          break;
        case '/':
        case '%':
          if (factor == 0.0) {
            fail.fault = Fault::division_by_zero;
            return false;
          }
          cur.product = cur.mul_op == '/' ? cur.product / factor : std::fmod(cur.product, factor);
          break;
        default:
          cur.product = factor;
          break;
      }
      cur.mul_op = 0;
      if (i < n && is_mul_op(tokens[i])) {
        cur.mul_op = tokens[i++].op;
        break;
      }
      switch (cur.add_op) {
        case '+':
          cur.sum += cur.product;
          break;
        case '-':
          cur.sum -= cur.product;
          break;
        default:
          cur.sum = cur.product;
          break;
      }
      cur.add_op = 0;
      if (i < n && is_add_op(tokens[i])) {
        cur.add_op = tokens[i++].op;
        break;
      }
      if (stack.empty()) {
        if (i < n) {
          fail.fault = Fault::trailing_token;
          fail.at = i;
          return false;
        }
        result = cur.sum;
        return true;
      }
      if (i < n && tokens[i].kind == TokenKind::rparen) {
        ++i;
        factor = cur.sum;
        cur = stack.back();
        stack.pop_back();
        continue;
      }
      fail.fault = Fault::missing_paren;
      return false;
    }
  }
}

// --- substitution ---------------------------------------------------------------

// Which bytes and byte pairs a text holds, or held: a key whose first byte,
// or first two bytes, are missing cannot occur in it. Makes the pass over a
// large object's entries cheap for the many keys an expression does not
// name. Bits are only ever added, so after a replacement the set still
// covers the new text once its bytes are added.
class Presence {
 public:
  void add(std::string_view s) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
    for (size_t i = 0; i < s.size(); ++i) {
      set(bytes_, p[i]);
      if (i + 1 < s.size()) set(pairs_, pair(p[i], p[i + 1]));
    }
  }

  bool may_contain(std::string_view key) const {
    const unsigned char* k = reinterpret_cast<const unsigned char*>(key.data());
    if (key.size() == 1) return test(bytes_, k[0]);
    return key.size() > 1 && test(pairs_, pair(k[0], k[1]));
  }

 private:
  static unsigned pair(unsigned char a, unsigned char b) { return (a * 67u + b) & 1023u; }
  static void set(uint64_t* bits, unsigned i) { bits[i >> 6] |= uint64_t{1} << (i & 63); }
  static bool test(const uint64_t* bits, unsigned i) { return (bits[i >> 6] >> (i & 63)) & 1u; }

  uint64_t bytes_[4] = {};
  uint64_t pairs_[16] = {};
};

// Objects with more entries than this are filtered through Presence first
// when they are replaced entry by entry.
constexpr size_t presence_min_entries = 24;


// Appends `s` to `out` as far as it fits below `limit`, cut on a character
// boundary. False when something was cut.
bool append_capped(std::string& out, std::string_view s, size_t limit) {
  size_t room = limit - out.size();
  if (s.size() <= room) {
    out.append(s);
    return true;
  }
  out.append(s.substr(0, utf8_floor(s, room)));
  return false;
}

// replace_word into `out` (cleared first). True when a whole-word occurrence
// was replaced.
bool replace_word_into(std::string& out, std::string_view text, std::string_view word, std::string_view replacement) {
  out.clear();
  if (word.empty() || text.size() < word.size()) {
    append_capped(out, text, max_replace_word_bytes);
    return false;
  }
  const unsigned char* t = reinterpret_cast<const unsigned char*>(text.data());
  bool replaced = false;
  size_t copied = 0;  // text[copied..] is not yet in out
  size_t from = 0;
  for (;;) {
    size_t at = text.find(word, from);
    if (at == std::string_view::npos) break;
    const size_t end = at + word.size();
    const bool whole = (at == 0 || !is_word_byte(t[at - 1])) && (end == text.size() || !is_word_byte(t[end]));
    if (!whole) {
      from = at + 1;
      continue;
    }
    if (!append_capped(out, text.substr(copied, at - copied), max_replace_word_bytes) ||
        !append_capped(out, replacement, max_replace_word_bytes)) {
      return true;
    }
    replaced = true;
    copied = from = end;
  }
  append_capped(out, text.substr(copied), max_replace_word_bytes);
  return replaced;
}

double number_of(const Value& v) { return v.is_int() ? static_cast<double>(v.as_int()) : v.as_float(); }

}  // namespace

void append_number_text(std::string& out, double x) {
  static constexpr double powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const double a = std::fabs(x);
  if (std::isfinite(a) && a != std::trunc(a)) {
    // The fewest decimals k whose rounded a * 10^k reads back as a. With at
    // most 15 digits, the rounding interval of a holds at most one such
    // number and the rounded product finds it, so these are the shortest
    // digits, as format_number writes them.
    for (size_t k = 1; k < std::size(powers); ++k) {
      const double scaled = a * powers[k];
      if (scaled >= 1e15) break;
      const double m = std::nearbyint(scaled);
      if (m / powers[k] != a) continue;
      char digits[24];
      const size_t n = static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, static_cast<uint64_t>(m)).ptr - digits);
      if (x < 0) out.push_back('-');
      if (n <= k) {
        out += "0.";
        out.append(k - n, '0');
        out.append(digits, n);
      } else {
        out.append(digits, n - k);
        out.push_back('.');
        out.append(digits + n - k, k);
      }
      return;
    }
  }
  append_number(out, x);
}

namespace {

// The maximal runs of word bytes of a text. A whole-word occurrence of a
// key that begins with a word byte starts where one of them starts.
class WordRuns {
 public:
  struct Run {
    uint32_t start;
    uint32_t size;
  };

  void build(std::string_view text) {
    runs_.clear();
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    for (;;) {
      while (i < n && !is_word_byte(p[i])) ++i;
      if (i == n) return;
      const size_t start = i;
      while (i < n && is_word_byte(p[i])) ++i;
      runs_.push_back(Run{static_cast<uint32_t>(start), static_cast<uint32_t>(i - start)});
    }
  }

  const std::vector<Run>& runs() const { return runs_; }

  // Whether `key` (not empty) occurs in `text` (the text the runs were
  // built from) as a whole word. Keys that begin with another byte are
  // looked for anywhere, and replace_word decides.
  bool may_occur(std::string_view text, std::string_view key) const {
    const unsigned char first = static_cast<unsigned char>(key[0]);
    if (!is_word_byte(first)) return text.find(key) != std::string_view::npos;
    const size_t n = text.size();
    for (const Run& r : runs_) {
      if (static_cast<unsigned char>(text[r.start]) != first || n - r.start < key.size()) continue;
      if (std::memcmp(text.data() + r.start, key.data(), key.size()) != 0) continue;
      const size_t end = r.start + key.size();
      if (end == n || !is_word_byte(static_cast<unsigned char>(text[end]))) return true;
    }
    return false;
  }

 private:
  std::vector<Run> runs_;
};

// A key made of word bytes that no number text can hold as a word (number
// texts hold only digit runs, "NaN" and "inf").
bool is_plain_word(std::string_view key) {
  if (key.empty()) return false;
  bool digits_only = true;
  for (char c : key) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (!is_word_byte(u)) return false;
    digits_only &= is_digit(u);
  }
  return !digits_only && !(key.size() == 3 && (key == "NaN" || key == "inf"));
}

bool is_number(const Value& v) {
  const Kind kind = v.kind();
  return kind == Kind::Int || kind == Kind::Float;
}

// Whether some Int or Float entry of `object` that the substitution would
// replace (`skip` never is; an empty key matches nothing) has a key that is
// not a plain word. With a scope, only the entries it knows to have such
// keys are looked at.
bool has_odd_number_key(const Object& object, std::string_view skip, CalcScope* scope) {
  if (scope) {
    for (uint32_t i : scope->odd_keys(object)) {
      const ObjectEntry& e = object.entry_at(i);
      if (is_number(e.value) && e.key != skip) return true;
    }
    return false;
  }
  for (const ObjectEntry& e : object) {
    if (!is_number(e.value) || e.key.empty() || is_plain_word(e.key)) continue;
    if (e.key != skip) return true;
  }
  return false;
}

// Whether some key of `object` begins with a digit.
bool has_digit_key(const Object& object, CalcScope* scope) {
  if (scope) return scope->has_digit_key(object);
  for (const ObjectEntry& e : object) {
    if (!e.key.empty() && is_digit(static_cast<unsigned char>(e.key[0]))) return true;
  }
  return false;
}

// format_number's text of a document number: Ints that a double holds
// exactly are written straight from the integer (the same digits).
void append_entry_number(std::string& out, const Value& v) {
  constexpr int64_t exact = int64_t{1} << 53;
  if (v.is_int() && v.as_int() >= -exact && v.as_int() <= exact) {
    append_int(out, v.as_int());
    return;
  }
  append_number_text(out, number_of(v));
}

enum class Pass : uint8_t { done, not_applicable };

// The number a whole word of the expression stands for when every key the
// phases replace is a plain word: a number of `top` (that phase comes
// first), else a number of `own` but `skip`; nullptr when none.
const Value* named_number(const Object* top, const Object& own, std::string_view skip, std::string_view word) {
  if (top) {
    const Value* v = top->find(word);
    if (v && is_number(*v)) return v;
  }
  if (&own == top) return nullptr;
  const Value* v = own.find(word);
  return v && is_number(*v) && word != skip ? v : nullptr;
}

// The top-level and the sibling substitutions together in a single pass
// over the expression's word runs, each run looked up in `top` (when given)
// and then in `own` through their indexes. It gives what the entry-by-entry
// replacement of both phases gives whenever no replacement can make or
// break a match of a later key: every Int or Float key either phase would
// replace is a plain word, so its matches are whole runs, and the number
// texts put in hold no run that is such a key. A run that names a number of
// `top` takes it (that phase comes first); otherwise a number of `own` but
// `skip`. Not applicable otherwise, or when the text could pass its limit
// part-way; `expr` is then untouched.
Pass substitute_in_one_pass(std::string& expr, std::string& out, const Object* top, const Object& own,
                            std::string_view skip) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(expr.data());
  const size_t n = expr.size();
  out.clear();
  size_t copied = 0;  // expr[copied..] is not yet in out
  size_t growth = 0;  // the most the text can grow at any point of the entry-by-entry order
  bool replaced = false;
  size_t i = 0;
  for (;;) {
    while (i < n && !is_word_byte(p[i])) ++i;
    if (i == n) break;
    const size_t start = i;
    while (i < n && is_word_byte(p[i])) ++i;
    const Value* v = named_number(top, own, skip, std::string_view(expr.data() + start, i - start));
    if (!v) continue;
    const std::string_view word(expr.data() + start, i - start);
    out.append(expr, copied, start - copied);
    const size_t at = out.size();
    append_entry_number(out, *v);
    const size_t added = out.size() - at;
    if (added > word.size()) {
      growth += added - word.size();
      if (n + growth > max_calc_expression_bytes) return Pass::not_applicable;
    }
    copied = i;
    replaced = true;
  }
  if (!replaced) return Pass::done;
  out.append(expr, copied, std::string::npos);
  expr.swap(out);
  return Pass::done;
}

// Replaces, in the entries' order, the key of every Int or Float entry of
// `object` (but `skip`) as a whole word by the number's text. `runs` holds
// the word runs of `expr` on entry and on return. False as soon as the
// expression grows beyond max_calc_expression_bytes.
bool substitute_entries(std::string& expr, std::string& scratch, std::string& number, WordRuns& runs,
                        const Object& object, const std::string_view* skip) {
  std::optional<Presence> presence;
  if (object.size() > presence_min_entries) presence.emplace().add(expr);
  for (const ObjectEntry& e : object) {
    const Kind kind = e.value.kind();
    if (kind != Kind::Int && kind != Kind::Float) continue;
    if (e.key.size() > expr.size() || e.key.empty()) continue;
    if (presence && !presence->may_contain(e.key)) continue;
    if (!runs.may_occur(expr, e.key)) continue;
    if (skip && e.key == *skip) continue;
    number.clear();
    append_number_text(number, number_of(e.value));
    if (!replace_word_into(scratch, expr, e.key, number)) continue;
    expr.swap(scratch);
    runs.build(expr);
    if (expr.size() > max_calc_expression_bytes) return false;
    if (presence) presence->add(expr);
  }
  return true;
}

// Replaces every identifier with a "." that names an Int or Float of the
// document through a dotted path. False when the result grows beyond
// max_calc_expression_bytes.
bool substitute_paths(std::string& expr, std::string& out, const Value& root, CalcScope* scope) {
  if (expr.find('.') == std::string::npos) return true;
  // A path that begins with a digit (the number texts put in by the phases
  // before) names nothing unless some top-level key begins with one.
  const Object* top = root.if_object();
  const bool digit_paths = top && (!scope || scope->has_digit_key(*top));
  out.clear();
  const size_t n = expr.size();
  const unsigned char* p = reinterpret_cast<const unsigned char*>(expr.data());
  size_t i = 0;
  size_t copied = 0;  // expr[copied..i) is still to be copied
  while (i < n) {
    if (!is_word_byte(p[i])) {
      ++i;
      continue;
    }
    const size_t start = i;
    bool dotted = false;
    while (i < n && (is_word_byte(p[i]) || p[i] == '.')) {
      dotted |= p[i] == '.';
      ++i;
    }
    if (!dotted || (!digit_paths && is_digit(p[start]))) continue;
    const Value* found = deep_find(root, std::string_view(expr).substr(start, i - start));
    if (!found || !(found->is_int() || found->is_float())) continue;
    out.append(expr, copied, start - copied);
    append_number_text(out, number_of(*found));
    copied = i;
    if (out.size() > max_calc_expression_bytes) return false;
  }
  if (copied == 0) return true;  // nothing replaced
  out.append(expr, copied, std::string::npos);
  if (out.size() > max_calc_expression_bytes) return false;
  expr.swap(out);
  return true;
}

Value calc_error(std::string_view message) {
  std::string text(calc_error_prefix);
  text += message;
  return Value(std::move(text));
}

Value outcome_value(const CalcOutcome& r) { return r.ok ? calc_value(r.value) : calc_error(r.message); }

// The working memory of one thread's calculations, kept between calls so
// that an expression allocates nothing once it is warm. Found once per call:
// every thread_local access from a shared library costs a lookup.
struct Workspace {
  std::string expr;
  std::string scratch;
  std::string number;
  WordRuns runs;
  std::vector<Token> tokens;
  std::vector<Level> stack;
  CalcScope* scope = nullptr;  // the innermost open scope
};

[[gnu::noinline]] Workspace& workspace() {
  thread_local Workspace w;
  return w;
}

CalcOutcome calculate(Workspace& w, std::string_view text) {
  CalcOutcome out;
  text = trim(text);
  if (text.empty()) {
    out.ok = true;
    return out;
  }
  Failure fail;
  if (tokenize(text, w.tokens, fail) && evaluate(w.tokens, w.stack, out.value, fail)) {
    out.ok = true;
    return out;
  }
  out.value = 0.0;
  out.message = fault_message(fail, text);
  return out;
}


// The most text a number puts into an expression: format_number's digits of
// any finite double, sign included, are fewer.
constexpr size_t max_number_text_bytes = 400;

bool is_name_start(unsigned char c) { return is_word_byte(c) && !is_digit(c); }

// The tokens the substituted text would give, read straight from the
// expression: a name that a phase would replace, or a dotted path that
// names a number, becomes its number token without its text being written
// and read back (the shortest digits read back as the same double, and the
// sign of a zero is lost on the way, as here). Only for expressions whose
// substituted text the tokenizer reads without error and that cannot pass
// the length limit; the names must all be plain words (the caller checks)
// and no top-level key may begin with a digit (number texts are then no
// paths). False, with nothing decided, for anything else: the text is then
// substituted and tokenized.
bool direct_tokens(std::string_view t, const Value& root, const Object* top, const Object& own,
                   std::string_view skip, std::vector<Token>& out) {
  out.clear();
  const unsigned char* p = reinterpret_cast<const unsigned char*>(t.data());
  const size_t n = t.size();
  const size_t max_numbers = (max_calc_expression_bytes - n) / max_number_text_bytes;
  size_t numbers = 0;
  auto after_operand = [&] {
    return !out.empty() && (out.back().kind == TokenKind::number || out.back().kind == TokenKind::rparen);
  };
  // A number put in for a name or a path; its text would be read as one
  // number token unless it is negative right after an operand (the "-"
  // would be the operator) or not finite ("inf" and "NaN" are no numbers).
  auto put_number = [&](const Value& v) {
    double x = number_of(v);
    if (!std::isfinite(x) || (x < 0 && after_operand()) || ++numbers > max_numbers) return false;
    if (x == 0) x = 0.0;
    out.push_back(Token{x, TokenKind::number, 0});
    return true;
  };
  size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (single_byte_token(c, out)) {
      ++i;
      continue;
    }
    if (c == '-' && after_operand()) {
      out.push_back(Token{0.0, TokenKind::op, '-'});
      ++i;
      continue;
    }
    if (c == '-' || is_digit(c) || c == '.') {
      // A number written in the expression: digits and dots after an
      // optional "-", followed by no name byte (a word that begins with
      // digits may be a key).
      size_t e = c == '-' ? i + 1 : i;
      if (e == n || !(is_digit(p[e]) || p[e] == '.')) return false;
      while (e < n && (is_digit(p[e]) || p[e] == '.')) ++e;
      if (e < n && is_word_byte(p[e])) return false;
      const std::string_view text = t.substr(i, e - i);
      std::optional<double> value = short_decimal(text);
      if (!value) value = parse_float_text(text);
      if (!value) return false;
      out.push_back(Token{*value, TokenKind::number, 0});
      i = e;
      continue;
    }
    if (!is_name_start(c)) return false;
    size_t e = i;
    while (e < n && is_word_byte(p[e])) ++e;
    if (const Value* v = named_number(top, own, skip, t.substr(i, e - i))) {
      // A "." next to it would join its number text to a path or a number.
      if (e < n && p[e] == '.') return false;
      if (!put_number(*v)) return false;
      i = e;
      continue;
    }
    // Otherwise only a dotted path that names a number, none of whose
    // words a phase before replaces, reads as a number.
    size_t path_end = e;
    bool dotted = false;
    while (path_end < n && (is_word_byte(p[path_end]) || p[path_end] == '.')) {
      if (p[path_end] == '.') {
        dotted = true;
        ++path_end;
        continue;
      }
      const size_t word = path_end;
      while (path_end < n && is_word_byte(p[path_end])) ++path_end;
      if (named_number(top, own, skip, t.substr(word, path_end - word))) return false;
    }
    if (!dotted) return false;
    const Value* found = deep_find(root, t.substr(i, path_end - i));
    if (!found || !is_number(*found) || !put_number(*found)) return false;
    i = path_end;
  }
  return true;
}

}  // namespace

// --- public -------------------------------------------------------------------

CalcOutcome safe_calc(std::string_view text) { return calculate(workspace(), text); }

std::string replace_word(std::string_view text, std::string_view word, std::string_view replacement) {
  std::string out;
  replace_word_into(out, text, word, replacement);
  return out;
}

Value calc_value(double result) {
  if (std::trunc(result) == result && std::fabs(result) < 9223372036854775808.0) {
    return Value(static_cast<int64_t>(result));
  }
  return Value(result);
}

namespace {

Value evaluate_calc_with(std::string_view text, const Value& root, const Object& object, std::string_view key,
                         bool& too_long, bool one_pass) {
  too_long = true;
  if (text.size() > max_calc_input_bytes) {
    return calc_error("expression too long (" + std::to_string(text.size()) + " chars, max " +
                           std::to_string(max_calc_input_bytes) + ")");
  }
  Workspace& w = workspace();
  const Object* top = root.if_object();
  CalcScope* scope = w.scope;
  const bool plain = one_pass && !(top && has_odd_number_key(*top, std::string_view(), scope)) &&
                     !has_odd_number_key(object, key, scope);
  if (plain && !(top && has_digit_key(*top, scope))) {
    const std::string_view trimmed = trim(text);
    if (trimmed.empty()) {
      too_long = false;
      return calc_value(0.0);
    }
    if (direct_tokens(trimmed, root, top, object, key, w.tokens)) {
      too_long = false;
      double value = 0.0;
      Failure fail;
      if (evaluate(w.tokens, w.stack, value, fail)) return calc_value(value);
      return calc_error(fault_message(fail, trimmed));
    }
  }
  std::string& expr = w.expr;
  expr.assign(text);
  bool fits = true;
  if (!plain || substitute_in_one_pass(expr, w.scratch, top, object, key) == Pass::not_applicable) {
    w.runs.build(expr);
    if (top) fits = substitute_entries(expr, w.scratch, w.number, w.runs, *top, nullptr);
    if (fits) fits = substitute_entries(expr, w.scratch, w.number, w.runs, object, &key);
  }
  if (fits) fits = substitute_paths(expr, w.scratch, root, one_pass ? scope : nullptr);
  if (!fits) {
    return calc_error("resolved expression too long (max " + std::to_string(max_calc_expression_bytes) +
                           " bytes)");
  }
  too_long = false;
  Value result = outcome_value(calculate(w, expr));
  // A rare giant expression does not keep its memory for the thread's life.
  if (w.scratch.capacity() > max_calc_expression_bytes * 2) std::string().swap(w.scratch);
  if (expr.capacity() > max_calc_expression_bytes * 2) std::string().swap(expr);
  return result;
}

}  // namespace

CalcScope::CalcScope() {
  Workspace& w = workspace();
  outer_ = w.scope;
  w.scope = this;
}

CalcScope::~CalcScope() { workspace().scope = outer_; }

const CalcScope::Slot& CalcScope::slot(const Object& object) {
  for (unsigned i = 0; i < 2; ++i) {
    const Slot& s = slots_[i];
    if (s.object == &object && s.entries == object.begin() && s.size == object.size()) {
      last_ = i;
      return s;
    }
  }
  last_ ^= 1u;
  Slot& s = slots_[last_];
  s.object = &object;
  s.entries = object.begin();
  s.size = object.size();
  s.odd.clear();
  s.digit_key = false;
  for (size_t i = 0; i < object.size(); ++i) {
    const std::string& key = object.entry_at(i).key;
    if (!key.empty() && !is_plain_word(key)) s.odd.push_back(static_cast<uint32_t>(i));
    if (!key.empty() && is_digit(static_cast<unsigned char>(key[0]))) s.digit_key = true;
  }
  return s;
}

Value evaluate_calc(std::string_view text, const Value& root, const Object& object, std::string_view key,
                    bool& too_long) {
  return evaluate_calc_with(text, root, object, key, too_long, true);
}

Value evaluate_calc_stepwise(std::string_view text, const Value& root, const Object& object, std::string_view key,
                             bool& too_long) {
  return evaluate_calc_with(text, root, object, key, too_long, false);
}

Flow block_calc(MarkerCall& call) {
  const Value* v = call.value();
  if (!v || !v->is_string()) return Flow::next;
  // The arithmetic step of `ref` already failed: its message stands, rather
  // than a second one about the message's own first letter.
  if (call.has("ref") && std::string_view(v->as_string()).starts_with(calc_error_prefix)) return Flow::next;
  bool too_long = false;
  Value result = evaluate_calc(v->as_string(), call.root, call.object, call.key, too_long);
  call.set(std::move(result));
  return too_long ? Flow::end : Flow::next;
}

std::optional<Value> calc_chain(const Value& referenced, const std::string_view* arg) {
  if (!arg || !(referenced.is_int() || referenced.is_float())) return std::nullopt;
  const char first = arg->empty() ? ' ' : (*arg)[0];
  if (first != '+' && first != '-' && first != '*' && first != '/' && first != '%') return std::nullopt;
  std::string expr;
  append_number_text(expr, number_of(referenced));
  expr.push_back(' ');
  expr += *arg;
  return outcome_value(safe_calc(expr));
}

}  // namespace volp::engine
