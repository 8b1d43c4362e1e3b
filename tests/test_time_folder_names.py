"""Time-folder names read as the host's float() reads them, the same way by the warm start's
choice of the source time and by detect_latest_time_folder: any Unicode decimal digit is a
digit, white space beyond ASCII is a blank, bytes that are not UTF-8 are no digit."""
import os
import re

import pytest

import kelvane_base
from foam_cases import make_files

# Folder names as bytes, the way they stand on disk.
NAMES = [
    b"2", b"0.5", b" 3 ", b"3e-1", b"+2.5",                   # ASCII
    "\u0663".encode(), "\u0661\u0662".encode(),               # Arabic-Indic
    "\uff13".encode(), "\uff13.\uff15".encode(),              # fullwidth
    "1\u0663.\uff15".encode(), "\u0663e\u0661".encode(),      # mixed, exponents
    "-\u0663".encode(), "\uff0d3".encode(), "3\uff45".encode(),  # signs and letters stay ASCII
    "\u00a0\u0663\u3000".encode(), b"\x1c3", "\u0663\u200b".encode(),  # white space
    b"\xd9\xa3\xff", b"\xc0\xb3", b"3\xff",                    # not UTF-8
    b"0.0015", "0.\u0660\u0660\u0661\u0665".encode(), "0.\uff10\uff10\uff12\uff10".encode(),
    "0.0\u06603\uff10".encode(), b"0.00\xff5", "0.\u0660\u0660\u0661\u0665\u00a0".encode(),
    b"0.0015e0", b"-0.0015", "\uff10.0015".encode(),
]


def host_value(name):
    """What the host's float() reads from the folder name, or None."""
    try:
        return float(os.fsdecode(name))
    except ValueError:
        return None


def warm_start_value(name):
    value = host_value(name)
    return value if value is not None and value > 0.0 else None


def time_folder_value(name):
    text = os.fsdecode(name)
    return host_value(name) if re.fullmatch(r"0\.\d{4}", text) else None


def test_the_table_holds_names_that_qualify_and_names_that_do_not():
    warm = [warm_start_value(n) for n in NAMES]
    latest = [time_folder_value(n) for n in NAMES]
    assert (warm.count(None), len(warm) - warm.count(None)) == (10, 19)
    assert (latest.count(None), len(latest) - latest.count(None)) == (25, 4)
    assert warm_start_value("\u0663".encode()) == 3.0 and warm_start_value(b"\x1c3") is None


def folders(root, names):
    root.mkdir(parents=True)
    for name in names:
        os.mkdir(os.path.join(os.fsencode(root), name))


def choose_warm_start_time(tmp_path, names):
    """The time folder that the warm start chooses among `names`, or None."""
    source = tmp_path / "src"
    folders(source, [b"0", b"constant", *names])
    make_files(tmp_path, {"src/constant/polyMesh/points": "p", "dst/constant/polyMesh/points": "q",
                          "dst/0": None})
    try:
        result = kelvane_base.stage_warm_start_field("src", tmp_path, tmp_path / "dst")
    except ValueError as error:
        assert "has no reconstructed converged field yet" in str(error)
        return None
    assert result["method"] == "copy"
    return os.fsencode(result["src_time"])


def choose_latest_time_folder(tmp_path, names):
    case = tmp_path / "case"
    folders(case, [b"0", b"system", *names])
    try:
        return os.fsencode(kelvane_base.detect_latest_time_folder(case))
    except FileNotFoundError:
        return None


@pytest.mark.parametrize("choose, reading, neighbour", [
    (choose_warm_start_time, warm_start_value, lambda v: repr(v).encode()),
    (choose_latest_time_folder, time_folder_value, lambda v: f"{v:.4f}".encode()),
], ids=["warm start", "latest time folder"])
@pytest.mark.parametrize("name", NAMES, ids=[repr(n) for n in NAMES])
def test_a_name_counts_with_the_value_the_host_reads(tmp_path, choose, reading, neighbour, name):
    value = reading(name)
    if value is None:
        assert choose(tmp_path / "alone", [name]) is None
        return
    # The name wins over an ASCII name of a smaller value and loses to one of a larger value.
    step = 1e-4 if choose is choose_latest_time_folder else value / 2
    below, above = neighbour(value - step), neighbour(value + step)
    assert choose(tmp_path / "below", [below, name]) == name
    assert choose(tmp_path / "above", [name, above]) == above
