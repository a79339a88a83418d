"""The `volp` command: peak memory of `volp volpl check` (which streams)
against `volp volpl json` (which reads the whole document) on record files of
growing size, and the start-up cost of the command against a bare
interpreter. Rounds alternate between the two commands; medians."""
import argparse
import os
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def write_records(path: str, mb: int) -> None:
    with open(path, "w", encoding="utf-8") as f:
        f.write("!volpl 1\n!fields id(int); name; price(float)[min:0]; note\n")
        i = 0
        while f.tell() < mb * 1_000_000:
            price = "x" if i % 50_000 == 7 else f"{i % 997}.5"
            f.write(f"{i}; name number {i}; {price}; a note that pads the record line {i}\n")
            i += 1


def run(argv: list[str]) -> tuple[float, int]:
    """Wall time and peak resident memory (KiB) of one child process."""
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, os.environ,
                         file_actions=[(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0)])
    _, status, usage = os.wait4(pid, 0)
    elapsed = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) not in (0, 1):
        raise SystemExit(f"{argv} failed")
    return elapsed, usage.ru_maxrss


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--sizes", default="10,100")
    args = ap.parse_args()
    runs = max(args.runs, 5)
    volp = [sys.executable, "-m", "volp_cli"]
    with tempfile.TemporaryDirectory() as tmp:
        for mb in (int(s) for s in args.sizes.split(",")):
            path = os.path.join(tmp, f"records-{mb}.volpl")
            write_records(path, mb)
            check, whole = [], []
            for _ in range(runs):
                check.append(run(volp + ["volpl", "check", path]))
                whole.append(run(volp + ["volpl", "json", path]))
            cm = statistics.median(m for _, m in check)
            wm = statistics.median(m for _, m in whole)
            ct = statistics.median(t for t, _ in check)
            wt = statistics.median(t for t, _ in whole)
            print(f"  {mb} MB of records")
            print(f"    volp volpl check (streamed)      peak {cm / 1024:8.1f} MiB  {ct * 1e3:8.0f} ms")
            print(f"    volp volpl json (whole document) peak {wm / 1024:8.1f} MiB  {wt * 1e3:8.0f} ms"
                  f"   check uses {cm / wm:5.2f}x its memory")
    start_volp, start_bare = [], []
    for _ in range(runs):
        start_volp.append(run(volp + ["--version"])[0])
        start_bare.append(run([sys.executable, "-c", "import volp_native"])[0])
    sv, sb = statistics.median(start_volp), statistics.median(start_bare)
    print("  start-up")
    print(f"    volp --version                   {sv * 1e3:8.1f} ms")
    print(f"    python -c 'import volp_native'   {sb * 1e3:8.1f} ms   volp takes {sv / sb:5.2f}x its time")


if __name__ == "__main__":
    main()
