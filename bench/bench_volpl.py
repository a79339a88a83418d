"""VOLPL record tables against the peers a user would otherwise pick.

Tables of 100,000 and 1,000,000 records with 8 mixed-type columns are
written as VOLPL, CSV and NDJSON. In one run, reading every record into a
dict with volpl_parse (and iterating its records) is compared with:
csv.reader plus Python typing (the practical baseline), csv.DictReader
(strings only), orjson.loads per NDJSON line, and marshal.loads of the same
list of typed dicts (the floor for building those objects). volpl_to_ndjson
is compared with reading the CSV and writing NDJSON with orjson. Peak RSS
of volpl_parse plus its record dicts on the largest table is compared with
orjson.loads over the NDJSON lines kept in a list (each in a fresh process).

    python bench/bench_volpl.py [--runs N] [--records 100000,1000000]
"""
import argparse
import csv
import io
import marshal
import os
import random
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import median_time  # noqa: E402

import volp_native as volp  # noqa: E402

try:
    import orjson
except ImportError:
    orjson = None

COLUMNS = ["id", "name", "price", "qty", "active", "ts", "category", "note"]
FIELDS = "!fields id(int); name; price(float); qty(int); active(bool); ts; category; note"
CATEGORIES = ["books", "garden", "toys", "electronics", "kitchen", "sports", "music", "office"]
FIRST = ["ada", "grace", "linus", "barbara", "ken", "margaret", "dennis", "frances", "edsger", "alan"]
NOTES = ['said "fine"; ship it', "call back; it's urgent", "gift wrap", "fragile", "leave at door; ring twice"]


def make_rows(n: int, seed: int = 11) -> list:
    """The typed records: every format below encodes exactly these."""
    rng = random.Random(seed)
    rows = []
    for i in range(n):
        note = rng.choice(NOTES) if rng.random() < 0.3 else ""
        rows.append({
            "id": i,
            "name": f"{rng.choice(FIRST)} {rng.choice(FIRST).title()}-{rng.randint(1, 999)}",
            "price": round(rng.uniform(1, 1000), 2),
            "qty": rng.randint(0, 500),
            "active": rng.random() < 0.7,
            "ts": f"2024-{rng.randint(1, 12):02d}-{rng.randint(1, 28):02d}T{rng.randint(0, 23):02d}:"
                  f"{rng.randint(0, 59):02d}:{rng.randint(0, 59):02d}Z",
            "category": rng.choice(CATEGORIES),
            "note": note,
        })
    return rows


def volpl_text(rows: list) -> str:
    def text(s: str) -> str:
        if s == "" or ";" in s or s[0] in "\"'":
            return "'" + s + "'" if "'" not in s else '"' + s + '"'
        return s
    lines = ["!volpl 1", FIELDS]
    for r in rows:
        lines.append(f"{r['id']}; {text(r['name'])}; {r['price']!r}; {r['qty']}; {'true' if r['active'] else 'false'};"
                     f" {r['ts']}; {r['category']}; {text(r['note'])}")
    return "\n".join(lines) + "\n"


def csv_text(rows: list) -> str:
    out = io.StringIO()
    w = csv.writer(out, lineterminator="\n")
    w.writerow(COLUMNS)
    for r in rows:
        w.writerow([r["id"], r["name"], repr(r["price"]), r["qty"], "true" if r["active"] else "false", r["ts"],
                    r["category"], r["note"]])
    return out.getvalue()


def ndjson_text(rows: list) -> str:
    import json
    return "".join(json.dumps(r, separators=(",", ":")) + "\n" for r in rows)


def read_volpl(text: str) -> list:
    doc = volp.volpl_parse(text)
    return [r for r in doc]


def read_csv_typed(text: str) -> list:
    rows = csv.reader(io.StringIO(text))
    next(rows)
    return [{"id": int(r[0]), "name": r[1], "price": float(r[2]), "qty": int(r[3]), "active": r[4] == "true",
             "ts": r[5], "category": r[6], "note": r[7]} for r in rows]


def read_csv_dict(text: str) -> list:
    return list(csv.DictReader(io.StringIO(text)))


def read_orjson_lines(text: str) -> list:
    loads = orjson.loads
    return [loads(line) for line in text.splitlines()]


def csv_to_ndjson_orjson(text: str) -> bytes:
    dumps = orjson.dumps
    sort = orjson.OPT_SORT_KEYS
    return b"".join(dumps(r, option=sort) + b"\n" for r in read_csv_typed(text))


# Peak RSS from VmHWM, which starts afresh with the new process image
# (ru_maxrss would carry over the high-water mark of the forking parent).
RSS_SCRIPT = """
import sys
def hwm_kb():
    with open("/proc/self/status") as f:
        return next(int(l.split()[1]) for l in f if l.startswith("VmHWM:"))
path, kind = sys.argv[1], sys.argv[2]
with open(path, "rb") as f:
    text = f.read().decode("utf-8")
if kind == "orjson":
    import orjson
    lines = text.splitlines()
else:
    import volp_native
base = hwm_kb()
if kind == "orjson":
    records = [orjson.loads(line) for line in lines]
else:
    doc = volp_native.volpl_parse(text)
    records = doc.records
peak = hwm_kb()
assert len(records) > 0
print(peak - base)
"""


def peak_rss_kb(path: str, kind: str) -> int:
    out = subprocess.run([sys.executable, "-c", RSS_SCRIPT, path, kind], capture_output=True, text=True, check=True,
                         env=os.environ).stdout
    return int(out.strip())


def line(name: str, t: float, base: float) -> None:
    print(f"    {name:<40} {t * 1e3:9.1f} ms   {t / base:5.2f}x csv.reader+typing")


def bench(n: int, runs: int) -> None:
    rows = make_rows(n)
    vtext, ctext = volpl_text(rows), csv_text(rows)
    jtext = ndjson_text(rows)
    blob = marshal.dumps(rows)
    assert volp.volpl_parse(vtext).records == rows, "VOLPL data does not read back"
    assert read_csv_typed(ctext) == rows, "CSV data does not read back"
    print(f"\n== {n:,} records (VOLPL {len(vtext) / 1e6:.1f} MB, CSV {len(ctext) / 1e6:.1f} MB, "
          f"NDJSON {len(jtext) / 1e6:.1f} MB)")

    base = median_time(lambda: read_csv_typed(ctext), runs)
    ours = median_time(lambda: read_volpl(vtext), runs)
    print("  records as dicts")
    line("volpl_parse + iterate record dicts", ours, base)
    line("csv.reader + Python typing", base, base)
    line("csv.DictReader (strings only)", median_time(lambda: read_csv_dict(ctext), runs), base)
    orjson_t = None
    if orjson:
        orjson_t = median_time(lambda: read_orjson_lines(jtext), runs)
        line("orjson.loads per NDJSON line", orjson_t, base)
    floor = median_time(lambda: marshal.loads(blob), runs)
    line("marshal.loads (floor)", floor, base)
    print(f"    volpl is {base / ours:.2f}x faster than csv+typing"
          + (f", {orjson_t / ours:.2f}x orjson per line" if orjson_t else "")
          + f", {ours / floor:.2f}x the marshal floor")

    if orjson:
        assert volp.volpl_to_ndjson(vtext).encode() == csv_to_ndjson_orjson(ctext), "NDJSON outputs differ"
        ours = median_time(lambda: volp.volpl_to_ndjson(vtext), runs)
        theirs = median_time(lambda: csv_to_ndjson_orjson(ctext), runs)
        print("  export as canonical NDJSON")
        print(f"    {'volpl_to_ndjson':<40} {ours * 1e3:9.1f} ms")
        print(f"    {'csv.reader+typing -> orjson.dumps':<40} {theirs * 1e3:9.1f} ms   ours is {theirs / ours:.2f}x its speed")
    return vtext, jtext


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--records", default="100000,1000000")
    args, _ = ap.parse_known_args()
    sizes = [int(s) for s in args.records.split(",")]
    last = None
    for n in sizes:
        last = bench(n, args.runs if n <= 100_000 else max(3, args.runs // 2))
    if orjson and last:
        vtext, jtext = last
        with tempfile.TemporaryDirectory() as tmp:
            vpath, jpath = os.path.join(tmp, "t.volpl"), os.path.join(tmp, "t.ndjson")
            with open(vpath, "w", encoding="utf-8") as f:
                f.write(vtext)
            with open(jpath, "w", encoding="utf-8") as f:
                f.write(jtext)
            ours = min(peak_rss_kb(vpath, "volpl") for _ in range(2))
            theirs = min(peak_rss_kb(jpath, "orjson") for _ in range(2))
        print(f"  peak RSS growth, {sizes[-1]:,} records (fresh process, best of 2)")
        print(f"    volpl_parse + records           {ours / 1024:8.1f} MiB")
        print(f"    orjson.loads per line, in list  {theirs / 1024:8.1f} MiB   ours uses {ours / max(theirs, 1):.2f}x")


if __name__ == "__main__":
    main()
