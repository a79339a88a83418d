"""VOLPL streaming and writing against the peers a user would otherwise pick.

Streaming: files of the 8-column records (50 MB and 500 MB by default) are
generated once under bench/data/ as VOLPL and as CSV. Each contender runs in
a fresh process that iterates the whole file, yielding one row at a time and
dropping it:

    volpl_stream_file          typed record dicts
    csv.reader + typing        the same dicts built in Python from CSV rows
    csv.reader                 untyped lists of str

Rounds alternate between the contenders; the median time is reported as
rows per second and as a ratio to csv.reader. Peak memory is the child's own
VmHWM at the end minus its VmHWM before reading (the bare interpreter with
the modules imported).

Writing: volpl_write of 1,000,000 records against csv.writer over the
records' values into io.StringIO, and orjson.dumps per record joined into
NDJSON lines, in this process, alternating, median of the runs.

    python bench/bench_volpl_stream.py [--runs N] [--mb 50,500] [--records 1000000]
"""
import argparse
import csv
import io
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from bench_volpl import COLUMNS, FIELDS, make_rows  # noqa: E402

import volp_native as volp  # noqa: E402

try:
    import orjson
except ImportError:
    orjson = None

DATA = os.path.join(HERE, "data")
CHUNK_ROWS = 100_000


def volpl_line(r: dict) -> str:
    def text(s: str) -> str:
        if s == "" or ";" in s or s[0] in "\"'":
            return "'" + s + "'" if "'" not in s else '"' + s + '"'
        return s
    return (f"{r['id']}; {text(r['name'])}; {r['price']!r}; {r['qty']}; {'true' if r['active'] else 'false'}; "
            f"{r['ts']}; {r['category']}; {text(r['note'])}\n")


def csv_rows(rows: list) -> list:
    return [[r["id"], r["name"], repr(r["price"]), r["qty"], "true" if r["active"] else "false", r["ts"],
             r["category"], r["note"]] for r in rows]


def make_files(mb: int) -> tuple:
    """The VOLPL and CSV files of about `mb` megabytes (VOLPL size), made
    once and reused; both hold the same rows."""
    os.makedirs(DATA, exist_ok=True)
    vpath = os.path.join(DATA, f"records_{mb}mb.volpl")
    cpath = os.path.join(DATA, f"records_{mb}mb.csv")
    done = vpath + ".done"
    if os.path.exists(done):
        with open(done) as f:
            return vpath, cpath, int(f.read())
    target = mb * 1_000_000
    rows_written = 0
    with open(vpath, "w", encoding="utf-8") as vf, open(cpath, "w", encoding="utf-8", newline="") as cf:
        vf.write("!volpl 1\n" + FIELDS + "\n")
        writer = csv.writer(cf, lineterminator="\n")
        writer.writerow(COLUMNS)
        seed = 0
        while vf.tell() < target:
            rows = make_rows(CHUNK_ROWS, seed=1000 + seed)
            for r in rows:
                r["id"] += rows_written
            vf.write("".join(volpl_line(r) for r in rows))
            writer.writerows(csv_rows(rows))
            rows_written += len(rows)
            seed += 1
    with open(done, "w") as f:
        f.write(str(rows_written))
    return vpath, cpath, rows_written


CHILD = r"""
import csv, sys, time
def hwm_kb():
    with open("/proc/self/status") as f:
        return next(int(l.split()[1]) for l in f if l.startswith("VmHWM:"))
kind, path = sys.argv[1], sys.argv[2]
import volp_native
base = hwm_kb()
n = 0
start = time.perf_counter()
if kind == "volpl":
    for record in volp_native.volpl_stream_file(path):
        n += 1
elif kind == "csv_typed":
    with open(path, newline="") as f:
        rows = csv.reader(f)
        next(rows)
        for r in rows:
            record = {"id": int(r[0]), "name": r[1], "price": float(r[2]), "qty": int(r[3]),
                      "active": r[4] == "true", "ts": r[5], "category": r[6], "note": r[7]}
            n += 1
else:
    with open(path, newline="") as f:
        rows = csv.reader(f)
        next(rows)
        for r in rows:
            n += 1
elapsed = time.perf_counter() - start
print(n, elapsed, hwm_kb() - base)
"""


def run_child(kind: str, path: str) -> tuple:
    out = subprocess.run([sys.executable, "-c", CHILD, kind, path], capture_output=True, text=True, check=True,
                         env=os.environ).stdout.split()
    return int(out[0]), float(out[1]), int(out[2])


def bench_stream(mb: int, runs: int) -> None:
    vpath, cpath, rows = make_files(mb)
    contenders = [("volpl_stream_file (typed dicts)", "volpl", vpath),
                  ("csv.reader + Python typing", "csv_typed", cpath),
                  ("csv.reader (untyped lists)", "csv", cpath)]
    times = {k: [] for _, k, _ in contenders}
    peaks = {k: [] for _, k, _ in contenders}
    for _ in range(runs):
        for _, kind, path in contenders:
            n, t, peak = run_child(kind, path)
            assert n == rows, (kind, n, rows)
            times[kind].append(t)
            peaks[kind].append(peak)
    size = os.path.getsize(vpath)
    print(f"\n== streaming {rows:,} records ({size / 1e6:.0f} MB VOLPL, {os.path.getsize(cpath) / 1e6:.0f} MB CSV), "
          f"median of {runs} alternating rounds")
    base = statistics.median(times["csv"])
    for name, kind, _ in contenders:
        t = statistics.median(times[kind])
        print(f"    {name:<34} {t:7.2f} s  {rows / t / 1e6:5.2f} M rows/s  {base / t:5.2f}x csv.reader  "
              f"peak RSS +{max(peaks[kind]) / 1024:6.1f} MiB")


def bench_write(n: int, runs: int) -> None:
    rows = make_rows(n)
    ours = volp.volpl_write(rows)
    assert volp.volpl_parse(ours).records == rows, "written records do not read back"

    def with_csv():
        buf = io.StringIO()
        csv.writer(buf, lineterminator="\n").writerows(map(dict.values, rows))
        return buf.getvalue()

    def with_orjson():
        dumps = orjson.dumps
        return b"\n".join(map(dumps, rows)) + b"\n"

    contenders = [("volpl_write", lambda: volp.volpl_write(rows)), ("csv.writer + io.StringIO", with_csv)]
    if orjson:
        contenders.append(("orjson.dumps per record (NDJSON)", with_orjson))
    times = {name: [] for name, _ in contenders}
    for fn in (f for _, f in contenders):
        fn()  # warm-up
    for _ in range(runs):
        for name, fn in contenders:
            start = time.perf_counter()
            fn()
            times[name].append(time.perf_counter() - start)
    print(f"\n== writing {n:,} records of 8 columns, median of {runs} alternating rounds")
    t_ours = statistics.median(times["volpl_write"])
    for name, _ in contenders:
        t = statistics.median(times[name])
        print(f"    {name:<34} {t * 1e3:8.1f} ms   volpl_write is {t / t_ours:5.2f}x its speed")


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--mb", default="50,500")
    ap.add_argument("--records", type=int, default=1_000_000)
    args, _ = ap.parse_known_args()
    for mb in (int(s) for s in args.mb.split(",") if s):
        bench_stream(mb, max(args.runs, 3))
    bench_write(args.records, max(args.runs, 5))


if __name__ == "__main__":
    main()
