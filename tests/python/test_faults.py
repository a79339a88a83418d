"""Process safety: no fault of memory or signals takes the interpreter down."""
import subprocess
import sys
import textwrap

import pytest

from conftest import SANITIZED

# Runs every call under a shrinking address-space limit, so that allocations
# fail at many different points inside the core and the binding. Each call
# must return or raise MemoryError; an escaped C++ exception aborts the child.
MEMORY_CHILD = textwrap.dedent("""
    import os, resource, sys, tempfile
    import volp_native as v

    def vm_bytes():
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith("VmSize:"):
                    return int(line.split()[1]) * 1024

    n = 2_000_000
    json_array = "[" + "1," * n + "1]"
    text = "".join(f"k{i} {i}\\n" for i in range(n // 8))
    items = {f"k{i}": [i, "x" * 10] for i in range(n // 16)}
    volpl = "!volpl 1\\n!fields a(int); b\\n" + "".join(f"{i}; s{i}\\n" for i in range(n // 8))
    doc = v.volpl_parse(volpl)
    compiled = v.compile(text)
    path = os.path.join(tempfile.mkdtemp(), "big.volp")
    with open(path, "w") as f:
        f.write(text)

    calls = {
        "from_json": lambda: v.from_json(json_array),
        "parse": lambda: v.parse(text),
        "parse_to_json": lambda: v.parse_to_json(text),
        "load": lambda: v.load(path),
        "stringify": lambda: v.stringify(items),
        "format": lambda: v.format(text),
        "diff": lambda: v.diff(items, {}),
        "compile": lambda: v.compile(text),
        "decompile": lambda: v.decompile(compiled),
        "volpl_parse": lambda: v.volpl_parse(volpl),
        "volpl_to_json": lambda: v.volpl_to_json(volpl),
        "VolplDocument.to_json": lambda: doc.to_json(),
        "VolplDocument.records": lambda: doc.records,
    }
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    memory_errors = 0
    for name, call in calls.items():
        for headroom in (1, 4, 16, 64):
            limit = vm_bytes() + headroom * 2**20
            resource.setrlimit(resource.RLIMIT_AS, (limit, hard))
            try:
                call()
            except MemoryError:
                memory_errors += 1
            finally:
                resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
    print("memory errors", memory_errors)
""")


@pytest.mark.skipif(SANITIZED, reason="the sanitizer runtime reserves more address space than any limit")
def test_allocation_failures_raise_memory_error():
    done = subprocess.run([sys.executable, "-c", MEMORY_CHILD], capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr[-2000:]
    assert "terminate called" not in done.stderr
    # Most calls fail at the smallest headrooms, some at every one.
    assert int(done.stdout.split()[-1]) >= 13, done.stdout
