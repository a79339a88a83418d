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
