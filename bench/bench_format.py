"""format against parse_to_json of the same text, and diff of two documents
against parse of one, on the config-like document of the parse benchmark
(1 MB and 10 MB). Goal: format no slower than parse_to_json (ratio <= 1.0).

    python bench/bench_format.py [--runs N] [--sizes 1,10]
"""
import copy
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import config_tree, median_time, run_sizes  # noqa: E402

import volp_native as volp  # noqa: E402


def changed_copy(tree: dict, seed: int = 11) -> dict:
    """The same tree with about one service in ten edited, added or removed."""
    rng = random.Random(seed)
    other = copy.deepcopy(tree)
    services = other["services"]
    for name in list(services):
        roll = rng.random()
        if roll < 0.04:
            del services[name]
        elif roll < 0.10:
            services[name]["replicas"] += 1
    for i in range(len(services) // 25):
        services[f"added-{i}"] = {"enabled": True, "replicas": 1}
    other["version"] = 4
    return other


def line(name: str, t: float, size: int, base: tuple[str, float] | None = None) -> None:
    text = f"    {name:<34} {t * 1e3:9.2f} ms  {size / t / 1e6:8.1f} MB/s"
    if base:
        text += f"   {t / base[1]:5.2f}x the time of {base[0]}"
    print(text)


def bench_size(mb: int, runs: int) -> None:
    tree = config_tree(mb * 1_000_000)
    text = volp.stringify(tree)
    other_text = volp.stringify(changed_copy(tree))
    # A shuffled copy of the lines' order is what a formatter meets in practice:
    # sections out of order, so every level is sorted for real.
    shuffled = shuffle_sections(text)
    assert volp.parse(volp.format(shuffled)) == volp.parse(shuffled)
    size = len(text.encode())
    print(f"\n== {mb} MB config-like document (VOLP {size / 1e6:.2f} MB)")

    print("  format (text -> canonical text)")
    t_json = median_time(lambda: volp.parse_to_json(text), runs)
    line("volp.parse_to_json", t_json, size)
    line("volp.format (sorted input)", median_time(lambda: volp.format(text), runs), size, ("parse_to_json", t_json))
    t_json_shuffled = median_time(lambda: volp.parse_to_json(shuffled), runs)
    line("volp.parse_to_json (shuffled)", t_json_shuffled, size)
    line("volp.format (shuffled input)", median_time(lambda: volp.format(shuffled), runs), size,
         ("parse_to_json", t_json_shuffled))

    print("  diff (two documents)")
    a = volp.parse(text)
    b = volp.parse(other_text)
    t_parse = median_time(lambda: volp.parse(text), runs)
    line("volp.parse (one document)", t_parse, size)
    line("volp.diff (two dicts)", median_time(lambda: volp.diff(a, b), runs), size, ("parse", t_parse))
    line("volp.diff_json (two texts)", median_time(lambda: volp.diff_json(text, other_text), runs), size,
         ("parse", t_parse))


def shuffle_sections(text: str, seed: int = 5) -> str:
    """The top-level sections and the services' blocks in random order."""
    rng = random.Random(seed)

    def split(lines: list[str], indent: int) -> list[list[str]]:
        blocks: list[list[str]] = []
        for ln in lines:
            if ln and len(ln) - len(ln.lstrip(" ")) == indent and not ln.lstrip().startswith("- "):
                blocks.append([ln])
            elif blocks:
                blocks[-1].append(ln)
        return blocks

    top = split(text.splitlines(), 0)
    for block in top:
        if block[0] == "services":
            inner = split(block[1:], 2)
            rng.shuffle(inner)
            block[1:] = [ln for b in inner for ln in b]
    rng.shuffle(top)
    return "\n".join(ln for b in top for ln in b) + "\n"


if __name__ == "__main__":
    run_sizes(bench_size)
