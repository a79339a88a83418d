"""Float texts: the shortest digits that read back as the same double, placed
positionally and padded with zeros, never an exponent (whole numbers below
2^64 exactly). stringify, save, from_json and decompile all write them the
same way, and parse reads each text back as the same double."""
import json
import math

import pytest

import volp_native as v

Z = "0"

FLOAT_TEXTS = [
    # the neighbourhood of 2^53, where doubles stop holding every integer
    (2.0**53 - 1, "9007199254740991.0"),
    (2.0**53, "9007199254740992.0"),
    (2.0**53 + 2, "9007199254740994.0"),
    (2.0**51 + 0.5, "2251799813685248.5"),
    (2.0**53 * 3, "27021597764222976.0"),
    # powers of ten around the end of the exact range
    (1e16, "1" + Z * 16 + ".0"),
    (1e17, "1" + Z * 17 + ".0"),
    (1e18, "1" + Z * 18 + ".0"),
    (1e19, "1" + Z * 19 + ".0"),
    (1e20, "1" + Z * 20 + ".0"),
    (1e21, "1" + Z * 21 + ".0"),
    (1e22, "1" + Z * 22 + ".0"),
    (1e23, "1" + Z * 23 + ".0"),  # the double is 99999999999999991611392
    (1.5e16, "15" + Z * 15 + ".0"),
    # whole numbers up to 2^64 are written as the integers they are
    (2.0**63, "9223372036854775808.0"),
    (2.0**64 - 2048, "18446744073709549568.0"),
    (2.0**64, "18446744073709552" + Z * 3 + ".0"),
    (1.23456789e28, "123456789" + Z * 20 + ".0"),
    (1e300, "1" + Z * 300 + ".0"),
    (1.7976931348623157e308, "17976931348623157" + Z * 292 + ".0"),  # the largest double
    # small magnitudes
    (0.1, "0.1"),
    (1e-7, "0.0000001"),
    (1.5e-7, "0.00000015"),
    (2.2250738585072014e-308, "0." + Z * 307 + "22250738585072014"),  # the smallest normal
    (5e-324, "0." + Z * 323 + "5"),  # the smallest subnormal
    (123.456, "123.456"),
    (3.0, "3.0"),
    (0.0, "0.0"),
]
CASES = FLOAT_TEXTS + [(-x, "-" + t) for x, t in FLOAT_TEXTS]


@pytest.mark.parametrize("value, text", CASES, ids=[t[:24] for _, t in CASES])
def test_every_writer_writes_the_same_float_text(value, text, tmp_path):
    line = f"f {text}\n"
    assert v.stringify({"f": value}) == line
    assert v.stringify({"l": [value]}) == f"l\n  - {text}\n"
    assert v.stringify(value) == text
    assert v.from_json(json.dumps({"f": value})) == line
    assert v.stringify_json(json.dumps([value])) == f"[{text}]"
    path = tmp_path / "f.volp"
    v.save(str(path), {"f": value})
    assert path.read_text(encoding="utf-8") == line
    assert v.decompile(v.compile(line)) == line
    back = v.parse(line)["f"]
    assert back == value and math.copysign(1.0, back) == math.copysign(1.0, value)


def test_non_finite_texts():
    assert v.stringify({"a": math.nan, "b": math.inf, "c": -math.inf}) == "a NaN.0\nb inf.0\nc -inf.0\n"
