"""The module surface: docstrings, signatures, argument binding, caching."""
import importlib
import inspect
import subprocess
import sys
import textwrap

import pytest

import volp_native as v

BUILT = ["parse", "parse_to_json", "stringify_json", "stringify", "load", "save", "from_json"]
TABLE_ORDER = [
    "parse", "parse_to_json", "parse_active_to_json", "parse_tool_to_json", "stringify_json",
    "compile_hex", "decompile_hex", "is_volpb_hex", "parse_active", "parse_tool", "stringify",
    "format", "compile", "decompile", "is_volpb", "to_prompt_block", "diff", "diff_json", "load",
    "load_active", "save", "from_json",
]


def test_module_docstring_and_function_order():
    assert v.__doc__ == "VOLP Python module."
    registered = [name for name in vars(v) if name in TABLE_ORDER]
    assert registered == [name for name in TABLE_ORDER if hasattr(v, name)]
    assert set(BUILT) <= set(registered)


@pytest.mark.parametrize("name, params, doc", [
    ("parse", "(text)", "Parse a VOLP string and return a Python dict."),
    ("parse_to_json", "(text)", "Parse a VOLP string as JSON. Returns a JSON string (faster for large files)."),
    ("stringify_json", "(json_text)", "JSON text → VOLP text (boundary helper for string-only interop)."),
    ("stringify", "(obj)", "Convert a Python dict/list/value back to a VOLP string."),
    ("load", "(file_path)", "Load and parse a .volp file. Returns a Python dict."),
    ("save", "(file_path, obj)", "Serialize a Python dict and save to a .volp file."),
    ("from_json", "(json_text)", "Convert a JSON string to VOLP text."),
])
def test_signatures_and_docs(name, params, doc):
    fn = getattr(v, name)
    assert str(inspect.signature(fn)) == params
    assert fn.__doc__ == doc


def test_stub_lists_every_public_name():
    import pathlib
    import re
    stub = (pathlib.Path(__file__).resolve().parents[2] / "python" / "volp_native.pyi").read_text()
    public = [name for name in vars(v) if not name.startswith("_")]
    missing = [n for n in public if not re.search(rf"^(def |class )?{n}\b", stub, re.M)]
    assert missing == []


@pytest.mark.parametrize("call, message", [
    (lambda: v.parse(), "parse() missing 1 required positional argument: 'text'"),
    (lambda: v.parse("a", "b"), "parse() takes 1 positional argument but 2 were given"),
    (lambda: v.save(), "save() missing 2 required positional arguments: 'file_path' and 'obj'"),
    (lambda: v.save("p", 1, 2), "save() takes 2 positional arguments but 3 were given"),
    (lambda: v.parse(txt="a"), "parse() got an unexpected keyword argument 'txt'"),
    (lambda: v.parse("a", text="b"), "parse() got multiple values for argument 'text'"),
    (lambda: v.parse(b"a 1"), "argument 'text': 'bytes' object cannot be converted to 'PyString'"),
    (lambda: v.load(None), "argument 'file_path': 'NoneType' object cannot be converted to 'PyString'"),
    (lambda: v.from_json(1), "argument 'json_text': 'int' object cannot be converted to 'PyString'"),
])
def test_binding_errors(call, message):
    with pytest.raises(TypeError) as err:
        call()
    assert str(err.value) == message


def test_keyword_and_positional_agree():
    assert v.parse("a 1\nb true") == v.parse(text="a 1\nb true") == {"a": 1, "b": True}
    assert v.save.__name__ == "save"


def test_lone_surrogate_is_a_clean_error():
    with pytest.raises(UnicodeEncodeError):
        v.parse("a \ud800")
    # As a value to convert, it is replaced, not an error.
    assert v.stringify({"a": "x\ud800y"}) == "a x\ufffdy\n"


def test_module_is_cached_per_process():
    first = sys.modules["volp_native"]
    del sys.modules["volp_native"]
    try:
        again = importlib.import_module("volp_native")
        assert again is first
    finally:
        sys.modules["volp_native"] = first


def test_sub_interpreter_is_refused():
    code = textwrap.dedent("""
        import sys
        try:
            import _xxsubinterpreters as interpreters
        except ImportError:
            print("skip"); sys.exit(0)
        import volp_native
        interp = interpreters.create()
        try:
            interpreters.run_string(interp, "import volp_native")
        except Exception as exc:
            print(type(exc).__name__, exc)
        else:
            print("imported")
    """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    if out.strip() == "skip":
        pytest.skip("no sub-interpreter support")
    assert "ImportError" in out and "cannot be imported in a sub-interpreter" in out, out
