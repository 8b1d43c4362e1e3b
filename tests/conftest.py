"""Shared fixtures of the Python tests."""
import os
import pathlib
import sys

import pytest

SUPPORT_DIR = pathlib.Path(__file__).parent / "support"


@pytest.fixture
def core_build_dir():
    """The CMake build folder of the core's test programs (made by tests/run_all.sh)."""
    path = os.environ.get("KELVANE_CORE_BUILD_DIR")
    if not path:
        pytest.skip("KELVANE_CORE_BUILD_DIR is not set: run tests/run_all.sh")
    return pathlib.Path(path)


@pytest.fixture
def support_on_path(monkeypatch):
    """Puts the stand-ins of platform parts (tests/support) on sys.path for one test."""
    monkeypatch.syspath_prepend(str(SUPPORT_DIR))
    return SUPPORT_DIR
