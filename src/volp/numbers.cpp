#include "volp/numbers.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace volp {

namespace {

// A finite, non-zero double as its shortest round-trip digits: the value is
// 0.d1d2...dn × 10^point, i.e. `point` is the position of the decimal point
// relative to the first digit (k in the layout rules).
struct ShortestDigits {
  char digits[24];
  int count = 0;
  int point = 0;
};

ShortestDigits shortest_digits(double magnitude) {
  // Scientific shortest form: "d[.ddd]e±x"; at most 17 digits, 3 exponent digits.
  char buf[40];
  std::to_chars_result r = std::to_chars(buf, buf + sizeof(buf), magnitude, std::chars_format::scientific);
  ShortestDigits out;
  const char* p = buf;
  out.digits[out.count++] = *p++;
  if (*p == '.') {
    ++p;
    while (*p != 'e') out.digits[out.count++] = *p++;
  }
  ++p;  // 'e'
  bool negative = *p == '-';
  ++p;  // the sign is always written
  int exponent = 0;
  while (p < r.ptr) exponent = exponent * 10 + (*p++ - '0');
  out.point = (negative ? -exponent : exponent) + 1;
  return out;
}

inline char* fill_zeros(char* p, int n) {
  for (int i = 0; i < n; ++i) *p++ = '0';
  return p;
}

inline char* copy_chars(char* p, const char* from, int n) {
  std::memcpy(p, from, static_cast<size_t>(n));
  return p + n;
}

}  // namespace

char* write_int(char* p, int64_t value) { return std::to_chars(p, p + max_int_chars, value).ptr; }

void append_int(std::string& out, int64_t value) {
  char buf[max_int_chars];
  out.append(buf, static_cast<size_t>(write_int(buf, value) - buf));
}

void append_float_plain(std::string& out, double value) {
  if (std::isnan(value)) {
    out.append("NaN.0");
    return;
  }
  if (std::isinf(value)) {
    out.append(value < 0 ? "-inf.0" : "inf.0");
    return;
  }
  // The shortest positional text that reads back; among texts of that
  // length the one nearest the value, so large integers come out exact
  // (2^63 gives 9223372036854775808). The longest text is 5e-324's 326.
  char buf[352];
  std::to_chars_result r = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::fixed);
  size_t n = static_cast<size_t>(r.ptr - buf);
  out.append(buf, n);
  if (std::memchr(buf, '.', n) == nullptr) out.append(".0");
}

char* write_float_json(char* p, double value) {
  if (!std::isfinite(value)) return copy_chars(p, "null", 4);
  if (std::signbit(value)) *p++ = '-';
  if (value == 0) return copy_chars(p, "0.0", 3);
  ShortestDigits d = shortest_digits(std::fabs(value));
  const int n = d.count;
  const int k = d.point;
  const int e = k - n;
  if (e >= 0 && k <= 16) {
    p = copy_chars(p, d.digits, n);
    p = fill_zeros(p, e);
    return copy_chars(p, ".0", 2);
  }
  if (k > 0 && k <= 16) {
    p = copy_chars(p, d.digits, k);
    *p++ = '.';
    return copy_chars(p, d.digits + k, n - k);
  }
  if (k > -5 && k <= 0) {
    p = copy_chars(p, "0.", 2);
    p = fill_zeros(p, -k);
    return copy_chars(p, d.digits, n);
  }
  *p++ = d.digits[0];
  if (n > 1) {
    *p++ = '.';
    p = copy_chars(p, d.digits + 1, n - 1);
  }
  *p++ = 'e';
  return std::to_chars(p, p + 8, k - 1).ptr;
}

void append_float_json(std::string& out, double value) {
  char buf[max_float_json_chars];
  out.append(buf, static_cast<size_t>(write_float_json(buf, value) - buf));
}

}  // namespace volp
