import os
import pathlib
import tarfile

import pytest
from hypothesis import settings

ROOT = pathlib.Path(__file__).resolve().parents[2]
DATA = ROOT / "tests" / "data"
# Set by `make test-sanitize`: the module runs under ASan and UBSan, whose
# runtime makes address-space limits and memory figures meaningless.
SANITIZED = bool(os.environ.get("VOLP_SANITIZE"))
# CI (.ci/run sets VOLP_CI) draws the property tests' examples from a fixed
# seed, so a landing is never decided by the draw; local runs explore new
# examples every time and keep what fails in .hypothesis/.
settings.register_profile("ci", derandomize=True)
if os.environ.get("VOLP_CI"):
    settings.load_profile("ci")
def replace_surrogates(obj):
    """What the module makes of a Python value whose texts hold lone
    surrogates: each becomes U+FFFD."""
    if isinstance(obj, str):
        return "".join("\ufffd" if 0xD800 <= ord(c) <= 0xDFFF else c for c in obj)
    if isinstance(obj, list):
        return [replace_surrogates(x) for x in obj]
    if isinstance(obj, dict):
        return {replace_surrogates(k): replace_surrogates(x) for k, x in obj.items()}
    return obj


# For tests that read memory figures (leak checks, peak RSS).
memory_figures = pytest.mark.skipif(SANITIZED, reason="the sanitizer's quarantine keeps freed memory resident")


@pytest.fixture(scope="session")
def test_data(tmp_path_factory):
    """Unpacks a conformance suite of tests/data (once per session) and gives
    its folder; a missing archive fails the test."""
    unpacked = {}

    def get(name):
        if name not in unpacked:
            archive = DATA / f"{name}.tar.xz"
            assert archive.is_file(), f"missing conformance suite {archive}"
            target = tmp_path_factory.mktemp(name)
            with tarfile.open(archive) as tar:
                tar.extractall(target, filter="data") if hasattr(tarfile, "data_filter") else tar.extractall(target)
            unpacked[name] = target / name
        return unpacked[name]

    return get


@pytest.fixture
def wasm_examples(test_data):
    """The clang-built marker modules and their cases files."""
    return test_data("wasm-markers-example")
