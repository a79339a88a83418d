"""Python values into trees (seen through stringify) and trees into Python."""
import decimal
import math

import pytest

import volp_native as v


class Index:
    def __index__(self):
        return 7


class Floaty:
    def __float__(self):
        return 2.5


class BadStr:
    def __str__(self):
        raise RuntimeError("no text")


@pytest.mark.parametrize("obj, text", [
    (None, "null"),
    (True, "true"),
    (1, "1"),
    (1.0, "1.0"),
    (-0.0, "-0.0"),
    (2**63, "9223372036854775808.0"),
    (-(2**63), "-9223372036854775808"),
    (10**400, "1" + "0" * 400),
    (decimal.Decimal("1.5"), "1.5"),
    (Index(), "7"),
    (Floaty(), "2.5"),
    ((1, 2), "(1, 2)"),
    (b"ab", "b'ab'"),
    (float("nan"), "NaN.0"),
    (float("-inf"), "-inf.0"),
])
def test_scalars(obj, text):
    assert v.stringify({"k": obj}) == f"k {text}\n"


def test_unprintable_object_reports_and_continues():
    import sys
    seen = []
    old = sys.unraisablehook
    sys.unraisablehook = seen.append
    try:
        assert v.stringify({"k": BadStr()}) == "k <unprintable BadStr object>\n"
    finally:
        sys.unraisablehook = old
    assert len(seen) == 1 and isinstance(seen[0].exc_value, RuntimeError)


def test_nested_containers():
    obj = {"c": {"d": "x", "e": {}}, "a": [1, {"b": [True, None], "z": {}}, {}]}
    assert v.stringify(obj) == "a\n  - 1\n  - b [true, null]\n    z [Object]\nc\n  d x\n  e\n"
    assert v.parse(v.stringify({"c": {"d": "x"}, "a": [1, "two"]})) == {"c": {"d": "x"}, "a": [1, "two"]}


def test_non_str_key_is_a_type_error():
    with pytest.raises(TypeError, match=r"^'int' object cannot be converted to 'PyString'$"):
        v.stringify({"a": [{1: 2}]})


def test_cycles_and_extreme_depth_raise_recursion_error():
    loop = []
    loop.append(loop)
    with pytest.raises(RecursionError):
        v.stringify(loop)
    d = {}
    d["self"] = d
    with pytest.raises(RecursionError):
        v.stringify(d)
    deep = []
    for _ in range(100_000):
        deep = [deep]
    with pytest.raises(RecursionError):
        v.stringify(deep)


def test_container_mutated_during_conversion_does_not_crash():
    items = []

    class Shrink:
        def __float__(self):
            items.clear()
            return 1.0

    items.extend([Shrink(), Shrink(), 3])
    text = v.stringify({"k": items})
    assert text.startswith("k")

    box = {}

    class Grow:
        def __index__(self):
            for i in range(100):
                box[f"x{i}"] = i
            return 1

    box["a"] = Grow()
    try:
        v.stringify(box)
    except RuntimeError:
        pass  # "dictionary changed size" is acceptable, a crash is not


def test_value_to_py_kinds():
    tree = v.parse("s hello\ni -3\nf 2.5\nb false\nn null\nl\n  - 1\n  - x\no\n  k v\n")
    assert tree == {"s": "hello", "i": -3, "f": 2.5, "b": False, "n": None, "l": [1, "x"], "o": {"k": "v"}}
    assert type(tree["b"]) is bool and type(tree["i"]) is int


def test_dicts_keep_document_order():
    assert list(v.parse("b 1\na 2\nc 3")) == ["b", "a", "c"]


def test_float_text_round_trips():
    for x in [0.1, 1e300, 5e-324, 123456789.125, -2.5e-7]:
        assert v.parse(v.stringify({"x": x}))["x"] == x or math.isnan(x)
