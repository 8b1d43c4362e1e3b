"""The plotting script's gallery build and servers as Python sees them, run for real
against the stand-ins (see viewer_fixtures)."""
import json
import pathlib
import shlex

import kelvane_base
import pytest

from execution_fixtures import env  # noqa: F401
from viewer_fixtures import (alive, case, fetch, free_port, kill_text, prefix_ports,  # noqa: F401
                             skill, tools, wait_log, wait_until)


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
        f"exec pgrep -f -- 'script_plot_results.py -mode trame_view -port {port}( |$)' >/dev/null")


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
        "pkill -f -- 'script_plot_results.py -mode html_view -port 8001( |$)' || true",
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


def test_probe_and_kill_find_only_the_server_of_that_exact_port(skill, tools, case):
    port, longer = prefix_ports()  # the pattern of `port` is a prefix of that of `longer`
    skill._start_wrapper_server("trame_view", longer, "log_longer.txt")
    other = tools.wait_runs(1)[0]["pid"]
    fetch(f"http://localhost:{longer}")
    assert skill._wrapper_server_running("trame_view", longer) is True
    assert skill._wrapper_server_running("trame_view", port) is False

    skill._start_wrapper_server("trame_view", port, "log.txt")
    own = tools.wait_runs(2)[1]["pid"]
    fetch(f"http://localhost:{port}")
    assert skill._wrapper_server_running("trame_view", port) is True
    skill._start_wrapper_server("trame_view", port, "log.txt")
    assert wait_until(lambda: not alive(own), 5)
    # The server on the longer port outlived both kills and still serves.
    assert not wait_until(lambda: not alive(other), 1)
    fetch(f"http://localhost:{longer}")
    assert tools.commands()[-2] == kill_text("trame_view", port)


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
        "exec pgrep -f -- 'script_plot_results.py -mode a|b -port 1-65535( |$)' >/dev/null",
        "exec pgrep -f -- 'from kelvane_plot import no such viewer' >/dev/null",
    ]


def test_nul_in_a_file_name_raises_value_error(skill, tools, case):
    (case / "p.png").write_bytes(b"png")
    with pytest.raises(ValueError, match="embedded null byte"):
        skill._launch_html_gallery("g\0.html", ["p.png"], free_port())
    with pytest.raises(ValueError, match="embedded null byte"):
        skill._launch_html_gallery("g.html", ["p\0.png"], free_port())
    assert tools.commands() == []
