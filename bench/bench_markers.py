"""Marker applications of the clang-built example modules: the cost of one
WasmMarkerModule::apply on short values (instantiation and JSON included,
every call a fresh instance in effect), against giving each call a really
fresh instance (new store, instantiation, the same calls), in the same run.

    python bench/bench_markers.py [--rounds N] [--no-build]

Goal: under 10 microseconds per application of the upper-casing marker
(stretch: 5). The driver is bench/wasm/bench_markers.cpp, built into
build-bench-wasm/. Skipped when the example modules are absent.
"""
import argparse
import json
import os
import subprocess
import sys

from bench_wasm import build, here

examples = os.path.join(os.path.dirname(os.path.dirname(here)), "shared", "wasm-markers-example")
CASES = [("markers.clang22.wasm", "upper"), ("markers.clang19.wasm", "upper"), ("markers.mvp.wasm", "upper"),
         ("markers.clang22.wasm", "reverse"), ("features.clang22.wasm", "sort")]


def build_driver() -> str:
    import bench_wasm
    bench_wasm.build_driver()
    subprocess.check_call(["cmake", "--build", build, "--target", "volp_marker_bench", "-j", "2"],
                          stdout=subprocess.DEVNULL)
    return os.path.join(build, "volp_marker_bench")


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
    return 0


if __name__ == "__main__":
    sys.exit(main())
