"""The VOLPL surface: registration, VolplError, the whole-text functions and
the VolplDocument class."""
import gc
import inspect
import json

import pytest

import volp_native as v
from conftest import SANITIZED

VOLPL_NAMES = [
    "VolplError", "VolplDocument", "VolplRecord", "VolplStream", "VolplFileStream",
    "volpl_parse", "volpl_load", "volpl_stream", "volpl_stream_records", "volpl_stream_file",
    "volpl_stream_file_records", "volpl_to_json", "volpl_to_ndjson", "volpl_write",
    "VOLPL_VERSION", "MAX_VOLPL_RECORD_BYTES", "MAX_VOLPL_FIELDS", "MAX_VOLPL_FIELD_NAME_BYTES",
    "MAX_VOLPL_FIELD_LISTS", "MAX_VOLPL_RECORDS",
]

SAMPLE = "\n".join([
    "!volpl 1",
    "# people",
    "!fields id(int); name; age(int)[min:0, required]; bio[block]",
    "1; ada; 36",
    "  bio |",
    "    first line",
    "    second line",
    "2; 'grace; hopper'; x",
    "!fields code; ok(bool)",
    "A1; true",
    "",
])


def raises_volpl(call, kind, line, message):
    with pytest.raises(v.VolplError) as info:
        call()
    e = info.value
    assert (e.kind, e.line, e.message) == (kind, line, message)
    assert str(e) == f"VOLPL {kind} at line {line}: {message}"
    assert isinstance(e, ValueError)
    return e


def test_registration_order_and_constants():
    present = [name for name in vars(v) if name in VOLPL_NAMES]
    assert present == [name for name in VOLPL_NAMES if hasattr(v, name)]
    assert {"VolplError", "VolplDocument", "VolplRecord", "volpl_parse", "volpl_load",
            "volpl_to_json", "volpl_to_ndjson"} <= set(present)
    assert (v.VOLPL_VERSION, v.MAX_VOLPL_RECORD_BYTES, v.MAX_VOLPL_FIELDS, v.MAX_VOLPL_FIELD_NAME_BYTES,
            v.MAX_VOLPL_FIELD_LISTS, v.MAX_VOLPL_RECORDS) == (1, 16777216, 4096, 255, 65536, 16777216)


def test_error_type():
    assert issubclass(v.VolplError, ValueError)
    assert v.VolplError.__module__ == "volp_native"
    assert v.VolplError.__qualname__ == "VolplError"
    assert v.VolplError.__doc__ == "VOLPL hard error (VOLPL-1 §11.1). Carries `kind`, `line` and `message`."
    raises_volpl(lambda: v.volpl_parse("!volpl 1\nx"), "NoFieldList", 2, "record line with no `!fields` in effect")
    raises_volpl(lambda: v.volpl_parse(""), "MissingPrologue", 1, "document has no `!volpl <version>` prologue")


@pytest.mark.parametrize("name, signature, doc", [
    ("volpl_parse", "(text, *, validate=False)",
     "Parse a whole VOLPL document (§4–§10).\n\n`validate=True` turns on the §8.4 validating mode, which reports"
     " declared\nconstraint violations as `ConstraintViolation` diagnostics.\nRaises `VolplError` on any §11.1"
     " hard error."),
    ("volpl_load", "(file_path, *, validate=False)", "Read a `.volpl` file and parse it (§4–§10)."),
    ("volpl_to_json", "(text, *, validate=False)", "VOLPL text → canonical JSON array (§12.1)."),
    ("volpl_to_ndjson", "(text, *, validate=False)", "VOLPL text → canonical NDJSON (§12.2), one object per line."),
])
def test_function_signatures_and_docs(name, signature, doc):
    fn = getattr(v, name)
    assert str(inspect.signature(fn)) == signature
    assert fn.__doc__ == doc


@pytest.mark.parametrize("call, message", [
    (lambda: v.volpl_parse("x", True), "volpl_parse() takes 1 positional argument but 2 were given"),
    (lambda: v.volpl_parse("x", validate=1), "argument 'validate': 'int' object cannot be converted to 'PyBool'"),
    (lambda: v.volpl_parse("x", validate=None), "argument 'validate': 'NoneType' object cannot be converted to 'PyBool'"),
    (lambda: v.volpl_parse(b"x"), "argument 'text': 'bytes' object cannot be converted to 'PyString'"),
    (lambda: v.volpl_parse(), "volpl_parse() missing 1 required positional argument: 'text'"),
    (lambda: v.volpl_parse("x", strict=True), "volpl_parse() got an unexpected keyword argument 'strict'"),
    (lambda: v.volpl_load(1), "argument 'file_path': 'int' object cannot be converted to 'PyString'"),
    (lambda: v.volpl_to_json(None), "argument 'text': 'NoneType' object cannot be converted to 'PyString'"),
    (lambda: v.volpl_to_ndjson("x", "y"), "volpl_to_ndjson() takes 1 positional argument but 2 were given"),
])
def test_argument_errors(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


def test_parse_by_keyword_and_validate():
    doc = v.volpl_parse(text=SAMPLE, validate=True)
    assert [d["kind"] for d in doc.diagnostics] == ["CastFailed", "ConstraintViolation"]
    assert [d["kind"] for d in v.volpl_parse(SAMPLE).diagnostics] == ["CastFailed"]


def test_document_members():
    doc = v.volpl_parse(SAMPLE)
    assert doc.version == 1
    assert len(doc) == 3
    assert doc.records == [
        {"id": 1, "name": "ada", "age": 36, "bio": "first line\nsecond line"},
        {"id": 2, "name": "grace; hopper", "age": None, "bio": None},
        {"code": "A1", "ok": True},
    ]
    assert list(doc) == doc.records
    assert doc[-1] == {"code": "A1", "ok": True}
    assert doc.record_lines == [4, 8, 10]
    assert doc.record_field_lists == [0, 0, 1]
    assert doc.diagnostics == [
        {"record_index": 1, "line": 8, "kind": "CastFailed", "message": "field `age`: `x` is not a valid int"},
    ]
    assert list(doc.diagnostics[0]) == ["record_index", "line", "kind", "message"]
    assert repr(doc) == "<VolplDocument version=1 records=3 field_lists=2 diagnostics=1>"
    assert json.loads(doc.to_json()) == doc.records
    assert doc.to_json() == v.volpl_to_json(SAMPLE)
    assert doc.to_ndjson() == v.volpl_to_ndjson(SAMPLE)
    assert doc.to_ndjson().splitlines() == [json.dumps(r, sort_keys=True, separators=(",", ":")) for r in doc.records]


def test_field_list_shapes():
    doc = v.volpl_parse(SAMPLE)
    lists = doc.field_lists
    assert [(fl["line"], fl["arity"], len(fl["fields"])) for fl in lists] == [(3, 3, 4), (9, 2, 2)]
    assert list(lists[0]) == ["line", "arity", "fields"]
    age = lists[0]["fields"][2]
    assert age == {"name": "age", "type": "int", "block": False, "required": True, "readonly": False,
                   "min": 0.0, "max": None, "pattern": None, "enum": None}
    assert list(age) == ["name", "type", "block", "required", "readonly", "min", "max", "pattern", "enum"]
    assert lists[0]["fields"][3]["block"] is True
    other = v.volpl_parse("!volpl 1\n!fields a[type:float, enum:x|y, pattern:^a, readonly, max:9]\n")
    assert other.field_lists[0]["fields"][0] == {
        "name": "a", "type": "float", "block": False, "required": False, "readonly": True, "min": None,
        "max": 9.0, "pattern": "^a", "enum": ["x", "y"]}
    assert doc.field_list_for(2) == lists[1]
    assert doc.field_list_for(0) == lists[0]
    assert doc.field_list_for(3) is None
    assert doc.field_list_for(10**6) is None
    assert doc.field_list_for(10**30) is None
    assert doc.field_list_for(index=True) == lists[0]  # through __index__


def test_documents_lists_are_fresh_but_records_list_is_cached():
    doc = v.volpl_parse(SAMPLE)
    assert doc.records is doc.records
    assert doc[0] is not doc[0]
    assert doc.diagnostics is not doc.diagnostics
    assert doc.field_lists is not doc.field_lists
    doc.records[0]["id"] = 99
    doc.records.append("extra")
    assert doc.records[0]["id"] == 99 and list(doc)[-1] == "extra"
    assert doc[0]["id"] == 1  # converts afresh
    assert json.loads(doc.to_json())[0]["id"] == 1  # exports use the stored values


@pytest.mark.parametrize("call, error, message", [
    (lambda d: d[3], IndexError, "VOLPL record index out of range"),
    (lambda d: d[-4], IndexError, "VOLPL record index out of range"),
    (lambda d: d[2**70], IndexError, "VOLPL record index out of range"),
    (lambda d: d["0"], TypeError, "argument 'index': 'str' object cannot be interpreted as an integer"),
    (lambda d: d[0:1], TypeError, "argument 'index': 'slice' object cannot be interpreted as an integer"),
    (lambda d: d.field_list_for(-1), TypeError, "argument 'index': can't convert negative int to unsigned"),
    (lambda d: d.field_list_for(1.0), TypeError, "argument 'index': 'float' object cannot be interpreted as an integer"),
    (lambda d: d.field_list_for(), TypeError, "field_list_for() missing 1 required positional argument: 'index'"),
    (lambda d: d.to_json(1), TypeError, "to_json() takes 0 positional arguments but 1 was given"),
])
def test_document_errors(call, error, message):
    doc = v.volpl_parse(SAMPLE)
    with pytest.raises(error) as info:
        call(doc)
    assert str(info.value) == message


def test_empty_document():
    doc = v.volpl_parse("!volpl 1\n!fields a\n")
    assert len(doc) == 0 and doc.records == [] and doc.to_json() == "[]" and doc.to_ndjson() == ""
    with pytest.raises(IndexError, match="VOLPL record index out of range"):
        doc[-1]
    assert v.volpl_to_json("!volpl 1\n!fields a\n") == "[]"
    assert v.volpl_to_ndjson("!volpl 1\n!fields a\n") == ""


def test_classes_have_no_constructor_and_documented_members():
    for cls in (v.VolplDocument, v.VolplRecord):
        with pytest.raises(TypeError, match=f"No constructor defined for {cls.__name__}"):
            cls()
        assert cls.__module__ == "volp_native"
    assert v.VolplDocument.__doc__ == (
        "A fully parsed VOLPL document (§4–§10).\n\nIterating the document yields the record dicts; "
        "`diagnostics` holds every\n§11.2 observation in record order.")
    assert v.VolplRecord.__doc__ == (
        "One record produced by `volpl_stream_records` — the values dict plus its\nposition and its own "
        "diagnostics (§11.2).")
    docs = {
        "version": "Format version from the prologue (§4.1).",
        "records": "Records in document order, each a dict (§12.1).",
        "diagnostics": "Every §11.2 diagnostic, in record order.",
        "field_lists": "Field lists in declaration order (§4.2).",
        "record_field_lists": "`records[i]` was parsed under `field_lists[record_field_lists[i]]`.",
        "record_lines": "1-based source line of each record's record line.",
    }
    for name, doc in docs.items():
        assert getattr(v.VolplDocument, name).__doc__ == doc
    assert v.VolplDocument.field_list_for.__doc__ == "The field list in effect for record `index`, or `None`."
    assert str(inspect.signature(v.VolplDocument.field_list_for)) == "(self, /, index)"
    assert v.VolplDocument.to_json.__doc__ == "Canonical JSON **array** projection (§12.1)."
    assert v.VolplDocument.to_ndjson.__doc__ == "Canonical **NDJSON** projection (§12.2)."
    record_docs = {
        "values": "The record itself, as a plain dict.",
        "diagnostics": "Diagnostics produced by this record alone (§11.2).",
        "index": "0-based position in the document.",
        "line": "1-based source line of the record line.",
        "field_list": "Index into the reader's field lists.",
    }
    for name, doc in record_docs.items():
        assert getattr(v.VolplRecord, name).__doc__ == doc
    assert v.VolplRecord.to_dict.__doc__ == "Alias for `values` — mirrors `dict(record)` usage."


def test_hard_errors_from_every_function():
    bad = "!volpl 1\n!fields a\n1\n!fields a;;b\n2\n"
    for fn in (v.volpl_parse, v.volpl_to_json, v.volpl_to_ndjson):
        raises_volpl(lambda: fn(bad), "MalformedFieldList", 4, "empty field declaration")


def test_load(tmp_path):
    path = tmp_path / "people.volpl"
    path.write_text(SAMPLE, encoding="utf-8")
    doc = v.volpl_load(str(path))
    assert doc.records == v.volpl_parse(SAMPLE).records
    assert v.volpl_load(file_path=str(path), validate=True).diagnostics == v.volpl_parse(SAMPLE, validate=True).diagnostics
    with pytest.raises(OSError) as info:
        v.volpl_load(str(tmp_path / "missing.volpl"))
    assert not isinstance(info.value, v.VolplError)
    assert str(info.value).endswith("(os error 2)")
    bad = tmp_path / "bad.volpl"
    bad.write_bytes(b"!volpl 1\n!fields a\n\xc3\x28\n")
    with pytest.raises(OSError, match="stream did not contain valid UTF-8"):
        v.volpl_load(str(bad))
    bad.write_bytes(b"!volpl 1\nx\n")
    raises_volpl(lambda: v.volpl_load(str(bad)), "NoFieldList", 2, "record line with no `!fields` in effect")


def test_document_outlives_its_text():
    text = "!volpl 1\n!fields a; b\n" + "".join(f"{i}; välue-{i}\n" for i in range(100))
    doc = v.volpl_parse(text)
    del text
    gc.collect()
    assert doc[99] == {"a": 99, "b": "välue-99"}
    assert doc.records[5]["b"] == "välue-5"


def test_unicode_and_nul_bytes():
    text = "!volpl 1\n!fields k; v\n😀;\x00x\x00\n\x00\n"
    doc = v.volpl_parse(text)
    assert doc.records == [{"k": "😀", "v": "\x00x\x00"}, {"k": "\x00", "v": None}]
    assert json.loads(doc.to_json()) == doc.records
    doc = v.volpl_parse("!volpl 1\n!fields ключ(string)\nзначение\n")
    assert doc.records == [{"ключ": "значение"}]


def test_reference_cycle_through_records_is_collected():
    doc = v.volpl_parse(SAMPLE)
    doc.records[0]["self"] = doc
    del doc
    assert gc.collect() >= 1


def test_hostile_inputs():
    # A 16 MiB + 1 record (line plus block) is truncated with a diagnostic.
    big = "!volpl 1\n!fields a(string); b[block]\n" + "x" * (16 * 1024 * 1024 + 1) + "\n  b 1\n"
    doc = v.volpl_parse(big)
    assert len(doc[0]["a"]) == 16 * 1024 * 1024
    assert doc[0]["b"] is None
    assert [d["kind"] for d in doc.diagnostics] == ["RecordTruncated"]
    assert doc.diagnostics[0]["message"] == (
        "record is 16777222 bytes, truncated to the 16777216 byte limit")
    del big, doc
    # 4,097 fields and 65,537 field lists.
    fields = ";".join(f"f{i}" for i in range(4097))
    raises_volpl(lambda: v.volpl_parse("!volpl 1\n!fields " + fields), "LimitExceeded", 2,
                 "more than 4096 fields in one field list")
    many = "!volpl 1\n" + "!fields a\n" * 65537
    raises_volpl(lambda: v.volpl_parse(many), "LimitExceeded", 65538,
                 "more than 65536 field lists in one document")
    assert len(v.volpl_parse("!volpl 1\n" + "!fields a\n" * 65536).field_lists) == 65536
    # Only separators, only quotes, deep block nesting: no crash, linear time.
    for body in (";" * 1_000_000, "'" * 1_000_000, '"a;' * 300_000):
        doc = v.volpl_parse("!volpl 1\n!fields a; b\n" + body + "\n")
        assert len(doc) == 1
    deep = "!volpl 1\n!fields a; b[block]\n1\n" + "".join("  " * (i + 1) + f"k{i}\n" for i in range(300))
    assert v.volpl_parse(deep)[0]["a"] == 1


@pytest.mark.skipif(SANITIZED, reason="the sanitizer's quarantine keeps freed memory resident")
def test_no_reference_leaks():
    text = "!volpl 1\n!fields a(int); b; c[block]; d[enum:x]\n" + "".join(
        f"{i}; s{i}; z\n  c\n    k {i}\n  q 1\n" for i in range(100))

    def rss_kb():
        with open("/proc/self/statm") as f:
            return int(f.read().split()[1]) * 4

    def once():
        doc = v.volpl_parse(text, validate=True)
        list(doc), doc[5], doc.diagnostics, doc.field_lists, doc.to_json(), doc.field_list_for(3), repr(doc)
        v.volpl_to_ndjson(text)
        with pytest.raises(v.VolplError):
            v.volpl_parse("!volpl 1\nx")
        with pytest.raises(TypeError):
            doc["x"]

    for _ in range(100):
        once()
    gc.collect()
    before = rss_kb()
    for _ in range(1000):
        once()
    gc.collect()
    assert rss_kb() - before < 2048
