// Text forms of numbers shared by the writers: shortest round-trip doubles in
// the text writer's positional layout and the JSON writer's layout.
#pragma once

#include <cstdint>
#include <string>

namespace volp {

// Decimal digits of an integer, "-" for negatives (the full int64 range).
void append_int(std::string& out, int64_t value);

// Text writer layout: shortest round-trip digits, always positional (never an
// exponent), ".0" appended when there is no "."; NaN -> "NaN.0",
// +inf -> "inf.0", -inf -> "-inf.0", -0.0 -> "-0.0".
void append_float_plain(std::string& out, double value);

// JSON writer layout for a finite double (callers write null for NaN/inf):
// positional up to 16 integer digits or down to 1e-5, else d.ddde±k.
void append_float_json(std::string& out, double value);

}  // namespace volp
