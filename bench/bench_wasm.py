"""The WebAssembly interpreter against wabt's wasm-interp and wasm3 (PyPI
pywasm3), in the same run: fib(35), a 100M-iteration i64 sum loop, and 100
passes over a 1 MiB buffer.

    python bench/bench_wasm.py [--runs N] [--quick] [--no-build]

The kernels are bench/wasm/*.wat; this script adds an export "main" that
calls each with its size, assembles them with wat2wasm, and builds the driver
bench/wasm/bench_main.cpp into build-bench-wasm/. Times are CPU seconds of the
call (robust on a shared machine; wall seconds are shown too). Instructions
are the WebAssembly instructions executed, as counted by our fuel metering
(block structure not counted); every engine is rated on that count.

Every engine runs the same number of times (--runs), in interleaved rounds so
that a disturbance of the shared machine hits all of them alike; the median
of each counts. Every run's result must equal ours: a mismatch fails the run
(exit status 1).

Goals: at least 3x the speed of wabt (8x stretch), at least half the speed of
wasm3; fuel metering costs at most 5%.
"""
import argparse
import json
import os
import re
import resource
import shutil
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(here)
build = os.path.join(root, "build-bench-wasm")

try:
    import wasm3
except ImportError:
    wasm3 = None

# name, kernel, result type, argument
BENCHMARKS = [
    ("fib(35)", "fib", "i32", "i32.const 35"),
    ("sum loop, 100M iterations", "sum", "i64", "i64.const 100000000"),
    ("1 MiB buffer, 100 passes", "buffer", "i32", "i32.const 100"),
]
QUICK = {"fib": "i32.const 30", "sum": "i64.const 10000000", "buffer": "i32.const 10"}


def build_driver() -> str:
    exe = os.path.join(build, "volp_wasm_bench")
    if not os.path.exists(os.path.join(build, "CMakeCache.txt")):
        gen = ["-G", "Ninja"] if shutil.which("ninja") else []
        subprocess.check_call(["cmake", "-S", os.path.join(here, "wasm"), "-B", build, *gen,
                               "-DCMAKE_BUILD_TYPE=Release"], stdout=subprocess.DEVNULL)
    subprocess.check_call(["cmake", "--build", build, "--target", "volp_wasm_bench", "-j", "2"],
                          stdout=subprocess.DEVNULL)
    return exe


def assemble(kernel: str, result: str, arg: str) -> str:
    """The kernel's .wat plus `main`, assembled into build-bench-wasm/."""
    with open(os.path.join(here, "wasm", kernel + ".wat")) as f:
        text = f.read().rstrip()
    assert text.endswith(")"), kernel
    text = text[:-1] + f'\n  (func (export "main") (result {result}) (call ${kernel} ({arg}))))\n'
    os.makedirs(os.path.join(build, "modules"), exist_ok=True)
    wat = os.path.join(build, "modules", kernel + ".wat")
    wasm = wat[:-4] + ".wasm"
    with open(wat, "w") as f:
        f.write(text)
    subprocess.check_call(["wat2wasm", wat, "-o", wasm])
    return wasm


def unsigned(value: int, result: str) -> int:
    return value & (0xFFFFFFFF if result == "i32" else 0xFFFFFFFFFFFFFFFF)


def run_ours(exe: str, wasm: str, runs: int, metered: bool) -> dict:
    cmd = [exe, wasm, "main", "--runs", str(runs)] + ([] if metered else ["--unmetered"])
    return json.loads(subprocess.check_output(cmd))


def run_wabt(wasm: str, result: str) -> dict:
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    out = subprocess.check_output(["wasm-interp", wasm, "--run-all-exports"], text=True)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    m = re.search(r"main\(\) => \w+:(-?\d+)", out)
    return {"cpu_seconds": cpu, "seconds": wall, "result": unsigned(int(m.group(1)), result) if m else None}


def run_wasm3(wasm: str, result: str) -> dict:
    env = wasm3.Environment()
    rt = env.new_runtime(1 << 20)
    with open(wasm, "rb") as f:
        rt.load(env.parse_module(f.read()))
    main = rt.find_function("main")
    cpu0, wall0 = time.process_time(), time.perf_counter()
    value = main()
    return {"cpu_seconds": time.process_time() - cpu0, "seconds": time.perf_counter() - wall0,
            "result": unsigned(value, result)}


def median(values: list) -> float:
    values = sorted(values)
    n = len(values)
    return values[n // 2] if n % 2 else (values[n // 2 - 1] + values[n // 2]) / 2


def summarise(runs: list) -> dict:
    """Median CPU and wall seconds of the runs of one engine."""
    return {"cpu_seconds": median([r["cpu_seconds"] for r in runs]),
            "seconds": median([r["seconds"] for r in runs])}


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=5, help="runs of every engine (medians count)")
    ap.add_argument("--quick", action="store_true", help="smaller sizes")
    ap.add_argument("--no-build", action="store_true")
    args = ap.parse_args()
    if args.runs < 1:
        ap.error("--runs must be at least 1")
    if not shutil.which("wat2wasm") or not shutil.which("wasm-interp"):
        print("wabt (wat2wasm, wasm-interp) is needed: apt-get install wabt")
        return 1
    exe = os.path.join(build, "volp_wasm_bench") if args.no_build else build_driver()
    print(f"load average at start: {os.getloadavg()[0]:.2f} (CPU times below; wall times in brackets)")
    print(f"{args.runs} runs of every engine, interleaved; medians")
    if wasm3 is None:
        print("wasm3 not installed (pip install pywasm3): its column is skipped")
    summary = []
    mismatches = []
    for title, kernel, result, arg in BENCHMARKS:
        if args.quick:
            arg = QUICK[kernel]
        wasm = assemble(kernel, result, arg)
        engines = [("volp metered", lambda: run_ours(exe, wasm, 1, True)),
                   ("volp unmetered", lambda: run_ours(exe, wasm, 1, False)),
                   ("wabt wasm-interp", lambda: run_wabt(wasm, result))]
        if wasm3 is not None:
            engines.append(("wasm3 (pywasm3)", lambda: run_wasm3(wasm, result)))
        runs = {name: [] for name, _ in engines}
        for _ in range(args.runs):
            for name, run in engines:
                runs[name].append(run())
        expected = runs["volp metered"][0]["result"]
        for name, rs in runs.items():
            for r in rs:
                if r["result"] != expected:
                    mismatches.append(f"{title}: {name} returned {r['result']}, expected {expected}")
        instructions = runs["volp metered"][0]["instructions"]
        metered = summarise(runs["volp metered"])
        unmetered = summarise(runs["volp unmetered"])
        print(f"\n== {title}: {instructions / 1e6:.0f}M instructions, result {expected}")

        def line(name: str, r: dict, ratio: str = "") -> None:
            rate = instructions / r["cpu_seconds"] / 1e6
            print(f"    {name:<26} {r['cpu_seconds']:8.3f} s [{r['seconds']:7.3f}] {rate:8.0f} M instr/s  {ratio}")

        line("volp metered", metered)
        overhead = metered["cpu_seconds"] / unmetered["cpu_seconds"] - 1
        line("volp unmetered", unmetered, f"metering costs {overhead * 100:+.1f}%")
        for name, _ in engines[2:]:
            r = summarise(runs[name])
            speed = r["cpu_seconds"] / metered["cpu_seconds"]
            line(name, r, f"ours (metered) is {speed:5.2f}x its speed")
            summary.append((title, name, speed))
        summary.append((title, "metering overhead", overhead))
    print("\nSummary (ours metered vs peer, ratio of median CPU times):")
    for title, name, value in summary:
        if name == "metering overhead":
            print(f"  {title:<28} {name:<18} {value * 100:+.1f}%")
        else:
            print(f"  {title:<28} {name:<18} {value:.2f}x")
    if mismatches:
        print("\nRESULT MISMATCH (the comparison is void):")
        for m in mismatches:
            print("  " + m)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
