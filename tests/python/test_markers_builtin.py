"""The calculator, generated values, rate limiting and transform markers
through parse_active."""
import math
import os
import threading

import pytest
from hypothesis import given, settings, strategies as st

import volp_native as v

DASH = "VOLP :calc \u2014 "


def resolve(text, **kwargs):
    return v.parse_active("!active\n" + text, **kwargs)


# --- calc -----------------------------------------------------------------------

@pytest.mark.parametrize("expr, expected", [
    ("price * qty", 10),
    ("7 / 2", 3.5),
    ("6 / 3", 2),
    ("7 % 3", 1),
    ("-7 % 3", -1),
    ("3 - -2", 5),
    ("db.port + 1", 5433),
    ("(price + 0.5) * 2", 6),
    ("1" + "0" * 308 + " * 10", math.inf),
    ("1 / 0", "CALC_ERR: " + DASH + "division by zero"),
    ("(1 + 2", "CALC_ERR: " + DASH + "missing closing parenthesis"),
    ("1 +", "CALC_ERR: " + DASH + "unexpected end of expression"),
    ("* 2", "CALC_ERR: " + DASH + "unexpected token: Op('*')"),
    ("1 2", "CALC_ERR: " + DASH + "unexpected token at position 1"),
    ("2 ^ 3", "CALC_ERR: " + DASH + "unexpected character: '^' in expression"),
    ("unknown + 1", "CALC_ERR: " + DASH + "unexpected character: 'u' in expression"),
    ("-(2)", "CALC_ERR: " + DASH + "invalid number: '-'"),
])
def test_calc(expr, expected):
    out = resolve(f"price 2.5\nqty 4\ndb\n  port 5432\nx:calc {expr}\n")["x"]
    assert out == expected
    assert type(out) is type(expected)


def test_calc_length_limits_end_the_pipeline():
    ok = "+".join(["1"] * 2048)  # 4095 bytes
    assert resolve(f"x:calc:format:%05d {ok}0\n")["x"] == "02057"
    too_long = resolve(f"x:calc:format {ok}00\n")["x"]
    assert too_long == "CALC_ERR: expression too long (4097 chars, max 4096)"
    grown = resolve("a(float) 1e300\nx:calc " + "+".join(["a"] * 300) + "\n")["x"]
    assert grown == "CALC_ERR: resolved expression too long (max 65536 bytes)"


def test_ref_chaining():
    doc = "a\n  b 21\nt text\ny:ref:calc:*2 a.b\nz:ref:calc:+1 t\nw:ref:calc:/0 a.b\n"
    out = resolve(doc)
    assert out["y"] == 42
    assert out["z"] == "CALC_ERR: " + DASH + "unexpected character: 't' in expression"
    assert out["w"] == "CALC_ERR: " + DASH + "division by zero"


@settings(max_examples=300, deadline=None)
@given(st.text(alphabet="0123456789.+-*/%() \tabe_\u00e9", max_size=200))
def test_calc_never_raises(expr):
    out = resolve("a 3\nb 0\nx:calc '" + expr.replace("'", "") + "x'\n")["x"]
    assert isinstance(out, (int, float)) or out.startswith("CALC_ERR: ")


# --- transforms -------------------------------------------------------------------

def test_transforms():
    doc = """tags:split:pipe a | b | c
joined:join:space
  - 1
  - a
  - true
u:unique
  - 1
  - '1'
  - 2
s:sort:desc
  - 1
  - 3
  - 2
total:sum
  - 1
  - 2.5
  - '3'
c:clamp:0:100 150
bad:clamp:10:1 5
r:round:2 3.14159
h:round -2.5
f:format:%05d 42
g:format:%.2f 42
e:format:%e 12345
rep:replace:foo:bar foo foo
ver:version:>=:1.10 '1.9.5'
"""
    assert resolve(doc) == {
        "tags": ["a", "b", "c"], "joined": "1 a true", "u": [1, 2], "s": [3, 2, 1], "total": 6.5,
        "c": 100, "bad": "CONSTRAINT_ERR: clamp min (10) > max (1)", "r": 3.14, "h": -3,
        "f": "00042", "g": "42.00", "e": "1.2345e+4", "rep": "bar bar", "ver": False,
    }


def test_prompt_block_and_secrets():
    out = resolve("cfg:prompt:Config\n  b 1\n  a\n    c 2\n  pw:secret hunter2\n")
    assert out["cfg"] == "Config (VOLP):\n```volp\na\n  c 2\nb 1\npw [SECRET]\n```"
    # A text joined or formatted from a secret is a secret.
    out = resolve("user bob\npw:secret hunter2\nl:join:dash\n  - a\n  - b\nf:secret:format:%05d 42\n")
    assert out["pw"] == "[SECRET]"
    assert out["f"] == "[SECRET]"
    assert "hunter2" not in v.parse_active_to_json("!active\npw:secret:format hunter2\n")


def test_format_precision_limit():
    out = resolve("x:calc:format:%.1024f 1" + "0" * 308 + "\ny:calc:format:%.5000f 1.5\n")
    assert len(out["x"]) == 309 + 1 + 1024
    assert len(out["y"]) == 1 + 1 + 1024


# --- generated values ---------------------------------------------------------------

def test_random_picks_an_element():
    seen = set()
    for _ in range(200):
        out = resolve("pick:random\n  - a\n  - b\nnone:random\nheavy:random 100 0\n  - x\n  - y\n")
        seen.add(out["pick"])
        assert out["none"] is None
        assert out["heavy"] == "x"
    assert seen == {"a", "b"}


def test_once_keeps_its_value_in_the_lock_file(tmp_path):
    base = str(tmp_path)
    doc = "id:once x\nts:once:timestamp x\nn:once:random x\n"
    first = resolve(doc, base_path=base)
    assert len(first["id"]) == 36 and first["id"][14] == "4"
    assert first["ts"].isdigit() and first["n"].isdigit()
    assert resolve(doc, base_path=base) == first
    lines = (tmp_path / ".volp.lock").read_text().splitlines()
    assert lines == [f"id {first['id']}", f"ts {first['ts']}", f"n {first['n']}"]
    assert sorted(os.listdir(base)) == [".volp.lock"]  # no temporary file left behind


def test_once_with_bad_lock_files(tmp_path):
    lock = tmp_path / ".volp.lock"
    lock.write_bytes(b"\xff\xfe garbage\x00id 1\n")
    out = resolve("id:once x\n", base_path=str(tmp_path))
    assert len(out["id"]) == 36
    assert lock.read_bytes() == b"\xff\xfe garbage\x00id 1\n"  # never replaced
    lock.unlink()
    lock.mkdir()
    assert len(resolve("id:once x\n", base_path=str(tmp_path))["id"]) == 36
    lock.rmdir()
    lock.write_text("id   abc\r\nidx 1\n")
    assert resolve("id:once x\nidx:once x\n", base_path=str(tmp_path)) == {"id": "abc", "idx": "1"}
    missing = str(tmp_path / "no" / "such" / "dir")
    assert len(resolve("id:once x\n", base_path=missing)["id"]) == 36


def test_once_from_threads_loses_no_entry(tmp_path):
    def work(t):
        for k in range(10):
            resolve(f"k{t}_{k}:once:random x\n", base_path=str(tmp_path))

    threads = [threading.Thread(target=work, args=(t,)) for t in range(6)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    keys = {line.split(" ")[0] for line in (tmp_path / ".volp.lock").read_text().splitlines()}
    assert keys == {f"k{t}_{k}" for t in range(6) for k in range(10)}


def test_spam():
    doc = "py_spam:spam:2:60 target\ntarget 7\n"
    assert resolve(doc)["py_spam"] == 7
    assert resolve(doc)["py_spam"] == 7
    assert resolve(doc)["py_spam"] == "SPAM_ERR: 'target' exceeded 2 calls per 60s"
    assert resolve("py_spam2:spam:0 x\n")["py_spam2"] == "SPAM_ERR: invalid limit, use :spam:MAX[:WINDOW_SEC]"


def test_spam_message_of_a_secret_stays_masked():
    # The limit ends the pipeline before the secret block (step 9) runs: the
    # message is kept secret because the chain declares the value secret.
    doc = "py_spam3:spam:1:60:secret pw\n"
    resolve(doc)
    assert resolve(doc)["py_spam3"] == "[SECRET]"
