"""Marker applications of the clang-built example modules.

1. The cost of one WasmMarkerModule::apply on short values (instantiation
   and JSON included, every call a fresh instance in effect), against giving
   each call a really fresh instance (new store, instantiation, the same
   calls), in the same run. The driver is bench/wasm/bench_markers.cpp,
   built into build-bench-wasm/.
2. parse_active of a document applying the upper-casing module marker to
   1,000 keys (the package loaded from a temporary packages directory)
   against the same document with a built-in marker (replace) on every key.
   The cost of one application is the time of the 1,000-key document less
   that of the same document with one key (which loads and compiles the
   package the same way), over 999.

    python bench/bench_markers.py [--rounds N] [--no-build]

Goal: under 10 microseconds per application of the upper-casing marker
(stretch: 5). Skipped when the example modules are absent (`make build`
unpacks them into build/data).
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

from bench_wasm import build, here

# The example modules, as the build unpacks them from tests/data.
examples = os.path.join(os.path.dirname(here), "build", "data", "wasm-markers-example")
CASES = [("markers.clang22.wasm", "upper"), ("markers.clang19.wasm", "upper"), ("markers.mvp.wasm", "upper"),
         ("markers.clang22.wasm", "reverse"), ("features.clang22.wasm", "sort")]


def build_driver() -> str:
    import bench_wasm
    bench_wasm.build_driver()
    subprocess.check_call(["cmake", "--build", build, "--target", "volp_marker_bench", "-j", "2"],
                          stdout=subprocess.DEVNULL)
    return os.path.join(build, "volp_marker_bench")


KEYS = 1000


def documents():
    """The module document, its one-key twin and the built-in peer."""
    def keys(n, chain):
        return "".join(f"key_{i}:{chain} hello world {i}\n" for i in range(n))
    head = "!active\n!use @bench/markers\n"
    return {
        "module": head + keys(KEYS, "upper"),
        "module, one key": head + keys(1, "upper"),
        "built-in": "!active\n" + keys(KEYS, "replace:o:0"),
    }


def bench_documents(rounds: int) -> None:
    import volp_native as volp
    docs = documents()
    with tempfile.TemporaryDirectory() as base:
        pkg = os.path.join(base, "volp_packages", "@bench", "markers")
        os.makedirs(os.path.join(pkg, "src"))
        with open(os.path.join(pkg, "volp-pkg.volp"), "w") as f:
            f.write("type markers\n")
        with open(os.path.join(examples, "markers.clang22.wasm"), "rb") as src, \
                open(os.path.join(pkg, "src", "main.wasm"), "wb") as dst:
            dst.write(src.read())
        out = volp.parse_active(docs["module"], None, base)
        assert out["key_7"] == "HELLO WORLD 7" and len(out) == KEYS, "the module marker did not apply"
        assert volp.parse_active(docs["built-in"], None, base)["key_7"] == "hell0 w0rld 7"
        times = {name: [] for name in docs}
        reps = 20
        for _ in range(rounds):  # interleaved: a disturbance hits every document alike
            for name, text in docs.items():
                start = time.perf_counter()
                for _ in range(reps):
                    volp.parse_active(text, None, base)
                times[name].append((time.perf_counter() - start) / reps)
    med = {name: statistics.median(t) for name, t in times.items()}
    per_application = (med["module"] - med["module, one key"]) / (KEYS - 1) * 1e6
    print(f"\nparse_active, {KEYS} keys (median of {rounds} interleaved rounds of {reps} calls)")
    print(f"{'document':<34} {'ms per call':>12} {'us per key':>11}")
    for name, label in [("module", f"module marker upper, {KEYS} keys"), ("module, one key", "module marker, 1 key"),
                        ("built-in", f"built-in replace, {KEYS} keys")]:
        print(f"{label:<34} {med[name] * 1e3:12.3f} {med[name] * 1e6 / (KEYS if name != 'module, one key' else 1):11.2f}")
    print(f"one module application (instantiation and JSON included): {per_application:.2f} us "
          f"(goal < 10, stretch < 5)")
    print(f"module document / built-in document: {med['module'] / med['built-in']:.2f}x")


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=7, help="alternating rounds of both ways (medians count)")
    ap.add_argument("--no-build", action="store_true")
    args = ap.parse_args()
    if not os.path.isdir(examples):
        print(f"no example modules at {examples}: skipped")
        return 0
    exe = os.path.join(build, "volp_marker_bench") if args.no_build else build_driver()
    print(f"load average at start: {os.getloadavg()[0]:.2f}")
    print(f"{'module':<24} {'marker':<8} {'apply (us)':>11} {'fresh instance (us)':>20} {'ratio':>7}")
    for module, marker in CASES:
        out = json.loads(subprocess.check_output([exe, os.path.join(examples, module), marker,
                                                  "--rounds", str(args.rounds)]))
        print(f"{module:<24} {marker:<8} {out['us_per_application']:11.2f} {out['fresh_instance_us']:20.2f} "
              f"{out['speedup']:6.1f}x")
    bench_documents(args.rounds)
    return 0


if __name__ == "__main__":
    sys.exit(main())
