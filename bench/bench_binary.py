"""compile and decompile on both data sets of common.py (config, inventory) at
1 MB and 10 MB, against pickle + zlib level 9 and msgpack + zlib level 9, with
the output sizes; and decompile against parse followed by stringify of the
same text. compile also shows how long zlib's level 9 alone takes on our own
payload (what compile hands its compressor), beside the whole call.

    python bench/bench_binary.py [--runs N] [--sizes 1,10]

Goals: compile at least as fast as pickle + zlib 9 with output no larger;
decompile at least 2x the speed of parse + stringify.

compile and its peers take turns within every round (medians of the rounds'
times), so that machine noise falls on all of them alike.
"""
import os
import pickle
import statistics
import sys
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import DATASETS, median_time, report, run_sizes  # noqa: E402

import volp_native as volp  # noqa: E402

try:
    import msgpack
except ImportError:
    msgpack = None


def interleaved_medians(contenders: list, rounds: int) -> dict:
    """Median time of each (name, fn), the contenders taking turns within
    every round, in alternating order, after one warm-up each."""
    for _, fn in contenders:
        fn()
    times = {name: [] for name, _ in contenders}
    for r in range(rounds):
        for name, fn in (contenders if r % 2 == 0 else contenders[::-1]):
            start = time.perf_counter()
            fn()
            times[name].append(time.perf_counter() - start)
    return {name: statistics.median(t) for name, t in times.items()}


def bench_size(mb: int, runs: int) -> None:
    for name, make in DATASETS.items():
        bench_dataset(name, make(mb * 1_000_000), mb, runs)


def bench_dataset(name: str, tree: dict, mb: int, runs: int) -> None:
    text = volp.stringify(tree)
    data = volp.compile(text)
    pickled = zlib.compress(pickle.dumps(tree), 9)
    packed = zlib.compress(msgpack.packb(tree), 9) if msgpack else None
    # (decompile writes keys sorted; the text lists item keys in document order)
    assert volp.parse(volp.decompile(data)) == volp.parse(text), "benchmark data does not round trip"
    print(f"\n== {mb} MB {name} data (VOLP text {len(text) / 1e6:.2f} MB)")

    payload = zlib.decompress(data[11:], -15)
    contenders = [("volp.compile", lambda: volp.compile(text)),
                  ("pickle.dumps + zlib 9", lambda: zlib.compress(pickle.dumps(tree), 9))]
    if msgpack:
        contenders.append(("msgpack.packb + zlib 9", lambda: zlib.compress(msgpack.packb(tree), 9)))
    contenders.append(("zlib 9 alone on our payload", lambda: zlib.compress(payload, 9)))
    wall = interleaved_medians(contenders, max(runs, 7))
    report("compile (text -> .volpb)", ("volp.compile", wall["volp.compile"]),
           [(name, wall[name]) for name, _ in contenders[1:]], len(text))

    peers = [("parse + stringify", median_time(lambda: volp.stringify(volp.parse(text)), runs)),
             ("zlib + pickle.loads", median_time(lambda: pickle.loads(zlib.decompress(pickled)), runs))]
    if msgpack:
        peers.append(("zlib + msgpack.unpackb", median_time(lambda: msgpack.unpackb(zlib.decompress(packed)), runs)))
    report("decompile (.volpb -> text)", ("volp.decompile", median_time(lambda: volp.decompile(data), runs)),
           peers, len(text))

    print("  output sizes")
    sizes = [("volp.compile", len(data)), ("pickle + zlib 9", len(pickled))]
    if msgpack:
        sizes.append(("msgpack + zlib 9", len(packed)))
    sizes.append(("VOLP text + zlib 9", len(zlib.compress(text.encode(), 9))))
    for name, size in sizes:
        print(f"    {name:<34} {size:10d} bytes   {size / len(data):5.2f}x ours")


if __name__ == "__main__":
    run_sizes(bench_size)
