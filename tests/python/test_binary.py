"""compile, compile_hex, decompile, decompile_hex, is_volpb, is_volpb_hex."""
import inspect
import pathlib
import random
import struct
import zlib

import pytest

import volp_native as v

EXAMPLES = sorted((pathlib.Path(__file__).resolve().parents[2] / "examples").glob("*.volp"))
A_IS_1 = bytes([0x01, 0x01, ord("a"), 0x07, 0x01, 0x00, 0x03, 0x02])


def raw_deflate(data: bytes, level: int = 9, mem_level: int = 8, wbits: int = -15,
                strategy: int = zlib.Z_DEFAULT_STRATEGY) -> bytes:
    c = zlib.compressobj(level, zlib.DEFLATED, wbits, mem_level, strategy)
    return c.compress(data) + c.flush()


def header(flags: int, declared: int, version: int = 1) -> bytes:
    return b"VOLPB" + bytes([version, flags]) + struct.pack("<I", declared)


def file_of(payload: bytes, flags: int = 0) -> bytes:
    return header(flags, len(payload)) + raw_deflate(payload)


def payload_of(data: bytes) -> bytes:
    return zlib.decompress(data[11:], -15)


def sorted_tree(value):
    if isinstance(value, dict):
        return {k: sorted_tree(value[k]) for k in sorted(value, key=lambda k: k.encode())}
    if isinstance(value, list):
        return [sorted_tree(item) for item in value]
    return value


def directives(flags: int) -> str:
    lines = [name for bit, name in ((0x10, "!tool"), (0x20, "!schema"), (0x40, "!llm"),
                                    (0x01, "!active"), (0x02, "!lock")) if flags & bit]
    return "".join(line + "\n" for line in lines) + ("\n" if lines else "")


def test_signatures():
    assert str(inspect.signature(v.compile)) == "(text, resolved=False)"
    assert str(inspect.signature(v.compile_hex)) == "(text, resolved=False)"
    assert str(inspect.signature(v.decompile)) == "(data)"
    assert str(inspect.signature(v.decompile_hex)) == "(hex)"
    assert str(inspect.signature(v.is_volpb)) == "(data)"
    assert str(inspect.signature(v.is_volpb_hex)) == "(hex)"
    assert not v.decompile_hex.__doc__


def test_documented_payloads():
    data = v.compile("a 1")
    assert data[:11] == b"VOLPB\x01\x00\x08\x00\x00\x00"
    assert payload_of(data) == A_IS_1
    empty = v.compile("")
    assert empty[6] == 0 and payload_of(empty) == b"\x00\x07\x00"
    active = v.compile("!active\nport:env:default 8080")
    assert active[6] == 0x05
    assert payload_of(active) == (b"\x04\x04port\x00\x03env\x07default" + b"\x07\x01\x00\x03\xa0\x7e"
                                  + b"\x01\x01\x01\x00\x02\x02\x03\x00\x00\x00" + b"\x00")
    assert v.decompile(active) == "!active\n\nport 8080\n"


@pytest.mark.parametrize("text, resolved, flags", [
    ("!active\nport:env:default 8080", False, 0x05),
    ("!active\nport:env:default 8080", True, 0x09),
    ("!active\n!include other.volp as other\nplain 1", False, 0x01),
    ("port:env:default 8080", True, 0x08),
    ("!tool\n!schema\n!llm\n!lock\n!use @acme/tools\nsearch\n  q 1", False, 0x72),
])
def test_flags(text, resolved, flags):
    data = v.compile(text, resolved=resolved)
    assert data[6] == flags
    assert v.compile_hex(text, resolved) == data.hex()


def test_resolved_must_be_a_bool():
    with pytest.raises(TypeError, match="^argument 'resolved': 'int' object cannot be converted to 'PyBool'$"):
        v.compile("a 1", 1)
    with pytest.raises(TypeError, match="'NoneType' object cannot be converted to 'PyBool'"):
        v.compile_hex("a 1", resolved=None)
    with pytest.raises(TypeError, match="^argument 'text': 'bytes' object"):
        v.compile(b"a 1")
    with pytest.raises(TypeError, match="^argument 'data': 'str' object cannot be converted to 'PyBytes'$"):
        v.decompile("VOLPB")
    with pytest.raises(TypeError, match="^argument 'data': 'bytearray' object"):
        v.is_volpb(bytearray(b"VOLPB"))
    with pytest.raises(TypeError, match="^argument 'hex': 'bytes' object"):
        v.is_volpb_hex(b"564f4c5042")
    assert v.compile(text="a 1", resolved=True)[6] == 0x08


@pytest.mark.parametrize("path", EXAMPLES, ids=lambda p: p.name)
def test_examples_round_trip(path):
    text = path.read_text(encoding="utf-8")
    for resolved in (False, True):
        data = v.compile(text, resolved)
        expected = directives(data[6]) + v.stringify(sorted_tree(v.parse(text)))
        assert v.decompile(data) == expected
        hex_text = v.compile_hex(text, resolved)
        assert hex_text == data.hex()
        assert v.decompile_hex(hex_text) == expected
        assert v.decompile_hex("\n " + hex_text.upper() + "\t") == expected


def test_values_round_trip():
    text = ("f 0.1\nz -0.0\nbig 99999999999999999999\nneg -9223372036854775808\nt true\nn null\n"
            "s \"quoted\"\nu \u00e9t\u00e9 \U0001F600\nlist\n  - name web\n    alpha 1\n  - 3\nblock |\n  one\n  two\n")
    assert v.decompile(v.compile(text)) == v.stringify(sorted_tree(v.parse(text)))


@pytest.mark.parametrize("data, message", [
    (b"", "file too small for .volpb header"),
    (b"VOLPB", "file too small for .volpb header"),
    (b"VOLPB\x01\x00\x08\x00\x00", "file too small for .volpb header"),
    (b"XOLPB\x01\x00\x08\x00\x00\x00" + raw_deflate(A_IS_1), "invalid .volpb magic (expected VOLPB)"),
    (b"VOLPB\x02\x00\x00\x00\x00\x00", "unsupported .volpb version: 2 (expected 1)"),
    (header(0, 9) + raw_deflate(A_IS_1), "size mismatch: expected 9, got 8"),
    (header(0, 0xFFFFFFFF) + raw_deflate(A_IS_1), "size mismatch: expected 4294967295, got 8"),
    (file_of(b"\x00\x09"), "unknown type tag: 0x09"),
    (file_of(b"\x00\xff"), "unknown type tag: 0xff"),
    (file_of(b"\x02\x01a\x01b\x07\x01\x05\x00"), "string index 5 out of bounds (size 2)"),
    (file_of(b"\x01\x02\xc3\x28\x00"), "invalid UTF-8 in string table: invalid utf-8 sequence of 1 bytes from index 0"),
    (file_of(b"\x01\x03a\xe2\x82"), "invalid UTF-8 in string table: incomplete utf-8 byte sequence from index 1"),
    (file_of(b"\x00\x03" + b"\xff" * 10), "varint overflow"),
    (file_of(b"\x00\x04\x00"), "unexpected end of data in float"),
    (file_of(b"\x00"), "unexpected end of data"),
    (file_of(b"\x00\x07\x00", flags=0x04), "unexpected end of data in varint"),
])
def test_decompile_errors(data, message):
    with pytest.raises(ValueError) as info:
        v.decompile(data)
    assert str(info.value) == message
    with pytest.raises(ValueError) as info:
        v.decompile_hex(data.hex())
    assert str(info.value) == message


def test_bad_streams_name_the_problem():
    for body in (b"", raw_deflate(A_IS_1)[:-2], b"\x07\x00"):
        with pytest.raises(ValueError, match="^decompression failed: .+"):
            v.decompile(header(0, 8) + body)


def test_oddities_that_decode():
    # Trailing bytes after the stream and after the sections; index 2^32 is 0;
    # flag 0x80 and the resolved flag add no directive.
    assert v.decompile(file_of(A_IS_1) + b"junk") == "a 1\n"
    assert v.decompile(file_of(A_IS_1 + b"junk", flags=0x88)) == "a 1\n"
    assert v.decompile(file_of(b"\x01\x01a\x07\x01\x80\x80\x80\x80\x10\x00")) == "a null\n"
    assert v.decompile(file_of(A_IS_1, flags=0x13)) == "!tool\n!active\n!lock\n\na 1\n"


def test_secret_from_elsewhere_is_masked():
    payload = b"\x02\x05token\x07hunter2\x07\x01\x00\x08\x01"
    assert v.decompile(file_of(payload)) == "token [SECRET]\n"


@pytest.mark.parametrize("level", range(10))
def test_any_raw_deflate_stream_decodes(level):
    text = (EXAMPLES[0].read_text(encoding="utf-8") if EXAMPLES else "a 1") + "".join(
        f"k{i} value-{i % 7}\n" for i in range(500))
    data = v.compile(text)
    payload = payload_of(data)
    expected = v.decompile(data)
    for mem_level in (1, 8, 9):
        for wbits in (-9, -15):
            for strategy in (zlib.Z_DEFAULT_STRATEGY, zlib.Z_FILTERED, zlib.Z_HUFFMAN_ONLY, zlib.Z_RLE, zlib.Z_FIXED):
                body = raw_deflate(payload, level, mem_level, wbits, strategy)
                assert v.decompile(data[:11] + body) == expected, (mem_level, wbits, strategy)
    # A stream in several blocks, with empty stored blocks from the flushes.
    c = zlib.compressobj(level, zlib.DEFLATED, -15)
    half = len(payload) // 2
    body = c.compress(payload[:half]) + c.flush(zlib.Z_SYNC_FLUSH) + c.compress(payload[half:])
    body += c.flush(zlib.Z_FULL_FLUSH) + c.flush()
    assert v.decompile(data[:11] + body) == expected


def test_large_payload_is_one_stream_any_inflater_reads():
    # A payload of several hundred KiB: the stream inflates whole with zlib,
    # ends exactly at the end of the file, and the same text compiles to the
    # same bytes.
    rng = random.Random(5)
    lines = []
    for i in range(9000):
        lines.append(f"svc-{i}")
        lines.append(f"  image registry.example.com/svc-{i}:{rng.randint(1, 999)}")
        lines.append(f"  env value-{rng.randint(0, 10**6)}")
        lines.append(f"  cpu {rng.uniform(0, 8):.3f}")
        lines.append(f"  note {' '.join(rng.choice(['edge', 'auth', 'cache']) for _ in range(5))}")
    text = "\n".join(lines) + "\n"
    data = v.compile(text)
    inflater = zlib.decompressobj(-15)
    payload = inflater.decompress(data[11:])
    assert inflater.eof and inflater.unused_data == b""
    assert len(payload) == struct.unpack("<I", data[7:11])[0] > 256 * 1024
    assert v.compile(text) == data
    assert v.decompile(data) == v.stringify(sorted_tree(v.parse(text)))


def test_hex_transport():
    assert v.decompile_hex(" " + v.compile_hex("a 1").upper() + "\n") == "a 1\n"
    with pytest.raises(ValueError, match="^hex string must have even length$"):
        v.decompile_hex("abc")
    with pytest.raises(ValueError, match="^invalid hex digit$"):
        v.decompile_hex("zz")
    with pytest.raises(ValueError, match="^file too small for .volpb header$"):
        v.decompile_hex("")


def test_magic_tests():
    assert not v.is_volpb(b"VOLP")
    assert v.is_volpb(b"VOLPB")
    assert v.is_volpb(b"VOLPB\xff\xfe anything")
    assert not v.is_volpb(b" VOLPB")
    assert v.is_volpb_hex(b"VOLPB".hex())
    assert v.is_volpb_hex((b"VOLPB" + bytes(range(40))).hex())
    assert v.is_volpb_hex("  " + b"VOLPB\x01".hex().upper() + "  ")
    assert not v.is_volpb_hex("12345678")
    assert not v.is_volpb_hex("0000000000")
    with pytest.raises(ValueError, match="^hex string must have even length$"):
        v.is_volpb_hex("564f4c50420")
    with pytest.raises(ValueError, match="^invalid hex digit$"):
        v.is_volpb_hex("564f4c504z")


def test_hostile_bytes_never_crash():
    rng = random.Random(1234)
    seeds = [v.compile(p.read_text(encoding="utf-8")) for p in EXAMPLES] or [v.compile("a 1")]
    seeds.append(v.compile("!active\nport(int)[min:1, max:9, enum:a|b]:env:default 8080\n!include x.volp as x"))
    for data in seeds:
        for cut in range(len(data)):
            try:
                v.decompile(data[:cut])
            except ValueError:
                pass
        for _ in range(300):
            mutated = bytearray(data)
            for _ in range(rng.randint(1, 4)):
                mutated[rng.randrange(len(mutated))] ^= 1 << rng.randrange(8)
            try:
                assert isinstance(v.decompile(bytes(mutated)), str)
            except ValueError:
                pass


def test_bombs_are_refused():
    # A small stream inflating to 100 MB against a declared 8 bytes.
    body = raw_deflate(bytes(100_000_000))
    assert len(body) < 200_000
    with pytest.raises(ValueError, match="^size mismatch: expected 8, got 100000000$"):
        v.decompile(header(0, 8) + body)
    # A million nested arrays.
    deep = b"\x00" + b"\x06\x01" * 1_000_000 + b"\x00"
    with pytest.raises(ValueError, match="^nesting deeper than 8192 levels$"):
        v.decompile(file_of(deep))
    # The deepest accepted nesting still decodes and renders.
    ok = b"\x00" + b"\x06\x01" * 8192 + b"\x00"
    assert v.decompile(file_of(ok)) == "[" * 8192 + "null" + "]" * 8192


def varint(n: int) -> bytes:
    out = bytearray()
    while n >= 0x80:
        out.append(n & 0x7F | 0x80)
        n >>= 7
    return bytes(out + bytes([n]))


BOMB_CHILD = """
import resource, sys
import volp_native as v
bomb = bytes.fromhex(sys.argv[1])
try:
    v.decompile(bomb)
    print("decoded")
except ValueError as e:
    print(e)
print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)
"""


@pytest.mark.parametrize("kind", ["many references", "indented blocks"])
def test_kilobyte_bombs_stay_far_below_the_decoded_bound(kind):
    import subprocess
    import sys
    from conftest import SANITIZED
    if kind == "many references":
        # A megabyte string referenced a thousand times.
        payload = varint(1) + varint(1_000_000) + b"x" * 1_000_000 + b"\x06" + varint(1000) + b"\x05\x00" * 1000
    else:
        # A megabyte of line breaks under forty keys 120 levels deep.
        strings = [b"\n" * 1_000_000, b"k"] + [f"v{i}".encode() for i in range(40)]
        payload = varint(len(strings)) + b"".join(varint(len(s)) + s for s in strings)
        payload += b"\x07\x01\x01" * 120 + b"\x07" + varint(40)
        payload += b"".join(bytes([2 + i, 0x05, 0x00]) for i in range(40))
    bomb = file_of(payload)
    assert len(bomb) < 12_000
    done = subprocess.run([sys.executable, "-c", BOMB_CHILD, bomb.hex()], capture_output=True, text=True,
                          timeout=300)
    assert done.returncode == 0, done.stderr[-2000:]
    message, peak_kb = done.stdout.split("\n")[:2]
    assert message == "decoded document larger than 536870912 bytes"
    if not SANITIZED:
        # What is built before the refusal is a fraction of the bound.
        assert int(peak_kb) < 400 * 1024, f"peak {int(peak_kb) // 1024} MiB"


def test_compile_never_raises_on_text():
    rng = random.Random(99)
    alphabet = "ab :-|!#[]()\n  \t\u00e9"
    for _ in range(200):
        text = "".join(rng.choice(alphabet) for _ in range(rng.randint(0, 200)))
        data = v.compile(text)
        assert v.is_volpb(data)
        v.decompile(data)
