"""The airfoil download and the profile cache, against real libcurl and a local stand-in of
the airfoil coordinate database (tests/support/airfoil_db_server.py)."""
import os
import pathlib
import signal
import subprocess
import sys
import textwrap
import threading
import time

import numpy as np
import pytest

import kelvane_base as kb

sys.path.insert(0, str(pathlib.Path(__file__).parent / "support"))
from airfoil_db_server import AirfoilDbServer, Response  # noqa: E402

PROXY_VARIABLES = ("http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                   "HTTP_PROXY")


def dat_body(rows, name="E387 test section"):
    """A plain-layout DAT file of `rows` points of an elliptic section, as bytes."""
    theta = np.linspace(0.0, 2.0 * np.pi, rows)
    x = 0.5 * (1.0 + np.cos(theta))
    y = 0.06 * np.sin(theta)
    return (name + "\n" + "".join(f"{a:.6f} {b:.6f}\n" for a, b in zip(x, y))).encode()


@pytest.fixture(scope="session")
def db(tmp_path_factory):
    with AirfoilDbServer(tmp_path_factory.mktemp("airfoil-db")) as server:
        yield server


@pytest.fixture(autouse=True)
def local_database(db, monkeypatch):
    """Points the library at the stand-in; a request escaping the setting meets a proxy on a
    refused local port, so nothing leaves the machine."""
    db.reset()
    monkeypatch.setenv("KELVANE_AIRFOIL_DB_HOST", db.host)
    monkeypatch.delenv("SSL_CERT_FILE", raising=False)
    monkeypatch.delenv("SSL_CERT_DIR", raising=False)
    for name in PROXY_VARIABLES:
        monkeypatch.setenv(name, "http://" + db.refused_address)
    monkeypatch.setenv("NO_PROXY", "127.0.0.1,localhost")
    monkeypatch.setenv("no_proxy", "127.0.0.1,localhost")
    return db


@pytest.fixture
def trusted(db, monkeypatch):
    """Trusts the stand-in's certificate through SSL_CERT_FILE, as the host's client would."""
    monkeypatch.setenv("SSL_CERT_FILE", db.cert_file)
    return db


# ---- NACA route and profile cache ---------------------------------------------------------


def test_naca_names_are_computed_without_requests(db, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    assert kb.prepare_airfoil_profile("  NACA2412 ") == "naca2412"
    assert kb.prepare_airfoil_profile("NACA 2412") == "naca 2412"
    assert sorted(os.listdir("profiles")) == ["naca 2412.dat", "naca2412.dat"]
    for file_name in ("naca2412.dat", "naca 2412.dat"):
        lines = (tmp_path / "profiles" / file_name).read_text().splitlines()
        assert lines[0] == "naca2412" and len(lines) == 201
    target = tmp_path / "new" / "dir" / "foil.dat"
    assert kb.download_airfoil_from_uiuc("Naca0012", target, retries=0) == (
        True, "generated naca0012 analytically with a sharp trailing edge")
    assert target.read_text().splitlines()[0] == "naca0012"
    assert db.connections == []


def test_naca_camber_error_propagates_after_the_directory_is_made(db, tmp_path):
    with pytest.raises(ValueError, match=r"^Invalid NACA four-digit camber location in `naca2012`\.$"):
        kb.prepare_airfoil_profile("NACA2012", tmp_path / "cache")
    assert list((tmp_path / "cache").iterdir()) == []
    assert db.connections == []


def test_cached_profile_is_resampled_and_never_downloaded(db, tmp_path):
    cache = tmp_path / "cache"
    cache.mkdir()
    (cache / "e387.dat").write_bytes(dat_body(61))
    assert kb.prepare_airfoil_profile(" E387", cache, 120) == "e387"
    assert len((cache / "e387.dat").read_text().splitlines()) == 121
    (cache / "e387.dat").write_bytes(b"<!DOCTYPE html><html></html>")
    for _ in range(2):
        with pytest.raises(ValueError, match=r"^Airfoil file contains invalid content: .*e387\.dat$"):
            kb.prepare_airfoil_profile("e387", cache)
    assert db.connections == []


@pytest.mark.parametrize("name", ["../e387", "a/b", "e387\x00", "\x00"])
def test_profile_names_that_are_not_file_names_are_refused(db, tmp_path, name):
    with pytest.raises(ValueError, match="path separator or a NUL character"):
        kb.prepare_airfoil_profile(name, tmp_path / "cache")
    assert not (tmp_path / "cache").exists()
    assert db.connections == []


def test_prepare_downloads_an_uncached_profile_and_reports_failure(db, tmp_path):
    db.route("e387", Response(body=dat_body(81)), scheme="http")
    assert kb.prepare_airfoil_profile("E387", tmp_path, retry_delay=0) == "e387"
    assert len((tmp_path / "e387.dat").read_text().splitlines()) == 201
    with pytest.raises(RuntimeError) as error:
        kb.prepare_airfoil_profile("missing", tmp_path, retries=2, retry_delay=0)
    assert str(error.value) == (
        "Failed to resolve airfoil profile `missing`. Last download error: "
        f"{db.url('http', 'missing')} HTTP 404")
    with pytest.raises(RuntimeError, match=r"`gone`\. Last download error: unknown error$"):
        kb.prepare_airfoil_profile("gone", tmp_path, retries=0)
    assert not (tmp_path / "missing.dat").exists() and not (tmp_path / "gone.dat").exists()
