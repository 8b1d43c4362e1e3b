"""Writes large synthetic logs for the log-analysis benchmark.

flow: DAFoam-style flow-solver output. Each iteration holds the linear-solver lines, the
`<field> initRes: <value>` lines of the six fields, `CD:`/`CL:`/`CM:` lines with and without
a time-operation value, `std` and `slope`, primal-run markers now and then, and noise.
mesh: checkMesh runs appended one after another, as the box-refinement steps write them.

usage: python generate_logs.py {flow,mesh} SIZE_MB OUTPUT
"""
import random
import sys

FIELDS = ["U0", "U1", "U2", "he", "p", "nuTilda"]


def number(rng, low=-9, high=0):
    return f"{rng.uniform(1, 9.99):.6g}e{rng.randint(low, high):+03d}"


def flow_iteration(rng, i):
    lines = []
    if i % 50 == 0:
        lines.append(f"Running Primal Solver {i // 50:03d}")
    lines.append(f"Time = {i}\n")
    for field in ("Ux", "Uy", "Uz"):
        lines.append(f"smoothSolver:  Solving for {field}, Initial residual = {number(rng)}, "
                     f"Final residual = {number(rng)}, No Iterations {rng.randint(1, 9)}")
    lines.append(f"GAMG:  Solving for p, Initial residual = {number(rng)}, "
                 f"Final residual = {number(rng)}, No Iterations {rng.randint(3, 30)}")
    lines.append(f"time step continuity errors : sum local = {number(rng)}, "
                 f"global = {number(rng)}, cumulative = {number(rng)}")
    lines.append(f"smoothSolver:  Solving for nuTilda, Initial residual = {number(rng)}, "
                 f"Final residual = {number(rng)}, No Iterations 2")
    if rng.random() < 0.1:
        lines.append(f"bounding nuTilda, min: -{number(rng)} max: {rng.uniform(0, 1):.5f} "
                     f"average: {rng.uniform(0, 0.1):.5f}")
    for field in FIELDS:
        lines.append(f"{field} initRes: {number(rng)}")
    cd, cl, cm = rng.uniform(0.01, 0.05), rng.uniform(0.2, 0.8), rng.uniform(-0.1, 0.1)
    if i % 2:
        lines.append(f"CD: {cd:.8f} Mean: {cd * 0.99:.8f} std: {number(rng, -6, -3)} "
                     f"slope: {'-' if rng.random() < 0.5 else ''}{number(rng, -9, -6)}")
        lines.append(f"CL: {cl:.8f} Mean: {cl * 1.01:.8f}")
    else:
        lines.append(f"CD: {cd:.8f}")
        lines.append(f"CL: {cl:.8f} std: {number(rng, -6, -3)}")
    lines.append(f"CM: {cm:.8f}")
    lines.append(f"ExecutionTime = {i * 0.81:.2f} s  ClockTime = {int(i * 0.83)} s\n")
    return "\n".join(lines) + "\n"


MESH_RUN = """\
Create time

Create mesh for time = constant

Time = constant

Mesh stats
    points:           {points}
    faces:            {faces}
    internal faces:   {internal}
    cells:            {cells}
    faces per cell:   6
    boundary patches: 6

Checking topology...
    Boundary definition OK.
    Cell to face addressing OK.
    Point usage OK.
    Upper triangular ordering OK.
    Face vertices OK.
    Number of regions: 1 (OK).

Checking geometry...
    Overall domain bounding box (-10 -10 -0.5) (20 10 0.5)
    Mesh has 2 geometric (non-empty/wedge) directions (1 1 0)
    Boundary openness (1.2e-17 3.4e-18 0) OK.
    Max cell openness = {openness} OK.
    Max aspect ratio = {aspect} OK.
    Minimum face area = {area}. Maximum face area = 0.25.  Face area magnitudes OK.
    Min volume = {volume}. Max volume = 0.125.  Total volume = 600.  Cell volumes OK.
    Mesh non-orthogonality Max: {nonortho} average: {average}
{severe}    Non-orthogonality check OK.
    Face pyramids OK.
    Max skewness = {skewness} OK.
    Coupled point location match (average 0) OK.

Mesh OK.

End

"""


def mesh_run(rng):
    cells = rng.randint(10_000, 2_000_000)
    nonortho = rng.uniform(20, 85)
    severe = (f"   *Number of severely non-orthogonal (> 70 degrees) faces: "
              f"{rng.randint(1, 500)}.\n" if nonortho > 70 else "")
    return MESH_RUN.format(points=cells * 2, faces=cells * 3, internal=cells * 3 - 800,
                           cells=cells, openness=number(rng, -17, -15),
                           aspect=f"{rng.uniform(1, 900):.6g}", area=number(rng, -6, -3),
                           volume=number(rng, -9, -6), nonortho=f"{nonortho:.6g}",
                           average=f"{nonortho / 4:.6g}", severe=severe,
                           skewness=f"{rng.uniform(0.1, 3.9):.6g}")


def main():
    kind, size_mb, output = sys.argv[1], float(sys.argv[2]), sys.argv[3]
    rng = random.Random(1)
    target = int(size_mb * 1024 * 1024)
    written, i = 0, 0
    with open(output, "w", encoding="utf-8") as out:
        while written < target:
            chunk = "".join(flow_iteration(rng, i + k) if kind == "flow" else mesh_run(rng)
                            for k in range(100))
            out.write(chunk)
            written += len(chunk)
            i += 100


if __name__ == "__main__":
    main()
