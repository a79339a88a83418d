"""volpl_write and VolplDocument.to_volpl: field lists from keys or specs,
placement and quoting, the errors and their order, hostile inputs, and the
round trip through volpl_parse."""
import decimal
import gc
import inspect
import math

import pytest
from hypothesis import given, settings, strategies as st

import volp_native as v
from conftest import memory_figures

ARITY_ZERO = ("every field would have to be promoted to a block, which leaves the field list at arity 0 (§5.3.4); "
              "the value has no VOLPL rendering")


def raises_volpl(call, kind, message):
    with pytest.raises(v.VolplError) as info:
        call()
    e = info.value
    assert (e.kind, e.line, e.message) == (kind, 0, message)
    assert str(e) == f"VOLPL {kind} at line 0: {message}"
    return e


def test_signature_and_docs():
    assert str(inspect.signature(v.volpl_write)) == "(records, fields=None)"
    assert v.volpl_write.__doc__ == (
        "Serialize records to canonical VOLPL text (§14).\n\n`records` is any iterable of mappings. `fields` declares "
        "the columns and\ntheir order; when omitted, the field list is synthesized from the keys of\nthe records in "
        "first-seen order. Values that have no inline form (objects,\narrays, multi-line strings) are promoted to "
        "`[block]` automatically (§14.3).\nRaises `VolplError` with kind `Unwritable` when a value has no VOLPL\n"
        "rendering at all (§14.3).")
    assert v.VolplDocument.to_volpl.__doc__ == (
        "Canonical VOLPL serialization (§14).\n\nRaises `VolplError` with kind `Unwritable` when a value has no "
        "VOLPL\nrendering (§14.3) — unreachable for a parsed document (§14.1).")
    assert str(inspect.signature(v.VolplDocument.to_volpl)) == "(self, /)"


def test_field_lists_from_keys_and_specs():
    assert v.volpl_write([{"a": 1, "b": "x"}, {"c": True, "a": 2}]) == "!volpl 1\n!fields a; b; c\n1; x; \n2; ; true\n"
    assert v.volpl_write([{"a": 1}], fields=["a", {"name": "n", "block": True}]) == "!volpl 1\n!fields a; n[block]\n1\n"
    assert v.volpl_write(records=({"a": 1, "z": 2} for _ in range(2)), fields=iter(["z", "missing"])) == (
        "!volpl 1\n!fields z; missing\n2; \n2; \n")
    assert v.volpl_write([{"n": "7", "f": 2.5, "s": "x"}], [
        {"name": "n", "type": "int"}, {"name": "f", "type": "float", "block": False}, {"name": "s", "type": None}]) == (
        '!volpl 1\n!fields n(int); f(float); s\n"7"; 2.5; x\n')
    assert v.volpl_write([{"id": 1, "tags": ["a", "b"]}]) == "!volpl 1\n!fields id; tags[block]\n1\n  tags\n    - a\n    - b\n"
    assert v.volpl_write([]) == "!volpl 1\n"
    assert v.volpl_write([], fields=["a"]) == "!volpl 1\n!fields a\n"


@pytest.mark.parametrize("value, line", [
    ("42", '"42"'), ("true", '"true"'), ("a;b", '"a;b"'), ("", '""'), (" pad ", '" pad "'),
    ('say "x"', 'say "x"'), ('"x"; y', "'\"x\"; y'"), ("#tag", '"#tag"'), ("\u00a0nbsp", '"\u00a0nbsp"'),
    (2.0, "2.0"), (1e21, "1000000000000000000000.0"), (-0.5, "-0.5"), (10**30, "1" + "0" * 30 + ".0"),
    (math.nan, ""), (True, "true"), (None, ""), (-(2**63), "-9223372036854775808"),
    (decimal.Decimal("1.5"), "1.5"), ((1, 2), "(1, 2)"), (b"ab", "b'ab'"), (10**400, "1" + "0" * 400),
])
def test_inline_values(value, line):
    assert v.volpl_write([{"v": value, "n": 1}]) == f"!volpl 1\n!fields v; n\n{line}; 1\n"


def test_block_values():
    text = v.volpl_write([{"id": 1, "note": "two\nlines", "meta": {"b": [], "a": {"x": 1.0}}, "t": "it's \"both\""}])
    assert text == ("!volpl 1\n!fields id; note[block]; meta[block]; t\n1; it's \"both\"\n"
                    "  note |+\n    two\n    lines\n  meta\n    a\n      x 1.0\n    b:join\n")


def test_values_without_a_form():
    raises_volpl(lambda: v.volpl_write([{"t": [1]}]), "Unwritable", ARITY_ZERO)
    raises_volpl(lambda: v.volpl_write([{"a": {"x": 1}, "b": "two\nlines"}]), "Unwritable", ARITY_ZERO)
    for value, what in [
        ([[1, 2]], "a list inside a list"),
        ([{}], "an empty object inside a list"),
        (["a\nb"], "a text with no one-line form inside a list"),
        (["issue #1"], "a text with no one-line form inside a list"),
        ([{"k": {"deep": 1}}], "an object inside a list whose values are all nested"),
    ]:
        raises_volpl(lambda: v.volpl_write([{"id": 1, "t": value}]), "Unwritable",
                     f"field `t` holds {what}; the value has no VOLPL rendering")
    raises_volpl(lambda: v.volpl_write([{}]), "Unwritable",
                 "records without any field have no VOLPL rendering; declare at least one field")


def test_block_with_type():
    raises_volpl(lambda: v.volpl_write([{"a": 1}], fields=[{"name": "a", "block": True, "type": "int"}]),
                 "BlockWithType", "field `a` combines `block` with a type")
    assert v.volpl_write([{"a": 1}], fields=[{"name": "a", "block": False, "type": "int"}, {"name": "b", "block": True,
                                                                                              "type": None}])


class Boom:
    def __str__(self):
        raise ValueError("no text")


@pytest.mark.parametrize("call, error, message", [
    (lambda: v.volpl_write(3), TypeError, "'int' object is not iterable"),
    (lambda: v.volpl_write([[1, 2]]), TypeError, "each VOLPL record must be a mapping"),
    (lambda: v.volpl_write(["abc"]), TypeError, "each VOLPL record must be a mapping"),
    (lambda: v.volpl_write([{1: "x"}]), TypeError, "'int' object cannot be converted to 'PyString'"),
    (lambda: v.volpl_write([{"a": [{None: 1}]}]), TypeError, "'NoneType' object cannot be converted to 'PyString'"),
    (lambda: v.volpl_write([{"a": 1}], fields=[3]), TypeError, "field spec must be a str or a dict with a `name` key"),
    (lambda: v.volpl_write([{"a": 1}], fields=[("a",)]), TypeError,
     "field spec must be a str or a dict with a `name` key"),
    (lambda: v.volpl_write([{"a": 1}], fields=[{"block": True}]), TypeError, "field spec dict requires a `name` key"),
    (lambda: v.volpl_write([{"a": 1}], fields=[{"name": 1}]), TypeError, "'int' object cannot be converted to 'PyString'"),
    (lambda: v.volpl_write([{"a": 1}], fields=[{"name": "a", "block": 1}]), TypeError,
     "'int' object cannot be converted to 'PyBool'"),
    (lambda: v.volpl_write([{"a": 1}], fields=[{"name": "a", "type": 5}]), TypeError,
     "'int' object cannot be converted to 'PyString'"),
    (lambda: v.volpl_write([{"a": 1}], fields=7), TypeError, "'int' object is not iterable"),
    # Records are all taken before the fields are read.
    (lambda: v.volpl_write([{"a": 1}, [2]], fields=[3]), TypeError, "each VOLPL record must be a mapping"),
    (lambda: v.volpl_write(), TypeError, "volpl_write() missing 1 required positional argument: 'records'"),
    (lambda: v.volpl_write([], [], 1), TypeError, "volpl_write() takes from 1 to 2 positional arguments but 3 were given"),
])
def test_errors(call, error, message):
    with pytest.raises(error) as info:
        call()
    assert str(info.value) == message


@pytest.mark.filterwarnings("ignore::pytest.PytestUnraisableExceptionWarning")
def test_hostile_records():
    def records():
        yield {"a": 1}
        raise LookupError("midway")

    with pytest.raises(LookupError, match="midway"):
        v.volpl_write(records())
    looped = {"a": 1}
    looped["self"] = looped
    with pytest.raises(RecursionError):
        v.volpl_write([looped])
    listed = [1]
    listed.append(listed)
    with pytest.raises(RecursionError):
        v.volpl_write([{"a": 1, "l": listed}])
    # A generator reusing one dict: each record as it was when yielded.
    def reused():
        row = {}
        for i in range(3):
            row["i"] = i
            row["tags"] = [i] * i
            yield row
    assert v.volpl_write(reused()) == "!volpl 1\n!fields i; tags[block]\n0\n  tags:join\n1\n  tags\n    - 1\n2\n  tags\n    - 2\n    - 2\n"

    # A value whose text conversion changes a record that was already taken.
    first = {"a": "kept"}

    class Meddler:
        def __str__(self):
            first["a"] = "changed"
            first["b"] = 1
            return "m"

    assert v.volpl_write([first, {"a": Meddler()}]) == "!volpl 1\n!fields a\nkept\nm\n"
    # A str() that raises is reported and written as a placeholder, as everywhere.
    assert v.volpl_write([{"a": Boom()}]) == "!volpl 1\n!fields a\n<unprintable Boom object>\n"


def test_mappings_and_keys():
    class Sub(dict):
        pass

    assert v.volpl_write([Sub(x=1), {"x": 2}]) == "!volpl 1\n!fields x\n1\n2\n"
    # Keys whose characters UTF-8 cannot hold become one key; the later wins.
    assert v.volpl_write([{"k\ud800": 1, "k\udc00": 2}]) == "!volpl 1\n!fields k\ufffd\n2\n"
    assert v.volpl_write([{"é": "ü\ud800"}]) == "!volpl 1\n!fields é\nü\ufffd\n"
    # Equal keys made anew for every record are one field.
    assert v.volpl_write([{"".join(["k", "ey"]): i} for i in range(3)]) == "!volpl 1\n!fields key\n0\n1\n2\n"


def test_to_volpl_rewrites_a_parsed_document():
    text = ("!volpl 1\n!fields id(int); name; age(int)[min:0, required]; bio[block]\n1; ada; 36\n  bio |\n"
            "    first line\n    second\n2; 'grace; hopper'; x\n!fields code; ok(bool)\nA1; true\n")
    doc = v.volpl_parse(text)
    out = doc.to_volpl()
    assert out == ("!volpl 1\n!fields id(int); name; age(int)[required, min:0]; bio[block]\n1; ada; 36\n"
                   "  bio |+\n    first line\n    second\n2; \"grace; hopper\"; \n!fields code; ok(bool)\nA1; true\n")
    again = v.volpl_parse(out)
    assert again.records == doc.records and again.record_field_lists == doc.record_field_lists
    assert v.volpl_parse("!volpl 1\n").to_volpl() == "!volpl 1\n"
    assert v.volpl_parse("!volpl 1\n!fields a\n!fields b\n").to_volpl() == "!volpl 1\n!fields a\n"
    with pytest.raises(TypeError, match=r"^to_volpl\(\) takes 0 positional arguments but 1 was given$"):
        doc.to_volpl(1)


@memory_figures
def test_no_reference_leaks():
    records = [{"id": i, "name": f"n{i}", "tags": [i, "x"], "meta": {"k": i}, "f": i / 3} for i in range(100)]
    doc = v.volpl_parse(v.volpl_write(records))

    def rss_kb():
        with open("/proc/self/statm") as f:
            return int(f.read().split()[1]) * 4

    def once():
        v.volpl_write(records)
        v.volpl_write(iter(records), fields=["id", {"name": "tags", "block": True}, "nope"])
        doc.to_volpl()
        with pytest.raises(TypeError):
            v.volpl_write(records + [[1]])
        with pytest.raises(v.VolplError):
            v.volpl_write([{"t": [1]}])

    for _ in range(20):
        once()
    gc.collect()
    before = rss_kb()
    for _ in range(300):
        once()
    gc.collect()
    assert rss_kb() - before < 2048


# --- writable records read back as themselves ------------------------------------------

# Unicode White_Space as the readers trim it.
WS = set("\t\n\x0b\x0c\r \x85\xa0\u1680\u2028\u2029\u202f\u205f\u3000") | {chr(c) for c in range(0x2000, 0x200b)}


def survives_block_form(s):
    """Texts without a one-line form are written as `|+` blocks, which keep
    a line only when it has no whitespace at its ends and does not read as a
    comment."""
    one_line = not (" #" in s or " //" in s or ('"' in s and "'" in s))
    if one_line:
        return True
    return bool(s) and s[0] not in WS and s[-1] not in WS and not s.startswith(("#", "//"))


names = st.from_regex(r"[a-z][a-z0-9_]{0,6}", fullmatch=True)
ints = st.integers(min_value=-(2**63), max_value=2**63 - 1)
floats = st.floats(allow_nan=False, allow_infinity=False)
one_line_texts = st.text(st.characters(blacklist_categories=("Cs",), blacklist_characters="\n"), max_size=12).filter(
    survives_block_form)
block_line = st.text(st.characters(blacklist_categories=("Cs",), blacklist_characters="\n\r"), min_size=1,
                     max_size=10).filter(lambda s: s[0] not in WS and s[-1] not in WS and not s.startswith(("#", "//")))
multi_line_texts = st.lists(block_line, min_size=2, max_size=4).map("\n".join)
scalars = st.one_of(ints, floats, st.booleans(), st.none(), one_line_texts)
# List items: scalars with a one-line form (no quotes, no comment markers),
# and objects of several scalar entries.
item_texts = st.text(st.characters(blacklist_categories=("Cs",), blacklist_characters="\n\"'#/"), max_size=8)
item_objects = st.dictionaries(names, st.one_of(ints, st.booleans(), item_texts.filter(bool)), min_size=2, max_size=4)
items = st.lists(st.one_of(ints, floats, st.booleans(), st.none(), item_texts, item_objects), max_size=5)
trees = st.recursive(st.one_of(scalars, multi_line_texts, items),
                     lambda children: st.dictionaries(names, children, max_size=4), max_leaves=12)
records = st.lists(st.tuples(ints, st.dictionaries(names.filter(lambda n: n != "id"), st.one_of(scalars, trees),
                                                   max_size=5)).map(lambda t: {"id": t[0], **t[1]}),
                   min_size=1, max_size=6)


@settings(max_examples=300, deadline=None)
@given(records)
def test_written_records_read_back(rs):
    text = v.volpl_write(rs)
    doc = v.volpl_parse(text)
    assert doc.diagnostics == []
    keys = list(dict.fromkeys(k for r in rs for k in r))
    assert doc.records == [{k: r.get(k) for k in keys} for r in rs], text
    # A parsed document writes itself back unchanged.
    assert doc.to_volpl() == text


@settings(max_examples=200, deadline=None)
@given(st.lists(st.dictionaries(names, st.one_of(ints, floats, st.booleans(), st.none(), one_line_texts), min_size=1,
                                max_size=4), min_size=1, max_size=5), st.data())
def test_typed_fields_read_back(rs, data):
    keys = list(dict.fromkeys(k for r in rs for k in r))
    types = {k: data.draw(st.sampled_from([None] + (
        ["string"] if all(type(r.get(k)) in (type(None), str) for r in rs) else []) + ([
        "int"] if all(type(r.get(k)) in (int, type(None), str) for r in rs) else []) + (
        ["bool"] if all(type(r.get(k)) in (bool, type(None), str) for r in rs) else [])))
        for k in keys}
    fields = [{"name": k, "type": t} for k, t in types.items()]
    # A text with a carriage return only has a block form; when every field
    # holds one somewhere, no field is left for the field list.
    if all(any("\r" in r[k] for r in rs if isinstance(r.get(k), str)) for k in keys):
        raises_volpl(lambda: v.volpl_write(rs, fields=fields), "Unwritable", ARITY_ZERO)
        return
    text = v.volpl_write(rs, fields=fields)
    doc = v.volpl_parse(text)
    assert doc.diagnostics == []
    assert doc.records == [{k: r.get(k) for k in keys} for r in rs], text
