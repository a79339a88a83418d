"""Properties across the parser and the writers: trees whose values have
unambiguous text forms survive stringify -> parse, and parse_to_json agrees
with the tree parse returns."""
import json
import math
import sys

import pytest
from hypothesis import given, settings, strategies as st

import volp_native as v
from conftest import replace_surrogates

keys = st.from_regex(r"[a-z_][a-z0-9_]{0,7}", fullmatch=True)
words = st.from_regex(r"w[a-z]{0,6}( [a-z]{1,6}){0,3}", fullmatch=True)
scalars = st.one_of(
    st.integers(min_value=-(2**63), max_value=2**63 - 1),
    st.floats(allow_nan=False, allow_infinity=False),
    st.booleans(),
    st.none(),
    words,
    st.lists(words, min_size=2, max_size=4).map("\n".join),  # a "|" block
)
trees = st.recursive(
    st.dictionaries(keys, st.one_of(scalars, st.lists(st.one_of(
        st.integers(min_value=-(2**63), max_value=2**63 - 1), words, st.booleans()), min_size=1, max_size=5)),
        max_size=6),
    lambda children: st.dictionaries(keys, st.one_of(scalars, children), max_size=5),
    max_leaves=40,
)


@settings(max_examples=300, deadline=None)
@given(trees)
def test_stringify_then_parse_gives_the_tree(tree):
    assert v.parse(v.stringify(tree)) == tree


@settings(max_examples=200, deadline=None)
@given(trees)
def test_parse_to_json_matches_parse(tree):
    text = v.stringify(tree)
    assert json.loads(v.parse_to_json(text)) == v.parse(text)
    assert v.from_json(v.parse_to_json(text)) == text


@settings(max_examples=300, deadline=None)
@given(st.text(st.characters(blacklist_categories=("Cs",)), max_size=200))
def test_parse_never_fails_on_any_text(text):
    tree = v.parse(text)
    assert isinstance(tree, dict)
    v.stringify(tree)
    json.loads(v.parse_to_json(text))


# Documents made of the line shapes the parser knows, with few distinct keys,
# so that containers are replaced, re-entered and extended in every order.
line_shapes = st.one_of(
    st.tuples(st.sampled_from(["a", "b", "c", "list", "x"]),
              st.sampled_from(["", " 1", " 2.5", " w", " true", " |", " |+", " null", "(int) 7", ":env HOME",
                               ":random", "[min:1] 3"])).map("".join),
    st.sampled_from(["- 1", "- w", "- a 1", "- b", "- c |", "# note", "", "###", "!active", "- ", "-"]),
)
documents = st.lists(st.tuples(st.integers(0, 8), line_shapes), max_size=40).map(
    lambda lines: "\n".join(" " * indent + text for indent, text in lines))


@settings(max_examples=1000, deadline=None)
@given(documents)
def test_direct_python_tree_matches_the_core_tree(text):
    # parse builds Python objects directly; parse_to_json goes through the
    # core's tree. Both must see the same document.
    assert v.parse(text) == json.loads(v.parse_to_json(text))


json_scalars = st.one_of(
    st.integers(min_value=-(2**63), max_value=2**64),
    st.floats(allow_nan=False, allow_infinity=False),
    st.booleans(),
    st.none(),
    st.text(st.characters(blacklist_categories=("Cs",)), max_size=12),
    st.sampled_from(["a\nb", "x\r\ny\n", "\n", "line\n\nend"]),
)
json_trees = st.recursive(
    json_scalars,
    lambda children: st.one_of(
        st.lists(children, max_size=4),
        st.dictionaries(st.text(st.characters(blacklist_categories=("Cs",)), max_size=6), children, max_size=5),
    ),
    max_leaves=30,
)


@settings(max_examples=1000, deadline=None)
@given(json_trees)
def test_stringify_writes_what_the_tree_writer_writes(obj):
    # stringify writes plain dicts, lists and scalars directly; from_json
    # reads the same data into a tree and writes that. Both must agree.
    assert v.stringify(obj) == v.from_json(json.dumps(obj))


# Text with lone surrogates anywhere (keys, values, list items): the writers
# put U+FFFD for each, on every path, as if the text had held U+FFFD.
any_text = st.text(st.one_of(st.characters(exclude_categories=()), st.sampled_from("\ud800\udfff\n")), max_size=8)
surrogate_trees = st.recursive(
    st.one_of(any_text, st.integers(), st.none(), st.lists(st.one_of(any_text, st.integers()), max_size=4)),
    lambda inner: st.one_of(st.lists(inner, max_size=4), st.dictionaries(any_text, inner, max_size=4)),
    max_leaves=20,
)


@settings(max_examples=200, deadline=None)
@given(st.dictionaries(any_text, surrogate_trees, max_size=5))
def test_lone_surrogates_are_written_as_replacement_characters(tree):
    clean = replace_surrogates(tree)
    assert v.stringify(tree) == v.stringify(clean)
    assert v.diff(tree, {}) == v.diff(clean, {})


# A str that is not ASCII is read from its own characters (one, two or four
# bytes each) a segment at a time; the result must be the one the core gives
# for the UTF-8 text, across many segments, and the str must not be left
# holding a UTF-8 copy of itself.
@pytest.mark.parametrize("extra", ["\u00e9\u00ff", "\u00e9\u6771\u4eac", "\u00e9\U0001f600", "\u6771"])
def test_non_ascii_text_parses_as_its_utf8_does(extra):
    lines = []
    for i in range(6000):
        lines.append(f"key{i % 37}{extra[i % len(extra)]} value {i} {extra * (i % 5)} # note")
        lines.append(f"  nested{extra} {i}.5")
        lines.append(f"  list{i % 3}")
        lines.append(f"    - {extra}{i}")
        lines.append("    - " + "x" * (i % 70) + extra)
        if i % 97 == 0:
            lines.append("block |")
            lines.extend(f"  {extra} line {k}" for k in range(i % 11))
            lines.append("\r")
    text = "\n".join(lines)
    assert len(text.encode()) > 4 * 65536
    before = sys.getsizeof(text)
    tree = v.parse(text)
    assert sys.getsizeof(text) == before  # (parse_to_json below keeps one)
    assert tree == json.loads(v.parse_to_json(text))
    assert v.parse(text) == tree  # read from the UTF-8 form the str now keeps


@settings(max_examples=300, deadline=None)
@given(st.lists(st.tuples(st.integers(0, 6), st.sampled_from(
    ["a", "b 1", "\u00e9 \u00ff", "\u6771 \u4eac", "\U0001f600 x", "- \u00e9", "- a 1", "t |", "# \u6771", "",
     "!active", "k:env \u00e9"])), max_size=40))
def test_non_ascii_documents_match_the_core_tree(lines):
    text = "\n".join(" " * indent + line for indent, line in lines)
    assert v.parse(text) == json.loads(v.parse_to_json(text))


def test_lone_surrogate_after_many_segments_is_still_an_error():
    with pytest.raises(UnicodeEncodeError):
        v.parse("\u00e9 1\n" * 100000 + "a \udc80\n")


# Texts that are not ASCII become str objects of the narrowest kind that
# holds them, as CPython's own decoder makes them (a wider kind would compare
# unequal): characters on both sides of every width, alone and mixed, as
# values, list items and keys.
@pytest.mark.parametrize("chars", [
    "\u007f\u0080", "\u00ff", "\u00e9a", "\u0100", "\u07ff\u0800", "\uffff", "\ue000", "\U00010000",
    "\U0010ffff", "\u00e9\u6771", "\u00e9\U0001f600", "\u6771\U0001f600", "a" * 40 + "\u00e9" + "b" * 40,
])
def test_non_ascii_values_are_canonical_str(chars):
    for text in (f"k {chars}\n", f"k\n  - {chars}\n  - {chars}\n", f"{chars} 1\n", f"l\n  - a {chars}\n    b 1\n"):
        tree = v.parse(text)
        assert tree == json.loads(v.parse_to_json(text))
    assert v.parse(f"k x{chars}y")["k"] == f"x{chars}y"


# Long texts read sixteen bytes at a time: runs of ASCII of every length
# around a block, broken by characters of every width, in values, list items,
# block lines and keys, come back whole and of the narrowest kind.
@settings(max_examples=300, deadline=None)
@given(st.lists(st.tuples(st.integers(0, 40), st.sampled_from(["\u00e9", "\u00ff", "\u0100", "\u6771", "\U0001f600"])),
                min_size=1, max_size=6), st.integers(0, 40))
def test_long_non_ascii_texts_come_back_whole(pieces, tail):
    text = "".join("a" * run + char for run, char in pieces) + "b" * tail
    doc = f"k {text}\nl\n  - {text}\nt |\n  {text}\n  {text}\n{text} 1\n"
    assert v.parse(doc) == {"k": text, "l": [text], "t": f"{text}\n{text}", text: 1}
    assert v.parse(doc) == json.loads(v.parse_to_json(doc))


# Texts of lines that are not ASCII are taken from the str's own characters,
# found by counting the characters before them: lines of every kind of
# character, Unicode spaces around values, comments, quotes and CRLF line
# ends, over many segments, read as the core parser reads their UTF-8 (a
# copy of the text, so that the parse never meets a UTF-8 form kept on it).
def core_tree(text):
    return json.loads(v.parse_to_json((text + "x")[:-1]))


fragments = st.sampled_from(["a", "bc", " ", "\u00e9", "\u00ff", "\u0100", "\u6771", "\U0001f600", "\u3000",
                             "\u00a0", " # c\u00e9", " // d", "'", '"', "\t", "1", ".", "-"])
segment_lines = st.lists(st.tuples(st.integers(0, 3), st.sampled_from(["k", "\u00e9k", "- ", "- k ", "l"]),
                                   st.lists(fragments, max_size=12).map("".join)), min_size=1, max_size=30)


@settings(max_examples=300, deadline=None)
@given(segment_lines, st.sampled_from(["\n", "\r\n"]))
def test_texts_taken_from_the_str_match_the_core_tree(lines, end):
    doc = end.join(" " * (2 * depth) + f"{head} {body}" for depth, head, body in lines)
    assert v.parse(doc) == core_tree(doc)


@pytest.mark.parametrize("end", ["\n", "\r\n"])
def test_texts_taken_from_the_str_across_segments(end):
    texts = ["plain", "Z\u00fcrich n\u00e4chste", "\u6771\u4eac \u5927\u962a", "\U0001f600 x \u00e9",
             "'\u00e9 quoted'", "\u3000\u00e9 spaced\u3000", "\u00e9 # comment \u6771", "\u0100" * 70]
    lines = []
    for i in range(6000):
        t = texts[i % len(texts)]
        lines.append(f"k{i} {t}" if i % 3 else f"l{i}{end}  - {t}{end}  - x{i}")
    doc = end.join(lines) + end
    assert len(doc.encode()) > 3 * 65536
    assert v.parse(doc) == core_tree(doc)
