"""The VOLPL streams: VolplStream and VolplFileStream, the four functions
that make them, VolplRecord as they yield it, errors at creation and at
__next__, signals, re-entrance and file handles, and agreement with the
whole-text parse."""
import gc
import inspect
import os
import signal
import subprocess
import sys
import textwrap
import threading

import pytest
from hypothesis import HealthCheck, given, settings, strategies as st

import volp_native as v
from conftest import memory_figures

SAMPLE = "\n".join([
    "\ufeff# people",
    "!volpl 1",
    "  orphan before any record",
    "!fields id(int); name; age(int)[min:0, required]; bio[block]",
    "1; ada; 36",
    "  bio |",
    "    first line",
    "",
    "    second line",
    "2; 'grace; hopper'; x",
    "  unknown 1",
    "!fields code; ok(bool)",
    "A1; true; extra",
    "  trailing orphan",
    "",
])

STREAM_FUNCTIONS = {
    "volpl_stream": ("(text, *, validate=False)",
                     "Stream records without materialising the document (§15.1).\n\nReturns an iterator of record "
                     "dicts: `for record in volpl_stream(text): ...`"),
    "volpl_stream_records": ("(text, *, validate=False)",
                             "Like `volpl_stream`, but yields `VolplRecord` objects, which add `index`,\n`line`, "
                             "`field_list` and per-record `diagnostics` (§11.2)."),
    "volpl_stream_file": ("(file_path, *, validate=False)",
                          "Stream records straight off disk, without loading the file (§15.1).\n\nLive memory is one "
                          "record, bounded by `MAX_VOLPL_RECORD_BYTES` (§13) — use\nthis instead of `volpl_load` for "
                          "datasets that do not fit in memory. A\nmalformed document raises `VolplError`; a read "
                          "failure raises `OSError`."),
    "volpl_stream_file_records": ("(file_path, *, validate=False)",
                                  "Like `volpl_stream_file`, but yields `VolplRecord` objects, which add\n`index`, "
                                  "`line`, `field_list` and per-record `diagnostics` (§11.2)."),
}


def write(tmp_path, data, name="t.volpl"):
    path = tmp_path / name
    path.write_bytes(data.encode("utf-8") if isinstance(data, str) else data)
    return str(path)


def outcome(stream):
    """Records (with positions), their diagnostics, the trailing ones and the
    error that ended the stream, read from a `_records` stream."""
    records, diagnostics, error = [], [], None
    try:
        for r in stream:
            records.append((r.index, r.line, r.field_list, r.values))
            diagnostics += r.diagnostics
    except v.VolplError as e:
        error = (e.kind, e.line, e.message)
    return records, diagnostics, stream.trailing_diagnostics, stream.field_lists, error


def whole(text, validate=False):
    try:
        doc = v.volpl_parse(text, validate=validate)
    except v.VolplError as e:
        return None, (e.kind, e.line, e.message)
    return doc, None


def test_functions_classes_and_docs():
    for name, (signature, doc) in STREAM_FUNCTIONS.items():
        fn = getattr(v, name)
        assert str(inspect.signature(fn)) == signature
        assert fn.__doc__ == doc
    assert v.VolplStream.__doc__ == (
        "Iterator over the records of an in-memory VOLPL document.\n\nYields record dicts, or `VolplRecord` objects "
        "when built by\n`volpl_stream_records`. A hard error (§11.1) is raised from `__next__` and\nends the iteration.")
    assert v.VolplFileStream.__doc__ == (
        "Iterator over the records of a VOLPL **file**, read incrementally (§15.1).\n\nThe document is never held in "
        "memory: live memory is one record, bounded by\n`MAX_VOLPL_RECORD_BYTES` (§13). A malformed document raises "
        "`VolplError`; a\nfailed read raises `OSError`.")
    for cls in (v.VolplStream, v.VolplFileStream):
        with pytest.raises(TypeError, match=f"^No constructor defined for {cls.__name__}$"):
            cls()
        assert cls.__module__ == "volp_native"
        assert cls.version.__doc__ == "Format version from the prologue (§4.1)."
        assert cls.field_lists.__doc__ == "Field lists seen so far, in declaration order (§4.2)."
    assert v.VolplStream.trailing_diagnostics.__doc__ == (
        "Diagnostics found after the last record — `OrphanBlockLine` at end of\ninput (§11.2). Empty until "
        "iteration finishes.")
    assert v.VolplFileStream.trailing_diagnostics.__doc__ == "Diagnostics recorded after the last record (§11.2)."


@pytest.mark.parametrize("call, message", [
    (lambda: v.volpl_stream(b"x"), "argument 'text': 'bytes' object cannot be converted to 'PyString'"),
    (lambda: v.volpl_stream("x", True), "volpl_stream() takes 1 positional argument but 2 were given"),
    (lambda: v.volpl_stream_records("x", validate=1),
     "argument 'validate': 'int' object cannot be converted to 'PyBool'"),
    (lambda: v.volpl_stream_file(None), "argument 'file_path': 'NoneType' object cannot be converted to 'PyString'"),
    (lambda: v.volpl_stream_file_records(), "volpl_stream_file_records() missing 1 required positional argument: "
                                            "'file_path'"),
])
def test_argument_errors(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


def test_text_stream_yields_what_the_whole_parse_holds():
    stream = v.volpl_stream(SAMPLE)
    assert iter(stream) is stream and stream.version == 1
    assert stream.field_lists == []  # nothing past the prologue read yet
    doc = v.volpl_parse(SAMPLE)
    assert list(stream) == doc.records
    assert stream.field_lists == doc.field_lists
    records, diagnostics, trailing, _, error = outcome(v.volpl_stream_records(SAMPLE))
    assert error is None
    assert [r[3] for r in records] == doc.records
    assert [r[1] for r in records] == doc.record_lines
    assert [r[2] for r in records] == doc.record_field_lists
    assert diagnostics + trailing == doc.diagnostics
    with pytest.raises(StopIteration):
        next(stream)


def test_records_and_their_members():
    records = list(v.volpl_stream_records("!volpl 1\n!fields a(int); b\nx; y\n4; z\n"))
    first = records[0]
    assert isinstance(first, v.VolplRecord)
    assert first.diagnostics == [{"record_index": 0, "line": 3, "kind": "CastFailed",
                                  "message": "field `a`: `x` is not a valid int"}]
    assert first.values == {"a": None, "b": "y"}
    assert first.to_dict() is first.values and first.diagnostics is first.diagnostics
    assert (first.index, first.line, first.field_list) == (0, 3, 0)
    assert first.keys() == ["a", "b"] and first["b"] == "y" and len(first) == 2
    assert repr(records[1]) == "<VolplRecord index=1 line=4 fields=2>"
    with pytest.raises(IndexError, match="^no field missing$"):
        first["missing"]
    with pytest.raises(IndexError, match="^no field 3$"):
        first[3]


def test_errors_at_creation_and_at_next(tmp_path):
    for make in (lambda t: v.volpl_stream(t), lambda t: v.volpl_stream_file(write(tmp_path, t))):
        with pytest.raises(v.VolplError) as info:
            make("x")
        assert (info.value.kind, info.value.line) == ("MissingPrologue", 1)
        stream = make("!volpl 1\n!fields a\n1\n2\n!fields a;;b\n3\n")
        assert next(stream) == {"a": 1} and next(stream) == {"a": 2}
        with pytest.raises(v.VolplError) as info:
            next(stream)
        assert (info.value.kind, info.value.line, info.value.message) == (
            "MalformedFieldList", 5, "empty field declaration")
        for _ in range(3):  # iteration resumed after an error
            with pytest.raises(StopIteration):
                next(stream)


def test_trailing_diagnostics_appear_when_iteration_ends(tmp_path):
    text = "!volpl 1\n!fields a\n1\n!fields b\n  late one\n  late two\n"
    for stream in (v.volpl_stream(text), v.volpl_stream_file(write(tmp_path, text))):
        assert next(stream) == {"a": 1}
        assert stream.trailing_diagnostics == []
        with pytest.raises(StopIteration):
            next(stream)
        assert [(d["kind"], d["line"], d["record_index"]) for d in stream.trailing_diagnostics] == [
            ("OrphanBlockLine", 5, 1), ("OrphanBlockLine", 6, 1)]
        assert stream.trailing_diagnostics is not stream.trailing_diagnostics


def test_validating_streams(tmp_path):
    text = "!volpl 1\n!fields n(int)[min:0]\n-1\n"
    for records in (list(v.volpl_stream_records(text, validate=True)),
                    list(v.volpl_stream_file_records(write(tmp_path, text), validate=True))):
        assert [d["message"] for d in records[0].diagnostics] == ["`n` value -1 is below min 0"]
    assert list(v.volpl_stream_records(text))[0].diagnostics == []


def test_file_read_failures(tmp_path):
    def os_error(call):
        with pytest.raises(OSError) as info:
            call()
        assert not isinstance(info.value, v.VolplError)
        return str(info.value)

    assert os_error(lambda: v.volpl_stream_file(str(tmp_path / "missing"))) == (
        "I/O error while reading VOLPL: No such file or directory (os error 2)")
    assert os_error(lambda: v.volpl_stream_file_records(str(tmp_path))) == (
        "I/O error while reading VOLPL: Is a directory (os error 21)")
    for open_stream in (v.volpl_stream_file, v.volpl_stream_file_records):
        with pytest.raises(ValueError, match="^embedded null byte$"):
            open_stream(str(tmp_path / "a\0b"))
    path = write(tmp_path, b"!volpl 1\n!fields a\n1\n2\n\xc3\x28\n3\n")
    stream = v.volpl_stream_file(path)
    assert next(stream) == {"a": 1}
    assert os_error(lambda: next(stream)) == (
        "I/O error while reading VOLPL: line 5 is not valid UTF-8 (§3.1): invalid utf-8 sequence of 1 bytes from "
        "index 0")
    with pytest.raises(StopIteration):
        next(stream)
    bad_prologue = write(tmp_path, b"\xff\n")
    assert os_error(lambda: v.volpl_stream_file(bad_prologue)).endswith(
        "line 1 is not valid UTF-8 (§3.1): invalid utf-8 sequence of 1 bytes from index 0")


def test_overlong_line_in_a_file(tmp_path):
    line = "x" * (16 * 1024 * 1024 + 1)
    path = write(tmp_path, "!volpl 1\n!fields a(string); b[block]\n" + line + "\n  b 1\n2\n")
    records = list(v.volpl_stream_file_records(path))
    del line
    assert len(records[0]["a"]) == 16 * 1024 * 1024 and records[0]["b"] is None
    assert records[0].diagnostics == [{"record_index": 0, "line": 3, "kind": "RecordTruncated",
                                       "message": "record is 16777222 bytes, truncated to the 16777216 byte limit"}]
    assert records[1].values == {"a": "2", "b": None}


def open_fds():
    return len(os.listdir("/proc/self/fd"))


def test_file_handles_are_closed(tmp_path):
    path = write(tmp_path, "!volpl 1\n!fields a\n" + "1\n" * 20000)
    bad = write(tmp_path, "!volpl 1\n!fields a\n1\n!nope\n", "bad.volpl")
    before = open_fds()
    exhausted = v.volpl_stream_file(path)
    assert sum(1 for _ in exhausted) == 20000
    assert open_fds() == before  # closed at the end, while the object lives
    failed = v.volpl_stream_file(bad)
    with pytest.raises(v.VolplError):
        list(failed)
    assert open_fds() == before
    partial = [v.volpl_stream_file(path) for _ in range(50)]
    for s in partial:
        next(s)
    assert open_fds() == before + 50
    del partial, s
    gc.collect()
    assert open_fds() == before
    for _ in range(200):
        with pytest.raises(v.VolplError):
            v.volpl_stream_file(write(tmp_path, "no prologue", "x.volpl"))
    assert open_fds() == before


@memory_figures
def test_no_reference_leaks(tmp_path):
    text = "!volpl 1\n!fields a(int); b; c[block]\n" + "".join(f"{i}; s{i}\n  c\n    k {i}\n  q 1\n" for i in range(50))
    path = write(tmp_path, text)

    def rss_kb():
        with open("/proc/self/statm") as f:
            return int(f.read().split()[1]) * 4

    def once():
        for make in (v.volpl_stream, v.volpl_stream_records):
            s = make(text, validate=True)
            list(s), s.field_lists, s.trailing_diagnostics, s.version
        for make in (v.volpl_stream_file, v.volpl_stream_file_records):
            s = make(path)
            next(s), list(s), s.field_lists, s.trailing_diagnostics
        with pytest.raises(v.VolplError):
            v.volpl_stream("nope")

    for _ in range(50):
        once()
    gc.collect()
    before = rss_kb()
    for _ in range(500):
        once()
    gc.collect()
    assert rss_kb() - before < 2048


def test_two_threads_share_a_stream(tmp_path):
    path = write(tmp_path, "!volpl 1\n!fields a(int)\n" + "".join(f"{i}\n" for i in range(20000)))
    for stream in (v.volpl_stream_file(path), v.volpl_stream(open(path).read())):
        seen = [[], []]

        def consume(out):
            for record in stream:
                out.append(record["a"])

        threads = [threading.Thread(target=consume, args=(seen[i],)) for i in range(2)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert sorted(seen[0] + seen[1]) == list(range(20000))


def feeder(fifo, script):
    """A separate process writing to the FIFO (the stream holds the
    interpreter while it reads, so a thread of this process could not)."""
    return subprocess.Popen(["sh", "-c", f"exec 3>'{fifo}'; {script}"])


@pytest.mark.skipif(not hasattr(signal, "setitimer"), reason="needs setitimer")
def test_signals_while_reading_a_pipe(tmp_path):
    fifo = str(tmp_path / "fifo")
    os.mkfifo(fifo)
    writer = feeder(fifo, r"printf '!volpl 1\n!fields a\n1\n' >&3; sleep 1.5; printf '2\n' >&3")
    events = []

    def handler(signum, frame):
        # Advancing the stream that this very call is advancing is refused.
        try:
            next(stream)
        except RuntimeError as e:
            events.append(str(e))
        raise KeyboardInterrupt

    old = signal.signal(signal.SIGALRM, handler)
    try:
        stream = v.volpl_stream_file(fifo)
        signal.setitimer(signal.ITIMER_REAL, 0.3)
        with pytest.raises(KeyboardInterrupt):
            next(stream)  # record 1 is waiting for the line after it
        assert events == ["Already borrowed"]
        # The stream carries on where the interrupted read left it.
        assert next(stream) == {"a": 1}
        assert next(stream) == {"a": 2}
        with pytest.raises(StopIteration):
            next(stream)
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, old)
        writer.wait(10)


MEMORY_SCRIPT = textwrap.dedent("""
    import signal, sys
    import volp_native as v

    def hwm_kb():
        with open("/proc/self/status") as f:
            return next(int(l.split()[1]) for l in f if l.startswith("VmHWM:"))

    def stop(signum, frame):
        raise KeyboardInterrupt

    signal.signal(signal.SIGALRM, stop)
    base = hwm_kb()
    # A device that never ends a line: bounded, and Ctrl-C still answered.
    signal.setitimer(signal.ITIMER_REAL, 1.0)
    try:
        v.volpl_stream_file("/dev/zero")
        sys.exit("no interrupt")
    except KeyboardInterrupt:
        pass
    # A block that never ends (40 MB of block lines under one record).
    path = sys.argv[1]
    with open(path, "w") as f:
        f.write("!volpl 1\\n!fields a; b[block]\\n1\\n  b |+\\n")
        line = "    " + "y" * 999 + "\\n"
        for _ in range(40000):
            f.write(line)
        f.write("2\\n")
    records = list(v.volpl_stream_file_records(path))
    assert [r.values["a"] for r in records] == [1, 2], records
    assert records[0].diagnostics[0]["kind"] == "RecordTruncated"
    del records
    print(hwm_kb() - base)
""")


@memory_figures
def test_memory_stays_bounded(tmp_path):
    out = subprocess.run([sys.executable, "-c", MEMORY_SCRIPT, str(tmp_path / "big.volpl")], capture_output=True,
                         text=True, env=os.environ, timeout=120)
    assert out.returncode == 0, out.stderr
    # One record: a 16 MiB line buffer and a 16 MiB record at most, plus the
    # record's values (a 16 MiB str); never the 40 MB of the file.
    assert int(out.stdout) < 80 * 1024


# --- the three readers agree ---------------------------------------------------------

LINES = [
    "!volpl 1", "!volpl 01", "!volpl 2", "!fields a; b", "!fields a(int); b[block]", "!fields x[block]; y(float)",
    "!fields a;;b", "!fields", "!fields k[required, min:1, max:3]; t[block]", "!nope", "###", "# note", "// note",
    "1; 2", "x; y; z", ";", "; ;", "'a; b'; c", "\"q\"", "  b 1", "  t", "    - 1", "    - two", "  a 5",
    "  unknown x", "  note |", "    text", "", "   ", "\t", "1.5; true", "-", "!volpl",
]
line = st.one_of(st.sampled_from(LINES), st.text(max_size=12))
texts = st.tuples(st.lists(line, max_size=25), st.sampled_from(["\n", "\r\n"]), st.booleans()).map(
    lambda t: t[1].join(t[0]) + (t[1] if t[2] else ""))


@settings(max_examples=250, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(texts, st.booleans())
def test_text_stream_file_stream_and_whole_parse_agree(tmp_path, text, validate):
    path = write(tmp_path, text, "prop.volpl")
    results = []
    for make in (lambda: v.volpl_stream_records(text, validate=validate),
                 lambda: v.volpl_stream_file_records(path, validate=validate)):
        try:
            stream = make()
        except v.VolplError as e:
            results.append(("at creation", e.kind, e.line, e.message))
            continue
        results.append(outcome(stream))
    assert results[0] == results[1]
    doc, error = whole(text, validate)
    if isinstance(results[0][0], str):
        assert error == results[0][1:]
    elif doc is None:
        assert results[0][4] == error
    else:
        records, diagnostics, trailing, field_lists, stream_error = results[0]
        assert stream_error is None
        assert [r[3] for r in records] == doc.records
        assert diagnostics + trailing == doc.diagnostics
        assert field_lists == doc.field_lists
