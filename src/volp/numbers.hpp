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

// Text writer layout: the shortest text in plain positional notation (never
// an exponent) that reads back as the same double, ties going to the text
// nearest the value; ".0" appended when there is no "."; NaN -> "NaN.0",
// +inf -> "inf.0", -inf -> "-inf.0", -0.0 -> "-0.0".
void append_float_plain(std::string& out, double value);

// JSON writer layout: positional up to 16 integer digits or down to 1e-5,
// else d.ddde±k (1e16, 1.5e-7); NaN and infinities, which JSON cannot hold,
// are written as null.
void append_float_json(std::string& out, double value);
// The same text written at p (max_float_json_chars of room); returns its end.
char* write_float_json(char* p, double value);

}  // namespace volp
