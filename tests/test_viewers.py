"""Result viewers as Python sees them: the plotting script's gallery build and servers, and
the plotting module's viewer functions, run with real bash, pkill, pgrep, lsof, xargs and
kill against the stand-ins of tests/support.

Every kill and port freeing goes through tests/support/recording_bash/bash, which records
each command text and lets only the narrow forms run, never on the shared ports 8001 and
8002. Servers run on free ports picked here, and every one that a test starts is ended by
the process id that the stand-in recorded."""
import json
import os
import pathlib
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import textwrap
import time
import urllib.request

import pytest

import kelvane_base
from execution_fixtures import env  # noqa: F401

SUPPORT = pathlib.Path(__file__).parent / "support"
NO_ROOT = ("DAFOAM root path is not set. Start the agent from a shell where loadDAFoam.sh "
           "has been sourced.")


# Fixtures and helpers ------------------------------------------------------------------

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def wait_until(condition, timeout=10.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return condition()


def fetch(url, timeout=10.0):
    """The body of `url`, polled until it answers within `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            with urllib.request.urlopen(url, timeout=2) as reply:
                return reply.read()
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.05)


class Tools:
    """What the tools and stand-ins recorded during one test."""

    def __init__(self, tmp_path):
        self.bash_record = tmp_path / "bash_record"
        self.plot_record = tmp_path / "plot_record.jsonl"

    def commands(self):
        """Login-shell command texts, in the order they ran."""
        if not self.bash_record.exists():
            return []
        return [c.decode() for c in self.bash_record.read_bytes().split(b"\0")[:-1]]

    def wait_commands(self, count):
        """The command texts once `count` of them are recorded (detached starts record
        themselves in the background)."""
        assert wait_until(lambda: len(self.commands()) >= count), self.commands()
        return self.commands()

    def runs(self):
        """The runs of the stand-in script and viewer functions, in start order."""
        if not self.plot_record.exists():
            return []
        return [json.loads(line) for line in self.plot_record.read_text().splitlines()]

    def wait_runs(self, count):
        assert wait_until(lambda: len(self.runs()) >= count), self.runs()
        return self.runs()

    def end_all(self):
        """Ends every recorded stand-in process that still runs, and waits for it."""
        for run in self.runs():
            pid = run["pid"]
            try:
                cmdline = pathlib.Path(f"/proc/{pid}/cmdline").read_bytes()
            except OSError:
                continue
            if b"script_plot_results.py" in cmdline or b"kelvane_plot" in cmdline:
                os.kill(pid, signal.SIGTERM)
                if not wait_until(lambda: not alive(pid), 5):
                    os.kill(pid, signal.SIGKILL)
                    wait_until(lambda: not alive(pid), 5)


@pytest.fixture
def tools(env, tmp_path, monkeypatch):
    """The recording bash first on PATH, and a DAFoam environment script that puts this
    interpreter first on PATH and the stand-ins on PYTHONPATH. Ends every stand-in server
    at teardown."""
    t = Tools(tmp_path)
    monkeypatch.setenv("PATH", f"{SUPPORT / 'recording_bash'}:{os.environ['PATH']}")
    monkeypatch.setenv("KELVANE_TEST_BASH_RECORD", str(t.bash_record))
    monkeypatch.setenv("KELVANE_TEST_PLOT_RECORD", str(t.plot_record))
    bin_dir = tmp_path / "python bin"
    bin_dir.mkdir()
    (bin_dir / "python").symlink_to(sys.executable)
    root = pathlib.Path(os.environ["KELVANE_DAFOAM_ROOT_PATH"])
    (root / "loadDAFoam.sh").write_text(
        f'export PATH={shlex.quote(str(bin_dir))}:"$PATH"\n'
        f"export PYTHONPATH={shlex.quote(str(SUPPORT))}\n")
    try:
        yield t
    finally:
        t.end_all()


@pytest.fixture
def case(tmp_path):
    """A case directory with blanks in its path, holding the plotting script."""
    path = tmp_path / "my cases" / "wing 01"
    path.mkdir(parents=True)
    shutil.copy(SUPPORT / "script_plot_results.py", path)
    return path


@pytest.fixture
def skill(tools, case):
    s = kelvane_base.BaseSkill("wing", "A wing skill.", {})
    s.bind_case_dir(str(case))
    return s


def kill_text(mode, port):
    return f"pkill -f -- 'script_plot_results.py -mode {mode} -port {port}' || true"


def freeing_text(port):
    return f"lsof -ti tcp:{port} -sTCP:LISTEN | grep -vx {os.getpid()} | xargs kill -9 || true"


VIEWER_METHODS = ["_start_wrapper_server", "_wrapper_server_running", "_launch_html_gallery",
                  "_launch_trame_view", "_review_html_gallery", "_review_trame_view",
                  "_launch_viewer", "_viewer_running"]


def test_viewer_methods_sit_between_the_mesh_review_and_the_phases():
    names = list(vars(kelvane_base.BaseSkill))
    start = names.index("_assess_mesh_quality") + 1
    assert names[start:start + 9] == [*VIEWER_METHODS, "prepare"]


# Plotting-script servers ----------------------------------------------------------------

def test_probe_is_false_before_true_while_running_and_false_after(skill, tools, case):
    (case / "a.vtk").write_text("")
    port = free_port()
    assert skill._wrapper_server_running("trame_view", port) is False
    assert skill._review_trame_view(port) == (False, f"http://localhost:{port}")

    assert skill._launch_trame_view(["a.vtk"], port) is None
    assert json.loads(fetch(f"http://localhost:{port}")) == ["a.vtk"]
    assert skill._wrapper_server_running("trame_view", port) is True
    assert skill._wrapper_server_running("trame_view", str(port)) is True
    assert skill._review_trame_view(port=port) == (True, f"http://localhost:{port}")
    assert skill._wrapper_server_running("html_view", port) is False

    tools.end_all()
    assert wait_until(lambda: skill._wrapper_server_running("trame_view", port) is False)
    assert tools.commands()[-1] == (
        f"exec pgrep -f -- 'script_plot_results.py -mode trame_view -port {port}' >/dev/null")


AWKWARD_IMAGES = ["plain.png", "my plot.png", "it's.png", "$(touch pwned).png", "a;touch pwned2.png"]


def test_gallery_images_arrive_as_one_argument_each_and_the_server_serves_the_page(
        skill, tools, case):
    for image in AWKWARD_IMAGES:
        (case / image).write_bytes(b"png")
    port = free_port()
    assert skill._launch_html_gallery("my gallery.html", AWKWARD_IMAGES, port) is None

    build, server = tools.wait_runs(2)
    assert build["argv"] == ["-mode", "html_gallery", "-case_dir", ".", "-html_filename",
                             "my gallery.html", "-image_files", *AWKWARD_IMAGES]
    assert server["argv"] == ["-mode", "html_view", "-port", str(port), "-case_dir", "."]
    assert build["cwd"] == server["cwd"] == str(case)
    assert not (case / "pwned").exists() and not (case / "pwned2").exists()
    page = fetch(f"http://localhost:{port}/plots/my%20gallery.html")
    assert page == (case / "plots" / "my gallery.html").read_bytes()
    assert skill._review_html_gallery("my gallery.html", port) == (
        True, f"http://localhost:{port}/plots/my gallery.html")
    images = " ".join(shlex.quote(i) for i in AWKWARD_IMAGES)
    assert tools.wait_commands(3)[:3] == [
        "python script_plot_results.py -mode html_gallery -case_dir . -html_filename "
        f"'my gallery.html' -image_files {images} >> log_plot.txt 2>&1",
        kill_text("html_view", port),
        f"python script_plot_results.py -mode html_view -port {port} -case_dir . > "
        "log_html.txt 2>&1",
    ]
    assert "serving on port" in wait_log(case / "log_html.txt")


def wait_log(path):
    wait_until(lambda: path.exists() and path.read_text())
    return path.read_text()


def test_failing_gallery_build_raises_and_starts_nothing(skill, tools, case):
    (case / "ok.png").write_bytes(b"png")
    with pytest.raises(RuntimeError) as info:
        skill._launch_html_gallery("g.html", ["ok.png", "missing one.png"], free_port(),
                                   plot_log_filename="build log.txt")
    command = ("python script_plot_results.py -mode html_gallery -case_dir . -html_filename "
               "g.html -image_files ok.png 'missing one.png' >> 'build log.txt' 2>&1")
    assert str(info.value) == f"Command failed with exit code 2: {command}. "
    assert tools.commands() == [command]
    assert "missing image: missing one.png" in (case / "build log.txt").read_text()


@pytest.mark.parametrize("images", [[], None, ()])
def test_gallery_without_images_runs_nothing(skill, tools, images):
    assert skill._launch_html_gallery("g.html", images) is None
    assert tools.commands() == []


def test_gallery_on_the_default_port_kills_then_starts(skill, tools, case):
    (case / "p.png").write_bytes(b"png")
    skill._launch_html_gallery("g.html", ["p.png"])
    # The recording bash lets nothing run on the shared port 8001; the texts are what counts.
    assert tools.wait_commands(3)[1:] == [
        "pkill -f -- 'script_plot_results.py -mode html_view -port 8001' || true",
        "python script_plot_results.py -mode html_view -port 8001 -case_dir . > log_html.txt 2>&1",
    ]


def test_restart_ends_the_earlier_server_of_that_mode_and_port(skill, tools, case):
    port = free_port()
    skill._start_wrapper_server("html_view", port, "log_html.txt", "-case_dir .")
    first = tools.wait_runs(1)[0]["pid"]
    fetch(f"http://localhost:{port}/")
    skill._start_wrapper_server("html_view", port, "log_html.txt", "-case_dir .")
    second = tools.wait_runs(2)[1]["pid"]
    assert wait_until(lambda: not alive(first), 5)
    assert alive(second)
    fetch(f"http://localhost:{port}/")


@pytest.mark.parametrize("extra_args, tail", [
    ("", ""), (None, ""), (0, ""), ("   \t", ""),
    ("  -case_dir .  ", " -case_dir ."),
    ("-input_files 'a b.vtk'", " -input_files 'a b.vtk'"),
])
def test_extra_args_enter_the_start_command_stripped(skill, tools, extra_args, tail):
    port = free_port()
    skill._start_wrapper_server("trame_view", port, "my log.txt", extra_args)
    assert tools.wait_commands(2) == [
        kill_text("trame_view", port),
        f"python script_plot_results.py -mode trame_view -port {port}{tail} > 'my log.txt' 2>&1",
    ]
    tools.wait_runs(1)


def test_extra_args_that_is_not_text_fails_after_the_kill(skill, tools):
    port = free_port()
    skill._start_wrapper_server("trame_view", port, "log.txt")
    first = tools.wait_runs(1)[0]["pid"]
    with pytest.raises(AttributeError):
        skill._start_wrapper_server("trame_view", port, "log.txt", 5)
    assert tools.commands()[-1] == kill_text("trame_view", port)
    assert wait_until(lambda: not alive(first), 5)
    assert len(tools.runs()) == 1


def test_result_viewer_keeps_existing_regular_files_in_order(skill, tools, case, tmp_path):
    (case / "a b.vtk").write_text("")
    (case / "it's.vtp").write_text("")
    (case / "folder").mkdir()
    outside = tmp_path / "outside.vtk"
    outside.write_text("")
    (case / "link.vtk").symlink_to(outside)
    (case / "dangling.vtk").symlink_to(tmp_path / "gone.vtk")
    port = free_port()
    files = ["missing.vtk", "a b.vtk", "folder", str(outside), "it's.vtp", "a b.vtk",
             "link.vtk", "dangling.vtk", "nul\0.vtk", str(tmp_path / "absent.vtk")]
    skill._launch_trame_view(files, port)
    kept = ["a b.vtk", str(outside), "it's.vtp", "a b.vtk", "link.vtk"]
    assert tools.wait_runs(1)[0]["argv"] == ["-mode", "trame_view", "-port", str(port),
                                             "-input_files", *kept]
    assert json.loads(fetch(f"http://localhost:{port}")) == kept


def test_result_viewer_with_no_existing_file_runs_nothing(skill, tools, case):
    (case / "folder").mkdir()
    assert skill._launch_trame_view(["missing.vtk", "folder", "x\0y"], free_port()) is None
    assert skill._launch_trame_view([]) is None
    assert tools.commands() == []


@pytest.mark.parametrize("call", [
    lambda s: s._launch_trame_view(None),
    lambda s: s._launch_trame_view(["a.vtk", 5]),
    lambda s: s._launch_trame_view([b"a.vtk"]),
    lambda s: s._launch_html_gallery("g.html", ["a.png", 5]),
    lambda s: s._launch_html_gallery("g.html", [pathlib.Path("a.png")]),
])
def test_items_that_are_not_text_raise_type_error_before_any_child(skill, tools, case, call):
    (case / "a.vtk").write_text("")
    with pytest.raises(TypeError):
        call(skill)
    assert tools.commands() == []


def test_unbound_skill_runs_in_the_current_directory(tools, case, monkeypatch):
    skill = kelvane_base.BaseSkill("wing", "", {})
    (case / "p.png").write_bytes(b"png")
    monkeypatch.chdir(case)
    with pytest.raises(TypeError, match="NoneType"):
        skill._launch_trame_view(["p.png"])
    assert skill._launch_trame_view([]) is None
    assert tools.commands() == []
    port = free_port()
    skill._launch_html_gallery("g.html", ["p.png"], port)
    assert [r["cwd"] for r in tools.wait_runs(2)] == [str(case), str(case)]
    assert skill._wrapper_server_running("html_view", port) is True


def test_reviews_call_the_skills_own_probe(tools):
    calls = []

    class Probing(kelvane_base.BaseSkill):
        def _wrapper_server_running(self, mode, port):
            calls.append((mode, port))
            return "flag"

    s = Probing("w", "", {})
    assert s._review_html_gallery("a b.html") == ("flag", "http://localhost:8001/plots/a b.html")
    assert s._review_trame_view() == ("flag", "http://localhost:8002")
    assert calls == [("html_view", 8001), ("trame_view", 8002)]
    assert tools.commands() == []


def test_launchers_call_the_skills_own_server_start(tools, case):
    calls = []

    class Starting(kelvane_base.BaseSkill):
        def _start_wrapper_server(self, *args):
            calls.append(args)

    s = Starting("w", "", {})
    s.bind_case_dir(str(case))
    (case / "p.png").write_bytes(b"png")
    s._launch_html_gallery("g.html", ["p.png"], port=9100, server_log_filename="h.txt")
    s._launch_trame_view(["p.png"])
    assert calls == [("html_view", 9100, "h.txt", "-case_dir ."),
                     ("trame_view", 8002, "log_trame.txt", "-input_files p.png")]


BAD_PORTS = ["1-65535", "8001,8002", "http", "", True, 0, 65536, "|", " 8002", "8002\n", 8002.0]
BAD_MODES = ["", "a|b", ".*", "html view", "html_view$", "mode\n", 5.5]


@pytest.mark.parametrize("port", BAD_PORTS)
def test_refused_port_raises_before_any_child(skill, tools, case, port):
    (case / "p.png").write_bytes(b"png")
    calls = [
        lambda: skill._start_wrapper_server("html_view", port, "log.txt"),
        lambda: skill._launch_html_gallery("g.html", ["p.png"], port),
        lambda: skill._launch_trame_view(["p.png"], port),
    ]
    for call in calls:
        with pytest.raises(ValueError) as info:
            call()
        assert repr(port) in str(info.value)
    keywords = {"title": "t"}
    with pytest.raises(ValueError) as info:
        skill._launch_viewer("show_fields", keywords, port)
    assert repr(port) in str(info.value)
    assert keywords == {"title": "t"}
    assert tools.commands() == []
    assert not (case / "plots").exists()


@pytest.mark.parametrize("mode", BAD_MODES)
def test_refused_mode_raises_before_any_child(skill, tools, mode):
    with pytest.raises(ValueError) as info:
        skill._start_wrapper_server(mode, free_port(), "log.txt")
    assert repr(mode) in str(info.value)
    assert tools.commands() == []


def test_probes_only_read_and_take_any_value(skill, tools):
    assert skill._wrapper_server_running("a|b", "1-65535") is False
    assert skill._viewer_running("no such viewer", "x") == (False, "http://localhost:x")
    assert tools.commands() == [
        "exec pgrep -f -- 'script_plot_results.py -mode a|b -port 1-65535' >/dev/null",
        "exec pgrep -f -- 'from kelvane_plot import no such viewer' >/dev/null",
    ]


def test_nul_in_a_file_name_raises_value_error(skill, tools, case):
    (case / "p.png").write_bytes(b"png")
    with pytest.raises(ValueError, match="embedded null byte"):
        skill._launch_html_gallery("g\0.html", ["p.png"], free_port())
    with pytest.raises(ValueError, match="embedded null byte"):
        skill._launch_html_gallery("g.html", ["p\0.png"], free_port())
    assert tools.commands() == []


# Viewer functions -------------------------------------------------------------------------

class Capturing(kelvane_base.BaseSkill):
    """A skill whose launcher records its calls instead of starting anything."""

    def __init__(self, *args):
        super().__init__(*args)
        self.launches = []

    def _execute_commands(self, *args, **kwargs):
        self.launches.append((args, kwargs))
        return "ignored"


@pytest.fixture
def capturing(tools, case):
    s = Capturing("wing", "", {})
    s.bind_case_dir(str(case))
    return s


def test_default_launch_frees_the_port_and_passes_the_documented_arguments(capturing, tools):
    assert capturing._launch_viewer("show_fields") is None
    assert tools.commands() == [freeing_text(8002)]
    assert capturing.launches == [(
        (["python -c 'from kelvane_plot import show_fields; show_fields(port=8002)' > "
          "log_trame.txt 2>&1"],),
        {"run_mode": "Direct", "detached": True, "phase": "analyze",
         "execution": "detached_server", "extra": {"viewer": "show_fields", "port": 8002}},
    )]


def test_callers_dictionary_gains_port_last_and_an_existing_port_stays(capturing, tools):
    port = free_port()
    keywords = {"b": 1, "a": "x"}
    capturing._launch_viewer("show_fields", keywords, port, "v log.txt")
    assert list(keywords.items()) == [("b", 1), ("a", "x"), ("port", port)]
    (command,) = capturing.launches[-1][0]
    assert command == [f"python -c 'from kelvane_plot import show_fields; show_fields(b=1, "
                       f"a='\"'\"'x'\"'\"', port={port})' > 'v log.txt' 2>&1"]

    own = {"port": 9000}
    capturing._launch_viewer("show_fields", own, port)
    assert own == {"port": 9000}
    args, kwargs = capturing.launches[-1]
    assert "show_fields(port=9000)" in args[0][0]
    assert kwargs["extra"] == {"viewer": "show_fields", "port": port}
    assert tools.commands() == [freeing_text(port), freeing_text(port)]


@pytest.mark.parametrize("name, keywords", [
    ("a b", None), ("a;b", None), ("f()", None), ("k=v", None), ("name\n", None), ("", None),
    ("2d", None), ("café", None), (5, None), (None, None),
    ("show_fields", {"a b": 1}), ("show_fields", {"x;y": 1}), ("show_fields", {"k=v": 1}),
    ("show_fields", {"key\n": 1}), ("show_fields", {3: 1}),
])
def test_names_and_keys_that_are_not_identifiers_are_refused(capturing, tools, name, keywords):
    before = dict(keywords) if keywords is not None else None
    with pytest.raises(ValueError) as info:
        capturing._launch_viewer(name, keywords, free_port())
    offending = name if keywords is None else next(iter(keywords))
    assert repr(offending) in str(info.value)
    assert keywords == before
    assert tools.commands() == [] and capturing.launches == []


def test_viewer_runs_with_equal_values_and_is_found_by_its_pattern(skill, tools, case, env,
                                                                    tmp_path):
    audit = tmp_path / "agent_workflow.json"
    env.setenv("KELVANE_WORKFLOW_FILE", str(audit))
    port, other = free_port(), free_port()
    assert skill._viewer_running("show_fields", port) == (False, f"http://localhost:{port}")
    keywords = {"title": "q\" $HOME `id` \\ it's", "sizes": [1, 2.5, None, True],
                "opts": {"a": (1, "b")}}
    skill._launch_viewer("show_fields", keywords, port, "viewer log.txt")
    served = json.loads(fetch(f"http://localhost:{port}"))
    assert eval(served["kwargs"]) == {**keywords}  # noqa: S307 - the stand-in's own repr
    assert served["cwd"] == str(case)
    assert (case / "bash_wing_analyze_001.sh").read_text().endswith(
        f"python -c {shlex.quote(served_program(keywords))} > 'viewer log.txt' 2>&1\n")
    record = json.loads(audit.read_text())
    assert record["cases"]["wing 01"]["phases"]["analyze"] == {
        "commands": "bash_wing_analyze_001.sh"}

    assert skill._viewer_running("show_fields", other) == (True, f"http://localhost:{other}")
    assert skill._viewer_running("show_fields_3d")[0] is False
    assert skill._viewer_running("show")[0] is True  # a name that begins the running one
    tools.end_all()
    assert wait_until(lambda: skill._viewer_running("show_fields", port)[0] is False)


def served_program(keywords):
    text = ", ".join(f"{k}={v!r}" for k, v in keywords.items())
    return f"from kelvane_plot import show_fields; show_fields({text})"


def test_relaunch_on_the_same_port_ends_the_first_viewer(skill, tools, case):
    port = free_port()
    skill._launch_viewer("show_fields", {"n": 1}, port)
    first = json.loads(fetch(f"http://localhost:{port}"))
    skill._launch_viewer("show_fields_3d", {"n": 2}, port)
    assert wait_until(lambda: not alive(first["pid"]), 5)
    second = json.loads(fetch(f"http://localhost:{port}"))
    assert second["viewer"] == "show_fields_3d" and second["pid"] != first["pid"]
    assert sorted(p.name for p in case.glob("bash_wing_analyze_*.sh")) == [
        "bash_wing_analyze_001.sh", "bash_wing_analyze_002.sh"]


def test_missing_dafoam_root_fails_after_the_port_freeing(skill, tools, case, env):
    env.delenv("KELVANE_DAFOAM_ROOT_PATH")
    port = free_port()
    keywords = {}
    with pytest.raises(RuntimeError) as info:
        skill._launch_viewer("show_fields", keywords, port)
    assert str(info.value) == NO_ROOT
    assert keywords == {"port": port}
    assert tools.commands() == [freeing_text(port)]
    assert list(case.glob("bash_*")) == []


def test_unbound_viewer_launch_frees_the_port_then_fails_on_the_path(tools, case):
    skill = kelvane_base.BaseSkill("wing", "", {})
    port = free_port()
    with pytest.raises(TypeError):
        skill._launch_viewer("show_fields", None, port)
    assert tools.commands() == [freeing_text(port)]


LISTENER = textwrap.dedent("""
    import socket, sys
    import kelvane_base

    class Quiet(kelvane_base.BaseSkill):
        def _execute_commands(self, *args, **kwargs):
            pass

    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen()
    skill = Quiet("w", "", {})
    skill.bind_case_dir(sys.argv[1])
    skill._launch_viewer("show_fields", None, server.getsockname()[1])
    print("alive", server.getsockname()[1])
""")


def test_port_freeing_spares_the_process_that_calls_it(tools, case):
    done = subprocess.run([sys.executable, "-c", LISTENER, str(case)], capture_output=True,
                          text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    port = int(done.stdout.split()[1])
    assert tools.commands()[0].startswith(f"lsof -ti tcp:{port} -sTCP:LISTEN | grep -vx ")


def test_port_freeing_ends_another_listener(capturing, tools):
    listener = subprocess.Popen(
        [sys.executable, "-c", "import socket, time; s = socket.socket(); "
         "s.bind(('127.0.0.1', 0)); s.listen(); print(s.getsockname()[1], flush=True); "
         "time.sleep(60)"], stdout=subprocess.PIPE, text=True)
    try:
        port = int(listener.stdout.readline())
        capturing._launch_viewer("show_fields", None, port)
        assert listener.wait(timeout=10) == -signal.SIGKILL
    finally:
        listener.kill()
        listener.wait()
