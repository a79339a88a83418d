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

void append_float_positional(std::string& out, double value) {
  if (std::signbit(value)) out.push_back('-');
  if (value == 0) {
    out.push_back('0');
    return;
  }
  // The shortest digits that read back as the same double, placed around the
  // decimal point and padded with zeros: 1e300 is "1" and 300 zeros, 5e-324
  // is "0." and 323 zeros before the 5.
  ShortestDigits d = shortest_digits(std::fabs(value));
  const int n = d.count;
  const int k = d.point;
  if (k >= n) {
    out.append(d.digits, static_cast<size_t>(n));
    out.append(static_cast<size_t>(k - n), '0');
  } else if (k > 0) {
    out.append(d.digits, static_cast<size_t>(k));
    out.push_back('.');
    out.append(d.digits + k, static_cast<size_t>(n - k));
  } else {
    out.append("0.");
    out.append(static_cast<size_t>(-k), '0');
    out.append(d.digits, static_cast<size_t>(n));
  }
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
  // Whole numbers below 2^64 are written exactly (2^63 is
  // "9223372036854775808.0", as the integer it is); everything else takes the
  // shortest digits, so 1e300 is "1" and 300 zeros, not the binary value's
  // expansion.
  const double magnitude = std::fabs(value);
  if (magnitude < 18446744073709551616.0 && magnitude == std::floor(magnitude)) {
    if (std::signbit(value)) out.push_back('-');
    char buf[max_int_chars];
    char* end = std::to_chars(buf, buf + sizeof(buf), static_cast<uint64_t>(magnitude)).ptr;
    out.append(buf, static_cast<size_t>(end - buf));
    out.append(".0");
    return;
  }
  const size_t start = out.size();
  append_float_positional(out, value);
  if (out.find('.', start) == std::string::npos) out.append(".0");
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
