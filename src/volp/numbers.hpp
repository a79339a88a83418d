// Text forms of numbers shared by the writers: shortest round-trip doubles in
// the text writer's positional layout and the JSON writer's layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace volp {

// Room the writers below need at most.
inline constexpr size_t max_int_chars = 20;         // "-9223372036854775808"
inline constexpr size_t max_float_json_chars = 32;  // "-1.2345678901234567e-308" is 24

// Decimal digits of an integer, "-" for negatives (the full int64 range).
void append_int(std::string& out, int64_t value);
// The same text written at p (max_int_chars of room); returns its end.
char* write_int(char* p, int64_t value);

// The shortest digits that read back as the same double, in plain positional
// notation (never an exponent), zero-padded: 1.23456789e28 gives
// "12345678900000000000000000000", 1e-7 gives "0.0000001"; "-" for negative
// values ("-0" for -0.0). The value must be finite.
void append_float_positional(std::string& out, double value);

// Text writer layout: whole numbers below 2^64 exactly (2^63 gives
// "9223372036854775808.0"), anything else as append_float_positional; ".0"
// appended when there is no "."; NaN -> "NaN.0", +inf -> "inf.0",
// -inf -> "-inf.0", -0.0 -> "-0.0".
void append_float_plain(std::string& out, double value);

// JSON writer layout: positional up to 16 integer digits or down to 1e-5,
// else d.ddde±k (1e16, 1.5e-7); NaN and infinities, which JSON cannot hold,
// are written as null.
void append_float_json(std::string& out, double value);
// The same text written at p (max_float_json_chars of room); returns its end.
char* write_float_json(char* p, double value);

}  // namespace volp
