"""The `volp` command line, run as a subprocess on files in a temporary
directory: exit statuses, the split between data on stdout and messages on
stderr, files left untouched, standard input, bad input."""
import json
import os
import pathlib
import stat
import subprocess
import sys

import pytest

import volp_native as v

PKG_DIR = str(pathlib.Path(v.__file__).resolve().parents[1])


def volp(*args, stdin=None, cwd=None, env=None):
    environ = dict(os.environ, PYTHONPATH=PKG_DIR + os.pathsep + os.environ.get("PYTHONPATH", ""))
    if env:
        environ.update(env)
    return subprocess.run([sys.executable, "-m", "volp_cli", *map(str, args)], input=stdin,
                          capture_output=True, cwd=cwd, env=environ, timeout=120)


def ok(result, status=0):
    assert result.returncode == status, result.stderr.decode()
    assert b"Traceback" not in result.stderr
    return result.stdout.decode()


def one_line_error(result, status=2):
    """A failure: the status, nothing on stdout, one line on stderr."""
    assert result.returncode == status, (result.stdout, result.stderr)
    assert result.stdout == b""
    err = result.stderr.decode()
    assert err.startswith("volp: ") and err.count("\n") == 1, err
    return err


UNSORTED = "b 1\na 2\nsrv\n    port 80\n    host x\n"
SORTED = "a 2\nb 1\nsrv\n  host x\n  port 80\n"


# --- fmt ---------------------------------------------------------------------

def test_fmt_rewrites_in_place_and_keeps_the_mode(tmp_path):
    f = tmp_path / "a.volp"
    f.write_text(UNSORTED)
    f.chmod(0o640)
    r = volp("fmt", f)
    assert ok(r) == ""
    assert r.stderr.decode() == f"volp: reformatted {f}\n"
    assert f.read_text() == SORTED
    assert stat.S_IMODE(f.stat().st_mode) == 0o640
    assert sorted(p.name for p in tmp_path.iterdir()) == ["a.volp"]  # no temporary left


def test_fmt_leaves_a_formatted_file_alone(tmp_path):
    f = tmp_path / "a.volp"
    f.write_text(SORTED)
    before = f.stat()
    r = volp("fmt", f)
    assert ok(r) == "" and r.stderr == b""
    after = f.stat()
    assert (after.st_ino, after.st_mtime_ns) == (before.st_ino, before.st_mtime_ns)


def test_fmt_follows_a_symlink_and_keeps_it(tmp_path):
    real = tmp_path / "real.volp"
    real.write_text(UNSORTED)
    link = tmp_path / "link.volp"
    link.symlink_to(real)
    ok(volp("fmt", link))
    assert link.is_symlink() and real.read_text() == SORTED


@pytest.mark.parametrize("flags", [["--check"], ["--diff"], ["--check", "--diff"]])
def test_fmt_check_and_diff_change_nothing(tmp_path, flags):
    f = tmp_path / "a.volp"
    f.write_text(UNSORTED)
    r = volp("fmt", *flags, f)
    out = ok(r, 1 if "--check" in flags else 0)
    assert f.read_text() == UNSORTED
    assert r.stderr.decode() == f"volp: would reformat {f}\n"
    if "--diff" in flags:
        assert out.startswith(f"--- {f}\t(original)\n+++ {f}\t(formatted)\n")
        assert "+a 2\n" in out and "-    port 80\n" in out and "+  port 80\n" in out
    else:
        assert out == ""
    f.write_text(SORTED)
    assert ok(volp("fmt", *flags, f)) == ""


def test_fmt_walks_directories_for_volp_files(tmp_path):
    (tmp_path / "sub" / "deeper").mkdir(parents=True)
    (tmp_path / ".hidden").mkdir()
    files = [tmp_path / "a.volp", tmp_path / "sub" / "b.volp", tmp_path / "sub" / "deeper" / "c.volp"]
    skipped = [tmp_path / "notes.txt", tmp_path / ".hidden" / "d.volp", tmp_path / ".e.volp"]
    for f in files + skipped:
        f.write_text(UNSORTED)
    r = volp("fmt", "--check", tmp_path)
    ok(r, 1)
    assert r.stderr.decode().splitlines() == [f"volp: would reformat {f}" for f in files]
    ok(volp("fmt", tmp_path))
    assert [f.read_text() for f in files] == [SORTED] * 3
    assert [f.read_text() for f in skipped] == [UNSORTED] * 3


def test_fmt_standard_input(tmp_path):
    assert ok(volp("fmt", "-", stdin=UNSORTED.encode())) == SORTED
    assert ok(volp("fmt", "-", stdin=SORTED.encode())) == SORTED
    r = volp("fmt", "--check", "-", stdin=UNSORTED.encode())
    assert ok(r, 1) == "" and r.stderr == b"volp: would reformat <stdin>\n"
    assert ok(volp("fmt", "--check", "-", stdin=SORTED.encode())) == ""


@pytest.mark.parametrize("text", [
    "  x 1\na 2\n",          # an indented line before the first key holds data
    "a\n  - 1\n  b 2\n",     # list items and keys under one key
])
def test_fmt_refuses_a_layout_that_changes_the_data(tmp_path, text):
    f = tmp_path / "a.volp"
    f.write_bytes(text.encode())
    for flags in ([], ["--check"]):
        err = one_line_error(volp("fmt", *flags, f))
        assert "the canonical layout would change its data" in err
        assert f.read_bytes() == text.encode()


def test_fmt_goes_on_after_a_bad_file(tmp_path):
    good = tmp_path / "good.volp"
    good.write_text(UNSORTED)
    r = volp("fmt", tmp_path / "missing.volp", good)
    assert r.returncode == 2 and b"Traceback" not in r.stderr
    assert r.stderr.decode().splitlines() == [
        f"volp: {tmp_path / 'missing.volp'}: No such file or directory", f"volp: reformatted {good}"]
    assert good.read_text() == SORTED


# --- bad input -----------------------------------------------------------------

BAD_INPUTS = [
    ("missing", None, "No such file or directory"),
    ("dir", "directory", "Is a directory"),
    ("binary.volp", b"a 1\n\x00\x01\x02", "binary file (contains NUL bytes); not read"),
    ("latin1.volp", "name caf\xe9\n".encode("latin-1"), "not UTF-8 text (invalid byte at offset 8)"),
    ("huge.volp", b"a " + b"x" * 16_777_216 + b"\n", "larger than 16777216 bytes; not read"),
    ("long.volp", b"a 1\n" * 2_000_000 + b"b 2\n", "more than 2000000 lines; not read"),
]


@pytest.mark.parametrize("name, content, message", BAD_INPUTS, ids=[b[0] for b in BAD_INPUTS])
@pytest.mark.parametrize("command", [["fmt"], ["fmt", "--check"], ["json"], ["compile", "-o", "out.volpb"],
                                     ["tool"]])
def test_bad_input_is_one_line_and_touches_nothing(tmp_path, name, content, message, command):
    if name in ("huge.volp", "long.volp") and command != ["fmt"]:
        pytest.skip("one command is enough for the big files")
    if name == "dir" and command[0] == "fmt":
        pytest.skip("fmt walks directories")
    path = tmp_path / name
    if content == "directory":
        path.mkdir()
    elif content is not None:
        path.write_bytes(content)
    err = one_line_error(volp(*command, path, cwd=tmp_path))
    assert err == f"volp: {path}: {message}\n"
    if isinstance(content, bytes):
        assert path.read_bytes() == content
    assert not (tmp_path / "out.volpb").exists()


def test_a_file_that_ends_at_the_line_limit_is_read(tmp_path):
    f = tmp_path / "a.volp"
    f.write_bytes(b"a 1\n" * 2_000_000)
    assert ok(volp("json", f)) == '{"a":1}\n'


@pytest.mark.parametrize("target", ["missing-dir/out.volpb", "."])
def test_unwritable_output_is_one_line(tmp_path, target):
    src = tmp_path / "a.volp"
    src.write_text("a 1\n")
    err = one_line_error(volp("compile", src, "-o", target, cwd=tmp_path))
    assert err.startswith(f"volp: {target}: cannot write: ")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["a.volp"]


@pytest.mark.skipif(not os.path.exists("/dev/full"), reason="needs /dev/full")
@pytest.mark.parametrize("lines", [1, 100_000])
def test_a_full_standard_output_is_one_line(tmp_path, lines):
    f = tmp_path / "a.volp"
    f.write_text("".join(f"k{i} {i}\n" for i in range(lines)))
    with open("/dev/full", "wb") as full:
        r = subprocess.run([sys.executable, "-m", "volp_cli", "json", str(f)], stdout=full, stderr=subprocess.PIPE,
                           env=dict(os.environ, PYTHONPATH=PKG_DIR + os.pathsep + os.environ.get("PYTHONPATH", "")))
    assert r.returncode == 2
    assert r.stderr == b"volp: <stdout>: cannot write: No space left on device\n"


def test_names_that_are_not_utf8(tmp_path):
    raw = os.fsencode(tmp_path) + b"/d\xff"
    os.mkdir(raw)
    with open(raw + b"/a.volp", "w") as f:
        f.write("!active\na:env X\n")
    with open(raw + b"/r.volpl", "w") as f:
        f.write("!volpl 1\n!fields a\n1\n")
    name = os.fsdecode(raw)
    assert ok(volp("json", name + "/a.volp")) == '{"a":"X"}\n'
    err = one_line_error(volp("json", "--active", name + "/a.volp"))
    assert err == f"volp: {tmp_path}/d\\xff: name is not UTF-8\n"
    err = one_line_error(volp("volpl", "check", name + "/r.volpl"))
    assert err == f"volp: {tmp_path}/d\\xff/r.volpl: name is not UTF-8\n"
    r = volp("json", "--active", "--env", os.fsdecode(b"X=\xff"), name + "/a.volp")
    assert r.returncode == 2 and b"argument --env: not UTF-8" in r.stderr and b"Traceback" not in r.stderr


def test_compile_refuses_to_overwrite_its_input(tmp_path):
    src = tmp_path / "a.volp"
    src.write_text("a 1\n")
    err = one_line_error(volp("compile", src, "-o", src))
    assert err == f"volp: {src}: is the input file; not overwritten\n"
    assert src.read_text() == "a 1\n"


def test_broken_pipe_is_quiet(tmp_path):
    f = tmp_path / "big.volp"
    f.write_text("".join(f"k{i}\n  v {i}\n" for i in range(200_000)))
    environ = dict(os.environ, PYTHONPATH=PKG_DIR + os.pathsep + os.environ.get("PYTHONPATH", ""))
    records = tmp_path / "bad.volpl"
    records.write_text("!volpl 1\n!fields n(int)\n" + "x\n" * 100_000)
    for args in (["json", f], ["fmt", "-"], ["decompile", "-"], ["volpl", "check", records]):
        stdin = subprocess.PIPE if args[-1] == "-" else None
        p = subprocess.Popen([sys.executable, "-m", "volp_cli", *map(str, args)], stdin=stdin,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=environ)
        if stdin:
            data = f.read_bytes() if args[0] == "fmt" else v.compile(f.read_text())
            p.stdin.write(data)
            p.stdin.close()
        assert p.stdout.read(1)
        p.stdout.close()
        err = p.stderr.read()
        assert p.wait(timeout=120) == 141
        assert err == b""


# --- json, diff, compile, decompile --------------------------------------------

def test_json_static_and_stdin(tmp_path):
    f = tmp_path / "a.volp"
    f.write_text(UNSORTED)
    expected = '{"a":2,"b":1,"srv":{"host":"x","port":80}}\n'
    r = volp("json", f)
    assert ok(r) == expected and r.stderr == b""
    assert ok(volp("json", "-", stdin=UNSORTED.encode())) == expected


def test_json_non_ascii_is_utf8_whatever_the_locale(tmp_path):
    f = tmp_path / "a.volp"
    f.write_text("name café ☕\n", encoding="utf-8")
    r = volp("json", f, env={"LC_ALL": "C", "LANG": "C", "PYTHONIOENCODING": "ascii"})
    assert r.stdout.decode("utf-8") == '{"name":"café ☕"}\n'


def test_json_resolution_options_need_active(tmp_path):
    f = tmp_path / "a.volp"
    f.write_text("a 1\n")
    r = volp("json", "--env", "A=1", f)
    assert r.returncode == 2 and b"--env and --base need --active" in r.stderr
    r = volp("json", "--active", "--env", "novalue", f)
    assert r.returncode == 2 and b"expected KEY=VALUE" in r.stderr


ACTIVE = "!active\n!include inc.volp shared\nhome:env HOME\nport(int):env:default:8080 PORT\nurl {host:shared}\n"


def test_json_active_with_env_and_base(tmp_path):
    conf = tmp_path / "conf"
    conf.mkdir()
    (conf / "app.volp").write_text(ACTIVE)
    (conf / "inc.volp").write_text("host db.local\n")
    env = {"HOME": "/home/u", "PORT": "9000"}
    out = json.loads(ok(volp("json", "--active", conf / "app.volp", env=env)))
    assert out == {"home": "/home/u", "port": 9000, "url": "db.local"}
    # --env overlays the process environment; --base moves the includes.
    out = json.loads(ok(volp("json", "--active", "--env", "PORT=1", "--env", "X=a=b", "--base", tmp_path,
                             conf / "app.volp", env=env)))
    assert out == {"home": "/home/u", "port": 1, "url": "{host:shared}"}
    # Standard input resolves against the working directory.
    out = json.loads(ok(volp("json", "--active", "-", stdin=ACTIVE.encode(), cwd=conf, env=env)))
    assert out["url"] == "db.local"
    # Without --active the markers stay unresolved.
    assert json.loads(ok(volp("json", conf / "app.volp")))["home"] == "HOME"


def test_json_strict_reports_error_values(tmp_path):
    f = tmp_path / "app.volp"
    f.write_text("!active\nport(int):env PORT\nlevel[enum:low|high] top\nname ok\n")
    r = volp("json", "--active", "--strict", f, env={"PORT": "http"})
    out = json.loads(ok(r, 1))
    assert out["name"] == "ok" and out["level"].startswith("CONSTRAINT_ERR: ")
    assert r.stderr.decode().splitlines() == [
        f"volp: {f}: level: CONSTRAINT_ERR: 'level' must be one of [low|high]",
        f"volp: {f}: port: TYPE_ERR: 'port' expected int but got string",
    ]
    r = volp("json", "--active", "--strict", f, env={"PORT": "80"})
    assert ok(r, 1) and len(r.stderr.splitlines()) == 1
    f.write_text("!active\nport(int):env PORT\n")
    r = volp("json", "--active", "--strict", f, env={"PORT": "80"})
    assert ok(r) == '{"port":80}\n' and r.stderr == b""


def test_tool_shapes_and_json_schema(tmp_path):
    f = tmp_path / "tools.volp"
    f.write_text("!schema\nsearch\n  query(string)[required] x\n  limit(int)[min:1] 5\nping\n")
    out = json.loads(ok(volp("tool", f)))
    assert out == {"tools": [{"name": "ping", "params": {}},
                             {"name": "search", "params": {"limit": 5, "query": "x"}}]}
    out = json.loads(ok(volp("tool", "--json-schema", f)))
    assert out == v.tool_schema(f.read_text())
    assert out[1]["parameters"]["required"] == ["query"]
    f.write_text("!active\n!tool\ncall\n  who:env WHO\n")
    assert json.loads(ok(volp("tool", "--env", "WHO=me", f))) == {"tool": "call", "params": {"who": "me"}}


def test_diff_exit_status_follows_the_difference(tmp_path):
    a = tmp_path / "a.volp"
    b = tmp_path / "b.volp"
    a.write_text("x 1\ny 2\n")
    b.write_text("y 2\nx 1\n")
    assert json.loads(ok(volp("diff", a, b))) == {"added": {}, "removed": {}, "changed": {},
                                                  "unchanged": ["x", "y"]}
    b.write_text("x 3\nz 1\n")
    out = json.loads(ok(volp("diff", a, b), 1))
    assert out == {"added": {"z": 1}, "removed": {"y": 2}, "changed": {"x": {"from": 1, "to": 3}},
                   "unchanged": []}
    assert json.loads(ok(volp("diff", a, "-", stdin=b"x 1\ny 2\n")))["unchanged"] == ["x", "y"]
    one_line_error(volp("diff", "-", "-", stdin=b""))


def test_compile_and_decompile_round_trip(tmp_path):
    src = tmp_path / "a.volp"
    src.write_text(UNSORTED)
    out = tmp_path / "a.volpb"
    assert ok(volp("compile", src, "-o", out)) == ""
    assert v.is_volpb(out.read_bytes())
    text = ok(volp("decompile", out))
    assert v.parse(text) == v.parse(UNSORTED)
    r = volp("compile", "-", "-o", "-", stdin=UNSORTED.encode())
    assert r.returncode == 0 and r.stdout == out.read_bytes()
    back = tmp_path / "back.volp"
    ok(volp("decompile", out, "-o", back))
    assert back.read_text() == text


def test_decompile_of_something_else_is_one_line(tmp_path):
    f = tmp_path / "a.volp"
    f.write_text("a 1\n")
    err = one_line_error(volp("decompile", f))
    assert err.startswith(f"volp: {f}: ")


# --- volpl ---------------------------------------------------------------------

VOLPL = """!volpl 1
!fields id(int); name; price(float)[min:0]
1; ada; 9.5
2; bob; x
3; cy; -1
"""


def test_volpl_exports(tmp_path):
    f = tmp_path / "t.volpl"
    f.write_text(VOLPL)
    assert ok(volp("volpl", "json", f)) == v.volpl_to_json(VOLPL) + "\n"
    assert ok(volp("volpl", "ndjson", f)) == v.volpl_to_ndjson(VOLPL)
    assert ok(volp("volpl", "ndjson", "--validate", "-", stdin=VOLPL.encode())) == \
        v.volpl_to_ndjson(VOLPL, validate=True)


def test_volpl_check_lists_diagnostics_and_fails_on_a_hard_error(tmp_path):
    f = tmp_path / "t.volpl"
    f.write_text(VOLPL)
    r = volp("volpl", "check", f)
    lines = ok(r).splitlines()
    expected = [f"{f}:{d['line']}: {d['kind']}: {d['message']}"
                for d in v.volpl_parse(VOLPL, validate=True).diagnostics]
    assert lines == expected and len(lines) == 2
    assert lines[0].startswith(f"{f}:4: CastFailed: ") and lines[1].startswith(f"{f}:5: ConstraintViolation: ")
    assert r.stderr == b""
    f.write_text("!volpl 1\n!fields a;;b\n")
    assert ok(volp("volpl", "check", f), 1) == f"{f}:2: MalformedFieldList: empty field declaration\n"


@pytest.mark.skipif(not hasattr(v, "volpl_stream_file_records"), reason="no streaming reader in this build")
def test_volpl_check_streams_the_records_before_a_hard_error(tmp_path):
    f = tmp_path / "t.volpl"
    f.write_text(VOLPL + "!fields a;;b\n4\n")
    lines = ok(volp("volpl", "check", f), 1).splitlines()
    assert [line.split(": ")[1] for line in lines] == ["CastFailed", "ConstraintViolation", "MalformedFieldList"]
    assert lines[-1] == f"{f}:6: MalformedFieldList: empty field declaration"


def test_volpl_bad_files(tmp_path):
    err = one_line_error(volp("volpl", "check", tmp_path / "none.volpl"))
    assert err.startswith(f"volp: {tmp_path / 'none.volpl'}: ") and "No such file" in err
    f = tmp_path / "bad.volpl"
    f.write_text("!volpl 1\nx\n")
    err = one_line_error(volp("volpl", "json", f))
    assert err == f"volp: {f}:2: NoFieldList: record line with no `!fields` in effect\n"


# --- help and version ----------------------------------------------------------

@pytest.mark.parametrize("command", [[], ["fmt"], ["json"], ["compile"], ["decompile"], ["diff"], ["tool"],
                                     ["volpl"], ["volpl", "json"], ["volpl", "ndjson"], ["volpl", "check"]])
def test_help_for_every_command(command):
    out = ok(volp(*command, "--help"))
    assert out.startswith("usage: volp")


def test_version_and_usage_errors():
    assert ok(volp("--version")).startswith("volp ")
    r = volp()
    assert r.returncode == 2 and r.stdout == b"" and b"usage: volp" in r.stderr
    r = volp("fmt")
    assert r.returncode == 2 and b"the following arguments are required" in r.stderr
