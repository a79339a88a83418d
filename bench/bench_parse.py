"""parse, parse_to_json, stringify and from_json against json, orjson and
PyYAML on two independently generated config-like data sets (common.py:
`config`, services with flat settings; `inventory`, deeper clusters with
lists of small objects, long texts and many floats) of 1 MB and 10 MB, and
peak memory of parse against json.loads on 10 MB (each in a fresh process).
At 1 MB, parse also meets json.loads on texts that are mostly not ASCII
(CJK, Cyrillic and Latin-1 values), where every text is read from a str of
two bytes per character (no goal; a watch on that path).

parse is timed with the cyclic GC on, as the total over interleaved rounds,
so that collections fall on every contender alike. Goals: parse at most 0.6x
json.loads's time at 1 MB and 0.8x at 10 MB; peak memory no more than
json.loads's.

    python bench/bench_parse.py [--runs N] [--sizes 1,10]
"""
import json
import os
import random
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import DATASETS, interleaved_clocks, median_time, report, run_sizes  # noqa: E402

import volp_native as volp  # noqa: E402

try:
    import orjson
except ImportError:
    orjson = None
try:
    import yaml
    YamlLoader = getattr(yaml, "CSafeLoader", yaml.SafeLoader)
except ImportError:
    yaml = None

RSS_SCRIPT = """
import sys
def status_kb(key):
    for line in open("/proc/self/status"):
        if line.startswith(key):
            return int(line.split()[1])
data = open(sys.argv[2], encoding="utf-8").read()
if sys.argv[1] == "volp":
    import volp_native
else:
    import json
# The peak from here on: the high-water mark is reset to the present size, so
# neither reading the file (bytes and str at once) nor importing the module
# counts. (VmHWM belongs to this process image; ru_maxrss would carry the
# parent's peak across fork and exec.) Without the reset, the mark left by
# the read hides part of the parse, by however far the process stands below
# it, which an import changes.
try:
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
except OSError:
    pass
base = status_kb("VmRSS:")
if sys.argv[1] == "volp":
    tree = volp_native.parse(data)
else:
    tree = json.loads(data)
print(status_kb("VmHWM:") - base)
"""


def peak_rss_kb(kind: str, path: str) -> int:
    out = subprocess.run([sys.executable, "-c", RSS_SCRIPT, kind, path], capture_output=True, text=True,
                         check=True, env=os.environ).stdout
    return int(out.strip())


def bench_parse(mb: int, runs: int, tree: dict, volp_text: str, json_text: str, name: str) -> None:
    """parse against the JSON readers: totals over interleaved rounds."""
    contenders = [("volp.parse", lambda: volp.parse(volp_text)), ("json.loads", lambda: json.loads(json_text))]
    if orjson:
        contenders.append(("orjson.loads", lambda: orjson.loads(json_text)))
    rounds = max(runs, 5) * (4 if mb <= 1 else 1)
    wall, cpu = interleaved_clocks(contenders, rounds)
    goal = 0.6 if mb <= 1 else 0.8
    print(f"  parse (text -> dict), GC on, totals of {rounds} interleaved rounds (wall time | thread CPU time)")
    for who in wall:
        note = f"   {wall[who] / wall['json.loads']:5.2f}x | {cpu[who] / cpu['json.loads']:5.2f}x json.loads's time"
        if who == "volp.parse":
            note += f" (goal <= {goal})"
        print(f"    {who:<24} {wall[who] / rounds * 1e3:8.2f} | {cpu[who] / rounds * 1e3:8.2f} ms per call{note}")
    # The same with each reader's last four trees kept alive, as a program
    # keeps what it parses: collections then also walk the trees made before.
    # Each call ends by making one list, so a collection its allocations have
    # made due (a reader that pauses the collector defers it) is paid inside
    # its own time, not by the next contender.
    kept: dict = {}

    def keeping(who, fn):
        ring = kept.setdefault(who, [])
        return lambda: (ring.append(fn()), len(ring) > 4 and ring.pop(0), [])

    wall_kept, cpu_kept = interleaved_clocks([(who, keeping(who, fn)) for who, fn in contenders], rounds)
    print("  the same, each reader's last four trees kept alive")
    for who in wall_kept:
        print(f"    {who:<24} {wall_kept[who] / rounds * 1e3:8.2f} | {cpu_kept[who] / rounds * 1e3:8.2f} ms per call"
              f"   {wall_kept[who] / wall_kept['json.loads']:5.2f}x | {cpu_kept[who] / cpu_kept['json.loads']:5.2f}x"
              " json.loads's time")
    kept.clear()
    base = wall["json.loads"]
    if yaml and mb <= 1 and name == "config":
        yaml_text = yaml.dump(tree, Dumper=getattr(yaml, "CDumper", yaml.Dumper))
        t_yaml = median_time(lambda: yaml.load(yaml_text, Loader=YamlLoader), max(runs // 2, 1))
        print(f"    {'yaml.load (CSafeLoader)':<34} {t_yaml * 1e3:9.2f} ms per call   "
              f"{t_yaml / (base / rounds):5.2f}x json.loads's time")


def bench_size(mb: int, runs: int) -> None:
    for name, make in DATASETS.items():
        bench_dataset(name, make, mb, runs)
    if mb <= 1:
        bench_non_latin(mb, runs)


def non_latin_tree(target_bytes: int, seed: int = 31) -> dict:
    """Settings whose values are texts in other scripts, with ASCII keys."""
    rng = random.Random(seed)
    alphabets = ["東京大阪名古屋札幌福岡横浜神戸京都仙台広島", "МоскваПетербургНовосибирскЕкатеринбург",
                 "ÅrhusZürichMalmöSãoPauloKøbenhavnÉvora"]
    tree: dict = {}
    size = 0
    count = 0
    while size < target_bytes:
        letters = rng.choice(alphabets)
        text = " ".join("".join(rng.choice(letters) for _ in range(rng.randint(2, 9)))
                        for _ in range(rng.randint(1, 8)))
        tree.setdefault(f"group_{count // 40}", {})[f"key_{count % 40}"] = text
        count += 1
        size += len(text.encode()) + 12
    return tree


def bench_non_latin(mb: int, runs: int) -> None:
    tree = non_latin_tree(mb * 1_000_000)
    volp_text = volp.stringify(tree)
    json_text = json.dumps(tree, ensure_ascii=False)
    assert volp.parse(volp_text) == tree, "benchmark data does not round trip"
    print(f"\n== {mb} MB of texts mostly not ASCII (VOLP {len(volp_text.encode()) / 1e6:.2f} MB as UTF-8)")
    rounds = max(runs, 5) * 4
    wall, cpu = interleaved_clocks([("volp.parse", lambda: volp.parse(volp_text)),
                                    ("json.loads", lambda: json.loads(json_text))], rounds)
    print(f"  parse (text -> dict), GC on, totals of {rounds} interleaved rounds (wall time | thread CPU time)")
    for who in wall:
        print(f"    {who:<24} {wall[who] / rounds * 1e3:8.2f} | {cpu[who] / rounds * 1e3:8.2f} ms per call"
              f"   {wall[who] / wall['json.loads']:5.2f}x | {cpu[who] / cpu['json.loads']:5.2f}x json.loads's time")


def bench_dataset(name: str, make, mb: int, runs: int) -> None:
    tree = make(mb * 1_000_000)
    volp_text = volp.stringify(tree)
    json_text = json.dumps(tree, ensure_ascii=False)
    assert volp.parse(volp_text) == tree, "benchmark data does not round trip"
    print(f"\n== {mb} MB {name} data (VOLP {len(volp_text) / 1e6:.2f} MB, JSON {len(json_text) / 1e6:.2f} MB)")

    bench_parse(mb, runs, tree, volp_text, json_text, name)

    peers = [("json.dumps(json.loads, sort_keys)",
              median_time(lambda: json.dumps(json.loads(json_text), sort_keys=True, separators=(",", ":")), runs))]
    if orjson:
        peers.append(("orjson.dumps(loads, SORT_KEYS)",
                      median_time(lambda: orjson.dumps(orjson.loads(json_text), option=orjson.OPT_SORT_KEYS), runs)))
    report("parse_to_json (text -> canonical JSON)",
           ("volp.parse_to_json", median_time(lambda: volp.parse_to_json(volp_text), runs)), peers, len(volp_text))

    peers = [("json.dumps", median_time(lambda: json.dumps(tree), runs))]
    if orjson:
        peers.append(("orjson.dumps", median_time(lambda: orjson.dumps(tree), runs)))
    report("stringify (dict -> text)", ("volp.stringify", median_time(lambda: volp.stringify(tree), runs)), peers,
           len(volp_text))

    peers = [("json.loads", median_time(lambda: json.loads(json_text), runs))]
    if orjson:
        peers.append(("orjson.loads", median_time(lambda: orjson.loads(json_text), runs)))
    report("from_json (JSON -> VOLP text)", ("volp.from_json", median_time(lambda: volp.from_json(json_text), runs)),
           peers, len(json_text))

    if mb >= 10:
        with tempfile.TemporaryDirectory() as tmp:
            vpath = os.path.join(tmp, "data.volp")
            jpath = os.path.join(tmp, "data.json")
            with open(vpath, "w", encoding="utf-8") as f:
                f.write(volp_text)
            with open(jpath, "w", encoding="utf-8") as f:
                f.write(json_text)
            # Interleaved and the median of 5: one process's peak moves by a
            # megabyte or two from run to run (huge pages come and go).
            ours_kb, theirs_kb = [], []
            for _ in range(5):
                ours_kb.append(peak_rss_kb("volp", vpath))
                theirs_kb.append(peak_rss_kb("json", jpath))
            ours = statistics.median(ours_kb)
            theirs = statistics.median(theirs_kb)
        print(f"  peak RSS growth while parsing (fresh process, median of 5; goal: ours <= json.loads's)")
        print(f"    volp.parse  {ours / 1024:8.1f} MiB")
        print(f"    json.loads  {theirs / 1024:8.1f} MiB   ours uses {ours / max(theirs, 1):.2f}x its memory")


if __name__ == "__main__":
    run_sizes(bench_size)
