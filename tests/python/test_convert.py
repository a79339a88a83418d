"""Python values into trees (seen through stringify) and trees into Python."""
import decimal
import math
import sys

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


# --- conversions that must not lose data or swallow interrupts ---------------

def all_digits(n):
    old = sys.get_int_max_str_digits() if hasattr(sys, "get_int_max_str_digits") else None
    if old is not None:
        sys.set_int_max_str_digits(0)
    try:
        return str(n)
    finally:
        if old is not None:
            sys.set_int_max_str_digits(old)


class BigInt(int):
    pass


@pytest.mark.parametrize("n", [2**1024, -(2**1024) - 1, 10**5000, -(10**5000) - 7, 2**20000 + 12345,
                               BigInt(10**4400 + 3)], ids=["2^1024", "-2^1024-1", "1e5000", "-1e5000-7",
                                                           "2^20000+12345", "int-subclass"])
def test_integers_beyond_floats_keep_every_digit(n):
    low = hasattr(sys, "set_int_max_str_digits")
    if low:
        old = sys.get_int_max_str_digits()
        sys.set_int_max_str_digits(640)  # the smallest limit CPython allows
    try:
        assert v.stringify({"k": n}) == f"k {all_digits(n)}\n"
        assert v.stringify({"k": [n, 1]}) == f"k\n  - {all_digits(n)}\n  - 1\n"
        assert v.diff({"k": n}, {"k": n + 1})["changed"] == {"k": {"from": all_digits(n), "to": all_digits(n + 1)}}
    finally:
        if low:
            sys.set_int_max_str_digits(old)


def test_lone_surrogates_become_replacement_characters_everywhere():
    bad = "a\ud800b"
    assert v.stringify({"k": bad}) == "k a\ufffdb\n"
    assert v.stringify({"l": [bad, 1, "c"]}) == "l\n  - a\ufffdb\n  - 1\n  - c\n"
    assert v.stringify({"l": [[bad]]}) == "l\n  - [a\ufffdb]\n"
    assert v.stringify({bad: 1}) == "a\ufffdb 1\n"
    assert v.stringify([bad]) == "[a\ufffdb]"
    assert v.diff({}, {"k": [bad]})["added"] == {"k": ["a\ufffdb"]}


def raiser(exc):
    class Raises:
        def __str__(self):
            raise exc

        def __repr__(self):
            return "Raises()"
    return Raises()


@pytest.mark.parametrize("exc", [KeyboardInterrupt, SystemExit, MemoryError])
def test_interrupts_inside_str_propagate(exc, tmp_path):
    path = tmp_path / "f.volp"
    path.write_text("old 1\n")
    calls = [
        lambda obj: v.stringify({"k": obj}),
        lambda obj: v.stringify({"k": [obj]}),
        lambda obj: v.stringify([{"k": obj}]),
        lambda obj: v.stringify(obj),
        lambda obj: v.diff({"k": obj}, {}),
        lambda obj: v.save(str(path), {"a": {"k": obj}}),
    ]
    for call in calls:
        with pytest.raises(exc):
            call(raiser(exc))
    assert path.read_text() == "old 1\n"


@pytest.mark.parametrize("method", ["__index__", "__float__"])
def test_interrupts_inside_number_hooks_propagate(method):
    def hook(self):
        raise KeyboardInterrupt
    obj = type("Hooked", (), {method: hook})()
    with pytest.raises(KeyboardInterrupt):
        v.stringify({"k": obj})
    with pytest.raises(KeyboardInterrupt):
        v.diff({"k": obj}, {})


def test_ordinary_errors_inside_str_still_give_unprintable():
    seen = []
    old = sys.unraisablehook
    sys.unraisablehook = seen.append
    try:
        assert v.stringify({"k": raiser(ValueError("x"))}) == "k <unprintable Raises object>\n"
        assert v.stringify({"k": raiser(RecursionError())}) == "k <unprintable Raises object>\n"
    finally:
        sys.unraisablehook = old
    assert [type(s.exc_value) for s in seen] == [ValueError, RecursionError]


def test_dict_grown_during_conversion_raises_runtime_error(tmp_path):
    box = {}

    class Grower:
        # Each conversion adds a new entry holding another Grower: without
        # the size check the walk never ends.
        def __str__(self):
            box[f"g{len(box)}"] = Grower()
            return "g"

    for call in (lambda: v.stringify(box), lambda: v.stringify({"outer": box}), lambda: v.stringify([box]),
                 lambda: v.diff(box, {}), lambda: v.save(str(tmp_path / "x.volp"), box)):
        box.clear()
        box["a"] = Grower()
        with pytest.raises(RuntimeError, match="^dictionary changed size during iteration$"):
            call()
    assert not (tmp_path / "x.volp").exists()


def test_resolved_keys_that_share_their_ends_stay_apart():
    # Keys of every length up to past the cache's reach that differ in one
    # byte only (first, middle, last), and non-ASCII keys beside ASCII ones.
    keys = []
    for n in range(1, 40):
        base = "k" * n
        keys.append(base)
        for at in {0, n // 2, n - 1}:
            keys.append(base[:at] + "x" + base[at + 1:])
    keys += ["é", "ée", "kéy", "k\u00e9y" + "k" * 20]
    keys = list(dict.fromkeys(keys))
    # The marker makes the document go through resolution and conversion.
    text = "!active\nm:default:1\n" + "".join(f"s{j}\n" + "".join(f"  {k} {i}\n" for i, k in enumerate(keys)) for j in range(3))
    resolved = v.parse_active(text)
    assert resolved["m"] == 1
    for j in range(3):
        assert resolved[f"s{j}"] == {k: i for i, k in enumerate(keys)}
