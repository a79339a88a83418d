"""Packages named by "!use" through the module: marker modules applied to
keys of active documents, package documents, and package layouts that must
load nothing. Packages are laid out in a temporary directory; parse_active
finds them in "volp_packages" under its base_path."""
import json
import os
import shutil
import subprocess

import pytest

import volp_native as v

HERE = os.path.dirname(os.path.abspath(__file__))
WAT = os.path.join(os.path.dirname(HERE), "cpp", "packages")

VARIANTS = {
    "markers": ["mvp", "features", "clang19", "clang22"],
    "features": ["mvp", "features", "clang19", "clang22", "clang22-mv"],
}


def marker_package(root, ref, module_bytes, manifest="type markers\n"):
    pkg = root / "volp_packages" / ref
    (pkg / "src").mkdir(parents=True, exist_ok=True)
    (pkg / "volp-pkg.volp").write_text(manifest)
    (pkg / "src" / "main.wasm").write_bytes(module_bytes)
    return pkg


def assemble(name, tmp_path):
    """A module of tests/cpp/packages/*.wat, assembled with wat2wasm."""
    out = tmp_path / f"{name}.wasm"
    subprocess.run([shutil.which("wat2wasm") or "wat2wasm", os.path.join(WAT, f"{name}.wat"), "-o", str(out)],
                   check=True)
    return out.read_bytes()


def sendable(case, listed):
    """The request of a cases-file entry when the engine can send it from a
    document (marker, args, value), else the reason it cannot."""
    try:
        req = json.loads(case["request"])
    except ValueError:
        return None, "not JSON"
    if not isinstance(req, dict) or set(req) != {"args", "marker", "value"} or not isinstance(req["value"], str):
        return None, "not a request the engine writes"
    if req["marker"] not in listed:
        return None, "a marker the module does not list"
    try:
        req["value"].encode()
    except UnicodeEncodeError:
        return None, "a lone surrogate, which no UTF-8 text holds"
    return req, None


def expected_value(case, marker):
    response = json.loads(case["response"])
    if isinstance(response.get("error"), str):
        return f"WASM_ERR: WASM marker '{marker}' error: {response['error']}"
    return response["value"]


@pytest.mark.parametrize("source", sorted(VARIANTS))
def test_every_case_of_the_examples_through_parse_active(source, wasm_examples, tmp_path):
    cases_file = json.loads((wasm_examples / f"{source}.cases.json").read_text())
    listed = json.loads(cases_file["markers"])
    lines, env, expected, unsendable = ["!active", "!use @examples/m"], {}, {}, []
    for i, case in enumerate(cases_file["cases"]):
        req, reason = sendable(case, listed)
        if req is None:
            unsendable.append(reason)
            continue
        assert all(a and not set(a) & set(" \t:") for a in req["args"]), "every argument is a chain piece"
        chain = ":".join([req["marker"]] + req["args"])
        if req["value"]:
            # The value comes from env, byte for byte (leading blanks, control
            # characters and all).
            env[f"V{i}"] = req["value"]
            lines.append(f"c{i}:env:{chain} V{i}")
        else:
            lines.append(f'c{i}:{chain} ""')
        expected[f"c{i}"] = expected_value(case, req["marker"])
    # The cases the engine cannot send: requests it never writes, a marker
    # the runtime would not route to this module, a lone surrogate.
    assert len(expected) >= len(cases_file["cases"]) - 5
    assert set(unsendable) <= {"not a request the engine writes", "a marker the module does not list",
                               "a lone surrogate, which no UTF-8 text holds"}
    text = "\n".join(lines) + "\n"
    for build in VARIANTS[source]:
        module = (wasm_examples / f"{source}.{build}.wasm").read_bytes()
        marker_package(tmp_path, "@examples/m", module)
        got = v.parse_active(text, env, str(tmp_path))
        assert {k: got.get(k) for k in expected} == expected, build


def test_text_forms_of_values_reach_the_module(wasm_examples, tmp_path):
    marker_package(tmp_path, "@ex/markers", (wasm_examples / "markers.clang19.wasm").read_bytes())
    text = "!active\n!use @ex/markers\nn:upper 42\nf:upper 2.50\nb:upper true\no:upper\n  a x\n  b\n    - y\n"
    assert v.parse_active(text, None, str(tmp_path)) == {
        "n": "42", "f": "2.5", "b": "TRUE", "o": '{"A":X,"B":[Y]}'}


def test_edge_modules_through_parse_active(wasm_examples, tmp_path):
    """The modules that break the contract one way each: a message under the
    alias when loading fails, in the key's value when applying does."""
    edges = ["no_markers", "imports_func", "markers_len0", "markers_empty", "markers_mixed", "markers_oob",
             "loop_forever", "apply_trap", "apply_error"]
    for name in edges:
        marker_package(tmp_path, f"@edge/{name}", (wasm_examples / f"edge.{name}.wasm").read_bytes())
    text = "!active\n" + "".join(f"!use @edge/{name}\n" for name in edges) + "k:edge x\n"
    tree = v.parse_active(text, None, str(tmp_path))
    starts = {
        "no_markers": "WASM_ERR: missing volp_markers export: ",
        "imports_func": "WASM_ERR: WASM instantiation error: ",
        "markers_mixed": "WASM_ERR: volp_markers() returned invalid JSON: ",
    }
    exact = {
        "markers_len0": "WASM_ERR: volp_markers() returned invalid length",
        "markers_empty": "WASM_ERR: volp_markers() returned empty list",
        "markers_oob": "WASM_ERR: volp_markers() returned out-of-bounds pointer",
        # loop_forever registered "edge" first; the two after it are refused
        "apply_trap": "WASM_ERR: marker 'edge' already registered by another module",
        "apply_error": "WASM_ERR: marker 'edge' already registered by another module",
    }
    for name, start in starts.items():
        assert tree[name].startswith(start), tree[name]
    for name, message in exact.items():
        assert tree[name] == message
    assert "loop_forever" not in tree
    assert tree["k"].startswith("WASM_ERR: volp_apply failed: ")
    for name, message in [("apply_trap", "WASM_ERR: volp_apply failed: "),
                          ("apply_error", "WASM_ERR: WASM marker 'edge' error: bad")]:
        shutil.rmtree(tmp_path / "volp_packages")
        marker_package(tmp_path, "@edge/e", (wasm_examples / f"edge.{name}.wasm").read_bytes())
        assert v.parse_active("!active\n!use @edge/e\nk:edge x\n", None, str(tmp_path))["k"].startswith(message)
    errors = v.errors(tree)
    assert [path for path, _, _ in errors] == sorted(list(starts) + list(exact) + ["k"])
    assert {kind for _, kind, _ in errors} == {"WASM_ERR"}


def test_no_state_reaches_the_next_call_or_key(tmp_path):
    # fresh.wat answers "262" from a fresh instance; any state kept from an
    # earlier call changes a digit.
    marker_package(tmp_path, "@t/fresh", assemble("fresh", tmp_path))
    marker_package(tmp_path, "@t/hostile", assemble("hostile", tmp_path))
    keys = "".join(f"k{i}:fresh\n" for i in range(100))
    text = f"!active\n!use @t/fresh\n!use @t/hostile\n{keys}grown:grow\nobj\n  deeper\n    k:fresh\nafter:fresh\n"
    for _ in range(3):
        tree = v.parse_active(text, None, str(tmp_path))
        assert {tree[f"k{i}"] for i in range(100)} == {"262"}
        assert tree["obj"] == {"deeper": {"k": "262"}} and tree["after"] == "262"
        assert tree["grown"].startswith("WASM_ERR: volp_apply failed: ")


def test_secrets_stay_secret(wasm_examples, tmp_path):
    marker_package(tmp_path, "@ex/markers", (wasm_examples / "markers.clang19.wasm").read_bytes())
    text = "!active\n!use @ex/markers\npw:env:secret:upper PW\nlogin user:{pw}\n"
    env = {"PW": "s3cret"}
    assert v.parse_active(text, env, str(tmp_path)) == {"pw": "[SECRET]", "login": "[SECRET]"}
    assert "S3CRET" not in v.parse_active_to_json(text, env, str(tmp_path))


def test_package_documents(tmp_path):
    conf = tmp_path / "volp_packages" / "@acme" / "conf"
    (conf / "lib").mkdir(parents=True)
    (conf / "volp-pkg.volp").write_text("name conf\r\nmain lib/conf.volp\r\n")
    (conf / "lib" / "conf.volp").write_text("!active\n!include db.volp db\ndsn pg://{host:db}/app\n")
    (conf / "lib" / "db.volp").write_text("host db.internal\n")
    (tmp_path / "db.volp").write_text("host wrong\n")
    text = "!active\n!use @acme/conf\n!use @acme/missing\nurl {conf.dsn}\n"
    assert v.parse_active(text, None, str(tmp_path)) == {
        "url": "pg://db.internal/app", "conf": {"dsn": "pg://db.internal/app"}}


@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="needs FIFOs")
def test_layouts_that_load_nothing(tmp_path):
    """Links out of the packages directory, "..", rooted manifest paths, FIFOs
    and directories where files should be: nothing is loaded, nothing hangs."""
    outside = tmp_path / "outside"
    (outside / "src").mkdir(parents=True)
    (outside / "src" / "main.volp").write_text("leak 1\n")
    (outside / "volp-pkg.volp").write_text("entry src/main.volp\n")
    pkgs = tmp_path / "base" / "volp_packages"
    pkgs.mkdir(parents=True)
    os.symlink(outside, pkgs / "@linked")
    (pkgs / "@rooted").mkdir()
    (pkgs / "@rooted" / "volp-pkg.volp").write_text(f"main {outside / 'src' / 'main.volp'}\n")
    (pkgs / "@climbs").mkdir()
    (pkgs / "@climbs" / "volp-pkg.volp").write_text("entry ../../../outside/src/main.volp\n")
    (pkgs / "@entry_link" / "src").mkdir(parents=True)
    os.symlink(outside / "src" / "main.volp", pkgs / "@entry_link" / "src" / "main.volp")
    for name in ("@fifo_manifest", "@fifo_entry", "@fifo_module", "@dir_manifest"):
        (pkgs / name / "src").mkdir(parents=True)
    os.mkfifo(pkgs / "@fifo_manifest" / "volp-pkg.volp")
    os.mkfifo(pkgs / "@fifo_entry" / "src" / "main.volp")
    (pkgs / "@fifo_module" / "volp-pkg.volp").write_text("type markers\n")
    os.mkfifo(pkgs / "@fifo_module" / "src" / "main.wasm")
    (pkgs / "@dir_manifest" / "volp-pkg.volp").mkdir()
    uses = ["@linked", "@rooted", "@climbs", "@entry_link", "@fifo_manifest", "@fifo_entry", "@fifo_module",
            "@dir_manifest", "@../outside", "@x/../../../outside"]
    text = "!active\n" + "".join(f"!use {u} as p{i}\n" for i, u in enumerate(uses)) + "a 1\n"
    assert v.parse_active(text, None, str(tmp_path / "base")) == {"a": 1}


EXAMPLE = os.path.join(os.path.dirname(os.path.dirname(HERE)), "examples", "packages")


def test_the_worked_example_package():
    assert v.load_active(os.path.join(EXAMPLE, "app.volp")) == {
        "service": "Payments API, v2!",
        "id": "payments-api-v2",
        "table": "payments_api_v2",
        "title": "Quarterly pa\u2026",
        "banner": "Welcome to the payments service",
        "greetings": {"en": "Welcome to the payments service", "de": "Willkommen bei the payments service",
                      "service": "the payments service"},
    }
    text = ("!active\n!use @examples/text\nnone:truncate x\ncut:truncate:3 h\u00e9llo\nkeep:truncate:9 h\u00e9llo\n"
            "utf8:slug \u00c9t\u00e9 -- 2024!\nempty:slug ' -- '\nlong:slug:0123456789abcdefg a b\n")
    assert v.parse_active(text, None, EXAMPLE) == {
        "none": "WASM_ERR: WASM marker 'truncate' error: truncate needs a count, such as truncate:20",
        "cut": "h\u00e9l\u2026", "keep": "h\u00e9llo", "utf8": "\u00c9t\u00e9-2024", "empty": "",
        "long": "WASM_ERR: WASM marker 'slug' error: the separator is longer than 16 bytes"}
