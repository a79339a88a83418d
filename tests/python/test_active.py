"""Active documents through the module: parse_active, parse_active_to_json,
load_active, parse_tool, parse_tool_to_json and compile(resolved=True)."""
import inspect
import json
import os
import resource

import pytest
from hypothesis import given, settings, strategies as st

import volp_native as v
from conftest import memory_figures


@pytest.mark.parametrize("name, params, doc", [
    ("parse_active", "(text, env=None, base_path=None)",
     "Parse with engine resolution (!active mode).\n"
     "Accepts optional env dict and base_path for :env and :include resolution."),
    ("parse_active_to_json", "(text, env=None, base_path=None)",
     "Same as `parse_active` but returns **canonical JSON** (sorted keys) \u2014 eases non-Python callers"
     " (for example a Go or Node.js service that reads the result)."),
    ("load_active", "(file_path, base_path=None)",
     "Load, parse and resolve a .volp file with !active engine. Returns a Python dict."),
    ("parse_tool", "(text, env=None, base_path=None)",
     "Parse a `!tool` VOLP string. Returns `{ tool: \"name\", params: { ... } }` for calls,\n"
     "or `{ tools: [ { name, params } ] }` for schema definitions.\n"
     "If the text is also `!active`, markers are resolved before reshaping."),
    ("parse_tool_to_json", "(text, env=None, base_path=None)",
     "Same as `parse_tool` but returns **canonical JSON** string."),
])
def test_signatures_and_docs(name, params, doc):
    fn = getattr(v, name)
    assert str(inspect.signature(fn)) == params
    assert fn.__doc__ == doc


def test_function_table_order():
    names = [n for n in vars(v) if not n.startswith("_") and callable(getattr(v, n))][:22]
    assert names == ["parse", "parse_to_json", "parse_active_to_json", "parse_tool_to_json", "stringify_json",
                     "compile_hex", "decompile_hex", "is_volpb_hex", "parse_active", "parse_tool", "stringify",
                     "format", "compile", "decompile", "is_volpb", "to_prompt_block", "diff", "diff_json", "load",
                     "load_active", "save", "from_json"]


def test_env_dict_and_process_environment(monkeypatch):
    text = "!active\nhome:env HOME\nport:env:default:8080 PORT\n"
    assert v.parse_active(text, {"HOME": "/h"}) == {"home": "/h", "port": 8080}
    monkeypatch.setenv("HOME", "/from-process")
    monkeypatch.setenv("PORT", "9")
    assert v.parse_active(text) == {"home": "/from-process", "port": 9}
    # With a map, only the map is consulted.
    assert v.parse_active(text, env={}) == {"home": None, "port": 8080}
    assert v.parse_active(text, env=None, base_path=None)["port"] == 9


@pytest.mark.parametrize("text", [
    "home:env HOME\nport:env:default 8080\n",
    "a\n  b:ref x\n",
    "",
])
def test_static_documents_come_back_as_parse_gives_them(text):
    assert v.parse_active(text, {"HOME": "/h"}, "/nowhere") == v.parse(text)
    assert v.parse_active_to_json(text, {"HOME": "/h"}) == v.parse_to_json(text)


@pytest.mark.parametrize("env, message", [
    ({"A": 1}, "argument 'env': 'int' object cannot be converted to 'PyString'"),
    ({1: "a"}, "argument 'env': 'int' object cannot be converted to 'PyString'"),
    ({"A": b"x"}, "argument 'env': 'bytes' object cannot be converted to 'PyString'"),
    ([("A", "B")], "argument 'env': 'list' object cannot be converted to 'PyDict'"),
])
def test_env_must_map_str_to_str(env, message, tmp_path):
    # Raised before anything is resolved: the document would write a lock file.
    with pytest.raises(TypeError, match=f"^{message}$"):
        v.parse_active("!active\nid:once\n", env, str(tmp_path))
    assert not (tmp_path / ".volp.lock").exists()


@pytest.mark.parametrize("fn", [v.parse_active, v.parse_active_to_json, v.parse_tool, v.parse_tool_to_json])
def test_argument_types(fn):
    with pytest.raises(TypeError, match="^argument 'text': 'bytes' object"):
        fn(b"!active")
    with pytest.raises(TypeError, match="^argument 'base_path': 'int' object cannot be converted to 'PyString'$"):
        fn("!active", None, 5)
    with pytest.raises(TypeError, match="got an unexpected keyword argument 'envs'"):
        fn("!active", envs={})


def test_canonical_json_sorts_and_masks():
    text = "!active\nb:secret pw\na 1\nc db={b}\n"
    assert v.parse_active_to_json(text) == '{"a":1,"b":"[SECRET]","c":"[SECRET]"}'
    assert v.parse_active(text) == {"b": "[SECRET]", "a": 1, "c": "[SECRET]"}


def test_load_active_resolves_against_the_file_directory(tmp_path, monkeypatch):
    conf = tmp_path / "conf"
    conf.mkdir()
    (conf / "db.volp").write_text("host pg\nport 5432\n")
    (conf / "app.volp").write_text("!active\ndb:include db.volp\ndsn {host:db}:{port:db}\n")
    assert v.load_active(str(conf / "app.volp")) == {"db": {"host": "pg", "port": 5432}, "dsn": "pg:5432"}
    # An explicit base path wins.
    assert v.load_active(str(conf / "app.volp"), str(tmp_path))["db"] == "INCLUDE_ERR: file not found: db.volp"
    # A bare file name resolves against the current directory.
    monkeypatch.chdir(conf)
    assert v.load_active("app.volp")["dsn"] == "pg:5432"
    monkeypatch.chdir(tmp_path)
    assert v.load_active("conf/app.volp")["dsn"] == "pg:5432"


def test_load_active_errors(tmp_path):
    with pytest.raises(FileNotFoundError, match=r"^No such file or directory \(os error 2\)$"):
        v.load_active(str(tmp_path / "missing.volp"))
    bad = tmp_path / "bad.volp"
    bad.write_bytes(b"\xff\xfe")
    with pytest.raises(OSError, match="^stream did not contain valid UTF-8$"):
        v.load_active(str(bad))
    static = tmp_path / "static.volp"
    static.write_text("a:env HOME\n")
    assert v.load_active(str(static)) == {"a": "HOME"}


def test_hostile_file_systems_never_hang_or_raise(tmp_path):
    os.mkfifo(tmp_path / "pipe.volp")
    (tmp_path / "sub").mkdir()
    os.symlink("loop2", tmp_path / "loop1")
    os.symlink("loop1", tmp_path / "loop2")
    os.symlink("/etc/hostname", tmp_path / "out")
    (tmp_path / "big.volp").write_bytes(b"a" * (10 * 1024 * 1024 + 1))
    text = ("!active\n!include pipe.volp p\n!include big.volp b\n"
            "fifo:include pipe.volp\ndir:include sub\nloop:watch loop1\nout:include out\nbig:include big.volp\n"
            "x {a:p}{a:b}\n")
    got = v.parse_active(text, base_path=str(tmp_path))
    assert got == {
        "fifo": "INCLUDE_ERR: not a regular file",
        "dir": "INCLUDE_ERR: Is a directory (os error 21)",
        "loop": "WATCH_ERR: Too many levels of symbolic links (os error 40)",
        "out": "INCLUDE_ERR: SECURITY: path escapes base directory: 'out'",
        "big": "INCLUDE_ERR: SECURITY: file too large (10485761 bytes, max 10485760)",
        "x": "{a:p}{a:b}",
    }


def test_a_path_with_a_nul_names_no_file(tmp_path):
    # The system reads a path only up to a NUL byte: "a\0..." must not open "a".
    (tmp_path / "a").write_text("x 1\n")
    got = v.parse_active("!active\nk:include a\0.volp\nw:watch a\0b\nf:fallback:none a\0b\n",
                         base_path=str(tmp_path))
    assert got == {"k": "INCLUDE_ERR: Invalid argument (os error 22)",
                   "w": "WATCH_ERR: Invalid argument (os error 22)", "f": "none"}


def test_parse_tool_shapes():
    assert v.parse_tool("!tool\nsearch\n  q 1\n") == {"tool": "search", "params": {"q": 1}}
    assert v.parse_tool("!tool\n!schema\nsearch\n  q 1\n") == {"tools": [{"name": "search", "params": {"q": 1}}]}
    assert v.parse_tool("") == {"tool": None, "params": {}}
    assert v.parse_tool_to_json("!schema") == '{"tools":[]}'
    assert v.parse_tool_to_json("b\n  x 1\na 2\n") == '{"params":{},"tool":"a"}'
    # Active tool documents are resolved first.
    text = "!tool\n!active\nsearch\n  q:env Q\n  limit(int):env:default:5 L\n"
    assert v.parse_tool(text, {"Q": "volp"}) == {"tool": "search", "params": {"q": "volp", "limit": 5}}
    assert v.parse_tool_to_json(text, {"Q": "x"}) == '{"params":{"limit":5,"q":"x"},"tool":"search"}'


def test_compile_resolved_resolves_and_masks_secrets():
    text = "!active\nport:env:default:8080 NOPE_VOLP_PORT\npw:secret hunter2\ndsn u:{pw}\n"
    plain = v.compile(text)
    assert plain[6] & 0x0D == 0x05
    resolved = v.compile(text, resolved=True)
    assert resolved[6] & 0x0D == 0x09
    assert b"hunter2" not in resolved and b"hunter2" not in v.compile_hex(text, True).encode()
    out = v.decompile(resolved)
    assert "port 8080" in out and "hunter2" not in out
    assert v.compile_hex(text, True) == resolved.hex()
    # A static document is encoded as parsed, with the resolved flag.
    assert "a:env X" not in v.decompile(v.compile("a:env X\n", True))


def test_mends_hold_through_the_module():
    text = ("!active\nport(int):env:default:8080 PORT\nname[required]\nx:default:5\n"
            "items\n  - n a\n    w:ref top\ntop t\n")
    assert v.parse_active(text, {}) == {"port": 8080, "name": "CONSTRAINT_ERR: 'name' is required", "x": 5,
                                        "items": [{"n": "a", "w": "t"}], "top": "t"}


def test_readme_example(tmp_path):
    (tmp_path / "db.volp").write_text("host db.internal\nport 5432\n")
    env = {"APP_PORT": "9000", "DB_PASSWORD": "s3cret"}
    assert v.parse_active(README_DOCUMENT, env, str(tmp_path)) == README_RESULT
    (tmp_path / "app.volp").write_text(README_DOCUMENT)
    assert v.load_active(str(tmp_path / "app.volp"))["server"]["port"] == 8080


README_DOCUMENT = """!active
!include db.volp db
name payments
server
  port(int)[min:1, max:65535]:env:default:8080 APP_PORT
  url http://{name}.internal:{server.port}
database
  dsn postgres://{host:db}:{port:db}/{name}
  password:env:secret DB_PASSWORD
  login app:{database.password}
replicas[min:1] 0
"""

README_RESULT = {
    "name": "payments",
    "server": {"port": 9000, "url": "http://payments.internal:9000"},
    "database": {"dsn": "postgres://db.internal:5432/payments", "password": "[SECRET]", "login": "[SECRET]"},
    "replicas": "CONSTRAINT_ERR: 'replicas' value 0 is below min 1",
}


def _rss_kb():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss


@memory_figures
def test_no_leaks_over_many_calls():
    text = ("!active\na:env:default:1 X\nb:ref a\nc {a}-{b}\nd:secret s\ne[min:5] 1\n"
            "l\n  - k 1\n    m:ref a\n")
    for _ in range(2000):
        v.parse_active(text, {"X": "2"})
    before = _rss_kb()
    for _ in range(20000):
        v.parse_active(text, {"X": "2"})
        v.parse_active_to_json(text)
        v.parse_tool(text)
    assert _rss_kb() - before < 4096


TOKENS = list("ab:{}.[] \n-_|#!") + ["!active\n", "env", "ref", "alias", "include", "default", "secret",
                                      "x.volp", "(int)", "required", "min:1", "    ", "inherit", "i18n", "geo"]


@settings(max_examples=300, deadline=None)
@given(st.lists(st.sampled_from(TOKENS), max_size=80).map("".join))
def test_resolution_never_raises(text):
    doc = "!active\n" + text
    result = v.parse_active(doc, {"a": "1"}, "/nonexistent-volp-base")
    assert isinstance(result, dict)
    json.loads(v.parse_active_to_json(doc, {}, "/nonexistent-volp-base"))
