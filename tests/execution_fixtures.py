"""Fixtures shared by the tests of command execution and workflow records."""
import os
import pathlib
import time

import pytest

import kelvane_base

ENVIRONMENT = ("KELVANE_RUN_MODE", "KELVANE_WORKFLOW_FILE", "KELVANE_LOAD_MODULES",
               "KELVANE_DAFOAM_ROOT_PATH", "DAFOAM_ROOT_PATH")


@pytest.fixture
def env(monkeypatch, tmp_path):
    """A clean execution environment with an empty DAFoam environment script."""
    for name in ENVIRONMENT:
        monkeypatch.delenv(name, raising=False)
    root = tmp_path / "dafoam"
    root.mkdir()
    (root / "loadDAFoam.sh").write_text("")
    monkeypatch.setenv("KELVANE_DAFOAM_ROOT_PATH", str(root))
    return monkeypatch


@pytest.fixture
def case_dir(tmp_path):
    path = tmp_path / "wing_01"
    path.mkdir()
    return path


@pytest.fixture
def skill(env, case_dir):
    s = kelvane_base.BaseSkill("wing", "A wing skill.", {})
    s.bind_case_dir(str(case_dir))
    return s


@pytest.fixture
def audit_file(env, tmp_path):
    path = tmp_path / "agent_workflow.json"
    env.setenv("KELVANE_WORKFLOW_FILE", str(path))
    return path


def wait_for_file(path, timeout=10.0):
    """True once `path` exists and holds a complete line, within `timeout` seconds."""
    path = pathlib.Path(path)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if path.exists() and path.read_text().endswith("\n"):
            return True
        time.sleep(0.05)
    return False


def snapshot(directory):
    """Names and contents of every file under `directory`."""
    out = {}
    for root, _, files in os.walk(directory):
        for name in files:
            p = pathlib.Path(root, name)
            out[str(p.relative_to(directory))] = p.read_bytes()
    return out
