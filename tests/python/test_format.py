"""format and to_prompt_block, with property tests of the formatter over
trees written by stringify (comments and blank lines mixed in)."""
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import volp_native as v

FAST = settings(max_examples=200, deadline=None, suppress_health_check=[HealthCheck.too_slow])


@pytest.mark.parametrize("text, expected", [
    ("b 1\na 2", "a 2\nb 1\n"),
    ("B 1\na 2\nc 3", "a 2\nB 1\nc 3\n"),
    ("port:env 80\nport2 1\nname(string) x", "name(string) x\nport:env 80\nport2 1\n"),
    ("server\n    port 80\n    host x\nz 1", "server\n  host x\n  port 80\n\nz 1\n"),
    ("!active\n\n# comment\nb 1\na 2", "!active\n\na 2\nb 1\n"),
    ("#!mode: active\na 1", "a 1\n"),
    ("#!mode:active\na 1", "#!mode:active\n\na 1\n"),
    ("text |\n  one\n\n  # two\n  three", "text |\n  one\n  # two\n  three\n"),
    ("text |+\n    a\n      b\n    c", "text |+\n  a\n    b\n  c\n"),
    ("servers\n  - name web\n    port 80\n  - name db", "servers\n  - name web\n    port 80\n  - name db\n"),
    ("  a 1\nb 2", "b 2\n"),
    ("!llm\n!tool\n", "!llm\n!tool\n"),
    ("", "\n"),
    ("# only\n\n// comments\n", "\n"),
])
def test_format_cases(text, expected):
    assert v.format(text) == expected


def test_format_by_keyword_and_signature():
    assert v.format(text="b 1\na 2") == "a 2\nb 1\n"
    assert v.format.__text_signature__ == "(text)"
    with pytest.raises(TypeError, match="^argument 'text': 'bytes' object cannot be converted to 'PyString'$"):
        v.format(b"a 1")


def test_format_mended_cases_keep_the_tree():
    # Lines under an item stay with it; a "|+" block keeps its lines; a comment
    # at the left margin does not cut a section short.
    for text in ("servers\n  - name web\n    port 80\n  - name db\n",
                 "text |+\n  a\n    b\n  c\nz 1\n",
                 "a\n  x 1\n# note\n  y 2\n"):
        assert v.parse(v.format(text)) == v.parse(text)


def test_format_sort_key_is_python_lower():
    keys = ["\u0130x", "ia", "\u03b1\u03c3", "\u0391\u03a3", "Zeta", "alpha", "\u1e9e", "ss"]
    out = v.format("".join(f"{k} {i}\n" for i, k in enumerate(keys)))
    got = [line.split(" ")[0] for line in out.splitlines()]
    assert got == sorted(keys, key=lambda k: k.lower().encode())


def test_prompt_block():
    assert v.to_prompt_block("  x  ") == "Memory (VOLP):\n```volp\nx\n```"
    assert v.to_prompt_block("x", "Core memory").startswith("Core memory (VOLP):\n")
    assert v.to_prompt_block(label=" L ", text="a 1\n") == " L  (VOLP):\n```volp\na 1\n```"
    assert v.to_prompt_block.__text_signature__ == '(text, label="Memory")'
    with pytest.raises(TypeError, match="^argument 'label': "):
        v.to_prompt_block("x", None)
    with pytest.raises(TypeError):
        v.to_prompt_block()


# --- properties -------------------------------------------------------------

# Keys the parser reads back as written: a letter first (never a dash, bang,
# comment or reserved name), no whitespace or key delimiters. Letters with
# special lower-casing are mixed in.
LETTERS = "abcxyzABCXYZ\u0130\u03a3\u03c3\u03c2\u00df\u1e9e\u00c9\u00e9\u212a\u2126\u01c5\u023a"
keys = st.builds(lambda first, rest: first + rest, st.sampled_from(LETTERS),
                 st.text(LETTERS + "0123456789_-.", max_size=5))

# Values: anything on one line, including comment marks, bars and Unicode
# spaces (the formatter keeps the line text as it is).
LINE_CHARS = "ab Z09 \t|+#/:()[]-'\"!\u00a0\u3000\u2028\u00e9\u03a3"
line_text = st.text(LINE_CHARS, max_size=12)
# A multi-line text (written as a "|" block); a line reading "###" would open
# a comment region, which the parser honours inside blocks too.
block_text = st.lists(line_text, min_size=2, max_size=5).map("\n".join).filter(
    lambda s: all(line.strip() != "###" for line in s.split("\n")))

scalars = st.one_of(
    st.integers(min_value=-2**63, max_value=2**63 - 1),
    st.floats(allow_nan=False, allow_infinity=False),
    st.booleans(),
    st.none(),
    line_text,
)
# Inside lists every value is written on one line, so texts hold no newline.
item_objects = st.dictionaries(keys, st.one_of(scalars, st.lists(scalars, max_size=3)), min_size=1, max_size=4)
list_items = st.one_of(scalars, item_objects, st.lists(scalars, max_size=3))

trees = st.recursive(
    st.dictionaries(keys, st.one_of(scalars, block_text, st.lists(list_items, max_size=4)), max_size=4),
    lambda children: st.dictionaries(keys, st.one_of(children, scalars, block_text,
                                                     st.lists(list_items, max_size=4)), max_size=4),
    max_leaves=12,
)


def indent_of(line: str) -> int:
    return len(line) - len(line.lstrip(" "))


def is_dash(line: str) -> bool:
    return line.lstrip(" ").startswith("-")


@st.composite
def documents(draw):
    """stringify output of a tree, some "|" blocks turned into "|+" blocks with
    extra indentation, and comments and blank lines mixed in."""
    lines = v.stringify(draw(trees)).split("\n")
    i = 0
    while i < len(lines):
        line = lines[i]
        if (line.endswith(" |") and not is_dash(line) and i + 1 < len(lines)
                and indent_of(lines[i + 1]) > indent_of(line) and draw(st.booleans())):
            lines[i] = line + "+"
            j = i + 1
            while j < len(lines) and lines[j] and indent_of(lines[j]) > indent_of(line):
                lines[j] = " " * draw(st.integers(0, 4)) + lines[j]
                j += 1
            i = j
        else:
            i += 1

    out = []
    for i, line in enumerate(lines):
        if draw(st.integers(0, 5)) == 0:
            out.append(draw(st.sampled_from(["", "   ", "\t", " \u3000 "])))
        # The parser's look-ahead after an item line or before a dash line
        # reads comments, so a comment there would change the tree itself.
        before_ok = i == 0 or not is_dash(lines[i - 1])
        if before_ok and not is_dash(line) and draw(st.integers(0, 4)) == 0:
            pad = " " * draw(st.integers(0, 8))
            out.append(pad + draw(st.sampled_from(["# ", "// "])) + draw(st.text("abc #|-", max_size=6)))
        out.append(line)
    return "\n".join(out)


@FAST
@given(documents())
def test_format_keeps_the_tree_and_is_stable(text):
    once = v.format(text)
    assert v.parse_to_json(once) == v.parse_to_json(text)
    assert v.format(once) == once
    assert once.endswith("\n") and not once.endswith("\n\n")


@FAST
@given(st.lists(st.text(st.one_of(st.sampled_from("\u03a3\u03c3\u0391\u03b1\u0130iI'\u0301\u00b7\u02b0.Kk"),
                                  st.characters(blacklist_categories=("Z", "C"), blacklist_characters="(:[")),
                        min_size=1, max_size=6).filter(lambda k: k[0] not in "#/-!"),
                min_size=1, max_size=12))
def test_format_sorts_like_python_lower(names):
    out = v.format("".join(f"{k} {i}\n" for i, k in enumerate(names)))
    got = [line.split(" ")[0] for line in out.splitlines()]
    assert got == sorted(names, key=lambda k: k.lower().encode())


@FAST
@given(st.text(st.sampled_from("ab -|+#/!\t\n\r:( \u3000\u00e9"), max_size=80))
def test_format_never_fails(text):
    out = v.format(text)
    assert out.endswith("\n")
    assert v.format(out) == out
