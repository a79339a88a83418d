import os
import pathlib

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
SHARED = ROOT.parent / "shared"
# Set by `make test-sanitize`: the module runs under ASan and UBSan, whose
# runtime makes address-space limits and memory figures meaningless.
SANITIZED = bool(os.environ.get("VOLP_SANITIZE"))


@pytest.fixture
def shared():
    """The shared conformance material; tests using it skip when it is absent."""
    if not SHARED.is_dir():
        pytest.skip("../shared is not present")
    return SHARED
