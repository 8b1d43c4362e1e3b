"""The viewer functions of the plotting module as Python sees them: the port freeing, the
launch through the phase-script launcher and the running check, run for real against the
stand-in kelvane_plot (see viewer_fixtures)."""
import json
import os
import secrets
import shlex
import signal
import subprocess
import sys
import textwrap

import kelvane_base
import pytest

from execution_fixtures import env  # noqa: F401
from viewer_fixtures import (alive, case, fetch, free_port, freeing_text,  # noqa: F401
                             prefix_ports, skill, tools, wait_until)

NO_ROOT = ("DAFOAM root path is not set. Start the agent from a shell where loadDAFoam.sh "
           "has been sourced.")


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
    # A name of this run alone: the probe looks at every process on the machine.
    name = f"show_{os.getpid()}_{secrets.token_hex(4)}"
    port, other = free_port(), free_port()
    assert skill._viewer_running(name, port) == (False, f"http://localhost:{port}")
    assert skill._viewer_running(name) == (False, "http://localhost:8002")
    keywords = {"title": "q\" $HOME `id` \\ it's", "sizes": [1, 2.5, None, True],
                "opts": {"a": (1, "b")}}
    skill._launch_viewer(name, keywords, port, "viewer log.txt")
    served = json.loads(fetch(f"http://localhost:{port}"))
    assert served["viewer"] == name
    assert eval(served["kwargs"]) == {**keywords}  # noqa: S307 - the stand-in's own repr
    assert served["cwd"] == str(case)
    assert (case / "bash_wing_analyze_001.sh").read_text().endswith(
        f"python -c {shlex.quote(served_program(name, keywords))} > 'viewer log.txt' 2>&1\n")
    record = json.loads(audit.read_text())
    assert record["cases"]["wing 01"]["phases"]["analyze"] == {
        "commands": "bash_wing_analyze_001.sh"}

    running, address = skill._viewer_running(name, other)
    assert running is True and address == f"http://localhost:{other}"
    assert skill._viewer_running(name + "_3d")[0] is False
    assert skill._viewer_running(name[:-1])[0] is True  # a name that begins the running one
    tools.end_all()
    assert wait_until(lambda: skill._viewer_running(name, port)[0] is False)


def served_program(name, keywords):
    text = ", ".join(f"{k}={v!r}" for k, v in keywords.items())
    return f"from kelvane_plot import {name}; {name}({text})"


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


def test_unbound_viewer_launch_frees_the_port_then_fails_on_the_path(tools, case, monkeypatch):
    monkeypatch.chdir(case)
    skill = kelvane_base.BaseSkill("wing", "", {})
    port = free_port()
    with pytest.raises(TypeError, match="not NoneType"):
        skill._launch_viewer("show_fields", None, port)
    assert tools.commands() == [freeing_text(port)]
    assert list(case.glob("bash_*")) == []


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


def start_listener(port=0):
    """A process listening on `port` (a free one for 0), and the port."""
    listener = subprocess.Popen(
        [sys.executable, "-c", "import socket, sys, time; s = socket.socket(); "
         "s.bind(('127.0.0.1', int(sys.argv[1]))); s.listen(); "
         "print(s.getsockname()[1], flush=True); time.sleep(60)", str(port)],
        stdout=subprocess.PIPE, text=True)
    return listener, int(listener.stdout.readline())


def test_port_freeing_ends_another_listener(capturing, tools):
    listener, port = start_listener()
    try:
        capturing._launch_viewer("show_fields", None, port)
        assert listener.wait(timeout=10) == -signal.SIGKILL
    finally:
        listener.kill()
        listener.wait()


def test_port_freeing_spares_a_listener_whose_port_begins_with_the_same_digits(capturing,
                                                                                tools):
    port, longer = prefix_ports()
    listeners = [start_listener(port)[0], start_listener(longer)[0]]
    try:
        capturing._launch_viewer("show_fields", None, port)
        assert listeners[0].wait(timeout=10) == -signal.SIGKILL
        assert listeners[1].poll() is None
    finally:
        for listener in listeners:
            listener.kill()
            listener.wait()
