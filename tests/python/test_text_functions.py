"""parse_to_json, stringify, from_json/stringify_json, load and save."""
import gc
import json
import os
import stat

import pytest

import volp_native as v


def test_parse_to_json_sorts_and_is_compact():
    assert v.parse_to_json("b 1\na 2") == '{"a":2,"b":1}'
    assert json.loads(v.parse_to_json("x\n  - 1\n  - two\ny 2.5")) == {"x": [1, "two"], "y": 2.5}


def test_parse_ignores_markers_without_resolution():
    assert v.parse("!active\nhome:env HOME") == {"home": "HOME"}


@pytest.mark.parametrize("call", [
    lambda: v.parse("a 1\nb\n  - x\n"),
    lambda: v.parse("a Zürich\nb\n  c 2\n"),  # a str read from its own characters
    lambda: v.parse_active("!active\nport:default:80\n"),
], ids=["ascii", "not-ascii", "active"])
def test_building_a_tree_leaves_the_collector_as_it_was(call):
    # The collector is paused while a tree is built and comes back in the
    # state the caller left it in.
    was = gc.isenabled()
    try:
        for enabled in (True, False):
            gc.enable() if enabled else gc.disable()
            assert isinstance(call(), dict)
            assert gc.isenabled() is enabled
    finally:
        gc.enable() if was else gc.disable()


@pytest.mark.parametrize("obj, text", [
    ({"b": 1, "a": {"c": True}}, "a\n  c true\nb 1\n"),
    ({"text": "x\ny"}, "text |\n  x\n  y\n"),
    ({"text": "x\r\ny\n"}, "text |\n  x\n  y\n"),
    ({"list": [1, "two", None]}, "list\n  - 1\n  - two\n  - null\n"),
    ({"list": [{"name": "web"}]}, "list\n  - name web\n"),
    ({"f": 3.0, "g": 0.1, "h": 1e21, "i": 1e-7}, "f 3.0\ng 0.1\nh 1000000000000000000000.0\ni 0.0000001\n"),
    ([1, 2], "[1, 2]"),
    ("bare", "bare"),
    ({}, ""),
])
def test_stringify(obj, text):
    assert v.stringify(obj) == text


def test_stringify_depth_limit():
    tree = {}
    node = tree
    for _ in range(130):
        node["k"] = {}
        node = node["k"]
    lines = v.stringify(tree).splitlines()
    assert lines[-1].strip() == "[volp:max-depth]"
    assert len(lines) == 130


@pytest.mark.parametrize("fn", [v.from_json, v.stringify_json])
def test_from_json(fn):
    assert fn('{"a": {"b": [1, 2.5, "x"]}}') == "a\n  b\n    - 1\n    - 2.5\n    - x\n"
    assert fn("9223372036854775808") == "9223372036854775808.0"
    assert fn("9223372036854775807") == "9223372036854775807"
    assert fn("[1,2]") == "[1, 2]"
    assert fn('{"a": 1, "a": 2}') == "a 2\n"


@pytest.mark.parametrize("text, message", [
    ('{"a": 1,}', "trailing comma at line 1 column 9"),
    ("[1, 2", "EOF while parsing a list at line 1 column 5"),
    ('{"a" 1}', "expected `:` at line 1 column 6"),
    ("\n\n  nux", "expected ident at line 3 column 5"),
    ("tru", "EOF while parsing a value at line 1 column 3"),
    ("{1:2}", "key must be a string at line 1 column 2"),
    ("[1] x", "trailing characters at line 1 column 5"),
    ("", "EOF while parsing a value at line 1 column 0"),
    ("[" * 200, "recursion limit exceeded at line 1 column 129"),
])
def test_from_json_errors(text, message):
    with pytest.raises(ValueError) as err:
        v.from_json(text)
    assert str(err.value) == message


def test_save_and_load_round_trip(tmp_path):
    path = tmp_path / "conf.volp"
    obj = {"name": "svc", "port": 8080, "tags": ["a", "b"], "db": {"host": "h", "ratio": 0.5}}
    assert v.save(str(path), obj) is None
    assert v.load(str(path)) == obj
    assert path.read_text() == v.stringify(obj)


def test_save_replaces_atomically_and_keeps_mode(tmp_path):
    path = tmp_path / "conf.volp"
    path.write_text("old 1\n")
    os.chmod(path, 0o640)
    with pytest.raises(TypeError):
        v.save(str(path), {1: "bad key"})
    assert path.read_text() == "old 1\n"
    v.save(str(path), {"new": 2})
    assert path.read_text() == "new 2\n"
    assert stat.S_IMODE(os.stat(path).st_mode) == 0o640
    assert sorted(os.listdir(tmp_path)) == ["conf.volp"]


def test_save_follows_a_symlink(tmp_path):
    target = tmp_path / "real.volp"
    target.write_text("a 1\n")
    link = tmp_path / "link.volp"
    link.symlink_to(target)
    v.save(str(link), {"a": 2})
    assert link.is_symlink() and target.read_text() == "a 2\n"


def test_file_errors(tmp_path):
    with pytest.raises(FileNotFoundError) as err:
        v.save(str(tmp_path / "missing" / "x.volp"), {"a": 1})
    assert str(err.value) == "No such file or directory (os error 2)"
    assert err.value.errno == 2
    with pytest.raises(OSError, match=r"^No such file or directory \(os error 2\)$"):
        v.load(str(tmp_path / "nope.volp"))
    with pytest.raises(IsADirectoryError, match=r"\(os error 21\)$"):
        v.load(str(tmp_path))
    bad = tmp_path / "bad.volp"
    bad.write_bytes(b"a \xff\xfe\n")
    with pytest.raises(OSError) as err:
        v.load(str(bad))
    assert str(err.value) == "stream did not contain valid UTF-8"


def test_from_json_over_the_json_test_suite(test_data):
    """Every y_ text is read, every n_ text raises ValueError, and i_ texts
    do either; texts that are not UTF-8 cannot be a str and are left out."""
    suite = test_data("jsontestsuite") / "test_parsing"
    files = sorted(suite.glob("*.json"))
    assert len(files) > 300
    counts = {"y": 0, "n": 0}
    for path in files:
        try:
            text = path.read_bytes().decode("utf-8")
        except UnicodeDecodeError:
            continue
        kind = path.name[0]
        try:
            out = v.from_json(text)
        except ValueError as e:
            assert kind != "y", f"{path.name}: {e}"
            assert " at line " in str(e) or str(e) == "recursion limit exceeded", f"{path.name}: {e}"
            counts["n"] += kind == "n"
            continue
        assert kind != "n", f"{path.name} was accepted"
        assert isinstance(out, str)
        counts["y"] += kind == "y"
    assert counts["y"] > 90 and counts["n"] > 150, counts
