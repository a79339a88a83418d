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
    ("#!mode: active\na 1", "#!mode:active\n\na 1\n"),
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
        if draw(st.integers(0, 4)) == 0:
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


# --- flags and comments keep their meaning ----------------------------------

FLAG_BITS = 0x01 | 0x02 | 0x10 | 0x20 | 0x40  # active, lock, tool, schema, llm


def flags(text):
    return v.compile(text)[6] & FLAG_BITS


@pytest.mark.parametrize("text, expected", [
    ("!llm\n#!mode:active\n  !lock\nb 1", "!llm\n#!mode:active\n!lock\n\nb 1\n"),
    ("a 1\n#!mode:active\nb 2", "#!mode:active\n\na 1\nb 2\n"),
    ("#!mode:active\n#!mode:static\na 1", "a 1\n"),
    ("#!mode: active\na 1", "#!mode:active\n\na 1\n"),
    ("!active\n#!mode: static\nb 1\n!active\n!tool\na 2", "!active\n!tool\n\na 2\nb 1\n"),
    ("x\n!schema\n  a 1\nt |\n  one\n  !lock\n  two", "!schema\n!lock\n\nt |\n  one\n  two\n\nx\n  a 1\n"),
    # A dash line at column 0 after a bare top-level key makes it an empty
    # list; without it the key would read as an empty object.
    ("a\n- hidden\n", "a\n- hidden\n"),
    ("b 1\na\n###\nx 2\n###\n- hidden\n", "a\n- hidden\n\nb 1\n"),
    # After a key with a value the dash line means nothing and goes.
    ("a 1\n- x\n", "a 1\n"),
])
def test_format_keeps_the_flags_and_what_the_text_reads(text, expected):
    out = v.format(text)
    assert out == expected
    assert flags(out) == flags(text)
    assert v.parse(out) == v.parse(text)
    assert v.format(out) == out


def test_a_comment_does_not_make_a_list_disappear():
    text = "servers\n  # primary\n  - a.example\n  - b.example\n"
    assert v.parse(text) == {"servers": ["a.example", "b.example"]}
    assert v.parse(v.format(text)) == v.parse(text)
    item = "l\n  - name web\n    # port below\n    port 80\n"
    assert v.parse(item) == {"l": [{"name": "web", "port": 80}]}


# Documents as people write them: levels indented by their own width, lists
# of scalars and of small objects, "|" and "|+" blocks, hints and markers on
# key lines; then comments, blank lines, "###" regions and flag lines
# anywhere, at any indentation.
doc_keys = st.sampled_from(["a", "B", "b", "host", "Host", "port", "name", "x1", "\u00e9t\u00e9", "\u0130d", "list"])
doc_values = st.one_of(
    st.sampled_from(["1", "-7", "2.5", "true", "null", "web", "\"quoted # text\"", "a # trailing", "x//y",
                     "'s'", "1e3", "007", "|x", "- not an item"]),
    st.text("abz09 .:-_", min_size=1, max_size=8).map(str.strip).filter(lambda s: s and s not in ("|", "|+")),
)
key_suffixes = st.sampled_from(["", "", "", "(int)", "(string)", ":env", ":env:default", "[min:1]", "(float)[max:9]"])
list_suffixes = st.sampled_from(["", "", "", ":join", ":unique"])
block_lines = st.lists(st.text("abc xyz-#:", min_size=1, max_size=10).map(str.strip).filter(
    lambda s: s and not s.startswith(("#", "//", "!")) and s != "###"), min_size=1, max_size=4)


def doc_entries(depth):
    scalar = st.tuples(st.just("scalar"), doc_keys, key_suffixes, doc_values)
    block = st.tuples(st.just("block"), doc_keys, st.sampled_from(["|", "|+"]), block_lines,
                      st.lists(st.integers(0, 3), max_size=4))
    item = st.one_of(
        st.tuples(st.just("plain"), doc_values),
        st.tuples(st.just("object"), doc_keys, doc_values,
                  st.lists(st.tuples(doc_keys, doc_values), min_size=1, max_size=3)),
    )
    lst = st.tuples(st.just("list"), doc_keys, list_suffixes, st.integers(1, 4), st.lists(item, min_size=1, max_size=4))
    kinds = [scalar, block, lst]
    if depth < 3:
        kinds.append(st.tuples(st.just("object"), doc_keys, st.integers(1, 4), st.deferred(lambda: doc_entries(depth + 1))))
    return st.lists(st.one_of(*kinds), max_size=5)


def render(entries, indent, out):
    pad = " " * indent
    for entry in entries:
        kind, key = entry[0], entry[1]
        if kind == "scalar":
            out.append(f"{pad}{key}{entry[2]} {entry[3]}")
        elif kind == "block":
            out.append(f"{pad}{key} {entry[2]}")
            extras = entry[4] + [0] * len(entry[3])
            for line, extra in zip(entry[3], extras):
                out.append(" " * (indent + 2 + (extra if entry[2] == "|+" else 0)) + line)
        elif kind == "list":
            step = entry[3]
            out.append(f"{pad}{key}{entry[2]}")
            for item in entry[4]:
                if item[0] == "plain":
                    out.append(f"{pad}{' ' * step}- {item[1]}")
                else:
                    out.append(f"{pad}{' ' * step}- {item[1]} {item[2]}")
                    for k, val in item[3]:
                        out.append(f"{pad}{' ' * (step + 2)}{k} {val}")
        else:
            out.append(f"{pad}{key}")
            render(entry[3], indent + entry[2], out)


decorations = st.one_of(
    st.sampled_from(["", "   ", "\t", " \u3000 "]),
    st.tuples(st.integers(0, 10), st.sampled_from(["# ", "// ", "#"]), st.text("abc #|-!:", max_size=6)).map(
        lambda t: " " * t[0] + t[1] + t[2]),
    st.tuples(st.integers(0, 10), st.sampled_from(["!llm", "!lock", "!tool", "!schema", "!active", "#!mode:active",
                                                   "#!mode: static", "#!mode: active", "#!mode:"])).map(
        lambda t: " " * t[0] + t[1]),
    st.lists(st.sampled_from(["- hidden", "  k 1", "x", "  - y |"]), max_size=3).map(
        lambda lines: "\n".join(["###", *lines, "###"])),
)


@st.composite
def written_documents(draw):
    lines = []
    render(draw(doc_entries(0)), 0, lines)
    out = []
    for line in lines + [None]:
        while draw(st.integers(0, 3)) == 3:
            out.append(draw(decorations))
        if line is not None:
            out.append(line)
    return "\n".join(out)


@FAST
@given(written_documents())
def test_format_of_written_documents_reads_the_same(text):
    once = v.format(text)
    assert v.parse(once) == v.parse(text)
    assert flags(once) == flags(text)
    assert v.format(once) == once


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
