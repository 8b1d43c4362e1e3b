"""Small OpenFOAM cases written and meshed by the tests with the real utilities."""
import os
import pathlib
import shutil
import subprocess

import pytest

FOAM_HEADER = "FoamFile { version 2.0; format ascii; class dictionary; object %s; }\n"


def foam_env():
    """The test process's environment with the OpenFOAM installation the utilities need."""
    return dict(os.environ, WM_PROJECT_DIR="/usr/share/openfoam")


def require_utilities(*names):
    """Skips the calling test or fixture when an OpenFOAM utility is missing."""
    missing = [name for name in names if shutil.which(name) is None]
    if missing:
        pytest.skip("OpenFOAM utilities are not installed: " + ", ".join(missing))


def write_case_files(path, files, classes=None):
    """Writes each `files` entry (relative name: body) under `path` with a FoamFile header;
    `classes` gives the header class of field files."""
    for name, body in files.items():
        target = path / name
        target.parent.mkdir(parents=True, exist_ok=True)
        header = FOAM_HEADER % pathlib.PurePath(name).name
        header = header.replace("class dictionary",
                                "class " + (classes or {}).get(name, "dictionary"))
        target.write_text(header + body)


def block_mesh(path, vertices, cells, patches):
    """Writes a one-block blockMeshDict and runs the real blockMesh on the case. Each patch
    is (name, faces) or (name, faces, type); the type defaults to wall."""
    boundary = " ".join("%s { type %s; faces ( %s ); }" % (p[0], p[2] if len(p) > 2 else "wall", p[1])
                        for p in patches)
    (path / "system/blockMeshDict").write_text(
        FOAM_HEADER % "blockMeshDict" + "scale 1; vertices ( %s );\n"
        "blocks ( hex (0 1 2 3 4 5 6 7) (%s) simpleGrading (1 1 1) );\n"
        "boundary ( %s );\n" % (vertices, cells, boundary))
    run_utility(["blockMesh", "-case", str(path)])


def run_utility(argv, log=None, cwd=None):
    """Runs an OpenFOAM utility with its output in `log` (discarded without one); fails the
    test on a non-zero exit."""
    out = open(log, "wb") if log else subprocess.DEVNULL
    try:
        subprocess.run(argv, env=foam_env(), stdout=out, stderr=subprocess.STDOUT, check=True,
                       cwd=cwd)
    finally:
        if log:
            out.close()


def make_files(root, files):
    """Creates each `files` entry under `root`: a folder for None, else a file with the given
    text or bytes."""
    for name, content in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        if content is None:
            path.mkdir(exist_ok=True)
        else:
            path.write_bytes(content.encode() if isinstance(content, str) else content)


def tree(root):
    """Every path under `root` with its content (None for folders, "fifo" for named pipes,
    which are never opened, and the target of a link, which is not followed)."""
    root = pathlib.Path(root)

    def content(p):
        if p.is_symlink():
            return "link to " + os.readlink(p)
        return None if p.is_dir() else "fifo" if p.is_fifo() else p.read_bytes()
    return {str(p.relative_to(root)): content(p) for p in sorted(root.rglob("*"))}


def template_case(root):
    """A case at `root` with its own 0/ and system/ and the template set options/DASimpleFoam
    (and options/dasimplefoam); returns `root`."""
    make_files(root, {
        "0/U": "case U", "0/p": "case p", "0/T": "case T", "0/nut": "case nut",
        "0/.hidden": "h", "0/sub/x": "x", "system/a": "case a", "system/b": "case b",
        "system/c": "case c", "constant/polyMesh/points": "pts",
        "constant/turbulenceProperties": "simulationType RAS;\n",
        "options/DASimpleFoam/0/U": "tpl U", "options/DASimpleFoam/0/p": "tpl p",
        "options/DASimpleFoam/0/nuTilda": "tpl nuTilda", "options/DASimpleFoam/0/.dot": "dot",
        "options/DASimpleFoam/0/inlet/profile": "tpl profile",
        "options/DASimpleFoam/system/b": "tpl b", "options/DASimpleFoam/system/d": "tpl d",
        "options/dasimplefoam/0/U": "lower U", "options/dasimplefoam/system/b": "lower b",
    })
    os.utime(root / "options/DASimpleFoam/0/U", ns=(1_000_000_123, 2_000_000_456))
    (root / "options/DASimpleFoam/0/inlet").chmod(0o750)
    os.utime(root / "options/DASimpleFoam/0/inlet", ns=(3_000_000_001, 4_000_000_002))
    (root / "options/DASimpleFoam/0/p").chmod(0o600)
    return root


# A lid-driven cavity for icoFoam; the warm-start tests map between two of them.
CAVITY = {
    "system/controlDict": "application icoFoam; startFrom startTime; startTime 0; stopAt endTime;"
                          " endTime 0.025; deltaT 0.005; writeControl timeStep; writeInterval 5;"
                          " writeFormat ascii; writePrecision 6; writeCompression %s;"
                          " timeFormat general; timePrecision 6; runTimeModifiable false;\n",
    "system/fvSchemes": "ddtSchemes { default Euler; } gradSchemes { default Gauss linear; }"
                        " divSchemes { default none; div(phi,U) Gauss linear; }"
                        " laplacianSchemes { default Gauss linear orthogonal; }"
                        " interpolationSchemes { default linear; }"
                        " snGradSchemes { default orthogonal; }\n",
    "system/fvSolution": "solvers { p { solver PCG; preconditioner DIC; tolerance 1e-06;"
                         " relTol 0.05; } pFinal { $p; relTol 0; } U { solver smoothSolver;"
                         " smoother symGaussSeidel; tolerance 1e-05; relTol 0; } }"
                         " PISO { nCorrectors 2; nNonOrthogonalCorrectors 0; pRefCell 0;"
                         " pRefValue 0; }\n",
    "constant/transportProperties": "nu [0 2 -1 0 0 0 0] 0.01;\n",
    "0/U": "dimensions [0 1 -1 0 0 0 0]; internalField uniform (0 0 0); boundaryField {"
           " %(lid)s { type fixedValue; value uniform (1 0 0); } fixedWalls { type noSlip; }"
           " frontAndBack { type empty; } }\n",
    "0/p": "dimensions [0 2 -2 0 0 0 0]; internalField uniform 0; boundaryField {"
           " %(lid)s { type zeroGradient; } fixedWalls { type zeroGradient; }"
           " frontAndBack { type empty; } }\n",
}
CLASSES = {"0/U": "volVectorField", "0/p": "volScalarField"}
VERTICES = ("(0 0 0) (0.1 0 0) (0.1 0.1 0) (0 0.1 0) (0 0 0.01) (0.1 0 0.01) (0.1 0.1 0.01)"
            " (0 0.1 0.01)")


def make_cavity(path, cells, compressed=False, lid="movingWall"):
    files = {name: body % {"lid": lid} if name.startswith("0/") else body
             for name, body in CAVITY.items()}
    files["system/controlDict"] %= "on" if compressed else "off"
    write_case_files(path, files, CLASSES)
    block_mesh(path, VERTICES, "%d %d 1" % (cells, cells),
               [(lid, "(3 7 6 2)"), ("fixedWalls", "(0 4 7 3) (2 6 5 1) (1 5 4 0)"),
                ("frontAndBack", "(0 3 2 1) (4 5 6 7)", "empty")])
