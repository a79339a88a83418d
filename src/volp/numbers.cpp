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

inline void append_zeros(std::string& out, int n) {
  if (n > 0) out.append(static_cast<size_t>(n), '0');
}

}  // namespace

void append_int(std::string& out, int64_t value) {
  char buf[24];
  std::to_chars_result r = std::to_chars(buf, buf + sizeof(buf), value);
  out.append(buf, static_cast<size_t>(r.ptr - buf));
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

void append_float_json(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out.append("null");
    return;
  }
  if (std::signbit(value)) out.push_back('-');
  if (value == 0) {
    out.append("0.0");
    return;
  }
  ShortestDigits d = shortest_digits(std::fabs(value));
  const int n = d.count;
  const int k = d.point;
  const int e = k - n;
  if (e >= 0 && k <= 16) {
    out.append(d.digits, static_cast<size_t>(n));
    append_zeros(out, e);
    out.append(".0");
  } else if (k > 0 && k <= 16) {
    out.append(d.digits, static_cast<size_t>(k));
    out.push_back('.');
    out.append(d.digits + k, static_cast<size_t>(n - k));
  } else if (k > -5 && k <= 0) {
    out.append("0.");
    append_zeros(out, -k);
    out.append(d.digits, static_cast<size_t>(n));
  } else {
    out.push_back(d.digits[0]);
    if (n > 1) {
      out.push_back('.');
      out.append(d.digits + 1, static_cast<size_t>(n - 1));
    }
    out.push_back('e');
    append_int(out, k - 1);
  }
}

}  // namespace volp
