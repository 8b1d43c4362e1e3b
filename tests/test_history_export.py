"""Latest optimisation time folder and the boundary (real foamToVTK) and structural exports."""
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

import kelvane_base
from foam_cases import block_mesh, require_utilities, write_case_files

HEADER = "FoamFile { version 2.0; format ascii; class %s; object %s; }\n"
PATCHES = (" wing { type zeroGradient; } symmetry1 { type symmetryPlane; }"
           " symmetry2 { type symmetryPlane; } far { type zeroGradient; } sides { type empty; }")
CASE_FILES = {
    "system/controlDict": "application simpleFoam; startFrom latestTime; startTime 0;"
                          " stopAt endTime; endTime 1; deltaT 0.0001; writeControl timeStep;"
                          " writeInterval 1;\n",
    "system/fvSchemes": "ddtSchemes { default steadyState; } gradSchemes { default Gauss linear; }"
                        " divSchemes { default none; } laplacianSchemes { default Gauss linear"
                        " corrected; } interpolationSchemes { default linear; }"
                        " snGradSchemes { default corrected; }\n",
    "system/fvSolution": "solvers { }\n",
}
VERTICES = "(0 0 0) (1 0 0) (1 1 0) (0 1 0) (0 0 0.1) (1 0 0.1) (1 1 0.1) (0 1 0.1)"
MESH_PATCHES = [("wing", "(3 7 6 2)"), ("symmetry1", "(0 4 7 3)", "symmetryPlane"),
                ("symmetry2", "(1 2 6 5)", "symmetryPlane"), ("far", "(0 1 5 4)", "patch"),
                ("sides", "(0 3 2 1) (4 5 6 7)", "empty")]


def write_time(case, name, value, uniform_index=None):
    folder = case / name
    folder.mkdir(exist_ok=True)
    (folder / "p").write_text(HEADER % ("volScalarField", "p") + "dimensions [0 2 -2 0 0 0 0];"
                              " internalField uniform %s; boundaryField {%s }\n" % (value, PATCHES))
    (folder / "U").write_text(HEADER % ("volVectorField", "U") + "dimensions [0 1 -1 0 0 0 0];"
                              " internalField uniform (%s 0 0); boundaryField {%s }\n"
                              % (value, PATCHES))
    if uniform_index is not None:
        (folder / "uniform").mkdir(exist_ok=True)
        (folder / "uniform/time").write_text(HEADER % ("dictionary", "time") +
                                             "value %s; name \"%s\"; index %d; deltaT 0.0001;\n"
                                             % (name, name, uniform_index))


@pytest.fixture(scope="module")
def mesh_case(tmp_path_factory):
    """A meshed case template; each test copies it."""
    require_utilities("foamToVTK", "blockMesh")
    case = tmp_path_factory.mktemp("template") / "wing_opt"
    write_case_files(case, CASE_FILES)
    block_mesh(case, VERTICES, "3 3 1", MESH_PATCHES)
    return case


@pytest.fixture
def case(mesh_case, tmp_path, monkeypatch):
    monkeypatch.setenv("WM_PROJECT_DIR", "/usr/share/openfoam")
    target = tmp_path / "wing_opt"
    shutil.copytree(mesh_case, target)
    write_time(target, "0.0001", 1)
    write_time(target, "0.0015", 15, uniform_index=15)
    return target


# ---- detect_latest_time_folder ----------------------------------------------------------

@pytest.mark.parametrize("folders, files, expected", [
    (["0", "0.0001", "0.0015", "0.0100", "constant"], ["0.0200"], "0.0100"),
    (["0.0001"], [], "0.0001"),
    (["0.00015", "0.015", "00.0015", "1.0000", "0.0015x", "0.0015.bak", "0.0002"], [], "0.0002"),
    (["0.0010", "0.0009"], [], "0.0010"),
])
def test_latest_time_folder(tmp_path, folders, files, expected):
    for name in folders:
        (tmp_path / name).mkdir()
    for name in files:
        (tmp_path / name).write_text("")
    assert kelvane_base.detect_latest_time_folder(str(tmp_path)) == expected
    assert kelvane_base.detect_latest_time_folder(tmp_path) == expected


def test_latest_time_folder_follows_links_and_resolves_relative_paths(tmp_path, monkeypatch):
    (tmp_path / "case" / "0.0001").mkdir(parents=True)
    (tmp_path / "elsewhere").mkdir()
    (tmp_path / "case" / "0.0300").symlink_to(tmp_path / "elsewhere")
    (tmp_path / "case" / "0.0400").symlink_to(tmp_path / "missing")
    monkeypatch.chdir(tmp_path / "case")
    assert kelvane_base.detect_latest_time_folder() == "0.0300"
    assert kelvane_base.detect_latest_time_folder("../case/") == "0.0300"
    (tmp_path / "empty").mkdir()
    with pytest.raises(FileNotFoundError) as info:
        kelvane_base.detect_latest_time_folder("../empty")
    assert str(info.value) == ("No optimization time folders like `0.0001` were found in case "
                               "directory: " + str(tmp_path / "empty"))
    with pytest.raises(FileNotFoundError) as info:
        kelvane_base.detect_latest_time_folder("../missing")
    assert info.value.errno == 2 and info.value.filename == str(tmp_path / "missing")


# ---- export_optimization_boundary_vtks --------------------------------------------------

@pytest.mark.slow
def test_boundary_export_with_real_foamtovtk(case, monkeypatch):
    vtk = case / "VTK"
    (vtk / "wing_opt_99").mkdir(parents=True)                # left by an interrupted export
    (vtk / "wing_opt_99" / "boundary.vtp").write_text("stale")
    (vtk / "boundary_baseline.vtp").write_text("old")
    (vtk / "keep.txt").write_text("kept")
    (vtk / "other_0").mkdir()
    monkeypatch.chdir(case.parent)
    result = kelvane_base.export_optimization_boundary_vtks("wing_opt/")
    assert result == {"baseline_time": "0.0001", "optimized_time": "0.0015",
                      "baseline_vtp": str(vtk / "boundary_baseline.vtp"),
                      "optimized_vtp": str(vtk / "boundary_optimized.vtp")}
    assert list(result) == ["baseline_time", "optimized_time", "baseline_vtp", "optimized_vtp"]
    baseline = (vtk / "boundary_baseline.vtp").read_text()
    optimized = (vtk / "boundary_optimized.vtp").read_text()
    assert baseline.startswith("<?xml") and "PolyData" in baseline
    assert baseline != optimized
    assert sorted(p.name for p in vtk.iterdir() if p.is_dir()) == ["other_0"]
    assert (vtk / "keep.txt").read_text() == "kept"
    # Selecting only the wing patch gives a smaller boundary than the three default patches.
    kelvane_base.export_optimization_boundary_vtks(str(case), "(wing)", "(p)")
    assert len((vtk / "boundary_baseline.vtp").read_text()) < len(baseline)


@pytest.mark.slow
def test_boundary_export_through_a_linked_case_directory(case, tmp_path):
    """foamToVTK names its folders after PWD; the link's name must not leak into them."""
    link = tmp_path / "linked_case"
    link.symlink_to(case)
    result = kelvane_base.export_optimization_boundary_vtks(str(link))
    assert result["baseline_vtp"] == str(link / "VTK" / "boundary_baseline.vtp")
    assert (case / "VTK" / "boundary_optimized.vtp").is_file()


@pytest.mark.slow
def test_generated_folder_linking_elsewhere_is_removed_as_a_link(case, tmp_path):
    outside = tmp_path / "outside"
    outside.mkdir()
    (outside / "precious.txt").write_text("keep")
    (case / "VTK").mkdir()
    (case / "VTK" / "wing_opt_link").symlink_to(outside)
    kelvane_base.export_optimization_boundary_vtks(str(case))
    assert not (case / "VTK" / "wing_opt_link").exists()
    assert (outside / "precious.txt").read_text() == "keep"


@pytest.mark.slow
def test_boundary_export_failures(case, tmp_path):
    # Only the baseline folder: both exports show time 0.0001.
    shutil.rmtree(case / "0.0015")
    assert kelvane_base.export_optimization_boundary_vtks(str(case))["optimized_time"] == "0.0001"
    # A field list that foamToVTK cannot parse: its exit status and arguments.
    with pytest.raises(subprocess.CalledProcessError) as info:
        kelvane_base.export_optimization_boundary_vtks(str(case), fields="(U p")
    assert info.value.returncode == 1
    assert info.value.cmd == ["foamToVTK", "-time", "0.0001", "-patches",
                              "(wing symmetry1 symmetry2)", "-fields", "(U p", "-one-boundary"]
    # An unknown patch: exit 0 without boundary file.
    with pytest.raises(FileNotFoundError) as info:
        kelvane_base.export_optimization_boundary_vtks(str(case), patches="(nothere)")
    assert str(info.value) == "Expected exactly one generated boundary.vtp for time 0.0001, found []"


@pytest.mark.slow
def test_two_generated_boundaries_are_reported_in_order(case, tmp_path):
    """A stand-in foamToVTK that leaves two boundary files: both are named, sorted."""
    stand_in = tmp_path / "bin" / "foamToVTK"
    stand_in.parent.mkdir()
    stand_in.write_text("#!/bin/sh\nfor i in 2 10; do d=\"VTK/wing_opt_$i\"; mkdir -p \"$d\";"
                        " : > \"$d/boundary.vtp\"; done\n")
    stand_in.chmod(0o755)
    env = dict(os.environ, PATH=str(stand_in.parent) + ":" + os.environ["PATH"])
    script = ("import kelvane_base\ntry:\n kelvane_base.export_optimization_boundary_vtks(%r)\n"
              "except FileNotFoundError as e:\n print(e)\n" % str(case))
    out = subprocess.run([sys.executable, "-c", script], env=env,
                         capture_output=True, text=True, check=True).stdout.strip()
    vtk = case / "VTK"
    assert out == ("Expected exactly one generated boundary.vtp for time 0.0001, found [%r, %r]"
                   % (str(vtk / "wing_opt_10" / "boundary.vtp"),
                      str(vtk / "wing_opt_2" / "boundary.vtp")))


def test_boundary_export_without_time_folders_or_utility(tmp_path, monkeypatch):
    (tmp_path / "case" / "VTK" / "case_1").mkdir(parents=True)
    with pytest.raises(FileNotFoundError, match="No optimization time folders like"):
        kelvane_base.export_optimization_boundary_vtks(str(tmp_path / "case"))
    assert (tmp_path / "case" / "VTK" / "case_1").is_dir()       # nothing removed
    (tmp_path / "case" / "0.0001").mkdir()
    monkeypatch.setenv("PATH", str(tmp_path / "empty_bin"))
    with pytest.raises(FileNotFoundError) as info:
        kelvane_base.export_optimization_boundary_vtks(str(tmp_path / "case"))
    assert info.value.filename == "foamToVTK"


# ---- export_optimization_structural_vtks ------------------------------------------------

def test_structural_export_copies_first_and_last_in_text_order(tmp_path, monkeypatch):
    case = tmp_path / "case"
    case.mkdir()
    for n in range(13):
        path = case / ("scenario1_%d.vtk" % n)
        path.write_text("snapshot %d" % n)
        os.utime(path, ns=(1_000_000_123 + n, 2_000_000_456 + n))
    for name in ["scenario1_.vtk", "scenario1_a.vtk", "Scenario1_0.vtk", "scenario2_0.vtk",
                 "scenario1_0.vtu"]:
        (case / name).write_text("not a snapshot")
    (case / "sub").mkdir()
    (case / "sub" / "scenario1_99.vtk").write_text("in a subfolder")
    monkeypatch.chdir(tmp_path)
    result = kelvane_base.export_optimization_structural_vtks("case")
    assert result == {"baseline_source": str(case / "scenario1_0.vtk"),
                      "optimized_source": str(case / "scenario1_9.vtk"),
                      "baseline_output": str(case / "structure_baseline.vtk"),
                      "optimized_output": str(case / "structure_optimized.vtk")}
    assert (case / "structure_optimized.vtk").read_text() == "snapshot 9"
    assert os.stat(case / "structure_optimized.vtk").st_mtime_ns == 2_000_000_465
    assert kelvane_base.export_optimization_structural_vtks(case) == result   # repeated call


def test_structural_export_single_snapshot_and_failures(tmp_path):
    (tmp_path / "scenario1_2b.vtk").write_text("only")
    result = kelvane_base.export_optimization_structural_vtks(str(tmp_path))
    assert result["baseline_source"] == result["optimized_source"]
    assert (tmp_path / "structure_baseline.vtk").read_text() == "only"
    with pytest.raises(FileNotFoundError) as info:
        kelvane_base.export_optimization_structural_vtks(str(tmp_path / "missing"))
    assert str(info.value) == ("No converted structural VTK snapshots found in: "
                               + str(tmp_path / "missing"))
    (tmp_path / "scenario1_3.vtk").mkdir()
    with pytest.raises(IsADirectoryError):
        kelvane_base.export_optimization_structural_vtks(str(tmp_path))


STRUCTURAL_FULL_DISK = """
import resource, sys, kelvane_base
resource.setrlimit(resource.RLIMIT_FSIZE, (64 * 1024, 64 * 1024))
try:
    kelvane_base.export_optimization_structural_vtks(sys.argv[1])
except OSError as e:
    print(e.errno, e.filename)
"""


@pytest.mark.parametrize("big", ["scenario1_0.vtk", "scenario1_9.vtk"])
def test_a_failed_structural_copy_leaves_both_outputs_as_they_were(tmp_path, big):
    for n in (0, 9):
        (tmp_path / ("scenario1_%d.vtk" % n)).write_text("snapshot %d" % n)
    (tmp_path / big).write_bytes(b"POINTS\n" * (128 * 1024 // 7))
    for name in ("structure_baseline.vtk", "structure_optimized.vtk"):
        (tmp_path / name).write_text("old " + name)
    names = sorted(os.listdir(tmp_path))
    out = subprocess.run([sys.executable, "-c", STRUCTURAL_FULL_DISK, str(tmp_path)],
                         capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    failed = "structure_baseline.vtk" if big.endswith("0.vtk") else "structure_optimized.vtk"
    assert out.stdout.split() == ["27", str(tmp_path / failed)]
    for name in ("structure_baseline.vtk", "structure_optimized.vtk"):
        assert (tmp_path / name).read_text() == "old " + name  # staged copies never land
    assert sorted(os.listdir(tmp_path)) == names


def test_structural_outputs_follow_a_link_and_refuse_a_named_pipe(tmp_path):
    (tmp_path / "scenario1_0.vtk").write_text("snapshot 0")
    (tmp_path / "kept").mkdir()
    (tmp_path / "structure_baseline.vtk").symlink_to("kept/baseline.vtk")
    os.mkfifo(tmp_path / "structure_optimized.vtk")
    with pytest.raises(shutil.SpecialFileError) as raised:
        kelvane_base.export_optimization_structural_vtks(str(tmp_path))
    assert str(raised.value) == "`%s` is a named pipe" % (tmp_path / "structure_optimized.vtk")
    assert os.readlink(tmp_path / "structure_baseline.vtk") == "kept/baseline.vtk"
    assert os.listdir(tmp_path / "kept") == []  # refused before either output was written
    (tmp_path / "structure_optimized.vtk").unlink()
    kelvane_base.export_optimization_structural_vtks(str(tmp_path))
    assert os.readlink(tmp_path / "structure_baseline.vtk") == "kept/baseline.vtk"
    assert (tmp_path / "kept/baseline.vtk").read_text() == "snapshot 0"
