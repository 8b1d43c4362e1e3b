"""Run modes, phase scripts, local command launch, the staged-run review and the
box-refinement command list, as Python sees them."""
import os
import pathlib
import stat
import subprocess

import pytest

import kelvane_base
from child_runs import run_child
from execution_fixtures import audit_file, case_dir, env, skill, snapshot, wait_for_file  # noqa: F401

UNSUPPORTED = "Unsupported run_mode={}. Expected one of Docker, Native, HPC, or Direct."
NO_ROOT = ("DAFOAM root path is not set. Start the agent from a shell where loadDAFoam.sh "
           "has been sourced.")


# Run modes -----------------------------------------------------------------------------

@pytest.mark.parametrize("configured, expected", [
    (None, "Docker"), ("", "Docker"), ("  \t", "Docker"), (" hpc \n", "HPC"),
    ("NATIVE", "Native"), ("direct", "Direct"),
])
def test_global_mode_from_the_environment(skill, env, configured, expected):
    if configured is not None:
        env.setenv("KELVANE_RUN_MODE", configured)
    assert skill._get_run_mode() == expected
    assert skill._resolve_run_mode() == expected
    assert skill._resolve_run_mode(None) == expected


def test_unsupported_global_mode_shows_the_trimmed_word(skill, env):
    env.setenv("KELVANE_RUN_MODE", "slurm ")
    for call in (skill._get_run_mode, skill._resolve_run_mode):
        with pytest.raises(ValueError) as info:
            call()
        assert str(info.value) == UNSUPPORTED.format("slurm")


def test_environment_is_read_on_every_call(skill, env):
    env.setenv("KELVANE_RUN_MODE", "hpc")
    assert skill._get_run_mode() == "HPC"
    env.setenv("KELVANE_RUN_MODE", "native")
    assert skill._get_run_mode() == "Native"


@pytest.mark.parametrize("requested, expected", [
    ("DIRECT", "Direct"), ("native", "Native"), ("Hpc", "HPC"), ("docker", "Docker"),
])
def test_explicit_mode_in_any_letter_case_wins_over_the_environment(skill, env, requested,
                                                                     expected):
    env.setenv("KELVANE_RUN_MODE", "HPC" if expected != "HPC" else "Docker")
    assert skill._resolve_run_mode(requested) == expected
    assert skill._resolve_run_mode(run_mode=requested) == expected


@pytest.mark.parametrize("requested", ["", " docker", "docker ", "podman"])
def test_explicit_mode_is_neither_trimmed_nor_defaulted(skill, env, requested):
    env.setenv("KELVANE_RUN_MODE", "Docker")
    with pytest.raises(ValueError) as info:
        skill._resolve_run_mode(requested)
    assert str(info.value) == UNSUPPORTED.format(requested)


def test_mode_without_lower_case_form_raises_attribute_error(skill):
    with pytest.raises(AttributeError):
        skill._resolve_run_mode(5)


def test_get_run_mode_goes_through_the_skills_own_resolver(env):
    class Custom(kelvane_base.BaseSkill):
        def _resolve_run_mode(self, run_mode=None):
            return "resolved:" + run_mode

    env.setenv("KELVANE_RUN_MODE", " anything ")
    assert Custom("c", "", {})._get_run_mode() == "resolved:anything"


# Phase scripts ---------------------------------------------------------------------------

def mode_bits(path):
    return stat.S_IMODE(os.stat(path).st_mode)


def test_script_text_name_and_mode(skill, case_dir, env, tmp_path):
    root = tmp_path / "da foam"
    env.setenv("KELVANE_DAFOAM_ROOT_PATH", str(root) + "/")
    env.setenv("KELVANE_LOAD_MODULES", "  module load openfoam/2.0  ")
    old_mask = os.umask(0o077)
    try:
        name = skill._write_workflow_script("prepare", ["echo 'a b' $X", "for i in 1\ndo :; done"])
    finally:
        os.umask(old_mask)
    assert name == "bash_wing_prepare_001.sh"
    script = case_dir / name
    assert script.read_bytes() == (
        "#!/bin/bash\nmodule load openfoam/2.0\n. '" + str(root) + "/loadDAFoam.sh'\n"
        "echo 'a b' $X\nfor i in 1\ndo :; done\n").encode()
    assert mode_bits(script) == 0o755


@pytest.mark.parametrize("kelvane_root, dafoam_root, sourced", [
    ("", "/opt/dafoam", ". /opt/dafoam/loadDAFoam.sh"),
    ("/opt/dafoam/", None, ". /opt/dafoam/loadDAFoam.sh"),
    ("   ", None, ". '   /loadDAFoam.sh'"),
    ("/opt/it's", None, ". '/opt/it'\"'\"'s/loadDAFoam.sh'"),
])
def test_dafoam_root_choice_and_quoting(skill, case_dir, env, kelvane_root, dafoam_root,
                                        sourced):
    env.setenv("KELVANE_DAFOAM_ROOT_PATH", kelvane_root)
    if dafoam_root is not None:
        env.setenv("DAFOAM_ROOT_PATH", dafoam_root)
    env.setenv("KELVANE_LOAD_MODULES", " \t ")
    name = skill._write_workflow_script("run", [])
    assert (case_dir / name).read_text() == "#!/bin/bash\n" + sourced + "\n"


@pytest.mark.parametrize("value", [None, ""])
def test_missing_dafoam_root_writes_nothing(skill, case_dir, env, value):
    for name in ("KELVANE_DAFOAM_ROOT_PATH", "DAFOAM_ROOT_PATH"):
        if value is None:
            env.delenv(name, raising=False)
        else:
            env.setenv(name, value)
    with pytest.raises(RuntimeError) as info:
        skill._write_workflow_script("run", ["echo"])
    assert str(info.value) == NO_ROOT
    assert list(case_dir.iterdir()) == []


def test_numbers_fill_gaps_per_skill_and_phase(skill, case_dir):
    for name in ("bash_wing_run_001.sh", "bash_wing_run_003.sh", "bash_wing_prepare_002.sh",
                 "bash_other_run_002.sh"):
        (case_dir / name).write_text("")
    (case_dir / "bash_wing_run_004.sh").mkdir()
    assert skill._write_workflow_script("run", []) == "bash_wing_run_002.sh"
    assert skill._write_workflow_script("run", []) == "bash_wing_run_005.sh"
    assert skill._write_workflow_script("analyze", []) == "bash_wing_analyze_001.sh"


def test_number_past_999_takes_more_digits(skill, case_dir):
    for n in range(1, 1000):
        (case_dir / f"bash_wing_run_{n:03d}.sh").write_text("")
    assert skill._write_workflow_script("run", []) == "bash_wing_run_1000.sh"


@pytest.mark.parametrize("commands", [5, ["ok", 7], ("ok", b"bytes"), [None]])
def test_commands_that_are_not_texts_write_nothing(skill, case_dir, commands):
    with pytest.raises(TypeError):
        skill._write_workflow_script("run", commands)
    assert list(case_dir.iterdir()) == []


@pytest.mark.parametrize("error", [KeyboardInterrupt, ValueError])
def test_an_error_raised_while_iterating_the_commands_passes_unchanged(skill, case_dir, error):
    class Commands:
        def __iter__(self):
            raise error("from __iter__")

    with pytest.raises(error, match="^from __iter__$"):
        skill._write_workflow_script("run", Commands())
    with pytest.raises(TypeError, match="^can only join an iterable$"):
        skill._write_workflow_script("run", 5)
    assert list(case_dir.iterdir()) == []


@pytest.mark.parametrize("commands, kind", [("blockMesh", "str"), (b"blockMesh", "bytes")])
def test_commands_given_as_one_text_are_refused_before_anything_is_written(
        skill, case_dir, audit_file, commands, kind):
    message = "commands must be a list of command lines, not " + kind
    for call in (lambda: skill._execute_commands(commands, detached=False),
                 lambda: skill._write_workflow_script("run", commands)):
        with pytest.raises(TypeError) as info:
            call()
        assert str(info.value) == message
    assert list(case_dir.iterdir()) == []
    assert not audit_file.exists()


@pytest.mark.parametrize("name, phase, message", [
    ("x/../../evil", "run", "Skill name must not contain a path separator: 'x/../../evil'"),
    ("wing", "../run", "Phase must not contain a path separator: '../run'"),
    ("wing", "run/", "Phase must not contain a path separator: 'run/'"),
])
def test_names_holding_a_path_separator_are_refused_before_anything_is_written(
        env, case_dir, audit_file, name, phase, message):
    (case_dir / "bash_x").mkdir()  # the folder through which the script would leave the case
    outside = sorted(p.name for p in case_dir.parent.iterdir())
    named = kelvane_base.BaseSkill(name, "", {})
    named.bind_case_dir(str(case_dir))
    for call in (lambda: named._execute_commands(["touch escaped"], phase=phase, detached=False),
                 lambda: named._write_workflow_script(phase, ["touch escaped"])):
        with pytest.raises(ValueError) as info:
            call()
        assert str(info.value) == message
    assert [p.name for p in case_dir.iterdir()] == ["bash_x"]
    assert list((case_dir / "bash_x").iterdir()) == []
    assert sorted(p.name for p in case_dir.parent.iterdir()) == outside
    assert not audit_file.exists()


def test_script_needs_a_bound_and_existing_case_directory(skill, case_dir, tmp_path):
    unbound = kelvane_base.BaseSkill("wing", "", {})
    with pytest.raises(TypeError):
        unbound._write_workflow_script("run", [])
    skill.bind_case_dir(str(tmp_path / "missing"))
    with pytest.raises(FileNotFoundError) as info:
        skill._write_workflow_script("run", [])
    assert info.value.filename == str(tmp_path / "missing" / "bash_wing_run_001.sh")
    assert not (tmp_path / "missing").exists()


# Local launch ------------------------------------------------------------------------------

def recorded_commands(audit_file, phase, case="wing_01"):
    import json
    return json.loads(audit_file.read_text())["cases"][case]["phases"][phase].get("commands")


def test_default_launch_runs_in_the_background_and_records(skill, case_dir, audit_file):
    assert skill._execute_commands(["sleep 0.2", "echo done > out.txt"]) is None
    assert (case_dir / "bash_wing_run_001.sh").exists()
    assert recorded_commands(audit_file, "run") == "bash_wing_run_001.sh"
    assert wait_for_file(case_dir / "out.txt")


def test_background_child_leads_its_own_session_with_null_streams(skill, case_dir):
    skill._execute_commands([
        "set -- $(cat /proc/$$/stat | sed 's/.*) //')",  # fields after the command name
        "echo sid=$4 > probe.tmp",
        "readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2 >> probe.tmp",
        "mv probe.tmp probe.txt"], run_mode="Direct")
    assert wait_for_file(case_dir / "probe.txt")
    lines = (case_dir / "probe.txt").read_text().split()
    assert lines[0] != f"sid={os.getsid(0)}"
    assert lines[1:] == ["/dev/null"] * 3


@pytest.mark.parametrize("mode", ["direct", "DOCKER", "Native"])
def test_synchronous_run_returns_the_completed_process(skill, case_dir, audit_file, mode):
    result = skill._execute_commands(["echo out; echo err >&2", "pwd"], run_mode=mode,
                                     detached=False)
    assert isinstance(result, list) and len(result) == 1
    record = result[0]
    assert isinstance(record, subprocess.CompletedProcess)
    assert record.args == ["bash", "-lc", "./bash_wing_run_001.sh"]
    assert (record.returncode, record.stdout, record.stderr) == (
        0, f"out\n{case_dir}\n", "err\n")
    assert recorded_commands(audit_file, "run") == "bash_wing_run_001.sh"


@pytest.mark.parametrize("script, tail", [
    ("echo out; echo '  bad thing  ' >&2; exit 2", "bad thing"),
    ("echo '  printed '; echo '  ' >&2; exit 3", "printed"),
    ("exit 4", ""),
])
def test_failed_synchronous_run_message(skill, case_dir, audit_file, script, tail):
    code = script.rsplit(" ", 1)[1]
    with pytest.raises(RuntimeError) as info:
        skill._execute_commands([script], run_mode="Direct", detached=False)
    assert str(info.value) == (
        f"Command failed with exit code {code}: bash -lc ./bash_wing_run_001.sh. {tail}")
    assert recorded_commands(audit_file, "run") == "bash_wing_run_001.sh"


def test_run_ended_by_a_signal_reports_its_negative_number(skill):
    with pytest.raises(RuntimeError, match=r"^Command failed with exit code -9: "):
        skill._execute_commands(["kill -9 $$"], run_mode="Direct", detached=False)


def test_script_name_that_needs_quoting_is_launched_quoted(env, case_dir):
    odd = kelvane_base.BaseSkill("my wing", "", {})
    odd.bind_case_dir(str(case_dir))
    result = odd._execute_commands(["echo hi"], run_mode="Direct", detached=False)
    assert result[0].args == ["bash", "-lc", "./'bash_my wing_run_001.sh'"]
    assert result[0].stdout == "hi\n"


def test_failure_message_keeps_a_script_name_that_is_not_utf8(env, case_dir):
    # A skill name with a surrogate escape, as the host holds a non-UTF-8 file name.
    odd = kelvane_base.BaseSkill("w\udcff", "", {})
    odd.bind_case_dir(str(case_dir))
    with pytest.raises(RuntimeError) as info:
        odd._execute_commands(["exit 5"], run_mode="Direct", detached=False)
    assert str(info.value) == (
        "Command failed with exit code 5: bash -lc ./'bash_w\udcff_run_001.sh'. ")


@pytest.mark.parametrize("detached", [True, False])
def test_missing_bash_is_the_hosts_start_error(skill, case_dir, audit_file, env, tmp_path,
                                               detached):
    env.setenv("PATH", str(tmp_path / "empty"))
    with pytest.raises(FileNotFoundError) as info:
        skill._execute_commands(["true"], run_mode="Direct", detached=detached)
    assert info.value.filename == "bash"
    assert recorded_commands(audit_file, "run") == "bash_wing_run_001.sh"


def test_viewer_launch_and_ignored_labels(skill, case_dir, audit_file):
    assert skill._execute_commands(["echo v > viewer.txt"], "Direct", True, "analyze",
                                   "detached_server", {"viewer": object(), "port": 8002}) is None
    assert recorded_commands(audit_file, "analyze") == "bash_wing_analyze_001.sh"
    assert wait_for_file(case_dir / "viewer.txt")


def test_unsupported_mode_writes_nothing(skill, case_dir, audit_file):
    with pytest.raises(ValueError):
        skill._execute_commands(["echo"], run_mode="slurm")
    assert list(case_dir.iterdir()) == []
    assert not audit_file.exists()


# HPC staging (submission itself is tested against a real Slurm in test_execution_hpc.py) -------

MARKER = "hpc_run_staged.json"


def test_hpc_refuses_a_synchronous_run_after_writing_the_script(skill, case_dir, audit_file):
    (case_dir / "Allrun.sh").write_text("previous\n")
    with pytest.raises(ValueError) as info:
        skill._execute_commands(["echo"], run_mode="hpc", detached=False)
    assert str(info.value) == ("HPC command execution requires detached=True. Use "
                               "run_mode='Direct' for checked synchronous commands.")
    assert sorted(p.name for p in case_dir.iterdir()) == ["Allrun.sh", "bash_wing_run_001.sh"]
    assert (case_dir / "Allrun.sh").read_text() == "previous\n"
    assert not audit_file.exists()


@pytest.mark.parametrize("name", ["wing", "wing two", "o'neil wing"])
def test_allrun_runs_the_staged_script_whatever_the_skill_name(env, case_dir, name):
    named = kelvane_base.BaseSkill(name, "A wing skill.", {})
    named.bind_case_dir(str(case_dir))
    named._execute_commands(["echo ran > ran.txt"], run_mode="HPC", submit=False)
    result = subprocess.run(["bash", "./Allrun.sh"], cwd=case_dir, capture_output=True,
                            text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    assert (case_dir / "ran.txt").read_text() == "ran\n"


def test_staging_twice_names_the_second_script(skill, case_dir, audit_file):
    assert skill._execute_commands(["echo 1"], run_mode="HPC", submit=False) is None
    assert skill._execute_commands(["echo 2"], run_mode="HPC", phase="prepare",
                                   submit=False) is None
    assert (case_dir / "Allrun.sh").read_text() == (
        "#!/bin/bash\nbash -lc './bash_wing_prepare_001.sh'\n")
    assert mode_bits(case_dir / "Allrun.sh") == 0o755
    assert (case_dir / MARKER).read_text() == (
        '{\n  "phase": "prepare",\n  "script": "bash_wing_prepare_001.sh"\n}')
    assert recorded_commands(audit_file, "run") == "bash_wing_run_001.sh"
    assert recorded_commands(audit_file, "prepare") == "bash_wing_prepare_001.sh"
    assert not (case_dir / "myJob.sh").exists()


def test_marker_escapes_non_ascii(env, case_dir):
    s = kelvane_base.BaseSkill("flügel", "", {})
    s.bind_case_dir(str(case_dir))
    s._execute_commands(["echo"], run_mode="HPC", submit=False)
    assert (case_dir / MARKER).read_bytes() == (
        b'{\n  "phase": "run",\n  "script": "bash_fl\\u00fcgel_run_001.sh"\n}')


def test_review_reports_staged_while_the_marker_is_a_file(skill, case_dir):
    running = {"phase": "review_run", "skill": "wing", "status": "running", "note": None}
    assert skill._review_pending_run(None) == running
    (case_dir / MARKER).mkdir()
    answer = skill._review_pending_run("still going")
    assert list(answer) == ["phase", "skill", "status", "note"]
    assert answer["status"] == "running" and answer["note"] == "still going"
    (case_dir / MARKER).rmdir()
    skill._execute_commands(["echo"], run_mode="HPC", submit=False)
    assert skill._review_pending_run("ignored") == {
        "phase": "review_run", "skill": "wing", "status": "staged",
        "note": ("The HPC run script is staged but has not been submitted yet. Call "
                 "submit_hpc_batch(...) to launch the queued staged cases together.")}


def test_review_needs_a_bound_case():
    with pytest.raises(TypeError):
        kelvane_base.BaseSkill("wing", "", {})._review_pending_run("note")


# Box refinement commands ----------------------------------------------------------------

SED = "sed -i '/^\\s*box\\s\\+/c\\        box     ({}) ({});' system/topoSetDict >> {} 2>&1"


def refine(log="log_mesh.txt"):
    return [f"topoSet >> {log} 2>&1", f"refineMesh -overwrite >> {log} 2>&1"]


def test_no_box_gives_no_commands(skill):
    assert skill._build_box_local_refine_commands(None, True) == []


@pytest.mark.parametrize("box", [
    [[0, 0, 0], [1, 1, 1]],
    ((0, 0, 0), (1, 1, 1)),
    [("0", "0.0", b"0"), [1.0, True, "1"]],
])
def test_box_commands_for_lists_tuples_and_numeric_texts(skill, box):
    three = [SED.format("0 0 0", "1 1 1", "log_mesh.txt")] + refine()
    assert skill._build_box_local_refine_commands(box, False) == three
    assert skill._build_box_local_refine_commands(box, is2D=1) == three + [
        "extrudeMesh -overwrite >> log_mesh.txt 2>&1"]


@pytest.mark.parametrize("flag", [0, None, "", []])
def test_false_is2d_adds_no_extrusion(skill, flag):
    assert len(skill._build_box_local_refine_commands([[0, 0, 0], [1, 1, 1]], flag)) == 3


def test_corners_keep_their_order_and_numbers_have_16_digits(skill):
    commands = skill._build_box_local_refine_commands(
        [[0.1 + 0.2, 1 / 3, 2e16], [-2.5, 0.00001, float("-inf")]], False, "my log;x")
    assert commands[0] == SED.format("0.3 0.3333333333333333 2e+16", "-2.5 1e-05 -inf",
                                     "'my log;x'")
    assert commands[1:] == refine("'my log;x'")


@pytest.mark.parametrize("log, word", [
    ("log\udcff.txt", "'log\udcff.txt'"),  # a file name os.listdir gives for a non-UTF-8 name
    (pathlib.PurePosixPath("logs/mesh.txt"), "logs/mesh.txt"),
])
def test_log_file_is_taken_in_its_text_form(skill, log, word):
    commands = skill._build_box_local_refine_commands([[0, 0, 0], [1, 1, 1]], True, log)
    assert commands[1:] == refine(word) + [f"extrudeMesh -overwrite >> {word} 2>&1"]


@pytest.mark.parametrize("box", [
    [], [[0, 0, 0]], [[0, 0, 0], [1, 1, 1], [2, 2, 2]], [[0, 0], [1, 1, 1]],
    [[0, 0, 0], "abc"], "ab", {0: [0, 0, 0], 1: [1, 1, 1]}, [range(3), [1, 1, 1]],
    [["x", "y", "z", "w"], [1, 1, 1]],
])
def test_wrong_box_shape_fails_before_any_conversion(skill, box):
    with pytest.raises(ValueError) as info:
        skill._build_box_local_refine_commands(box, False)
    assert str(info.value) == "local_refine_box must be None or [[x0, y0, z0], [x1, y1, z1]]."


@pytest.mark.parametrize("value, error", [
    ("abc", ValueError), (None, TypeError), (object(), TypeError), (10 ** 400, OverflowError),
])
def test_coordinate_conversion_errors_pass_through(skill, value, error):
    with pytest.raises(error):
        skill._build_box_local_refine_commands([[0, 0, value], [1, 1, 1]], False)


# Files that cannot be written ----------------------------------------------------------------

def test_unwritable_case_directory_passes_the_file_error(env, audit_file):
    # sysfs refuses new files even to the superuser.
    s = kelvane_base.BaseSkill("wing", "", {})
    s.bind_case_dir("/sys")
    with pytest.raises(PermissionError) as info:
        s._execute_commands(["echo"], run_mode="Direct")
    assert info.value.filename == "/sys/bash_wing_run_001.sh"
    assert not audit_file.exists()


def test_unwritable_audit_file_is_ignored(skill, env):
    env.setenv("KELVANE_WORKFLOW_FILE", "/sys/agent_workflow.json")
    assert skill._append_workflow_commands("run", "a.sh") is None
    assert not os.path.exists("/sys/agent_workflow.json")


def test_allrun_that_cannot_be_written_stops_before_the_record(skill, case_dir, audit_file):
    (case_dir / "Allrun.sh").mkdir()
    with pytest.raises(IsADirectoryError):
        skill._execute_commands(["echo"], run_mode="HPC", submit=False)
    assert (case_dir / "bash_wing_run_001.sh").is_file()
    assert not audit_file.exists() and not (case_dir / MARKER).exists()


def test_marker_that_cannot_be_written_comes_after_the_record(skill, case_dir, audit_file):
    (case_dir / MARKER).mkdir()
    with pytest.raises(IsADirectoryError):
        skill._execute_commands(["echo"], run_mode="HPC", submit=False)
    assert (case_dir / "Allrun.sh").is_file()
    assert recorded_commands(audit_file, "run") == "bash_wing_run_001.sh"


STAGING = """
import kelvane_base
skill = kelvane_base.BaseSkill("wing", "", {})
skill.bind_case_dir(sys.argv[1])
print(json.dumps(outcome(lambda: skill._execute_commands(["echo"], run_mode="HPC",
                                                         submit=False))))
"""


@pytest.mark.parametrize("pipe, recorded", [("Allrun.sh", False), (MARKER, True)])
def test_named_pipe_in_place_of_a_staging_file_is_refused(skill, case_dir, audit_file, pipe,
                                                          recorded):
    os.mkfifo(case_dir / pipe)
    report = run_child(STAGING, case_dir, timeout=30)
    assert report == {"raised": "SpecialFileError",
                      "message": "`%s` is a named pipe" % (case_dir / pipe)}
    assert (case_dir / pipe).is_fifo()
    assert (case_dir / "bash_wing_run_001.sh").is_file()
    assert audit_file.exists() == recorded
