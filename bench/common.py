"""Shared helpers of the benchmarks: config-like data, timing, reporting."""
import argparse
import json
import random
import statistics
import time


def config_tree(target_bytes: int, seed: int = 7) -> dict:
    """A config-like tree (services with nested settings, lists of scalars,
    texts, ints and floats) whose JSON form is about target_bytes long."""
    rng = random.Random(seed)
    words = ["alpha", "beta", "gamma", "delta", "edge", "cache", "proxy", "auth", "billing", "search"]
    tree: dict = {"version": 3, "environment": "production", "services": {}}
    size = 0
    i = 0
    while size < target_bytes:
        name = f"{rng.choice(words)}-{i}"
        service = {
            "enabled": rng.random() < 0.8,
            "replicas": rng.randint(1, 64),
            "image": f"registry.example.com/{name}:{rng.randint(1, 999)}.{rng.randint(0, 99)}",
            "cpu_limit": round(rng.uniform(0.1, 8.0), 3),
            "memory_mb": rng.choice([256, 512, 1024, 2048, 4096]),
            "ports": [rng.randint(1024, 65535) for _ in range(rng.randint(1, 4))],
            "labels": {"team": rng.choice(words), "tier": rng.choice(["web", "db", "batch"]),
                       "cost_center": f"cc-{rng.randint(100, 999)}"},
            "health": {"path": f"/health/{name}", "interval_s": rng.randint(5, 60),
                       "timeout_s": round(rng.uniform(0.5, 5.0), 2), "retries": rng.randint(1, 5)},
            "env": {f"VAR_{k}": f"value-{rng.randint(0, 10**6)}" for k in range(rng.randint(2, 6))},
            "description": " ".join(rng.choice(words) for _ in range(rng.randint(4, 12))),
        }
        tree["services"][name] = service
        size += len(json.dumps(service)) + len(name) + 4
        i += 1
    return tree


def inventory_tree(target_bytes: int, seed: int = 23) -> dict:
    """A second, independent config-like tree: regions of clusters nested four
    to six levels deep, lists of small objects (nodes, zones, rules), long and
    multi-line texts, many floats, and a mix of keys reused across the whole
    document and keys met only once (node names, per-cluster settings).
    Values stay unambiguous as VOLP text, so parse gives the tree back."""
    rng = random.Random(seed)
    syllables = ["ka", "lo", "mi", "ne", "ru", "sa", "to", "vi", "ze", "qu", "ost", "ber", "lin", "dra"]
    prose = ["the", "node", "drains", "before", "upgrade", "traffic", "shifts", "to", "standby", "capacity",
             "is", "checked", "nightly", "and", "alerts", "page", "on", "call", "staff", "when", "budgets",
             "run", "low", "Zürich", "Malmö", "São", "Paulo", "東京", "latency", "p99"]

    def word() -> str:
        return "".join(rng.choice(syllables) for _ in range(rng.randint(2, 4)))

    def sentence(lo: int, hi: int) -> str:
        return " ".join(rng.choice(prose) for _ in range(rng.randint(lo, hi)))

    def fraction() -> float:
        return rng.choice([round(rng.uniform(-1000, 1000), rng.randint(1, 6)), rng.random(), rng.uniform(0, 1e6),
                           rng.expovariate(0.01)])

    def node(i: int) -> dict:
        return {"id": f"n{i:05d}-{word()}", "ip": f"10.{rng.randint(0, 255)}.{rng.randint(0, 255)}.{rng.randint(1, 254)}",
                "cpu": round(rng.uniform(0.5, 96.0), 2), "mem_gb": round(rng.uniform(1, 768), 1),
                "load": fraction(), "healthy": rng.random() < 0.9, "rack": rng.randint(1, 400),
                "drain": None if rng.random() < 0.7 else sentence(2, 5)}

    def policy(depth: int) -> dict:
        out: dict = {"weight": fraction(), "mode": rng.choice(["strict", "lenient", "audit", "off"])}
        if depth > 0:
            for _ in range(rng.randint(1, 3)):
                out[f"{word()}_{rng.choice(['rule', 'limit', 'window'])}"] = policy(depth - 1)
        else:
            out["threshold"] = round(rng.uniform(0, 100), 3)
            out["burst"] = rng.randint(-50, 5000)
        return out

    tree: dict = {"schema": "inventory/v2", "generated": "2026-01-01T00:00:00Z", "regions": {}}
    size = 0
    n = 0
    while size < target_bytes:
        region = f"{word()}-{rng.randint(1, 9)}"
        clusters: dict = {}
        for _ in range(rng.randint(1, 4)):
            nodes = [node(n + k) for k in range(rng.randint(2, 12))]
            n += len(nodes)
            clusters[f"c-{word()}"] = {
                "owner": {"team": word(), "email": f"{word()}@example.org", "pager": rng.random() < 0.5},
                "nodes": nodes,
                "autoscale": {"min": rng.randint(1, 5), "max": rng.randint(6, 200), "target_cpu": fraction(),
                              "cooldown": {"up_s": rng.randint(10, 600), "down_s": rng.randint(60, 3600),
                                           "jitter": rng.random()}},
                "policy": policy(rng.randint(1, 3)),
                "notes": "\n".join(sentence(6, 20) for _ in range(rng.randint(1, 4))),
                "summary": sentence(12, 40),
                "versions": [f"{rng.randint(1, 9)}.{rng.randint(0, 30)}.{rng.randint(0, 99)}"
                             for _ in range(rng.randint(1, 5))],
                "weights": [fraction() for _ in range(rng.randint(2, 8))],
                "settings": {word(): rng.choice([fraction(), rng.randint(-10**9, 10**9), sentence(1, 3), True])
                             for _ in range(rng.randint(1, 6))},
            }
        zones = [{"name": f"{region}{c}", "latency_ms": round(rng.uniform(0.1, 80), 3), "capacity": fraction(),
                  "spot": rng.random() < 0.3} for c in "abcd"[:rng.randint(1, 4)]]
        entry = {"zones": zones, "clusters": clusters, "description": sentence(20, 60)}
        tree["regions"][region] = entry
        size += len(json.dumps(entry, ensure_ascii=False)) + len(region) + 4
    return tree


# The benchmark data sets, by name: each gives a tree of about target bytes.
DATASETS = {"config": config_tree, "inventory": inventory_tree}


def interleaved_totals(contenders: list, rounds: int, clock=time.perf_counter) -> dict:
    """Total time of each (name, fn) over `rounds` rounds, by `clock`, the
    contenders taking turns within every round (after one warm-up each), so
    that garbage collections and machine noise fall on all of them alike."""
    return interleaved_clocks(contenders, rounds, (clock,))[0]


def interleaved_clocks(contenders: list, rounds: int, clocks=(time.perf_counter, time.thread_time)) -> list:
    """interleaved_totals read on several clocks at once: one dict per clock.
    On a shared machine the thread's CPU time (time.thread_time) is the
    steadier measure; wall time also counts waiting for a CPU."""
    for _, fn in contenders:
        fn()
    totals = [{name: 0.0 for name, _ in contenders} for _ in clocks]
    for r in range(rounds):
        order = contenders if r % 2 == 0 else contenders[::-1]
        for name, fn in order:
            starts = [clock() for clock in clocks]
            fn()
            for total, clock, start in zip(totals, clocks, starts):
                total[name] += clock() - start
    return totals


def median_time(fn, runs: int = 5) -> float:
    """Median wall time of fn() over `runs` runs, after one warm-up."""
    fn()
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def report(title: str, ours: tuple[str, float], peers: list[tuple[str, float]], size: int) -> None:
    name, t = ours
    print(f"  {title}")
    print(f"    {name:<34} {t * 1e3:9.2f} ms  {size / t / 1e6:8.1f} MB/s")
    for peer, pt in peers:
        print(f"    {peer:<34} {pt * 1e3:9.2f} ms  {size / pt / 1e6:8.1f} MB/s   ours is {pt / t:5.2f}x its speed")


def run_sizes(bench_size) -> None:
    """Command line shared by the size-driven benchmarks: --runs N (at least
    5) and --sizes 1,10 (MB); calls bench_size(mb, runs) for each size."""
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--sizes", default="1,10")
    args = ap.parse_args()
    for mb in (int(s) for s in args.sizes.split(",")):
        bench_size(mb, max(args.runs, 5))
