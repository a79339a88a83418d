// The calculator of the `calc` marker and of `ref` chaining: names in an
// expression are replaced by numbers of the document, then the text is
// evaluated over doubles.
//
//   safe_calc("(1 + 2) * 3")  -> 9
//   safe_calc("1 / 0")        -> "VOLP :calc — division by zero"
//
// The grammar (left-associative; "*", "/", "%" bind tighter than "+", "-"):
//   expr   := term (("+" | "-") term)*
//   term   := factor (("*" | "/" | "%") factor)*
//   factor := number | "(" expr ")"
// There is no unary operator: a "-" that does not follow a number or ")"
// begins a number token ("3 - -2" is 5, "-(2)" is the invalid number "-").
// The parser keeps its open parentheses on a heap stack rather than the
// machine stack, so no nesting depth can exhaust it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "volp/value.hpp"

namespace volp::engine {

// What safe_calc gives: the value, or the message of the first error.
struct CalcOutcome {
  bool ok = false;
  double value = 0.0;
  std::string message;  // "VOLP :calc — ..." when !ok
};

// Evaluates an expression. White space at both ends is ignored; an empty
// text is 0. Never fails otherwise than by a message.
CalcOutcome safe_calc(std::string_view text);

// `text` with every whole-word occurrence of `word` replaced: an occurrence
// counts when the bytes around it are not ASCII letters, digits or "_" (so
// "." is a boundary: "a" is replaced inside "a.b"). The result is cut at
// max_replace_word_bytes on a character boundary. An empty word replaces
// nothing.
std::string replace_word(std::string_view text, std::string_view word, std::string_view replacement);

// format_number's text of x appended to `out`, with a short way for the
// decimals documents mostly hold (at most 15 digits).
void append_number_text(std::string& out, double x);

// The value a calculation result becomes: an Int when it is whole and below
// 2^63 in magnitude, else a Float (NaN and the infinities stay Floats).
Value calc_value(double result);

// Opened by the driver around the marker pass over one object: while it is
// open, the calculations of this thread remember which keys of the objects
// they substitute from (that object and the root) are not plain words,
// instead of looking at every key for every expression. The keys of those
// objects do not change during the pass (blocks change only values).
// Scopes nest with the resolutions that blocks start.
class CalcScope {
 public:
  CalcScope();
  ~CalcScope();
  CalcScope(const CalcScope&) = delete;
  CalcScope& operator=(const CalcScope&) = delete;

  // Positions of the entries of `object` whose key is neither empty nor a
  // plain word (letters, digits and "_", not all digits, not "NaN"/"inf").
  const std::vector<uint32_t>& odd_keys(const Object& object) { return slot(object).odd; }
  // Whether some key of `object` begins with a digit.
  bool has_digit_key(const Object& object) { return slot(object).digit_key; }

 private:
  struct Slot {
    const Object* object = nullptr;
    const void* entries = nullptr;
    size_t size = 0;
    std::vector<uint32_t> odd;
    bool digit_key = false;
  };
  const Slot& slot(const Object& object);
  Slot slots_[2];
  unsigned last_ = 0;
  CalcScope* outer_;
};

// The value of one `calc` expression `text` held by `key` of `object`:
// top-level numbers of `root`, then the key's sibling numbers, then dotted
// paths into `root` replace names, and the result is evaluated. A failure is
// the "CALC_ERR: " text. `too_long` is set when the expression or its
// substituted form exceeds its limit (the pipeline ends there).
Value evaluate_calc(std::string_view text, const Value& root, const Object& object, std::string_view key,
                    bool& too_long);

// The same result reached the long way: every entry of each phase replaced
// in turn, in the entries' order. evaluate_calc takes a single pass over the
// expression's words when that gives the same text; tests and fuzzing
// compare the two.
Value evaluate_calc_stepwise(std::string_view text, const Value& root, const Object& object, std::string_view key,
                             bool& too_long);

}  // namespace volp::engine
