import pathlib

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
SHARED = ROOT.parent / "shared"


@pytest.fixture
def shared():
    """The shared conformance material; tests using it skip when it is absent."""
    if not SHARED.is_dir():
        pytest.skip("../shared is not present")
    return SHARED


@pytest.fixture
def wasm_examples(shared):
    """The clang-built marker modules and their cases files."""
    return shared / "wasm-markers-example"
