"""diff and diff_json: top-level comparison with strict deep equality."""
import json
import math

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import volp_native as v
from conftest import replace_surrogates

FAST = settings(max_examples=200, deadline=None, suppress_health_check=[HealthCheck.too_slow])

EMPTY = {"added": {}, "removed": {}, "changed": {}, "unchanged": []}


def strict_equal(x, y) -> bool:
    """The diff's equality: same type, floats by IEEE rules, containers deep."""
    if type(x) is not type(y):
        return False
    if isinstance(x, dict):
        return x.keys() == y.keys() and all(strict_equal(x[k], y[k]) for k in x)
    if isinstance(x, list):
        return len(x) == len(y) and all(strict_equal(a, b) for a, b in zip(x, y))
    return x == y


@pytest.mark.parametrize("a, b, expected", [
    ({}, {}, EMPTY),
    ({"x": 1}, {"x": 1.0}, {**EMPTY, "changed": {"x": {"from": 1, "to": 1.0}}}),
    ({"x": 1}, {"x": True}, {**EMPTY, "changed": {"x": {"from": 1, "to": True}}}),
    ({"z": 0.0}, {"z": -0.0}, {**EMPTY, "unchanged": ["z"]}),
    ({"cfg": {"p": 1, "q": 2}}, {"cfg": {"q": 3, "p": 1}},
     {**EMPTY, "changed": {"cfg": {"from": {"p": 1, "q": 2}, "to": {"p": 1, "q": 3}}}}),
    ({"l": [1, 2]}, {"l": [2, 1]}, {**EMPTY, "changed": {"l": {"from": [1, 2], "to": [2, 1]}}}),
    ({"a": 1, "b": "x"}, {}, {**EMPTY, "removed": {"a": 1, "b": "x"}}),
    ({}, {"a": None}, {**EMPTY, "added": {"a": None}}),
    ({"b": 1, "a": 1, "ab": 1, "\u00e9": 1, "B": 1}, {"ab": 1, "\u00e9": 1, "a": 1, "b": 1, "B": 1},
     {**EMPTY, "unchanged": ["B", "a", "ab", "b", "\u00e9"]}),
    (1, {"a": 1}, {**EMPTY, "added": {"a": 1}}),
    ({"a": 1}, [1, 2], {**EMPTY, "removed": {"a": 1}}),
])
def test_diff_cases(a, b, expected):
    got = v.diff(a, b)
    assert got == expected
    assert list(got) == ["added", "removed", "changed", "unchanged"]


def test_diff_nan_never_equal():
    nan = float("nan")
    doc = {"k": 1, "n": nan, "deep": [{"x": nan}]}
    got = v.diff(doc, doc)
    assert got["unchanged"] == ["k"]
    assert set(got["changed"]) == {"n", "deep"}
    assert math.isnan(got["changed"]["n"]["from"])


def test_diff_arguments():
    assert v.diff(b={"a": 1}, a={}) == {**EMPTY, "added": {"a": 1}}
    with pytest.raises(TypeError):
        v.diff({"a": {1: 2}}, {})
    with pytest.raises(TypeError):
        v.diff({}, [{"k": {(1,): 2}}])
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'b'"):
        v.diff({})
    assert v.diff.__text_signature__ == "(a, b)"
    assert v.diff_json.__text_signature__ == "(text_a, text_b)"


def test_diff_json():
    out = v.diff_json("a 1\nb\n  c 2\nd x", "a 1\nb\n  c 3\ne y")
    assert out == ('{"added":{"e":"y"},"changed":{"b":{"from":{"c":2},"to":{"c":3}}},'
                   '"removed":{"d":"x"},"unchanged":["a"]}')
    assert v.diff_json("", "") == '{"added":{},"changed":{},"removed":{},"unchanged":[]}'
    # Directives are read, markers are not resolved.
    assert json.loads(v.diff_json("!active\nh:env HOME", "h HOME"))["unchanged"] == ["h"]
    with pytest.raises(TypeError, match="^argument 'text_b': "):
        v.diff_json("a 1", None)


# --- properties -------------------------------------------------------------

# Texts may hold lone surrogates, which the conversion turns into U+FFFD.
texts = st.text(st.one_of(st.characters(exclude_categories=()), st.sampled_from("\ud800\udc00")), max_size=4)
scalars = st.one_of(st.integers(min_value=-2**63, max_value=2**63 - 1), st.floats(), st.booleans(), st.none(),
                    texts)
values = st.recursive(scalars, lambda inner: st.one_of(st.lists(inner, max_size=3),
                                                       st.dictionaries(texts, inner, max_size=3)),
                      max_leaves=6)
docs = st.dictionaries(st.sampled_from("abcdefgh"), values, max_size=6)


@FAST
@given(docs, docs)
def test_diff_partitions_the_keys(a, b):
    got = v.diff(a, b)
    a, b = replace_surrogates(a), replace_surrogates(b)
    unchanged = [k for k in a if k in b and strict_equal(a[k], b[k])]
    assert got["unchanged"] == sorted(unchanged, key=lambda k: k.encode())
    assert set(got["removed"]) == a.keys() - b.keys()
    assert set(got["added"]) == b.keys() - a.keys()
    assert set(got["changed"]) == {k for k in a.keys() & b.keys() if k not in unchanged}
    for k, value in got["removed"].items():
        # repr compares structure and keeps NaN (which equals nothing) visible.
        assert type(value) is type(a[k]) and repr(value) == repr(a[k])
    for k, change in got["changed"].items():
        assert set(change) == {"from", "to"}
        assert repr(change["from"]) == repr(a[k]) and repr(change["to"]) == repr(b[k])


@FAST
@given(st.dictionaries(st.sampled_from(["a", "b", "c"]), st.sampled_from(["1", "1.0", "true", "x", "|"]), max_size=3),
       st.dictionaries(st.sampled_from(["a", "b", "c"]), st.sampled_from(["1", "1.0", "true", "x", "|"]), max_size=3))
def test_diff_json_matches_diff_of_parsed(a, b):
    text_a = "".join(f"{k} {val}\n" for k, val in a.items())
    text_b = "".join(f"{k} {val}\n" for k, val in b.items())
    assert json.loads(v.diff_json(text_a, text_b)) == json.loads(json.dumps(v.diff(v.parse(text_a), v.parse(text_b))))
