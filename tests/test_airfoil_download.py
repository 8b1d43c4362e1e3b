"""The airfoil download and the profile cache, against real libcurl and a local stand-in of
the airfoil coordinate database (tests/support/airfoil_db_server.py)."""
import importlib.util
import json
import os
import pathlib
import subprocess
import sys
import textwrap
import threading
import time

import numpy as np
import pytest

import kelvane_base as kb


def _load_server_module():
    """The stand-in server's module, loaded from tests/support without touching sys.path."""
    path = pathlib.Path(__file__).parent / "support" / "airfoil_db_server.py"
    spec = importlib.util.spec_from_file_location("airfoil_db_server", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


_server = _load_server_module()
AirfoilDbServer, Response = _server.AirfoilDbServer, _server.Response

PROXY_VARIABLES = ("http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                   "HTTP_PROXY")


def dat_body(rows, name="E387 test section"):
    """A plain-layout DAT file of `rows` points of an elliptic section, as bytes."""
    theta = np.linspace(0.0, 2.0 * np.pi, rows)
    x = 0.5 * (1.0 + np.cos(theta))
    y = 0.06 * np.sin(theta)
    return (name + "\n" + "".join(f"{a:.6f} {b:.6f}\n" for a, b in zip(x, y))).encode()


@pytest.fixture(scope="module")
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


@pytest.fixture(params=["SSL_CERT_FILE", "SSL_CERT_DIR"])
def trusted(request, db, monkeypatch, tmp_path):
    """Trusts the stand-in's certificate the way the host's client is told to."""
    if request.param == "SSL_CERT_FILE":
        monkeypatch.setenv("SSL_CERT_FILE", db.cert_file)
    else:
        directory = tmp_path / "certs"
        directory.mkdir()
        (directory / "db.pem").write_bytes(pathlib.Path(db.cert_file).read_bytes())
        subprocess.run(["openssl", "rehash", str(directory)], check=True, timeout=30)
        monkeypatch.setenv("SSL_CERT_DIR", str(directory))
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
    message = r"^Invalid NACA four-digit camber location in `naca2012`\.$"
    with pytest.raises(ValueError, match=message):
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
        with pytest.raises(ValueError,
                           match=r"^Airfoil file contains invalid content: .*e387\.dat$"):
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


# ---- the two URLs, TLS and the notes ------------------------------------------------------


def test_refused_https_falls_back_to_http_without_pause(db, tmp_path):
    db.route("e387", Response(body=dat_body(200)))
    start = time.monotonic()
    result = kb.download_airfoil_from_uiuc("E387", str(tmp_path / "e387.dat"), retry_delay=30)
    assert result == (True, f"downloaded from {db.url('http', 'e387')}")
    assert time.monotonic() - start < 10
    assert db.connections == ["tls refused", "http"]
    # 200 points under a textual name: the file stays byte for byte as received
    assert (tmp_path / "e387.dat").read_bytes() == dat_body(200)


def test_trusted_https_is_used_first_with_both_headers(trusted, tmp_path):
    db = trusted
    db.route("e387", Response(body=dat_body(61)))
    target = tmp_path / "e387.dat"
    assert kb.download_airfoil_from_uiuc("e387", target, target_points=100) == (
        True, f"downloaded from {db.url('https', 'e387')}")
    assert db.connections == ["https"]
    [request] = db.requests
    assert (request.method, request.path) == ("GET", "/ads/coord/e387.dat")
    assert [h for h in request.headers if h[0] in ("User-Agent", "Accept")] == [
        ("User-Agent", "Mozilla/5.0 (X11; Linux x86_64)"), ("Accept", "text/plain,*/*")]
    lines = target.read_text().splitlines()
    assert lines[0] == "E387 test section" and len(lines) == 101
    assert lines[1] == lines[-1] == "1.0000000000 0.0000000000"


def test_counted_layout_is_stored_then_rewritten_in_standard_form(db, tmp_path):
    upper = "".join(f"{i / 40:.6f} {0.08 * np.sin(np.pi * i / 40):.6f}\n" for i in range(41))
    lower = "".join(f"{i / 40:.6f} {-0.05 * np.sin(np.pi * i / 40):.6f}\n" for i in range(41))
    db.route("counted", Response(body=f"Counted foil\n41. 41.\n\n{upper}\n{lower}".encode()))
    target = tmp_path / "counted.dat"
    assert kb.download_airfoil_from_uiuc("counted", target, retries=1)[0] is True
    name, points = kb._parse_airfoil_dat_content(target.read_bytes())
    assert name == "Counted foil" and points.shape == (200, 2)
    assert points[100, 0] == 0.0 and points[50, 1] > 0 > points[150, 1]


TOO_FEW_ROWS = b"thin\n0.0 0.0\n1.0 0.0\n0.5 0.1\n"


@pytest.mark.parametrize(
    "response, note, stored",
    [
        (Response(body=b"<!DOCTYPE html>\n<html><body>x</body></html>"),
         " returned non-airfoil content", None),
        (Response(body=b""), " returned non-airfoil content", None),
        (Response(404, dat_body(50)), " HTTP 404", None),
        (Response(500, dat_body(50)), " HTTP 500", None),
        (Response(302, location="/ads/coord/case.dat"), " HTTP 302", None),  # a loop
        (Response(302, location="file:///etc/passwd"), " HTTP 302", None),
        (Response(body=dat_body(50), cut_short=True), " error: ", None),
        (Response(body=TOO_FEW_ROWS),
         " error: Downloaded airfoil file does not contain enough coordinate rows.", None),
    ],
    ids=["html", "empty", "404", "500", "redirect-loop", "redirect-to-file", "cut-short",
         "too-few-rows"],
)
def test_failed_requests_become_notes(db, tmp_path, response, note, stored):
    db.route("case", response)
    target = tmp_path / "case.dat"
    ok, last = kb.download_airfoil_from_uiuc("case", target, retries=1)
    assert ok is False and last.startswith(db.url("http", "case") + note)
    assert (target.read_bytes() if target.exists() else None) == stored
    assert os.listdir(tmp_path) == (["case.dat"] if stored else [])


def test_redirects_are_followed_and_the_note_names_the_first_url(db, tmp_path):
    db.route("moved", Response(301, location="/ads/coord/e387.dat"))
    db.route("e387", Response(body=dat_body(200)))
    assert kb.download_airfoil_from_uiuc("moved", tmp_path / "m.dat", retries=1) == (
        True, f"downloaded from {db.url('http', 'moved')}")
    assert db.paths() == ["/ads/coord/moved.dat", "/ads/coord/e387.dat"]


def test_redirect_to_a_refused_port_is_a_url_error(db, tmp_path):
    db.route("away", Response(302, location=f"http://{db.refused_address}/x.dat"))
    ok, note = kb.download_airfoil_from_uiuc("away", tmp_path / "a.dat", retries=1)
    assert not ok and note.startswith(db.url("http", "away") + " URL error: ")


def test_a_body_cut_short_never_replaces_the_file(db, tmp_path):
    target = tmp_path / "e387.dat"
    target.write_bytes(b"old content\n")
    db.route("e387", Response(body=dat_body(300), cut_short=True))
    ok, note = kb.download_airfoil_from_uiuc("e387", target, retries=1)
    assert not ok and " error: " in note
    assert target.read_bytes() == b"old content\n" and os.listdir(tmp_path) == ["e387.dat"]


def test_write_failure_note_is_the_os_error_text(db, tmp_path):
    db.route("e387", Response(body=dat_body(200)))
    target = tmp_path / "missing" / "e387.dat"
    assert kb.download_airfoil_from_uiuc("e387", target, retries=1) == (
        False, f"{db.url('http', 'e387')} error: [Errno 2] No such file or directory: "
               f"'{target}'")
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize(
    "name, kind",
    [(" e387", " URL error: "), ("a b", " URL error: "), ("a\r\nb", " URL error: "),
     ("e387\x00", " URL error: "),
     ("x\udc80", " error: 'utf-8' codec can't encode character '\\udc80'")],
)
def test_names_that_cannot_go_on_the_wire_fail_without_traffic(db, tmp_path, name, kind):
    ok, note = kb.download_airfoil_from_uiuc(name, tmp_path / "x.dat", retries=2, retry_delay=0)
    assert not ok and note.startswith(db.url("http", name) + kind)
    assert db.connections == []


def test_non_ascii_names_are_percent_encoded(db, tmp_path):
    db.route("caf%c3%a9", Response(body=dat_body(200)))
    assert kb.download_airfoil_from_uiuc("CAFÉ", tmp_path / "c.dat", retries=1) == (
        True, f"downloaded from {db.url('http', 'café')}")


# ---- attempts, pauses and argument kinds --------------------------------------------------


def test_every_attempt_tries_both_urls_and_pauses_between_attempts(trusted, tmp_path):
    db = trusted
    start = time.monotonic()
    result = kb.download_airfoil_from_uiuc("nope", tmp_path / "n.dat", retries=3, retry_delay=1)
    assert result == (False, f"{db.url('http', 'nope')} HTTP 404")
    assert [r.scheme for r in db.requests] == ["https", "http"] * 3
    at = [r.at - start for r in db.requests]
    assert at[1] - at[0] < 0.5 and at[3] - at[2] < 0.5  # no pause between the two URLs
    assert at[2] - at[1] >= 1 and at[4] - at[3] >= 1  # a pause between attempts
    assert time.monotonic() - start < 2 + 5


@pytest.mark.parametrize(
    "retries, retry_delay, error, requests",
    [
        (0, 5, None, 0),
        (-3, 5, None, 0),
        (True, "x", None, 2),
        (1, "x", None, 2),  # the pause test runs only before a further attempt
        (2, "x", "'>' not supported between instances of 'str' and 'int'", 2),
        (2.0, 0, "'float' object cannot be interpreted as an integer", 0),
        ("2", 0, 'can only concatenate str (not "int") to str', 0),
    ],
)
def test_retries_and_retry_delay_are_used_as_the_host_would(db, tmp_path, retries, retry_delay,
                                                            error, requests):
    call = lambda: kb.download_airfoil_from_uiuc(  # noqa: E731
        "nope", tmp_path / "n.dat", retries=retries, retry_delay=retry_delay)
    if error:
        with pytest.raises(TypeError, match=f"^{error}$".replace("(", r"\(").replace(")", r"\)")):
            call()
    else:
        expected = f"{db.url('http', 'nope')} HTTP 404" if requests else "unknown error"
        assert call() == (False, expected)
    assert len(db.connections) == requests


def test_arguments_of_the_wrong_kind_raise_the_host_errors(db, tmp_path):
    with pytest.raises(AttributeError, match="'int' object has no attribute 'lower'"):
        kb.download_airfoil_from_uiuc(12, tmp_path / "x.dat")
    with pytest.raises(TypeError):
        kb.download_airfoil_from_uiuc("e387", None)
    with pytest.raises(TypeError):
        kb.prepare_airfoil_profile("e387", 3.5)
    assert kb.prepare_airfoil_profile(pathlib.Path("NACA0012"), tmp_path) == "naca0012"
    assert db.connections == []


# ---- the host setting ---------------------------------------------------------------------


def test_empty_setting_means_the_public_database(db, tmp_path, monkeypatch):
    monkeypatch.setenv("KELVANE_AIRFOIL_DB_HOST", "")
    ok, note = kb.download_airfoil_from_uiuc("e387", tmp_path / "e.dat", retries=1)
    # The proxy variables of the fixture catch the request on a refused local port.
    assert not ok
    assert note.startswith("http://m-selig.ae.illinois.edu/ads/coord/e387.dat URL error: ")
    assert db.connections == []


@pytest.mark.parametrize("value", ["evil.example/x?", "user@host", "host:0", "a b", "[::1",
                                   "::1", "http://host", "host\n"])
def test_malformed_setting_raises_before_any_request(db, tmp_path, monkeypatch, value):
    monkeypatch.setenv("KELVANE_AIRFOIL_DB_HOST", value)
    with pytest.raises(RuntimeError, match="^KELVANE_AIRFOIL_DB_HOST must be a host name"):
        kb.download_airfoil_from_uiuc("e387", tmp_path / "e.dat", retries=2.5)
    assert kb.download_airfoil_from_uiuc("naca0012", tmp_path / "n.dat")[0] is True
    assert db.connections == []


# ---- timeout -------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "name, response, note",
    [("late", Response(body=dat_body(50), status_delay=5), " URL error: "),
     ("trickle", Response(body=dat_body(200), trickle=0.05), " error: ")],
)
def test_timeout_bounds_the_whole_request(db, tmp_path, name, response, note):
    db.route(name, response)
    start = time.monotonic()
    ok, last = kb.download_airfoil_from_uiuc(name, tmp_path / "t.dat", timeout=1, retries=1)
    elapsed = time.monotonic() - start
    assert not ok and last.startswith(db.url("http", name) + note)
    assert 0.95 <= elapsed < 3.0
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("timeout", [None, 1e300])
def test_no_or_a_vast_timeout_waits_for_a_late_status(db, tmp_path, timeout):
    db.route("late", Response(body=dat_body(200), status_delay=1.2))
    ok, note = kb.download_airfoil_from_uiuc("late", tmp_path / "l.dat", timeout=timeout,
                                             retries=1)
    assert (ok, note) == (True, f"downloaded from {db.url('http', 'late')}")


@pytest.mark.parametrize("timeout", [0, -1, 0.0, float("nan"), float("inf"), "5", 10 ** 400])
def test_unusable_timeout_fails_every_request_without_traffic(db, tmp_path, timeout):
    result = kb.download_airfoil_from_uiuc("e387", tmp_path / "e.dat", timeout=timeout, retries=2,
                                           retry_delay=0)
    assert result == (False, f"{db.url('http', 'e387')} error: timeout must be None or a finite "
                             f"number of seconds above 0, not {timeout!r}")
    assert db.connections == []


# ---- interrupts and threads ---------------------------------------------------------------

INTERRUPT_CHILD = textwrap.dedent("""
    import json, os, signal, sys, threading, time
    import kelvane_base as kb

    class Stop(Exception):
        pass

    def raise_stop(signum, frame):
        raise Stop("handler")

    signal.signal(signal.SIGUSR1, raise_stop)
    signum = getattr(signal, sys.argv[2])

    def later():
        time.sleep(0.5)
        os.kill(os.getpid(), signum)

    threading.Thread(target=later, daemon=True).start()
    start = time.monotonic()
    try:
        outcome = list(kb.download_airfoil_from_uiuc("e387", sys.argv[1], timeout=None,
                                                     retries=int(sys.argv[3]), retry_delay=60))
    except BaseException as error:
        outcome = type(error).__name__
    print(json.dumps([outcome, time.monotonic() - start - 0.5]))
""")


@pytest.mark.parametrize(
    "where, signame, expected",
    [
        ("connect", "SIGINT", "KeyboardInterrupt"),
        ("status", "SIGINT", "KeyboardInterrupt"),
        # A handler's error during a request fails that request like any other error.
        ("status", "SIGUSR1", [False, "{http} error: handler"]),
        ("pause", "SIGINT", "KeyboardInterrupt"),
        ("pause", "SIGUSR1", "Stop"),
    ],
)
def test_signal_handlers_run_during_requests_and_pauses(db, tmp_path, where, signame, expected):
    env = dict(os.environ)
    retries = "1"  # no pause at all
    if where == "connect":
        env["KELVANE_AIRFOIL_DB_HOST"] = db.silent_address  # no connection is ever accepted
    elif where == "status":
        # HTTPS is refused at once; the HTTP status would come after 5 s
        db.route("e387", Response(body=dat_body(50), status_delay=5))
    else:
        db.route("e387", Response(404))  # both URLs fail at once, then a 60 s pause
        retries = "2"
    child = subprocess.run([sys.executable, "-c", INTERRUPT_CHILD, str(tmp_path / "e.dat"),
                            signame, retries], env=env, capture_output=True, text=True,
                           timeout=30)
    assert child.returncode == 0, child.stderr
    outcome, delay = json.loads(child.stdout)
    if isinstance(expected, list):
        expected = [expected[0], expected[1].format(http=db.url("http", "e387"))]
    assert outcome == expected and delay < 2.5
    if where != "connect":
        assert len(db.requests) == 1 and db.connections == ["tls refused", "http"]
    assert not (tmp_path / "e.dat").exists()


def test_other_threads_run_during_a_request(db, tmp_path):
    db.route("slow", Response(body=dat_body(200), status_delay=1.0))
    stamps, stop = [], threading.Event()

    def spin():
        count = 0
        while not stop.is_set():
            count += 1
            if count % 1000 == 0:
                stamps.append(time.monotonic())

    spinner = threading.Thread(target=spin)
    spinner.start()
    try:
        start = time.monotonic()
        assert kb.download_airfoil_from_uiuc("slow", tmp_path / "s.dat", retries=1)[0] is True
        end = time.monotonic()
    finally:
        stop.set()
        spinner.join()
    assert end - start >= 1.0
    inside = [t for t in stamps if start + 0.2 < t < end - 0.2]
    assert len(inside) > 100


# ---- the download writes the body with an atomic replace ----------------------------------

FILE_SIZE_LIMIT_CHILD = textwrap.dedent("""
    import resource, signal, sys
    import kelvane_base as kb
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))
    print(kb.download_airfoil_from_uiuc("big", sys.argv[1], retries=1))
""")


def test_a_failed_write_keeps_the_old_file(db, tmp_path):
    target = tmp_path / "big.dat"
    old = dat_body(50)
    target.write_bytes(old)
    body = dat_body(2500)
    assert 40000 < len(body) < 50000
    db.route("big", Response(body=body))
    child = subprocess.run([sys.executable, "-c", FILE_SIZE_LIMIT_CHILD, str(target)],
                           capture_output=True, text=True, timeout=60)
    assert child.returncode == 0, child.stderr
    assert child.stdout.strip() == repr(
        (False, f"{db.url('http', 'big')} error: [Errno 27] File too large: '{target}'"))
    assert target.read_bytes() == old
    assert os.listdir(tmp_path) == ["big.dat"]


# ---- the body limit -----------------------------------------------------------------------

BODY_LIMIT = 4 * 1024 * 1024  # the limit that README.md states
LIMIT_NOTE = f" error: the response body exceeds the limit of {BODY_LIMIT} bytes"


def dat_of_size(size, name="Large E387"):
    """A plain-layout DAT body of exactly `size` bytes: a name line, an elliptic section and,
    to fill up, the same section again (rows the parser reads as further points)."""
    head = dat_body(400, name)
    rows = dat_body(400, "").split(b"\n", 1)[1]
    body = head + rows * ((size - len(head)) // len(rows) + 1)
    body = body[:size]
    return body[:body.rfind(b"\n") + 1].ljust(size, b" ")


@pytest.mark.parametrize("response, succeeds", [
    (Response(body=dat_of_size(BODY_LIMIT)), True),
    (Response(body=dat_of_size(BODY_LIMIT), length=None), True),
    (Response(body=dat_of_size(BODY_LIMIT + 1)), False),
    (Response(body=dat_of_size(BODY_LIMIT + 1), length=None), False),
], ids=["limit", "limit-no-length", "limit+1", "limit+1-no-length"])
def test_a_body_is_taken_up_to_the_limit_and_refused_beyond(db, tmp_path, response, succeeds):
    target = tmp_path / "big.dat"
    target.write_bytes(b"old content\n")
    db.route("big", response)
    ok, note = kb.download_airfoil_from_uiuc("big", target, retries=1)
    if succeeds:
        assert (ok, note) == (True, f"downloaded from {db.url('http', 'big')}")
        assert len(target.read_text().splitlines()) == 201
    else:
        assert (ok, note) == (False, db.url("http", "big") + LIMIT_NOTE)
        assert target.read_bytes() == b"old content\n"
    assert os.listdir(tmp_path) == ["big.dat"]


def test_an_announced_length_beyond_the_limit_fails_before_the_body(db, tmp_path):
    # One byte every 50 ms: reading up to the limit would outlast the timeout by far.
    db.route("huge", Response(body=dat_body(50), length=2 ** 30, trickle=0.05))
    start = time.monotonic()
    ok, note = kb.download_airfoil_from_uiuc("huge", tmp_path / "h.dat", timeout=20, retries=1)
    assert (ok, note) == (False, db.url("http", "huge") + LIMIT_NOTE)
    assert time.monotonic() - start < 5
    assert os.listdir(tmp_path) == []


def test_a_huge_error_page_stays_an_http_status(db, tmp_path):
    db.route("gone", Response(404, b"<html>" + b"x" * 65536, endless=True, length=None))
    ok, note = kb.download_airfoil_from_uiuc("gone", tmp_path / "g.dat", retries=1)
    assert (ok, note) == (False, f"{db.url('http', 'gone')} HTTP 404")


ENDLESS_CHILD = textwrap.dedent("""
    import json, resource, sys
    resource.setrlimit(resource.RLIMIT_AS, (1536 << 20, 1536 << 20))
    import kelvane_base as kb
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    result = kb.download_airfoil_from_uiuc("endless", sys.argv[1], timeout=60, retries=1)
    grown = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
    print(json.dumps([list(result), grown * 1024]))
""")


@pytest.mark.parametrize("length", [None, 2 ** 40], ids=["no-length", "vast-length"])
def test_an_endless_body_stops_at_the_limit_with_memory_to_match(db, tmp_path, length):
    db.route("endless", Response(body=dat_body(2000), endless=True, length=length))
    target = tmp_path / "e.dat"
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1")
    child = subprocess.run([sys.executable, "-c", ENDLESS_CHILD, str(target)], env=env,
                           capture_output=True, text=True, timeout=120)
    assert child.returncode == 0, child.stderr
    result, grown = json.loads(child.stdout)
    assert result == [False, db.url("http", "endless") + LIMIT_NOTE]
    assert grown < 4 * BODY_LIMIT
    assert os.listdir(tmp_path) == []


# ---- only a standardised profile lands at save_path ---------------------------------------


GOOD_OLD = dat_body(200, "kept profile")


@pytest.mark.parametrize("response, error", [
    (Response(body=__import__("gzip").compress(dat_body(80)),
              headers=[("Content-Encoding", "gzip")]),
     "Downloaded airfoil file does not contain enough coordinate rows."),
    (Response(body=TOO_FEW_ROWS),
     "Downloaded airfoil file does not contain enough coordinate rows."),
    (Response(body=b"wide\n0 0\n1.2 0.1\n0.5 0.1\n0 0\n"),
     "Downloaded airfoil x-coordinates are outside the expected normalized range: "
     "[0.0000, 1.2000]"),
    (Response(body=b"flat\n0 0\n0 1\n0 2\n0 3\n"),
     "Downloaded airfoil x-coordinates have zero extent."),
], ids=["gzip", "too-few-rows", "out-of-range", "zero-extent"])
@pytest.mark.parametrize("old", [None, GOOD_OLD], ids=["absent", "existing"])
def test_a_body_that_fails_standardisation_leaves_save_path_as_it_was(db, tmp_path, response,
                                                                     error, old):
    db.route("e387", response)
    target = tmp_path / "e387.dat"
    if old is not None:
        target.write_bytes(old)
    ok, note = kb.download_airfoil_from_uiuc("e387", target, retries=2, retry_delay=0)
    assert (ok, note) == (False, f"{db.url('http', 'e387')} error: {error}")
    assert db.connections == ["tls refused", "http"] * 2  # both URLs in both attempts
    assert (target.read_bytes() if target.exists() else None) == old
    assert os.listdir(tmp_path) == ([] if old is None else ["e387.dat"])


def test_a_failed_standardisation_is_not_cached(db, tmp_path):
    db.route("e387", Response(body=TOO_FEW_ROWS))
    for _ in range(2):  # every call downloads again
        with pytest.raises(RuntimeError, match=r"enough coordinate rows\.$"):
            kb.prepare_airfoil_profile("e387", tmp_path, retries=1)
    assert len(db.requests) == 2 and os.listdir(tmp_path) == []
    db.route("e387", Response(body=dat_body(90)))
    assert kb.prepare_airfoil_profile("e387", tmp_path, retries=1) == "e387"
    assert len((tmp_path / "e387.dat").read_text().splitlines()) == 201


@pytest.mark.parametrize("rows", [200, 90], ids=["kept-as-received", "standardised"])
def test_the_profile_gets_the_mode_a_plain_write_gives(db, tmp_path, rows):
    db.route("e387", Response(body=dat_body(rows)))
    target = tmp_path / "e387.dat"
    old_mask = os.umask(0o027)
    try:
        assert kb.download_airfoil_from_uiuc("e387", target, retries=1)[0] is True
    finally:
        os.umask(old_mask)
    assert target.stat().st_mode & 0o7777 == 0o640  # a new file: 0666 less the umask
    target.chmod(0o604)
    assert kb.download_airfoil_from_uiuc("e387", target, retries=1)[0] is True
    assert target.stat().st_mode & 0o7777 == 0o604  # an existing file keeps its mode
    assert os.listdir(tmp_path) == ["e387.dat"]


def test_a_numeric_name_line_becomes_the_stem_of_save_path(db, tmp_path):
    db.route("e387", Response(body=b"0.5 0.0\n" + dat_body(90).split(b"\n", 1)[1]))
    target = tmp_path / "E387 v2.dat"
    assert kb.download_airfoil_from_uiuc("e387", target, retries=1)[0] is True
    assert target.read_text().splitlines()[0] == "E387 v2"


def test_the_standard_form_is_written_in_the_default_encoding(db, tmp_path, monkeypatch):
    db.route("e387", Response(body=b"Caf\xe9 foil\n" + dat_body(90).split(b"\n", 1)[1]))
    target = tmp_path / "e387.dat"
    monkeypatch.setattr("locale.getpreferredencoding", lambda do_setlocale=True: "latin-1")
    assert kb.download_airfoil_from_uiuc("e387", target, retries=1)[0] is True
    assert target.read_bytes().startswith(b"Caf\xe9 foil\n1.0000000000 0.0000000000\n")
    monkeypatch.setattr("locale.getpreferredencoding", lambda do_setlocale=True: "ascii")
    target.write_bytes(GOOD_OLD)
    ok, note = kb.download_airfoil_from_uiuc("e387", target, retries=1)
    assert not ok and note.startswith(f"{db.url('http', 'e387')} error: 'ascii' codec can't "
                                      "encode character '\\xe9'")
    assert target.read_bytes() == GOOD_OLD and os.listdir(tmp_path) == ["e387.dat"]
