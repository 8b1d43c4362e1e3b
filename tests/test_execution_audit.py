"""The audit trail: the record's layout, its update rules, its failure rules, and the
mended faults (atomic replace, no lost update between processes)."""
import json
import os
import pathlib
import stat
import subprocess
import sys

import pytest

import kelvane_base
from child_runs import run_child
from execution_fixtures import audit_file, case_dir, env, skill  # noqa: F401

DESCRIPTION = ("Kelvane audit trail. Each case records the MCP phase returns and the generated "
               "bash script names captured by shared BaseSkill command launch helpers.")


def read_record(path):
    return json.loads(pathlib.Path(path).read_text(encoding="utf-8"))


def write_record(path, record):
    pathlib.Path(path).write_text(json.dumps(record, indent=2), encoding="utf-8")


def test_first_recording_creates_the_record_in_the_hosts_layout(skill, audit_file, tmp_path):
    assert skill._append_workflow_commands("run", script="bash_wing_run_001.sh") is None
    text = audit_file.read_bytes()
    assert text == (
        '{\n  "version": "%s",\n  "work_dir": "%s",\n  "description": "%s",\n'
        '  "cases": {\n    "wing_01": {\n      "phases": {\n        "run": {\n'
        '          "commands": "bash_wing_run_001.sh"\n        }\n      }\n    }\n  }\n}'
        % (kelvane_base.WORKFLOW_VERSION, tmp_path, DESCRIPTION)).encode()


@pytest.mark.parametrize("configured", [None, ""])
def test_disabled_without_the_variable(skill, env, tmp_path, configured):
    if configured is not None:
        env.setenv("KELVANE_WORKFLOW_FILE", configured)
    env.chdir(tmp_path)
    before = sorted(os.listdir(tmp_path))
    assert skill._append_workflow_commands("run", "x.sh") is None
    assert sorted(os.listdir(tmp_path)) == before


def test_disabled_without_a_bound_case(env, audit_file):
    assert kelvane_base.BaseSkill("w", "", {})._append_workflow_commands("run", "x.sh") is None
    assert not audit_file.exists()


def test_blank_path_and_bare_name_are_files_in_the_working_directory(skill, env, tmp_path):
    work = tmp_path / "work"
    work.mkdir()
    env.chdir(work)
    for name in ("   ", "agent_workflow.json"):
        env.setenv("KELVANE_WORKFLOW_FILE", name)
        skill._append_workflow_commands("run", "a.sh")
        assert read_record(work / name)["work_dir"] == ""


def test_missing_directory_creates_nothing(skill, env, tmp_path):
    env.setenv("KELVANE_WORKFLOW_FILE", str(tmp_path / "nowhere" / "a.json"))
    assert skill._append_workflow_commands("run", "a.sh") is None
    assert not (tmp_path / "nowhere").exists()


def test_version_is_the_module_attribute_at_call_time(skill, audit_file, env):
    env.setattr(kelvane_base, "WORKFLOW_VERSION", "9.9-test")
    skill._append_workflow_commands("run", "a.sh")
    assert read_record(audit_file)["version"] == "9.9-test"


def test_recordings_replace_remove_and_order_phases(skill, audit_file):
    skill._append_workflow_commands("run", "bash_wing_run_001.sh")
    skill._append_workflow_commands("custom_b", "b.sh")
    skill._append_workflow_commands("custom_a", None)
    skill._append_workflow_commands("prepare", script="bash_wing_prepare_001.sh")
    skill._append_workflow_commands("run", script="bash_wing_run_002.sh")
    phases = read_record(audit_file)["cases"]["wing_01"]["phases"]
    assert list(phases) == ["prepare", "run", "custom_b", "custom_a"]
    assert phases["run"] == {"commands": "bash_wing_run_002.sh"}
    assert phases["custom_a"] == {}


@pytest.mark.parametrize("script", [None, ""])
def test_recording_without_script_removes_only_commands(skill, audit_file, script):
    write_record(audit_file, {"cases": {"wing_01": {"phases": {
        "review_run": {"status": "ok"},
        "run": {"returned": [1, 2], "commands": "old.sh", "z": None},
    }}}})
    skill._append_workflow_commands("run", script)
    phases = read_record(audit_file)["cases"]["wing_01"]["phases"]
    assert list(phases) == ["run", "review_run"]
    assert phases["run"] == {"returned": [1, 2], "z": None}


def test_foreign_members_survive_and_version_is_appended_last(skill, audit_file):
    record = {
        "host": {"nested": [1, 2.5, None, True, "é"]}, "big": 12345678901234567890,
        "cases": {"other": {"phases": {"run": {"commands": "o.sh"}}, "note": "keep"},
                  "wing_01": {"tag": 1}},
        "nan": float("nan"),
    }
    write_record(audit_file, record)
    skill._append_workflow_commands("analyze", "bash_wing_analyze_001.sh")
    text = audit_file.read_text()
    got = json.loads(text)
    assert list(got) == ["host", "big", "cases", "nan", "version"]
    assert got["version"] == kelvane_base.WORKFLOW_VERSION
    assert got["big"] == 12345678901234567890 and "NaN" in text
    assert got["cases"]["other"] == record["cases"]["other"]
    assert got["cases"]["wing_01"] == {"tag": 1, "phases": {
        "analyze": {"commands": "bash_wing_analyze_001.sh"}}}
    assert "work_dir" not in got and "description" not in got


def test_existing_version_is_never_changed(skill, audit_file):
    write_record(audit_file, {"version": None, "cases": {}})
    skill._append_workflow_commands("run", "a.sh")
    assert read_record(audit_file)["version"] is None


def test_same_base_name_in_two_parents_shares_one_entry(env, audit_file, tmp_path):
    for parent, script in (("a", "1.sh"), ("b", "2.sh")):
        s = kelvane_base.BaseSkill("s" + parent, "", {})
        s.bind_case_dir(str(tmp_path / parent / "case"))
        s._append_workflow_commands("run" if parent == "a" else "prepare", script)
    assert read_record(audit_file)["cases"] == {"case": {"phases": {
        "prepare": {"commands": "2.sh"}, "run": {"commands": "1.sh"}}}}


def test_non_ascii_case_key_is_escaped_and_reads_back(env, audit_file, tmp_path):
    s = kelvane_base.BaseSkill("s", "", {})
    s.bind_case_dir(str(tmp_path / "flügel_ü"))
    s._append_workflow_commands("run", "a.sh")
    raw = audit_file.read_bytes()
    assert b"\\u00fc" in raw and raw.isascii() and not raw.endswith(b"\n")
    assert list(read_record(audit_file)["cases"]) == ["flügel_ü"]


@pytest.mark.parametrize("content", [b"", b"{not json", b"\xef\xbb\xbf{}", b"[1,"])
def test_unparsable_file_is_replaced_by_a_fresh_record(skill, audit_file, content):
    audit_file.write_bytes(content)
    skill._append_workflow_commands("run", "a.sh")
    record = read_record(audit_file)
    assert list(record) == ["version", "work_dir", "description", "cases"]
    assert record["cases"] == {"wing_01": {"phases": {"run": {"commands": "a.sh"}}}}


def test_unreadable_path_is_replaced_and_unwritable_one_ignored(skill, env, tmp_path):
    directory = tmp_path / "agent_workflow.json"
    directory.mkdir()
    env.setenv("KELVANE_WORKFLOW_FILE", str(directory))
    assert skill._append_workflow_commands("run", "a.sh") is None
    assert directory.is_dir() and list(directory.iterdir()) == []


@pytest.mark.parametrize("content, error", [
    (b'{"cases": {}, "x": "\xff"}', UnicodeDecodeError),
    (b"[1, 2]", AttributeError),
    (b"42", AttributeError),
    (b'"text"', AttributeError),
    (b"null", AttributeError),
    (b'{"cases": []}', AttributeError),
    (b'{"cases": {"wing_01": "entry"}}', AttributeError),
    (b'{"cases": {"wing_01": {"phases": [1]}}}', AttributeError),
    (b'{"cases": {"wing_01": {"phases": {"run": [1]}}}}', TypeError),
])
def test_wrong_shape_or_encoding_fails_and_leaves_the_file(skill, audit_file, content, error):
    audit_file.write_bytes(content)
    with pytest.raises(error):
        skill._append_workflow_commands("run", "a.sh")
    assert audit_file.read_bytes() == content


def test_link_to_the_record_is_followed(skill, audit_file, tmp_path):
    target = tmp_path / "real.json"
    write_record(target, {"cases": {}})
    audit_file.symlink_to(target)
    skill._append_workflow_commands("run", "a.sh")
    assert audit_file.is_symlink()
    assert read_record(target)["cases"] == {"wing_01": {"phases": {"run": {"commands": "a.sh"}}}}


def test_link_to_a_missing_record_creates_it(skill, audit_file, tmp_path):
    # As opening the link for writing would: the link stays and its target comes into being.
    (tmp_path / "records").mkdir()
    audit_file.symlink_to(pathlib.Path("records") / "real.json")
    skill._append_workflow_commands("run", "a.sh")
    assert audit_file.is_symlink()
    record = read_record(tmp_path / "records" / "real.json")
    assert record["work_dir"] == str(tmp_path)
    assert record["cases"] == {"wing_01": {"phases": {"run": {"commands": "a.sh"}}}}


# Mended faults -------------------------------------------------------------------------------

RECORDER = r"""
import os, resource, sys
import kelvane_base
case_root, worker, count, limit = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
if limit:
    resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
skill = kelvane_base.BaseSkill("rec", "", {})
skill.bind_case_dir(os.path.join(case_root, "case_" + worker))
for i in range(count):
    skill._append_workflow_commands(f"phase_{i}", script=f"script_{worker}_{i}.sh")
"""


def run_recorder(audit_file, tmp_path, worker, count, limit=0):
    return subprocess.Popen(
        [sys.executable, "-c", RECORDER, str(tmp_path), str(worker), str(count), str(limit)],
        env={**os.environ, "KELVANE_WORKFLOW_FILE": str(audit_file)})


def test_failed_write_leaves_the_old_record_whole(audit_file, tmp_path):
    write_record(audit_file, {"cases": {"keep": {"phases": {}}}, "pad": "x" * 200})
    before = audit_file.read_bytes()
    # A file-size limit below the new record's size makes the write fail midway.
    process = run_recorder(audit_file, tmp_path, "big", 1, limit=len(before) + 20)
    assert process.wait(timeout=60) == 0
    assert audit_file.read_bytes() == before
    assert sorted(p.name for p in tmp_path.iterdir()) == [
        "agent_workflow.json", "agent_workflow.json.lock", "dafoam"]


def test_concurrent_processes_lose_no_recording(audit_file, tmp_path):
    workers, count = 6, 40
    processes = [run_recorder(audit_file, tmp_path, w, count) for w in range(workers)]
    assert [p.wait(timeout=120) for p in processes] == [0] * workers
    cases = read_record(audit_file)["cases"]
    assert sorted(cases) == sorted(f"case_{w}" for w in range(workers))
    for w in range(workers):
        assert cases[f"case_{w}"]["phases"] == {
            f"phase_{i}": {"commands": f"script_{w}_{i}.sh"} for i in range(count)}


RECORD_ONCE = """
import kelvane_base
skill = kelvane_base.BaseSkill("wing", "", {})
skill.bind_case_dir(sys.argv[1])
print(json.dumps(outcome(lambda: skill._append_workflow_commands("run", "a.sh"))))
"""


def make_special(path, kind):
    if kind == "pipe":
        os.mkfifo(path)
    else:  # a device node of the test's own, never the system's /dev/null
        os.mknod(path, stat.S_IFCHR | 0o666, os.makedev(1, 3))


@pytest.mark.parametrize("kind", [
    "pipe",
    pytest.param("device", marks=pytest.mark.skipif(os.geteuid() != 0,
                                                     reason="needs root to make a device")),
])
def test_special_file_as_the_record_drops_the_record_and_stays(case_dir, audit_file, tmp_path,
                                                               kind):
    make_special(audit_file, kind)
    report = run_child(RECORD_ONCE, case_dir, timeout=30)
    assert report == {"returned": "None", "raised": None}
    mode = audit_file.lstat().st_mode
    assert stat.S_ISFIFO(mode) if kind == "pipe" else stat.S_ISCHR(mode)
    assert sorted(p.name for p in tmp_path.iterdir()) == [
        "agent_workflow.json", "agent_workflow.json.lock", "dafoam", "wing_01"]


def test_named_pipe_as_the_lock_file_records_without_the_lock(case_dir, audit_file):
    os.mkfifo(f"{audit_file}.lock")
    report = run_child(RECORD_ONCE, case_dir, timeout=30)
    assert report == {"returned": "None", "raised": None}
    assert read_record(audit_file)["cases"]["wing_01"]["phases"] == {"run": {"commands": "a.sh"}}
    assert pathlib.Path(f"{audit_file}.lock").is_fifo()
